// The measurement files: address/value, results and sample-data files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "omra/omra.h"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

// Fills the restore buffers before a call, so that an entry the call does not store still shows. A
// restored field has two hexadecimal digits at most, 0xFF, so no stored value can be taken for
// this one.
constexpr std::uint32_t untouched = 0xDEADBEEF;

// Each test gets its own fixture and so its own directory, where path does not exist until
// something writes it. The missing path runs through directories that are not created, which makes
// opening it fail with ENOENT even for writing. dir has to stay the first member, since the two
// paths are initialised from it.
class MeasurementFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("file.txt");
    std::string missing = dir.file("no/such/dir/file.txt");
};

// ---- address/value files ----

TEST_F(MeasurementFiles, AddressValuePairsInLowerCaseHexOfAtLeastTwoDigits) {
    // The widths run from one digit to eight: 0x5 is padded to 05, while 0x1A3 and 0xABCDEF01 keep
    // all their digits, so two is a minimum and nothing is cut off.
    const std::uint32_t addresses[] = {0x5, 0x1A3, 0x0, 0xABCDEF01};
    const std::uint32_t values[] = {0x0A, 0x05, 0xFFFF, 0x7};
    ASSERT_EQ(0, omraStoreSPISettingsToFile(path.c_str(), 4, addresses, values));
    EXPECT_EQ("Address\tValue\n05\t0a\n1a3\t05\n00\tffff\nabcdef01\t07\n", readText(path));

    // The second store goes to the same path: the four earlier rows must be gone, which shows that
    // the file is replaced and not appended to.
    ASSERT_EQ(0, omraStoreSPISettingsToFile(path.c_str(), 0, addresses, values));
    EXPECT_EQ("Address\tValue\n", readText(path));
}

// A case may have at most eight lines after the first, because the test hands over buffers of
// eight entries and the call is given no size.
struct RestoreCase {
    const char *name;
    const char *file;
    std::vector<std::uint32_t> addresses, values;  // what is stored, in order
};

class AddressValueRestore : public MeasurementFiles,
                            public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(AddressValueRestore, StoresOnePairPerLineAfterTheFirst) {
    const RestoreCase &c = GetParam();
    writeText(path, c.file);
    // The call reports no count of pairs, so the number stored is checked through the entries that
    // keep their fill.
    std::vector<std::uint32_t> addresses(8, untouched), values(8, untouched);
    ASSERT_EQ(0, omraRestoreSPISettingsFromFile(path.c_str(), addresses.data(), values.data()));
    auto expectedA = c.addresses, expectedV = c.values;
    // Padding the expected lists to eight with the same fill makes the comparison fail on one pair
    // too many as well as on one too few.
    expectedA.resize(8, untouched);
    expectedV.resize(8, untouched);
    EXPECT_EQ(expectedA, addresses);
    EXPECT_EQ(expectedV, values);
}

