// The divider search and the clock table entry it appends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture/divider_search.hpp"
#include "omra/omra.h"
#include "temp_dir.hpp"

namespace omra::testing {
namespace {

struct SearchCase {
    std::uint32_t rate;
    std::uint8_t window;
    int result;
    int M;
    std::uint32_t D, N;
};

class DividerSearch : public ::testing::TestWithParam<SearchCase> {
protected:
    TempDir dir;
    std::string table = dir.file("clock.txt");
};

TEST_P(DividerSearch, FindsTheFirstFittingSetting) {
    const auto &c = GetParam();
    capture::DividerSetting s{};
    ASSERT_EQ(c.result, capture::searchDividers(c.rate, c.window, &s));
    EXPECT_EQ(c.result, omraSetVraxDfsZANParameter(c.rate, c.window, table.c_str()));
    if (c.result != 0) {
        EXPECT_FALSE(std::filesystem::exists(table)) << "nothing opened or created";
        return;
    }
    EXPECT_EQ(c.M, s.M);
    EXPECT_EQ(c.D, s.D);
    EXPECT_EQ(c.N, s.N);
    EXPECT_EQ("Fs = " + std::to_string(c.rate) + " :\t{R = 125; N = " + std::to_string(c.N) +
                  "; M = " + std::to_string(c.M) + "; D = " + std::to_string(c.D) +
                  "; C34LF = 10; R3LF = 0; R4LF = 0; CPG = 3}\n",
              readText(table));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DividerSearch,
    ::testing::Values(
        SearchCase{10000, 0, 0, 2, 6, 7500},
        SearchCase{10000, 1, OMRA_ERR_NO_DIVIDER, 0, 0, 0},  // no pair fits 147000..157000
        SearchCase{12500, 0, 0, 5, 2, 3125},                 // M 2..4 all miss
        SearchCase{100, 1, 0, 3, 490, 6125},                 // lower bound included
        SearchCase{64800, 0, 0, 2, 1, 8100},                 // upper bound included
        SearchCase{15700, 1, 0, 5, 2, 3925},                 // upper bound included
        SearchCase{75000, 7, 0, 2, 1, 9375},                 // any non-zero selector
        SearchCase{1234, 0, OMRA_ERR_NO_DIVIDER, 0, 0, 0},   // D * rate not a multiple of 8
        SearchCase{0, 0, OMRA_ERR_NO_DIVIDER, 0, 0, 0},
        SearchCase{0, 1, OMRA_ERR_NO_DIVIDER, 0, 0, 0}),
    [](const auto &info) {
        return std::to_string(info.param.rate) + "_window" + std::to_string(info.param.window);
    });

TEST(DividerProducts, AreUnsigned32Bit) {
    // 2 * (2^31 + 60000) wraps to 120000, inside the low window.
    std::uint8_t M = 0;
    std::uint32_t D = 0;
    ASSERT_TRUE(capture::searchOutputDividers(0x80000000u + 60000, capture::lowWindow, &M, &D));
    EXPECT_EQ(2, M);
    EXPECT_EQ(1u, D);
    // 125 * D * rate - 1000 * N can never come near zero here: a negative
    // difference wraps to a large value and does not qualify.
    std::uint32_t N = 0;
    EXPECT_FALSE(capture::searchFeedback(0x80000000u + 60000, 1, &N));
}

TEST(DividerProducts, WrapInBothSearchesAndTheLinePrintsTheRateSigned) {
    // 4 * (2^31 + 30000) wraps to 120000 (2 * rate misses at 60000), and
    // 125 * 2 * rate wraps to 7500000 = 1000 * 7500.
    const std::uint32_t rate = 0x80000000u + 30000;
    capture::DividerSetting s{};
    ASSERT_EQ(0, capture::searchDividers(rate, 0, &s));
    EXPECT_EQ(2, s.M);
    EXPECT_EQ(2u, s.D);
    EXPECT_EQ(7500u, s.N);
    EXPECT_EQ("Fs = -2147453648 :\t{R = 125; N = 7500; M = 2; D = 2; C34LF = 10; R3LF = 0; "
              "R4LF = 0; CPG = 3}\n",
              capture::clockTableLine(rate, s));
}

class ClockTableAppend : public ::testing::Test {
protected:
    TempDir dir;
    std::string table = dir.file("clock.txt");
};

TEST_F(ClockTableAppend, AddsAfterTheLastLine) {
    writeText(table, "first line\n");
    ASSERT_EQ(0, omraSetVraxDfsZANParameter(64800, 0, table.c_str()));
    EXPECT_EQ("first line\nFs = 64800 :\t{R = 125; N = 8100; M = 2; D = 1; C34LF = 10; "
              "R3LF = 0; R4LF = 0; CPG = 3}\n",
              readText(table));
}

TEST_F(ClockTableAppend, UnopenableFileGives213) {
    const std::string inMissingDir = dir.file("no/such/dir/clock.txt");
    EXPECT_EQ(OMRA_ERR_CLOCK_TABLE_OPEN, omraSetVraxDfsZANParameter(10000, 0, inMissingDir.c_str()));
    EXPECT_EQ(OMRA_ERR_CLOCK_TABLE_OPEN, omraSetVraxDfsZANParameter(10000, 0, nullptr));
    // The search comes first: an impossible rate gives 212 even then.
    EXPECT_EQ(OMRA_ERR_NO_DIVIDER, omraSetVraxDfsZANParameter(1234, 0, inMissingDir.c_str()));
}

}  // namespace
}  // namespace omra::testing
