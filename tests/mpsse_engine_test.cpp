// The emulated serial engine's answers to the MPSSE command stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/mpsse_engine.hpp"

namespace omra::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::MpsseEngine;
using sim::WireTransaction;

// Keeps every transaction and answers reads with a fixed bit stream.
class Recorder : public sim::MpsseTarget {
public:
    void transaction(WireTransaction &t) override {
        t.read = answer;
        seen.push_back(t);
    }
    std::uint8_t lowInputs() override { return low; }
    std::uint8_t highInputs() override { return high; }

    Bytes answer;
    std::uint8_t low = 0xFF, high = 0xFF;
    std::vector<WireTransaction> seen;
};

class MpsseCommands : public ::testing::Test {
protected:
    Recorder target;
    MpsseEngine engine{&target};

    void send(const Bytes &bytes) { engine.write(bytes.data(), bytes.size()); }
    Bytes reply() {
        Bytes out(engine.replyReady());
        out.resize(engine.take(out.data(), out.size()));
        return out;
    }
    // Chip-select 0 (pin 3) high as an output, with the clock and data-out pins.
    static constexpr std::uint8_t idle = 0x08, outputs = 0x0B;
    Bytes select(bool low) { return {0x80, std::uint8_t(low ? 0x00 : idle), outputs}; }
};

TEST_F(MpsseCommands, BadOpcodesAndHOnlyOpcodesEchoAfterFA) {
    // The sync check's bytes, a gap in the opcode map, and what only the H
    // chips know: divide by 5, three-phase and adaptive clocking, clocking
    // without data, drive-zero.
    for (std::uint8_t op : {0xAA, 0xAB, 0x00, 0x40, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x96,
                            0x97, 0x9E, 0xFF}) {
        SCOPED_TRACE(int(op));
        send({op});
        EXPECT_EQ((Bytes{0xFA, op}), reply());
    }
    // The next byte after a bad opcode is an opcode again.
    send({0xAA, 0x81});
    EXPECT_EQ((Bytes{0xFA, 0xAA, 0xFF}), reply());
}

TEST_F(MpsseCommands, HChipsTakeTheirOwnOpcodes) {
    MpsseEngine h(&target, true);
    const Bytes ops{0x8A, 0x8C, 0x8D, 0x97, 0x96};
    h.write(ops.data(), ops.size());
    EXPECT_EQ(0u, h.replyReady());
    EXPECT_EQ(30000000u, h.clockHz());  // 60 MHz base without the divide by 5
}

TEST_F(MpsseCommands, DivisorOnTheSixMegahertzBase) {
    struct Case {
        std::uint16_t divisor;
        std::uint32_t hz;
    };
    for (const Case c : {Case{0, 6000000}, Case{1, 3000000}, Case{5, 1000000},
                         Case{29, 200000}, Case{0xFFFF, 91}}) {
        send({0x86, std::uint8_t(c.divisor), std::uint8_t(c.divisor >> 8)});
        EXPECT_EQ(c.divisor, engine.divisor());
        EXPECT_EQ(c.hz, engine.clockHz());
    }
}

TEST_F(MpsseCommands, PinCommandsSetAndReadBothBytes) {
    target.low = 0xA4;   // data-in and pins 5, 7 high
    target.high = 0x02;  // upper pin 2 high
    send({0x80, 0x0B, 0x1B, 0x82, 0x01, 0x01, 0x81, 0x83});
    EXPECT_EQ(0x0B, engine.lowValue());
    EXPECT_EQ(0x1B, engine.lowDirection());
    // Outputs read as driven, inputs as the pins are.
    EXPECT_EQ((Bytes{0x0B | 0xA4, 0x01 | 0x02}), reply());
}

TEST_F(MpsseCommands, CommandsCutBetweenWritesAreCompleted) {
    const Bytes stream{0x80, 0x08, 0x0B, 0x80, 0x00, 0x0B, 0x11, 0x01, 0x00, 0x81,
                       0x23, 0x80, 0x08, 0x0B, 0x86, 0x02, 0x00, 0x81};
    for (std::uint8_t b : stream) send({b});
    ASSERT_EQ(1u, target.seen.size());
    EXPECT_EQ((Bytes{0x81, 0x23}), target.seen[0].written);
    EXPECT_EQ(2, engine.divisor());
    EXPECT_EQ((Bytes{0x08 | 0xF4}), reply());
    EXPECT_EQ(0u, engine.unparsed());
}

