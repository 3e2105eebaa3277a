/// @file
/// The bench's public limits, one definition each: what a capture, an
/// analysis and a converter can be asked for. The library checks against
/// them; hosts check their users' input against them.
#pragma once

#include <cstdint>

#include "omra/analysis.h"

namespace omra {

/// Most sample pairs one capture takes: CaptureEndAddress is 24 bits wide and
/// one pair fills 4 bytes of the capture memory.
inline constexpr std::uint32_t maxCaptureSamples = 4194304;

/// The highest harmonic order an analysis measures: H2 up to it, the
/// OMRA_ANALYSIS_MAX_HARMONICS harmonics the analysis reports.
inline constexpr unsigned maxHarmonics = OMRA_ANALYSIS_MAX_HARMONICS + 1;

/// The widest converter the bench captures, in bits.
inline constexpr unsigned maxResolutionBits = 16;

}  // namespace omra
