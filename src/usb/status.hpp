// The two scalar types every layer of the library passes.
#pragma once

#include <cstdint>

namespace omra {

// Result of an operation: 0 on success, otherwise the code the export hands
// back. The device libraries' statuses share the type and pass through as-is.
using Status = std::int32_t;

// A 32-bit word as the device libraries take it: handles, counts, levels.
using Word = std::uint32_t;

}  // namespace omra