TEST_F(MpsseCommands, WriteTransactionIsTheBitsClockedWhileTheLineIsLow) {
    send({0x80, idle, outputs});
    send({0x11, 0x00, 0x00, 0xEE});  // before the line goes low: nobody listens
    send(select(true));
    send({0x11, 0x01, 0x00, 0x81, 0x23, 0x13, 0x02, 0xA0});
    EXPECT_TRUE(target.seen.empty());
    send(select(false));
    ASSERT_EQ(1u, target.seen.size());
    const auto &t = target.seen[0];
    EXPECT_EQ(0, t.line);
    EXPECT_EQ(19u, t.writtenBits);
    EXPECT_EQ((Bytes{0x81, 0x23, 0xA0}), t.written);
    EXPECT_EQ(0u, t.readBits);
    EXPECT_TRUE(t.writeOnFalling);
    EXPECT_FALSE(t.writeLsbFirst);
    EXPECT_FALSE(t.clockLevel);
    EXPECT_TRUE(t.selectLevel);
}

TEST_F(MpsseCommands, EveryChipSelectLineIsItsPin) {
    for (int line = 0; line < 5; ++line) {
        SCOPED_TRACE(line);
        const std::uint8_t pin = std::uint8_t(1u << MpsseEngine::chipSelectPins[line]);
        send({0x80, 0xF8, 0xFB});
        send({0x80, std::uint8_t(0xF8 & ~pin), 0xFB, 0x11, 0x00, 0x00, std::uint8_t(line)});
        send({0x80, 0xF8, 0xFB});
        ASSERT_EQ(std::size_t(line + 1), target.seen.size());
        EXPECT_EQ(line, target.seen.back().line);
        EXPECT_EQ((Bytes{std::uint8_t(line)}), target.seen.back().written);
    }
    // A chip-select pin made an input floats high: no transaction.
    send({0x80, 0x00, 0x03, 0x11, 0x00, 0x00, 0x55, 0x80, 0xF8, 0xFB});
    EXPECT_EQ(5u, target.seen.size());
}

TEST_F(MpsseCommands, BitOrdersOfWritesAndBitCommands) {
    struct Case {
        Bytes commands;
        Bytes written;
        std::uint32_t bits;
        bool lsbFirst, falling;
    };
    const Case cases[] = {
        {{0x10, 0x00, 0x00, 0x81}, {0x81}, 8, false, false},
        {{0x11, 0x00, 0x00, 0x81}, {0x81}, 8, false, true},
        {{0x18, 0x00, 0x00, 0x81}, {0x81}, 8, true, false},  // 1000 0001 reversed is itself
        {{0x19, 0x00, 0x00, 0x01}, {0x80}, 8, true, true},
        {{0x13, 0x03, 0xA0}, {0xA0}, 4, false, true},  // bits 7..4
        {{0x1B, 0x03, 0x05}, {0xA0}, 4, true, true},   // bits 0..3
        {{0x12, 0x00, 0x80}, {0x80}, 1, false, false},
    };
    for (const auto &c : cases) {
        target.seen.clear();
        send(select(true));
        send(c.commands);
        send(select(false));
        ASSERT_EQ(1u, target.seen.size());
        EXPECT_EQ(c.written, target.seen[0].written);
        EXPECT_EQ(c.bits, target.seen[0].writtenBits);
        EXPECT_EQ(c.lsbFirst, target.seen[0].writeLsbFirst);
        EXPECT_EQ(c.falling, target.seen[0].writeOnFalling);
    }
}

TEST_F(MpsseCommands, ReadsAreAnsweredWhenTheLineRises) {
    target.answer = {0x5A, 0xC3};
    send(select(true));
    send({0x11, 0x01, 0x00, 0x81, 0x23, 0x20, 0x01, 0x00, 0x87});
    EXPECT_EQ(0u, engine.replyReady());
    send(select(false));
    EXPECT_EQ((Bytes{0x5A, 0xC3}), reply());
    EXPECT_TRUE(engine.takeSendImmediate());
    ASSERT_EQ(1u, target.seen.size());
    EXPECT_EQ(16u, target.seen[0].writtenBeforeRead);
    EXPECT_EQ(16u, target.seen[0].readBits);
    EXPECT_FALSE(target.seen[0].readOnFalling);
}

