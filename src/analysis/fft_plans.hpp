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

#include "four_step_fft.hpp"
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

// The smallest length at or above n whose prime factors are 2, 3 and 5: the
// radices Eigen's transform takes in its fastest butterflies.
inline std::size_t smoothLength(std::size_t n) {
    std::size_t best = 1;
    while (best < n) best *= 2;
    for (std::size_t p5 = 1; p5 < best; p5 *= 5)
        for (std::size_t p35 = p5; p35 < best; p35 *= 3) {
            std::size_t m = p35;
            while (m < n) m *= 2;
            best = std::min(best, m);
        }
    return best;
}

// Eigen's transform splits a length into its prime factors and takes a
// factor p in time proportional to p, so a length with a large prime factor
// (a prime count of samples) costs up to N^2. Such lengths go through
// Bluestein's chirp transform instead: transforms of a length with factors 2,
// 3 and 5 alone, of at least 1.5 N points (the N/2 + 1 bins of a real input
// are all the analysis needs).
constexpr std::size_t kLargestDirectFactor = 61;
// From this chirp length on, its transforms go in four steps.
constexpr std::size_t kFourStepFrom = std::size_t{1} << 14;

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
    // and b[m] = conj(c[m]) for -(N-1) <= m <= N/2: the N/2 + 1 outputs of a
    // linear convolution, taken as a circular one of M >= 1.5 N points
    // through transforms of M. The chirp and b's spectrum are kept per length;
    // the two work buffers are freed after each transform.
    //
    // (N - k)^2 = N^2 - 2Nk + k^2, so c[N - k] = c[k] exp(-i pi N): the chirp
    // is kept for k <= N/2 alone.
    std::complex<double> chirpAt(std::size_t k) const {
        const std::size_t n = chirpLength_;
        if (k < chirp_.size()) return chirp_[k];
        const std::complex<double> c = chirp_[n - k];
        return n % 2 == 0 ? c : -c;
    }

    // data <- F(data) for the chirp's length M, through `scratch` (M long):
    // short lengths by Eigen's transform at once, long ones in four steps.
    // Only the first `needed` outputs are sure to be written.
    void chirpFft(std::vector<std::complex<double>> &data, std::vector<std::complex<double>> &scratch,
                  std::size_t needed = static_cast<std::size_t>(-1)) {
        if (data.size() >= kFourStepFrom) {
            if (!fourStep_ || fourStep_->size() != data.size())
                fourStep_ = std::make_unique<FourStepFft>(data.size());
            fourStep_->transform(data, scratch, needed);
            return;
        }
        chirpFft_.fwd(scratch.data(), data.data(), static_cast<Eigen::Index>(data.size()));
        data.swap(scratch);
    }

    void chirpTransform(const std::vector<double> &x) {
        const std::size_t n = x.size();
        const std::size_t outputs = n / 2 + 1;
        if (chirpLength_ != n) {
            chirpFft_ = Eigen::FFT<double>();
            fourStep_.reset();
            chirpLength_ = n;
            const std::size_t m = smoothLength(n + outputs - 1);
            chirp_.resize(outputs);
            chirp_.shrink_to_fit();
            for (std::size_t k = 0; k < outputs; ++k) {
                // k^2 mod 2N keeps the phase exact for every length taken.
                const auto r = static_cast<double>((static_cast<unsigned long long>(k) * k) % (2 * n));
                chirp_[k] = std::polar(1.0, -std::numbers::pi * r / static_cast<double>(n));
            }
            std::vector<std::complex<double>>().swap(chirpSpectrum_);
            std::vector<std::complex<double>> b(m);
            for (std::size_t k = 0; k < outputs; ++k) b[k] = std::conj(chirp_[k]);
            for (std::size_t k = 1; k < n; ++k) b[m - k] = std::conj(chirpAt(k));
            std::vector<std::complex<double>> scratch(m);
            chirpFft(b, scratch);
            chirpSpectrum_.swap(b);
        }
        const std::size_t m = chirpSpectrum_.size();
        std::vector<std::complex<double>> work(m);
        for (std::size_t k = 0; k < n; ++k) work[k] = x[k] * chirpAt(k);
        // The input is spent: its pages go back before the transforms'.
        if (&x == &input_) std::vector<double>().swap(input_);
        std::vector<std::complex<double>> scratch(m);
        chirpFft(work, scratch);
        // The inverse through the forward transform, conj(F(conj(X))) / M, so
        // that one plan serves both; X is the product of the spectra.
        for (std::size_t k = 0; k < m; ++k) work[k] = std::conj(work[k] * chirpSpectrum_[k]);
        chirpFft(work, scratch, outputs);
        const double scale = 1.0 / static_cast<double>(m);
        for (std::size_t k = 0; k < outputs; ++k) bins_[k] = chirp_[k] * std::conj(work[k]) * scale;
    }

    Eigen::FFT<double> fft_;
    Eigen::FFT<double> chirpFft_;
    std::unique_ptr<FourStepFft> fourStep_;
    std::size_t chirpLength_ = 0;
    std::vector<std::complex<double>> chirp_, chirpSpectrum_;
    std::vector<double> input_;
    std::vector<std::complex<double>> bins_;
    std::map<std::pair<Window, std::size_t>, std::vector<double>> windows_;
};

} // namespace omra::analysis

#endif
