// The figures of one power spectrum: fundamental, harmonics, spur, noise.
//
// Every bin belongs to at most one owner: DC, the fundamental, or a harmonic.
// Tones are power sums over their spans; noise is the average of the bins no
// one owns, standing in for the owned bins too.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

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

// The largest unowned bin of a span; `none` when every bin is owned.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

std::size_t peakIn(const std::vector<double> &p, const std::vector<Owner> &owner, Span span) {
    std::size_t best = none;
    for (std::size_t k = span.first; k <= span.last; ++k)
        if (owner[k] == Owner::None && (best == none || p[k] > p[best]))
            best = k;
    return best;
}

} // namespace

SpectrumResult analyzeSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                               const CodeStats *stats) {
    const auto &p = spectrum.bins;
    const std::size_t n = spectrum.samples;
    if (n < 16 || p.size() != n / 2 + 1 || spectrum.captures == 0)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "not a power spectrum of a capture");
    if (options.harmonics < 2 || options.harmonics > OMRA_ANALYSIS_MAX_HARMONICS + 1)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "harmonics must be 2..51");
    checkResolution(options.resolutionBits, options.encoding);
    if (!(options.fsHz > 0) || !std::isfinite(options.fsHz))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the sampling rate must be positive");

    const std::size_t lastBin = p.size() - 1;
    const unsigned leakage = options.leakageBins.value_or(mainLobeHalfWidth(spectrum.window));
    const unsigned dcBins = options.dcBins.value_or(leakage);
    // DC, the fundamental and at least as many noise bins again.
    if (static_cast<std::size_t>(dcBins) + 2 * leakage + 3 > lastBin)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "too few bins for the DC and leakage spans");

    const double fs = options.fsHz;
    const double binHz = fs / static_cast<double>(n);
    const double fullScale = std::ldexp(1.0, static_cast<int>(options.resolutionBits) - 1);
    const double fullScalePower = fullScale * fullScale / 2;

    std::vector<Owner> owner(p.size(), Owner::None);
    for (std::size_t k = 0; k <= dcBins; ++k)
        owner[k] = Owner::Dc;

    // The fundamental: the largest bin outside DC, or the peak near the
    // caller's frequency.
    std::size_t peak = none;
    if (options.finHz) {
        double folded = fold(*options.finHz, fs);
        auto centre = std::min(static_cast<std::size_t>(std::llround(folded / binHz)), lastBin);
        if (centre <= dcBins)
            fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL, "the given input frequency lies on DC");
        peak = peakIn(p, owner, spanAround(centre, leakage, lastBin));
    } else {
        peak = peakIn(p, owner, {dcBins + 1, lastBin});
    }
    if (peak == none || !(p[peak] > 0))
        fail(OMRA_ERR_ANALYSIS_NO_FUNDAMENTAL, "no tone outside DC");

    SpectrumResult r;
    r.fsHz = fs;
    r.samples = n;
    r.captures = spectrum.captures;
    r.window = spectrum.window;
    r.leakageBins = leakage;
    r.dcBins = dcBins;
    r.fundamentalBin = peak;
    r.enbwBins = enbwBins(spectrum.window);

    // The fundamental owns its whole span, DC bins included: near DC its power
    // is what matters, and a warning says the figures are doubtful.
    const Span fundamental = spanAround(peak, leakage, lastBin);
    double fundamentalPower = 0, moment = 0;
    if (fundamental.first <= dcBins)
        r.warnings.push_back(Warning::NearDc);
    for (std::size_t k = fundamental.first; k <= fundamental.last; ++k) {
        owner[k] = Owner::Fundamental;
        fundamentalPower += p[k];
        moment += p[k] * static_cast<double>(k);
    }
    if (peak + leakage >= lastBin)
        r.warnings.push_back(Warning::NearNyquist);

    const double foldedFin = moment / fundamentalPower * binHz;
    r.finHz = options.finHz ? unfold(foldedFin, *options.finHz, fs) : foldedFin;
    r.vinDbfs = db(fundamentalPower / fullScalePower);

    // Harmonics, each at its folded frequency, peak searched within its span.
    double harmonicPower = 0;
    bool overlap = false;
    for (unsigned order = 2; order <= options.harmonics; ++order) {
        Harmonic h;
        h.order = order;
        h.frequencyHz = order * r.finHz;
        h.foldedHz = fold(order * foldedFin, fs);
        auto centre = std::min(static_cast<std::size_t>(std::llround(h.foldedHz / binHz)), lastBin);
        h.bin = centre;
        if (owner[centre] != Owner::None) {
            h.overlaps = true;
            overlap = true;
            h.dbc = h.dbfs = std::numeric_limits<double>::quiet_NaN();
            if (owner[centre] == Owner::Harmonic) {
                // Falls on a lower harmonic: it reads that one's power.
                for (const auto &lower : r.harmonics) {
                    if (lower.overlaps)
                        continue;
                    auto s = spanAround(lower.bin, leakage, lastBin);
                    if (centre >= s.first && centre <= s.last) {
                        h.dbc = lower.dbc;
                        h.dbfs = lower.dbfs;
                        h.bin = lower.bin;
                        break;
                    }
                }
            }
            r.harmonics.push_back(h);
            continue;
        }
        std::size_t q = peakIn(p, owner, spanAround(centre, leakage, lastBin));
        h.bin = q;
        double power = 0;
        auto s = spanAround(q, leakage, lastBin);
        for (std::size_t k = s.first; k <= s.last; ++k) {
            if (owner[k] != Owner::None)
                continue;
            owner[k] = Owner::Harmonic;
            power += p[k];
        }
        harmonicPower += power;
        h.dbc = db(power / fundamentalPower);
        h.dbfs = db(power / fullScalePower);
        r.harmonics.push_back(h);
    }
    if (overlap)
        r.warnings.push_back(Warning::HarmonicOverlap);

    // Noise: the interior bins nobody owns (the Nyquist bin has half a bin's
    // bandwidth and stays out), spread over the zone's N/2 bins.
    double noiseSum = 0;
    std::size_t noiseBins = 0;
    const std::size_t interiorEnd = n % 2 == 0 ? lastBin : lastBin + 1;
    for (std::size_t k = 1; k < interiorEnd; ++k) {
        if (owner[k] == Owner::None) {
            noiseSum += p[k];
            ++noiseBins;
        }
    }
    if (noiseBins == 0)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "no bin is left for the noise");
    const double noiseMean = noiseSum / static_cast<double>(noiseBins);
    const double zoneBins = static_cast<double>(n) / 2;
    const double noisePower = noiseMean * zoneBins;

    r.snrDbc = db(fundamentalPower / noisePower);
    r.sinadDbc = db(fundamentalPower / (noisePower + harmonicPower));
    r.snrDbfs = r.snrDbc - r.vinDbfs;
    r.thdDbc = db(harmonicPower / fundamentalPower);
    r.nfDbfs = db(noiseMean / fullScalePower);
    r.enob = (r.sinadDbc - 1.76) / 6.02;
    r.enobFs = (r.sinadDbc - r.vinDbfs - 1.76) / 6.02;

    // The worst spur: the largest bin outside DC and the fundamental; a
    // harmonic's bin stands for that harmonic, any other for its span.
    std::size_t spurBin = none;
    for (std::size_t k = 1; k <= lastBin; ++k)
        if ((owner[k] == Owner::None || owner[k] == Owner::Harmonic) &&
            (spurBin == none || p[k] > p[spurBin]))
            spurBin = k;
    if (spurBin != none) {
        double spurPower = 0;
        if (owner[spurBin] == Owner::Harmonic) {
            for (const auto &h : r.harmonics) {
                if (h.overlaps)
                    continue;
                auto s = spanAround(h.bin, leakage, lastBin);
                if (spurBin >= s.first && spurBin <= s.last) {
                    r.worstSpur.harmonicOrder = h.order;
                    r.worstSpur.bin = h.bin;
                    r.worstSpur.frequencyHz = h.foldedHz;
                    spurPower = std::pow(10.0, h.dbc / 10) * fundamentalPower;
                    break;
                }
            }
        } else {
            auto s = spanAround(spurBin, leakage, lastBin);
            double moment = 0;
            for (std::size_t k = s.first; k <= s.last; ++k) {
                if (owner[k] == Owner::None) {
                    spurPower += p[k];
                    moment += p[k] * static_cast<double>(k);
                }
            }
            r.worstSpur.bin = spurBin;
            r.worstSpur.frequencyHz = spurPower > 0 ? moment / spurPower * binHz
                                                    : static_cast<double>(spurBin) * binHz;
        }
        r.worstSpur.dbc = db(spurPower / fundamentalPower);
        r.worstSpur.dbfs = db(spurPower / fullScalePower);
    } else {
        r.worstSpur.dbc = r.worstSpur.dbfs = -std::numeric_limits<double>::infinity();
    }
    r.sfdrDbc = -r.worstSpur.dbc;
    r.sfdrDbfs = r.sfdrDbc - r.vinDbfs;

    // Coherent: the bins at the span's edges, where a tone on a whole bin has
    // its window's nulls, hold no more than noise. Noise bins are exponential
    // about their mean; a hundred times it is out of their reach.
    double edge = 0;
    if (peak >= leakage)
        edge = std::max(edge, p[peak - leakage]);
    if (peak + leakage <= lastBin)
        edge = std::max(edge, p[peak + leakage]);
    // A window's lobe hides an offset from whole bins at its edges, but its
    // power-weighted centre shows it.
    const double offBin = std::abs(moment / fundamentalPower - static_cast<double>(peak));
    r.coherent = (leakage == 0 || edge <= 100 * noiseMean) && offBin < 0.01;
    if (!r.coherent && spectrum.window == Window::None)
        r.warnings.push_back(Warning::NonCoherent);

    if (stats && stats->samples > 0) {
        if (stats->outOfRange > 0)
            r.warnings.push_back(Warning::OutOfRange);
        // The share of samples a full-scale sine leaves on one end code.
        double a = fullScale;
        double share = a >= 1 ? std::acos((a - 1) / a) / std::numbers::pi : 0.5;
        double limit = 2 * share * static_cast<double>(stats->samples) + 4;
        if (static_cast<double>(std::max(stats->atLow, stats->atHigh)) > limit ||
            stats->outOfRange > 0)
            r.warnings.push_back(Warning::Clipped);
    }

    r.spectrumDbfs.resize(p.size());
    const double peakScale = r.enbwBins / fullScalePower;
    for (std::size_t k = 0; k < p.size(); ++k)
        r.spectrumDbfs[k] = db(std::max(p[k] * peakScale, 1e-300));
    return r;
}

SpectrumResult analyzePowerSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                                    std::span<const double> codes) {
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
        return "a harmonic falls on DC, the fundamental or a lower harmonic";
    }
    return {};
}

} // namespace omra::analysis
