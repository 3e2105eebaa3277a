// The transform and the windows one Analyzer keeps between captures.
#ifndef OMRA_ANALYSIS_FFT_PLANS_HPP
#define OMRA_ANALYSIS_FFT_PLANS_HPP

#include <complex>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include <unsupported/Eigen/FFT>

#include "omra/analysis.hpp"

namespace omra::analysis {

class FftPlans {
public:
    FftPlans() { fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum); }

    // The N/2 + 1 bins of the real input's transform; the plan for this
    // length is made on first use and kept.
    const std::vector<std::complex<double>> &forward(const std::vector<double> &input) {
        bins_.resize(input.size() / 2 + 1);
        fft_.fwd(bins_.data(), input.data(), static_cast<Eigen::Index>(input.size()));
        return bins_;
    }

    // The transform's input, kept so that captures of one length reuse its
    // pages.
    std::vector<double> &input(std::size_t n) {
        input_.resize(n);
        return input_;
    }

    const std::vector<double> &window(Window window, std::size_t n) {
        auto key = std::make_pair(window, n);
        auto it = windows_.find(key);
        if (it == windows_.end())
            it = windows_.emplace(key, windowSamples(window, n)).first;
        return it->second;
    }

private:
    Eigen::FFT<double> fft_;
    std::vector<double> input_;
    std::vector<std::complex<double>> bins_;
    std::map<std::pair<Window, std::size_t>, std::vector<double>> windows_;
};

} // namespace omra::analysis

#endif
