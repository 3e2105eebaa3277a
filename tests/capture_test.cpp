// Captures through the library: the codes the source made, the traffic, and every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "capture/acquisition.hpp"
#include "capture/capture_port.hpp"
#include "capture_fixture.hpp"
#include "sim/signal_source.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// Both output arrays are filled with this before a capture. Zero would not do as the filler,
// because some conversions write zeros and the tests must tell those from elements never written.
constexpr std::uint16_t untouched = 0xA5A5;

// The defaults describe a 16-pair capture on port 0 that succeeds, so a test names just the
// arguments it is about.
struct CaptureArgs {
    std::uint32_t patternSize = 16;
    std::uint8_t reverseBits = 0;
    std::uint8_t port = 0;
    std::uint8_t lvdsMode = 0;
    std::uint8_t deviceType = 27;
};

// A test sets up the simulated source, engine or faults, calls run(), and then looks at three
// things: the output arrays, the bench's log condensed by events(), and the state left in the
// registers and capture memory. run() refills the arrays, but the log goes on growing from one
// capture to the next.
class Capture : public CaptureBench {
public:
    std::vector<std::uint16_t> ch0, ch1;

    std::int32_t run(const CaptureArgs &a) { return run(a, fpga, fifo); }
    // The handles can be replaced so that refused or invented ones reach the library. For a
    // refused size the arrays are empty, which also avoids allocating 0xFFFFFFFF elements; the
    // library must then return without writing to them.
    std::int32_t run(const CaptureArgs &a, std::uint32_t fpgaHandle, void *fifoHandle) {
        // Sizes the capture refuses get no arrays.
        ch0.assign(a.patternSize <= capture::maxPatternSize ? a.patternSize : 0, untouched);
        ch1.assign(ch0.size(), untouched);
        return omraSetVraxAcquisitionMode(fpgaHandle, fifoHandle, a.patternSize, a.reverseBits,
                                          a.port, a.lvdsMode, a.deviceType, ch0.data(),
                                          ch1.data());
    }

    // What reached the capture board, in order: register accesses on the
    // FPGA's line ("W3=4099/24", "R8"), FIFO purges and reads, and sleeps.
    // A read repeated back to back shows once, with "..." after it.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto &c : bench().log) {
            std::string e;
            if (c.op == Op::writeTransaction && c.line == 1) {
                std::uint32_t value = 0;
                // The data bytes follow the register number lowest first, so the loop goes from
                // the last one back to index 1. Control bytes 03 03 10 00 give 0x001003, shown as
                // W3=4099/24.
                for (std::size_t i = c.control.size() - 1; i >= 1; --i) value = value << 8 | c.control[i];
                e = "W" + std::to_string(c.control[0]) + "=" + std::to_string(value) + "/" +
                    std::to_string((c.control.size() - 1) * 8);
            } else if (c.op == Op::readTransaction && c.line == 1) {
                // Reads carry 0x80 in the register byte; masking it makes reads and writes show
                // the same register number.
                e = "R" + std::to_string(c.control[0] & 0x7F);
            } else if (c.op == Op::purge) {
                e = "purge " + std::to_string(c.mask());
            } else if (c.op == Op::read) {
                // This is the number of bytes requested, so a read that delivers less still shows
                // its full size.
                e = "fifo " + std::to_string(c.bytesAsked());
            } else if (c.op == Op::sleep) {
                e = "sleep " + std::to_string(c.sleepMs());
            } else {
                // Entries skipped here, such as clock changes, do not break up a run of repeated
                // reads.
                continue;
            }
            // Polling would otherwise fill the list with thousands of entries. FIFO reads are not
            // merged, since their number matters, and a sleep between two reads keeps them apart.
            if (e[0] == 'R' && !out.empty() && (out.back() == e || out.back() == e + "...")) {
                out.back() = e + "...";
                continue;
            }
            out.push_back(e);
        }
        return out;
    }

    std::size_t statusReads() {
        std::size_t n = 0;
        // Counted from the register port's own record, because events() folds repeated reads
        // together. The total covers both the wait for the capture and the wait for the read-out.
        for (const auto &a : registers().accesses) n += !a.write && a.reg == capture::CaptureStatus;
        return n;
    }

    // Raw words of pair i in capture memory.
    std::uint16_t rawWord(std::size_t pair, int channel) {
        // A pair takes four bytes: channel 0 at 4 * pair, channel 1 two bytes later, each lowest
        // byte first. Bytes 34 12 78 56 are 0x1234 and 0x5678. An index past the memory throws
        // through at().
        const auto &m = engine().memory;
        const std::size_t at = pair * 4 + std::size_t(channel) * 2;
        return std::uint16_t(m.at(at) | m.at(at + 1) << 8);
    }
};

