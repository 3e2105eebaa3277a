// The simulated bench behind the stand-in device libraries that the Windows
// suite runs omra.dll against: FTCSPI.dll and FTD2XX.dll by ordinal for the
// 32-bit DLL, FTD2XX.dll's D2XX functions over the chip emulator for x64. A test attaches its own bench; with
// none attached the stand-ins serve a default "both" bench. While a bench
// serves them, omra.dll's sleeps and performance-counter reads go to the
// bench's clock too, so its waits are the bench's virtual time, and its
// requests for a timer resolution are recorded instead of made.
#pragma once

#include "sim/sim_bench.hpp"
#include "usb/clock.hpp"
#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

#if defined(OMRA_STANDIN_BENCH_BUILD)
#define OMRA_STANDIN_API __declspec(dllexport)
#else
#define OMRA_STANDIN_API __declspec(dllimport)
#endif

extern "C" {

// Null goes back to the default bench.
OMRA_STANDIN_API void standinAttachBench(omra::sim::SimBench *bench);
OMRA_STANDIN_API omra::usb::SpiEngine *standinSpiEngine();
OMRA_STANDIN_API omra::usb::UsbDevice *standinUsbDevice();
// The whole bench, which the D2XX stand-in's chip emulator presents.
OMRA_STANDIN_API omra::sim::SimBench *standinSimBench();

// Routes another module's clock imports the same way (the suite's own copy
// of the library, for instance).
OMRA_STANDIN_API void standinRouteClockOf(void *module);
// The timer requests of the routed modules since the last clearing, with
// the sleeps between them: "begin(1) sleep*62 end(1)". Valid until the next
// call.
OMRA_STANDIN_API const char *standinTimerTrace();
OMRA_STANDIN_API void standinClearTimerTrace();

}  // extern "C"

namespace omra::testing {

// Runs one stand-in entry point on the attached bench: no exception may
// unwind into the caller's module.
template <class Library, class Body>
Status standinCall(Library *library, Body &&body) noexcept {
    constexpr Status standinFailure = 0x5F;
    try {
        return body(*library);
    } catch (...) {
        return standinFailure;
    }
}

// Attaches a bench for its lifetime.
class AttachedBench {
public:
    explicit AttachedBench(sim::SimBench &bench) { standinAttachBench(&bench); }
    ~AttachedBench() { standinAttachBench(nullptr); }
    AttachedBench(const AttachedBench &) = delete;
    AttachedBench &operator=(const AttachedBench &) = delete;
};

}  // namespace omra::testing
