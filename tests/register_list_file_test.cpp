// Writing register list files and replaying them into the converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adc/register_list_file.hpp"
#include "bench_fixture.hpp"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

using sim::Op;

// One register write as the converter received it. The defaulted comparison lets whole vectors of
// writes be checked at once.
struct Sent {
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const Sent &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Sent.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Sent &s, std::ostream *os) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04X=0x%02X", s.address, s.value);
    *os << text;
}

class RegisterListFile : public BenchTest {
protected:
    std::uint32_t handle = openConverter();
    // Declared before path, because members are initialised in declaration order and path is built
    // from dir.
    TempDir dir;
    std::string path = dir.file("list.txt");

    std::vector<Sent> sent() {
        std::vector<Sent> out;
        for (const auto &w : parts().converter->writes) {
            // A non-fatal check, since ASSERT macros cannot be used in a function that returns a
            // value. at(0) then throws on an empty write instead of reading past its end.
            EXPECT_EQ(1u, w.bytes.size());
            out.push_back({w.address, w.bytes.at(0)});
        }
        return out;
    }
};

TEST_F(RegisterListFile, WrittenAtWidth6AndReplayedInOrder) {
    // Rows: a short name, one that fills the width (no NUL), an empty one, a pause.
    const char names[] = "abc\0\0\0LONGNM\0xxxxxpause\0";
    // The names are packed six characters per row without separators, so row i starts at offset 6
    // * i. Anything after a NUL in a row is ignored: the x characters of the third row come out as
    // spaces.
    const std::uint16_t addresses[] = {0x0105, 0x0021, 0x1FFF, 0xFFFF};
    const std::uint8_t values[] = {0x3C, 0x00, 0xA5, 0x00};
    ASSERT_EQ(0, omraWriteRegListToFile(path.c_str(), names, addresses, values, 6, 4));
    // Names are padded to the width, and numbers are lower-case hex of fixed length, four digits
    // for the address and two for the value.
    EXPECT_EQ("abc   \t0105\t3c\n"
              "LONGNM\t0021\t00\n"
              "      \t1fff\ta5\n"
              "pause \tffff\t00\n",
              readText(path));

    ASSERT_EQ(0, omraWriteFileToReg(&handle, path.c_str()));
    EXPECT_EQ((std::vector<Sent>{{0x0105, 0x3C}, {0x0021, 0x00}, {0x1FFF, 0xA5}}), sent());
    // The 0xFFFF row is written like any other, but replayed as a 200 ms wait with no write.
    EXPECT_EQ((std::vector<std::uint32_t>{10, 10, 10, 200}), sleeps(bench()));
}

TEST_F(RegisterListFile, WriterEmptiesAnExistingFile) {
    // The old text is longer than the new line, so any part that was not truncated would show up
    // behind it.
    writeText(path, "old line one\nold line two\nold line three\n");
    const std::uint16_t address = 0x0008;
    const std::uint8_t value = 0x0E;
    ASSERT_EQ(0, omraWriteRegListToFile(path.c_str(), "m", &address, &value, 1, 1));
    EXPECT_EQ("m\t0008\t0e\n", readText(path));
}

TEST_F(RegisterListFile, WriterRefusesBadArgumentsWithoutCreatingTheFile) {
    const std::uint16_t a[] = {1};
    const std::uint8_t v[] = {1};
    const char *p = path.c_str();
    // Each call spoils one argument. They must be refused before the file is opened, or the
    // existence check below would find an empty file.
    EXPECT_EQ(1, omraWriteRegListToFile(nullptr, "n", a, v, 1, 1));
    EXPECT_EQ(1, omraWriteRegListToFile(p, nullptr, a, v, 1, 1));
    EXPECT_EQ(1, omraWriteRegListToFile(p, "n", nullptr, v, 1, 1));
    EXPECT_EQ(1, omraWriteRegListToFile(p, "n", a, nullptr, 1, 1));
    EXPECT_EQ(1, omraWriteRegListToFile(p, "n", a, v, 0, 1));
    EXPECT_EQ(1, omraWriteRegListToFile(p, "n", a, v, 1, 0));
    EXPECT_FALSE(std::filesystem::exists(path));
    // Valid arguments with a folder that does not exist give the same status 1.
    EXPECT_EQ(1, omraWriteRegListToFile(dir.file("no/such/dir.txt").c_str(), "n", a, v, 1, 1));
}