std::vector<std::string> fifoReads(std::uint32_t bytes) {
    // Full blocks of 4096 bytes, then the rest: 20000 bytes give four full blocks and one of 3616.
    // A multiple of 4096 gets no empty block at the end.
    std::vector<std::string> out;
    for (std::uint32_t at = 0; at < bytes; at += 4096)
        out.push_back("fifo " + std::to_string(std::min<std::uint32_t>(4096, bytes - at)));
    return out;
}

// ---- the whole sequence ----

struct TrafficCase {
    std::uint32_t pairs;
    std::uint8_t port;
    std::vector<std::string> blocks;  // FIFO reads of the read-out
};

class CaptureTraffic : public Capture, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(CaptureTraffic, RegistersBlocksAndPausesInOrder) {
    OMRA_SIM_BENCH_ONLY();
    const auto &p = GetParam();
    ASSERT_EQ(0, run({.patternSize = p.pairs, .port = p.port}));
    // Comparing the hand-written list with the helper first means that a mistake in either shows
    // up before it is used to judge the library.
    ASSERT_EQ(p.blocks, fifoReads(4 * p.pairs)) << "the case's own block list";
    // The end address is that of the last byte, not one past it: 1025 pairs take 4100 bytes and
    // end at 4099.
    const std::string end = std::to_string(4 * p.pairs - 1);
    // Arming goes up to the command 2 write, and the read-out starts with command 4 after the
    // purge. The start and end addresses are written again for the read-out. Register 6 is 2 for
    // port 0 and 6 for port 1. R8 without dots means that the first poll already found the capture
    // complete.
    std::vector<std::string> expected = {
        "R7", "W0=0/24", "W3=" + end + "/24", "W6=" + std::to_string(2 + 4 * p.port) + "/8",
        "W7=2/8", "R8", "sleep 50", "purge 3", "W0=0/24", "W3=" + end + "/24", "W7=4/8"};
    expected.insert(expected.end(), p.blocks.begin(), p.blocks.end());
    // The read-out status is checked after the last block, and the board is set idle before the
    // final pause.
    expected.insert(expected.end(), {"R8", "W7=0/8", "sleep 10"});
    EXPECT_EQ(expected, events());

    // Every register access runs at the one register clock: it is set at
    // most once (not at all when the cache already holds it).
    auto clocks = bench().calls(Op::setClockDivisor);
    EXPECT_LE(clocks.size(), 1u);
    for (const auto &c : clocks) EXPECT_EQ(0u, c.divisor());

    ASSERT_EQ(1u, engine().captures.size());
    EXPECT_EQ(p.port, engine().captures[0].port);
}

// 1025 pairs spill over one block by a single pair, 1024 fill it exactly, 1 is the smallest size
// accepted, and 5000 on port 1 covers several blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CaptureTraffic,
    ::testing::Values(TrafficCase{1025, 0, {"fifo 4096", "fifo 4"}},
                      TrafficCase{5000, 1,
                                  {"fifo 4096", "fifo 4096", "fifo 4096", "fifo 4096", "fifo 3616"}},
                      TrafficCase{1024, 0, {"fifo 4096"}}, TrafficCase{1, 0, {"fifo 4"}}),
    [](const auto &info) {
        return "Pairs" + std::to_string(info.param.pairs) + "Port" + std::to_string(info.param.port);
    });

