// Bluestein's chirp transform of a real input of any length N: its N/2 + 1
// bins as outputs of a convolution with a chirp, taken as a circular one of
// M >= 1.5 N points whose only prime factors are 2, 3 and 5.
//
// Each transform of M = R x C goes in four steps: C transforms of length R, a
// twiddle, and R transforms of length C, each short transform in the cache
// where one long one would walk the whole array at every stage. The spectra
// are never put in natural order: the forward transform's last step, the
// product with the chirp's spectrum and the inverse's first step run on one
// row after another while it is in the cache. So the long arrays are walked
// three times in all, and only two of them (and the chirp's spectrum) are
// held at once.
#ifndef OMRA_ANALYSIS_CHIRP_TRANSFORM_HPP
#define OMRA_ANALYSIS_CHIRP_TRANSFORM_HPP

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <unsupported/Eigen/FFT>

namespace omra::analysis {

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

// A long array of complex values, left uninitialised, on memory the kernel
// may back with 2 MiB pages where it can: the column walks then miss the TLB
// far less, and a fresh array faults in a huge page at a time. It comes from
// operator new like any other allocation.
class LongArray {
public:
    explicit LongArray(std::size_t count) : count_(count) {
        const std::size_t bytes = count * sizeof(std::complex<double>);
        raw_ = ::operator new(bytes + kHugePage);
        const auto address = reinterpret_cast<std::uintptr_t>(raw_);
        data_ = reinterpret_cast<std::complex<double> *>((address + kHugePage - 1) / kHugePage * kHugePage);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kHugePage) ::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
    }
    ~LongArray() { ::operator delete(raw_); }
    LongArray(const LongArray &) = delete;
    LongArray &operator=(const LongArray &) = delete;

    std::complex<double> *data() { return data_; }
    const std::complex<double> *data() const { return data_; }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    void *raw_;
    std::complex<double> *data_;
    std::size_t count_;
};

class ChirpTransform {
public:
    // The chirp and its spectrum for length n (n >= 2).
    explicit ChirpTransform(std::size_t n)
        : n_(n), outputs_(n / 2 + 1), m_(smoothLength(n + outputs_ - 1)), rows_(1), chirp_(outputs_),
          spectrum_(m_) {
        for (std::size_t d = 1; d * d <= m_; ++d)
            if (m_ % d == 0) rows_ = d;
        cols_ = m_ / rows_;
        block_.resize(2 * kBlock * std::max(rows_, cols_));
        // c[k] = exp(-i pi k^2 / N); k^2 mod 2N keeps the phase exact for
        // every length taken.
        for (std::size_t k = 0; k < outputs_; ++k) {
            const auto r = static_cast<double>((static_cast<unsigned long long>(k) * k) % (2 * n));
            chirp_[k] = std::polar(1.0, -std::numbers::pi * r / static_cast<double>(n));
        }
        // b[m] = conj(c[m]) for -(N-1) <= m <= N/2, circularly; its spectrum
        // is kept scaled by 1/M, in the order the rows leave it.
        LongArray columns(m_);
        const std::size_t wrap = m_ - n_;
        firstStep(columns, [&](std::size_t j) {
            if (j < outputs_) return std::conj(chirp_[j]);
            return j > wrap ? std::conj(chirpAt(m_ - j)) : std::complex<double>{};
        });
        const double scale = 1.0 / static_cast<double>(m_);
        secondStep(columns, [&](std::size_t k1, const std::complex<double> *b) {
            std::complex<double> *row = spectrum_.data() + k1 * cols_;
            for (std::size_t k2 = 0; k2 < cols_; ++k2) row[k2] = b[k2] * scale;
        });
    }

    std::size_t length() const { return n_; }

    // bins[k] = sum_n x[n] exp(-2 pi i n k / N) for k <= N/2 (bins holds
    // N/2 + 1). `spent()` is called once x has been read for the last time,
    // so that its owner can give its pages back before the transforms'.
    template <class Spent>
    void transform(const double *x, std::complex<double> *bins, Spent spent) {
        auto columns = std::make_unique<LongArray>(m_);
        firstStep(*columns, [&](std::size_t j) {
            return j < n_ ? x[j] * chirpAt(j) : std::complex<double>{};
        });
        spent();
        LongArray rows(m_);
        middleSteps(*columns, rows);
        columns.reset();
        lastStep(rows, bins);
    }

private:
    static constexpr std::size_t kBlock = 8;

    // (N - k)^2 = N^2 - 2Nk + k^2, so c[N - k] = c[k] exp(-i pi N): the chirp
    // is kept for k <= N/2 alone.
    std::complex<double> chirpAt(std::size_t k) const {
        if (k < outputs_) return chirp_[k];
        const std::complex<double> c = chirp_[n_ - k];
        return n_ % 2 == 0 ? c : -c;
    }

    std::complex<double> *in() { return block_.data(); }
    std::complex<double> *out() { return block_.data() + kBlock * std::max(rows_, cols_); }

