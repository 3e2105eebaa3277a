// The transform and the windows one Analyzer keeps between captures.
#ifndef OMRA_ANALYSIS_FFT_PLANS_HPP
#define OMRA_ANALYSIS_FFT_PLANS_HPP

#include <algorithm>
#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include <unsupported/Eigen/FFT>

#include "chirp_transform.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {

// The largest prime factor of n (1 for n < 2).
inline std::size_t largestPrimeFactor(std::size_t n) {
    std::size_t largest = 1;
    for (std::size_t p = 2; p * p <= n; ++p)
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    return n > 1 ? n : largest;
}

// Eigen's transform splits a length into its prime factors and takes a
// factor p in time proportional to p, so a length with a large prime factor
// (a prime count of samples) costs up to N^2. Such lengths go through
// Bluestein's chirp transform instead: transforms of a length with factors 2,
// 3 and 5 alone, of at least 1.5 N points (the N/2 + 1 bins of a real input
// are all the analysis needs).
constexpr std::size_t kLargestDirectFactor = 61;

class FftPlans {
public:
    FftPlans() { fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum); }

    // The N/2 + 1 bins of the real input's transform; the plan for this
    // length is made on first use and kept.
    const std::vector<std::complex<double>> &forward(const std::vector<double> &input) {
        bins_.resize(input.size() / 2 + 1);
        if (largestPrimeFactor(input.size()) > kLargestDirectFactor) {
            chirpTransform(input);
            return bins_;
        }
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
    // The chirp transform for this length is made on first use and kept; its
    // work arrays are freed after each transform, the input (when it is the
    // one kept here) as soon as it has been read.
    void chirpTransform(const std::vector<double> &x) {
        if (!chirp_ || chirp_->length() != x.size()) {
            chirp_.reset();
            chirp_ = std::make_unique<ChirpTransform>(x.size());
        }
        chirp_->transform(x.data(), bins_.data(), [&] {
            if (&x == &input_) std::vector<double>().swap(input_);
        });
    }

    Eigen::FFT<double> fft_;
    std::unique_ptr<ChirpTransform> chirp_;
    std::vector<double> input_;
    std::vector<std::complex<double>> bins_;
    std::map<std::pair<Window, std::size_t>, std::vector<double>> windows_;
};

} // namespace omra::analysis

#endif
