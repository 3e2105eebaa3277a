// A simulated bench seen through the FTDI backend and the chip emulator:
// what the platform "ftdi-emu:PRESET" runs on, for tests and benchmarks.
#pragma once

#if !defined(_WIN32) || defined(_WIN64)

#include <string_view>

#include "sim/ftdi_emulator.hpp"
#include "sim/presets.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace omra::sim {

struct EmulatedBench {
    explicit EmulatedBench(std::string_view preset = "both");
    Bench sim;
    FtdiEmulator emulator;
    usb::ftdi::FtdiBackend backend;
};

}  // namespace omra::sim

#endif
