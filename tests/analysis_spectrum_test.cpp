/*
 * Checks the spectrum analysis against captures whose figures follow from their construction. Most
 * tests describe a Signal, turn it into samples with codes(), pass them to analyze() with options
 * from optionsFor(), and compare the result with a figure worked out by hand, in the time domain
 * or from a second capture. Others compare the transforms below the analysis with a direct sum or
 * with Eigen, and check how coherentFrequency() picks a cycle count. The signals come from seeded
 * generators, so a failure repeats with the same samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "analysis/fft_plans.hpp"
#include "analysis_signals.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

using testing::codes;
using testing::InjectedHarmonic;
using testing::Signal;

// A rate of 1 MHz puts bin k at k * 1e6 / N Hz, about 61.04 Hz per bin at the default 16384
// samples. Fields not set here keep their defaults, so the analysis finds the fundamental itself
// and takes its spans from the window, unless a test sets finHz, leakageBins or dcBins afterwards.
// The unnamed namespace keeps this apart from the 10 MHz helper of the same name in the guards
// test.
SpectrumOptions optionsFor(const Signal &s, Window window = Window::None) {
    SpectrumOptions o;
    o.fsHz = 1e6;
    o.resolutionBits = s.bits;
    o.window = window;
    return o;
}

// Takes a ratio of powers, not of amplitudes: an amplitude has to be squared first, as in a * a /
// 2 for a sine of peak a.
double db(double ratio) { return 10 * std::log10(ratio); }

// ---- Ideal converters ----------------------------------------------------

class IdealConverter : public ::testing::TestWithParam<unsigned> {};

TEST_P(IdealConverter, ReadsTheQuantisationLimit) {
    Signal s;
    s.bits = GetParam();
    s.samples = 1 << 14;
    s.cycles = 1001;
    auto r = analyze(codes(s), optionsFor(s));
    EXPECT_NEAR(6.02 * s.bits + 1.76, r.snrDbfs, 0.2);
    EXPECT_NEAR(6.02 * s.bits + 1.76, r.sinadDbc - r.vinDbfs, 0.2);
    EXPECT_NEAR(s.bits, r.enobFs, 0.035);
    EXPECT_NEAR(-0.05, r.vinDbfs, 0.005);
    EXPECT_DOUBLE_EQ(r.snrDbc - r.vinDbfs, r.snrDbfs);
    // The noise floor spreads SNR_FS over the zone's N/2 bins.
    EXPECT_NEAR(-r.snrDbfs - db(s.samples / 2.0), r.nfDbfs, 1e-9);
    // 1001 cycles in 16384 samples at 1 MHz are 61096.19 Hz.
    EXPECT_NEAR(1001 * 1e6 / s.samples, r.finHz, 1e-6);
    EXPECT_TRUE(r.coherent);
    EXPECT_TRUE(r.warnings.empty());
}

// The end of Range is exclusive, so this runs 8 to 16 bits. The leading :: matters: inside
// omra::analysis a plain testing:: finds the project's own namespace of signal helpers, not
// GoogleTest's.
INSTANTIATE_TEST_SUITE_P(Bits8To16, IdealConverter, ::testing::Range(8u, 17u));

// Lengths that are not powers of two take the transform's other paths; an odd
// one has no Nyquist bin.
class CaptureLength : public ::testing::TestWithParam<std::size_t> {};

// 997 is prime and divides none of the lengths below, so the tone stays coherent and meets N
// different phases in each of them.
TEST_P(CaptureLength, ReadsTheQuantisationLimit) {
    Signal s;
    s.samples = GetParam();
    s.cycles = 997;
    auto r = analyze(codes(s), optionsFor(s));
    // Integer division gives the right count for both parities: 10000 samples have 5001 bins
    // including Nyquist, 9999 have 5000. The noise floor below divides as a double instead, since
    // an odd length spreads its noise over 4999.5 bins.
    ASSERT_EQ(s.samples / 2 + 1, r.spectrumDbfs.size());
    EXPECT_NEAR(6.02 * 12 + 1.76, r.snrDbfs, 0.2);
    EXPECT_NEAR(-r.snrDbfs - db(static_cast<double>(s.samples) / 2), r.nfDbfs, 1e-9);
    EXPECT_NEAR(997 * 1e6 / static_cast<double>(s.samples), r.finHz, 1e-6);
}

// 4099 and 65521 are prime, 2 * 19597 is twice a prime, and 9999 = 9 * 11 * 101 is odd with a
// middling factor. The other two have no prime factor above 5.
INSTANTIATE_TEST_SUITE_P(Lengths, CaptureLength,
                         ::testing::Values(std::size_t{10000}, std::size_t{9999},
                                           std::size_t{3} << 12, std::size_t{4099},
                                           std::size_t{2} * 19597, std::size_t{65521}));

// Every length's bins are the transform's definition, whichever way the
// length is taken: its prime factors directly, or a large prime factor
// through the chirp transform.
class TransformLength : public ::testing::TestWithParam<std::size_t> {};

// Sums the definition directly, at a cost of about n * n / 2 terms, which is why the lengths stay
// in the low thousands. Half the spectrum is enough, because the upper bins of a real input are
// the conjugates of the lower ones.
TEST_P(TransformLength, BinsAreTheDefinitionsSums) {
    const std::size_t n = GetParam();
    std::vector<double> x(n);
    std::uint32_t state = 12345;
    for (auto &v : x) {
        // A linear congruential step that relies on unsigned wrap-around at 2^32. The low 8 bits,
        // the least random ones of such a generator, are shifted out, and the remaining 24 are
        // scaled to the range -1 up to but not including 1.
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(state >> 8) / double(1u << 24) * 2 - 1;
    }
    omra::analysis::FftPlans plans;
    const auto &bins = plans.forward(x);
    ASSERT_EQ(n / 2 + 1, bins.size());
    double worst = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        std::complex<double> sum;
        // Reducing i * k modulo n keeps the angle within one turn. Without it the angle would grow
        // to thousands of turns and its rounding error would eat into the 1e-9 tolerance of the
        // reference itself.
        for (std::size_t i = 0; i < n; ++i)
            sum += x[i] * std::polar(1.0, -2 * std::numbers::pi * double((i * k) % n) / double(n));
        worst = std::max(worst, std::abs(sum - bins[k]));
    }
    EXPECT_LT(worst, 1e-9) << "length " << n;
}

// 1009 is prime, 2018 is twice it, and 3 * 509 and 64 * 67 pair a larger prime with a small
// cofactor. 61 * 4, 7 * 243, 2 * 7 * 11 and 2025 = 81 * 25 have no prime factor above 61.
INSTANTIATE_TEST_SUITE_P(Lengths, TransformLength,
                         ::testing::Values(std::size_t{1000}, std::size_t{1009}, std::size_t{2018},
                                           std::size_t{3} * 509, std::size_t{64} * 67, std::size_t{61} * 4,
                                           std::size_t{7} * 243, std::size_t{2} * 7 * 11, std::size_t{2025}));

// The chirp transform against Eigen's direct one of the same real input, for
// lengths even and odd whose chirp length M = R x C has equal and unequal
// factors, factors that are not multiples of the block of columns taken at
// once, and a factor 5. (Eigen takes these lengths directly, if slowly.)
TEST(ChirpTransform, MatchesTheDirectTransform) {
    // Each length has a prime factor of 67 or more. They come to 17152, 6499, 17679, 12014 and
    // 1511, so both parities occur.
    for (std::size_t n : {std::size_t{67} * 256, std::size_t{67} * 97, std::size_t{71} * 83 * 3, std::size_t{2} * 6007,
                          std::size_t{1511}}) {
        std::vector<double> x(n);
        std::uint32_t state = 7;
        for (auto &v : x) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<double>(state >> 8) / double(1u << 24) - 0.5;
        }
        Eigen::FFT<double> eigen;
        // Needed for memory as well as speed: without this flag Eigen also writes the mirrored
        // upper half, which would run past the n / 2 + 1 elements of the output below.
        eigen.SetFlag(Eigen::FFT<double>::HalfSpectrum);
        std::vector<std::complex<double>> direct(n / 2 + 1), bins(n / 2 + 1);
        eigen.fwd(direct.data(), x.data(), static_cast<Eigen::Index>(n));
        omra::analysis::ChirpTransform chirp(n);
        bool spent = false;
        // The callback must have run by the time transform() returns; the flag proves that it did.
        chirp.transform(x.data(), bins.data(), [&] { spent = true; });
        EXPECT_TRUE(spent);
        double worst = 0;
        for (std::size_t k = 0; k < bins.size(); ++k)
            worst = std::max(worst, std::abs(direct[k] - bins[k]));
        EXPECT_LT(worst, 1e-9) << "length " << n;
    }
}

// The reference: the noise power added to the exact sine, summed in the time
// domain, where it needs no transform at all (Parseval).
TEST(AnalysisPrecision, LongCaptureMatchesTheTimeDomainReference) {
    // 1048573 is 2^20 - 3, odd and so prime to the 2^22 samples: no phase comes twice. With no
    // noise and no harmonics set, analogue() is the bare sine, and q minus it is exactly the
    // quantisation error.
    Signal s;
    s.bits = 16;
    s.samples = std::size_t{1} << 22;
    s.cycles = 1048573; // odd, near Fs/4
    s.levelDbfs = -0.01;
    auto exact = testing::analogue(s);
    auto q = codes(s);
    double error = 0, mean = 0;
    for (std::size_t i = 0; i < q.size(); ++i)
        mean += q[i] - exact[i];
    // The mean error is a constant, which the spectrum shows at DC and does not count as noise. It
    // is taken out here too, so that both sides measure the same power.
    mean /= static_cast<double>(q.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        error += (q[i] - exact[i] - mean) * (q[i] - exact[i] - mean);
    error /= static_cast<double>(q.size());
    const double a = testing::fullScale(16) * std::pow(10.0, s.levelDbfs / 20);
    // The sine's power a * a / 2 over the error power, near 6.02 * 16 + 1.76 = 98.1 dB. SNR and
    // SINAD are both held to it, since no distortion was injected and the harmonics' bins hold a
    // negligible share of the error.
    const double reference = db(a * a / 2 / error);

    auto r = analyze(q, optionsFor(s));
    EXPECT_NEAR(reference, r.sinadDbc, 0.01);
    EXPECT_NEAR(reference, r.snrDbc, 0.01);
}

// ---- Harmonics -------------------------------------------------------------

struct HarmonicCase {
    const char *name;
    double cycles;      // of the fundamental in 2^14 samples
    Window window;
};

class InjectedHarmonics : public ::testing::TestWithParam<HarmonicCase> {};

// Levels fall with the order, so H2 must come out as the worst spur: 70 dB below the fundamental,
// and 71 dB below full scale because the fundamental is at -1 dBFS. The five powers sum to
// 1.349e-7, a THD of -68.70 dB.
TEST_P(InjectedHarmonics, ReadAtTheirLevelAndFoldedFrequency) {
    const auto &c = GetParam();
    Signal s;
    s.bits = 16;
    s.cycles = c.cycles;
    s.levelDbfs = -1;
    s.harmonics = {{2, -70}, {3, -76, 1.1}, {4, -82, 2.0}, {5, -86, 0.7}, {6, -90, 2.9}};
    auto r = analyze(codes(s), optionsFor(s, c.window));

    const double fs = 1e6, n = static_cast<double>(s.samples);
    const double fin = c.cycles * fs / n;
    double thd = 0;
    ASSERT_EQ(5u, r.harmonics.size());
    for (const auto &injected : s.harmonics) {
        const Harmonic *h = r.harmonic(injected.order);
        // ASSERT leaves the test at once, which protects the dereferences below. The order times
        // 1e-3 Hz tolerance is strict: for H6 the fundamental itself has to be right within 0.17
        // mHz, also in the case that lies between bins.
        ASSERT_NE(nullptr, h);
        EXPECT_NEAR(injected.dbc, h->dbc, 0.1) << "H" << injected.order;
        EXPECT_NEAR(injected.order * fin, h->frequencyHz, 1e-3);
        // Reduce into one sampling period, then mirror the upper half. For H5 of 4917 cycles,
        // 1500549.3 Hz becomes 500549.3 Hz, which lies above 500 kHz and folds to 499450.7 Hz, bin
        // 8183.
        double folded = std::fmod(injected.order * fin, fs);
        if (folded > fs / 2)
            folded = fs - folded;
        EXPECT_NEAR(folded, h->foldedHz, 1e-3) << "H" << injected.order;
        EXPECT_FALSE(h->overlaps);
        thd += std::pow(10.0, injected.dbc / 10);
    }
    EXPECT_NEAR(db(thd), r.thdDbc, 0.1);
    EXPECT_EQ(2u, r.worstSpur.harmonicOrder);
    EXPECT_NEAR(70, r.sfdrDbc, 0.1);
    EXPECT_NEAR(71, r.sfdrDbfs, 0.1);
    // Distortion adds to the noise: 1/SINAD = 1/SNR + THD.
    EXPECT_NEAR(-db(std::pow(10.0, -r.snrDbc / 10) + thd), r.sinadDbc, 0.01);

    // The flat record carries the same figures under its own field names, with Fin and Fs in MHz,
    // hence the 1.0 for a rate of 1e6 Hz.
    FFTResults row = r.record();
    EXPECT_NEAR(-70, row.H2, 0.1);
    EXPECT_NEAR(-90, row.H6, 0.1);
    EXPECT_DOUBLE_EQ(r.snrDbc, row.SNR_C);
    EXPECT_DOUBLE_EQ(r.sinadDbc, row.SINAD_C);
    EXPECT_NEAR(fin / 1e6, row.Fin, 1e-9);
    EXPECT_DOUBLE_EQ(1.0, row.Fs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedHarmonics,
    ::testing::Values(
        HarmonicCase{"low", 1001, Window::None},
        // 0.3 Fs: H2 folds to 0.4 Fs, H3 to 0.1 Fs, H4 and H6 to 0.2 Fs (18 bins
        // apart), H5 to just below Fs/2.
        HarmonicCase{"folding", 4917, Window::None},
        HarmonicCase{"folding_hann", 4917, Window::Hann},
        HarmonicCase{"folding_bh4", 4917, Window::BlackmanHarris4},
        HarmonicCase{"folding_bh7", 4917, Window::BlackmanHarris7},
        HarmonicCase{"folding_flat_top", 4917, Window::FlatTop},
        // Between bins: only a window keeps the tones in their spans.
        HarmonicCase{"non_coherent_bh7", 4917.37, Window::BlackmanHarris7}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Noise -----------------------------------------------------------------

struct NoiseCase {
    double sigma;
    Window window;
};

class KnownNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(KnownNoise, ReadsItsSigma) {
    const auto &c = GetParam();
    Signal s;
    s.bits = 12;
    s.samples = 1 << 16;
    s.cycles = 6007;
    s.levelDbfs = -3;
    s.noiseLsb = c.sigma;
    s.quantise = false;
    auto r = analyze(codes(s), optionsFor(s, c.window));
    const double a = testing::fullScale(12) * std::pow(10.0, -3.0 / 20);
    // A window leaves fewer independent bins to average: a wider margin.
    const double margin = c.window == Window::None ? 0.05 : 0.1;
    EXPECT_NEAR(db(a * a / 2 / (c.sigma * c.sigma)), r.snrDbc, margin);
    EXPECT_NEAR(db(c.sigma * c.sigma / (s.samples / 2.0)) -
                    db(testing::fullScale(12) * testing::fullScale(12) / 2),
                r.nfDbfs, margin);
}

INSTANTIATE_TEST_SUITE_P(Sigmas, KnownNoise,
                         ::testing::Values(NoiseCase{0.5, Window::None},
                                           NoiseCase{3, Window::None},
                                           NoiseCase{3, Window::Hann},
                                           NoiseCase{3, Window::BlackmanHarris4},
                                           NoiseCase{20, Window::FlatTop}));

// ---- Windows on a tone between bins -----------------------------------------

struct WindowCase {
    Window window;
    unsigned bits;
    // Left empty, the analysis uses the span that belongs to the window.
    std::optional<unsigned> leakageBins;
};

class NonCoherentTone : public ::testing::TestWithParam<WindowCase> {};

// The reference is the same signal on a whole bin, read without a window. The copy keeps the seed,
// so both captures carry the same noise draw and differ in the tones' frequencies.
TEST_P(NonCoherentTone, AgreesWithTheCoherentCapture) {
    const auto &c = GetParam();
    Signal coherent;
    coherent.bits = c.bits;
    coherent.samples = 1 << 16;
    coherent.cycles = 6007;
    coherent.harmonics = {{2, -60}, {3, -66}};
    // Dither: an undithered coherent capture puts its quantisation error on
    // the harmonics' bins, a capture between bins spreads it.
    coherent.noiseLsb = 0.5;
    Signal between = coherent;
    between.cycles = 6007.43;

    auto ref = analyze(codes(coherent), optionsFor(coherent));
    auto o = optionsFor(between, c.window);
    o.leakageBins = c.leakageBins;
    auto r = analyze(codes(between), o);
    EXPECT_NEAR(ref.vinDbfs, r.vinDbfs, 0.3);
    EXPECT_NEAR(ref.snrDbc, r.snrDbc, 0.3);
    EXPECT_NEAR(ref.sinadDbc, r.sinadDbc, 0.3);
    EXPECT_NEAR(ref.thdDbc, r.thdDbc, 0.3);
    EXPECT_NEAR(ref.harmonic(2)->dbc, r.harmonic(2)->dbc, 0.3);
    EXPECT_NEAR(ref.nfDbfs, r.nfDbfs, 0.3);
    // Bins are 15.26 Hz apart here, so half a hertz asks for the frequency within about 1/30 of a
    // bin: reporting the nearest bin, 0.43 away, would fail.
    EXPECT_NEAR(6007.43 * 1e6 / (1 << 16), r.finHz, 0.5);
    EXPECT_FALSE(r.coherent);
    EXPECT_FALSE(r.has(Warning::NonCoherent)); // a window was applied
}

INSTANTIATE_TEST_SUITE_P(Windows, NonCoherentTone,
                         // Hann's side lobes fall slowly: its main lobe alone
                         // leaves them in the noise.
                         ::testing::Values(WindowCase{Window::Hann, 8, 12},
                                           WindowCase{Window::BlackmanHarris4, 12, {}},
                                           WindowCase{Window::BlackmanHarris7, 16, {}},
                                           WindowCase{Window::FlatTop, 10, {}}));

// GoogleTest registers the parameterised cases with their prefix, as Windows/NonCoherentTone, so
// this plain test forms a suite of its own and a filter for one does not select the other.
TEST(NonCoherentTone, WithoutAWindowIsWarnedOf) {
    Signal s;
    s.cycles = 1001.25;
    auto r = analyze(codes(s), optionsFor(s));
    EXPECT_FALSE(r.coherent);
    EXPECT_TRUE(r.has(Warning::NonCoherent));
}

// ---- Offsets, spans, warnings ------------------------------------------------

class DcOffset : public ::testing::TestWithParam<Window> {};

// A whole number of codes shifts the converter's output and nothing else; a
// fraction does the same before quantisation. Either way the window must not
// spread the offset over the bins next to DC.
TEST_P(DcOffset, LeavesTheFiguresAlone) {
    // The offset leaves room at the top: 2047.5 + 517 plus an amplitude of about 1026 stays near
    // 3592, below code 4095. Raising the level or the offset far enough to clip would change the
    // figures for a reason this test is not about. Both signals share a seed, so their noise is
    // identical and the tolerance can be 1e-6 dB.
    for (bool quantise : {true, false}) {
        Signal s;
        s.levelDbfs = -6;
        s.harmonics = {{3, -60}};
        s.noiseLsb = 0.5;
        s.quantise = quantise;
        Signal shifted = s;
        shifted.offset = quantise ? 517 : 517.37;
        auto a = analyze(codes(s), optionsFor(s, GetParam()));
        auto b = analyze(codes(shifted), optionsFor(s, GetParam()));
        EXPECT_NEAR(a.snrDbc, b.snrDbc, 1e-6) << quantise;
        EXPECT_NEAR(a.sinadDbc, b.sinadDbc, 1e-6) << quantise;
        EXPECT_NEAR(a.vinDbfs, b.vinDbfs, 1e-6) << quantise;
        EXPECT_NEAR(a.harmonic(3)->dbc, b.harmonic(3)->dbc, 1e-6) << quantise;
        EXPECT_TRUE(b.warnings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DcOffset,
                         ::testing::Values(Window::None, Window::Hann, Window::BlackmanHarris4,
                                           Window::BlackmanHarris7, Window::FlatTop));

// The defaults equal the half-width of the window's main lobe in bins, which for these cosine-sum
// windows is their number of terms: 2 for Hann, 4 and 7 for the Blackman-Harris pair, 5 for the
// flat top.
TEST(Spans, FollowTheWindowsMainLobeUnlessGiven) {
    Signal s;
    auto x = codes(s);
    struct Case {
        Window window;
        unsigned bins;
    };
    // Without a window a coherent tone is its own bin.
    for (auto c : {Case{Window::None, 0}, Case{Window::Hann, 2}, Case{Window::BlackmanHarris4, 4},
                   Case{Window::BlackmanHarris7, 7}, Case{Window::FlatTop, 5}}) {
        auto r = analyze(x, optionsFor(s, c.window));
        EXPECT_EQ(c.bins, r.leakageBins) << windowName(c.window);
        EXPECT_EQ(c.bins, r.dcBins) << windowName(c.window);
    }
    // Two different values, neither of them Hann's default of 2, so that a swapped or ignored
    // option shows.
    auto o = optionsFor(s, Window::Hann);
    o.leakageBins = 3;
    o.dcBins = 9;
    auto r = analyze(x, o);
    EXPECT_EQ(3u, r.leakageBins);
    EXPECT_EQ(9u, r.dcBins);
    // Off its bin, it leaks into both neighbours: they join its span.
    Signal between = s;
    between.cycles = 1001.3;
    r = analyze(codes(between), optionsFor(between));
    EXPECT_EQ(1u, r.leakageBins);
    EXPECT_EQ(1u, r.dcBins);
}

struct WarningCase {
    const char *name;
    double cycles;
    double levelDbfs;
    Window window;
    Warning expected;
};

class Warnings : public ::testing::TestWithParam<WarningCase> {};

// Asks for the expected warning among those raised; a case may raise others as well. Each warning
// must also have a text.
TEST_P(Warnings, AreRaised) {
    const auto &c = GetParam();
    Signal s;
    s.cycles = c.cycles;
    s.levelDbfs = c.levelDbfs;
    auto r = analyze(codes(s), optionsFor(s, c.window));
    EXPECT_TRUE(r.has(c.expected));
    EXPECT_FALSE(warningText(c.expected).empty());
}

// At +1.5 dBFS the peak is 2434 codes from the centre and is clamped at both ends. With spans of 4
// bins, a tone on bin 5 covers bins 1 to 9 and meets DC's 0 to 4, and one on 8189 reaches past
// Nyquist at 8192. At 4096 cycles H3 and H5 also fold, back onto the fundamental's own bin.
INSTANTIATE_TEST_SUITE_P(
    Cases, Warnings,
    ::testing::Values(WarningCase{"clipped", 1001, 1.5, Window::None, Warning::Clipped},
                      WarningCase{"near_dc", 5, -1, Window::BlackmanHarris4, Warning::NearDc},
                      WarningCase{"near_nyquist", 8189, -1, Window::BlackmanHarris4,
                                  Warning::NearNyquist},
                      // 0.25 Fs: H2 on Nyquist... and H4 on DC.
                      WarningCase{"harmonic_on_dc", 4096, -1, Window::None,
                                  Warning::HarmonicOverlap}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Warnings, OutOfRangeCodes) {
    Signal s;
    auto x = codes(s);
    // The largest 12-bit code is 4095. Such a sample is flagged and the figures are still
    // returned, whereas linearity() throws for it.
    x[7] = 5000; // above a 12-bit code
    auto r = analyze(x, optionsFor(s));
    EXPECT_TRUE(r.has(Warning::OutOfRange));
}

// ---- The fundamental -----------------------------------------------------------

TEST(Fundamental, GivenFrequencyPicksTheSmallerTone) {
    // The third harmonic is injected at +15 dBc, so it stands at -5 dBFS against the fundamental's
    // -20. The search takes the larger tone, on bin 3 * 1001 = 3003, and a given frequency
    // overrides it.
    Signal s;
    s.levelDbfs = -20;
    s.harmonics = {{3, 15}}; // a tone at 3 Fin, larger than the fundamental
    auto x = codes(s);
    auto o = optionsFor(s);
    auto found = analyze(x, o);
    EXPECT_EQ(3003u, found.fundamentalBin);
    o.finHz = 1001 * 1e6 / s.samples;
    auto given = analyze(x, o);
    EXPECT_EQ(1001u, given.fundamentalBin);
    EXPECT_NEAR(-20, given.vinDbfs, 0.01);
    EXPECT_NEAR(15, given.harmonic(3)->dbc, 0.01);
}

TEST(Fundamental, GivenAboveNyquistIsReportedInItsZone) {
    Signal s;
    auto o = optionsFor(s);
    const double folded = 1001 * 1e6 / s.samples;
    // 1938903.8 Hz lies in the zone from 1.5 to 2 MHz and appears at 61096.2 Hz. Harmonics are
    // multiples of the true frequency: H2 is at 3877807.6 Hz and folds to 122192.4 Hz, the same
    // place as twice the folded fundamental.
    o.finHz = 2e6 - folded; // the fourth zone mirrors the first
    auto r = analyze(codes(s), o);
    EXPECT_NEAR(2e6 - folded, r.finHz, 1e-3);
    EXPECT_NEAR(2 * (2e6 - folded), r.harmonic(2)->frequencyHz, 1e-3);
    EXPECT_NEAR(2 * folded, r.harmonic(2)->foldedHz, 1e-3);
}

TEST(Fundamental, TwosComplementWordsReadAsOffsetCodes) {
    Signal s;
    s.harmonics = {{2, -66}};
    auto offset = codes(s);
    // Flipping the top bit turns offset code 0 into 0x800, which is -2048, and 4095 into 0x7ff,
    // which is 2047. The words are not sign-extended: their upper four bits stay zero.
    std::vector<uint16_t> words;
    for (double v : offset) // flip the top bit of each 12-bit code
        words.push_back(static_cast<uint16_t>(static_cast<unsigned>(v) ^ 0x800u));
    auto o = optionsFor(s);
    o.encoding = Encoding::TwosComplement;
    Analyzer analyzer;
    auto twos = analyzer.analyze(std::span<const uint16_t>(words), o);
    auto ref = analyze(offset, optionsFor(s));
    EXPECT_NEAR(ref.snrDbc, twos.snrDbc, 1e-9);
    EXPECT_NEAR(ref.harmonic(2)->dbc, twos.harmonic(2)->dbc, 1e-9);
    EXPECT_TRUE(twos.warnings.empty());
}

// ---- Averaging ---------------------------------------------------------------------

TEST(Averaging, KeepsTheNoiseLevelAndSmoothsItsBins) {
    // The captures differ in their noise seed alone; the tone has the same phase in each.
    std::vector<std::vector<double>> captures;
    Signal s;
    s.noiseLsb = 2;
    s.quantise = false;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        s.seed = seed;
        captures.push_back(codes(s));
    }
    Analyzer analyzer;
    auto one = analyzer.analyze(std::span<const double>(captures[0]), optionsFor(s));
    auto all = analyzer.analyze(std::span<const std::vector<double>>(captures), optionsFor(s));
    EXPECT_EQ(8u, all.captures);
    const double a = testing::fullScale(12) * std::pow(10.0, s.levelDbfs / 20);
    // The 4 is the noise variance, sigma 2 squared, which gives about 57.1 dB. Noise power summed
    // over some 8192 bins scatters by 1.1 percent, or 0.05 dB, and by 0.017 dB over eight
    // captures, so each tolerance below is about three standard deviations.
    const double snr = db(a * a / 2 / 4);
    EXPECT_NEAR(snr, one.snrDbc, 0.15);
    EXPECT_NEAR(snr, all.snrDbc, 0.05);
    // The largest of N/2 noise bins falls towards their mean as spectra average.
    EXPECT_GT(all.sfdrDbc, one.sfdrDbc + 3);
}

TEST(Averaging, CapturesOfDifferentLengthsAreRefused) {
    Signal s;
    std::vector<std::vector<double>> captures{codes(s), codes(s)};
    // One sample less, 16383 against 16384, is enough to be refused.
    captures[1].pop_back();
    try {
        Analyzer().analyze(std::span<const std::vector<double>>(captures), optionsFor(s));
        FAIL();
    } catch (const AnalysisError &e) {
        EXPECT_EQ(OMRA_ERR_ANALYSIS_ARGUMENT, e.status());
    }
}

// ---- Errors ------------------------------------------------------------------------

struct ErrorCase {
    const char *name;
    // A plain function pointer: the generic lambdas in the table convert to it because they
    // capture nothing. It may alter the options, the samples or both.
    void (*change)(SpectrumOptions &, std::vector<double> &);
    int32_t status;
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Starts from a capture and options that analyse without error, so the one change is what causes
// the refusal. FAIL returns from the test if nothing is thrown, and an exception of another type
// escapes and fails it as well.
TEST_P(Errors, CarryTheirStatus) {
    Signal s;
    auto x = codes(s);
    auto o = optionsFor(s);
    GetParam().change(o, x);
    try {
        analyze(x, o);
        FAIL() << "no error";
    } catch (const AnalysisError &e) {
        EXPECT_EQ(GetParam().status, e.status()) << e.what();
    }
}

// With 32 samples there are 17 bins, of which a span of 6 on either side of the fundamental would
// take 13. The 20 Hz of the last case is a third of the 61 Hz bin spacing, so its nearest bin is
// DC.
INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"no_rate", [](auto &o, auto &) { o.fsHz = 0; }, OMRA_ERR_ANALYSIS_ARGUMENT},
        ErrorCase{"resolution", [](auto &o, auto &) { o.resolutionBits = 25; },
                  OMRA_ERR_ANALYSIS_ARGUMENT},
        ErrorCase{"one_harmonic", [](auto &o, auto &) { o.harmonics = 1; },
                  OMRA_ERR_ANALYSIS_ARGUMENT},
        ErrorCase{"window", [](auto &o, auto &) { o.window = static_cast<Window>(9); },
                  OMRA_ERR_ANALYSIS_ARGUMENT},
        ErrorCase{"not_a_number", [](auto &, auto &x) { x[3] = std::nan(""); },
                  OMRA_ERR_ANALYSIS_ARGUMENT},
        ErrorCase{"few_samples", [](auto &, auto &x) { x.resize(15); },
                  OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES},
        ErrorCase{"spans_too_wide", [](auto &o, auto &x) { x.resize(32); o.leakageBins = 6; },
                  OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES},
        ErrorCase{"constant", [](auto &, auto &x) { std::fill(x.begin(), x.end(), 100.0); },
                  OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL},
        ErrorCase{"fin_on_dc", [](auto &o, auto &) { o.finHz = 20.0; },
                  OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Windows and the coherent frequency -----------------------------------------------

TEST(Windows, NamesRoundTripAndEnbwIsTheKnownOne) {
    // The equivalent noise bandwidth is the width, in bins, of the noise power that one bin
    // collects. For Hann, with terms 0.5 and 0.5, it is (0.25 + 0.125) / 0.25 = 1.5.
    struct Case {
        Window window;
        double enbw;
    };
    Signal s;
    auto x = codes(s);
    for (auto c : {Case{Window::None, 1.0}, Case{Window::Hann, 1.5},
                   Case{Window::BlackmanHarris4, 2.0044}, Case{Window::BlackmanHarris7, 2.6310},
                   Case{Window::FlatTop, 3.7702}}) {
        EXPECT_EQ(c.window, parseWindow(windowName(c.window)));
        EXPECT_NEAR(c.enbw, analyze(x, optionsFor(s, c.window)).enbwBins, 1e-3);
    }
    EXPECT_EQ(Window::BlackmanHarris7, parseWindow("bh7"));
    // An unknown name gives an empty result, not an exception.
    EXPECT_FALSE(parseWindow("kaiser"));
}

// The spectrum is scaled so that a tone on a whole bin reads its level at the peak, whatever the
// window. Adding up the bins around it therefore gives more than the tone's power: with Hann the
// two neighbours at a quarter each bring the sum to 1.5 times.
TEST(Windows, PeakBinReadsTheTonesLevel) {
    Signal s;
    s.levelDbfs = -6;
    for (Window w : {Window::None, Window::Hann, Window::BlackmanHarris4, Window::BlackmanHarris7,
                     Window::FlatTop}) {
        auto r = analyze(codes(s), optionsFor(s, w));
        ASSERT_EQ(s.samples / 2 + 1, r.spectrumDbfs.size());
        EXPECT_NEAR(-6, r.spectrumDbfs[1001], 0.01) << windowName(w);
    }
}

struct CoherentCase {
    double fs, fin;
    std::size_t samples;
    uint64_t cycles;
};

class Coherent : public ::testing::TestWithParam<CoherentCase> {};

// The frequency returned is the one that fits the chosen count, not the one asked for: 409 cycles
// give 99853.5 Hz where 100 kHz was requested.
TEST_P(Coherent, NearestOddCountPrimeToTheSamples) {
    const auto &c = GetParam();
    // The fundamental alone, spans of its own bin: the count rule by itself.
    auto r = coherentFrequency(c.fs, c.fin, c.samples, 1, 0);
    EXPECT_EQ(c.cycles, r.cycles);
    EXPECT_DOUBLE_EQ(static_cast<double>(c.cycles) * c.fs / static_cast<double>(c.samples), r.finHz);
}

// In the case of 15 samples, 4 is prime to 15 and nearer to 5 than 7 is, but it is even and so
// passed over. The tie between 99 and 101 goes to the lower count. The undersampled count, 1331,
// exceeds the 1024 samples and is returned without being folded.
INSTANTIATE_TEST_SUITE_P(
    Cases, Coherent,
    ::testing::Values(CoherentCase{1e6, 100e3, 4096, 409},   // 409.6: 409 is nearer than 411
                      CoherentCase{1e6, 100.5e3, 4096, 411}, // 411.6
                      CoherentCase{1e6, 100e3, 1000, 99},    // 100: a tie of 99 and 101
                      CoherentCase{15, 5, 15, 7},            // 5 and 3 share factors with 15
                      CoherentCase{1e6, 1e-3, 4096, 1},      // never below one cycle
                      CoherentCase{1e6, 1.3e6, 1024, 1331})); // undersampled: 1331.2

// A rate of zero, a negative frequency and a capture of three samples each throw instead of
// returning a count.
TEST(Coherent, RefusesWhatHasNoAnswer) {
    EXPECT_THROW(coherentFrequency(0, 1e3, 4096), AnalysisError);
    EXPECT_THROW(coherentFrequency(1e6, -1, 4096), AnalysisError);
    EXPECT_THROW(coherentFrequency(1e6, 1e3, 3), AnalysisError);
}

} // namespace
} // namespace omra::analysis
