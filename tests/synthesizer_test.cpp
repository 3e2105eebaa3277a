// Programming the sampling clock: the synthesizer's words, the FPGA sequence and its faults.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bench_fixture.hpp"
#include "capture/divider_search.hpp"
#include "capture/synthesizer.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using capture::SynthSettings;
using sim::Op;

// R0 (reset), R0, R1..R9, R11, R13, R14, R15 of an all-zero setting.
const std::vector<std::uint32_t> zeroSettingWords = {
    0x80030000, 0x00030000, 0x00030001, 0x00030002, 0x00030003, 0x00030004,
    0x00000105, 0x00000106, 0x00000107, 0x10000908, 0xA0022A09, 0x0082000B,
    0x0282800D, 0x0830000E, 0x0000000F};

// One expected register word. The low four bits of every expected word repeat the register number,
// so a word written out in hex shows which register it belongs to.
struct WordCase {
    const char *name;
    SynthSettings settings;
    std::uint8_t reg;
    // Requests the reset form of the word. It adds bit 31 to R0 (0x00030300 becomes 0x80030300)
    // and leaves R3 without it.
    bool reset;
    std::uint32_t word;
};

class SynthWords : public ::testing::TestWithParam<WordCase> {};

// The returned status is asserted before the word is compared, so a refused register stops the
// case instead of comparing the initial zero. The message prints the word in hex because the
// fields are easier to tell apart that way.
TEST_P(SynthWords, FieldsAreMaskedIntoTheFixedBits) {
    const WordCase &c = GetParam();
    std::uint32_t word = 0;
    ASSERT_EQ(0, capture::buildSynthWord(c.reg, c.settings, c.reset, &word));
    EXPECT_EQ(c.word, word) << std::hex << word;
}

// D1, D2, C34LF, R3LF, R4LF, R, N, M, CPG
constexpr SynthSettings tableEntry{6, 6, 10, 0, 0, 125, 7500, 2, 3};

// The words follow from shifting fields over fixed bits. A divider of 6 is stored halved at bit 8,
// giving 0x300, while a divider of 1 changes the bits at 16 from 3 to 1 instead. In R15, N = 7500
// is 0x1D4C at bit 8, M = 2 at bit 26 gives 0x08000000 and CPG = 3 at bit 30 gives 0xC0000000,
// together 0xC81D4C0F. Oversized values lose their high bits: R = 4096 needs a 13th bit, so R14
// equals its word for R = 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, SynthWords,
    ::testing::Values(
        WordCase{"R0ResetWithD6", tableEntry, 0, true, 0x80030300},
        WordCase{"R0WithD6", tableEntry, 0, false, 0x00030300},
        WordCase{"R13", tableEntry, 13, false, 0x028280AD},
        WordCase{"R14", tableEntry, 14, false, 0x08307D0E},
        WordCase{"R15", tableEntry, 15, false, 0xC81D4C0F},
        WordCase{"R1WithD1HasNoDivider", {1, 1, 0, 0, 0, 0, 0, 0, 0}, 1, false, 0x00010001},
        WordCase{"R1WithD6", {6, 1, 0, 0, 0, 0, 0, 0, 0}, 1, false, 0x00030301},
        WordCase{"R2TakesD2", {1, 510, 0, 0, 0, 0, 0, 0, 0}, 2, false, 0x0003FF02},
        WordCase{"ResetFlagOnlyCountsForR0", {1, 1, 0, 0, 0, 0, 0, 0, 0}, 3, true, 0x00010003},
        WordCase{"R14KeepsTwelveBitsOfR", {0, 0, 0, 0, 0, 4096, 0, 0, 0}, 14, false, 0x0830000E},
        WordCase{"R13MasksTheLoopFilterFields", {0, 0, 0x1F, 0xF, 0xF, 0, 0, 0, 0}, 13, false,
                 0x0282BFFD},
        WordCase{"R15MasksNMAndCpg", {0, 0, 0, 0, 0, 0, 0x7FFFF, 0x1F, 7}, 15, false,
                 0xFFFFFF0F}),
    [](const auto &info) { return std::string(info.param.name); });

