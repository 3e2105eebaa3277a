// Exports of the sampling clock: divider search and synthesizer programming.
#include <new>

#include "capture/divider_search.hpp"
#include "capture/synthesizer.hpp"
#include "frame/binding.hpp"
#include "omra/omra.h"

using omra::Devices;
using omra::frame::run;

extern "C" {

// Bypasses run, so it works even when the default platform name is unknown. It therefore needs its
// own handlers, because no exception may cross the C interface.
OMRA_API int32_t OMRA_CALL omraSetVraxDfsZANParameter(uint32_t SamplingRate,
                                                      uint8_t WindowSelector,
                                                      const char *TablePath) {
    // Arithmetic and a file: no platform is needed.
    try {
        return omra::capture::appendClockTableEntry(SamplingRate, WindowSelector, TablePath);
    } catch (const std::bad_alloc &) {
        // Has to precede the catch-all, which would otherwise report exhausted memory as a general
        // failure.
        return OMRA_ERR_NO_MEMORY;
    } catch (...) {
        return OMRA_ERR_FAILED;
    }
}

// Goes through run, so unlike the table export it fails without a usable platform, before
// setSamplingClock sees TablePath.
OMRA_API int32_t OMRA_CALL omraSetVraxDfsClock(uint32_t FpgaHandle, uint8_t TableSelector,
                                               const char *TablePath, uint32_t SamplingRate,
                                               int32_t Flag) {
    return run([&](Devices &d) {
        return omra::capture::setSamplingClock(d, FpgaHandle, TableSelector, TablePath,
                                               SamplingRate, Flag);
    });
}

}  // extern "C"
