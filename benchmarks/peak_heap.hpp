// The heap's peak, as the benchmarks' operator new counts it.
#pragma once

#include <cstddef>

namespace omra::benchmarks {

/// Bytes the heap holds now (through operator new).
std::size_t heapInUse();
/// Starts a new peak from what the heap holds now, and returns that.
std::size_t resetHeapPeak();
/// The most the heap held since the last reset.
std::size_t heapPeak();

} // namespace omra::benchmarks