// The output starts with a recognisable value so that a write to it on the error path would show.
// Callers can rely on a refused register leaving their word as it was.
TEST(SynthWordsMissing, RegistersWithoutAWordGive100AndSendNothing) {
    for (int reg : {10, 12, 16, 255}) {
        std::uint32_t word = 0x12345678;
        EXPECT_EQ(OMRA_ERR_NO_SYNTH_WORD,
                  capture::buildSynthWord(std::uint8_t(reg), tableEntry, false, &word));
        EXPECT_EQ(0x12345678u, word);
    }
}

// Gives each test an opened FPGA handle and a path for a clock table in its own directory. The
// table file does not exist until a test writes it, which the unreadable-table test depends on.
// Members initialise in declaration order, so dir must stay above table.
class SamplingClock : public BenchTest {
protected:
    SamplingClock() : BenchTest("capture-only") {}

    TempDir dir;
    std::string table = dir.file("clock.txt");
    std::uint32_t fpga = openSpi(parts().captureChip);
    sim::SynthesizerModel &synth() { return *parts().synth; }
    sim::ClockControlModel &flags() { return *parts().clockControl; }
    sim::FpgaRegisterPort &registers() { return *parts().fpga; }

    // Strips the recorded words to their values and keeps the order of arrival, so a comparison
    // checks the order of the registers as well as their contents.
    std::vector<std::uint32_t> words() {
        std::vector<std::uint32_t> out;
        for (const auto &w : synth().words) out.push_back(w.word);
        return out;
    }
    // Goes through the exported function, with the handle opened by the fixture. Use programFresh
    // where the clock request itself is counted or made to fail.
    int program(std::uint8_t selector, std::uint32_t rate, int flag = 0) {
        return omraSetVraxDfsClock(fpga, selector, table.c_str(), rate, flag);
    }
    // The export's body with fresh capture-board state: the SPI clock cache
    // starts empty.
    int programFresh(std::uint8_t selector, std::uint32_t rate, int flag = 0) {
        auto d = devices();
        return capture::setSamplingClock(d, fpga, selector, table.c_str(), rate, flag);
    }
    // Register accesses of ClockControl and SynthControl: (write?, reg, value).
    std::vector<std::tuple<bool, int, unsigned>> clockRegisterAccesses() {
        // The log is copied without a filter on the register. An access to any other FPGA register
        // would therefore also make a comparison with an expected sequence fail.
        std::vector<std::tuple<bool, int, unsigned>> out;
        for (const auto &a : registers().accesses) out.emplace_back(a.write, a.reg, a.value);
        return out;
    }
    // Writes to a register with these bits set.
    int writesWith(std::uint8_t reg, std::uint8_t bits) {
        // All the given bits must be set, not just one: for 0x0C a write of 0x4C counts and a
        // write of 0x48 does not. The timeout tests use this to count wait attempts.
        int n = 0;
        for (const auto &a : registers().accesses)
            if (a.write && a.reg == reg && (a.value & bits) == bits) ++n;
        return n;
    }
};

// The rate 12345 appears nowhere in the empty table. Selector 21 skips the lookup, so the call
// still succeeds, and with no values to read every field is programmed as zero.
TEST_F(SamplingClock, EmptyTableWithSelector21ProgramsTheAllZeroSetting) {
    writeText(table, "");
    ASSERT_EQ(0, program(21, 12345));
    EXPECT_EQ(zeroSettingWords, words());
    // Each word is one 32-bit write on the synthesizer's line, high byte first.
    auto tx = bench().transactions(3);
    ASSERT_EQ(15u, tx.size());
    EXPECT_EQ((std::vector<std::uint8_t>{0x80, 0x03, 0x00, 0x00}), tx[0].control);
    for (const auto &t : tx) {
        EXPECT_EQ(Op::writeTransaction, t.op);
        EXPECT_EQ(32u, t.controlBits());
        EXPECT_EQ(0u, t.dataFlag());
    }
}

