// Cosine-sum windows. The periodic form (period N, not N - 1) keeps a coherent
// tone in exactly 2K - 1 bins of a K-term window, which the leakage spans
// rely on.
#include <array>
#include <cmath>
#include <numbers>
#include <span>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

constexpr std::array<double, 1> rectangular{1.0};
constexpr std::array<double, 2> hann{0.5, 0.5};
constexpr std::array<double, 4> blackmanHarris4{0.35875, 0.48829, 0.14128, 0.01168};
constexpr std::array<double, 7> blackmanHarris7{
    0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
    0.01081174209837, 0.00077658482522, 0.00001388721735};
// The flat-top of the HP/SRS analysers: amplitude error below 0.01 dB for a
// tone anywhere between two bins.
constexpr std::array<double, 5> flatTop{0.21557895, 0.41663158, 0.277263158, 0.083578947,
                                        0.006947368};

} // namespace

std::span<const double> windowCoefficients(Window window) noexcept {
    switch (window) {
    case Window::None: return rectangular;
    case Window::Hann: return hann;
    case Window::BlackmanHarris4: return blackmanHarris4;
    case Window::BlackmanHarris7: return blackmanHarris7;
    case Window::FlatTop: return flatTop;
    }
    return {};
}

std::vector<double> windowSamples(Window window, std::size_t n) {
    auto a = windowCoefficients(window);
    std::vector<double> w(n, a.empty() ? 0.0 : a[0]);
    if (a.size() < 2)
        return w;
    for (std::size_t i = 0; i < n; ++i) {
        // cos(j x) by the Chebyshev recurrence from one cosine per sample:
        // for these few terms it loses nothing against cos itself.
        double c1 = std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        double previous = 1, current = c1, sum = a[0], sign = -1;
        for (std::size_t j = 1; j < a.size(); ++j) {
            sum += sign * a[j] * current;
            double next = 2 * c1 * current - previous;
            previous = current;
            current = next;
            sign = -sign;
        }
        w[i] = sum;
    }
    return w;
}

// Sum w = N a0 and sum w^2 = N (a0^2 + sum a_j^2 / 2) for a periodic cosine
// sum longer than twice its terms.
double enbwBins(Window window) noexcept {
    auto a = windowCoefficients(window);
    double squares = a[0] * a[0];
    for (std::size_t j = 1; j < a.size(); ++j)
        squares += a[j] * a[j] / 2;
    return squares / (a[0] * a[0]);
}

// A K-term cosine sum's transform is zero at every whole bin from K on.
unsigned mainLobeHalfWidth(Window window) noexcept {
    return static_cast<unsigned>(windowCoefficients(window).size());
}

std::string_view windowName(Window window) noexcept {
    switch (window) {
    case Window::None: return "none";
    case Window::Hann: return "hann";
    case Window::BlackmanHarris4: return "blackman-harris-4";
    case Window::BlackmanHarris7: return "blackman-harris-7";
    case Window::FlatTop: return "flat-top";
    }
    return {};
}

std::optional<Window> parseWindow(std::string_view name) noexcept {
    struct Name {
        std::string_view text;
        Window window;
    };
    static constexpr Name names[] = {
        {"none", Window::None},
        {"rectangular", Window::None},
        {"hann", Window::Hann},
        {"blackman-harris-4", Window::BlackmanHarris4},
        {"bh4", Window::BlackmanHarris4},
        {"blackman-harris-7", Window::BlackmanHarris7},
        {"bh7", Window::BlackmanHarris7},
        {"flat-top", Window::FlatTop},
        {"flattop", Window::FlatTop},
    };
    for (const auto &n : names)
        if (n.text == name)
            return n.window;
    return std::nullopt;
}

} // namespace omra::analysis
