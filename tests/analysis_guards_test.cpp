// Inputs the analysis would measure wrongly: each is measured right, or
// refused or flagged with its cause. Signals of known figures throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis_signals.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

using testing::codes;
using testing::Signal;

SpectrumOptions optionsFor(const Signal &s, Window window = Window::None) {
    SpectrumOptions o;
    o.fsHz = 10e6;
    o.resolutionBits = s.bits;
    o.window = window;
    return o;
}

double db(double ratio) { return 10 * std::log10(ratio); }

// ---- Tones beside one another --------------------------------------------------

// 21845 cycles in 65536 samples: H2 folds to bin 21846, beside the
// fundamental, and H3 to bin 1, beside DC.
struct BesideCase {
    const char *name;
    Window window;
    bool separable; // H2 and H3 measured, or flagged
};

class TonesBeside : public ::testing::TestWithParam<BesideCase> {};

TEST_P(TonesBeside, AreMeasuredOrFlagged) {
    const auto &c = GetParam();
    Signal s;
    s.samples = 1 << 16;
    s.bits = 12;
    s.cycles = 21845;
    s.harmonics = {{2, -60}, {3, -70, 1.0}};
    auto r = analyze(codes(s), optionsFor(s, c.window));
    const Harmonic *h2 = r.harmonic(2), *h3 = r.harmonic(3);
    ASSERT_TRUE(h2 && h3);
    EXPECT_EQ(21846u, h2->bin);
    EXPECT_FALSE(r.has(Warning::NonCoherent));
    if (c.separable) {
        EXPECT_EQ(0u, r.leakageBins);
        EXPECT_TRUE(r.coherent);
        EXPECT_TRUE(h2->counted && h3->counted);
        EXPECT_NEAR(-60, h2->dbc, 0.1);
        EXPECT_NEAR(-70, h3->dbc, 0.3);
        EXPECT_NEAR(60, r.sfdrDbc, 0.1);
        EXPECT_EQ(2u, r.worstSpur.harmonicOrder);
        const double thd = std::pow(10.0, -6.0) + std::pow(10.0, -7.0);
        EXPECT_NEAR(db(thd), r.thdDbc, 0.1);
        EXPECT_NEAR(-db(std::pow(10.0, -r.snrDbc / 10) + thd), r.sinadDbc, 0.05);
        EXPECT_NEAR(6.02 * 12 + 1.76 - 0.05, r.snrDbc, 0.3);
        EXPECT_FALSE(r.has(Warning::HarmonicOverlap));
    } else {
        // Inside the fundamental's and DC's spans: not counted, and said so.
        EXPECT_TRUE(h2->overlaps && !h2->counted);
        EXPECT_TRUE(h3->overlaps && !h3->counted);
        EXPECT_TRUE(r.has(Warning::HarmonicOverlap));
        EXPECT_NE(2u, r.worstSpur.harmonicOrder);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TonesBeside,
                         ::testing::Values(BesideCase{"no_window", Window::None, true},
                                           BesideCase{"blackman_harris_4", Window::BlackmanHarris4,
                                                      false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Window leakage -----------------------------------------------------------------

TEST(WindowLeakage, KnownSharesOfTheRectangularWindow) {
    // Half-way between bins, |W|^2 = sin^2(pi/2)/(pi^2 x^2) at x = k - 1/2.
    const double inPeak = 4 / (std::numbers::pi * std::numbers::pi);
    EXPECT_NEAR(1 - inPeak, windowLeakage(Window::None, 0, 0.5), 1e-4);
    EXPECT_NEAR(1 - inPeak * (2 + 1.0 / 9), windowLeakage(Window::None, 1, 0.5), 1e-4);
    // On a whole bin, a K-term window keeps the tone within K - 1 bins.
    EXPECT_EQ(0.0, windowLeakage(Window::BlackmanHarris4, 3, 0.0));
    EXPECT_EQ(0.0, windowLeakage(Window::Hann, 2, 0.0));
    // Further off its bin, a tone leaks more; a wider span keeps more.
    EXPECT_LT(windowLeakage(Window::Hann, 2, 0.2), windowLeakage(Window::Hann, 2, 0.5));
    EXPECT_LT(windowLeakage(Window::Hann, 12, 0.5), windowLeakage(Window::Hann, 2, 0.5));
}

TEST(WindowLeakage, WindowForTheResolution) {
    struct Case {
        unsigned bits;
        Window window;
    };
    for (auto c : {Case{8, Window::BlackmanHarris4}, Case{12, Window::BlackmanHarris4},
                   Case{13, Window::BlackmanHarris7}, Case{16, Window::BlackmanHarris7}})
        EXPECT_EQ(c.window, windowFor(c.bits)) << c.bits << " bits";
}

// A tone half-way between bins, against the same tone on a whole bin.
struct LeakageCase {
    const char *name;
    Window window;
    unsigned bits;
    std::optional<unsigned> leakageBins;
    std::optional<Window> suggested; // none: no warning, and the figures agree
};

class LeakageGuard : public ::testing::TestWithParam<LeakageCase> {};

TEST_P(LeakageGuard, WarnsOrAgrees) {
    const auto &c = GetParam();
    Signal coherent;
    coherent.samples = 1 << 16;
    coherent.bits = c.bits;
    coherent.cycles = 6007;
    coherent.noiseLsb = 0.3; // spreads the quantisation error alike in both
    Signal between = coherent;
    between.cycles = 6007.5;
    auto ref = analyze(codes(coherent), optionsFor(coherent));
    auto o = optionsFor(between, c.window);
    o.leakageBins = c.leakageBins;
    auto r = analyze(codes(between), o);
    EXPECT_FALSE(r.coherent);
    if (c.suggested) {
        const Warning expected = c.window == Window::None ? Warning::NonCoherent : Warning::WindowLeakage;
        EXPECT_TRUE(r.has(expected));
        EXPECT_GT(r.leakageOverNoiseDb, -kLeakageMarginDb);
        EXPECT_EQ(c.suggested, r.suggestedWindow);
        EXPECT_LT(r.snrDbc, ref.snrDbc - 0.3); // what the warning is about
        // The suggestion holds.
        o.window = *c.suggested;
        o.leakageBins.reset();
        auto better = analyze(codes(between), o);
        EXPECT_FALSE(better.has(Warning::WindowLeakage));
        EXPECT_NEAR(ref.snrDbc, better.snrDbc, 0.3);
    } else {
        EXPECT_FALSE(r.has(Warning::WindowLeakage));
        EXPECT_LT(r.leakageOverNoiseDb, -kLeakageMarginDb);
        EXPECT_FALSE(r.suggestedWindow);
        EXPECT_NEAR(ref.snrDbc, r.snrDbc, 0.3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeakageGuard,
    ::testing::Values(LeakageCase{"hann_8_bits", Window::Hann, 8, {}, Window::BlackmanHarris4},
                      LeakageCase{"hann_8_bits_wide_span", Window::Hann, 8, 12, {}},
                      LeakageCase{"bh4_12_bits", Window::BlackmanHarris4, 12, {}, {}},
                      LeakageCase{"bh4_16_bits", Window::BlackmanHarris4, 16, {}, Window::BlackmanHarris7},
                      LeakageCase{"flat_top_16_bits", Window::FlatTop, 16, {}, Window::BlackmanHarris7},
                      LeakageCase{"bh7_16_bits", Window::BlackmanHarris7, 16, {}, {}},
                      LeakageCase{"none_12_bits", Window::None, 12, {}, Window::BlackmanHarris4}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A fundamental that stands clear ------------------------------------------------

struct ClearCase {
    const char *name;
    double cycles;
    double levelDbfs;
    double noiseLsb;
    Window window;
    std::optional<unsigned> dcBins;
    bool refused;
};

class FundamentalClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(FundamentalClear, OrRefused) {
    const auto &c = GetParam();
    Signal s;
    s.samples = 1 << 14;
    s.bits = 12;
    s.cycles = c.cycles;
    s.levelDbfs = c.levelDbfs;
    s.noiseLsb = c.noiseLsb;
    auto o = optionsFor(s, c.window);
    o.dcBins = c.dcBins;
    if (c.refused) {
        try {
            analyze(codes(s), o);
            FAIL() << "figures of no fundamental";
        } catch (const AnalysisError &e) {
            EXPECT_EQ(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL, e.status()) << e.what();
        }
        return;
    }
    auto r = analyze(codes(s), o);
    EXPECT_NEAR(c.levelDbfs, r.vinDbfs, 0.3);
    EXPECT_EQ(static_cast<std::size_t>(c.cycles), r.fundamentalBin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FundamentalClear,
    ::testing::Values(
        // Noise alone: its largest bin is some 10 dB over the average.
        ClearCase{"noise_alone", 1001, -300, 3, Window::None, {}, true},
        // 10 dB over the noise per bin: a noise bin could be that.
        ClearCase{"buried", 1001, -85, 3, Window::None, {}, true},
        // 30 dB over it: well clear.
        ClearCase{"small_but_clear", 1001, -65, 3, Window::None, {}, false},
        // One cycle: its own bin, beside DC's, without a window...
        ClearCase{"one_cycle", 1, -1, 0.5, Window::None, {}, false},
        // ...but inside DC's span with one, or with a wider DC span.
        ClearCase{"one_cycle_windowed", 1, -1, 0.5, Window::BlackmanHarris4, {}, true},
        ClearCase{"one_cycle_wide_dc", 1, -1, 0.5, Window::None, 2u, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Coherent counts whose harmonics lie apart -----------------------------------------

struct ClearCountCase {
    double fs, fin;
    std::size_t samples;
    unsigned harmonics;
    uint64_t cycles;
};

class CoherentClear : public ::testing::TestWithParam<ClearCountCase> {};

TEST_P(CoherentClear, HarmonicsLandApart) {
    const auto &c = GetParam();
    auto r = coherentFrequency(c.fs, c.fin, c.samples, c.harmonics);
    EXPECT_EQ(c.cycles, r.cycles);
    ASSERT_EQ(c.harmonics - 1, r.harmonics.size());
    const std::size_t half = c.samples / 2;
    const std::size_t fundamental = r.cycles % c.samples > half ? c.samples - r.cycles % c.samples
                                                                 : r.cycles % c.samples;
    std::vector<std::size_t> bins{fundamental};
    for (const auto &h : r.harmonics) {
        EXPECT_GT(h.bin, 1u) << "H" << h.order;
        EXPECT_LT(h.bin + 1, half) << "H" << h.order;
        for (std::size_t b : bins)
            EXPECT_GT(h.bin > b ? h.bin - b : b - h.bin, 2u) << "H" << h.order;
        bins.push_back(h.bin);
        EXPECT_DOUBLE_EQ(static_cast<double>(h.bin) * c.fs / static_cast<double>(c.samples), h.foldedHz);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoherentClear,
    ::testing::Values(
        // Fs/3: 21845 puts H2 beside the fundamental and H3 beside DC.
        ClearCountCase{10e6, 3333333, 65536, 5, 21847},
        // Fs/10 exactly: 6553.6 cycles; 6553 and 6555 are clear.
        ClearCountCase{10e6, 1e6, 65536, 5, 6553},
        // The count the rule alone takes when nothing collides.
        ClearCountCase{1e6, 100e3, 4096, 5, 409}));

TEST(CoherentClear, RefusesWhenNoCountKeepsThemApart) {
    EXPECT_THROW(coherentFrequency(1e6, 1e5, 16, 51), AnalysisError);
    EXPECT_THROW(coherentFrequency(1e6, 1e5, 4096, 0), AnalysisError);
}

} // namespace
} // namespace omra::analysis
