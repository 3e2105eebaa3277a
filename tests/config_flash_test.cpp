// Programming the configuration flash: its state rules, pins, image checks and time-outs.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "capture/config_flash.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// Since 7 * 256 is a multiple of 256, i * 7 alone would repeat in each 256-byte page. The added
// page number makes them differ: byte 0 is 1 and byte 256 is 2, so a page written to the wrong
// address shows in a comparison.
std::vector<std::uint8_t> patternImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = std::uint8_t(i * 7 + (i >> 8) + 1);
    return image;
}

// Binary mode keeps bytes of value 10 from being expanded on platforms that translate line ends.
// The stream closes when the function returns, so the file is complete before it is read back.
void writeImage(const std::string &path, const std::vector<std::uint8_t> &image) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
}

// Bundles a capture chip opened for SPI, its simulated flash and a temporary image file. Tests run
// the programming code and then compare the flash contents, the shared state record and the log of
// calls on the bench.
class ConfigFlash : public BenchTest {
protected:
    ConfigFlash() : BenchTest("capture-only") {
        // Long after power-up: pin 2 reads its own level.
        bench().advanceUs(1'000'000);
    }

    TempDir dir;
    std::string imagePath = dir.file("image.bin");
    // Opened during member initialisation, so before the constructor body moves the clock on.
    // Opening leaves the bench log empty, and the tests that expect an empty log after a refused
    // call depend on that.
    std::uint32_t fpga = openSpi(parts().captureChip);
    sim::ConfigFlashModel &flash() { return *parts().flash; }
    sim::SimChip &chip() { return bench().chips.at(parts().captureChip); }

    // Goes straight to the capture layer and returns its code unchanged, so a test can look for an
    // injected error code. The image file is rewritten on each call.
    int program(const std::vector<std::uint8_t> &image) {
        writeImage(imagePath, image);
        auto d = devices();
        return capture::programFlashFile(d, fpga, imagePath.c_str());
    }

    // The run as a list of steps; back-to-back status reads count as one.
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        for (const auto &c : bench().log) {
            std::string s;
            switch (c.op) {
            case Op::readUpperPins: s = "pin2"; break;
            // A non-zero direction on the first pin means it is driven, hence "hold"; zero means
            // it is let go.
            case Op::setUpperPins: s = c.pins().pin[0].direction ? "hold" : "release"; break;
            case Op::setClockDivisor: s = "clock"; break;
            case Op::initChannel: s = "init"; break;
            case Op::sleep: s = "sleep" + std::to_string(c.sleepMs()); break;
            case Op::writeTransaction: {
                static const char *hex = "0123456789ABCDEF";
                // Names a write frame by its first control byte in hex, high digit first: 0xC7
                // becomes "C7". The address and data are left out, so page programs at different
                // addresses all read "02".
                s = {hex[c.control.at(0) >> 4], hex[c.control.at(0) & 15]};
                break;
            }
            case Op::readTransaction: s = "status"; break;
            default: s = sim::opName(c.op);
            }
            // How many status reads a busy wait takes depends on the simulated timing. Merging
            // neighbours keeps the expected lists independent of it, while a status read after
            // another step still counts.
            if (s == "status" && !out.empty() && out.back() == "status") continue;
            out.push_back(s);
        }
        return out;
    }
};

// 600 bytes split into 256 + 256 + 88, so the last page is sent short and not padded.
TEST_F(ConfigFlash, ImageOf600BytesGoesInThreePages) {
    const auto image = patternImage(600);
    ASSERT_EQ(0, program(image));
    ASSERT_EQ(3u, flash().pageWrites.size());
    EXPECT_EQ(0u, flash().pageWrites[0].address);
    EXPECT_EQ(256u, flash().pageWrites[0].count);
    EXPECT_EQ(256u, flash().pageWrites[1].address);
    EXPECT_EQ(256u, flash().pageWrites[1].count);
    EXPECT_EQ(512u, flash().pageWrites[2].address);
    EXPECT_EQ(88u, flash().pageWrites[2].count);
    EXPECT_EQ(image, flash().contents(0, 600));
    // Byte 600 was never programmed, so 0xFF can only come from the erase; the last byte of the
    // chip shows that the erase covers the whole of it.
    EXPECT_EQ(0xFF, flash().byteAt(600)) << "erased past the image";
    EXPECT_EQ(0xFF, flash().byteAt(flash().capacity - 1));
    EXPECT_EQ(0, state.flashProgrammingState);
    EXPECT_EQ("sleep100", steps().back());
}