TEST_F(Capture, LargestCaptureFillsAllTwentyFourBitsOfTheEndAddress) {
    OMRA_SIM_BENCH_ONLY();
    ASSERT_EQ(0, run({.patternSize = capture::maxPatternSize, .deviceType = 33}));
    std::vector<std::string> ends, blocks;
    for (const auto &e : events()) {
        // rfind with position 0 can match at the start of the string alone, so this is a prefix
        // test.
        if (e.rfind("W3=", 0) == 0) ends.push_back(e);
        if (e.rfind("fifo ", 0) == 0) blocks.push_back(e);
    }
    // 16777215 is 0xFFFFFF, the last byte of 4194304 pairs. It appears twice, once for arming and
    // once for the read-out.
    EXPECT_EQ((std::vector<std::string>{"W3=16777215/24", "W3=16777215/24"}), ends);
    EXPECT_EQ(std::vector<std::string>(4096, "fifo 4096"), blocks);
    EXPECT_EQ(rawWord(capture::maxPatternSize - 1, 0), ch0.back());
}

TEST_F(Capture, TraceShowsArgumentsAndFirstRawWords) {
    // The source must produce the same device type that the library is told to decode.
    source().deviceType = 33;
    ASSERT_EQ(0, run({.patternSize = 1025, .port = 0, .lvdsMode = 1, .deviceType = 33}));
    std::string w0, w1;
    for (int i = 0; i < 5; ++i) {
        // The std::string in the middle makes the whole expression a string concatenation; without
        // it the literals would be plain pointers.
        w0 += (i ? "; " : "") + std::string("TempCh0[") + std::to_string(i) + "] = " +
              std::to_string(rawWord(std::size_t(i), 0));
        w1 += (i ? "; " : "") + std::string("TempCh1[") + std::to_string(i) + "] = " +
              std::to_string(rawWord(std::size_t(i), 1));
    }
    EXPECT_EQ((std::vector<std::string>{
                  "---- omraSetVraxAcquisitionMode ----",
                  "FpgaHandle = " + std::to_string(std::int32_t(fpga)) +
                      "; FifoHandle = " + std::to_string(reinterpret_cast<std::intptr_t>(fifo)),
                  "PatternSize = 1025; Port = 0", "LVDSMode = 1; DeviceType = 33", w0, w1}),
              trace());
}

TEST_F(Capture, RawBytesSplitLeastSignificantFirst) {
    // With no source attached, a capture does not replace the bytes set below.
    engine().source = nullptr;  // the memory holds exactly what the test puts there
    // Two pairs, lowest byte first: channel 0 gets 0x1234 (4660) and 0xFFFF, channel 1 gets 0x5678
    // (22136) and 1. The trace shows channel 1's raw words even though this conversion does not
    // return them.
    engine().memory = {0x34, 0x12, 0x78, 0x56, 0xFF, 0xFF, 0x01, 0x00};
    ASSERT_EQ(0, run({.patternSize = 2, .deviceType = 33}));
    EXPECT_EQ(0x1234, ch0[0]);
    EXPECT_EQ(0xFFFF, ch0[1]);
    EXPECT_EQ(untouched, ch1[0]);  // a one-channel converter on port 0
    // Words past the pattern's end show as 0.
    auto lines = trace();
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("TempCh0[0] = 4660; TempCh0[1] = 65535; TempCh0[2] = 0; TempCh0[3] = 0; TempCh0[4] = 0",
              lines[4]);
    EXPECT_EQ("TempCh1[0] = 22136; TempCh1[1] = 1; TempCh1[2] = 0; TempCh1[3] = 0; TempCh1[4] = 0",
              lines[5]);
}

TEST_F(Capture, TracePrintsHandlesAsSignedAndWholePointers) {
    // On a 64-bit build the value needs more than 32 bits, so a handle cut to an int would print
    // differently.
    void *wide = reinterpret_cast<void *>(std::uintptr_t(sizeof(void *) == 8 ? 0x123456789Aull : 0x7234567u));
    // The size is refused with 122, so neither invented handle is put to use. The trace is already
    // written by then: 0x80000001 shows as -2147483647 and the size as -1.
    EXPECT_EQ(122, run({.patternSize = 0xFFFFFFFF}, 0x80000001u, wide));
    auto lines = trace();
    // The two lines of raw words are absent because no data was read.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("FpgaHandle = -2147483647; FifoHandle = " +
                  std::to_string(reinterpret_cast<std::intptr_t>(wide)),
              lines[1]);
    EXPECT_EQ("PatternSize = -1; Port = 0", lines[2]);
}