// name becomes part of the test name, so it may hold only letters and digits. sent and sleeps are
// the complete expected effects, both empty when the file is refused.
struct ReplayCase {
    const char *name;
    const char *file;
    std::int32_t status;
    std::vector<Sent> sent;
    std::vector<std::uint32_t> sleeps;
};

class Replay : public RegisterListFile, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, SendsWhatTheFileHolds) {
    const ReplayCase &c = GetParam();
    writeText(path, c.file);
    // Status, writes and waits are compared separately, so a refused file that had already sent
    // its good first row would be caught.
    EXPECT_EQ(c.status, omraWriteFileToReg(&handle, path.c_str()));
    EXPECT_EQ(c.sent, sent());
    EXPECT_EQ(c.sleeps, sleeps(bench()));
}

// Text before the first tab is skipped, and a run of tabs counts as one separator. An address that
// is not hex acts as a pause, but a short or cut-off field refuses the whole file: the valid 0021
// row ahead of it is not sent either, so parsing finishes before sending starts. A file without
// any entry is also refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Replay,
    ::testing::Values(
        ReplayCase{"PauseSendsNothing", "wait\tffff\t00\n", 0, {}, {200}},
        ReplayCase{"BadAddressIsAPause", "r\tzz05\t3c\nr\t0021\t07\n", 0, {{0x21, 0x07}},
                   {200, 10}},
        ReplayCase{"NameCharactersNeverSent", "  x 7f ff\t\t0021\t\t\t7f\n", 0, {{0x21, 0x7F}},
                   {10}},
        ReplayCase{"UpperCaseDigits", "R\t010A\t3C\n", 0, {{0x010A, 0x3C}}, {10}},
        ReplayCase{"NoLineEndAtTheEnd", "r\t0021\t07", 0, {{0x21, 0x07}}, {10}},
        ReplayCase{"TrailingEmptyLinesSendNothing", "r\t0105\t3c\n\n\n", 0, {{0x0105, 0x3C}},
                   {10}},
        ReplayCase{"TwoEntriesOnOneLine", "\t0021\t07\t0022\t08\n", 0,
                   {{0x21, 0x07}, {0x22, 0x08}}, {10, 10}},
        ReplayCase{"SingleDigitValueRefusesTheFile", "r\t0021\t07\nr\t0105\t5\n", 1, {}, {}},
        ReplayCase{"ValueCutByEndOfFile", "r\t0021\t07\nr\t0105\t3", 1, {}, {}},
        ReplayCase{"AddressCutByEndOfFile", "r\t0021\t07\nr\t01", 1, {}, {}},
        ReplayCase{"EmptyFile", "", 1, {}, {}},
        ReplayCase{"NoTabAnywhere", "name 0105 3c\nother\n", 1, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RegisterListFile, MoreThan256EntriesAreAllSent) {
    std::string text;
    std::vector<Sent> expected;
    for (int i = 0; i < 300; ++i) {
        char line[32];
        // The value repeats after 256 rows, so row 256 has value 00 while its address, 1100, is
        // still unique.
        std::snprintf(line, sizeof line, "r%d\t%04x\t%02x\n", i, 0x1000 + i, i & 0xFF);
        text += line;
        expected.push_back({std::uint16_t(0x1000 + i), std::uint8_t(i)});
    }
    writeText(path, text);
    ASSERT_EQ(0, omraWriteFileToReg(&handle, path.c_str()));
    EXPECT_EQ(expected, sent());
    // 300 writes with 10 ms after each.
    EXPECT_EQ(3000u, bench().sleptMs());
}

TEST_F(RegisterListFile, FailedWriteReturns1AndKeepsEarlierEntries) {
    writeText(path, "a\t0021\t01\nb\t0022\t02\nc\t0023\t03\n");
    // The file is valid, so sending starts, and the second write fails. The caller gets 1 instead
    // of the engine's 0x44, the first register stays written and the third is not attempted.
    bench().faults.failNth(Op::writeTransaction, 2, 0x44);
    EXPECT_EQ(1, omraWriteFileToReg(&handle, path.c_str()));
    EXPECT_EQ((std::vector<Sent>{{0x21, 0x01}}), sent());
    EXPECT_EQ(2u, bench().transactions().size());
}

TEST_F(RegisterListFile, ReplayRefusesBadArgumentsWithoutTraffic) {
    writeText(path, "a\t0021\t01\n");
    std::uint32_t zero = 0;
    EXPECT_EQ(1, omraWriteFileToReg(nullptr, path.c_str()));
    // Replay refuses a zero handle itself, so not even a failed transaction is logged.
    EXPECT_EQ(1, omraWriteFileToReg(&zero, path.c_str()));
    EXPECT_EQ(1, omraWriteFileToReg(&handle, nullptr));
    EXPECT_EQ(1, omraWriteFileToReg(&handle, dir.file("missing.txt").c_str()));
    EXPECT_TRUE(bench().log.empty());
}

TEST_F(RegisterListFile, EveryOutcomeClosesTheFile) {
    if (openFileCount() < 0) GTEST_SKIP() << "open files cannot be counted here";
    const std::uint16_t address = 0x0021;
    const std::uint8_t value = 0x07;
    // Taken before the first call, so one file left open by any of the outcomes below makes the
    // final count differ.
    const long before = openFileCount();

    EXPECT_EQ(0, omraWriteRegListToFile(path.c_str(), "n", &address, &value, 1, 1));
    EXPECT_EQ(0, omraWriteFileToReg(&handle, path.c_str()));
    writeText(path, "r\t0021\t5\n");  // refused before sending
    EXPECT_EQ(1, omraWriteFileToReg(&handle, path.c_str()));
    writeText(path, "");  // no entry
    EXPECT_EQ(1, omraWriteFileToReg(&handle, path.c_str()));
    writeText(path, "r\t0021\t07\n");
    // The fault counts from here, as the successful replay above has already made a write.
    bench().faults.failNth(Op::writeTransaction, 1, 0x44);
    EXPECT_EQ(1, omraWriteFileToReg(&handle, path.c_str()));

    EXPECT_EQ(before, openFileCount());
}

// The result is signed because -1 reports a bad field.
struct HexCase {
    const char *field;
    std::int32_t value;
};

class HexField : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexField, Parses) {
    EXPECT_EQ(GetParam().value, adc::parseHexField(GetParam().field)) << GetParam().field;
}

// Parsing stops after eight digits, so 123456789 gives 0x12345678. 80000000 sets the sign bit and
// comes back negative without being an error. Spaces, line ends and an 0x prefix are refused, as
// is the byte FF, which is a negative number where char is signed.
INSTANTIATE_TEST_SUITE_P(
    Table, HexField,
    ::testing::Values(HexCase{"", -1}, HexCase{"0", 0}, HexCase{"ffff", 0xFFFF},
                      HexCase{"AbCd", 0xABCD}, HexCase{"7fffffff", 0x7FFFFFFF},
                      HexCase{"80000000", std::int32_t(0x80000000u)},
                      HexCase{"123456789", 0x12345678}, HexCase{"12g4", -1},
                      HexCase{" 1", -1}, HexCase{"1\n", -1}, HexCase{"\xff", -1},
                      HexCase{"0x10", -1}));

}  // namespace
}  // namespace omra::testing
