// The transform and the windows one Analyzer keeps between captures.
#ifndef OMRA_ANALYSIS_FFT_PLANS_HPP
#define OMRA_ANALYSIS_FFT_PLANS_HPP

#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <unsupported/Eigen/FFT>

#include "chirp_transform.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {

// Eigen's transform splits a length into its prime factors: 2, 3, 4 and 5
// have butterflies of their own, any other factor p costs time proportional
// to p for every point in a pass over the whole array of its own, and an odd
// length is taken as a complex transform of N points where an even one takes
// N/2. Measured against the next power of two: one factor up to 61 in an
// even length costs at most about 2.4 times, an odd length of factors 3 and
// 5 alone 1.4 times; but two middling factors (29 x 31 x 2^12) 3.2 times,
// 2 x 7^7 six times, 7^8 seven times, and a prime count N^2. Every other
// length goes through Bluestein's chirp transform: transforms of a length
// with factors 2, 3 and 5 alone, of at least 1.5 N points (the N/2 + 1 bins
// of a real input are all the analysis needs), at about 2.7 times the next
// power of two.
constexpr std::size_t kLargestDirectFactor = 61;

inline bool directTransformServes(std::size_t n) {
    const bool even = n % 2 == 0;
    for (std::size_t p : {2, 3, 5})
        while (n > 1 && n % p == 0) n /= p;
    if (n == 1) return true;
    // One factor above 5 is all an even length may have.
    for (std::size_t p = 7; p * p <= n; p += 2)
        if (n % p == 0) return false;
    return even && n <= kLargestDirectFactor;
}

class FftPlans {
public:
    FftPlans() { fft_.SetFlag(Eigen::FFT<double>::HalfSpectrum); }

    // The N/2 + 1 bins of the real input's transform; the plan for this
    // length is made on first use and kept.
    const std::vector<std::complex<double>> &forward(const std::vector<double> &input) {
        bins_.resize(input.size() / 2 + 1);
        if (!directTransformServes(input.size())) {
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
