// The simulated signal source: its tones, noise, quantisation and packing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

#include "sim/signal_source.hpp"

namespace omra::sim {
namespace {

// Raw words the board is known to deliver for given codes.
struct PackCase {
    WireFormat format;
    std::uint16_t code0, code1;
    std::uint16_t raw0, raw1;
};

class Packing : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packing, RawWordsAsTheBoardDeliversThem) {
    const auto &c = GetParam();
    const auto [t0, t1] = packSample(c.format, c.code0, c.code1);
    EXPECT_EQ(c.raw0, t0);
    EXPECT_EQ(c.raw1, t1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Packing,
    ::testing::Values(
        // 8-bit converter on bits 2..9 in mirrored order: code 0x80 is bit 2.
        PackCase{{0, 0, 0, 0}, 0x80, 0, 0x0004, 0}, PackCase{{0, 0, 0, 0}, 0x01, 0, 0x0200, 0},
        // Two-channel 11-bit converter: channel 1 mirrored in the low 11 bits.
        PackCase{{50, 0, 0, 0}, 0x06F0, 0x0383, 0x3780, 0x060E},
        PackCase{{33, 0, 0, 0}, 0xBEEF, 0, 0xBEEF, 0},
        // LVDS mode 2: the word reversed, or shifted up by 5.
        PackCase{{26, 1, 2, 1}, 0x0001, 0x0800, 0x8000, 0x0010},
        PackCase{{29, 1, 2, 0}, 0x07FF, 0x0001, 0xFFE0, 0x0020},
        // LVDS mode 1, 14 bits: all-ones in both lane words sit on bits 1..7 of
        // both raw words, the inverted lane leaves bits 8..14 low.
        PackCase{{29, 1, 1, 0}, 0x3FFF, 0x3FFF, 0x00FE, 0x00FE},
        // LVDS 16 bits, modes 0 and 1: zero arrives as every high bit set.
        PackCase{{33, 1, 0, 0}, 0, 0x0000, 0xFF00, 0xFF00},
        PackCase{{33, 1, 1, 0}, 0, 0x12FE, 0x0100, 0xED00}));

TEST(SignalSource, CodesDependOnlyOnTheSampleIndex) {
    SignalSource s;
    s.tone[0] = {2.1e6, 0.7, 0.4, {{2, 0.02}}, 3.0};
    const auto whole = s.codes(0, 0, 400, 10e6);
    const auto part = s.codes(0, 150, 100, 10e6);
    EXPECT_EQ(std::vector<std::uint16_t>(whole[0].begin() + 150, whole[0].begin() + 250), part[0]);

    SignalSource other = s;
    other.seed ^= 1;
    EXPECT_NE(whole[0], other.codes(0, 0, 400, 10e6)[0]);  // the seed picks the noise
}

TEST(SignalSource, QuantisesTheSineToTheWidthAroundMidscale) {
    SignalSource s;
    s.tone[0] = {1e6, 0.5, 0.0, {}, 0.0};
    // 12 bits, 10 samples per period: peaks at 2048 +- 1024.
    std::vector<std::uint16_t> c(20);
    for (std::uint64_t n = 0; n < c.size(); ++n) c[n] = s.code(0, n, 10e6, 12);
    EXPECT_EQ(2048, c[0]);
    EXPECT_EQ(2048 + std::uint16_t(std::floor(1024 * std::sin(2 * std::numbers::pi / 10))), c[1]);
    // Beyond full scale the code clips at the ends.
    s.tone[0].level = 3.0;
    EXPECT_EQ(4095, s.code(0, 3, 10e6, 12));
    EXPECT_EQ(0, s.code(0, 8, 10e6, 12));
}

TEST(SignalSource, NoiseHasTheChosenSpread) {
    SignalSource s;
    s.tone[0] = {1e6, 0.0, 0.0, {}, 4.0};
    const auto c = s.codes(0, 0, 20000, 10e6)[0];
    double mean = std::accumulate(c.begin(), c.end(), 0.0) / double(c.size());
    double var = 0;
    for (auto v : c) var += (v - mean) * (v - mean);
    EXPECT_NEAR(4.0, std::sqrt(var / double(c.size())), 0.15);
    EXPECT_NEAR(2048.0 - 0.5, mean, 0.2);  // codes floor the analog value
}


// The transfer error shows in the codes a slow ramp across the whole range
// gets: each code's share of the ramp is its width.
struct TransferCase {
    const char *name;
    TransferError error;
    std::vector<std::pair<unsigned, double>> widths;  // code, width in codes
};

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, CodeWidthsFollowTheError) {
    const auto &c = GetParam();
    SignalSource s;
    s.transfer[0] = c.error;
    // A ramp from below the bottom to above the top of an 8-bit range, 1000
    // steps per code: the sine's level is 0, so the analog value is the
    // offset we push through the noise-free path.
    std::vector<unsigned> hits(256);
    for (int i = -5000; i < 261000; ++i) {
        s.transfer[0].offsetLsb = c.error.offsetLsb + double(i) / 1000.0 - 128.0;
        s.tone[0] = {1e6, 0.0, 0.0, {}, 0.0};
        ++hits[s.code(0, 0, 10e6, 8)];
    }
    for (const auto &[code, width] : c.widths) {
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_NEAR(width, hits[code] / 1000.0, 0.0011);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Transfer,
    ::testing::Values(
        TransferCase{"ideal", {}, {{1, 1.0}, {100, 1.0}, {254, 1.0}}},
        // Codes 0, 1, 2, 3 of every four are 0.7, 1.3, 1.0, 1.0 codes wide.
        TransferCase{"dnl", {0.0, 0.0, {-0.3, 0.3, 0.0, 0.0}, {}, false},
                     {{4, 0.7}, {5, 1.3}, {6, 1.0}, {7, 1.0}, {200, 0.7}, {201, 1.3}}},
        TransferCase{"missing", {0.0, 0.0, {}, {77}, false}, {{76, 1.0}, {77, 0.0}, {78, 2.0}, {79, 1.0}}},
        // A bow of 2 codes puts edge k at k + 2 (1 - (k / 128 - 1)^2): codes
        // are wide below mid-scale and narrow above it.
        TransferCase{"bow", {0.0, 2.0, {}, {}, false},
                     {{32, 1.0 + 2.0 * 191 / 16384}, {223, 1.0 - 2.0 * 191 / 16384}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SignalSource, TwosComplementInvertsTheTopBitOnly) {
    SignalSource s;
    s.tone[0] = {1e6, 0.5, 0.0, {}, 0.0};
    SignalSource twos = s;
    twos.transfer[0].twosComplement = true;
    for (std::uint64_t n = 0; n < 10; ++n)
        EXPECT_EQ(s.code(0, n, 10e6, 12) ^ 0x800, twos.code(0, n, 10e6, 12));
}

TEST(SignalSource, OffsetMovesEveryCodeAndHarmonicsAreRelativeToTheFundamental) {
    SignalSource s;
    s.tone[0] = {1e6, 0.5, 0.0, {}, 0.0};
    SignalSource moved = s;
    moved.transfer[0].offsetLsb = 7.0;
    for (std::uint64_t n = 0; n < 10; ++n)
        EXPECT_EQ(s.code(0, n, 10e6, 12) + 7, moved.code(0, n, 10e6, 12));
    const Harmonic h = harmonicAtDbc(3, -40.0, 0.5);
    EXPECT_EQ(3u, h.order);
    EXPECT_DOUBLE_EQ(0.005, h.level);
}

}  // namespace
}  // namespace omra::sim
