// The code range of an N-bit converter and the mapping of input values to it.
#ifndef OMRA_ANALYSIS_CODES_HPP
#define OMRA_ANALYSIS_CODES_HPP

#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "omra/analysis.hpp"

namespace omra::analysis {

constexpr unsigned maxResolutionBits = 24;

// The window's equivalent noise bandwidth in bins.
double enbwBins(Window window) noexcept;
// The cosine-sum coefficients a0, a1, ... of a window (empty for an unknown one).
std::span<const double> windowCoefficients(Window window) noexcept;

[[noreturn]] inline void fail(int32_t status, const std::string &what) {
    throw AnalysisError(status, what);
}

inline void checkResolution(unsigned bits, Encoding encoding) {
    if (bits < 1 || bits > maxResolutionBits)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "resolution must be 1..24 bits");
    if (encoding != Encoding::OffsetBinary && encoding != Encoding::TwosComplement)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "unknown encoding");
}

struct CodeRange {
    double low;  // lowest and highest code, as signed values
    double high;
};

inline CodeRange codeRange(unsigned bits, Encoding encoding) {
    double codes = std::ldexp(1.0, static_cast<int>(bits));
    if (encoding == Encoding::TwosComplement)
        return {-codes / 2, codes / 2 - 1};
    return {0, codes - 1};
}

// A two's-complement word at or above 2^(N-1) stands for a negative code;
// values already negative are taken as they are.
inline double toSigned(double value, unsigned bits, Encoding encoding) {
    if (encoding == Encoding::TwosComplement) {
        double codes = std::ldexp(1.0, static_cast<int>(bits));
        if (value >= codes / 2)
            return value - codes;
    }
    return value;
}

} // namespace omra::analysis

#endif