TEST_F(Capture, GoesOnWithoutTraceWhenItCannotBeCreated) {
    // A directory of that name keeps a file from being opened for writing there, and the capture
    // must still run to its read-out.
    std::filesystem::create_directory("test.txt");
    ASSERT_EQ(0, run({.patternSize = 8}));
    EXPECT_TRUE(std::filesystem::is_directory("test.txt"));
    EXPECT_EQ(1u, engine().readouts.size());
}

TEST_F(Capture, TakesAsLongAsItsSamplesAtTheSamplingRate) {
    registers().sampleRateHz = 1e6;  // 5000 pairs: 5 ms
    ASSERT_EQ(0, run({.patternSize = 5000}));
    const auto &c = engine().captures.at(0);
    EXPECT_EQ(5000u, c.doneUs - c.startUs);
    // The status register is polled again during the read-out, so the list stops at the read-out's
    // start.
    std::vector<std::uint64_t> polls;
    for (const auto &a : registers().accesses)
        if (!a.write && a.reg == capture::CaptureStatus && a.timeUs < engine().readouts.at(0).startUs)
            polls.push_back(a.timeUs);
    // The checks below index the last two polls, so there must be at least two.
    ASSERT_GE(polls.size(), 2u);
    EXPECT_LT(polls[polls.size() - 2], c.doneUs);  // the bit rises with the last sample,
    EXPECT_GE(polls.back(), c.doneUs);             // not before
}

TEST_F(Capture, ConsecutiveCapturesContinueTheSignal) {
    ASSERT_EQ(0, run({.patternSize = 100}));
    ASSERT_EQ(0, run({.patternSize = 50}));
    ASSERT_EQ(2u, engine().captures.size());
    // The source does not restart: the second capture begins at sample 100, right after the first
    // one's last sample, 99.
    EXPECT_EQ(100u, engine().captures[1].firstSample);
    auto expected = source().codes(0, 100, 50, registers().sampleRateHz);
    EXPECT_EQ(expected[0], ch0);
}

// ---- round trips: the library returns the source's codes ----

struct FormatCase {
    // The order here is not that of CaptureArgs, so table rows cannot be copied between the two.
    std::uint8_t deviceType, port, lvdsMode, reverseBits;
};

class RoundTrip : public Capture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RoundTrip, LibraryReturnsTheSourcesCodes) {
    const auto &f = GetParam();
    // The source encodes with the same settings that the library is given for decoding, so a
    // disagreement between the two about a format changes the codes.
    source().deviceType = f.deviceType;
    source().lvdsMode = f.lvdsMode;
    source().reverseBits = f.reverseBits;
    // The two channels carry different tones, so swapped channels would not pass.
    source().tone[0] = {.frequencyHz = 1.23e6, .level = 0.8, .phaseRad = 0.3,
                        .harmonics = {{2, 0.01}, {3, 0.005}}, .noiseRmsLsb = 2.5};
    source().tone[1] = {.frequencyHz = 0.41e6, .level = 0.95, .phaseRad = 0, .harmonics = {}, .noiseRmsLsb = 1.0};
    // 3000 pairs take 12000 bytes, or three FIFO blocks, so the comparison also covers the joins
    // between blocks.
    const std::uint32_t n = 3000;
    ASSERT_EQ(0, run({.patternSize = n, .reverseBits = f.reverseBits, .port = f.port,
                      .lvdsMode = f.lvdsMode, .deviceType = f.deviceType}));

    const sim::WireFormat format = source().formatOn(f.port);
    const auto widths = sim::deliveredWidths(format);
    // The expected codes start at the sample where the engine says the capture began.
    const auto codes = source().codes(f.port, engine().captures.at(0).firstSample, n,
                                      registers().sampleRateHz);
    const std::vector<std::uint16_t> *got[2] = {&ch0, &ch1};
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        if (widths[ch] == 0) {
            // Not carried: the LVDS conversion writes zeros, the field rules leave it.
            const std::uint16_t filler = sim::isLvdsPath(format) ? 0 : untouched;
            EXPECT_EQ(std::vector<std::uint16_t>(n, filler), *got[ch]);
            continue;
        }
        EXPECT_EQ(codes[ch], *got[ch]);
        // A real signal: many distinct codes, none beyond the width.
        std::set<std::uint16_t> distinct(got[ch]->begin(), got[ch]->end());
        // This guards against a comparison that passes because both sides are constant.
        EXPECT_GT(distinct.size(), 50u);
        // A std::set is sorted, so rbegin() is the largest code. A 14-bit channel, for example,
        // must stay below 16384.
        EXPECT_LT(*distinct.rbegin(), 1u << widths[ch]);
    }
}