// The two-digit limit splits a wider number: in 1a3, the address takes 1a and the value takes the
// 3 left over, so the 05 after the tab is not read. Files with wider numbers therefore do not come
// back as they were stored. The same rule reads 1F2E as a pair without any blank between. A line
// with one field only, such as 33, stores zero for both, and a line that does not match still uses
// up an entry, which keeps 44 and 55 at index 4.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressValueRestore,
    ::testing::Values(
        RestoreCase{"WrittenPairs", "Address\tValue\n05\t0a\nff\t00\n", {0x05, 0xFF}, {0x0A, 0x00}},
        RestoreCase{"FieldsTakeTwoDigitsAtMost", "Address\tValue\n1a3\t05\n00\tffff\n",
                    {0x1A, 0x00}, {0x3, 0xFF}},
        RestoreCase{"HeadingOnly", "Address\tValue\n", {}, {}},
        RestoreCase{"EmptyFile", "", {}, {}},
        RestoreCase{"FirstLineIsNeverRead", "10\t20\n30\t40\n", {0x30}, {0x40}},
        RestoreCase{"LinesThatDoNotMatchStoreZeros",
                    "Address\tValue\n11\t22\n\nnote\n33\n44\t55\n", {0x11, 0, 0, 0, 0x44},
                    {0x22, 0, 0, 0, 0x55}},
        // A field is hexadecimal digits only: a sign or a prefix is no match.
        RestoreCase{"SignedFieldDoesNotMatch", "Address\tValue\n0-A\n-1\t05\n0A\t+5\n0x5\t06\n",
                    {0, 0, 0, 0}, {0, 0, 0, 0}},
        RestoreCase{"BlanksBeforeEitherFieldAndUpperCaseDigits",
                    "Address\tValue\n 7\t \tB\n1F2E\n", {0x07, 0x1F}, {0x0B, 0x2E}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeasurementFiles, AddressValueOpeningFailuresReturnErrno) {
    const std::uint32_t one = 1;
    EXPECT_EQ(ENOENT, omraStoreSPISettingsToFile(missing.c_str(), 1, &one, &one));
    // Single variables are enough here, as a failed opening must return before it stores anything.
    std::uint32_t a = untouched, v = untouched;
    EXPECT_EQ(ENOENT, omraRestoreSPISettingsFromFile(missing.c_str(), &a, &v));
    EXPECT_EQ(untouched, a);
    EXPECT_EQ(untouched, v);
}

// ---- sample-data files ----

std::string linesOf(const std::vector<std::uint16_t> &samples) {
    std::string out;
    // The longest line is 65535 with its line end and terminating zero, seven characters.
    char line[16];
    for (auto s : samples) {
        std::snprintf(line, sizeof line, "%d\n", int(s));
        out += line;
    }
    return out;
}

TEST_F(MeasurementFiles, SampleFilesHoldOneDecimalPerLine) {
    // 65535 and 32768 would print as negative numbers if the samples were taken as signed 16-bit
    // values.
    const std::vector<std::uint16_t> ch0 = {0, 65535, 1, 42, 10000};
    const std::vector<std::uint16_t> ch1 = {9, 99, 999, 9999, 32768};
    const std::string p1 = dir.file("ch1.txt");
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(path.c_str(), p1.c_str(), 5, ch0.data(),
                                                ch1.data()));
    EXPECT_EQ("0\n65535\n1\n42\n10000\n", readText(path));
    EXPECT_EQ("9\n99\n999\n9999\n32768\n", readText(p1));
}

TEST_F(MeasurementFiles, SampleFilesSpanManyBlocks) {
    std::vector<std::uint16_t> ch0(100000), ch1(100000);
    for (std::size_t i = 0; i < ch0.size(); ++i) {
        // The product wraps modulo 65536, for example 9 * 7919 = 71271 gives 5735, while the other
        // channel counts down and starts again at 65535 after 65536 samples. The differing
        // patterns make a lost, repeated or swapped block show.
        ch0[i] = std::uint16_t(i * 7919);
        ch1[i] = std::uint16_t(65535 - i);
    }
    const std::string p1 = dir.file("ch1.txt");
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(path.c_str(), p1.c_str(),
                                                std::uint32_t(ch0.size()), ch0.data(),
                                                ch1.data()));
    EXPECT_EQ(linesOf(ch0), readText(path));
    EXPECT_EQ(linesOf(ch1), readText(p1));
}

TEST_F(MeasurementFiles, CountZeroLeavesTwoEmptyFiles) {
    const std::string p1 = dir.file("ch1.txt");
    // Old content in both files shows that they are emptied even when there is no sample to write.
    writeText(path, "old\n");
    writeText(p1, "old\n");
    const std::uint16_t none = 0;
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(path.c_str(), p1.c_str(), 0, &none, &none));
    EXPECT_EQ("", readText(path));
    EXPECT_EQ("", readText(p1));
}

TEST_F(MeasurementFiles, SampleFileOpeningFailures) {
    const std::uint16_t ch0[] = {1, 2}, ch1[] = {3, 4};
    // The first file is written although the second cannot be opened, so an error code does not
    // mean that nothing was stored.
    EXPECT_EQ(ENOENT,
              omraStoreAcquisitionDataToFile(path.c_str(), missing.c_str(), 2, ch0, ch1));
    EXPECT_EQ("1\n2\n", readText(path));  // the first file stays written

    const std::string p1 = dir.file("ch1.txt");
    // With the paths exchanged the first opening fails, and the second file must not even be
    // created.
    EXPECT_EQ(ENOENT, omraStoreAcquisitionDataToFile(missing.c_str(), p1.c_str(), 2, ch0, ch1));
    EXPECT_FALSE(std::filesystem::exists(p1));
}

