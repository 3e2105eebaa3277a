// The bytes the x64 library sends through the D2XX transport and the stand-in
// FTD2XX.dll are the ones the backend sends over the chip emulator directly:
// the same bulk writes, in the same order, on every channel of both chips,
// for a search, register writes and reads, a capture and the close.
#if defined(_WIN64)

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/ftdi_emulator.hpp"
#include "sim/presets.hpp"
#include "standin_bench.hpp"
#include "usb/ftdi/ftdi_backend.hpp"

namespace omra::testing {
namespace {

using Streams = std::vector<std::vector<std::uint8_t>>;
namespace ftdi = usb::ftdi;

void runExports() {
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;
    ASSERT_EQ(0, omraSearchBoard(&fpga, &fifo, &converter, &deviceType));
    const std::uint16_t addresses[] = {0x0005, 0x0020};
    std::uint8_t values[] = {0x10, 0x5A};
    ASSERT_EQ(0, omraADCWriteRegisters(converter, 2, addresses, values));
    ASSERT_EQ(0, omraReadRegList(&converter, 2, addresses, values));
    std::vector<std::uint16_t> ch0(1024), ch1(1024);
    ASSERT_EQ(0, omraSetVraxAcquisitionMode(fpga, fifo, 1024, 0, 0, 0, deviceType, ch0.data(),
                                            ch1.data()));
    ASSERT_EQ(0, omraCloseBoard(fpga, fifo, converter));
}

// Every chip's writes, channel A then B, chip by chip.
Streams writesOf(sim::FtdiEmulator &emulator) {
    Streams all;
    for (std::size_t chip = 0; chip < emulator.chips.size(); ++chip)
        for (ftdi::Interface which : {ftdi::Interface::a, ftdi::Interface::b})
            for (const auto &w : emulator.written(chip, which)) all.push_back(w);
    return all;
}

TEST(D2xxStream, SameBulkWritesAsOverTheEmulatorDirectly) {
    Streams direct, throughD2xx;
    {
        sim::Bench sim("both");
        sim::FtdiEmulator emulator(sim.bench);
        ftdi::FtdiBackend backend(emulator, sim.bench);
        ScopedPlatform bound{Platform{&backend, &backend, &sim.bench}};
        runExports();
        direct = writesOf(emulator);
    }
    {
        sim::Bench sim("both");
        AttachedBench attached(sim.bench);
        HMODULE standin = LoadLibraryA("FTD2XX.dll");  // the stand-in beside the suite
        ASSERT_NE(nullptr, standin);
        auto emulatorOf = reinterpret_cast<sim::FtdiEmulator *(*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(standin, "standinD2xxEmulator")));
        ASSERT_NE(nullptr, emulatorOf);
        sim::FtdiEmulator &emulator = *emulatorOf();
        emulator.keepWrites = true;
        auto transport = ftdi::makeD2xxTransport();
        ftdi::FtdiBackend backend(*transport, sim.bench);
        {
            ScopedPlatform bound{Platform{&backend, &backend, &sim.bench}};
            runExports();
        }
        throughD2xx = writesOf(emulator);
        FreeLibrary(standin);
    }
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(direct, throughD2xx);
}

}  // namespace
}  // namespace omra::testing

#endif
