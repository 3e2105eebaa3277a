// The figures of one power spectrum: fundamental, harmonics, spur, noise.
//
// Every bin belongs to at most one owner: DC, the fundamental, or a harmonic.
// Tones are power sums over their spans; noise is the average of the bins no
// one owns, standing in for the owned bins too. The steps run in order: find
// the fundamental and the spans, the harmonics, the noise (and whether the
// fundamental stands clear of it), the figures, the warnings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>

#include "code_stats.hpp"
#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

enum class Owner : unsigned char { None, Dc, Fundamental, Harmonic };

double db(double ratio) { return 10 * std::log10(ratio); }

// Where a frequency lies in the first Nyquist zone.
double fold(double hz, double fsHz) {
    double f = std::fmod(hz, fsHz);
    if (f < 0)
        f += fsHz;
    return f > fsHz / 2 ? fsHz - f : f;
}

// A frequency of the first zone, put back into the Nyquist zone of `zoneOf`.
double unfold(double folded, double zoneOf, double fsHz) {
    double half = fsHz / 2;
    double zone = std::floor(zoneOf / half);
    if (std::fmod(zone, 2.0) == 0)
        return zone * half + folded;
    return (zone + 1) * half - folded;
}

struct Span {
    std::size_t first;
    std::size_t last; // inclusive
};

Span spanAround(std::size_t centre, std::size_t halfWidth, std::size_t lastBin) {
    std::size_t first = centre > halfWidth ? centre - halfWidth : 0;
    std::size_t last = std::min(centre + halfWidth, lastBin);
    return {first, last};
}

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A fundamental's peak bin must stand this far above the average noise bin:
// an exponential noise bin passes 100 times its mean with odds of e^-100.
constexpr double kClearOfNoiseDb = 20;

// Without a window, a tone on a whole bin leaves its neighbours at the noise;
// one off its bin lifts both of them. Ten times the mean is out of reach of
// two noise bins at once (odds e^-20).
constexpr double kQuietNeighbour = 10;

// A frequency for a message, in the unit that reads best.
std::string hertzText(double hz) {
    char text[64];
    if (std::abs(hz) >= 1e6)
        std::snprintf(text, sizeof text, "%.6f MHz", hz * 1e-6);
    else if (std::abs(hz) >= 1e3)
        std::snprintf(text, sizeof text, "%.6f kHz", hz * 1e-3);
    else
        std::snprintf(text, sizeof text, "%.3f Hz", hz);
    return text;
}

// What the steps share: the bins, who owns them, and the scale.
class Bins {
public:
    Bins(const PowerSpectrum &spectrum, const SpectrumOptions &options)
        : p(spectrum.bins), n(spectrum.samples), lastBin(p.size() - 1), fs(options.fsHz),
          binHz(options.fsHz / static_cast<double>(spectrum.samples)),
          fullScalePower(std::ldexp(1.0, 2 * static_cast<int>(options.resolutionBits) - 2) / 2),
          owner(p.size(), Owner::None) {}

    // The largest unowned bin of a span; `none` when every bin is owned.
    std::size_t peakIn(Span span) const {
        std::size_t best = none;
        for (std::size_t k = span.first; k <= span.last; ++k)
            if (owner[k] == Owner::None && (best == none || p[k] > p[best]))
                best = k;
        return best;
    }

    std::size_t binOf(double foldedHz) const {
        return std::min(static_cast<std::size_t>(std::llround(foldedHz / binHz)), lastBin);
    }

    // The bins of the zone's interior: bin 0 is DC, and an even length's
    // Nyquist bin has half a bin's bandwidth.
    std::size_t interiorEnd() const { return n % 2 == 0 ? lastBin : lastBin + 1; }

    const std::vector<double> &p;
    const std::size_t n;
    const std::size_t lastBin;
    const double fs;
    const double binHz;
    const double fullScalePower;
    std::vector<Owner> owner;
};

// The average noise bin, before anything is owned: the median of the interior
// bins (at most 65536 of them, evenly taken) over ln 2, the median of an
// exponential over its mean. Tones, few bins among many, do not move it.
double typicalNoiseBin(const Bins &b) {
    const std::size_t count = b.interiorEnd() - 1;
    const std::size_t step = std::max<std::size_t>(1, count / 65536);
    std::vector<double> sample;
    sample.reserve(count / step + 1);
    for (std::size_t k = 1; k < b.interiorEnd(); k += step)
        sample.push_back(b.p[k]);
    auto middle = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
    std::nth_element(sample.begin(), middle, sample.end());
    return *middle / std::numbers::ln2;
}

