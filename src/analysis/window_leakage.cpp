// How much of a tone a window leaves beyond its span, and which window keeps
// that below a converter's noise.
//
// A periodic cosine-sum window w[n] = sum_j (-1)^j a_j cos(2 pi j n / N) has,
// for N well above its terms, the transform W(x) = N sin(pi x)/pi S(x) at x
// bins from the tone, with S(x) = a0/x + sum_j (-1)^j a_j x/(x^2 - j^2). A
// tone delta bins from a whole bin meets the bins at x = k - delta, where
// sin^2(pi x) = sin^2(pi delta) for every k: the leakage is a sum of S^2.
#include <cmath>
#include <numbers>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

// S(x) of the window's coefficients; x never a whole number here.
double kernelSum(std::span<const double> a, double x) {
    double s = a[0] / x;
    double sign = -1;
    for (std::size_t j = 1; j < a.size(); ++j, sign = -sign) {
        const double jj = static_cast<double>(j);
        s += sign * a[j] * x / (x * x - jj * jj);
    }
    return s;
}

// Sum over k of |W(k - delta)|^2 / N^2, by Parseval.
double totalPower(std::span<const double> a) {
    double p = a[0] * a[0];
    for (std::size_t j = 1; j < a.size(); ++j)
        p += a[j] * a[j] / 2;
    return p;
}

// Beyond this many bins the terms fall as 1/x^2 and the rest of the sum is
// that of 1/x^2: C/x per side.
constexpr int kExplicitBins = 4096;

} // namespace

double windowLeakage(Window window, unsigned spanBins, double offsetBins) {
    const auto a = windowCoefficients(window);
    if (a.empty())
        return 0;
    const double delta = std::abs(offsetBins - std::nearbyint(offsetBins));
    // A tone on a whole bin meets the window's nulls beyond its main lobe.
    if (delta < 1e-9)
        return spanBins + 1 >= a.size() ? 0.0 : 1.0;
    const double s = std::sin(std::numbers::pi * delta) / std::numbers::pi;
    double outside = 0;
    const int span = static_cast<int>(spanBins);
    for (int k = span + 1; k <= span + kExplicitBins; ++k) {
        const double above = kernelSum(a, k - delta), below = kernelSum(a, -k - delta);
        outside += above * above + below * below;
    }
    const double edge = span + kExplicitBins;
    const double tail = kernelSum(a, edge - delta) * kernelSum(a, edge - delta) * edge +
                        kernelSum(a, -edge - delta) * kernelSum(a, -edge - delta) * edge;
    return std::min(1.0, s * s * (outside + tail) / totalPower(a));
}

double windowCentroid(Window window, unsigned spanBins, double offsetBins) {
    const auto a = windowCoefficients(window);
    const double delta = offsetBins - std::nearbyint(offsetBins);
    if (a.empty() || std::abs(delta) < 1e-9)
        return 0;
    double power = 0, moment = 0;
    const int span = static_cast<int>(spanBins);
    for (int k = -span; k <= span; ++k) {
        const double v = kernelSum(a, k - delta);
        power += v * v;
        moment += v * v * k;
    }
    return moment / power;
}

// A tone half-way between bins leaks the most.
constexpr double kWorstOffset = 0.5;

Window windowFor(unsigned resolutionBits) {
    const double noiseDbc = -(6.02 * resolutionBits + 1.76);
    for (Window w : {Window::Hann, Window::BlackmanHarris4, Window::BlackmanHarris7}) {
        const double leak = windowLeakage(w, mainLobeHalfWidth(w), kWorstOffset);
        if (10 * std::log10(leak) <= noiseDbc - kLeakageMarginDb)
            return w;
    }
    return Window::BlackmanHarris7;
}

} // namespace omra::analysis
