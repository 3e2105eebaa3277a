// Building the simulated chips' EEPROM images and their checksum.
#include "sim/ftdi_eeprom.hpp"

#include <algorithm>

namespace omra::sim {

std::size_t EepromImage::checksumOffset() const {
    return bytes_.size() - 2;
}

std::uint16_t EepromImage::checksum() const {
    std::uint16_t sum = 0xAAAA;
    for (std::size_t at = 0; at < checksumOffset(); at += 2) {
        const std::uint16_t word = std::uint16_t(bytes_[at] | bytes_[at + 1] << 8);
        sum = std::uint16_t(sum ^ word);
        sum = std::uint16_t(sum << 1 | sum >> 15);
    }
    return sum;
}

void EepromImage::updateChecksum() {
    const std::uint16_t sum = checksum();
    bytes_[checksumOffset()] = std::uint8_t(sum);
    bytes_[checksumOffset() + 1] = std::uint8_t(sum >> 8);
}

EepromImage EepromImage::blank(std::size_t size) {
    EepromImage image;
    image.bytes_.assign(size, 0xFF);
    return image;
}

EepromImage EepromImage::build(const EepromContents &c) {
    EepromImage image;
    image.bytes_.assign(c.size, 0x00);
    auto &b = image.bytes_;
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
    };
    // Channel A and B modes: 0 = the EEPROM leaves the mode to the host
    // (serial or MPSSE); the capture board's B is the 245 FIFO (1), set by
    // the caller through the bytes if wanted.
    put16(0x02, c.vendorId);
    put16(0x04, c.productId);
    put16(0x06, c.release);
    b[0x08] = 0x80;  // bus powered
    b[0x09] = 0x2D;  // 90 mA, in units of 2 mA
    b[0x0A] = 0x08;  // serial number enabled
    put16(0x0C, 0x0200);
    b[chipTypeField] = c.size == 128 ? 0x46 : c.size == 256 ? 0x56 : 0x66;

    const std::size_t end = c.size - 2;  // the checksum word
    std::size_t at = stringsAddress & (c.size - 1);
    const std::string *strings[3] = {&c.manufacturer, &c.product, &c.serial};
    const std::size_t fields[3] = {manufacturerField, productField, serialField};
    for (int k = 0; k < 3; ++k) {
        // A string descriptor: its length, type 3, then UTF-16LE characters.
        std::size_t chars = strings[k]->size();
        if (at + 2 + 2 * chars > end) chars = at + 2 < end ? (end - at - 2) / 2 : 0;
        const std::size_t len = 2 + 2 * chars;
        if (at + len > end) break;
        // The address with the part's high address bit set, as the chip reads it.
        b[fields[k]] = std::uint8_t(0x80 | at);
        b[fields[k] + 1] = std::uint8_t(len);
        b[at] = std::uint8_t(len);
        b[at + 1] = 0x03;
        for (std::size_t i = 0; i < chars; ++i) {
            b[at + 2 + 2 * i] = std::uint8_t((*strings[k])[i]);
            b[at + 3 + 2 * i] = 0;
        }
        at += len;
    }
    image.userOffset_ = at;
    image.userSize_ = end - at;
    std::copy_n(c.userArea.begin(), std::min(c.userArea.size(), image.userSize_),
                b.begin() + std::ptrdiff_t(at));
    image.updateChecksum();
    return image;
}

}  // namespace omra::sim
