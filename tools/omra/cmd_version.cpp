// omra --version: the versions of the tool and the libraries it carries, the
// platform it was built for and what is compiled in.
#include <iostream>
#include <sstream>

#include "omra/analysis.h"
#include "omra/platform.hpp"
#include "omra/version.h"
#include "plots.hpp"
#include "report.hpp"
#include "tool.hpp"

namespace omra::tool {

void printVersion(const Tool &tool) {
#ifdef OMRA_WITH_SERVE
    constexpr bool serve = true;
#else
    constexpr bool serve = false;
#endif
    const report::BuildInfo info{OMRA_VERSION_STRING, OMRA_VERSION_STRING, omraAnalysisVersion(),
                                 OMRA_BUILD_PLATFORM,  platformNames(),     plotsAvailable(),
                                 serve};
    std::ostringstream text;
    text << "omra " << OMRA_VERSION_STRING << "\n"
         << "library " << OMRA_VERSION_STRING << " (the 21 exports of omra.h, built into this tool)\n"
         << "analysis library " << omraAnalysisVersion() << "\n"
         << "built for " << OMRA_BUILD_PLATFORM << "\n"
         << "platforms: " << platformNameList() << "\n"
         << "plots: " << (plotsAvailable() ? "yes" : "not in this build") << "; bench page (serve): "
         << (serve ? "yes" : "not in this build") << "\n";
    tool.emit(report::version(info), text.str());
}

}  // namespace omra::tool