// ---- results file ----

const std::string heading =
    "Name\tFin\tFs\tVin\tENOB\tSINAD_C\tSNR_C\tSNR_FS\tSFDR_C\tSFDR_FS\tTHD\tNF\tH2\tH3\tH4\tH5"
    "\tH6\n"
    "\t(MHz)\t(MHz)\t(dBFS)\t-\t(dBc)\t(dBc)\t(dBFS)\t(dBc)\t(dBFS)\t(dBc)\t(dBFS)\t(dBc)\t(dBc)"
    "\t(dBc)\t(dBc)\t(dBc)\n";

FFTResults numbered() {
    // Field k holds k + 1, so each column shows which field it printed.
    FFTResults r;
    double *fields = &r.Fin;
    // The numbers follow the order of the sixteen doubles from Fin on, so adding or moving a field
    // changes the row the results test expects.
    for (int k = 0; k < 16; ++k) fields[k] = k + 1;
    return r;
}

TEST_F(MeasurementFiles, ResultsFileGetsItsHeadingOnceAndARowPerCall) {
    const FFTResults r = numbered();
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "first", 1, "-- run 1 --", &r));
    // The third argument decides about the line of text before the row: 1 writes it, 2 leaves it
    // out. The third call passes 1 again and gets its text line, but no second heading, because
    // the file exists by then.
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "second", 2, "not written", &r));
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "third", 1, "-- run 3 --", &r));
    // 6.00 stands before 5.00 because the SINAD_C column comes before SNR_C, while the fields are
    // in the opposite order.
    const std::string row =
        "\t1.00\t2.00\t3.00\t4.00\t6.00\t5.00\t7.00\t8.00\t9.00\t10.00\t11.00\t12.00\t13.00"
        "\t14.00\t15.00\t16.00\n";
    EXPECT_EQ(heading + "-- run 1 --\nfirst" + row + "second" + row + "-- run 3 --\nthird" + row,
              readText(path));
}

TEST_F(MeasurementFiles, ResultsAppendToAnExistingFileWithoutHeading) {
    // The existing content is not a heading, so it is the file's presence and not its text that
    // suppresses the heading.
    writeText(path, "kept\n");
    FFTResults r{};
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "n", 0, "", &r));
    EXPECT_EQ("kept\nn\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00"
              "\t0.00\t0.00\t0.00\t0.00\n",
              readText(path));
}

struct NumberCase {
    double value;
    const char *text;
};

class ResultNumbers : public MeasurementFiles, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ResultNumbers, PrintWithTwoDecimals) {
    FFTResults r{};
    // Two different values here pin down the exchanged column order by field name: 58 must print
    // before 60.
    r.SNR_C = 60;
    r.SINAD_C = 58;
    // H6 is the last column, so the text under test ends the row.
    r.H6 = GetParam().value;
    ASSERT_EQ(0, omraStoreResultsToFile(path.c_str(), "x", 0, "", &r));
    const std::string text = readText(path);
    // The file is new for each case and starts with the heading; cutting off that length leaves
    // the row alone.
    const std::string row = text.substr(heading.size());
    EXPECT_EQ(std::string("x\t0.00\t0.00\t0.00\t0.00\t58.00\t60.00\t0.00\t0.00\t0.00\t0.00\t0.00"
                          "\t0.00\t0.00\t0.00\t0.00\t") +
                  GetParam().text + "\n",
              row);
}

// A small negative value rounds to zero but keeps its sign, -0.004 giving -0.00, and a large one
// prints in full without an exponent.
INSTANTIATE_TEST_SUITE_P(Table, ResultNumbers,
                         ::testing::Values(NumberCase{5, "5.00"}, NumberCase{-0.004, "-0.00"},
                                           NumberCase{1234.567, "1234.57"},
                                           NumberCase{0.5, "0.50"}, NumberCase{-87.126, "-87.13"},
                                           NumberCase{1e6, "1000000.00"}));

