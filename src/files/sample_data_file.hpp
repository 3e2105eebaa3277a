// Sample-data files: one decimal sample per line, one file per channel.
#pragma once

#include <cstdint>

#include "base/types.hpp"

namespace omra::files {

// Writes `count` lines "%d\n" of channel 0 to the first file, then of
// channel 1 to the second. Returns 0, or the errno of a failed opening (a
// failure on the second file leaves the first written).
Status storeSampleFiles(const char *pathCh0, const char *pathCh1, std::uint32_t count,
                        const std::uint16_t *samplesCh0, const std::uint16_t *samplesCh1);

}  // namespace omra::files
