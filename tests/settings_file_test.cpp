// Writing and reading the test-settings file.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "omra/omra.h"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

// Marks a number that the restore did not write. Zero could not serve, because a numeric line that
// fails to match stores zero.
constexpr std::uint32_t untouched = 0xDEADBEEF;

// What a restore delivered, with every output prefilled so that an output
// left alone can be told from one written.
struct Restored {
    // The default fill lets text() end right after whatever was written; a letter instead exposes
    // even a single terminator written into a buffer.
    explicit Restored(char fill = '\0') {
        for (auto *text : {&device, &lineHeader, &filePath, &comments}) text->fill(fill);
        numbers.fill(untouched);
    }
    std::array<char, 64> device{}, lineHeader{}, filePath{}, comments{};
    std::array<std::uint32_t, 11> numbers{};

    std::int32_t restore(const std::string &path) {
        auto &n = numbers;
        return omraRestoreSettingsFromFile(path.c_str(), device.data(), &n[0], &n[1], &n[2],
                                           &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9],
                                           &n[10], lineHeader.data(), filePath.data(),
                                           comments.data());
    }
    // The length is bounded by the buffer, since one filled with letters has no terminator.
    static std::string text(const std::array<char, 64> &buffer) {
        return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
};

const StoreSettings sample = {12, 125000000, 10100000, 65536, 1, 0, 1, 2, 0, 8, 1};

// Copies the raw bytes, so StoreSettings must be exactly eleven 32-bit members in the order of the
// file; a larger struct would overrun `out`. A signed -1 becomes 0xFFFFFFFF.
std::array<std::uint32_t, 11> bitsOf(const StoreSettings &s) {
    std::array<std::uint32_t, 11> out;
    std::memcpy(out.data(), &s, sizeof s);
    return out;
}

class SettingsFile : public ::testing::Test {
protected:
    // Must be declared before `path`, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    TempDir dir;
    std::string path = dir.file("settings.txt");

    // A failed ASSERT returns from this helper only, so the calling test goes on; it is also why
    // the return type is void.
    void store(const char *device, const StoreSettings &s, const char *header, const char *file,
               const char *comments) {
        ASSERT_EQ(0, omraStoreSettingsToFile(path.c_str(), device, &s, header, file, comments));
    }
};

// Fifteen labelled lines and an empty sixteenth. Numbers are written as signed decimals, and only
// the resolution carries a unit.
TEST_F(SettingsFile, WritesSixteenLines) {
    const StoreSettings s = {14, 250, -3, 4096, 1, 2, 0, 1, 1, 10, 0};
    store("ADC14", s, "run one", "C:\\data\\x.txt", "first try");
    EXPECT_EQ("Device: ADC14\n"
              "Resolution: 14 bit\n"
              "Fs: 250\n"
              "Fin: -3\n"
              "Number of samples: 4096\n"
              "Data stream: 1\n"
              "Data encoding: 2\n"
              "Coherency: 0\n"
              "Fixed parameter: 1\n"
              "Enable FFT averaging: 1\n"
              "Number of trials: 10\n"
              "Store to file: 0\n"
              "Line header: run one\n"
              "File path: C:\\data\\x.txt\n"
              "Comments: first try\n"
              "\n",
              readText(path));
}

TEST_F(SettingsFile, RoundTripKeepsEveryNumberAsItsBits) {
    // Negative values and both ends of the signed range go out as decimals and come back through
    // unsigned outputs, so only the bit patterns can be compared.
    const StoreSettings s = {12, -1, INT32_MIN, INT32_MAX, -7, 0, 1, 2, 3, 4, 5};
    store("ADC12", s, "header", "out.txt", "fine");
    Restored r;
    ASSERT_EQ(0, r.restore(path));
    EXPECT_EQ(bitsOf(s), r.numbers);
    EXPECT_EQ(0xFFFFFFFFu, r.numbers[1]);
    EXPECT_EQ("ADC12", Restored::text(r.device));
    EXPECT_EQ("header", Restored::text(r.lineHeader));
    EXPECT_EQ("out.txt", Restored::text(r.filePath));
    EXPECT_EQ("fine", Restored::text(r.comments));
}

