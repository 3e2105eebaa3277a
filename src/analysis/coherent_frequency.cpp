// The nearest coherent input frequency: a whole, odd cycle count prime to the
// sample count, so that the N samples meet N different phases of the sine,
// and whose low harmonics fold clear of DC, of the fundamental, of Nyquist
// and of one another.
#include <cmath>
#include <numeric>
#include <string>

#include "codes.hpp"
#include "omra/analysis.hpp"
#include "omra/limits.hpp"

namespace omra::analysis {
namespace {

// The bin a cycle count folds to in the first Nyquist zone of N bins.
uint64_t foldedBin(uint64_t cycles, uint64_t samples) {
    const uint64_t r = cycles % samples;
    return r > samples / 2 ? samples - r : r;
}

class Clearance {
public:
    Clearance(uint64_t samples, unsigned harmonics, unsigned spanBins)
        : n_(samples), harmonics_(harmonics), span_(spanBins) {}

    // Whether the count is odd, prime to N, and its tones lie apart: each on
    // a bin beyond DC's span, short of Nyquist's, and with its span apart
    // from every other tone's.
    bool suits(uint64_t cycles) const {
        if (cycles < 1 || cycles % 2 == 0 || std::gcd(cycles, n_) != 1)
            return false;
        uint64_t bins[OMRA_ANALYSIS_MAX_HARMONICS + 1];
        for (unsigned order = 1; order <= harmonics_; ++order) {
            const uint64_t b = foldedBin((cycles % n_) * order, n_);
            if (b <= span_ || b + span_ >= n_ / 2 + (n_ % 2 == 0 ? 0 : 1))
                return false;
            for (unsigned j = 0; j + 1 < order; ++j)
                if ((b > bins[j] ? b - bins[j] : bins[j] - b) <= 2 * uint64_t{span_})
                    return false;
            bins[order - 1] = b;
        }
        return true;
    }

private:
    uint64_t n_;
    unsigned harmonics_;
    unsigned span_;
};

} // namespace

CoherentFrequency coherentFrequency(double fsHz, double finHz, std::size_t samples,
                                    unsigned harmonics, unsigned spanBins) {
    if (!(fsHz > 0) || !std::isfinite(fsHz) || !(finHz > 0) || !std::isfinite(finHz))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the frequencies must be positive");
    if (samples < 4)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "at least 4 samples are needed");
    if (harmonics < 1 || harmonics > maxHarmonics)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "harmonics must be 1.." + std::to_string(maxHarmonics));
    const double wanted = finHz * static_cast<double>(samples) / fsHz;
    constexpr double limit = 9007199254740992.0; // 2^53: cycle counts stay exact
    if (!(wanted < limit - static_cast<double>(2 * samples)))
        fail(OMRA_ERR_ANALYSIS_ARGUMENT, "the input frequency is too high for a cycle count");
    const uint64_t n = samples;
    const Clearance clear(n, harmonics, spanBins);

    // Counts in order of their distance from the wanted one, the lower first
    // on a tie. Which counts suit repeats every N, so 2N + 2 steps see all.
    auto up = static_cast<uint64_t>(std::ceil(wanted));
    auto down = static_cast<uint64_t>(std::floor(wanted));
    if (up == down)
        ++up;
    uint64_t cycles = 0;
    for (uint64_t step = 0; step < 2 * n + 4 && cycles == 0; ++step) {
        const bool lower = down >= 1 && wanted - static_cast<double>(down) <=
                                            static_cast<double>(up) - wanted;
        uint64_t &candidate = lower ? down : up;
        if (clear.suits(candidate))
            cycles = candidate;
        else if (lower)
            --candidate;
        else
            ++candidate;
    }
    if (cycles == 0)
        fail(OMRA_ERR_ANALYSIS_ARGUMENT,
             "no cycle count keeps H2..H" + std::to_string(harmonics) + " apart in " +
                 std::to_string(samples) + " samples: ask for fewer harmonics or take more samples");

    CoherentFrequency c;
    c.cycles = cycles;
    c.finHz = static_cast<double>(cycles) * fsHz / static_cast<double>(samples);
    for (unsigned order = 2; order <= harmonics; ++order) {
        const uint64_t b = foldedBin((cycles % n) * order, n);
        c.harmonics.push_back({order, static_cast<std::size_t>(b),
                               static_cast<double>(b) * fsHz / static_cast<double>(samples)});
    }
    return c;
}

} // namespace omra::analysis