// The port 0 rows vary the device type alone; the LVDS modes and reversed bits appear on port 1.
// Types 22, 41 and 50 run on both ports, and type 29 runs with both bit orders in mode 2.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(FormatCase{0, 0, 0, 0}, FormatCase{2, 0, 0, 0}, FormatCase{9, 0, 0, 0},
                      FormatCase{15, 0, 0, 0}, FormatCase{18, 1, 2, 1}, FormatCase{22, 0, 0, 0},
                      FormatCase{27, 0, 0, 0}, FormatCase{30, 0, 0, 0}, FormatCase{34, 0, 0, 0},
                      FormatCase{41, 0, 0, 0}, FormatCase{50, 0, 0, 0}, FormatCase{53, 0, 0, 0},
                      FormatCase{57, 0, 0, 0}, FormatCase{22, 1, 0, 0}, FormatCase{41, 1, 1, 0},
                      FormatCase{26, 1, 0, 0}, FormatCase{31, 1, 1, 0}, FormatCase{33, 1, 0, 0},
                      FormatCase{35, 1, 1, 0}, FormatCase{29, 1, 2, 0}, FormatCase{29, 1, 2, 1},
                      FormatCase{23, 1, 2, 1}, FormatCase{36, 1, 2, 1}, FormatCase{50, 1, 2, 0},
                      FormatCase{56, 1, 0, 0}),
    [](const auto &info) {
        const auto &f = info.param;
        // All four fields are needed in the name: the two rows for type 29 differ in Rev alone,
        // and test names must be unique.
        return "Type" + std::to_string(f.deviceType) + "Port" + std::to_string(f.port) + "Mode" +
               std::to_string(f.lvdsMode) + "Rev" + std::to_string(f.reverseBits);
    });

// ---- failures and the state they leave ----

struct FailureCase {
    const char *name;
    CaptureArgs args;
    // Runs before the capture to plant the fault; it may be null when the arguments themselves
    // cause the failure.
    std::function<void(Capture &)> arrange;
    std::int32_t code;
    std::function<void(Capture &)> check;
    // These replace the open handles with 0 or nullptr. They come last with defaults so that most
    // rows can leave them out.
    bool nullFpga = false, nullFifo = false;
};

class CaptureFailure : public Capture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailure, ReturnsItsCodeAndLeavesTheBoardAsDescribed) {
    const auto &c = GetParam();
    if (c.arrange) c.arrange(*this);
    // A status put on the bench's own calls, or a short read of its own.
    if (!bench().faults.empty() || parts().fifo->shortReadNth) OMRA_SIM_BENCH_ONLY();
    EXPECT_EQ(c.code, run(c.args, c.nullFpga ? 0 : fpga, c.nullFifo ? nullptr : fifo));
    // Only the conversion writes the outputs: every failure leaves them.
    EXPECT_EQ(std::vector<std::uint16_t>(ch0.size(), untouched), ch0);
    EXPECT_EQ(std::vector<std::uint16_t>(ch1.size(), untouched), ch1);
    // The header, the handles and two lines of arguments are traced before anything can fail.
    EXPECT_GE(trace().size(), 4u);
    if (c.check) c.check(*this);
}

using Events = std::vector<std::string>;
// The events of a default 16-pair capture up to its first completion poll: 16 pairs end at byte
// 63, and port 0 gives 2 in register 6.
const Events armed16 = {"R7", "W0=0/24", "W3=63/24", "W6=2/8", "W7=2/8", "R8"};