struct Fundamental {
    std::size_t peak = 0;
    unsigned leakage = 0;
    unsigned dcBins = 0;
    bool wholeBin = false; // without a window: its neighbours hold noise alone
    double power = 0;
    double centre = 0;     // its span's power-weighted centre, in bins
};

// Step 1: the fundamental's peak and the spans. The largest bin outside bin
// 0, or the peak near the caller's frequency; without a window, a tone on a
// whole bin spans that bin alone.
Fundamental findFundamental(Bins &b, const PowerSpectrum &spectrum, const SpectrumOptions &options) {
    Fundamental f;
    const unsigned search = options.leakageBins.value_or(mainLobeHalfWidth(spectrum.window));
    std::size_t centre = none;
    if (options.finHz) {
        centre = b.binOf(fold(*options.finHz, b.fs));
        Span s = spanAround(centre, std::max(search, 1u), b.lastBin);
        s.first = std::max<std::size_t>(s.first, 1);
        f.peak = s.first <= s.last ? b.peakIn(s) : none;
    } else {
        f.peak = b.peakIn({1, b.lastBin});
    }
    if (f.peak == none || !(b.p[f.peak] > 0))
        fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL, "no tone: every bin outside DC is empty");

    if (spectrum.window == Window::None && f.peak < b.lastBin) {
        const double quiet = kQuietNeighbour * typicalNoiseBin(b);
        f.wholeBin = std::min(b.p[f.peak - 1], b.p[f.peak + 1]) <= quiet;
    }
    f.leakage = options.leakageBins.value_or(f.wholeBin ? 0 : mainLobeHalfWidth(spectrum.window));
    f.dcBins = options.dcBins.value_or(f.leakage);
    // DC, the fundamental and at least as many noise bins again.
    if (static_cast<std::size_t>(f.dcBins) + 2 * std::size_t{f.leakage} + 3 > b.lastBin)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "too few bins for the DC and leakage spans");

    const std::string dcSpan = "the DC span (bins 0.." + std::to_string(f.dcBins) + ", up to " +
                               hertzText(f.dcBins * b.binHz) + ")";
    if (centre != none && centre <= f.dcBins)
        fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL,
             "the given input frequency lies on " + dcSpan + ": give a higher one or a narrower DC span");
    if (f.peak <= f.dcBins)
        fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL,
             "the largest tone (bin " + std::to_string(f.peak) + ") lies inside " + dcSpan +
                 ": a fundamental needs more than " + std::to_string(f.dcBins) +
                 " cycles in the capture (a higher input frequency or more samples), or a narrower DC span");
    for (std::size_t k = 0; k <= f.dcBins; ++k)
        b.owner[k] = Owner::Dc;
    return f;
}

// Step 2: the fundamental owns its whole span, DC bins included: near DC its
// power is what matters, and a warning says the figures are doubtful.
void measureFundamental(Bins &b, Fundamental &f, const SpectrumOptions &options, SpectrumResult &r) {
    const Span span = spanAround(f.peak, f.leakage, b.lastBin);
    double moment = 0;
    for (std::size_t k = span.first; k <= span.last; ++k) {
        b.owner[k] = Owner::Fundamental;
        f.power += b.p[k];
        moment += b.p[k] * static_cast<double>(k);
    }
    f.centre = moment / f.power;
    if (span.first <= f.dcBins)
        r.warnings.push_back(Warning::NearDc);
    if (f.peak + f.leakage >= b.lastBin)
        r.warnings.push_back(Warning::NearNyquist);
    const double foldedFin = f.centre * b.binHz;
    r.finHz = options.finHz ? unfold(foldedFin, *options.finHz, b.fs) : foldedFin;
    r.vinDbfs = db(f.power / b.fullScalePower);
    r.fundamentalBin = f.peak;
    r.leakageBins = f.leakage;
    r.dcBins = f.dcBins;
}

