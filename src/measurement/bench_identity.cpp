// The bench a run ran on, in the words its record keeps.
#include "bench_identity.hpp"

#include "omra/analysis.h"
#include "omra/measurement.hpp"
#include "omra/omra.h"

namespace omra::measurement {

// Asks the capture board for its version and identity over the session's FPGA handle, and joins
// them with the caller's device type and the analysis library's version into the two texts a run
// record keeps.
BenchIdentity benchIdentity(const Session &boards, std::uint8_t deviceType) {
    std::uint8_t flags = 0, setup = 0, clock = 0, clockFlag = 0, r14 = 0, r15 = 0;
    // The zero fill ends a text shorter than its buffer, since std::string below reads up to the
    // first zero.
    char version[5] = {}, identity[8] = {};
    const std::int32_t s = omraGetVraxInfo(boards.fpgaHandle(), &flags, &setup, &clock, &clockFlag, &r14,
                                           &r15, version, identity);
    if (s != OMRA_OK) throw MeasurementError(s, "omraGetVraxInfo", "reading the capture board's identity failed");
    BenchIdentity b;
    b.bench = "capture board '" + std::string(identity) + "', device type " + std::to_string(deviceType);
    b.libraryVersion = "bench library " + std::string(version) + ", analysis library " + omraAnalysisVersion();
    return b;
}

}  // namespace omra::measurement
