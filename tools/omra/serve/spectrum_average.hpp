// The average of the power spectra a live run has seen so far: over the last
// `count` captures (a moving window), or exponentially with weight 1/count
// once `count` captures have come (a plain mean until then).
#pragma once

#include <deque>
#include <string_view>

#include "omra/analysis.hpp"

namespace omra::serve {

enum class AverageMode { moving, exponential };

std::string_view averageModeName(AverageMode mode);

class SpectrumAverage {
public:
    // count: 1..256 (1: each capture alone).
    SpectrumAverage(unsigned count, AverageMode mode);

    // Takes one capture's power spectrum; a different length or window
    // starts the average again. Returns the average with it.
    const analysis::PowerSpectrum &add(analysis::PowerSpectrum spectrum);

    unsigned count() const { return count_; }
    AverageMode mode() const { return mode_; }
    // Captures in the average now (at most count).
    unsigned depth() const;

private:
    unsigned count_;
    AverageMode mode_;
    std::deque<analysis::PowerSpectrum> window_;  // moving: the last `count`
    analysis::PowerSpectrum average_;
    unsigned seen_ = 0;  // exponential: captures taken
};

}  // namespace omra::serve