TEST_F(ConfigFlash, ExportProgramsTheImageFile) {
    const auto image = patternImage(1000);
    writeImage(imagePath, image);
    // Takes the exported entry point instead of the capture function. 1000 bytes are three full
    // pages and one of 232, hence four page writes after a single erase.
    ASSERT_EQ(0, omraSetVraxFpgaConfigFlashFile(fpga, imagePath.c_str()));
    EXPECT_EQ(1, flash().erases);
    EXPECT_EQ(4u, flash().pageWrites.size());
    EXPECT_EQ(image, flash().contents(0, 1000));
}

struct PinCase {
    const char *name;
    Word pin2;
    std::vector<std::string> steps;
};

class FlashPins : public ConfigFlash, public ::testing::WithParamInterface<PinCase> {};

TEST_P(FlashPins, Pin1IsHeldLowOnlyWhilePin2ReadsLow) {
    // Set before the run because the code samples pin 2 itself, once for the erase and once more
    // when programming begins.
    chip().pin2Level = GetParam().pin2;
    ASSERT_EQ(0, program(patternImage(600)));
    EXPECT_EQ(GetParam().steps, steps());
    EXPECT_EQ(GetParam().pin2, state.pinLevelAtBegin);
    // Checks the stored pin settings as well as the calls: a record still saying "driven" would
    // disagree with the released pin.
    EXPECT_EQ(0u, state.capturePinSettings.pin[0].direction);
}

