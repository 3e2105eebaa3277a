// The capture board's SPI channel: its four targets, the shared SPI clock
// cache, the upper pins, the status port and the FPGA register operations.
#pragma once

#include <cstdint>

#include "usb/devices.hpp"

namespace omra::capture {


// Identical but for the chip-select line: 0 flash, 1 FPGA registers,
// 3 synthesizer, 4 status port. Data leaves on the falling edge and is
// sampled on the rising edge, most significant bit first.
extern const usb::SpiTargetParameters flashTarget;
extern const usb::SpiTargetParameters registerTarget;
extern const usb::SpiTargetParameters synthTarget;
extern const usb::SpiTargetParameters statusTarget;

// All five chip-select lines idle high.
extern const usb::ChipSelectLevels captureChipSelectLevels;

// FPGA registers as the library uses them.
enum FpgaRegister : std::uint8_t {
    CaptureStartAddress = 0,  // 24-bit: first byte address of the capture memory
    CaptureEndAddress = 3,    // 24-bit: last byte address, inclusive
    CaptureSetup = 6,         // bit 1 enable, bit 2 port; read: fields for board info
    CaptureCommand = 7,       // 2 capture, 4 read-out, 0 idle; read: bits 0..3 busy
    CaptureStatus = 8,        // bit 1 capture complete, bit 2 read-out complete
    ClockControl = 12,
    SynthControl = 13,
    InfoRegister14 = 14,
    InfoRegister15 = 15,
};

inline constexpr std::uint32_t registerClockHz = 4000000;
inline constexpr std::uint32_t statusClockHz = 2000000;
inline constexpr std::uint32_t initClockHz = 1000000;

// Six flags, bits 0..5 of the status byte.
struct BoardStatus {
    std::uint32_t flag[6];
};

// Requests an SPI clock; nothing is sent when it equals the cached one.
Status setCaptureSpiClock(Devices &d, Word handle, std::uint32_t frequencyHz);
// Initialises the channel at 1 MHz and applies the chip selects and pins.
Status initCaptureSpiChannel(Devices &d, Word handle);
// Level of upper pin 2: 1 for handle 0, 0 when the pins cannot be read.
Word readUpperPin2(Devices &d, Word handle);
Status readStatusPort(Devices &d, Word handle, std::uint8_t *statusByte);
Status readBoardStatus(Devices &d, Word handle, BoardStatus *status);
Status fpgaWriteRegister8(Devices &d, Word handle, std::uint8_t reg, std::uint8_t value);
Status fpgaWriteRegister24(Devices &d, Word handle, std::uint8_t reg, std::uint32_t value);
Status fpgaReadRegister(Devices &d, Word handle, std::uint8_t reg, std::uint8_t *value);

// Applies captureChipSelectLevels and the current capturePinSettings.
Status applyCapturePins(Devices &d, Word handle);

// A write or read transaction on one of the capture board's targets.
Status captureWrite(Devices &d, Word handle, const usb::SpiTargetParameters &target,
                    const std::uint8_t *control, Word controlBytes, const std::uint8_t *data,
                    Word dataBytes);
Status captureRead(Devices &d, Word handle, const usb::SpiTargetParameters &target,
                   const std::uint8_t *control, Word controlBytes, std::uint8_t *data,
                   Word dataBits);

}  // namespace omra::capture
