// Finding the user area of a chip's EEPROM image.
#include "usb/ftdi/eeprom_user_area.hpp"

#include <algorithm>

namespace omra::usb::ftdi {

UserArea findUserArea(const std::vector<std::uint8_t> &image) {
    UserArea area;
    const std::size_t size = image.size();
    if (size != 128 && size != 256 && size != 512) return area;
    if (std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        area.image = EepromImage::blank;
        return area;
    }
    const std::size_t checksumAt = size - 2;
    std::size_t end = eepromHeaderBytes;
    // Manufacturer, product and serial number: an offset (with the part's
    // high address bit set) and a length in bytes, each pointing at a USB
    // string descriptor (its length, then type 3).
    for (std::size_t field : {0x0E, 0x10, 0x12}) {
        const std::size_t length = image[field + 1];
        if (length == 0) continue;
        const std::size_t offset = image[field] & (size - 1);
        if (length < 2 || offset < eepromHeaderBytes || offset + length > checksumAt ||
            image[offset] != length || image[offset + 1] != 0x03)
            return area;
        end = std::max(end, offset + length);
    }
    end = (end + 1) & ~std::size_t(1);  // whole words
    area.image = EepromImage::programmed;
    area.begin = end;
    area.size = end < checksumAt ? checksumAt - end : 0;
    return area;
}

}  // namespace omra::usb::ftdi
