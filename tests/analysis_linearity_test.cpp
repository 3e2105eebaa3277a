#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

// A converter given by its transition levels: level[k] is where code k
// begins, in LSB, level[0] = -inf.
struct Transfer {
    unsigned bits;
    std::vector<double> level;

    explicit Transfer(unsigned b) : bits(b), level(std::size_t{1} << b) {
        for (std::size_t k = 1; k < level.size(); ++k)
            level[k] = static_cast<double>(k);
    }
    // Code k wider by `lsb`, every later level moved up with it.
    void widen(std::size_t code, double lsb) {
        for (std::size_t k = code + 1; k < level.size(); ++k)
            level[k] += lsb;
    }
    double convert(double v) const {
        auto it = std::upper_bound(level.begin() + 1, level.end(), v);
        return static_cast<double>(it - level.begin() - 1);
    }
};

// A sine overdriving both ends, at a frequency that sweeps its phases evenly.
std::vector<double> sineThrough(const Transfer &t, std::size_t samples) {
    const double top = t.level.back();
    const double centre = (t.level[1] + top) / 2, amplitude = (top - t.level[1]) / 2 + 3;
    std::vector<double> codes(samples);
    const double turn = std::numbers::phi - 1; // of a cycle per sample
    for (std::size_t i = 0; i < samples; ++i)
        codes[i] = t.convert(centre + amplitude * std::sin(2 * std::numbers::pi *
                                                           std::fmod(turn * i, 1.0)));
    return codes;
}

TEST(Linearity, RecoversTheDnlPatternAndTheMissingCode) {
    Transfer t(10);
    // Every 64th code half an LSB wide too much, the code after it a quarter
    // too narrow; code 300 missing; code 700 a whole LSB wide.
    std::vector<double> expected(1024, 0.0);
    for (std::size_t k = 64; k < 1000; k += 64) {
        t.widen(k, 0.5);
        t.widen(k + 1, -0.25);
        expected[k] = 0.5;
        expected[k + 1] = -0.25;
    }
    t.widen(300, -1);
    expected[300] = -1;
    t.widen(700, 1);
    expected[700] = 1;

    auto r = linearity(sineThrough(t, 1 << 21), 10);
    ASSERT_EQ(0u, r.firstCode);
    ASSERT_EQ(1023u, r.lastCode);
    EXPECT_EQ(std::vector<unsigned>{300}, r.missingCodes);
    EXPECT_EQ(-1.0, r.dnl[300]);
    EXPECT_TRUE(std::isnan(r.dnl[0]));
    EXPECT_TRUE(std::isnan(r.dnl[1023]));

    // The average width, and so the LSB, comes out of the measured codes.
    double sum = 0;
    for (std::size_t k = 1; k < 1023; ++k)
        sum += expected[k];
    const double scale = 1 + sum / 1022;
    double inl = 0;
    for (std::size_t k = 1; k < 1023; ++k) {
        double dnl = (1 + expected[k]) / scale - 1;
        EXPECT_NEAR(dnl, r.dnl[k], 0.02) << "code " << k;
        EXPECT_NEAR(inl, r.inl[k], 0.03) << "code " << k;
        inl += dnl;
    }
    EXPECT_EQ(700u, r.dnlMaxCode);
    EXPECT_NEAR(2 / scale - 1, r.dnlMax, 0.02);
    EXPECT_EQ(300u, r.dnlMinCode);
    EXPECT_DOUBLE_EQ(-1, r.dnlMin);
}

TEST(Linearity, IdealConverterReadsFlat) {
    Transfer t(12);
    auto r = linearity(sineThrough(t, 1 << 20), 12);
    EXPECT_TRUE(r.missingCodes.empty());
    EXPECT_LT(std::max(-r.dnlMin, r.dnlMax), 0.05);
    EXPECT_LT(std::max(-r.inlMin, r.inlMax), 0.05);
}

