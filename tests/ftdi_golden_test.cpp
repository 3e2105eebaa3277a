// The bytes the FTDI backend sends for each kind of transaction, as the chip
// emulator received them: one USB write per transaction, the serial engine's
// commands exactly.
#if !defined(_WIN32) || defined(_WIN64)

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adc/converter_frame.hpp"
#include "capture/capture_port.hpp"
#include "capture/config_flash.hpp"
#include "capture/synthesizer.hpp"
#include "omra/omra.h"
#include "omra/platform.hpp"
#include "sim/ftdi_emu_platform.hpp"

namespace omra::testing {
namespace {

using usb::ftdi::Interface;

std::string hex(const std::vector<std::uint8_t> &bytes) {
    std::string out;
    char two[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", b);
        out += two;
    }
    return out;
}

class GoldenStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, omraSearchBoard(&fpga, &fifo, &converter, &type));
        for (auto chip : {capture, adc})
            for (auto which : {Interface::a, Interface::b}) emu.written(chip, which).clear();
    }

    // The writes a channel received since the last look, one string each.
    std::vector<std::string> writes(std::size_t chip, Interface which = Interface::a) {
        std::vector<std::string> out;
        for (const auto &w : emu.written(chip, which)) out.push_back(hex(w));
        emu.written(chip, which).clear();
        return out;
    }
    using W = std::vector<std::string>;

    sim::EmulatedBench eb{"both"};
    sim::FtdiEmulator &emu = eb.emulator;
    ScopedPlatform bound{Platform{&eb.backend, &eb.backend, &eb.sim.bench}};
    CaptureBoardState state;
    Devices d{eb.backend, eb.backend, eb.sim.bench, state};
    std::size_t capture = eb.sim.parts.captureChip, adc = eb.sim.parts.adcChip;
    std::uint32_t fpga = 0, converter = 0;
    void *fifo = nullptr;
    std::uint8_t type = 0;
};

TEST_F(GoldenStreams, ConverterFrames) {
    // Idle: clock low, data out high, every chip-select line high (0xFA);
    // every pin but data in an output (0xFB). Out on the falling edge (0x11), in on
    // the falling edge (0x24), most significant bit first.
    ASSERT_EQ(0, adc::writeRegister(eb.backend, converter, 0x0105, 0x3C));
    EXPECT_EQ((W{"80 FA FB 80 F2 FB 11 01 00 01 05 11 00 00 3C 80 FA FB"}), writes(adc));

    ASSERT_EQ(0, adc::writeRegisterPair(eb.backend, converter, 0x0106, 0x12, 0x34));
    EXPECT_EQ((W{"80 FA FB 80 F2 FB 11 01 00 21 06 11 01 00 12 34 80 FA FB"}), writes(adc));

    std::uint8_t value = 0;
    ASSERT_EQ(0, adc::readRegister(eb.backend, converter, 0x0123, &value));
    EXPECT_EQ((W{"80 FA FB 80 F2 FB 11 01 00 81 23 24 00 00 80 FA FB 87"}), writes(adc));
    EXPECT_EQ(eb.sim.parts.converter->value(0x0123), value);
}

TEST_F(GoldenStreams, FpgaRegisterAndStatusFrames) {
    // Idle: every chip-select line high (0xF8); out on the falling edge
    // (0x11), in on the rising edge (0x20). Line 1 is pin 4, line 4 pin 7.
    ASSERT_EQ(0, capture::fpgaWriteRegister8(d, fpga, 7, 0x02));
    const W first = writes(capture);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ("80 F8 FB 80 E8 FB 11 01 00 07 02 80 F8 FB", first.back());

    ASSERT_EQ(0, capture::fpgaWriteRegister24(d, fpga, 3, 0x123456));
    EXPECT_EQ((W{"80 F8 FB 80 E8 FB 11 03 00 03 56 34 12 80 F8 FB"}), writes(capture));

    std::uint8_t value = 0;
    ASSERT_EQ(0, capture::fpgaReadRegister(d, fpga, 8, &value));
    EXPECT_EQ((W{"80 F8 FB 80 E8 FB 11 00 00 88 20 00 00 80 F8 FB 87"}), writes(capture));

    ASSERT_EQ(0, capture::readStatusPort(d, fpga, &value));
    const W status = writes(capture);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ("80 F8 FB 80 78 FB 11 01 00 41 09 20 00 00 80 F8 FB 87", status.back());
    EXPECT_EQ(0x3F, value);
}

