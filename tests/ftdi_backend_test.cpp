// The FTDI backend against the chip emulator: its device lists and handles,
// the USB transfers each operation costs, and the faults real chips show,
// each ending with a clear code within a bounded time and nothing left open.
#if !defined(_WIN32) || defined(_WIN64)

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "omra/platform.hpp"
#include "omra/usb_chips.hpp"
#include "sim/ftdi_emu_platform.hpp"
#include "usb/ftdi/ftdi_status.hpp"
#include "usb/ftdi/location_id.hpp"

namespace omra::testing {
namespace {

using usb::ftdi::Interface;
using usb::ftdi::locationIdOf;
namespace device_status = usb::ftdi::device_status;
namespace spi_status = usb::ftdi::spi_status;

// The members are built in the order they are declared. The references into emu_ and the platform
// binding need emu_ to exist first, and the binding is taken down again before emu_ is destroyed.
class FtdiBackend : public ::testing::Test {
protected:
    // The default preset puts both boards on the bench, the capture board and the ADC module, so a
    // search finds all three handles.
    explicit FtdiBackend(const char *preset = "both") : emu_(preset) {}

    sim::EmulatedBench emu_;
    usb::ftdi::FtdiBackend &backend = emu_.backend;
    sim::FtdiEmulator &emulator = emu_.emulator;
    sim::SimBench &bench = emu_.sim.bench;
    // The backend fills the first two places of the platform and the simulated bench the third.
    // The omra calls in the tests therefore run through the emulated chips, while time is the
    // bench's virtual time.
    ScopedPlatform bound{Platform{&emu_.backend, &emu_.backend, &emu_.sim.bench}};
    std::size_t captureChip = emu_.sim.parts.captureChip;
    std::size_t adcChip = emu_.sim.parts.adcChip;

    // The handles of the latest search. Each search writes over them, so a test that searches
    // twice must save the old ones or pass its own variables, or it can no longer close the first
    // set.
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t deviceType = 0;

    std::int32_t search() { return omraSearchBoard(&fpga, &fifo, &converter, &deviceType); }
    std::int32_t closeBoards() { return omraCloseBoard(fpga, fifo, converter); }

    std::vector<std::uint16_t> ch0, ch1;
    // Both buffers are sized and zeroed on every call, with room for the requested number of
    // samples per channel. A test that compares two captures has to copy ch0 before the second
    // one.
    std::int32_t capture(std::uint32_t samples) {
        ch0.assign(samples, 0);
        ch1.assign(samples, 0);
        return omraSetVraxAcquisitionMode(fpga, fifo, samples, 0, 0, 0, deviceType, ch0.data(),
                                          ch1.data());
    }

