// Location ids of the chips' channels: a word built from where the chip is
// plugged in, so that it stays the same across re-plugging into the same
// port and is the same in the SPI engine and the USB device operations.
#pragma once

#include <optional>

#include "usb/ftdi/ftdi_transport.hpp"
#include "usb/spi_engine.hpp"

namespace omra::usb::ftdi {

inline constexpr std::size_t maxLocationPorts = 5;

// Bits 31..24 the bus number, then one nibble per port from the root hub
// down (up to five, unused nibbles 0), then the interface (1 = A, 2 = B) in
// bits 3..0. A path deeper than five ports or a port number above 15 has no
// location id; such a chip is reported by the listing and left out of the
// device lists.
std::optional<Word> locationIdOf(const PortPath &path, Interface which);

}  // namespace omra::usb::ftdi
