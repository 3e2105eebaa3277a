// Finding and opening the bench's two boards.
#pragma once

#include <cstdint>

#include "usb/devices.hpp"

namespace omra::discovery {


// How long the search waits for the capture board to raise upper pin 2.
inline constexpr std::uint64_t readyPinTimeoutMs = 5000;
// Pause around the board-level steps of the search.
inline constexpr std::uint32_t boardStepPauseMs = 100;

// Opens the SPI engine channel whose location id matches. Codes 0, 20 (no
// channel, none at the location) or the engine's status.
Status openSpiChannelAtLocation(usb::SpiEngine &spi, Word locationId, Word *handle);

// Opens the channel through the USB device library and readies it for
// sample transfer: 5 s read time-out, one byte of 0 written, both buffers
// purged. Codes 0 or 20; a channel it opened and cannot ready is closed.
Status openFifoChannel(usb::UsbDevice &usb, Word locationId, usb::DeviceHandle *handle);

// Lists the chips, opens the capture board's SPI and FIFO channels and the
// ADC module's channel and derives the device-type code (59 without an ADC
// module). Results: 0; 200 no capture board; 201 not ready; 203 ready pin
// never rose (handles still handed out); 202 null output; 20 an opening
// failed or the capture board's channels cannot be paired; 62; or a status
// of either device library. A channel the search opened but does not hand
// out is closed before it returns.
Status searchBoards(Devices &d, Word *fpgaHandle, usb::DeviceHandle *fifoHandle,
                    Word *converterHandle, std::uint8_t *deviceType);

}  // namespace omra::discovery