// The two lists differ only in the hold steps and their matching releases. Each "06", "02",
// "status" group is one page, so 600 bytes show three. The closing "init", "release", "sleep100"
// come at either level.
INSTANTIATE_TEST_SUITE_P(
    Levels, FlashPins,
    ::testing::Values(
        PinCase{"Pin2Low",
                0,
                {"pin2", "hold", "clock", "06", "C7", "status", "release",  // erase
                 "pin2", "hold",                                            // begin
                 "06", "02", "status", "06", "02", "status", "06", "02", "status",
                 "release",                                                 // end
                 "init", "release", "sleep100"}},
        PinCase{"Pin2High",
                1,
                {"pin2", "clock", "06", "C7", "status", "pin2", "06", "02", "status", "06", "02",
                 "status", "06", "02", "status", "init", "release", "sleep100"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Every frame to the flash, programming and read-back alike, goes out with
// pin 1 held exactly when pin 2 reads 0; pin 1 is released at the end.
struct HoldCase {
    const char *name;
    Word pin2;
    bool readBack;  // else programming
};

class FlashHold : public ConfigFlash, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(FlashHold, EveryFlashFrameGoesOutHeldWhilePin2ReadsLow) {
    const HoldCase &c = GetParam();
    const auto image = patternImage(600);
    // Reading back needs a programmed flash. That first run happens before the pin level under
    // test is set, and clearing the log keeps its frames out of the check below.
    if (c.readBack) {
        ASSERT_EQ(0, program(image));
        bench().clearLog();
    }
    chip().pin2Level = c.pin2;
    if (c.readBack) {
        auto d = devices();
        std::vector<std::uint8_t> back(image.size());
        ASSERT_EQ(0, capture::flashRead(d, fpga, 0, back.size(), back.data()));
        EXPECT_EQ(image, back);
    } else {
        ASSERT_EQ(0, program(image));
    }
    // Replays the log in order: held follows the latest pin call, so each frame is judged by the
    // pin state in force when it went out.
    bool held = false;
    std::size_t frames = 0;
    for (const auto &call : bench().log) {
        if (call.op == Op::setUpperPins) held = call.pins().pin[0].direction == 1;
        if ((call.op == Op::writeTransaction || call.op == Op::readTransaction) && call.line == 0) {
            ++frames;
            EXPECT_EQ(c.pin2 == 0, held) << "frame " << frames;
        }
    }
    // Without this, a run that sent no frames would pass the loop unnoticed.
    EXPECT_GT(frames, 0u);
    EXPECT_FALSE(held);
    EXPECT_EQ(0u, state.capturePinSettings.pin[0].direction);
}

INSTANTIATE_TEST_SUITE_P(Runs, FlashHold,
                         ::testing::Values(HoldCase{"ProgramPin2Low", 0, false},
                                           HoldCase{"ProgramPin2High", 1, false},
                                           HoldCase{"ReadBackPin2Low", 0, true},
                                           HoldCase{"ReadBackPin2High", 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigFlash, FramesAndPinRecordsOnTheWire) {
    chip().pin2Level = 0;
    ASSERT_EQ(0, program(patternImage(300)));
    const usb::ChipSelectLevels allIdleHigh{{1, 1, 1, 1, 1}};
    // Only the first pin is ever driven, with its other field 0. Comparing whole records also
    // catches a call that disturbs one of the other three pins.
    const usb::UpperPinSettings held{{{1, 0}, {0, 0}, {0, 0}, {0, 0}}};
    const usb::UpperPinSettings released{};
    std::vector<std::size_t> pageBits;
    for (const auto &c : bench().log) {
        switch (c.op) {
        case Op::setUpperPins:
            EXPECT_EQ(allIdleHigh, c.chipSelects());
            EXPECT_TRUE(c.pins() == held || c.pins() == released)
                << ::testing::PrintToString(c.pins().pin[0].direction);
            break;
        case Op::setClockDivisor: EXPECT_EQ(0u, c.divisor()); break;  // 4 MHz asked for
        case Op::writeTransaction:
            ASSERT_EQ(0, c.line);
            // Only the page program carries data: command plus three address bytes make 32 control
            // bits. The other writes are a lone command byte with the data flag off.
            if (c.control.at(0) == 0x02) {
                EXPECT_EQ(4u, c.control.size());
                EXPECT_EQ(32u, c.controlBits());
                EXPECT_EQ(1u, c.dataFlag());
                pageBits.push_back(c.dataBits());
            } else {
                EXPECT_EQ(1u, c.control.size());
                EXPECT_EQ(8u, c.controlBits());
                EXPECT_EQ(0u, c.dataFlag());
                EXPECT_EQ(0u, c.dataBits());
            }
            break;
        case Op::readTransaction:
            ASSERT_EQ(0, c.line);
            // A status read sends one command byte and takes one byte back, 8 bits each way.
            EXPECT_EQ((std::vector<std::uint8_t>{0x05}), c.control);
            EXPECT_EQ(8u, c.controlBits());
            EXPECT_EQ(8u, c.dataBits());
            break;
        default: break;
        }
    }
    // 300 bytes are one full page and 44 bytes. Lengths on the wire are in bits, so the second
    // page must report 352.
    EXPECT_EQ((std::vector<std::size_t>{256 * 8, 44 * 8}), pageBits);
    EXPECT_EQ(0, flash().malformedFrames);
}

TEST_F(ConfigFlash, PageCommandCarriesThe24BitAddress) {
    auto d = devices();
    // Set by hand to skip the erase and the begin step; a page program is refused in state 0.
    state.flashProgrammingState = 1;
    const std::uint8_t bytes[3] = {1, 2, 3};
    // The address has 32 bits but the command only has room for 24, so the top byte 0xAB is
    // dropped and 01 23 00 goes out, high byte first.
    ASSERT_EQ(0, capture::flashProgramPage(d, fpga, 0xAB012300, 3, bytes));
    auto tx = bench().transactions(0);
    // Write enable, page program and at least one status read. The number of polls is left open.
    ASSERT_GE(tx.size(), 3u);
    EXPECT_EQ((std::vector<std::uint8_t>{0x06}), tx[0].control);
    EXPECT_EQ((std::vector<std::uint8_t>{0x02, 0x01, 0x23, 0x00}), tx[1].control);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), tx[1].data);
    EXPECT_EQ(32u, tx[1].controlBits());
    EXPECT_EQ(24u, tx[1].dataBits());
    // The first page moves the state from 1 to 2, which is what later allows programming to be
    // ended.
    EXPECT_EQ(2, state.flashProgrammingState);
}

struct ImageCase {
    const char *name;
    std::size_t size;  // bytes written to the file; SIZE_MAX: no file
    int result;
};

class FlashImageCheck : public ConfigFlash, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(FlashImageCheck, IsCheckedBeforeAnythingIsSent) {
    const auto &c = GetParam();
    std::vector<std::uint8_t> image;
    // The content does not matter, only the size does. For the missing case nothing is written, so
    // the path leads nowhere.
    if (c.size != SIZE_MAX) writeImage(imagePath, std::vector<std::uint8_t>(c.size, 0x5A));
    EXPECT_EQ(c.result, capture::loadFlashImage(imagePath.c_str(), image));
    if (c.result == 0) {
        EXPECT_EQ(c.size, image.size());
        // Accepted sizes stop here, so the 16 MiB image is loaded but not programmed.
        return;
    }
    // The exported call must pass on the loader's code, and the empty log shows that the check
    // comes before the erase. A bad image therefore leaves the old flash contents in place.
    EXPECT_EQ(c.result, omraSetVraxFpgaConfigFlashFile(fpga, imagePath.c_str()));
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(0, flash().erases);
}

// The limit is 1 << 24 = 16777216 bytes, as far as a 24-bit address reaches; that size passes and
// one byte more fails. An empty file gets the state error, not the image error.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FlashImageCheck,
    ::testing::Values(ImageCase{"Missing", SIZE_MAX, OMRA_ERR_FLASH_IMAGE},
                      ImageCase{"Empty", 0, OMRA_ERR_FLASH_STATE},
                      ImageCase{"OneByte", 1, 0},
                      ImageCase{"WholeFlash", std::size_t(1) << 24, 0},
                      ImageCase{"OneByteTooMany", (std::size_t(1) << 24) + 1,
                                OMRA_ERR_FLASH_IMAGE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigFlash, NullPathGives111AndZeroHandleGives1) {
    EXPECT_EQ(OMRA_ERR_FLASH_IMAGE, omraSetVraxFpgaConfigFlashFile(fpga, nullptr));
    // A valid image is put in place first, so the failure below can only come from the zero
    // handle.
    writeImage(imagePath, patternImage(10));
    EXPECT_EQ(OMRA_ERR_FAILED, omraSetVraxFpgaConfigFlashFile(0, imagePath.c_str()));
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(ConfigFlash, StoppedRunDoesNotBlockTheNext) {
    OMRA_SIM_BENCH_ONLY();
    chip().pin2Level = 0;
    // Second page program (the fourth write on the flash line after the erase's two).
    bench().faults.failNth(Op::writeTransaction, 6, 0x44, 0);
    // The injected code comes back as it is, after one page has already been written.
    EXPECT_EQ(0x44, program(patternImage(600)));
    // If the state stayed at 2, the next run would be refused when it tries to begin.
    EXPECT_EQ(0, state.flashProgrammingState);
    EXPECT_EQ(0u, state.capturePinSettings.pin[0].direction) << "pin 1 released";
    // Looks at the chip's own pins too, since the stored settings alone would not prove that the
    // release reached it.
    EXPECT_EQ(0u, chip().pins.pin[0].direction);

    const auto image = patternImage(700);
    ASSERT_EQ(0, program(image));
    EXPECT_EQ(image, flash().contents(0, 700));
}

TEST_F(ConfigFlash, PageThatStaysBusyTimesOutAt50ms) {
    // 60 ms of page time outlasts the 50 ms limit, so the first page already fails.
    flash().pageProgramUs = 60'000;
    EXPECT_EQ(OMRA_ERR_FLASH_TIMEOUT, program(patternImage(600)));
    EXPECT_EQ(0, state.flashProgrammingState);
    // Status reads of the first page: one every millisecond (each call costs
    // 1 ms), the one at the deadline last.
    std::vector<std::uint64_t> reads;
    // Only reads from the first page write onwards count; the earlier ones belong to the erase's
    // own wait.
    for (const auto &c : bench().transactions(0))
        if (c.op == Op::readTransaction && c.timeUs >= flash().pageWrites.at(0).timeUs)
            reads.push_back(c.timeUs);
    // One read at the start and one after each of the 50 milliseconds make 51.
    ASSERT_EQ(51u, reads.size());
    EXPECT_EQ(50'000u, reads.back() - reads.front());
}

TEST_F(ConfigFlash, EraseThatStaysBusyTimesOutAt400s) {
    // The flash never reports ready, so only the time limit can end the wait.
    flash().stuckBusy = true;
    bench().callCostUs = 100'000;  // fewer polls for the same virtual time
    auto d = devices();
    EXPECT_EQ(OMRA_ERR_FLASH_TIMEOUT, capture::flashEraseChip(d, fpga));
    std::vector<std::uint64_t> reads;
    for (const auto &c : bench().transactions(0))
        if (c.op == Op::readTransaction) reads.push_back(c.timeUs);
    // With 100 ms per call, 400 s takes 4000 steps, plus the first read. At 1 ms per call it would
    // be 400001 reads.
    ASSERT_EQ(4001u, reads.size());
    EXPECT_EQ(400'000'000u, reads.back() - reads.front());
}

TEST_F(ConfigFlash, EraseOnItsOwnWaitsForTheChip) {
    // 10.5 ms spans several calls, so the erase has to poll more than once before it may return.
    flash().chipEraseUs = 10'500;
    auto d = devices();
    ASSERT_EQ(0, capture::flashEraseChip(d, fpga));
    EXPECT_EQ(1, flash().erases);
    EXPECT_FALSE(flash().busy(bench()));
    EXPECT_EQ(0u, bench().sleptMs()) << "the busy poll does not sleep";
}

// Expected outcome of the three operations from a given state: 0 for accepted, 110 for refused.
struct StateCase {
    const char *name;
    std::uint8_t state;
    int begin, page, end;
};

class FlashStateRules : public ConfigFlash, public ::testing::WithParamInterface<StateCase> {};

TEST_P(FlashStateRules, OperationsRefuseTheWrongState) {
    const auto &c = GetParam();
    const std::uint8_t byte = 0;
    auto d = devices();
    // Restored before each call, because an accepted operation moves the state on and the next one
    // would then start from the wrong place.
    state.flashProgrammingState = c.state;
    // Any failure is mapped to 110 here, so this only tells accepted from refused. The exact codes
    // are compared in the test with the zero handle.
    EXPECT_EQ(c.begin, capture::flashBeginProgramming(d, fpga) ? 110 : 0);
    state.flashProgrammingState = c.state;
    EXPECT_EQ(c.page, capture::flashProgramPage(d, fpga, 0, 1, &byte) ? 110 : 0);
    state.flashProgrammingState = c.state;
    EXPECT_EQ(c.end, capture::flashEndProgramming(d, fpga) ? 110 : 0);
}

// Programming can't be ended straight after it began: state 1 refuses the end until a page has
// moved it to 2. State 2 takes further pages as well as the end.
INSTANTIATE_TEST_SUITE_P(States, FlashStateRules,
                         ::testing::Values(StateCase{"Idle", 0, 0, 110, 110},
                                           StateCase{"Begun", 1, 110, 0, 110},
                                           StateCase{"Writing", 2, 110, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The state is looked at before the handle, and neither sends anything.
TEST_P(FlashStateRules, StateComesBeforeTheZeroHandle) {
    const auto &c = GetParam();
    const std::uint8_t byte = 0;
    auto d = devices();
    state.flashProgrammingState = c.state;
    // When the state allows the operation, the zero handle is what fails and gives 1; otherwise
    // the state's 110 wins.
    EXPECT_EQ(c.begin ? 110 : 1, capture::flashBeginProgramming(d, 0));
    EXPECT_EQ(c.page ? 110 : 1, capture::flashProgramPage(d, 0, 0, 1, &byte));
    EXPECT_EQ(c.end ? 110 : 1, capture::flashEndProgramming(d, 0));
    // No restoring is needed between these calls, as a refused one leaves the state alone.
    EXPECT_EQ(c.state, state.flashProgrammingState);
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(ConfigFlash, ReadBackInBlocksOf4096) {
    const auto image = patternImage(10000);
    ASSERT_EQ(0, program(image));
    // Drops the programming run from the log, so the transactions counted below are the reads
    // alone.
    bench().clearLog();
    auto d = devices();
    std::vector<std::uint8_t> back(10000);
    ASSERT_EQ(0, capture::flashRead(d, fpga, 0, back.size(), back.data()));
    EXPECT_EQ(image, back);
    auto tx = bench().transactions(0);
    // 10000 bytes are 4096 + 4096 + 1808. The second block starts at 0x001000, which is the
    // address in its command.
    ASSERT_EQ(3u, tx.size());
    EXPECT_EQ((std::vector<std::uint8_t>{0x03, 0x00, 0x10, 0x00}), tx[1].control);
    EXPECT_EQ(8u * (10000 - 8192), tx[2].dataBits());  // the last block
}

// The simulated chip itself: what a real NOR flash does with odd commands.
TEST_F(ConfigFlash, SimulatedChipProgramsOnlyWithinItsPageAndOnlyClearsBits) {
    auto d = devices();
    // No erase happens in this test, so the flash still holds its blank pattern, whose cleared
    // bits show that programming can't set them again.
    EXPECT_EQ(sim::ConfigFlashModel::blankPattern, flash().byteAt(0x100));
    state.flashProgrammingState = 1;
    std::vector<std::uint8_t> bytes(32, 0x0F);
    // 32 bytes from 0x1F0: the last 16 wrap to 0x100.
    ASSERT_EQ(0, capture::flashProgramPage(d, fpga, 0x1F0, 32, bytes.data()));
    EXPECT_EQ(0x0C, flash().byteAt(0x1F0));  // 0xCC & 0x0F
    EXPECT_EQ(0x0C, flash().byteAt(0x100));
    EXPECT_EQ(0xCC, flash().byteAt(0x200));
    // The wrapped half covers 0x100 to 0x10F, so 0x110 is the first byte it must leave alone.
    EXPECT_EQ(0xCC, flash().byteAt(0x110));
    // Without write enable nothing is programmed.
    const std::uint8_t control[4] = {0x02, 0, 0x02, 0};
    const std::uint8_t zero = 0;
    // Sends a bare page program for address 0x000200 with no 06 before it. The call still returns
    // 0, because success here only means that the frame went out. Had the chip obeyed, the byte
    // would now be 0.
    ASSERT_EQ(0, capture::captureWrite(d, fpga, capture::flashTarget, control, 4, &zero, 1));
    EXPECT_EQ(0xCC, flash().byteAt(0x200));
    EXPECT_EQ(1, flash().ignoredCommands);
}

}  // namespace
}  // namespace omra::testing
