/*
 * Folds each new power spectrum into a stored average, bin by bin, and returns a reference to that
 * average, which the next add overwrites. Moving mode keeps the spectra in a queue and sums them
 * anew. Exponential mode keeps just the average and a count of captures.
 */
#include "spectrum_average.hpp"

#include <algorithm>

namespace omra::serve {

std::string_view averageModeName(AverageMode mode) {
    return mode == AverageMode::moving ? "moving" : "exponential";
}

SpectrumAverage::SpectrumAverage(unsigned count, AverageMode mode)
    : count_(std::clamp(count, 1u, 256u)), mode_(mode) {}

unsigned SpectrumAverage::depth() const {
    return mode_ == AverageMode::moving ? unsigned(window_.size()) : std::min(seen_, count_);
}

const analysis::PowerSpectrum &SpectrumAverage::add(analysis::PowerSpectrum spectrum) {
    const bool fits = average_.bins.size() == spectrum.bins.size() &&
                      average_.samples == spectrum.samples && average_.window == spectrum.window;
    if (!fits) {
        // After a reset the new spectrum alone becomes the average, so the loops below pair bins
        // of equal length.
        window_.clear();
        seen_ = 0;
    }
    if (mode_ == AverageMode::moving) {
        window_.push_back(std::move(spectrum));
        while (window_.size() > count_) window_.pop_front();
        // Summed afresh each time: a running sum that subtracts drifts.
        average_ = window_.back();
        std::fill(average_.bins.begin(), average_.bins.end(), 0.0);
        for (const auto &s : window_)
            for (std::size_t k = 0; k < s.bins.size(); ++k) average_.bins[k] += s.bins[k];
        for (double &b : average_.bins) b /= double(window_.size());
        average_.captures = window_.size();
        return average_;
    }
    ++seen_;
    if (seen_ == 1) {
        average_ = std::move(spectrum);
    } else {
        // With count_ at 4, the second to fifth captures weigh 1/2, 1/3, 1/4 and 1/4: a plain mean
        // up to the fourth, then older captures fade.
        const double weight = 1.0 / double(std::min(seen_, count_));
        for (std::size_t k = 0; k < average_.bins.size(); ++k)
            average_.bins[k] += weight * (spectrum.bins[k] - average_.bins[k]);
    }
    average_.captures = depth();
    return average_;
}

}  // namespace omra::serve
