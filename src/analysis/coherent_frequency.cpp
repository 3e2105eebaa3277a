// The nearest coherent input frequency: a whole, odd cycle count prime to the
// sample count, so that the N samples meet N different phases of the sine.
#include <cmath>
#include <numeric>

#include "codes.hpp"
#include "omra/analysis.hpp"

namespace omra::analysis {
namespace {

bool suits(uint64_t cycles, uint64_t samples) {
    return cycles >= 1 && cycles % 2 == 1 && std::gcd(cycles, samples) == 1;
}

} // namespace

CoherentFrequency coherentFrequency(double fsHz, double finHz, std::size_t samples) {
    if (!(fsHz > 0) || !std::isfinite(fsHz) || !(finHz > 0) || !std::isfinite(finHz))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the frequencies must be positive");
    if (samples < 4)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "at least 4 samples are needed");
    const double wanted = finHz * static_cast<double>(samples) / fsHz;
    constexpr double limit = 9007199254740992.0; // 2^53: cycle counts stay exact
    if (!(wanted < limit - static_cast<double>(2 * samples)))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the input frequency is too high for a cycle count");
    const uint64_t n = samples;

    // Numbers prime to N recur every N, so each search ends within N steps.
    auto up = static_cast<uint64_t>(std::ceil(wanted));
    while (!suits(up, n))
        ++up;
    auto down = static_cast<uint64_t>(std::floor(wanted));
    while (down >= 1 && !suits(down, n))
        --down;

    uint64_t cycles = up;
    if (down >= 1 && wanted - static_cast<double>(down) <= static_cast<double>(up) - wanted)
        cycles = down;
    return {static_cast<double>(cycles) * fsHz / static_cast<double>(samples), cycles};
}

} // namespace omra::analysis
