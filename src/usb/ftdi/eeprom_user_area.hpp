// The user area of a chip's EEPROM image: the free words after the string
// descriptors, up to the checksum word at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace omra::usb::ftdi {

enum class EepromImage {
    programmed,  // a user area was found (it may be empty)
    blank,       // every byte 0xFF: erased, or no EEPROM fitted
    invalid,     // a size no part has, or string descriptors that do not fit
};

struct UserArea {
    EepromImage image = EepromImage::invalid;
    std::size_t begin = 0;  // byte offset in the image
    std::size_t size = 0;   // bytes
};

// Where the header words end on the dual-channel parts, for an image that
// holds no strings at all.
inline constexpr std::size_t eepromHeaderBytes = 0x16;

UserArea findUserArea(const std::vector<std::uint8_t> &image);

}  // namespace omra::usb::ftdi