// The flag argument and the complete list of register accesses it must produce, reads included, in
// order.
struct SequenceCase {
    int flag;
    std::vector<std::tuple<bool, int, unsigned>> accesses;
};

class ClockSequence : public SamplingClock,
                      public ::testing::WithParamInterface<SequenceCase> {};

// The starting values have bits 5 and 7 set in both registers, and those bits must survive to the
// end. For example 0xE1 in SynthControl becomes (0xE1 & 0xB3) | 0x08 = 0xA9 when the flag is 1.
// Zero flag delays let both waits end on their first read, so no 20 ms sleeps appear between the
// fixed ones of 100, 2 and 2 ms.
TEST_P(ClockSequence, ReadModifyWritesKeepTheBitsNoStepNames) {
    const auto &c = GetParam();
    registers().regs[12] = 0xA1;
    registers().regs[13] = 0xE1;
    flags().synthFlagDelayUs = 0;
    flags().clockFlagDelayUs = 0;
    writeText(table, "");
    ASSERT_EQ(0, programFresh(21, 0, c.flag));
    EXPECT_EQ(c.accesses, clockRegisterAccesses());
    EXPECT_EQ((std::vector<std::uint32_t>{100, 2, 2}), sleeps(bench()));
    // One clock request for the whole sequence: every transaction runs at 4 MHz.
    ASSERT_EQ(1u, bench().calls(Op::setClockDivisor).size());
    EXPECT_EQ(0u, bench().calls(Op::setClockDivisor)[0].divisor());
}

// The two cases differ in bit 3 of SynthControl alone. It is set or cleared in the second write
// and then carried through the later ones: 0xA9, 0xAB, 0xAB, 0xAA against 0xA1, 0xA3, 0xA3, 0xA2.
INSTANTIATE_TEST_SUITE_P(
    Flag, ClockSequence,
    ::testing::Values(SequenceCase{1,
                                   {{false, 12, 0xA1}, {true, 12, 0xA2},  // step begins
                                    {false, 13, 0xE1}, {true, 13, 0xA9},  // flag in bit 3
                                    {false, 13, 0xA9}, {true, 13, 0xAB},  // flag clear: bit 1
                                    {false, 13, 0xAB}, {true, 13, 0xAB}, {true, 13, 0xAA},
                                    {false, 12, 0xA2}, {true, 12, 0xA2}, {true, 12, 0xA0},
                                    {false, 12, 0xA0},                    // flags clear
                                    {false, 12, 0xA0}, {true, 12, 0xA0}}},
                      SequenceCase{0,
                                   {{false, 12, 0xA1}, {true, 12, 0xA2},
                                    {false, 13, 0xE1}, {true, 13, 0xA1},
                                    {false, 13, 0xA1}, {true, 13, 0xA3},
                                    {false, 13, 0xA3}, {true, 13, 0xA3}, {true, 13, 0xA2},
                                    {false, 12, 0xA2}, {true, 12, 0xA2}, {true, 12, 0xA0},
                                    {false, 12, 0xA0},
                                    {false, 12, 0xA0}, {true, 12, 0xA0}}}),
    [](const auto &info) { return "Flag" + std::to_string(info.param.flag); });

// An FPGA that answers reads of ClockControl and SynthControl from a script,
// whatever was written: each write must be the value read last, masked.
class ScriptedReads : public sim::FpgaBehaviour {
public:
    // Pending answers by register number. Each read takes one from the front, so the queue lengths
    // must match the number of reads the sequence makes.
    std::map<std::uint8_t, std::deque<std::uint8_t>> script;
    std::optional<std::uint8_t> onRead(sim::SimBench &, sim::FpgaRegisterPort &,
                                       std::uint8_t reg) override {
        auto it = script.find(reg);
        // A register with no script, or with its script used up, gets no answer from here.
        if (it == script.end() || it->second.empty()) return std::nullopt;
        const std::uint8_t v = it->second.front();
        it->second.pop_front();
        return v;
    }
};

