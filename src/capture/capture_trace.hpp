// The capture's diagnostic trace: "test.txt" in the current working
// directory, rewritten by every capture.
#pragma once

#include <cstdint>

#include "omra/bench.hpp"
#include "usb/usb_device.hpp"

namespace omra::capture {


// Number of raw words of each channel the trace shows.
inline constexpr std::uint32_t tracedWords = 5;

// Creates the trace anew with its four header lines. A trace that cannot be
// created is skipped: the capture does not depend on it.
void writeCaptureTraceHeader(std::uint32_t fpgaHandle, usb::DeviceHandle fifoHandle,
                             std::uint32_t patternSize, std::uint8_t port, std::uint8_t lvdsMode,
                             std::uint8_t deviceType);

// Appends the first five raw words of each channel; words past `count` are
// shown as 0.
void appendCaptureTraceWords(const std::uint16_t *tempCh0, const std::uint16_t *tempCh1,
                             std::uint32_t count);

}  // namespace omra::capture