// Step 3: each harmonic at its folded frequency, its peak searched within its
// span. One whose peak bin another owns is not counted (it reads the lower
// harmonic's level, or nothing on DC and the fundamental); one whose span
// only meets another's is counted over the bins left to it. Returns their
// counted power.
double measureHarmonics(Bins &b, const Fundamental &f, const SpectrumOptions &options,
                        SpectrumResult &r) {
    const double foldedFin = f.centre * b.binHz;
    double total = 0;
    bool overlap = false;
    for (unsigned order = 2; order <= options.harmonics; ++order) {
        Harmonic h;
        h.order = order;
        h.frequencyHz = order * r.finHz;
        h.foldedHz = fold(order * foldedFin, b.fs);
        const std::size_t centre = b.binOf(h.foldedHz);
        h.bin = centre;
        const std::size_t q = b.owner[centre] == Owner::None
                                  ? b.peakIn(spanAround(centre, f.leakage, b.lastBin))
                                  : none;
        if (q == none) {
            h.overlaps = true;
            h.dbc = h.dbfs = std::numeric_limits<double>::quiet_NaN();
            if (b.owner[centre] == Owner::Harmonic) {
                for (const auto &lower : r.harmonics) {
                    if (!lower.counted)
                        continue;
                    auto s = spanAround(lower.bin, f.leakage, b.lastBin);
                    if (centre >= s.first && centre <= s.last) {
                        h.dbc = lower.dbc;
                        h.dbfs = lower.dbfs;
                        h.bin = lower.bin;
                        break;
                    }
                }
            }
        } else {
            h.bin = q;
            h.counted = true;
            double power = 0;
            const Span s = spanAround(q, f.leakage, b.lastBin);
            for (std::size_t k = s.first; k <= s.last; ++k) {
                if (b.owner[k] != Owner::None) {
                    h.overlaps = true;
                    continue;
                }
                b.owner[k] = Owner::Harmonic;
                power += b.p[k];
            }
            total += power;
            h.dbc = db(power / f.power);
            h.dbfs = db(power / b.fullScalePower);
        }
        overlap = overlap || h.overlaps;
        r.harmonics.push_back(h);
    }
    if (overlap)
        r.warnings.push_back(Warning::HarmonicOverlap);
    return total;
}

struct Noise {
    double meanBin = 0; // per bin
    double power = 0;   // over the zone's N/2 bins
};

// Step 4: the interior bins nobody owns, spread over the zone's N/2 bins; the
// fundamental must stand clear of them.
Noise measureNoise(const Bins &b, const Fundamental &f) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t k = 1; k < b.interiorEnd(); ++k) {
        if (b.owner[k] == Owner::None) {
            sum += b.p[k];
            ++count;
        }
    }
    if (count == 0)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "no bin is left for the noise");
    Noise noise;
    noise.meanBin = sum / static_cast<double>(count);
    noise.power = noise.meanBin * static_cast<double>(b.n) / 2;
    const double clear = db(b.p[f.peak] / noise.meanBin);
    if (clear < kClearOfNoiseDb) {
        std::ostringstream t;
        t.precision(3);
        t << "no tone stands clear of the noise: the largest, at bin " << f.peak << " ("
          << hertzText(static_cast<double>(f.peak) * b.binHz) << "), is " << clear
          << " dB above the average noise bin, and a fundamental needs " << kClearOfNoiseDb
          << " dB: check the input, raise its level, or take more samples";
        fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL, t.str());
    }
    return noise;
}

// Step 5: the worst spur, the largest bin outside DC and the fundamental; a
// counted harmonic's bin stands for that harmonic, any other for its span.
void findWorstSpur(const Bins &b, const Fundamental &f, SpectrumResult &r) {
    std::size_t spurBin = none;
    for (std::size_t k = 1; k <= b.lastBin; ++k)
        if ((b.owner[k] == Owner::None || b.owner[k] == Owner::Harmonic) &&
            (spurBin == none || b.p[k] > b.p[spurBin]))
            spurBin = k;
    if (spurBin == none) {
        r.worstSpur.dbc = r.worstSpur.dbfs = -std::numeric_limits<double>::infinity();
        return;
    }
    double power = 0;
    if (b.owner[spurBin] == Owner::Harmonic) {
        for (const auto &h : r.harmonics) {
            if (!h.counted)
                continue;
            auto s = spanAround(h.bin, f.leakage, b.lastBin);
            if (spurBin >= s.first && spurBin <= s.last) {
                r.worstSpur.harmonicOrder = h.order;
                r.worstSpur.bin = h.bin;
                r.worstSpur.frequencyHz = h.foldedHz;
                power = std::pow(10.0, h.dbc / 10) * f.power;
                break;
            }
        }
    } else {
        const Span s = spanAround(spurBin, f.leakage, b.lastBin);
        double moment = 0;
        for (std::size_t k = s.first; k <= s.last; ++k) {
            if (b.owner[k] == Owner::None) {
                power += b.p[k];
                moment += b.p[k] * static_cast<double>(k);
            }
        }
        r.worstSpur.bin = spurBin;
        r.worstSpur.frequencyHz =
            power > 0 ? moment / power * b.binHz : static_cast<double>(spurBin) * b.binHz;
    }
    r.worstSpur.dbc = db(power / f.power);
    r.worstSpur.dbfs = db(power / b.fullScalePower);
}

