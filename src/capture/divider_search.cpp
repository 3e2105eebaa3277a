// Searching the divider settings of one sampling rate and appending its clock table entry.
#include "capture/divider_search.hpp"

#include <cstdio>

#include "files/file.hpp"
#include "omra/omra.h"

namespace omra::capture {

namespace {

// Works out a clock setting for one sampling rate and appends it as a line to a text table. The
// first M and D whose product with the rate lies in the chosen window are taken, then the first N
// for which 1000 * N comes close enough to 125 * D * rate. Only that one pair is tried, so if no N
// fits it the search gives OMRA_ERR_NO_DIVIDER.
constexpr std::uint8_t firstM = 2, lastM = 8;
constexpr std::uint32_t lastD = 510;
constexpr double toleranceFactor = 0.0001;

constexpr std::uint32_t nextD(std::uint32_t d) { return d == 1 ? 2 : d + 2; }

}  // namespace

bool searchOutputDividers(std::uint32_t rate, FrequencyWindow window, std::uint8_t *M,
                          std::uint32_t *D) {
    // Rate 100 in the window 118500..129600: M = 2 reaches at most 102000, then M = 3 fits at D =
    // 396 with 118800. A rate of 0 finds nothing.
    for (std::uint8_t m = firstM; m <= lastM; ++m) {
        for (std::uint32_t d = 1; d <= lastD; d = nextD(d)) {
            // Unsigned 32-bit: a product past 2^32 wraps, and the window sees the wrapped value.
            const std::uint32_t product = std::uint32_t(m) * d * rate;
            if (product >= window.low && product <= window.high) {
                *M = m;
                *D = d;
                return true;
            }
        }
    }
    return false;
}

bool searchFeedback(std::uint32_t rate, std::uint32_t D, std::uint32_t *N) {
    const std::uint32_t target = fixedR * D * rate;
    const double tolerance = double(D) * toleranceFactor * double(fixedR);
    for (std::uint32_t n = 1; n <= maxFeedback; ++n) {
        // Wraps to a huge value once 1000 * n passes the target, so N matches only from below.
        // Rate 100 with D = 396 has the target 4950000 and gives N = 4950.
        const std::uint32_t difference = target - 1000u * n;
        if (double(difference) < tolerance) {
            *N = n;
            return true;
        }
    }
    return false;
}

Status searchDividers(std::uint32_t rate, std::uint8_t windowSelector, DividerSetting *out) {
    DividerSetting s{};
    if (!searchOutputDividers(rate, frequencyWindow(windowSelector), &s.M, &s.D))
        return OMRA_ERR_NO_DIVIDER;
    if (!searchFeedback(rate, s.D, &s.N)) return OMRA_ERR_NO_DIVIDER;
    *out = s;
    return 0;
}

std::string clockTableLine(std::uint32_t rate, const DividerSetting &s) {
    char line[160];
    // Signed like every number of the table: the reader takes no sign.
    std::snprintf(line, sizeof line,
                  "Fs = %d :\t{R = 125; N = %d; M = %d; D = %d; C34LF = 10; R3LF = 0; "
                  "R4LF = 0; CPG = 3}\n",
                  int(std::int32_t(rate)), int(std::int32_t(s.N)), int(s.M),
                  int(std::int32_t(s.D)));
    return line;
}

Status appendClockTableEntry(std::uint32_t rate, std::uint8_t windowSelector, const char *path) {
    DividerSetting s{};
    // Searched before the file is opened, so a rate without a setting neither creates nor changes
    // it.
    if (Status st = searchDividers(rate, windowSelector, &s)) return st;
    if (!path) return OMRA_ERR_CLOCK_TABLE_OPEN;
    files::File f = files::openFile(path, "a");
    if (!f) return OMRA_ERR_CLOCK_TABLE_OPEN;
    std::fputs(clockTableLine(rate, s).c_str(), f.get());
    return 0;
}

}  // namespace omra::capture