TEST(Linearity, BowShowsAsInl) {
    // Transition levels bent by a parabola of 2 LSB at mid-scale.
    Transfer t(8);
    for (std::size_t k = 1; k < 256; ++k) {
        double x = (static_cast<double>(k) - 128) / 127;
        t.level[k] += 2 * (1 - x * x);
    }
    auto r = linearity(sineThrough(t, 1 << 20), 8);
    EXPECT_NEAR(2, r.inlMax, 0.05);
    EXPECT_NEAR(128, r.inlMaxCode, 2);
    EXPECT_NEAR(0, r.inl[1], 1e-12);
}

TEST(Linearity, TwosComplementCodesIndexByValue) {
    Transfer t(8);
    t.widen(40, -1);
    auto offset = sineThrough(t, 1 << 18);
    std::vector<uint16_t> words;
    for (double v : offset)
        words.push_back(static_cast<uint16_t>(static_cast<unsigned>(v) ^ 0x80u));
    auto r = linearity(std::span<const uint16_t>(words), 8, Encoding::TwosComplement);
    EXPECT_EQ(std::vector<unsigned>{40}, r.missingCodes);
    EXPECT_EQ(r.histogram, linearity(offset, 8).histogram);
}

// The phases a sine of C cycles in N samples meets, against the pi x 2^N a
// histogram of N-bit codes needs.
struct PhaseCase {
    const char *name;
    unsigned bits;
    std::size_t samples;
    double cycles;
    uint64_t phases;  // 0: all N of them
    uint64_t suggested;
};

class PhaseCheck : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseCheck, CountsThePhasesMet) {
    const auto &c = GetParam();
    const double full = std::ldexp(1.0, static_cast<int>(c.bits));
    std::vector<double> codes(c.samples);
    for (std::size_t i = 0; i < c.samples; ++i) {
        const double turns = std::fmod(c.cycles * static_cast<double>(i), static_cast<double>(c.samples)) /
                             static_cast<double>(c.samples);
        codes[i] = std::clamp(std::nearbyint(full / 2 - 0.5 + full * 0.51 * std::sin(2 * std::numbers::pi * turns)),
                              0.0, full - 1);
    }
    auto r = linearity(codes, c.bits);
    EXPECT_EQ(static_cast<uint64_t>(std::ceil(std::numbers::pi * full)), r.phasesNeeded);
    EXPECT_NEAR(c.cycles, r.cycles, 0.01);
    if (c.phases == 0) {
        EXPECT_EQ(c.samples, r.phases);
        EXPECT_FALSE(r.phasesTooFew());
    } else {
        EXPECT_NEAR(static_cast<double>(c.phases), static_cast<double>(r.phases), 0.05 * c.phases);
        EXPECT_TRUE(r.phasesTooFew());
    }
    EXPECT_EQ(c.suggested, r.suggestedCycles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseCheck,
    ::testing::Values(
        // 1.234567 MHz at 10 MHz: 10/81 of a cycle per sample, drifting by a
        // half of the spacing over the capture.
        PhaseCase{"near_10_of_81", 14, 1 << 16, 0.1234567 * 65536, 155, 8091},
        // An eighth of the rate exactly: eight phases.
        PhaseCase{"an_eighth", 10, 1 << 16, 8192, 8, 8191},
        // A count prime to N meets every phase.
        PhaseCase{"prime_count", 12, 1 << 16, 8091, 0, 8091},
        // Between bins, far from a small fraction.
        PhaseCase{"between_bins", 12, 1 << 16, 8091.37, 0, 8091}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Linearity, Errors) {
    struct Case {
        std::vector<double> codes;
        unsigned bits;
        int32_t status;
    };
    for (const auto &c : {Case{{}, 8, OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES},
                          Case{{1, 2, 3}, 0, OMRA_ERR_ANALYSIS_ARGUMENT},
                          Case{{1, 2, 300}, 8, OMRA_ERR_ANALYSIS_CODE_RANGE},
                          Case{{1, -1, 2}, 8, OMRA_ERR_ANALYSIS_CODE_RANGE},
                          Case{{5, 6, 5, 6}, 8, OMRA_ERR_ANALYSIS_CODE_RANGE}}) {
        try {
            linearity(c.codes, c.bits);
            ADD_FAILURE() << "no error";
        } catch (const AnalysisError &e) {
            EXPECT_EQ(c.status, e.status()) << e.what();
        }
    }
}

} // namespace
} // namespace omra::analysis
