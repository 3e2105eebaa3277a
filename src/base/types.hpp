// The two scalar types every layer of the library passes: the status it
// returns and the 32-bit word the device libraries take.
#pragma once

#include <cstdint>

// Status is the code table's own type: one definition for the exports, the
// C++ API and every layer below them.
#include "omra/status.hpp"

namespace omra {

// A 32-bit word as the device libraries take it: handles, counts, levels.
using Word = std::uint32_t;

}  // namespace omra