struct WordCase {
    const char *name;
    std::string written;
    std::string before;  // what the caller's buffers held
    std::string after;
};

class SettingsWords : public SettingsFile, public ::testing::WithParamInterface<WordCase> {};

// The same text in all four text fields comes back the same way in each.
TEST_P(SettingsWords, TextFieldsGiveBackTheirFirstWord) {
    const WordCase &c = GetParam();
    const char *t = c.written.c_str();
    // Even the longest case fits the reader's 99 characters a line: "Line header: " takes 13, the
    // text 82 and the newline 1, which makes 96.
    store(t, sample, t, t, t);
    Restored r;
    // Laid over the start of each buffer without a terminator; the zeros behind it from Restored
    // end the text.
    for (auto *buffer : {&r.device, &r.lineHeader, &r.filePath, &r.comments})
        std::memcpy(buffer->data(), c.before.data(), c.before.size());
    ASSERT_EQ(0, r.restore(path));
    EXPECT_EQ(c.after, Restored::text(r.device));
    EXPECT_EQ(c.after, Restored::text(r.lineHeader));
    EXPECT_EQ(c.after, Restored::text(r.filePath));
    EXPECT_EQ(c.after, Restored::text(r.comments));
    // A text too long to be read does not disturb the numbers on the lines after it.
    EXPECT_EQ(bitsOf(sample), r.numbers);
}

