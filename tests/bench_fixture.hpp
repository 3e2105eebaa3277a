// A simulated bench bound for one test, with helpers to open its channels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/presets.hpp"
#include "usb/devices.hpp"
#if defined(_WIN32)
#include "standin_bench.hpp"
#endif

namespace omra::testing {

// Binds a bench to the exports for its lifetime. On Windows the exports run
// in omra.dll, which reaches the bench through the stand-in device libraries.
#if defined(_WIN32)
using BenchBinding = AttachedBench;
#else
class BenchBinding {
public:
    explicit BenchBinding(sim::SimBench &bench) : bound_{Platform{&bench, &bench, &bench}} {}

private:
    ScopedPlatform bound_;
};
#endif

class BenchTest : public ::testing::Test {
protected:
    explicit BenchTest(const char *preset = "both") : sim(preset) {}

    sim::SimBench &bench() { return sim.bench; }
    sim::BenchParts &parts() { return sim.parts; }

    // Devices over the bench with fresh capture-board state, for calling
    // internal operations directly.
    Devices devices() { return Devices{sim.bench, sim.bench, sim.bench, state}; }

    // Opens the SPI channel of a chip the way the search does, without logging.
    std::uint32_t openSpi(std::size_t chip) {
        std::uint32_t handle = 0;
        auto &c = sim.bench.chips.at(chip);
        EXPECT_EQ(0, sim.bench.openByNameAndLocation(c.spiName.c_str(), c.locationA, &handle));
        sim.bench.clearLog();
        return handle;
    }
    std::uint32_t openConverter() { return openSpi(sim.parts.adcChip); }
    // Opens the capture board's FIFO channel the way the search does, without logging.
    void *openFifo() {
        usb::DeviceHandle handle = nullptr;
        auto &chip = sim.bench.chips.at(sim.parts.captureChip);
        EXPECT_EQ(0, sim.bench.openByLocation(chip.locationB, usb::openByLocationMode, &handle));
        sim.bench.clearLog();
        return handle;
    }

    sim::Bench sim;
    CaptureBoardState state;
    BenchBinding bound{sim.bench};
};

// Sleeps asked of the bench, in order.
inline std::vector<std::uint32_t> sleeps(const sim::SimBench &bench) {
    std::vector<std::uint32_t> out;
    for (const auto &c : bench.log)
        if (c.op == sim::Op::sleep) out.push_back(c.sleepMs());
    return out;
}

}  // namespace omra::testing