// The head is taken by value, so the shared armed16 is not changed.
Events with(Events head, const Events &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

void nothingSent(Capture &t) {
    // The arguments are refused before the first call to the board; just the trace shows that the
    // capture was tried.
    EXPECT_TRUE(t.bench().log.empty());
    EXPECT_EQ(4u, t.trace().size());
}

// The idle write is expected once the board may be capturing, not before. A busy board is left
// after the single R7, and a failed arming write before command 2 also ends without W7=0. Size
// 4194305 is one above the limit: its last byte would be at 16777219, beyond 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Codes, CaptureFailure,
    ::testing::Values(
        FailureCase{"DeviceTypeAbove58", {.deviceType = 59}, nullptr, 220, nothingSent},
        FailureCase{"PatternSizeZero", {.patternSize = 0}, nullptr, 122, nothingSent},
        FailureCase{"PatternSizeAbove24BitRange", {.patternSize = 4194305}, nullptr, 122,
                    nothingSent},
        FailureCase{"PortAbove1", {.port = 2}, nullptr, 120, nothingSent},
        FailureCase{"ZeroFpgaHandle", {}, nullptr, 1, nothingSent, true, false},
        FailureCase{"NullFifoHandleAfterTheCapture", {}, nullptr, 1,
                    [](Capture &t) {
                        // The FIFO handle is first needed after the 50 ms pause, so a null one is
                        // reported when the capture is already complete, and the board has to be
                        // set idle.
                        EXPECT_EQ(with(armed16, {"sleep 50", "W7=0/8"}), t.events());
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    },
                    false, true},
        FailureCase{"BusyLowBits", {},
                    [](Capture &t) { t.engine().busyBits = 0x08; }, 121,
                    [](Capture &t) { EXPECT_EQ(Events{"R7"}, t.events()); }},
        FailureCase{"PurgeFails", {},
                    [](Capture &t) { t.bench().faults.failNth(Op::purge, 1, 0x04); }, 130,
                    [](Capture &t) {
                        // The failed purge still appears in the log, and the command that starts
                        // the read-out is not sent.
                        EXPECT_EQ(with(armed16, {"sleep 50", "purge 3", "W7=0/8"}), t.events());
                        EXPECT_TRUE(t.engine().readouts.empty());
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    }},
        FailureCase{"FifoReadFails", {.patternSize = 5000},
                    [](Capture &t) { t.bench().faults.failNth(Op::read, 2, 0x04); }, 132,
                    [](Capture &t) {
                        Events e = t.events();
                        ASSERT_GE(e.size(), 3u);
                        // The second of five blocks fails, and the other three are not requested.
                        EXPECT_EQ((Events{"fifo 4096", "fifo 4096", "W7=0/8"}),
                                  Events(e.end() - 3, e.end()));
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    }},
        FailureCase{"FifoDeliversOneByteShort", {.patternSize = 1025},
                    [](Capture &t) {
                        t.parts().fifo->shortReadNth = 2;
                        // The second read asks for the last 4 bytes and gets 3. It returns no
                        // error of its own, so the byte count is what leads to 132.
                        t.parts().fifo->shortReadBy = 1;
                    },
                    132,
                    [](Capture &t) {
                        Events e = t.events();
                        EXPECT_EQ((Events{"W7=4/8", "fifo 4096", "fifo 4", "W7=0/8"}),
                                  Events(e.end() - 4, e.end()));
                    }},
        FailureCase{"ConverterLvdsModeAbove2", {.port = 1, .lvdsMode = 3, .deviceType = 21},
                    nullptr, 221,
                    [](Capture &t) {
                        // Six lines mean that the raw words were read and traced before the mode
                        // was refused, so this check comes after the whole read-out.
                        EXPECT_EQ(6u, t.trace().size());
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    }},
        FailureCase{"ArmWriteFails", {},
                    [](Capture &t) {
                        t.bench().faults.failNth(Op::writeTransaction, 3, 0x07, 1);
                    },
                    0x07,
                    [](Capture &t) {
                        EXPECT_EQ((Events{"R7", "W0=0/24", "W3=63/24", "W6=2/8"}), t.events());
                        EXPECT_TRUE(t.engine().captures.empty());
                    }},
        FailureCase{"CaptureStatusReadFails", {},
                    [](Capture &t) {
                        t.bench().faults.failNth(Op::readTransaction, 2, 0x09, 1);
                    },
                    0x09,
                    [](Capture &t) {
                        EXPECT_EQ(with(armed16, {"W7=0/8"}), t.events());
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    }},
        FailureCase{"ReadoutStatusReadFails", {},
                    [](Capture &t) {
                        // The third read is the read-out status, which follows the single 64-byte
                        // block.
                        t.bench().faults.failNth(Op::readTransaction, 3, 0x0B, 1);
                    },
                    0x0B,
                    [](Capture &t) {
                        Events e = t.events();
                        EXPECT_EQ((Events{"fifo 64", "R8", "W7=0/8"}), Events(e.end() - 3, e.end()));
                        EXPECT_EQ(0u, t.registers().regs[capture::CaptureCommand]);
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Capture, OnlyTheLowFourCommandBitsMeanBusy) {
    // The upper four bits are set together and must be ignored; below, any one of the lower four
    // is enough for 121.
    engine().busyBits = 0xF0;
    EXPECT_EQ(0, run({}));
    for (std::uint8_t bits : {0x01, 0x02, 0x04, 0x08}) {
        engine().busyBits = bits;
        // The cast makes the message show a number, since a uint8_t would print as a character.
        EXPECT_EQ(121, run({})) << int(bits);
    }
}

// ---- back to idle after a failure, so that the next capture runs ----

struct IdleCase {
    // The table follows two captures: the first fails with code, the second runs without faults
    // and returns next. If next is 0, one of the idle writes got through.
    const char *name;
    std::function<void(Capture &)> arrange;
    std::int32_t code;
    std::size_t idleWrites;  // W7=0 writes the failed capture made
    std::int32_t next;       // the next capture, with the fault gone
};

class CaptureIdleAfterFailure : public Capture, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(CaptureIdleAfterFailure, WritesIdleAndTriesAFailedIdleWriteOnceMore) {
    OMRA_SIM_BENCH_ONLY();
    const auto &c = GetParam();
    c.arrange(*this);
    ASSERT_EQ(c.code, run({}));
    std::size_t idle = 0;
    // Counted before the second capture, whose own idle write would otherwise be added, since the
    // log is not cleared. A failed idle write counts too.
    for (const auto &e : events()) idle += e == "W7=0/8";
    EXPECT_EQ(c.idleWrites, idle);
    bench().faults.clear();
    EXPECT_EQ(c.next, run({}));
}

// Register writes on the FPGA's line of a 16-pair capture: 4 to arm, 3 to
// start the read-out, the 8th sets it idle.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureIdleAfterFailure,
    ::testing::Values(
        IdleCase{"PurgeFails", [](Capture &t) { t.bench().faults.failNth(Op::purge, 1, 0x04); },
                 130, 1, 0},
        IdleCase{"ReadoutWriteFails",
                 [](Capture &t) { t.bench().faults.failNth(Op::writeTransaction, 6, 0x07, 1); },
                 0x07, 1, 0},
        IdleCase{"FinalIdleWriteFails",
                 [](Capture &t) { t.bench().faults.failNth(Op::writeTransaction, 8, 0x07, 1); },
                 0x07, 2, 0},
        IdleCase{"IdleWriteAfterAFailedPurgeFails",
                 [](Capture &t) {
                     // The purge comes after the four arming writes and before those of the
                     // read-out, so the fifth write is now the idle one. The sixth is its repeat.
                     // The result stays 130: the first error is kept, not that of the idle write.
                     t.bench().faults.failNth(Op::purge, 1, 0x04);
                     t.bench().faults.failNth(Op::writeTransaction, 5, 0x07, 1);
                 },
                 130, 2, 0},
        // Both idle writes lost: the board stays capturing and the next
        // capture finds it busy.
        IdleCase{"BothIdleWritesFail",
                 [](Capture &t) {
                     // With the fifth and sixth writes both failing there is no third attempt, so
                     // idleWrites is 2.
                     t.bench().faults.failNth(Op::purge, 1, 0x04);
                     t.bench().faults.failNth(Op::writeTransaction, 5, 0x07, 1);
                     t.bench().faults.failNth(Op::writeTransaction, 6, 0x07, 1);
                 },
                 130, 2, 121}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Capture, ArmingFailureLeavesTheBoardAsItWas) {
    OMRA_SIM_BENCH_ONLY();
    bench().faults.failNth(Op::writeTransaction, 4, 0x07, 1);  // the command 2 write
    ASSERT_EQ(0x07, run({}));
    // The failed command 2 write is the last event. No idle write follows, and the capture below
    // finds the board free.
    EXPECT_EQ((Events{"R7", "W0=0/24", "W3=63/24", "W6=2/8", "W7=2/8"}), events());
    bench().faults.clear();
    EXPECT_EQ(0, run({}));
}

// ---- bounded waits, in virtual time ----

TEST_F(Capture, ReadoutBitOnTheHundredthRereadSucceeds) {
    // After the command 4 write: one FIFO read (1 ms), the first status read
    // (1 ms), then a re-read every 20 ms pause plus its 1 ms call.
    engine().readoutDelayUs = 2000 + 100 * 21000;
    ASSERT_EQ(0, run({.patternSize = 1}));
    // The first and last sleeps, the 50 ms before the purge and the 10 ms at the end, are cut off,
    // which leaves the pauses between status reads.
    EXPECT_EQ(std::vector<std::uint32_t>(100, 20), [&] {
        auto s = sleeps(bench());
        return std::vector<std::uint32_t>(s.begin() + 1, s.end() - 1);
    }());
    // One poll for the capture, then the first read-out status read and its 100 repeats.
    EXPECT_EQ(1u + 101u, statusReads());
    EXPECT_EQ(0u, registers().regs[capture::CaptureCommand]);
}

TEST_F(Capture, ReadoutBitNeverRisingGives133After101Pauses) {
    OMRA_SIM_BENCH_ONLY();
    // One microsecond later than in the test above, so the 100th repeat still finds the bit low.
    engine().readoutDelayUs = 2000 + 100 * 21000 + 1;  // just after the last re-read
    ASSERT_EQ(133, run({.patternSize = 1}));
    std::vector<std::uint32_t> expected{50};
    // There is one more pause than there are repeats: the wait ends after the 101st pause without
    // reading again. The final 10 ms sleep is missing because the capture failed.
    expected.insert(expected.end(), 101, 20);
    EXPECT_EQ(expected, sleeps(bench()));
    EXPECT_EQ(1u + 101u, statusReads());
    EXPECT_EQ("W7=0/8", events().back());
    EXPECT_EQ(0u, registers().regs[capture::CaptureCommand]);
}

TEST_F(Capture, StuckReadoutBitGives133) {
    engine().statusStuckLow = capture::statusReadoutDone;
    ASSERT_EQ(133, run({.patternSize = 1}));
    // The same limit seen as a total: 50 + 101 * 20 = 2070 ms.
    EXPECT_EQ(50u + 101u * 20u, bench().sleptMs());
}

// The capture-complete wait polls without pausing; each poll is one 1 ms
// call, so the 60 s bound falls on the 60000th poll exactly.
TEST_F(Capture, CaptureCompleteExactlyAtTheDeadlineSucceeds) {
    // At 1000 samples a second a pair takes 1 ms, so 60000 pairs finish exactly at the limit, and
    // the test below needs just one pair more to miss it.
    registers().sampleRateHz = 1000;
    ASSERT_EQ(0, run({.patternSize = 60000}));
    EXPECT_EQ(60000u + 1u, statusReads());  // and one read of the read-out
    EXPECT_EQ((std::vector<std::uint32_t>{50, 10}), sleeps(bench()));
}

TEST_F(Capture, CaptureCompleteBitNeverRisingGives134At60Seconds) {
    registers().sampleRateHz = 1000;
    ASSERT_EQ(134, run({.patternSize = 60001}));
    EXPECT_EQ(60000u, statusReads());
    // The 50 ms pause belongs to a completed capture, so a timeout skips it along with the purge.
    EXPECT_TRUE(sleeps(bench()).empty());
    EXPECT_EQ(0u, bench().calls(Op::purge).size());
    // The board is returned to idle; no read-out was started.
    EXPECT_EQ("W7=0/8", events().back());
    EXPECT_EQ(0u, registers().regs[capture::CaptureCommand]);
    EXPECT_TRUE(engine().readouts.empty());
}

TEST_F(Capture, StuckCaptureBitGives134) {
    engine().statusStuckLow = capture::statusCaptureDone;
    const std::uint64_t start = bench().nowUs();
    ASSERT_EQ(134, run({.patternSize = 4}));
    EXPECT_EQ(60000u, statusReads());
    // The 10 ms on top of the 60 s leave room for the register accesses before and after the wait.
    EXPECT_LT(bench().nowUs() - start, 60000u * 1000 + 10 * 1000);
}

}  // namespace
}  // namespace omra::testing