TEST_F(MeasurementFiles, ResultsOpeningFailureReturnsErrno) {
    const FFTResults r{};
    EXPECT_EQ(ENOENT, omraStoreResultsToFile(missing.c_str(), "n", 1, "h", &r));
}

// ---- every writer ----

TEST_F(MeasurementFiles, EveryOutcomeClosesItsFiles) {
    // A negative count means that this platform offers no way to count, and the comparison at the
    // end would prove nothing.
    if (openFileCount() < 0) GTEST_SKIP() << "open files cannot be counted here";
    const StoreSettings settings{};
    const FFTResults results{};
    const std::uint32_t pair[] = {1, 2};
    const std::uint16_t samples[] = {1, 2};
    std::uint32_t numbers[11];
    char text[4][64] = {};
    std::uint32_t a[4], v[4];
    const std::string results1 = dir.file("results");
    // Taken before the first call, so that a file left open by any of the calls below raises the
    // final count.
    const long before = openFileCount();

    EXPECT_EQ(0, omraStoreSettingsToFile(path.c_str(), "d", &settings, "h", "f", "c"));
    EXPECT_EQ(0, omraRestoreSettingsFromFile(path.c_str(), text[0], &numbers[0], &numbers[1],
                                             &numbers[2], &numbers[3], &numbers[4], &numbers[5],
                                             &numbers[6], &numbers[7], &numbers[8], &numbers[9],
                                             &numbers[10], text[1], text[2], text[3]));
    EXPECT_EQ(0, omraStoreSPISettingsToFile(path.c_str(), 2, pair, pair));
    EXPECT_EQ(0, omraRestoreSPISettingsFromFile(path.c_str(), a, v));
    // The failure comes when the first file has already been opened, the path on which a handle is
    // most easily left behind.
    EXPECT_EQ(ENOENT, omraStoreAcquisitionDataToFile(path.c_str(), missing.c_str(), 2, samples,
                                                     samples));
    EXPECT_EQ(0, omraStoreResultsToFile(results1.c_str(), "r", 1, "h", &results));  // new file
    EXPECT_EQ(0, omraStoreResultsToFile(results1.c_str(), "r", 1, "h", &results));  // existing

    EXPECT_EQ(before, openFileCount());
}


std::string readBytes(const std::string &path) {
    // Binary mode turns off the translation of line ends, so that a carriage return on Windows
    // stays visible.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(MeasurementFiles, EveryWriterUsesThePlatformsLineEnds) {
#ifdef _WIN32
    const std::string lineEnd = "\r\n";
#else
    const std::string lineEnd = "\n";
#endif
    const std::uint16_t samples[] = {1, 2};
    const std::uint32_t pair[] = {1, 2};
    const std::uint16_t address = 0x21;
    const std::uint8_t value = 0x07;
    const StoreSettings settings{};
    const FFTResults results{};
    ASSERT_EQ(0, omraWriteRegListToFile(dir.file("list").c_str(), "n", &address, &value, 1, 1));
    ASSERT_EQ(0, omraStoreSettingsToFile(dir.file("settings").c_str(), "d", &settings, "h", "f",
                                         "c"));
    ASSERT_EQ(0, omraStoreSPISettingsToFile(dir.file("pairs").c_str(), 2, pair, pair));
    ASSERT_EQ(0, omraStoreAcquisitionDataToFile(dir.file("ch0").c_str(), dir.file("ch1").c_str(),
                                                2, samples, samples));
    ASSERT_EQ(0, omraStoreResultsToFile(dir.file("results").c_str(), "r", 1, "h", &results));

    // A file written above is checked only if its name is in this list, so a further writer needs
    // an entry in both places.
    for (const char *name : {"list", "settings", "pairs", "ch0", "ch1", "results"}) {
        const std::string bytes = readBytes(dir.file(name));
        std::string expected = readText(dir.file(name));
        std::string withEnds;
        for (char c : expected) {
            // Builds the expected bytes from the text form: 1\n2\n becomes 1\r\n2\r\n on Windows
            // and stays as it is elsewhere. This also catches a writer that mixes both kinds of
            // line end.
            if (c == '\n')
                withEnds += lineEnd;
            else
                withEnds += c;
        }
        EXPECT_EQ(withEnds, bytes) << name;
    }
}

}  // namespace
}  // namespace omra::testing
