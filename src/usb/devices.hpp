// What every operation of the library works on, passed in explicitly.
#pragma once

#include <cstdint>

#include "usb/clock.hpp"
#include "usb/spi_engine.hpp"
#include "usb/usb_device.hpp"

namespace omra {

// Process-wide state of the capture board's SPI channel and flash programming.
struct CaptureBoardState {
    // Frequency last requested for the capture board's channel (0 at load).
    std::uint32_t currentSpiClockHz = 0;
    // Upper pins 1..4; only pin 1 ever changes (flash programming).
    usb::UpperPinSettings capturePinSettings{};
    // 0 idle, 1 programming begun, 2 at least one page written.
    std::uint8_t flashProgrammingState = 0;
    // Level of upper pin 2 read when programming began.
    std::uint32_t pinLevelAtBegin = 0;
};

struct Devices {
    usb::SpiEngine &spi;
    usb::UsbDevice &usb;
    usb::Clock &clock;
    CaptureBoardState &board;
};

}  // namespace omra
