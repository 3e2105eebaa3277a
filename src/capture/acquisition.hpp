// One capture on the capture board: arm the FPGA, wait for the capture, read
// the capture memory out through the FIFO channel, split it into the two
// channels' raw words and convert them by device type.
#pragma once

#include <cstdint>

#include "omra/limits.hpp"
#include "usb/devices.hpp"

namespace omra::capture {


inline constexpr std::uint32_t maxPatternSize = omra::maxCaptureSamples;
inline constexpr std::uint32_t bytesPerPair = 4;
// Bound of the wait for the capture-complete bit.
inline constexpr std::uint64_t captureDoneDeadlineMs = 60000;
// The read-out-complete bit is re-read after each pause, at most this often.
inline constexpr std::uint32_t readoutPauseMs = 20;
inline constexpr std::uint32_t readoutMaxPauses = 100;
inline constexpr std::uint32_t pauseAfterCaptureMs = 50;
inline constexpr std::uint32_t pauseAfterReadoutMs = 10;

// CaptureCommand values.
inline constexpr std::uint8_t commandIdle = 0;
inline constexpr std::uint8_t commandCapture = 2;
inline constexpr std::uint8_t commandReadout = 4;
// CaptureStatus bits.
inline constexpr std::uint8_t statusCaptureDone = 0x02;
inline constexpr std::uint8_t statusReadoutDone = 0x04;

// Programs the addresses and setup of `pairs` pairs from `firstPair` on and
// starts the capture. Gives 1 (handle 0), 120 (port above 1), 121 (busy) or a
// register operation's status.
Status armCapture(Devices &d, Word fpgaHandle, std::uint32_t firstPair, std::uint32_t pairs,
                  std::uint8_t port, std::int32_t enable);

// Reads CaptureStatus once: *waiting becomes 0 once the capture is complete,
// else 1. A failed read leaves *waiting as it was.
Status pollCaptureDone(Devices &d, Word fpgaHandle, std::int32_t *waiting);

// Streams `byteCount` bytes of capture memory from `firstByte` on through the
// FIFO channel into `destination`, in blocks of at most 4096 bytes, and
// returns the board to idle, on every failure too (a failed idle write is
// tried once more; the first failure's status is returned). *received counts
// what the channel delivered.
Status readCaptureFifo(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                       std::uint32_t firstByte, std::uint32_t byteCount,
                       std::uint8_t *destination, std::uint32_t *received);

// The whole capture behind omraSetVraxAcquisitionMode. A failure before the
// capture is armed leaves the board as it was; any later one returns it to
// idle, so the next capture can run once the fault is gone.
Status acquireSamples(Devices &d, Word fpgaHandle, usb::DeviceHandle fifoHandle,
                      std::uint32_t patternSize, std::uint8_t reverseBits, std::uint8_t port,
                      std::uint8_t lvdsMode, std::uint8_t deviceType, std::uint16_t *dataCh0,
                      std::uint16_t *dataCh1);

}  // namespace omra::capture
