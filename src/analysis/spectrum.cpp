// Power spectra of captures: mean removed, windowed, transformed, and scaled
// so that the bins of a tone add up to its power and white noise adds up to
// its variance.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <string>

#include "code_stats.hpp"
#include "codes.hpp"
#include "fft_plans.hpp"
#include "omra/analysis.hpp"
#include "omra/limits.hpp"

namespace omra::analysis {
namespace {

// Turns captures of converter codes into one-sided power spectra and hands them, with statistics
// of the raw codes, to analyzeSpectrum for the figures. The Analyzer methods check the options
// before any transform; spectrumOf and addSpectrum rely on that. An Analyzer's calls share one
// FftPlans, whose buffers and windows carry over from capture to capture, while the free functions
// build an Analyzer for a single call and drop its plans afterwards.
constexpr std::size_t minSamples = 16;

// The power spectrum of one capture, options checked.
PowerSpectrum spectrumOf(FftPlans &plans, std::span<const double> codes,
                         const SpectrumOptions &options) {
    const std::size_t n = codes.size();
    if (n < minSamples)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "at least 16 samples are needed");
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "too many samples for one transform");

    // The mean goes before the window: otherwise the offset's leakage, large
    // beside the signal, spreads over the bins next to DC.
    std::vector<double> &input = plans.input(n);
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double v = codes[i];
        // One NaN or infinity would reach every bin through the mean, so it is refused here.
        if (!std::isfinite(v))
            fail(OMRA_ERR_ANALYSIS_ARGUMENT, "a sample is not a finite number");
        // With 12 bits in two's complement the word 4095 becomes 4095 - 4096 = -1; left unsigned,
        // a sine through zero would jump by 4096 codes.
        input[i] = toSigned(v, options.resolutionBits, options.encoding);
        mean += input[i];
    }
    mean /= static_cast<double>(n);

    // Without a window every weight is 1, so the sum of the squared weights is n.
    double sumSquares = static_cast<double>(n);
    if (options.window == Window::None) {
        for (double &v : input)
            v -= mean;
    } else {
        const auto &w = plans.window(options.window, n);
        sumSquares = 0;
        for (std::size_t i = 0; i < n; ++i) {
            input[i] = (input[i] - mean) * w[i];
            sumSquares += w[i] * w[i];
        }
    }
    // The input must not be read after this call: the chirp path empties that buffer. x refers to
    // storage inside plans and holds only until the next forward().
    const auto &x = plans.forward(input);

    PowerSpectrum spectrum;
    spectrum.samples = n;
    spectrum.captures = 1;
    spectrum.window = options.window;
    spectrum.bins.resize(n / 2 + 1);
    // Two-sided |X|^2 / (N sum w^2) adds up to the mean square of the windowed
    // signal over that of the window; the one-sided spectrum doubles every bin
    // that has a mirror image (all but DC and, for even N, Nyquist).
    const double scale = 1.0 / (static_cast<double>(n) * sumSquares);
    for (std::size_t k = 0; k < spectrum.bins.size(); ++k) {
        // For n = 16 the bins are 0..8 and 1..7 are doubled; for n = 15 they are 0..7 and 1..7 are
        // doubled, as an odd length has no Nyquist bin.
        bool mirrored = k != 0 && !(n % 2 == 0 && k == n / 2);
        // Unwindowed, a sine of amplitude A on whole bin k has |x[k]| = A n / 2; the scale 1 / n^2
        // makes that A^2 / 4, and doubling gives its power A^2 / 2.
        spectrum.bins[k] = std::norm(x[k]) * scale * (mirrored ? 2.0 : 1.0);
    }
    return spectrum;
}

} // namespace

void checkSpectrumOptions(const SpectrumOptions &options) {
    // The negated comparison also refuses NaN, for which every comparison is false.
    if (!(options.fsHz > 0) || !std::isfinite(options.fsHz))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the sampling rate must be positive");
    if (options.finHz && (!(*options.finHz > 0) || !std::isfinite(*options.finHz)))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "a given input frequency must be positive");
    checkResolution(options.resolutionBits, options.encoding);
    if (windowName(options.window).empty())
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "unknown window");
    // Order 1 is the fundamental, so the harmonics start at 2.
    if (options.harmonics < 2 || options.harmonics > maxHarmonics)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "harmonics must be 2.." + std::to_string(maxHarmonics));
}

