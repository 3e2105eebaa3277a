// A complex transform of a long length M = R x C taken as C transforms of
// length R, a twiddle, and R transforms of length C: each short transform
// works in the cache, where one long one walks the whole array at every
// stage, and no table of M twiddles is kept.
#ifndef OMRA_ANALYSIS_FOUR_STEP_FFT_HPP
#define OMRA_ANALYSIS_FOUR_STEP_FFT_HPP

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include <unsupported/Eigen/FFT>

namespace omra::analysis {

class FourStepFft {
public:
    // M's divisor nearest its square root from below becomes R.
    explicit FourStepFft(std::size_t m) : m_(m), rows_(1) {
        for (std::size_t d = 1; d * d <= m; ++d)
            if (m % d == 0) rows_ = d;
        cols_ = m / rows_;
    }

    std::size_t size() const { return m_; }

    // data <- F(data), the forward transform in natural order; scratch is a
    // buffer of M that the transform overwrites. Only the first `needed`
    // outputs are written (the rest of data holds what the transform left).
    //
    // With n = C n1 + n2 and k = k1 + R k2:
    //   X[k1 + R k2] = sum_n2 W_C^(n2 k2) W_M^(n2 k1) sum_n1 a[C n1 + n2] W_R^(n1 k1).
    void transform(std::vector<std::complex<double>> &data, std::vector<std::complex<double>> &scratch,
                   std::size_t needed = static_cast<std::size_t>(-1)) {
        const std::size_t r = rows_, c = cols_;
        // Columns n2 in blocks whose elements share cache lines.
        for (std::size_t n2 = 0; n2 < c; n2 += kBlock) {
            const std::size_t width = std::min(kBlock, c - n2);
            gather(data, n2, c, r, width);
            for (std::size_t b = 0; b < width; ++b) {
                fft_.fwd(out_.data() + b * r, in_.data() + b * r, static_cast<Eigen::Index>(r));
                twiddle(out_.data() + b * r, n2 + b, r);
                std::copy_n(out_.data() + b * r, r, scratch.data() + (n2 + b) * r);
            }
        }
        // Rows k1: Y[n2][k1] lies at scratch[n2 R + k1].
        for (std::size_t k1 = 0; k1 < r; k1 += kBlock) {
            const std::size_t width = std::min(kBlock, r - k1);
            gather(scratch, k1, r, c, width);
            for (std::size_t b = 0; b < width; ++b)
                fft_.fwd(out_.data() + b * c, in_.data() + b * c, static_cast<Eigen::Index>(c));
            for (std::size_t k2 = 0; k2 < c && k1 + r * k2 < needed; ++k2)
                for (std::size_t b = 0; b < width; ++b)
                    data[k1 + b + r * k2] = out_[b * c + k2];
        }
    }

private:
    static constexpr std::size_t kBlock = 8;

    // in_[b * count + i] = from[start + b + stride * i], for b < width.
    void gather(const std::vector<std::complex<double>> &from, std::size_t start, std::size_t stride,
                std::size_t count, std::size_t width) {
        in_.resize(kBlock * std::max(rows_, cols_));
        out_.resize(in_.size());
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t b = 0; b < width; ++b)
                in_[b * count + i] = from[start + b + stride * i];
    }

    // v[k1] *= W_M^(n2 k1), by recurrence from an exact value every 64 steps.
    void twiddle(std::complex<double> *v, std::size_t n2, std::size_t count) const {
        const double step = -2 * std::numbers::pi / static_cast<double>(m_);
        const std::complex<double> base = std::polar(1.0, step * static_cast<double>(n2));
        std::complex<double> w;
        for (std::size_t k1 = 0; k1 < count; ++k1) {
            if (k1 % 64 == 0)
                w = std::polar(1.0, step * static_cast<double>((n2 * k1) % m_));
            v[k1] *= w;
            w *= base;
        }
    }

    std::size_t m_, rows_, cols_ = 1;
    Eigen::FFT<double> fft_;
    std::vector<std::complex<double>> in_, out_;
};

} // namespace omra::analysis

#endif