// Step 6: the figures.
void setFigures(const Bins &b, const Fundamental &f, const Noise &noise, double harmonicPower,
                SpectrumResult &r) {
    r.snrDbc = db(f.power / noise.power);
    r.sinadDbc = db(f.power / (noise.power + harmonicPower));
    r.snrDbfs = r.snrDbc - r.vinDbfs;
    r.thdDbc = db(harmonicPower / f.power);
    r.nfDbfs = db(noise.meanBin / b.fullScalePower);
    r.enob = (r.sinadDbc - 1.76) / 6.02;
    r.enobFs = (r.sinadDbc - r.vinDbfs - 1.76) / 6.02;
    r.sfdrDbc = -r.worstSpur.dbc;
    r.sfdrDbfs = r.sfdrDbc - r.vinDbfs;
}

// The tone's offset from its peak bin (0..0.5) whose span has this centre.
double offsetOfCentre(Window window, unsigned span, double centre) {
    double low = 0, high = 0.5;
    const double wanted = std::min(std::abs(centre), windowCentroid(window, span, 0.5));
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (windowCentroid(window, span, mid) < wanted ? low : high) = mid;
    }
    return (low + high) / 2;
}

// Step 7a: whether the fundamental lies on a whole bin, and the leakage
// guard: what the window leaves beyond the span, against the noise.
void judgeLeakage(const Bins &b, const Fundamental &f, const Noise &noise, Window window,
                  SpectrumResult &r) {
    const double offBin = f.centre - static_cast<double>(f.peak);
    if (window == Window::None) {
        r.coherent = f.wholeBin;
        if (f.leakage > 0 && f.peak < b.lastBin)
            r.coherent = std::min(b.p[f.peak - 1], b.p[f.peak + 1]) <= kQuietNeighbour * noise.meanBin;
    } else {
        // At the span's edges a tone on a whole bin has its window's nulls;
        // a window's lobe hides an offset there, but the centre shows it.
        double edge = 0;
        if (f.peak >= f.leakage)
            edge = std::max(edge, b.p[f.peak - f.leakage]);
        if (f.peak + f.leakage <= b.lastBin)
            edge = std::max(edge, b.p[f.peak + f.leakage]);
        r.coherent = edge <= 100 * noise.meanBin && std::abs(offBin) < 0.01;
    }
    r.leakageOverNoiseDb = -std::numeric_limits<double>::infinity();
    if (r.coherent)
        return;
    const double offset = offsetOfCentre(window, f.leakage, offBin);
    const double leaked = windowLeakage(window, f.leakage, offset) * f.power;
    r.leakageOverNoiseDb = db(leaked / noise.power);
    if (window == Window::None)
        r.warnings.push_back(Warning::NonCoherent);
    else if (r.leakageOverNoiseDb > -kLeakageMarginDb)
        r.warnings.push_back(Warning::WindowLeakage);
    else
        return;
    // The noise without the leakage; where the leakage is most of what was
    // measured, the estimate of the rest is no better than the leakage's, and
    // an ideal quantiser's noise (1/12 code squared) stands for it.
    const double floor = leaked < noise.power / 2 ? noise.power - leaked : 1.0 / 12;
    for (Window w : {Window::Hann, Window::BlackmanHarris4, Window::BlackmanHarris7}) {
        if (windowLeakage(w, mainLobeHalfWidth(w), 0.5) * f.power <=
            floor * std::pow(10.0, -kLeakageMarginDb / 10)) {
            r.suggestedWindow = w;
            break;
        }
    }
}

// Step 7b: what the codes tell and the spectrum cannot.
void judgeCodes(const CodeStats *stats, unsigned resolutionBits, SpectrumResult &r) {
    if (!stats || stats->samples == 0)
        return;
    if (stats->outOfRange > 0)
        r.warnings.push_back(Warning::OutOfRange);
    // The share of samples a full-scale sine leaves on one end code.
    const double a = std::ldexp(1.0, static_cast<int>(resolutionBits) - 1);
    const double share = a >= 1 ? std::acos((a - 1) / a) / std::numbers::pi : 0.5;
    const double limit = 2 * share * static_cast<double>(stats->samples) + 4;
    if (static_cast<double>(std::max(stats->atLow, stats->atHigh)) > limit || stats->outOfRange > 0)
        r.warnings.push_back(Warning::Clipped);
}

} // namespace

