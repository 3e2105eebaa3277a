// A simulated bench bound for one test, with helpers to open its channels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/presets.hpp"
#include "usb/devices.hpp"
#if defined(_WIN32)
#include "standin_bench.hpp"
#endif
#if defined(_WIN64)
#include "usb/ftdi/ftdi_backend.hpp"
#elif !defined(_WIN32)
#include "sim/ftdi_emu_platform.hpp"
#endif

namespace omra::testing {

// Whether the bench tests run through the FTDI backend and the chip emulator
// (OMRA_TEST_PLATFORM=ftdi-emu) rather than on the simulated bench directly.
// The x64 omra.dll always does: its D2XX backend reaches the bench through
// the stand-in D2XX library's chip emulator.
inline bool onEmulator() {
#if defined(_WIN64)
    return true;
#elif defined(_WIN32)
    return false;
#else
    static const bool emulated = [] {
        const char *name = std::getenv("OMRA_TEST_PLATFORM");
        return name && std::string(name) == "ftdi-emu";
    }();
    return emulated;
#endif
}

#if defined(_WIN32)
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

// For a test that checks what only the simulated bench's own calls show
// (their handles, statuses injected at that level, their count).
#define OMRA_SIM_BENCH_ONLY()                                                   \
    do {                                                                        \
        if (::omra::testing::onEmulator())                                      \
            GTEST_SKIP() << "checks the simulated bench's own calls";           \
    } while (0)

// The device libraries a test's bench is reached through. On x64 Windows:
// the library's D2XX backend, fresh for the test, over the stand-in D2XX
// library's chip emulator (the stand-in presents the attached bench).
struct BenchRoute {
    usb::SpiEngine *spi;
    usb::UsbDevice *usb;
#if defined(_WIN64)
    std::unique_ptr<usb::ftdi::Transport> transport;
    std::unique_ptr<usb::ftdi::FtdiBackend> backend;
    explicit BenchRoute(sim::SimBench &bench)
        : spi(nullptr), usb(nullptr), transport(usb::ftdi::makeD2xxTransport()),
          backend(std::make_unique<usb::ftdi::FtdiBackend>(*transport, bench)) {
        spi = backend.get();
        usb = backend.get();
    }
#else
#if !defined(_WIN32)
    std::unique_ptr<sim::FtdiEmulator> emulator;
    std::unique_ptr<usb::ftdi::FtdiBackend> backend;
#endif
    explicit BenchRoute(sim::SimBench &bench) : spi(&bench), usb(&bench) {
#if !defined(_WIN32)
        if (onEmulator()) {
            emulator = std::make_unique<sim::FtdiEmulator>(bench);
            backend = std::make_unique<usb::ftdi::FtdiBackend>(*emulator, bench);
            spi = backend.get();
            usb = backend.get();
        }
#endif
    }
#endif
};

// Binds a bench to the exports for its lifetime. On 32-bit Windows the
// exports run in omra.dll, which reaches the bench through the stand-in
// device libraries; elsewhere in the suite's own copy of the library, bound
// to the route (on x64 the stand-in D2XX library is attached as well).
#if defined(_WIN32) && !defined(_WIN64)
using BenchBinding = AttachedBench;
#else
class BenchBinding {
public:
    // Through the route a test keeps, or through one of its own.
    BenchBinding(sim::SimBench &bench, const BenchRoute &route)
        :
#if defined(_WIN64)
          attached_(bench),
#endif
          bound_{Platform{route.spi, route.usb, &bench}} {}
    explicit BenchBinding(sim::SimBench &bench)
        :
#if defined(_WIN64)
          attached_(bench),
#endif
          own_(std::make_unique<BenchRoute>(bench)), bound_{Platform{own_->spi, own_->usb, &bench}} {}

private:
#if defined(_WIN64)
    AttachedBench attached_;
#endif
    std::unique_ptr<BenchRoute> own_;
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
    Devices devices() { return Devices{*route.spi, *route.usb, sim.bench, state}; }
    usb::SpiEngine &spi() { return *route.spi; }
    usb::UsbDevice &usbDevice() { return *route.usb; }

    // Location id of a chip's SPI channel as the SPI engine lists it.
    std::uint32_t spiLocation(std::size_t chip) {
        auto &c = sim.bench.chips.at(chip);
        // The stand-in D2XX library gives the bench's own location ids.
        if (!onEmulator() || onWindows) return c.locationA;
        std::uint32_t count = 0, location = 0;
        EXPECT_EQ(0, spi().countDevices(&count));
        for (std::uint32_t i = 0; i < count; ++i) {
            char name[128] = {};
            EXPECT_EQ(0, spi().getDeviceNameAndLocation(i, name, sizeof name, &location));
            if (c.spiName == name) return location;
        }
        ADD_FAILURE() << "no SPI channel named " << c.spiName;
        return 0;
    }
    // The same of its second channel, as the device list gives it.
    std::uint32_t fifoLocation(std::size_t chip) {
        auto &c = sim.bench.chips.at(chip);
        if (!onEmulator() || onWindows) return c.locationB;
        // The backend numbers a chip's channels by interface: A, then B.
        return spiLocation(chip) + 1;
    }

    // Opens the SPI channel of a chip the way the search does, without logging.
    std::uint32_t openSpi(std::size_t chip) {
        std::uint32_t handle = 0;
        auto &c = sim.bench.chips.at(chip);
        EXPECT_EQ(0, spi().openByNameAndLocation(c.spiName.c_str(), spiLocation(chip), &handle));
        sim.bench.clearLog();
        return handle;
    }
    std::uint32_t openConverter() { return openSpi(sim.parts.adcChip); }
    // Opens the capture board's FIFO channel the way the search does, without logging.
    void *openFifo() {
        usb::DeviceHandle handle = nullptr;
        EXPECT_EQ(0, usbDevice().openByLocation(fifoLocation(sim.parts.captureChip),
                                               usb::openByLocationMode, &handle));
        sim.bench.clearLog();
        return handle;
    }

    sim::Bench sim;
    CaptureBoardState state;
    BenchRoute route{sim.bench};
#if defined(_WIN32) && !defined(_WIN64)
    BenchBinding bound{sim.bench};
#else
    BenchBinding bound{sim.bench, route};
#endif
};

// Sleeps asked of the bench, in order.
inline std::vector<std::uint32_t> sleeps(const sim::SimBench &bench) {
    std::vector<std::uint32_t> out;
    for (const auto &c : bench.log)
        if (c.op == sim::Op::sleep) out.push_back(c.sleepMs());
    return out;
}

}  // namespace omra::testing
