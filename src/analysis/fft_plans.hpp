// The transform and the windows one Analyzer keeps between captures.
#ifndef OMRA_ANALYSIS_FFT_PLANS_HPP
#define OMRA_ANALYSIS_FFT_PLANS_HPP

#include <complex>
#include <cstddef>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include <unsupported/Eigen/FFT>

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
// Bluestein's chirp transform instead: three transforms of a power of two
// of at least 2N - 1 points.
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
    // X[k] = c[k] (a * b)[k] with c[m] = exp(-i pi m^2 / N), a[n] = x[n] c[n]
    // and b[m] = conj(c[m]) for |m| < N: the convolution by a transform of M
    // points, M a power of two, the chirp and its spectrum kept per length.
    void chirpTransform(const std::vector<double> &x) {
        const std::size_t n = x.size();
        if (chirpLength_ != n) {
            std::size_t m = 1;
            while (m < 2 * n - 1) m *= 2;
            chirp_.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                // k^2 mod 2N keeps the phase exact for every length taken.
                const auto r = static_cast<double>((static_cast<unsigned long long>(k) * k) % (2 * n));
                chirp_[k] = std::polar(1.0, -std::numbers::pi * r / static_cast<double>(n));
            }
            std::vector<std::complex<double>> b(m);
            b[0] = std::conj(chirp_[0]);
            for (std::size_t k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp_[k]);
            chirpSpectrum_.resize(m);
            chirpFft_.fwd(chirpSpectrum_.data(), b.data(), static_cast<Eigen::Index>(m));
            chirpLength_ = n;
        }
        const std::size_t m = chirpSpectrum_.size();
        work_.assign(m, {});
        for (std::size_t k = 0; k < n; ++k) work_[k] = x[k] * chirp_[k];
        spectrum_.resize(m);
        chirpFft_.fwd(spectrum_.data(), work_.data(), static_cast<Eigen::Index>(m));
        for (std::size_t k = 0; k < m; ++k) spectrum_[k] *= chirpSpectrum_[k];
        chirpFft_.inv(work_.data(), spectrum_.data(), static_cast<Eigen::Index>(m));  // scaled by 1/M
        for (std::size_t k = 0; k < bins_.size(); ++k) bins_[k] = chirp_[k] * work_[k];
    }

    Eigen::FFT<double> fft_;
    Eigen::FFT<double> chirpFft_;
    std::size_t chirpLength_ = 0;
    std::vector<std::complex<double>> chirp_, chirpSpectrum_, work_, spectrum_;
    std::vector<double> input_;
    std::vector<std::complex<double>> bins_;
    std::map<std::pair<Window, std::size_t>, std::vector<double>> windows_;
};

} // namespace omra::analysis

#endif
