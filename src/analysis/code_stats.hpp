// What the spectrum cannot tell: how many samples sat on the end codes or
// outside the code range.
#ifndef OMRA_ANALYSIS_CODE_STATS_HPP
#define OMRA_ANALYSIS_CODE_STATS_HPP

#include <cmath>
#include <cstdint>
#include <span>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {

struct CodeStats {
    uint64_t samples = 0;
    uint64_t atLow = 0;
    uint64_t atHigh = 0;
    uint64_t outOfRange = 0;

    void add(std::span<const double> codes, unsigned bits, Encoding encoding) {
        const CodeRange range = codeRange(bits, encoding);
        for (double v : codes) {
            double code = std::nearbyint(toSigned(v, bits, encoding));
            if (code < range.low || code > range.high)
                ++outOfRange;
            else if (code == range.low)
                ++atLow;
            else if (code == range.high)
                ++atHigh;
        }
        samples += codes.size();
    }
};

class FftPlans;

// Every option of a spectrum analysis in range; the steps below take them as
// checked.
void checkSpectrumOptions(const SpectrumOptions &options);

// One capture's power spectrum added into a running average (`average` empty:
// it becomes the first); options checked.
void addSpectrum(FftPlans &plans, PowerSpectrum &average, std::span<const double> codes,
                 const SpectrumOptions &options);

// The figures of a power spectrum; options checked.
SpectrumResult analyzeSpectrum(const PowerSpectrum &spectrum, const SpectrumOptions &options,
                               const CodeStats *stats);

} // namespace omra::analysis

#endif