TEST_F(GoldenStreams, ClockChangeAndUpperPins) {
    // 6 MHz / (1 + 1) = 3 MHz: a divisor command alone.
    ASSERT_EQ(0, capture::setCaptureSpiClock(d, fpga, 3000000));
    EXPECT_EQ((W{"86 01 00"}), writes(capture));
    // Upper pin 2 is read from the high byte, flushed at once.
    EXPECT_EQ(1u, capture::readUpperPin2(d, fpga));
    EXPECT_EQ((W{"83 87"}), writes(capture));
    // Flash programming reads pin 2, then runs the flash at 6 MHz.
    ASSERT_EQ(0, capture::flashBeginProgramming(d, fpga));
    EXPECT_EQ((W{"83 87", "86 00 00"}), writes(capture));
    // Upper pin 1 driven low as an output: the low byte goes back to rest
    // with it, the other three upper pins stay inputs.
    state.capturePinSettings.pin[0] = {1, 0};
    ASSERT_EQ(0, capture::applyCapturePins(d, fpga));
    EXPECT_EQ((W{"80 F8 FB 82 00 01"}), writes(capture));
    state.capturePinSettings.pin[0] = {0, 0};
    ASSERT_EQ(0, capture::applyCapturePins(d, fpga));
    EXPECT_EQ((W{"80 F8 FB 82 00 00"}), writes(capture));
}

TEST_F(GoldenStreams, FlashFrames) {
    ASSERT_EQ(0, capture::flashBeginProgramming(d, fpga));
    writes(capture);
    const std::uint8_t page[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, capture::flashProgramPage(d, fpga, 0x000100, 4, page));
    const W program = writes(capture);
    // Write enable, then the page program with its address and data, on
    // line 0 (pin 3), each its own transaction; then status polls.
    ASSERT_GE(program.size(), 2u);
    EXPECT_EQ("80 F8 FB 80 F0 FB 11 00 00 06 80 F8 FB", program[0]);
    EXPECT_EQ("80 F8 FB 80 F0 FB 11 03 00 02 00 01 00 11 03 00 01 02 03 04 80 F8 FB", program[1]);

    std::uint8_t back[4] = {};
    ASSERT_EQ(0, capture::flashRead(d, fpga, 0x000100, 4, back));
    const W read = writes(capture);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ("80 F8 FB 80 F0 FB 11 03 00 03 00 01 00 20 03 00 80 F8 FB 87", read.back());
    // Programming only clears bits of what the flash held.
    EXPECT_EQ(eb.sim.parts.flash->contents(0x100, 4), std::vector<std::uint8_t>(back, back + 4));
}

TEST_F(GoldenStreams, SynthesizerWord) {
    // Line 3 is pin 6: 32 control bits, no data phase.
    ASSERT_EQ(0, capture::writeSynthRegister(d, fpga, 2, capture::SynthSettings{}, false));
    const W w = writes(capture);
    ASSERT_FALSE(w.empty());
    const auto &words = eb.sim.parts.synth->words;
    ASSERT_FALSE(words.empty());
    char expect[96];
    const std::uint32_t word = words.back().word;
    std::snprintf(expect, sizeof expect, "80 F8 FB 80 B8 FB 11 03 00 %02X %02X %02X %02X 80 F8 FB",
                  word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
    EXPECT_EQ(expect, w.back());
    EXPECT_EQ(2u, word & 0xF);
}

TEST_F(GoldenStreams, FifoChannelTakesOneZeroByteAtTheSearch) {
    sim::EmulatedBench fresh{"both"};
    ScopedPlatform again{Platform{&fresh.backend, &fresh.backend, &fresh.sim.bench}};
    ASSERT_EQ(0, omraSearchBoard(&fpga, &fifo, &converter, &type));
    EXPECT_EQ((W{"00"}), [&] {
        W out;
        for (const auto &w : fresh.emulator.written(fresh.sim.parts.captureChip, Interface::b))
            out.push_back(hex(w));
        return out;
    }());
}

TEST_F(GoldenStreams, ChannelStartAtTheSearch) {
    sim::EmulatedBench fresh{"adc-only"};
    ScopedPlatform again{Platform{&fresh.backend, &fresh.backend, &fresh.sim.bench}};
    ASSERT_EQ(OMRA_ERR_NO_CAPTURE_BOARD, omraSearchBoard(&fpga, &fifo, &converter, &type));
    W got;
    for (const auto &w : fresh.emulator.written(0, Interface::a)) got.push_back(hex(w));
    EXPECT_EQ((W{// the sync probe, answered FA AA; loopback off; pins at rest
                 "AA 85 80 F8 FB 82 00 00",
                 // the channel's initialisation with divisor 0: 6 MHz
                 "85 86 00 00 80 F8 FB 82 00 00",
                 // the converter's identification registers 0 and 1
                 "80 FA FB 80 F2 FB 11 01 00 80 00 24 00 00 80 FA FB 87",
                 "80 FA FB 80 F2 FB 11 01 00 80 01 24 00 00 80 FA FB 87"}),
              got);
}

}  // namespace
}  // namespace omra::testing

#endif
