// The FFT results file: a tab-separated table with two heading lines, one
// row appended per call.
#pragma once

#include <cstdint>

#include "base/types.hpp"
#include "omra/omra.h"

namespace omra::files {

// Creates the file with its heading when it does not exist, then appends
// the line header (only when lineHeaderFlag is 1) and the row: the name and
// the sixteen results with two decimals, SINAD_C before SNR_C. Returns 0, or
// the errno of a failed opening for appending.
Status storeResults(const char *path, const char *rowName, std::uint8_t lineHeaderFlag,
                    const char *lineHeader, const FFTResults &results);

}  // namespace omra::files