// A word of 49 characters is the longest delivered; from 50 on the buffer keeps its old content
// instead of a shortened word. The last case shows that the word is copied without a terminator:
// "ab" over "XXXXXX" gives "abXXXX", so callers have to clear their buffers first.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWords,
    ::testing::Values(WordCase{"ThreeWords", "first second third", "", "first"},
                      WordCase{"LeadingBlanks", "   spaced out", "", "spaced"},
                      WordCase{"TabSeparated", "one\ttwo", "", "one"},
                      WordCase{"FortyNineCharacters", std::string(49, 'w'), "",
                               std::string(49, 'w')},
                      WordCase{"FiftyCharactersReadAsNothing", std::string(50, 'w'), "old",
                               "old"},
                      WordCase{"EightyCharactersReadAsNothing", std::string(80, 'w') + " x",
                               "old", "old"},
                      WordCase{"EmptyTextCopiesNothing", "", "kept", "kept"},
                      WordCase{"ShorterWordLeavesTheTail", "ab", "XXXXXX", "abXXXX"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsFile, EmptyCommentsAreWrittenAsTheBareLabel) {
    store("d", sample, "h", "f", "");
    // The blank after the colon stays even with no text, and the second newline is the empty
    // sixteenth line.
    EXPECT_NE(std::string::npos, readText(path).find("\nComments: \n\n"));
}

TEST_F(SettingsFile, LongDeviceNameShiftsEveryLaterLine) {
    // Line 1 is longer than 99 characters: its rest is read as line 2, and
    // every later line is taken for the next line number, which it never
    // matches.
    const std::string device(95, 'n');
    // "Device: " and 95 characters make 103, more than one read takes in.
    store(device.c_str(), sample, "header", "file", "comments");
    Restored r('Z');
    ASSERT_EQ(0, r.restore(path));
    // Zero and not `untouched`: each numeric line was reached, failed to match its label and
    // stored zero. The text fields, in contrast, are left as they were.
    EXPECT_EQ((std::array<std::uint32_t, 11>{}), r.numbers);
    for (const auto *buffer : {&r.device, &r.lineHeader, &r.filePath, &r.comments})
        EXPECT_EQ(std::string(64, 'Z'), std::string(buffer->data(), buffer->size()));
}

TEST_F(SettingsFile, ShortFileLeavesMissingOutputsAlone) {
    store("dev", sample, "header", "file", "comments");
    std::string text = readText(path);
    std::size_t end = 0;
    // After ten rounds `end` is just past the tenth newline, so the cut keeps the device and the
    // first nine numbers, up to the averaging flag.
    for (int i = 0; i < 10; ++i) end = text.find('\n', end) + 1;
    writeText(path, text.substr(0, end));

    Restored r;
    ASSERT_EQ(0, r.restore(path));
    const auto expected = bitsOf(sample);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(expected[i], r.numbers[i]) << i;
    EXPECT_EQ(untouched, r.numbers[9]);
    EXPECT_EQ(untouched, r.numbers[10]);
    EXPECT_EQ("dev", Restored::text(r.device));
    // Empty only because the buffers were prefilled with zeros; the restore did not reach these
    // lines.
    EXPECT_EQ("", Restored::text(r.lineHeader));
    EXPECT_EQ("", Restored::text(r.filePath));
    EXPECT_EQ("", Restored::text(r.comments));
}

TEST_F(SettingsFile, LinesAfterTheFifteenthAreIgnored) {
    store("dev", sample, "header", "file", "comments");
    std::string text = readText(path);
    // These labels are valid and would overwrite earlier results if lines were recognised by label
    // alone. The reader goes by line number, so they change nothing.
    text += "Comments: late\nDevice: other\nFs: 1\n";
    writeText(path, text);
    Restored r;
    ASSERT_EQ(0, r.restore(path));
    EXPECT_EQ("comments", Restored::text(r.comments));
    EXPECT_EQ("dev", Restored::text(r.device));
    EXPECT_EQ(bitsOf(sample), r.numbers);
}

TEST_F(SettingsFile, NumericLineThatDoesNotMatchStoresZero) {
    // Seven lines only: the device and numbers[0] to numbers[5]. The eighth line is absent, so
    // numbers[6] must stay untouched, while a line that is present but unreadable gives zero.
    writeText(path,
              "Device: d\n"
              "Resolution:12 bit\n"    // no blank after the colon still matches
              "Fs: abc\n"              // no number
              "Fin 7\n"                // label differs
              "Number  of\tsamples: +9\n"  // blanks in a label match any run of blanks
              "Data stream: -\n"
              "Data encoding:\n");
    Restored r;
    ASSERT_EQ(0, r.restore(path));
    EXPECT_EQ(12u, r.numbers[0]);
    EXPECT_EQ(0u, r.numbers[1]);
    // Without its colon the label does not match, so the 7 after it is not taken.
    EXPECT_EQ(0u, r.numbers[2]);
    // The sign of "+9" is accepted, whereas the lone "-" on the next line is no number and gives
    // zero.
    EXPECT_EQ(9u, r.numbers[3]);
    EXPECT_EQ(0u, r.numbers[4]);
    EXPECT_EQ(0u, r.numbers[5]);
    EXPECT_EQ(untouched, r.numbers[6]);
}

TEST_F(SettingsFile, FailedOpeningReturnsItsErrnoAndTouchesNothing) {
    // The parent directories do not exist, so opening fails for writing as well as for reading.
    const std::string missing = dir.file("no/such/dir/settings.txt");
    EXPECT_EQ(ENOENT, omraStoreSettingsToFile(missing.c_str(), "d", &sample, "h", "f", "c"));
    // A fill other than zero shows that the failed restore does not even clear the device buffer.
    Restored r('Q');
    EXPECT_EQ(ENOENT, r.restore(missing));
    EXPECT_EQ((std::array<std::uint32_t, 11>{untouched, untouched, untouched, untouched,
                                             untouched, untouched, untouched, untouched,
                                             untouched, untouched, untouched}),
              r.numbers);
    EXPECT_EQ(std::string(64, 'Q'), std::string(r.device.data(), 64));
}

}  // namespace
}  // namespace omra::testing