// The scripted values differ from what was written before them, so code that reused its own last
// write instead of reading again would produce other values. Reading 0x7C, with bit 2 up, costs
// one attempt of the synthesizer wait, and 0x9E and 0x48 cost two of the clock wait: one 20 ms
// sleep before the two of 2 ms, and two after.
TEST_F(SamplingClock, EveryWriteMasksTheValueItsStepReadLast) {
    auto reads = std::make_shared<ScriptedReads>();
    // ClockControl: step 1; step 7; step 8 with both flags, bit 3 only, none; step 9.
    reads->script[12] = {0x5D, 0xB7, 0x9E, 0x48, 0x61, 0xEF};
    // SynthControl: step 3; step 5 with bit 2 up, then down; step 6.
    reads->script[13] = {0xE5, 0x7C, 0xD9, 0x6F};
    // Inserted at the front, so the script comes before the behaviours already registered.
    registers().behaviours.insert(registers().behaviours.begin(), reads);
    writeText(table, "");
    ASSERT_EQ(0, programFresh(21, 0, 1));
    const std::vector<std::tuple<bool, int, unsigned>> expected = {
        {false, 12, 0x5D}, {true, 12, 0x52},                     // 1: (v & F2) | 02
        {false, 13, 0xE5}, {true, 13, 0xA9},                     // 3: (v & B3) | 08
        {false, 13, 0x7C}, {true, 13, 0x3C},                     // 5: (v & BF) | 04
        {false, 13, 0xD9}, {true, 13, 0x9B},                     //    (v & BB) | 02
        {false, 13, 0x6F}, {true, 13, 0x2B}, {true, 13, 0x2A},   // 6: one read, two writes
        {false, 12, 0xB7}, {true, 12, 0xB3}, {true, 12, 0xB1},   // 7: likewise
        {false, 12, 0x9E}, {true, 12, 0x9E},                     // 8: v | 0C
        {false, 12, 0x48}, {true, 12, 0x4C},
        {false, 12, 0x61},
        {false, 12, 0xEF}, {true, 12, 0xE2}};                    // 9: v & F2
    EXPECT_EQ(expected, clockRegisterAccesses());
    EXPECT_EQ((std::vector<std::uint32_t>{100, 20, 2, 2, 20, 20}), sleeps(bench()));
}

// An attempt writes SynthControl with bit 2 set and then sleeps 20 ms, so 51 attempts after the
// first 100 ms make 100 + 51 * 20 = 1120 ms. The set-up write of step 3 masks bit 2 out and does
// not add to the 51. The call returns straight from the wait, so the last step, which rewrites
// ClockControl, is not reached.
TEST_F(SamplingClock, StuckSynthFlagGives102AfterExactly51Attempts) {
    flags().synthFlagStuck = true;
    writeText(table, "");
    const std::uint64_t sleptBefore = bench().sleptMs();
    EXPECT_EQ(OMRA_ERR_SYNTH_FLAG_TIMEOUT, program(21, 0));
    std::vector<std::uint32_t> expected{100};
    expected.insert(expected.end(), 51, 20);
    EXPECT_EQ(expected, sleeps(bench()));
    EXPECT_EQ(1120u, bench().sleptMs() - sleptBefore);
    EXPECT_EQ(51, writesWith(13, 0x04));
    // Reads: step 3, then the first and 50 more in the wait; none after the last attempt.
    int reads13 = 0;
    for (const auto &a : registers().accesses) reads13 += (!a.write && a.reg == 13);
    EXPECT_EQ(52, reads13);
    EXPECT_TRUE(registers().regs[12] & 0x02) << "ClockControl bit 1 stays set";
}