// Folds one capture into a running mean of power. An average with captures == 0 takes the first
// spectrum whole; if a capture is refused, the average stays as it was.
void addSpectrum(FftPlans &plans, PowerSpectrum &average, std::span<const double> codes,
                 const SpectrumOptions &options) {
    // Bin k stands for k fs / n, so bins of different lengths cannot be added.
    if (average.captures > 0 && average.samples != codes.size())
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "averaged captures must have one length");
    if (average.captures > 0 && average.window != options.window)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "averaged captures must have one window");
    PowerSpectrum next = spectrumOf(plans, codes, options);
    if (average.captures == 0) {
        average = std::move(next);
        return;
    }
    const double old = static_cast<double>(average.captures);
    // Each earlier capture keeps equal weight: a bin at 3 after two captures, joined by a 6,
    // becomes (3 * 2 + 6) / 3 = 4.
    for (std::size_t k = 0; k < average.bins.size(); ++k)
        average.bins[k] = (average.bins[k] * old + next.bins[k]) / (old + 1);
    ++average.captures;
}

Analyzer::Analyzer() : plans_(std::make_unique<FftPlans>()) {}
// Defined where FftPlans is complete, as deleting it requires.
Analyzer::~Analyzer() = default;
// The source is left without plans and must be assigned a new Analyzer before it transforms again.
Analyzer::Analyzer(Analyzer &&) noexcept = default;
Analyzer &Analyzer::operator=(Analyzer &&) noexcept = default;

PowerSpectrum Analyzer::powerSpectrum(std::span<const double> codes,
                                      const SpectrumOptions &options) {
    checkSpectrumOptions(options);
    return spectrumOf(*plans_, codes, options);
}

void Analyzer::accumulate(PowerSpectrum &average, std::span<const double> codes,
                          const SpectrumOptions &options) {
    checkSpectrumOptions(options);
    addSpectrum(*plans_, average, codes, options);
}

SpectrumResult Analyzer::analyze(std::span<const double> codes, const SpectrumOptions &options) {
    checkSpectrumOptions(options);
    PowerSpectrum spectrum = spectrumOf(*plans_, codes, options);
    CodeStats stats;
    // The statistics come from the codes themselves, since clipping and out-of-range samples
    // cannot be told from the spectrum.
    stats.add(codes, options.resolutionBits, options.encoding);
    return analyzeSpectrum(spectrum, options, &stats);
}

SpectrumResult Analyzer::analyze(std::span<const uint16_t> words, const SpectrumOptions &options) {
    auto codes = toCodes(words);
    return analyze(std::span<const double>(codes), options);
}

SpectrumResult Analyzer::analyze(std::span<const std::vector<double>> captures,
                                 const SpectrumOptions &options) {
    if (captures.empty())
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "no capture to analyse");
    checkSpectrumOptions(options);
    PowerSpectrum average;
    CodeStats stats;
    for (const auto &capture : captures) {
        // Powers are averaged, not amplitudes, so the captures need not start at the same phase;
        // averaging steadies the noise bins without lowering their mean.
        addSpectrum(*plans_, average, capture, options);
        stats.add(capture, options.resolutionBits, options.encoding);
    }
    return analyzeSpectrum(average, options, &stats);
}

SpectrumResult analyze(std::span<const double> codes, const SpectrumOptions &options) {
    Analyzer analyzer;
    return analyzer.analyze(codes, options);
}

SpectrumResult analyze(std::span<const uint16_t> words, const SpectrumOptions &options) {
    Analyzer analyzer;
    return analyzer.analyze(words, options);
}

SpectrumResult analyze(std::span<const std::vector<double>> captures,
                       const SpectrumOptions &options) {
    Analyzer analyzer;
    return analyzer.analyze(captures, options);
}

// Words are widened unsigned, 0xFFFF to 65535; the sign is applied later by toSigned, which knows
// the resolution and encoding.
std::vector<double> toCodes(std::span<const uint16_t> words) {
    return std::vector<double>(words.begin(), words.end());
}

} // namespace omra::analysis
