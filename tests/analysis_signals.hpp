// Captures whose figures are known by construction: a sine of chosen level,
// harmonics at chosen dBc, white noise of chosen sigma, an offset, quantised
// by an ideal N-bit converter or by a given transfer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace omra::analysis::testing {

struct InjectedHarmonic {
    unsigned order;
    double dbc;
    double phase = 0.3;
};

struct Signal {
    std::size_t samples = 1 << 14;
    unsigned bits = 12;
    double cycles = 1001;          // in the capture; whole for a coherent one
    double levelDbfs = -0.05;      // the fundamental
    std::vector<InjectedHarmonic> harmonics;
    double noiseLsb = 0;           // sigma of white noise, in codes
    double offset = 0;             // codes added
    bool quantise = true;
    unsigned seed = 1;
};

inline double fullScale(unsigned bits) { return std::ldexp(1.0, static_cast<int>(bits) - 1); }

// Midway between the two middle codes: an ideal converter's centre.
inline double midScale(unsigned bits) { return fullScale(bits) - 0.5; }

// The phase of sample i, reduced before the multiplication by 2 pi so that
// long captures keep it exact.
inline double phaseAt(double cycles, std::size_t i, std::size_t n) {
    double turns = std::fmod(cycles * static_cast<double>(i), static_cast<double>(n));
    return 2 * std::numbers::pi * turns / static_cast<double>(n);
}

inline std::vector<double> analogue(const Signal &s) {
    std::mt19937_64 random(s.seed);
    std::normal_distribution<double> noise(0.0, s.noiseLsb > 0 ? s.noiseLsb : 1.0);
    const double a = fullScale(s.bits) * std::pow(10.0, s.levelDbfs / 20);
    std::vector<double> x(s.samples);
    for (std::size_t i = 0; i < s.samples; ++i) {
        double v = a * std::sin(phaseAt(s.cycles, i, s.samples));
        for (const auto &h : s.harmonics)
            v += a * std::pow(10.0, h.dbc / 20) *
                 std::sin(phaseAt(s.cycles * h.order, i, s.samples) + h.phase);
        if (s.noiseLsb > 0)
            v += noise(random);
        x[i] = midScale(s.bits) + s.offset + v;
    }
    return x;
}

inline std::vector<double> codes(const Signal &s) {
    std::vector<double> x = analogue(s);
    if (s.quantise) {
        const double top = std::ldexp(1.0, static_cast<int>(s.bits)) - 1;
        for (double &v : x)
            v = std::clamp(std::nearbyint(v), 0.0, top);
    }
    return x;
}

} // namespace omra::analysis::testing
