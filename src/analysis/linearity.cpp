// Static linearity from the code density of a sine.
//
// A sine spends a share (1/pi) acos(-v/A) of its time below level v, so the
// share of samples below code k gives the transition level into code k as
// -A cos(pi C_k / M). A and the offset drop out: widths are taken over their
// average, levels against the line through the first and last measured one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {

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
    return r;
}

LinearityResult linearity(std::span<const uint16_t> words, unsigned resolutionBits,
                          Encoding encoding) {
    auto codes = toCodes(words);
    return linearity(std::span<const double>(codes), resolutionBits, encoding);
}

} // namespace omra::analysis
