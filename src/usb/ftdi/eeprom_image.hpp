// The whole EEPROM image of a chip, read one 16-bit word at a time through
// whatever request a transport has for it, sized the way the part answers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "usb/ftdi/ftdi_transport.hpp"

namespace omra::usb::ftdi {

// Word addresses wrap on the smaller parts: a part is as large as the first
// range (64, 128 or 256 words) that does not repeat the words before it.
// The image is the words low byte first; the first failing read's result
// is returned, the image then empty.
Result readEepromImage(const std::function<Result(int address, std::uint16_t *word)> &readWord,
                       std::vector<std::uint8_t> &image);

}  // namespace omra::usb::ftdi
