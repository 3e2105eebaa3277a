// Static linearity from the code density of a sine.
//
// A sine spends a share (1/pi) acos(-v/A) of its time below level v, so the
// share of samples below code k gives the transition level into code k as
// -A cos(pi C_k / M). A and the offset drop out: widths are taken over their
// average, levels against the line through the first and last measured one.
//
// That holds when the samples meet the sine's phases evenly and finely; a
// frequency near a fraction p/q of the rate meets about q phases over and
// over, and the histogram then counts those, not the codes' widths.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

// The sine's cycles per sample, from the largest bin of its Hann-windowed
// spectrum and the larger neighbour: for Hann, the amplitude ratio alpha of
// the two gives the tone's offset (2 alpha - 1)/(alpha + 1) bins.
double cyclesPerSample(std::span<const double> codes, unsigned bits, Encoding encoding) {
    SpectrumOptions o;
    o.resolutionBits = bits;
    o.encoding = encoding;
    o.window = Window::Hann;
    const PowerSpectrum s = Analyzer().powerSpectrum(codes, o);
    std::size_t k = 1;
    for (std::size_t i = 2; i < s.bins.size(); ++i)
        if (s.bins[i] > s.bins[k])
            k = i;
    const double left = s.bins[k - 1];
    const double right = k + 1 < s.bins.size() ? s.bins[k + 1] : 0;
    const double alpha = std::sqrt(std::max(left, right) / s.bins[k]);
    const double delta = (2 * alpha - 1) / (alpha + 1);
    const double bin = static_cast<double>(k) + (right >= left ? delta : -delta);
    return bin / static_cast<double>(codes.size());
}

// The inverse of the widest gap between the phases of r cycles per sample
// over n samples. For each convergent p/q of r (q up to n/4) the samples fall
// into q clusters, each drifting n |q r - p| / q turns over the capture; once
// the drift covers the clusters' spacing they merge and n phases are met.
uint64_t phasesMet(double r, uint64_t n) {
    uint64_t fewest = n;
    // Continued fraction of r: h/k convergents.
    double x = r;
    uint64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        if (a > 1e15)
            break;
        const auto ai = static_cast<uint64_t>(a);
        const uint64_t h = ai * h1 + h0, k = ai * k1 + k0;
        h0 = h1; h1 = h; k0 = k1; k1 = k;
        if (k > n / 4)
            break;
        if (k >= 2) {
            const double spread = static_cast<double>(n) *
                                  std::abs(static_cast<double>(k) * r - static_cast<double>(h));
            if (spread < 1) {
                const double met = static_cast<double>(k) / (1 - spread);
                fewest = std::min<uint64_t>(fewest, static_cast<uint64_t>(std::min(met, double(n))));
            }
        }
        const double frac = x - a;
        if (frac < 1e-12)
            break;
        x = 1 / frac;
    }
    return fewest;
}

void checkPhases(std::span<const double> codes, unsigned bits, Encoding encoding,
                 LinearityResult &r) {
    const uint64_t n = codes.size();
    r.phasesNeeded = static_cast<uint64_t>(std::ceil(std::numbers::pi * std::ldexp(1.0, static_cast<int>(bits))));
    r.phases = n;
    if (n < 16)
        return;
    const double perSample = cyclesPerSample(codes, bits, encoding);
    r.cycles = perSample * static_cast<double>(n);
    r.phases = phasesMet(perSample, n);
    r.suggestedCycles =
        coherentFrequency(static_cast<double>(n), std::max(r.cycles, 1.0), n, 1, 0).cycles;
}

} // namespace

LinearityResult linearity(std::span<const double> codes, unsigned resolutionBits,
                          Encoding encoding) {
    checkResolution(resolutionBits, encoding);
    if (codes.empty())
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "no sample for a histogram");

    const std::size_t count = std::size_t{1} << resolutionBits;
    const double offset = encoding == Encoding::TwosComplement ? static_cast<double>(count / 2) : 0;
    LinearityResult r;
    r.resolutionBits = resolutionBits;
    r.samples = codes.size();
    r.histogram.assign(count, 0);
    for (double v : codes) {
        double index = std::nearbyint(toSigned(v, resolutionBits, encoding)) + offset;
        if (!(index >= 0 && index < static_cast<double>(count)))
            fail(OMRA_ERR_ANALYSIS_CODE_RANGE, "a code lies outside the converter's range");
        ++r.histogram[static_cast<std::size_t>(index)];
    }

    std::size_t first = 0;
    while (r.histogram[first] == 0)
        ++first;
    std::size_t last = count - 1;
    while (r.histogram[last] == 0)
        --last;
    if (last - first < 2)
        fail(OMRA_ERR_ANALYSIS_CODE_RANGE, "fewer than three codes occurred");
    r.firstCode = static_cast<unsigned>(first);
    r.lastCode = static_cast<unsigned>(last);

    // Transition levels into codes first+1 .. last.
    const double total = static_cast<double>(r.samples);
    std::vector<double> level(count + 1, 0.0);
    uint64_t below = 0;
    for (std::size_t k = first + 1; k <= last; ++k) {
        below += r.histogram[k - 1];
        level[k] = -std::cos(std::numbers::pi * static_cast<double>(below) / total);
    }
    const double lsb = (level[last] - level[first + 1]) / static_cast<double>(last - first - 1);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.dnl.assign(count, nan);
    r.inl.assign(count, nan);
    bool firstMeasured = true;
    for (std::size_t k = first + 1; k < last; ++k) {
        double dnl = (level[k + 1] - level[k]) / lsb - 1;
        double inl = (level[k] - level[first + 1]) / lsb - static_cast<double>(k - first - 1);
        if (r.histogram[k] == 0) {
            dnl = -1; // exactly: a missing code has no width at all
            r.missingCodes.push_back(static_cast<unsigned>(k));
        }
        r.dnl[k] = dnl;
        r.inl[k] = inl;
        auto code = static_cast<unsigned>(k);
        if (firstMeasured || dnl < r.dnlMin) { r.dnlMin = dnl; r.dnlMinCode = code; }
        if (firstMeasured || dnl > r.dnlMax) { r.dnlMax = dnl; r.dnlMaxCode = code; }
        if (firstMeasured || inl < r.inlMin) { r.inlMin = inl; r.inlMinCode = code; }
        if (firstMeasured || inl > r.inlMax) { r.inlMax = inl; r.inlMaxCode = code; }
        firstMeasured = false;
    }
    checkPhases(codes, resolutionBits, encoding, r);
    return r;
}

LinearityResult linearityPhases(std::span<const double> codes, unsigned resolutionBits,
                                Encoding encoding) {
    checkResolution(resolutionBits, encoding);
    if (codes.size() < 16)
        fail(OMRA_ERR_ANALYSIS_TOO_FEW_SAMPLES, "at least 16 samples are needed");
    LinearityResult r;
    r.resolutionBits = resolutionBits;
    r.samples = codes.size();
    checkPhases(codes, resolutionBits, encoding, r);
    return r;
}

LinearityResult linearity(std::span<const uint16_t> words, unsigned resolutionBits,
                          Encoding encoding) {
    auto codes = toCodes(words);
    return linearity(std::span<const double>(codes), resolutionBits, encoding);
}

} // namespace omra::analysis
