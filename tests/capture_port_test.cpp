// The capture board's SPI channel: its clock cache, pins, status port and FPGA registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "capture/capture_port.hpp"

namespace omra::testing {
namespace {

using sim::Op;
using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// The tests call the capture port functions directly with one handle on the capture chip, then
// compare what they return with the calls logged by the bench. The clock cache,
// state.currentSpiClockHz, is shared between both sides: a test may set it before a call to choose
// whether a clock change is due, and read it afterwards to see what the call left there.
class CapturePort : public BenchTest {
protected:
    CapturePort() : BenchTest("capture-only") {}

    Devices d = devices();
    // The base class is built before the members, so parts() can be used here.
    // ZeroHertzAtLoadSendsNothing expects an empty log right after this, so opening the channel
    // must leave no entry in it.
    std::uint32_t handle = openSpi(parts().captureChip);

    // Divisors sent with setClockDivisor, in order.
    Words divisors() {
        Words out;
        for (const auto &c : bench().calls(Op::setClockDivisor)) out.push_back(c.divisor());
        return out;
    }
};

// Every target of the capture board: clock and data idle low, chip select
// idle high, most significant bit first, data out on edge 0, in on edge 1.
sim::SpiFrame writeFrame(Word line, Word controlBits) {
    // The sizes count bits, not bytes: a register number and three data bytes make 32. The fields
    // not named here keep their default values and take part in the comparison, so a write that
    // also carried read settings would not match.
    return {.start = {0, 0, 1, line}, .writeBitOrder = 1, .controlBits = controlBits};
}
sim::SpiFrame readFrame(Word line, Word controlBits, Word dataBits) {
    return {.start = {0, 0, 1, line},
            .writeBitOrder = 1,
            .controlBits = controlBits,
            .readBitOrder = 1,
            .readClockEdge = 1,
            .dataBits = dataBits};
}

// ---- the clock cache ----

struct DivisorCase {
    std::uint32_t frequencyHz;
    std::uint32_t divisor;
};

// Each table row runs as a test of its own, with a new fixture, so no row sees the clock cached by
// the row before it.
class CaptureClockDivisor : public CapturePort,
                            public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(CaptureClockDivisor, SendsTheDivisorAndCachesTheFrequency) {
    // The cache starts at 0, which would make the row for 0 Hz look like no change. 12345 is in no
    // row, so a divisor is due in every case.
    state.currentSpiClockHz = 12345;  // some other frequency
    ASSERT_EQ(0, capture::setCaptureSpiClock(d, handle, GetParam().frequencyHz));
    EXPECT_EQ(Words{GetParam().divisor}, divisors());
    // The cache takes the frequency that was asked for, not the one the divisor yields: after the
    // 91 Hz row it holds 91, although the divisor sent is 59.
    EXPECT_EQ(GetParam().frequencyHz, state.currentSpiClockHz);
}

// The rows from 92 to 6000000 Hz fit 6000000 / f - 1 with the quotient cut to an integer: 92 gives
// 65217 - 1 = 65216, 1000000 gives 6 - 1 = 5 and 4000000 gives 1 - 1 = 0. At 91 the result would
// be 65933, too large for 16 bits, and above 6000000 the quotient is 0, leaving nothing to
// subtract from. Those rows, and 0 Hz, expect 59 instead.
INSTANTIATE_TEST_SUITE_P(CaptureBoard, CaptureClockDivisor,
                         ::testing::Values(DivisorCase{0, 59}, DivisorCase{91, 59},
                                           DivisorCase{92, 65216}, DivisorCase{1000000, 5},
                                           DivisorCase{2000000, 2}, DivisorCase{4000000, 0},
                                           DivisorCase{6000000, 0}, DivisorCase{6000001, 59},
                                           DivisorCase{0xFFFFFFFF, 59}));

TEST_F(CapturePort, ZeroHertzAtLoadSendsNothing) {
    // A new state already holds 0, so this request counts as unchanged. The table's row for 0 Hz
    // does send a divisor because the cache is set to 12345 first.
    EXPECT_EQ(0, capture::setCaptureSpiClock(d, handle, 0));
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(CapturePort, ConsecutiveRegisterAccessesShareOneClockChange) {
    ASSERT_EQ(0, capture::fpgaWriteRegister8(d, handle, capture::CaptureCommand, 0));
    ASSERT_EQ(0, capture::fpgaWriteRegister24(d, handle, capture::CaptureEndAddress, 7));
    std::uint8_t value = 0;
    ASSERT_EQ(0, capture::fpgaReadRegister(d, handle, capture::CaptureStatus, &value));
    // The first write moves the cache from 0 to the register clock and sends divisor 0; the next
    // two accesses find that clock in the cache.
    EXPECT_EQ(Words{0}, divisors());
    EXPECT_EQ(3u, bench().transactions().size());
}

TEST_F(CapturePort, StatusReadBetweenRegisterAccessesCostsTwoChanges) {
    std::uint8_t status = 0;
    ASSERT_EQ(0, capture::fpgaWriteRegister8(d, handle, 6, 1));
    ASSERT_EQ(0, capture::readStatusPort(d, handle, &status));
    ASSERT_EQ(0, capture::fpgaWriteRegister8(d, handle, 6, 2));
    // The cache remembers one frequency, not one per target. Registers use divisor 0 and the
    // status port divisor 2, so going to the status port and back adds two changes to the first.
    EXPECT_EQ((Words{0, 2, 0}), divisors());
    // Each change goes out just ahead of its transaction.
    std::vector<Op> ops;
    for (const auto &c : bench().log) ops.push_back(c.op);
    EXPECT_EQ((std::vector<Op>{Op::setClockDivisor, Op::writeTransaction, Op::setClockDivisor,
                               Op::readTransaction, Op::setClockDivisor, Op::writeTransaction}),
              ops);
}

TEST_F(CapturePort, FailedClockChangeStillCountsAsTheCurrentOne) {
    OMRA_SIM_BENCH_ONLY();
    bench().faults.failNth(Op::setClockDivisor, 1, 0x4D);
    EXPECT_EQ(0x4D, capture::fpgaWriteRegister8(d, handle, 6, 1));
    EXPECT_TRUE(bench().transactions().empty());  // nothing else is sent
    // The cache holds the new frequency even though the call that should have set it returned
    // 0x4D.
    EXPECT_EQ(capture::registerClockHz, state.currentSpiClockHz);
    // So the next access at that clock sends no change.
    EXPECT_EQ(0, capture::fpgaWriteRegister8(d, handle, 6, 1));
    // The count of 1 is the failed call itself, which the log keeps; the retry adds none.
    EXPECT_EQ(1u, bench().calls(Op::setClockDivisor).size());
    EXPECT_EQ(1u, bench().transactions().size());
}

TEST_F(CapturePort, InitialisationSetsOneMegahertzWithoutAClockChange) {
    // Starting from another cached clock shows that initialisation replaces the cache and does not
    // merely find it right.
    state.currentSpiClockHz = capture::registerClockHz;
    state.capturePinSettings.pin[0] = {1, 0};  // as flash programming leaves it mid-way
    ASSERT_EQ(0, capture::initCaptureSpiChannel(d, handle));
    auto inits = bench().calls(Op::initChannel);
    ASSERT_EQ(1u, inits.size());
    // Divisor 5 is the table's value for 1000000 Hz. It travels with the channel initialisation,
    // which is why no separate divisor call appears below.
    EXPECT_EQ(5u, inits[0].divisor());
    auto pins = bench().calls(Op::setUpperPins);
    ASSERT_EQ(1u, pins.size());
    EXPECT_EQ((usb::ChipSelectLevels{{1, 1, 1, 1, 1}}), pins[0].chipSelects());
    EXPECT_EQ((usb::UpperPinSettings{{{1, 0}, {0, 0}, {0, 0}, {0, 0}}}), pins[0].pins());
    EXPECT_EQ(capture::initClockHz, state.currentSpiClockHz);
    EXPECT_TRUE(divisors().empty());

    // Asking for the same clock again proves that the cache agrees with what the initialisation
    // call sent.
    ASSERT_EQ(0, capture::setCaptureSpiClock(d, handle, capture::initClockHz));
    EXPECT_TRUE(divisors().empty());
}

TEST_F(CapturePort, InitialisationStopsAtAFailingInit) {
    OMRA_SIM_BENCH_ONLY();
    bench().faults.failNth(Op::initChannel, 1, 0x4E);
    EXPECT_EQ(0x4E, capture::initCaptureSpiChannel(d, handle));
    // The pins are set after the channel, so an error from the first step means the second is not
    // attempted.
    EXPECT_TRUE(bench().calls(Op::setUpperPins).empty());
}

TEST_F(CapturePort, ZeroHandleIsRefusedWhereItIsChecked) {
    capture::BoardStatus status{};
    EXPECT_EQ(1, capture::initCaptureSpiChannel(d, 0));
    EXPECT_EQ(1, capture::readBoardStatus(d, 0, &status));
    EXPECT_EQ(1u, capture::readUpperPin2(d, 0));
    // The refusal comes before any bench call, and the cached clock stays at 0 as well.
    EXPECT_TRUE(bench().log.empty());
    EXPECT_EQ(0u, state.currentSpiClockHz);
}

// ---- frames on the wire ----

TEST_F(CapturePort, RegisterFrames) {
    std::uint8_t value = 0;
    // The top byte 0xAB does not fit in 24 bits and is dropped. The rest follows the register
    // number lowest byte first: 03 56 34 12.
    ASSERT_EQ(0, capture::fpgaWriteRegister24(d, handle, 3, 0xAB123456));
    // Writes clear the top bit of the register number, so 0x85 goes out as 0x05 and lands in
    // register 5. Reads set that bit: register 15 is sent as 0x8F.
    ASSERT_EQ(0, capture::fpgaWriteRegister8(d, handle, 0x85, 0x5A));
    ASSERT_EQ(0, capture::fpgaReadRegister(d, handle, capture::InfoRegister15, &value));
    auto tx = bench().transactions();
    ASSERT_EQ(3u, tx.size());

    EXPECT_EQ((Bytes{0x03, 0x56, 0x34, 0x12}), tx[0].control);
    EXPECT_EQ(writeFrame(1, 32), tx[0].frame());
    EXPECT_EQ((Bytes{0x05, 0x5A}), tx[1].control);
    EXPECT_EQ(writeFrame(1, 16), tx[1].frame());
    EXPECT_EQ(Op::readTransaction, tx[2].op);
    EXPECT_EQ(Bytes{0x8F}, tx[2].control);
    EXPECT_EQ(readFrame(1, 8, 8), tx[2].frame());
    EXPECT_EQ(0x11, value);
    for (const auto &t : tx) EXPECT_EQ(1, t.line);

    EXPECT_EQ(0xAB123456u & 0xFFFFFF, parts().fpga->regs[3]);
    EXPECT_EQ(0x5Au, parts().fpga->regs[5]);
}

TEST_F(CapturePort, ReadOfRegisterEightSends0x88) {
    std::uint8_t value = 0;
    ASSERT_EQ(0, capture::fpgaReadRegister(d, handle, capture::CaptureStatus, &value));
    EXPECT_EQ(Bytes{0x88}, bench().transactions().at(0).control);
}

TEST_F(CapturePort, EachTargetHasItsOwnLine) {
    const std::pair<const usb::SpiTargetParameters *, int> targets[] = {
        {&capture::flashTarget, 0},
        {&capture::registerTarget, 1},
        {&capture::synthTarget, 3},
        {&capture::statusTarget, 4}};
    const std::uint8_t command[1] = {0x9F};
    for (const auto &[target, line] : targets) {
        // Clearing the log leaves one transaction per target, so tx[0] belongs to the target under
        // test.
        bench().clearLog();
        ASSERT_EQ(0, capture::captureWrite(d, handle, *target, command, 1, nullptr, 0));
        auto tx = bench().transactions();
        ASSERT_EQ(1u, tx.size());
        EXPECT_EQ(line, tx[0].line);
        EXPECT_EQ(writeFrame(Word(line), 8), tx[0].frame());
    }
}

TEST_F(CapturePort, StatusPortFrameAndFlags) {
    parts().status->statusByte = 0xE5;
    capture::BoardStatus status{};
    ASSERT_EQ(0, capture::readBoardStatus(d, handle, &status));
    auto tx = bench().transactions();
    ASSERT_EQ(1u, tx.size());
    EXPECT_EQ(4, tx[0].line);
    EXPECT_EQ((Bytes{0x41, 0x09}), tx[0].control);
    EXPECT_EQ(readFrame(4, 16, 8), tx[0].frame());
    EXPECT_EQ(Words{2}, divisors());
    // Bits 0..5 of 0xE5; bits 6 and 7 are dropped.
    EXPECT_EQ((Words{1, 0, 1, 0, 0, 1}), Words(std::begin(status.flag), std::end(status.flag)));

    // The second read reuses the same struct: flags 1, 3 and 4 go from 0 to 1, so old values are
    // overwritten.
    parts().status->statusByte = 0xFF;
    ASSERT_EQ(0, capture::readBoardStatus(d, handle, &status));
    EXPECT_EQ((Words{1, 1, 1, 1, 1, 1}), Words(std::begin(status.flag), std::end(status.flag)));
}

TEST_F(CapturePort, PinTwoLevelAndAFailedReadAsLow) {
    auto &chip = bench().chips.at(parts().captureChip);
    chip.pin2RiseDelayMs = 0;
    EXPECT_EQ(1u, capture::readUpperPin2(d, handle));
    chip.pin2NeverRises = true;
    EXPECT_EQ(0u, capture::readUpperPin2(d, handle));
    // The pin must be high again here; otherwise the 0 below could come from the level and not
    // from the failed read.
    chip.pin2NeverRises = false;
    // Two reads have been made already, so the 1 counts from this call onwards, not from the start
    // of the test.
    bench().faults.failNth(Op::readUpperPins, 1, 0x4F);
    EXPECT_EQ(0u, capture::readUpperPin2(d, handle));
}

}  // namespace
}  // namespace omra::testing
