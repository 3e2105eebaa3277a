// Divider settings for one sampling rate, appended as an entry to a clock
// table file. No hardware is touched.
#pragma once

#include <cstdint>
#include <string>

#include "usb/spi_engine.hpp"

namespace omra::capture {


// Frequency windows (inclusive) that M * D * rate must fall into.
struct FrequencyWindow {
    std::uint32_t low;
    std::uint32_t high;
};
inline constexpr FrequencyWindow lowWindow{118500, 129600};   // selector 0
inline constexpr FrequencyWindow highWindow{147000, 157000};  // any other selector
inline constexpr FrequencyWindow frequencyWindow(std::uint8_t selector) {
    return selector ? highWindow : lowWindow;
}

inline constexpr std::uint32_t fixedR = 125;
inline constexpr std::uint32_t maxFeedback = 0x3FFFF;

struct DividerSetting {
    std::uint8_t M;
    std::uint32_t D;
    std::uint32_t N;
};

// First (M, D), M = 2..8 then D = 1, 2, 4, ..., 510, whose product with the
// rate (unsigned 32-bit) lies in the window. False when none does.
bool searchOutputDividers(std::uint32_t rate, FrequencyWindow window, std::uint8_t *M,
                          std::uint32_t *D);

// First N whose unsigned 32-bit difference 125 * D * rate - 1000 * N is below
// 0.0125 * D. False when none is.
bool searchFeedback(std::uint32_t rate, std::uint32_t D, std::uint32_t *N);

// Both searches: 0, or OMRA_ERR_NO_DIVIDER.
Status searchDividers(std::uint32_t rate, std::uint8_t windowSelector, DividerSetting *out);

// The table line for a setting, newline included.
std::string clockTableLine(std::uint32_t rate, const DividerSetting &setting);

// Searches and appends the line to the file: 0, 212 (nothing opened) or 213.
Status appendClockTableEntry(std::uint32_t rate, std::uint8_t windowSelector, const char *path);

}  // namespace omra::capture