    // Works out the id from the chip's port path, as the tests expect the backend to do. The
    // result is dereferenced unchecked, so the path must be one that has an id.
    Word location(std::size_t chip, Interface which) {
        return *locationIdOf(emulator.chips[chip].path, which);
    }
};

// The expected order is A of the capture chip, A of the ADC chip, then B of each. It is not chip
// by chip, so the index of a record alone does not tell which chip it belongs to.
TEST_F(FtdiBackend, FirstChannelsThenSecondChannelsKeyedByPortPath) {
    Word count = 0;
    ASSERT_EQ(0, backend.buildDeviceList(&count));
    ASSERT_EQ(4u, count);
    // The records are sized from the count the build step returned, so the list has to be built
    // before it is fetched.
    std::vector<usb::DeviceRecord> records(count);
    ASSERT_EQ(0, backend.fetchDeviceList(records.data(), &count));
    const Word expected[] = {location(captureChip, Interface::a), location(adcChip, Interface::a),
                             location(captureChip, Interface::b), location(adcChip, Interface::b)};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(4u, records[i].type());
        EXPECT_EQ(expected[i], records[i].locationId());
    }
    // The SPI engine lists the first channels by the same ids.
    ASSERT_EQ(0, backend.countDevices(&count));
    // Two chips with one listed channel each: the second channels appear in the device list only,
    // not in the SPI engine's.
    ASSERT_EQ(2u, count);
    char name[128];
    Word id = 0;
    ASSERT_EQ(0, backend.getDeviceNameAndLocation(0, name, sizeof name, &id));
    EXPECT_STREQ("VRAX A", name);
    EXPECT_EQ(expected[0], id);
    ASSERT_EQ(0, backend.getDeviceNameAndLocation(1, name, sizeof name, &id));
    EXPECT_STREQ("ADC MODULE A", name);
    EXPECT_EQ(expected[1], id);
    // Indices 0 and 1 are valid, so 2 is the first one past the end.
    EXPECT_EQ(spi_status::invalidDeviceNameIndex,
              backend.getDeviceNameAndLocation(2, name, sizeof name, &id));
    // "VRAX A" needs seven bytes with its terminator, so a buffer of six is short by exactly one.
    EXPECT_EQ(spi_status::deviceNameBufferTooSmall,
              backend.getDeviceNameAndLocation(0, name, 6, &id));
}

// Each call has one thing wrong with it, so the code returned shows which check refused it. The
// SPI list is counted first, and the openings are then judged against it.
TEST_F(FtdiBackend, OpeningChecksNameAndLocation) {
    Word count = 0, handle = 0;
    ASSERT_EQ(0, backend.countDevices(&count));
    const Word a = location(captureChip, Interface::a);
    // The location is a listed one but belongs to "VRAX A", so it is the name that is refused.
    EXPECT_EQ(spi_status::invalidDeviceName, backend.openByNameAndLocation("VRAX B", a, &handle));
    // Here name and location agree with each other, yet the second channel is not in the SPI
    // engine's list, so the location is refused.
    EXPECT_EQ(spi_status::invalidLocationId,
              backend.openByNameAndLocation("VRAX B", location(captureChip, Interface::b), &handle));
    EXPECT_EQ(spi_status::invalidLocationId, backend.openByNameAndLocation("VRAX A", 0x7, &handle));
    usb::DeviceHandle device = nullptr;
    EXPECT_EQ(device_status::deviceNotFound, backend.openByLocation(0x7, 4, &device));
    // The location is valid this time. Only the flag differs from the value 4 that the other
    // openings by location pass, so the flag alone causes the code.
    EXPECT_EQ(device_status::invalidParameter, backend.openByLocation(a, 1, &device));
    // A refused opening must leave neither a handle in the backend nor a claimed channel on the
    // emulator.
    EXPECT_EQ(0u, backend.openHandles());
    EXPECT_EQ(0u, emulator.openChannels());
}

// Handles from the SPI calls and from the device calls share one space. An SPI handle can be
// turned into a device handle and used for a device call while the channel stays open.
TEST_F(FtdiBackend, OneHandleSpaceAndNothingLeftOpenAfterClosing) {
    ASSERT_EQ(0, search());
    // The capture board's SPI handle reads the chip's user memory.
    std::uint8_t memory[256] = {};
    Word read = 0;
    ASSERT_EQ(0, backend.readUserMemory(usb::deviceHandleOf(fpga), memory, sizeof memory, &read));
    ASSERT_GE(read, 2u);
    // The user area of the simulated capture board starts with these two letters. Finding them
    // shows that the handle reached the capture chip and that the read began at the start of the
    // area.
    EXPECT_EQ(0, std::memcmp(memory, "EC", 2));
    // A second search opens the same channels again, beside the first ones.
    std::uint32_t fpga2 = 0, converter2 = 0;
    void *fifo2 = nullptr;
    std::uint8_t type2 = 0;
    ASSERT_EQ(0, omraSearchBoard(&fpga2, &fifo2, &converter2, &type2));
    // The second search must give a handle of its own. With a shared one, closing the second set
    // would close the first set too, and closeBoards below would fail.
    EXPECT_NE(fpga, fpga2);
    EXPECT_EQ(0, omraCloseBoard(fpga2, fifo2, converter2));
    ASSERT_EQ(0, closeBoards());
    EXPECT_EQ(0u, backend.openHandles());
    EXPECT_EQ(0u, emulator.openChannels());
    // A closed handle is refused on both sides, each with the code of its own family: spi_status
    // for the SPI channel, device_status for the FIFO.
    EXPECT_EQ(spi_status::invalidHandle, backend.closeChannel(fpga));
    EXPECT_EQ(device_status::invalidHandle, backend.close(fifo));
}

TEST_F(FtdiBackend, RegisterAccessesCostOneTransferEachWay) {
    ASSERT_EQ(0, search());
    const std::uint16_t address = 0x10;
    const std::uint8_t value = 0x5B;
    // The expected cost of one operation in bulk transfers. A write needs no answer, so it has no
    // read, while a register read sends its command in one transfer and fetches the answer in
    // another.
    struct Case {
        const char *what;
        std::function<std::int32_t()> run;
        std::uint64_t writes, reads;
    };
    const Case cases[] = {
        {"write", [&] { return omraADCWriteRegisters(converter, 1, &address, &value); }, 1, 0},
        {"read", [&] {
             std::uint8_t v = 0;
             return omraReadRegList(&converter, 1, &address, &v);
         }, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The counters still hold the transfers of the search, or of the case before, so they are
        // cleared right before the measured call.
        backend.resetTransfers();
        ASSERT_EQ(0, c.run());
        EXPECT_EQ(c.writes, backend.transfers().bulkWrites);
        EXPECT_EQ(c.reads, backend.transfers().bulkReads);
        // No control transfer may slip into a register access, such as a purge or a change of the
        // latency timer, since each would add a round trip.
        EXPECT_EQ(0u, backend.transfers().controls);
    }
    EXPECT_EQ(0, closeBoards());
}

// The same capture is run twice, once through the emulated chips and once on a bench without them.
// Equal samples show that packets, status bytes and transfer sizes leave no trace in the data.
TEST_F(FtdiBackend, CaptureDeliversTheSimulatedBenchsSamples) {
    ASSERT_EQ(0, search());
    ASSERT_EQ(0, capture(70000));
    // A copy is needed because the second capture below refills ch0.
    const std::vector<std::uint16_t> emulated = ch0;
    EXPECT_EQ(0, closeBoards());

    // The same capture on the simulated bench directly.
    sim::Bench direct("both");
    // From here to the end of the scope the omra calls go to the bench directly. The first set of
    // handles is already closed, so none of them is used on the wrong platform.
    ScopedPlatform onBench{Platform{&direct.bench, &direct.bench, &direct.bench}};
    ASSERT_EQ(0, search());
    ASSERT_EQ(0, capture(70000));
    EXPECT_EQ(ch0, emulated);
    EXPECT_EQ(0, closeBoards());
}

// Faults of the chip, each set up after a good search: the capture's code,
// how long it may take in virtual time, and that every channel closes.
struct CaptureFault {
    const char *name;
    // Called between the search and the capture, so the fault hits the capture alone and the
    // search still succeeds.
    std::function<void(sim::FtdiEmulator &, std::size_t chip)> arm;
    std::int32_t code;
    std::uint64_t boundMs;
};

class FtdiBackendCaptureFault : public FtdiBackend,
                                public ::testing::WithParamInterface<CaptureFault> {};

// Runs once for each entry in the list below. The elapsed time is read from the bench's clock, so
// a capture that waits five seconds there does not hold up the test for that long.
TEST_P(FtdiBackendCaptureFault, EndsWithItsCodeInTimeAndClosesEverything) {
    const CaptureFault &f = GetParam();
    ASSERT_EQ(0, search());
    f.arm(emulator, captureChip);
    const std::uint64_t before = bench.nowMs();
    EXPECT_EQ(f.code, capture(20000));
    EXPECT_LE(bench.nowMs() - before, f.boundMs);
    // The return code is not checked, because a chip that has gone may make closing report an
    // error. What counts is that no handle and no channel stays open, which the last two lines
    // check.
    closeBoards();
    // Only the faults that the capture must ride out have code 0. For those the samples are
    // compared with a capture made on the bench directly.
    if (f.code == 0) {
        // Every sample arrived, in order, whatever packets carried it.
        const std::vector<std::uint16_t> emulated = ch0;
        sim::Bench direct("both");
        ScopedPlatform onBench{Platform{&direct.bench, &direct.bench, &direct.bench}};
        ASSERT_EQ(0, search());
        ASSERT_EQ(0, capture(20000));
        EXPECT_EQ(ch0, emulated);
        closeBoards();
    }
    EXPECT_EQ(0u, backend.openHandles());
    EXPECT_EQ(0u, emulator.openChannels());
}

// Each entry becomes a test of its own, named after its first field by the function at the end.
// Names must therefore be unique and hold only characters that are valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Faults, FtdiBackendCaptureFault,
    ::testing::Values(
        CaptureFault{"EmptyReads",
                     [](sim::FtdiEmulator &e, std::size_t c) { e.chips[c].faults.zeroLengthReads = 200; },
                     0, 1000},
        CaptureFault{"StatusOnlyPackets",
                     [](sim::FtdiEmulator &e, std::size_t c) { e.chips[c].faults.statusOnlyEvery = 3; },
                     0, 1000},
        // The FIFO read's time-out of 5 s, and the capture's own steps.
        CaptureFault{"StalledFifo",
                     [](sim::FtdiEmulator &e, std::size_t c) { e.chips[c].fifo.stalled = true; },
                     OMRA_ERR_FIFO_READ, 6000},
        CaptureFault{"UnpluggedMidCapture",
                     [](sim::FtdiEmulator &e, std::size_t c) {
                         // The limit counts all FIFO bytes since the start, so it is set relative
                         // to those already delivered. The chip then goes away 30000 bytes into
                         // this capture, whatever was read before it.
                         e.chips[c].faults.unplugAfterFifoBytes = e.chips[c].fifoBytesDelivered + 30000;
                     },
                     OMRA_ERR_FIFO_READ, 1000},
        CaptureFault{"FifoOverrun",
                     [](sim::FtdiEmulator &e, std::size_t c) {
                         // With the switch on, bytes that find the chip's buffer full are lost.
                         // The capture must then end with a read error instead of handing out
                         // samples with a gap in them.
                         e.chips[c].fifo.overrunSwitch = true;
                         e.chips[c].fifo.wireBytesPerSecond = 1.0e9;
                     },
                     OMRA_ERR_FIFO_READ, 1000}),
    [](const ::testing::TestParamInfo<CaptureFault> &info) { return std::string(info.param.name); });

// The modes are set before the search, as if another program had used the chips. A first channel
// outside command mode would not answer commands, and a second channel left in it would treat FIFO
// traffic as commands. The search and a capture succeed only if the modes are set afresh.
TEST_F(FtdiBackend, InterfacesLeftInAnotherModeAreResetBeforeUse) {
    emulator.leaveInMode(captureChip, Interface::a, usb::ftdi::BitMode::reset);
    emulator.leaveInMode(captureChip, Interface::b, usb::ftdi::BitMode::mpsse);
    emulator.leaveInMode(adcChip, Interface::b, usb::ftdi::BitMode::mpsse);
    ASSERT_EQ(0, search());
    EXPECT_EQ(0, capture(5000));
    EXPECT_EQ(0, closeBoards());
}

TEST_F(FtdiBackend, BlankOrSmallEepromsGiveTheirCodes) {
    ASSERT_EQ(0, search());
    std::uint8_t memory[256];
    Word read = 0;

    // The image is swapped while the board is open, and the next read already sees the blank one.
    emulator.chips[captureChip].image = sim::EepromImage::blank(256);
    EXPECT_EQ(device_status::eepromNotProgrammed,
              backend.readUserMemory(usb::deviceHandleOf(fpga), memory, sizeof memory, &read));
    EXPECT_EQ(0u, read);

    // A 93C46 leaves a user area shorter than asked: the count says so.
    emulator.chips[captureChip].image.reset();
    // With the override gone, the emulator makes up an image again, now for a part of 128 bytes.
    // Header, strings and checksum take their share of those, so less than 128 is left for the
    // user area.
    emulator.chips[captureChip].eepromSize = 128;
    ASSERT_EQ(0, backend.readUserMemory(usb::deviceHandleOf(fpga), memory, sizeof memory, &read));
    EXPECT_EQ(emulator.eeprom(captureChip).userAreaSize(), read);
    EXPECT_LT(read, 128u);
    EXPECT_EQ(0, closeBoards());

    // A capture board whose EEPROM reads blank is not recognised.
    emulator.chips[captureChip].image = sim::EepromImage::blank(256);
    // These handles were closed above. Clearing them makes sure that closeBoards, after the failed
    // search, does not pass them in a second time.
    fpga = converter = 0;
    fifo = nullptr;
    EXPECT_EQ(OMRA_ERR_NO_CAPTURE_BOARD, search());
    closeBoards();
    EXPECT_EQ(0u, emulator.openChannels());
}

// One chip is barred by permissions and the other is claimed elsewhere. The device calls give the
// same code for both, so the difference shows only in the SPI engine's code and in the chip
// listing.
TEST_F(FtdiBackend, ChipsThatCannotBeOpenedSayWhy) {
    emulator.chips[captureChip].faults.access = usb::ftdi::Access::denied;
    emulator.chips[adcChip].faults.busy = true;
    Word count = 0;
    ASSERT_EQ(0, backend.buildDeviceList(&count));
    usb::DeviceHandle device = nullptr;
    EXPECT_EQ(device_status::deviceNotOpened,
              backend.openByLocation(location(captureChip, Interface::b), 4, &device));
    EXPECT_EQ(device_status::deviceNotOpened,
              backend.openByLocation(location(adcChip, Interface::a), 4, &device));
    Word handle = 0;
    ASSERT_EQ(0, backend.countDevices(&count));
    // The same busy chip that gave deviceNotOpened above gives deviceInUse here, because the SPI
    // calls have a code of their own for it.
    EXPECT_EQ(spi_status::deviceInUse,
              backend.openByNameAndLocation("ADC MODULE A", location(adcChip, Interface::a), &handle));

    std::vector<UsbChipInfo> chips;
    ASSERT_EQ(0, listUsbChips(chips));
    ASSERT_EQ(2u, chips.size());
    // The chip without permission is still listed and marked, so a user can be told why it does
    // not open. The busy one must not carry that mark.
    EXPECT_TRUE(chips[0].permissionDenied);
    EXPECT_FALSE(chips[0].openable);
    EXPECT_FALSE(chips[1].permissionDenied);
    EXPECT_EQ(0u, backend.openHandles());
    EXPECT_EQ(0u, emulator.openChannels());
}

TEST_F(FtdiBackend, ListingNamesEachChipsChannelsAndTheCaptureBoard) {
    std::vector<UsbChipInfo> chips;
    ASSERT_EQ(0, listUsbChips(chips));
    ASSERT_EQ(2u, chips.size());
    // This local name hides the fixture's capture method for the rest of the test.
    const UsbChipInfo &capture = chips[0];
    EXPECT_TRUE(capture.captureBoard);
    // The identity name has no channel letter. The channel names below add " A" and so on to the
    // product name.
    EXPECT_EQ("VRAX", capture.identityName);
    ASSERT_EQ(2u, capture.channels.size());
    EXPECT_EQ(location(captureChip, Interface::a), capture.channels[0].locationId);
    EXPECT_EQ("VRAX A", capture.channels[0].name);
    EXPECT_EQ(location(captureChip, Interface::b), capture.channels[1].locationId);
    EXPECT_FALSE(chips[1].captureBoard);
    EXPECT_NE(0, chips[1].identityCode);
    // Listing must not keep a channel claimed, or a search straight after it would find the chip
    // in use.
    EXPECT_EQ(0u, emulator.openChannels());
}

TEST_F(FtdiBackend, AnUnpluggedChipFailsItsCallsAndStillCloses) {
    ASSERT_EQ(0, search());
    emulator.unplug(adcChip);
    // The read-all call fills 61 values and is given no length, so a shorter buffer would be
    // overrun.
    std::vector<std::uint8_t> values(61);
    const std::uint64_t before = bench.nowMs();
    EXPECT_EQ(spi_status::ioError, omraADCReadAllRegisters(converter, values.data()));
    // The bound is in virtual time: a chip that has gone must fail quickly and not wait through
    // one time-out after another.
    EXPECT_LE(bench.nowMs() - before, 2000u);
    closeBoards();
    EXPECT_EQ(0u, backend.openHandles());
    EXPECT_EQ(0u, emulator.openChannels());
}

// One failed or late answer costs one call: the backend drops what the chip
// still sends and finds its place in the command stream before it returns,
// so the next call reads its own answer.
TEST_F(FtdiBackend, AFailedOrLateAnswerCostsOneCall) {
    using Call = std::function<std::int32_t(std::vector<std::uint8_t> &)>;
    // Each of the three calls puts its answer in a vector, so the loop below can compare answers
    // of different lengths in the same way. The buffer is refilled with zeros first, so nothing
    // from an earlier call can pass for an answer.
    const Call readAll = [this](std::vector<std::uint8_t> &v) {
        v.assign(61, 0);
        return omraADCReadAllRegisters(converter, v.data());
    };
    const Call readList = [this](std::vector<std::uint8_t> &v) {
        const std::uint16_t addresses[] = {0x0021, 0x0101, 0x0105};
        v.assign(3, 0);
        return omraReadRegList(&converter, 3, addresses, v.data());
    };
    // A pin read goes to the capture chip through its SPI handle, so its cases arm the fault on
    // that chip and not on the ADC module's.
    const Call pins = [this](std::vector<std::uint8_t> &v) {
        usb::UpperPinLevels levels{};
        const Status s = backend.readUpperPins(fpga, &levels);
        v.assign(std::begin(levels.level), std::end(levels.level));
        return s;
    };
    struct Case {
        const char *name;
        std::function<void(sim::ChipFaults &)> arm;
        bool onCapture;  // the capture board's chip, else the ADC module's
        Call call;
    };
    const Case cases[] = {
        {"a late answer to a read-all", [](sim::ChipFaults &f) { f.lateAnswers = 1; }, false, readAll},
        {"a failed read of a read-all's answer", [](sim::ChipFaults &f) { f.failedReads = 1; }, false,
         readAll},
        {"a late answer to a register list", [](sim::ChipFaults &f) { f.lateAnswers = 1; }, false,
         readList},
        {"a failed read of a register list's answer", [](sim::ChipFaults &f) { f.failedReads = 1; },
         false, readList},
        {"a late answer to a pin read", [](sim::ChipFaults &f) { f.lateAnswers = 1; }, true, pins},
        {"a failed read of a pin read's answer", [](sim::ChipFaults &f) { f.failedReads = 1; }, true,
         pins},
    };
    ASSERT_EQ(0, search());
    // The two registers get different, non-zero values. The register list then ends in 0x5A, 0x3C,
    // and an answer shifted by a byte or left over from another call would not match.
    const std::uint8_t values[] = {0x5A, 0x3C};
    const std::uint16_t addresses[] = {0x0101, 0x0105};
    ASSERT_EQ(0, omraADCWriteRegisters(converter, 2, addresses, values));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The first call runs without a fault and gives the reference. The second meets the armed
        // fault and may fail with any code, and the third must match the first byte for byte.
        std::vector<std::uint8_t> clean, failed, next;
        ASSERT_EQ(0, c.call(clean));
        c.arm(emulator.chips[c.onCapture ? captureChip : adcChip].faults);
        EXPECT_NE(0, c.call(failed));
        EXPECT_EQ(0, c.call(next));
        EXPECT_EQ(clean, next);
    }
    EXPECT_EQ(0, closeBoards());
    EXPECT_EQ(0u, emulator.openChannels());
}