// The synthesizer flag clears at once so that the sequence gets as far as the second wait. The two
// sleeps of 2 ms before the 51 of 20 ms show that both pulses were made first.
TEST_F(SamplingClock, StuckClockFlagsGive103AfterExactly51Attempts) {
    flags().synthFlagDelayUs = 0;
    flags().clockFlagStuck = true;
    writeText(table, "");
    EXPECT_EQ(OMRA_ERR_CLOCK_FLAG_TIMEOUT, program(21, 0));
    std::vector<std::uint32_t> expected{100, 2, 2};
    expected.insert(expected.end(), 51, 20);
    EXPECT_EQ(expected, sleeps(bench()));
    EXPECT_EQ(51, writesWith(12, 0x0C));
}

TEST_F(SamplingClock, FlagsThatClearLateAreWaitedFor) {
    // Each attempt is 20 ms of sleep plus two 1 ms transactions.
    flags().synthFlagDelayUs = 150'000;
    // An attempt takes about 22 ms, so a 30 ms delay outlasts the first attempt but not the
    // second. The sleep total below leaves out the transaction time and comes to 184 ms.
    flags().clockFlagDelayUs = 30'000;
    writeText(table, "");
    ASSERT_EQ(0, program(21, 0));
    EXPECT_EQ(2, writesWith(13, 0x04));
    EXPECT_EQ(2, writesWith(12, 0x0C));
    EXPECT_EQ(100u + 2 * 20 + 2 + 2 + 2 * 20, bench().sleptMs());
}

// A selector and rate, with the status they give. The feedback value is compared only when the
// expected status is 0.
struct SelectorCase {
    const char *name;
    std::uint8_t selector;
    std::uint32_t rate;
    int result;
    std::uint32_t feedback;  // N the synthesizer holds afterwards
};

class TableSelector : public SamplingClock,
                      public ::testing::WithParamInterface<SelectorCase> {};