SpectrumResult analyzeSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                               const CodeStats *stats) {
    const std::size_t n = spectrum.samples;
    if (n < 16 || spectrum.bins.size() != n / 2 + 1 || spectrum.captures == 0)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "not a power spectrum of a capture");
    Bins bins(spectrum, options);
    SpectrumResult r;
    r.fsHz = options.fsHz;
    r.samples = n;
    r.captures = spectrum.captures;
    r.window = spectrum.window;
    r.enbwBins = enbwBins(spectrum.window);

    Fundamental f = findFundamental(bins, spectrum, options);
    measureFundamental(bins, f, options, r);
    const double harmonicPower = measureHarmonics(bins, f, options, r);
    const Noise noise = measureNoise(bins, f);
    findWorstSpur(bins, f, r);
    setFigures(bins, f, noise, harmonicPower, r);
    judgeLeakage(bins, f, noise, spectrum.window, r);
    judgeCodes(stats, options.resolutionBits, r);

    r.spectrumDbfs.resize(spectrum.bins.size());
    const double peakScale = r.enbwBins / bins.fullScalePower;
    for (std::size_t k = 0; k < spectrum.bins.size(); ++k)
        r.spectrumDbfs[k] = db(std::max(spectrum.bins[k] * peakScale, 1e-300));
    return r;
}

SpectrumResult analyzePowerSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                                    std::span<const double> codes) {
    checkSpectrumOptions(options);
    if (codes.empty())
        return analyzeSpectrum(spectrum, options, nullptr);
    CodeStats stats;
    stats.add(codes, options.resolutionBits, options.encoding);
    return analyzeSpectrum(spectrum, options, &stats);
}

const Harmonic *SpectrumResult::harmonic(unsigned order) const noexcept {
    for (const auto &h : harmonics)
        if (h.order == order)
            return &h;
    return nullptr;
}

bool SpectrumResult::has(Warning warning) const noexcept {
    return std::find(warnings.begin(), warnings.end(), warning) != warnings.end();
}

FFTResults SpectrumResult::record() const noexcept {
    auto level = [this](unsigned order) {
        const Harmonic *h = harmonic(order);
        return h ? h->dbc : std::numeric_limits<double>::quiet_NaN();
    };
    FFTResults f{};
    f.Fin = finHz / 1e6;
    f.Fs = fsHz / 1e6;
    f.Vin = vinDbfs;
    f.ENOB = enob;
    f.SNR_C = snrDbc;
    f.SINAD_C = sinadDbc;
    f.SNR_FS = snrDbfs;
    f.SFDR_C = sfdrDbc;
    f.SFDR_FS = sfdrDbfs;
    f.THD = thdDbc;
    f.NF = nfDbfs;
    f.H2 = level(2);
    f.H3 = level(3);
    f.H4 = level(4);
    f.H5 = level(5);
    f.H6 = level(6);
    return f;
}

std::string_view warningText(Warning warning) noexcept {
    switch (warning) {
    case Warning::NonCoherent:
        return "the capture is not coherent and no window was applied: the fundamental leaks";
    case Warning::Clipped: return "the capture is clipped: too many samples on an end code";
    case Warning::OutOfRange: return "samples lie outside the converter's code range";
    case Warning::NearDc: return "the fundamental lies next to DC";
    case Warning::NearNyquist: return "the fundamental lies next to Nyquist";
    case Warning::HarmonicOverlap:
        return "a harmonic's span meets DC, the fundamental or a lower harmonic: one whose peak "
               "bin is another's is not in THD, SINAD or SFDR";
    case Warning::WindowLeakage:
        return "the window leaks the fundamental beyond its span within 12 dB of the noise (or "
               "above it): SNR and SINAD read low";
    }
    return {};
}

std::string_view warningName(Warning warning) noexcept {
    switch (warning) {
    case Warning::NonCoherent: return "non-coherent";
    case Warning::Clipped: return "clipped";
    case Warning::OutOfRange: return "out-of-range";
    case Warning::NearDc: return "near-dc";
    case Warning::NearNyquist: return "near-nyquist";
    case Warning::HarmonicOverlap: return "harmonic-overlap";
    case Warning::WindowLeakage: return "window-leakage";
    }
    return {};
}

} // namespace omra::analysis