// Boards unplugged and plugged back while the host still holds their old
// handles: a second search opens the new devices afresh, and the old
// handles still close.
TEST_F(FtdiBackend, ASearchAfterAReplugOpensTheChannelsAgain) {
    struct Case {
        const char *name;
        bool capture, adc;  // the chips replugged
    };
    // Every pass replugs a different set of chips and ends with everything closed, so the next one
    // starts clean on the same emulator.
    for (const Case c : {Case{"both boards", true, true}, Case{"the capture board", true, false},
                         Case{"the ADC module", false, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, search());
        // The search below writes over the members, so the old handles are kept here to be closed
        // at the end.
        const std::uint32_t oldFpga = fpga, oldConverter = converter;
        void *const oldFifo = fifo;
        for (auto [chip, replug] : {std::pair{captureChip, c.capture}, std::pair{adcChip, c.adc}})
            if (replug) {
                emulator.unplug(chip);
                emulator.replug(chip);
            }
        EXPECT_EQ(0, search());
        EXPECT_EQ(0, capture(5000));
        std::vector<std::uint8_t> values(61);
        EXPECT_EQ(0, omraADCReadAllRegisters(converter, values.data()));
        // The new set is closed first. Closing the old handles after it must still succeed,
        // although the devices they were opened on have been unplugged in the meantime.
        EXPECT_EQ(0, closeBoards());
        EXPECT_EQ(0, omraCloseBoard(oldFpga, oldFifo, oldConverter));
        EXPECT_EQ(0u, backend.openHandles());
        EXPECT_EQ(0u, emulator.openChannels());
    }
}

// Builds its own bench instead of using the fixture, because the chip's type has to be changed
// before the emulator and the backend are made.
TEST(FtdiBackendHChip, TypeSixAndTheEngineOnBothChannels) {
    sim::Bench sim("both");
    sim.bench.chips[sim.parts.captureChip].type = 6;
    sim::FtdiEmulator emulator(sim.bench);
    usb::ftdi::FtdiBackend backend(emulator, sim.bench);
    Word count = 0;
    ASSERT_EQ(0, backend.buildDeviceList(&count));
    std::vector<usb::DeviceRecord> records(count);
    ASSERT_EQ(0, backend.fetchDeviceList(records.data(), &count));
    ASSERT_EQ(4u, count);
    EXPECT_EQ(6u, records[0].type());  // the search passes such chips by
    EXPECT_EQ(4u, records[1].type());

    ASSERT_EQ(0, backend.countDevices(&count));
    // The type 6 chip offers both channels to the SPI engine and the type 4 chip only its first,
    // which makes 2 + 1 = 3. These names run chip by chip, unlike the device list, where all first
    // channels come before the second ones.
    ASSERT_EQ(3u, count);
    char name[128];
    Word ids[3];
    const char *names[] = {"VRAX A", "VRAX B", "ADC MODULE A"};
    for (Word i = 0; i < 3; ++i) {
        ASSERT_EQ(0, backend.getDeviceNameAndLocation(i, name, sizeof name, &ids[i]));
        EXPECT_STREQ(names[i], name);
    }
    // Only the two channels of the type 6 chip are opened. Each must go through opening, set-up, a
    // pin read and closing, the second channel just like the first.
    for (Word i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        Word handle = 0;
        ASSERT_EQ(0, backend.openByNameAndLocation(names[i], ids[i], &handle));
        EXPECT_EQ(0, backend.initChannel(handle, 5));
        usb::UpperPinLevels levels{};
        EXPECT_EQ(0, backend.readUpperPins(handle, &levels));
        EXPECT_EQ(0, backend.closeChannel(handle));
    }
    EXPECT_EQ(0u, emulator.openChannels());
}

}  // namespace
}  // namespace omra::testing

#endif