// The five lines are entries 0 to 4, with rates 100, 200, 200, 0 and 300. Distinct N values show
// which entry was used: 22 means the first line for 200, 33 would mean the second. Keys absent
// from a line read as 0, which is why the blank line and the line for 300 both leave N at 0.
TEST_P(TableSelector, PicksTheEntry) {
    const auto &c = GetParam();
    writeText(table,
              "Fs = 100 :\t{R = 125; N = 11; M = 2; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3}\n"
              "Fs = 200 :\t{R = 125; N = 22; M = 2; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3}\n"
              "Fs = 200 :\t{R = 125; N = 33; M = 2; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3}\n"
              "\n"
              "Fs = 300 no other keys\n");
    EXPECT_EQ(c.result, program(c.selector, c.rate));
    if (c.result == 0) {
        EXPECT_EQ(c.feedback, synth().feedbackDivider());
    } else {
        EXPECT_TRUE(bench().log.empty()) << "no hardware touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TableSelector,
    ::testing::Values(SelectorCase{"FirstMatchingLineWins", 0, 200, 0, 22},
                      SelectorCase{"Selector20StillLooksUp", 20, 200, 0, 22},
                      SelectorCase{"Selector21TakesEntry0", 21, 200, 0, 11},
                      SelectorCase{"Selector255IgnoresTheRate", 255, 999, 0, 11},
                      SelectorCase{"BlankLineIsAnEntryOfRate0", 0, 0, 0, 0},
                      SelectorCase{"LineWithRateOnly", 3, 300, 0, 0},
                      SelectorCase{"RateNotInTable", 20, 999, OMRA_ERR_RATE_NOT_IN_TABLE, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Line i holds rate i, so a rate is also its line number. Rate 256 is found and rate 300 is not,
// though both are in the file.
TEST_F(SamplingClock, RateOnlyPastLine256IsNotFound) {
    std::string text;
    for (int i = 1; i <= 300; ++i) text += "Fs = " + std::to_string(i) + " :\n";
    writeText(table, text);
    EXPECT_EQ(OMRA_ERR_RATE_NOT_IN_TABLE, program(0, 300));
    EXPECT_EQ(0, program(0, 256));
}

// The table is never written here. Selector 21 needs no lookup but still needs a table that opens,
// and a null path gives the same error as a missing file.
TEST_F(SamplingClock, UnreadableTableGives213WithoutTouchingTheBoard) {
    EXPECT_EQ(OMRA_ERR_CLOCK_TABLE_OPEN, program(21, 0));
    EXPECT_EQ(OMRA_ERR_CLOCK_TABLE_OPEN, omraSetVraxDfsClock(fpga, 21, nullptr, 0, 0));
    EXPECT_TRUE(bench().log.empty());
}

// Shows the order of the checks: with the same zero handle, rate 5 is found and fails on the
// handle, while rate 6 is reported as missing from the table first.
TEST_F(SamplingClock, ZeroHandleGives1AfterTheEntryWasChosen) {
    writeText(table, "Fs = 5 :\n");
    EXPECT_EQ(OMRA_ERR_FAILED, omraSetVraxDfsClock(0, 0, table.c_str(), 5, 0));
    EXPECT_EQ(OMRA_ERR_RATE_NOT_IN_TABLE, omraSetVraxDfsClock(0, 0, table.c_str(), 6, 0));
    EXPECT_TRUE(bench().log.empty());
}

struct FaultCase {
    const char *name;
    Op op;
    int line;
    std::uint64_t nth;
    int result;
};

class ClockSequenceFault : public SamplingClock,
                           public ::testing::WithParamInterface<FaultCase> {};

// Zero delays keep each wait to a single read, which fixes the positions the cases count on. An
// extra attempt would shift every later read and write. The fresh state makes sure a clock request
// happens and can fail.
TEST_P(ClockSequenceFault, StepDecidesTheCode) {
    OMRA_SIM_BENCH_ONLY();
    const auto &c = GetParam();
    flags().synthFlagDelayUs = 0;
    flags().clockFlagDelayUs = 0;
    writeText(table, "");
    bench().faults.failNth(c.op, c.nth, 0x55, c.line);
    EXPECT_EQ(c.result, programFresh(21, 0));
}

// FPGA writes in order: 1 step 1, 2 step 3, 3 end of the synth wait, 4-5 the
// SynthControl pulse, 6-7 the ClockControl pulse, 8 the last step. FPGA reads:
// 1 step 1, 2 step 3, 3 synth wait, 4 and 5 the pulses, 6 clock wait, 7 last step.
INSTANTIATE_TEST_SUITE_P(
    Steps, ClockSequenceFault,
    ::testing::Values(
        FaultCase{"FirstStepRead", Op::readTransaction, 1, 1, 0x55},
        FaultCase{"FirstStepWrite", Op::writeTransaction, 1, 1, 0x55},
        FaultCase{"SynthControlSetUp", Op::writeTransaction, 1, 2, 0x55},
        FaultCase{"FifthWord", Op::writeTransaction, 3, 5, 0x55},
        FaultCase{"SynthWaitRead", Op::readTransaction, 1, 3, 0x55},
        FaultCase{"SynthWaitWrite", Op::writeTransaction, 1, 3, 0x55},
        FaultCase{"SynthPulseRead", Op::readTransaction, 1, 4, OMRA_ERR_FAILED},
        FaultCase{"SynthPulseSecondWrite", Op::writeTransaction, 1, 5, OMRA_ERR_FAILED},
        FaultCase{"ClockPulseFirstWrite", Op::writeTransaction, 1, 6, OMRA_ERR_FAILED},
        FaultCase{"ClockWaitRead", Op::readTransaction, 1, 6, OMRA_ERR_CLOCK_FLAG_TIMEOUT},
        FaultCase{"LastStepRead", Op::readTransaction, 1, 7, 0x55},
        FaultCase{"LastStepWrite", Op::writeTransaction, 1, 8, 0x55},
        FaultCase{"ClockRequest", Op::setClockDivisor, -1, 1, 0x55}),
    [](const auto &info) { return std::string(info.param.name); });

// A failing write inside either wait, while its flag is up: the synthesizer
// wait hands the status on, the clock wait makes it 103.
struct WaitWriteCase {
    const char *name;
    bool synthStuck, clockStuck;
    std::uint64_t nthWrite;  // FPGA writes: step 1, step 3, then the synthesizer wait's first
    int result;
    std::vector<std::uint32_t> sleeps;
};

class WaitWriteFault : public SamplingClock,
                       public ::testing::WithParamInterface<WaitWriteCase> {};

// The stuck flag forces the wait into an attempt, whose write then fails. The sleep list has no 20
// ms entry, so the wait gives up at the failed write without sleeping or trying again. For the
// clock wait that is write 8: two set-up writes, one ending the synthesizer wait and four for the
// pulses come before it.
TEST_P(WaitWriteFault, CodeOfTheWait) {
    OMRA_SIM_BENCH_ONLY();
    const auto &c = GetParam();
    flags().synthFlagDelayUs = 0;
    flags().synthFlagStuck = c.synthStuck;
    flags().clockFlagStuck = c.clockStuck;
    writeText(table, "");
    bench().faults.failNth(Op::writeTransaction, c.nthWrite, 0x55, 1);
    EXPECT_EQ(c.result, programFresh(21, 0));
    EXPECT_EQ(c.sleeps, sleeps(bench()));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitWriteFault,
    ::testing::Values(WaitWriteCase{"SynthWait", true, false, 3, 0x55, {100}},
                      // After the end of the synthesizer wait and the two pulses.
                      WaitWriteCase{"ClockWait", false, true, 8, OMRA_ERR_CLOCK_FLAG_TIMEOUT,
                                    {100, 2, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

// The fifth word fails, so the model holds the four before it: R0 with reset, R0, R1 and R2.
// Nothing is rolled back, and bit 1 of ClockControl, set in the first step, stays set.
TEST_F(SamplingClock, FailingWordLeavesTheSynthesizerPartlyWritten) {
    OMRA_SIM_BENCH_ONLY();
    writeText(table, "");
    bench().faults.failNth(Op::writeTransaction, 5, 0x55, 3);
    EXPECT_EQ(0x55, program(21, 0));
    EXPECT_EQ(4u, synth().words.size());
    EXPECT_TRUE(registers().regs[12] & 0x02);
}

// A line appended for a rate, then programmed, gives the synthesizer exactly
// that rate (table rates in kHz, the synthesizer's reference 1 MHz).
struct RateCase {
    // In kHz, as in the table: 64800 stands for 64.8 MHz.
    std::uint32_t rate;
    std::uint8_t window;
};

class AppendedEntry : public SamplingClock, public ::testing::WithParamInterface<RateCase> {};

// The table does not exist beforehand, so the first call has to create it. Selector 0 then makes
// the second call find the new line by its rate. Checking the output alone is not enough, because
// different divider settings can give the same rate, so the VCO must also lie inside the chosen
// window, whose limits are in kHz too.
TEST_P(AppendedEntry, ProgramsTheAskedRate) {
    const auto &c = GetParam();
    ASSERT_EQ(0, omraSetVraxDfsZANParameter(c.rate, c.window, table.c_str()));
    ASSERT_EQ(0, program(0, c.rate));
    EXPECT_DOUBLE_EQ(c.rate * 1e3, synth().outputHz());
    EXPECT_DOUBLE_EQ(c.rate * 1e3, registers().sampleRateHz);
    const auto window = capture::frequencyWindow(c.window);
    EXPECT_GE(synth().vcoHz(), window.low * 1e3);
    EXPECT_LE(synth().vcoHz(), window.high * 1e3);
}

INSTANTIATE_TEST_SUITE_P(Rates, AppendedEntry,
                         ::testing::Values(RateCase{10000, 0}, RateCase{12500, 0},
                                           RateCase{64800, 0}, RateCase{100, 1},
                                           RateCase{15700, 1}, RateCase{75000, 1}),
                         [](const auto &info) {
                             // Joins rate and window, as in 10000_0, so a failing case can be
                             // identified from its name.
                             return std::to_string(info.param.rate) + "_" +
                                    std::to_string(info.param.window);
                         });

}  // namespace
}  // namespace omra::testing