    // With j = C j1 + j2 and k = k1 + R k2, the forward transform is
    //   A[k1 + R k2] = sum_j2 W_C^(j2 k2) W_M^(j2 k1) sum_j1 a[C j1 + j2] W_R^(j1 k1).
    // This step leaves the inner sums, twiddled, at columns[j2 R + k1].
    template <class Input>
    void firstStep(LongArray &columns, Input a) {
        for (std::size_t j2 = 0; j2 < cols_; j2 += kBlock) {
            const std::size_t width = std::min(kBlock, cols_ - j2);
            for (std::size_t j1 = 0; j1 < rows_; ++j1)
                for (std::size_t b = 0; b < width; ++b)
                    in()[b * rows_ + j1] = a(cols_ * j1 + j2 + b);
            for (std::size_t b = 0; b < width; ++b) {
                std::complex<double> *column = columns.data() + (j2 + b) * rows_;
                fft_.fwd(column, in() + b * rows_, static_cast<Eigen::Index>(rows_));
                twiddle(column, j2 + b, rows_);
            }
        }
    }

    // The forward transform's outer sums, a row k1 at a time in the cache:
    // row(k1, A) with A[k2] = A[k1 + R k2] for every k2.
    template <class Row>
    void secondStep(const LongArray &columns, Row row) {
        for (std::size_t k1 = 0; k1 < rows_; k1 += kBlock) {
            const std::size_t width = std::min(kBlock, rows_ - k1);
            gather(columns.data(), k1, rows_, cols_, width);
            for (std::size_t b = 0; b < width; ++b) {
                std::complex<double> *a = out() + b * cols_;
                fft_.fwd(a, in() + b * cols_, static_cast<Eigen::Index>(cols_));
                row(k1 + b, a);
            }
        }
    }

    // Row k1 of the forward transform times the chirp's spectrum,
    // conjugated: Z[j1 + R j2] with j1 = k1, the input of the inverse taken
    // as conj(F(conj(.))). Its transform is
    //   G[k2 + C k1] = sum_j1 W_R^(j1 k1) W_M^(j1 k2) sum_j2 Z[j1 + R j2] W_C^(j2 k2),
    // whose inner sums, twiddled, go to rows[j1 C + k2].
    void middleSteps(const LongArray &columns, LongArray &rows) {
        secondStep(columns, [&](std::size_t k1, std::complex<double> *z) {
            const std::complex<double> *s = spectrum_.data() + k1 * cols_;
            for (std::size_t k2 = 0; k2 < cols_; ++k2) z[k2] = std::conj(z[k2] * s[k2]);
            std::complex<double> *row = rows.data() + k1 * cols_;
            fft_.fwd(row, z, static_cast<Eigen::Index>(cols_));
            twiddle(row, k1, cols_);
        });
    }

    // The outer sums: G[k2 + C k1] for the N/2 + 1 outputs, and
    // X[k] = c[k] conj(G[k]).
    void lastStep(const LongArray &rows, std::complex<double> *bins) {
        for (std::size_t k2 = 0; k2 < cols_ && k2 < outputs_; k2 += kBlock) {
            const std::size_t width = std::min(kBlock, cols_ - k2);
            gather(rows.data(), k2, cols_, rows_, width);
            for (std::size_t b = 0; b < width; ++b)
                fft_.fwd(out() + b * rows_, in() + b * rows_, static_cast<Eigen::Index>(rows_));
            for (std::size_t k1 = 0; k1 < rows_ && k2 + cols_ * k1 < outputs_; ++k1)
                for (std::size_t b = 0; b < width; ++b) {
                    const std::size_t k = k2 + b + cols_ * k1;
                    if (k < outputs_) bins[k] = chirp_[k] * std::conj(out()[b * rows_ + k1]);
                }
        }
    }

    // in()[b * count + i] = from[start + b + stride * i], for b < width.
    void gather(const std::complex<double> *from, std::size_t start, std::size_t stride, std::size_t count,
                std::size_t width) {
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t b = 0; b < width; ++b) in()[b * count + i] = from[start + b + stride * i];
    }

    // v[i] *= W_M^(a i), by recurrence from an exact value every 64 steps.
    void twiddle(std::complex<double> *v, std::size_t a, std::size_t count) const {
        const double step = -2 * std::numbers::pi / static_cast<double>(m_);
        const std::complex<double> base = std::polar(1.0, step * static_cast<double>(a));
        std::complex<double> w;
        for (std::size_t i = 0; i < count; ++i) {
            if (i % 64 == 0) w = std::polar(1.0, step * static_cast<double>((a * i) % m_));
            v[i] *= w;
            w *= base;
        }
    }

    std::size_t n_, outputs_, m_, rows_, cols_ = 1;
    std::vector<std::complex<double>> chirp_;
    LongArray spectrum_;
    std::vector<std::complex<double>> block_;
    Eigen::FFT<double> fft_;
};

} // namespace omra::analysis

#endif
