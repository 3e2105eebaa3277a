// Reading clock table files and their keyed numbers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "capture/clock_table.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using capture::clockTableKeyCount;
using capture::clockTableKeys;
using Values = std::array<std::int32_t, clockTableKeyCount>;

// The result is 0 when the line has all nine keys and 2 when one is missing. The values stand in
// the order of the key table, not in the order the line gives them.
struct KeyCase {
    const char *name;
    const char *line;
    int result;
    Values values;  // Fs, R, N, M, D, C34LF, R3LF, R4LF, CPG
};

class KeyedNumbers : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyedNumbers, TakesTheDigitsRightAfterEachKey) {
    const KeyCase &c = GetParam();
    Values got;
    // None of the cases expects -7, so a slot the parser leaves unwritten shows up as a mismatch.
    // This matters most for the keys after a missing one, which must be set to 0 and not just
    // skipped.
    got.fill(-7);
    EXPECT_EQ(c.result, capture::parseKeyedNumbers(c.line, clockTableKeys, clockTableKeyCount,
                                                   got.data()));
    EXPECT_EQ(c.values, got);
}

// Parsing stops at the first key the line lacks: without M, the D = 6 further on still comes out
// as 0. A key with no digit right behind it is not missing, so R = -5 gives 0 and the result stays
// 0. In the saturation case the 2 comes from the absent M, not from the overflow.
INSTANTIATE_TEST_SUITE_P(
    Lines, KeyedNumbers,
    ::testing::Values(
        KeyCase{"TableLine",
                "Fs = 10000 :\t{R = 125; N = 7500; M = 2; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; "
                "CPG = 3}\n",
                0, {10000, 125, 7500, 2, 6, 10, 0, 0, 3}},
        KeyCase{"AnyOrderOtherTextIgnored",
                "CPG = 1 x R4LF = 2 R3LF = 3 C34LF = 4 D = 5 M = 6 N = 7 R = 8 Fs = 9", 0,
                {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        KeyCase{"MissingKeyZeroesItAndEveryLaterKey",
                "Fs = 10000 R = 125; N = 7500; D = 6; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3",
                2, {10000, 125, 7500, 0, 0, 0, 0, 0, 0}},
        KeyCase{"KeysAreCaseSensitive", "fs = 1 R = 2", 2, {}},
        KeyCase{"SecondBlankGivesAnEmptyRun",
                "Fs =  10000 R = 1 N = 2 M = 3 D = 4 C34LF = 5 R3LF = 6 R4LF = 7 CPG = 0", 0,
                {0, 1, 2, 3, 4, 5, 6, 7, 0}},
        KeyCase{"FirstOccurrenceCountsAndRunEndsAtNonDigit",
                "Fs = 12a3 Fs = 99 R = -5 N = +6 M = 7.5 D = 8 C34LF = 9 R3LF = 1 R4LF = 2 CPG = 3",
                0, {12, 0, 0, 7, 8, 9, 1, 2, 3}},
        KeyCase{"SaturatesAtInt32Max", "Fs = 2147483648 R = 2147483647 N = 99999999999", 2,
                {2147483647, 2147483647, 2147483647, 0, 0, 0, 0, 0, 0}},
        // Only the first 15 digits of a longer run count: 000000000000000 is 0,
        // and 123456789012345 saturates.
        KeyCase{"OnlyFifteenDigitsCount", "Fs = 0000000000000001 R = 1234567890123456789", 2,
                {0, 2147483647, 0, 0, 0, 0, 0, 0, 0}},
        KeyCase{"EmptyLine", "", 2, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Bad arguments give 1, which keeps them apart from the 2 of a line that lacks a key.
TEST(KeyedNumbersArguments, NullLineKeysOrOutputGiveOne) {
    Values v{};
    EXPECT_EQ(1, capture::parseKeyedNumbers(nullptr, clockTableKeys, 9, v.data()));
    EXPECT_EQ(1, capture::parseKeyedNumbers("Fs = 1", nullptr, 9, v.data()));
    EXPECT_EQ(1, capture::parseKeyedNumbers("Fs = 1", clockTableKeys, 9, nullptr));
}

// Values above 255 show the field widths: 258 is 0x102 and leaves 2 in M, 511 is 0x1FF and leaves
// 0xFF, and 259 leaves 3. R = 300 and D = 514 come through whole, so those fields are wider than a
// byte.
TEST(ClockTableLine, EightBitFieldsKeepTheLowByteAndDFeedsBothDividers) {
    auto e = capture::parseClockTableLine(
        "Fs = 70000 R = 300 N = 9 M = 258 D = 514 C34LF = 511 R3LF = 256 R4LF = 257 CPG = 259");
    EXPECT_EQ(70000u, e.rate);
    EXPECT_EQ(300u, e.row.R);
    EXPECT_EQ(9u, e.row.N);
    EXPECT_EQ(2, e.row.M);
    EXPECT_EQ(514u, e.row.D1);
    EXPECT_EQ(514u, e.row.D2);
    EXPECT_EQ(0xFF, e.row.C34LF);
    EXPECT_EQ(0, e.row.R3LF);
    EXPECT_EQ(1, e.row.R4LF);
    EXPECT_EQ(3, e.row.CPG);
}

class ClockTableFile : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir, because members are initialised in declaration order. This only names
    // the file; it does not exist until a test writes it.
    std::string path = dir.file("clock.txt");
};

TEST_F(ClockTableFile, LongLinesAreReadInPiecesOf199Characters) {
    // 205 characters before the key: the first piece holds 199 of them.
    std::string line(205, 'x');
    line += "Fs = 77\n\nFs = 5\n";
    writeText(path, line);
    capture::ClockTable table;
    ASSERT_TRUE(capture::readClockTable(path.c_str(), table));
    // The long line gives two entries: 199 x's, then the other six x's with "Fs = 77". The blank
    // line and "Fs = 5" make four.
    ASSERT_EQ(4u, table.count);
    EXPECT_EQ(0u, table.entries[0].rate);
    EXPECT_EQ(77u, table.entries[1].rate);
    EXPECT_EQ(0u, table.entries[2].rate);  // the blank line
    EXPECT_EQ(5u, table.entries[3].rate);
}

// Where the piece ends within the key or the digits shows its exact length.
TEST_F(ClockTableFile, PieceHoldsExactly199Characters) {
    struct Case {
        std::size_t padding;
        std::vector<std::uint32_t> rates;
    };
    // The rest of the line is a piece without a key: rate 0.
    for (const Case &c : {Case{193, {7, 0}},     // the piece ends after "Fs = 7"
                          Case{194, {0, 0}}}) {  // the piece ends right after the key
        // "Fs = 7" is six characters, so 193 + 6 fills the piece exactly. A piece of 200 would
        // give 77 here, and one of 198 would give 0.
        writeText(path, std::string(c.padding, 'x') + "Fs = 77\n");
        capture::ClockTable table;
        ASSERT_TRUE(capture::readClockTable(path.c_str(), table));
        std::vector<std::uint32_t> rates;
        for (std::size_t i = 0; i < table.count; ++i) rates.push_back(table.entries[i].rate);
        EXPECT_EQ(c.rates, rates) << c.padding << " characters before the key";
    }
}

TEST_F(ClockTableFile, OnlyTheFirst256LinesBecomeEntries) {
    std::string text;
    // Line i carries rate i, so looking up a rate tells whether that line was kept.
    for (int i = 1; i <= 300; ++i) text += "Fs = " + std::to_string(i) + "\n";
    writeText(path, text);
    capture::ClockTable table;
    ASSERT_TRUE(capture::readClockTable(path.c_str(), table));
    EXPECT_EQ(256u, table.count);
    EXPECT_NE(nullptr, capture::findClockTableEntry(table, 256));
    EXPECT_EQ(nullptr, capture::findClockTableEntry(table, 257));
}

TEST_F(ClockTableFile, MissingFileOrNullPathCannotBeRead) {
    capture::ClockTable table;
    // Nothing has been written to path in this test, so the file is absent.
    EXPECT_FALSE(capture::readClockTable(path.c_str(), table));
    EXPECT_FALSE(capture::readClockTable(nullptr, table));
}

}  // namespace
}  // namespace omra::testing