TEST_F(MpsseCommands, ReadFormatsOfEachReadCommand) {
    struct Case {
        Bytes commands;
        Bytes answer;  // the bits on data-in, first bit first
        Bytes reply;
    };
    const Case cases[] = {
        {{0x20, 0x00, 0x00}, {0xB1}, {0xB1}},
        {{0x24, 0x00, 0x00}, {0xB1}, {0xB1}},
        {{0x28, 0x00, 0x00}, {0x80}, {0x01}},  // first bit lands in bit 0
        // Bit reads shift in: from bit 0 up (MSB first), from bit 7 down (LSB first).
        {{0x22, 0x03}, {0xB0}, {0x0B}},
        {{0x2A, 0x03}, {0xB0}, {0xD0}},
        {{0x26, 0x07}, {0x5A}, {0x5A}},
        // Read and write at once.
        {{0x31, 0x00, 0x00, 0x0F}, {0x3C}, {0x3C}},
        {{0x34, 0x00, 0x00, 0x0F}, {0x3C}, {0x3C}},
        // Nothing answered: the data line reads high.
        {{0x20, 0x01, 0x00}, {}, {0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        target.answer = c.answer;
        send(select(true));
        send(c.commands);
        send(select(false));
        EXPECT_EQ(c.reply, reply());
    }
}

TEST_F(MpsseCommands, LoopbackReadsWhatIsWritten) {
    send({0x84, 0x31, 0x00, 0x00, 0x3C, 0x33, 0x02, 0xA0});
    EXPECT_EQ((Bytes{0x3C, 0x05}), reply());
    EXPECT_TRUE(engine.loopback());
    send({0x85, 0x31, 0x00, 0x00, 0x3C});
    EXPECT_EQ((Bytes{0xFF}), reply());  // back to the pin, idle high
}

TEST_F(MpsseCommands, RepliesKeepTheirOrderAroundAnOpenRead) {
    target.answer = {0x11};
    target.high = 0x02;
    send(select(true));
    send({0x24, 0x00, 0x00, 0x83});
    EXPECT_EQ(0u, engine.replyReady());
    send(select(false));
    EXPECT_EQ((Bytes{0x11, 0x02}), reply());
}

TEST_F(MpsseCommands, WaitOnAPinThatNeverComesStallsTheEngine) {
    target.low = 0x00;  // GPIOL1 low
    send({0x88, 0x81});
    EXPECT_TRUE(engine.stalled());
    EXPECT_EQ(0u, engine.replyReady());
    EXPECT_EQ(1u, engine.unparsed());
    engine.dropBuffers(true, true);
    EXPECT_FALSE(engine.stalled());
    send({0x89, 0x81});  // waits for low: met at once
    EXPECT_EQ((Bytes{0x00}), reply());
}

TEST_F(MpsseCommands, SelectPinClockingMovesChipSelectZero) {
    // TMS bits 0 then 1: line 0 goes low for one clock with data-out high.
    send({0x80, idle, outputs, 0x4B, 0x01, 0x82});
    ASSERT_EQ(1u, target.seen.size());
    EXPECT_EQ(1u, target.seen[0].clockedBits);
}

TEST_F(MpsseCommands, ResetDropsStateAndPendingReplies) {
    send({0x84, 0x86, 0x05, 0x00, 0x80, 0x00, 0x0B});
    send({0x24, 0x00, 0x00});
    engine.reset();
    EXPECT_EQ(0u, engine.replyReady());
    EXPECT_EQ(0, engine.divisor());
    EXPECT_FALSE(engine.loopback());
    EXPECT_EQ(0, engine.lowDirection());
    send(select(false));
    send(select(true));
    send(select(false));
    // Only the new transaction: the one the reset cut was never finished.
    EXPECT_EQ(1u, target.seen.size());
}

}  // namespace
}  // namespace omra::testing
