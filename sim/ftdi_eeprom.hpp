// The configuration EEPROM of a dual-channel serial-engine chip (C/D
// series), laid out as the chip and the vendor's tools read it: a header of
// 0x16 bytes, the three string descriptors from address 0x96 (which a
// 128-byte part wraps to 0x16), the user area from the end of the strings up
// to the checksum in the last word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace omra::sim {

struct EepromContents {
    std::uint16_t vendorId = 0x0403;
    std::uint16_t productId = 0x6010;
    std::uint16_t release = 0x0500;
    std::string manufacturer = "FTDI";
    std::string product;
    std::string serial;
    std::vector<std::uint8_t> userArea;  // at most what fits; the rest reads 0x00
    std::size_t size = 256;              // 128 (93C46), 256 (93C56) or 512 (93C66)
};

class EepromImage {
public:
    static constexpr std::size_t headerSize = 0x16;
    // Offsets of the header fields the host reads.
    static constexpr std::size_t manufacturerField = 0x0E;  // offset | 0x80, length
    static constexpr std::size_t productField = 0x10;
    static constexpr std::size_t serialField = 0x12;
    static constexpr std::size_t chipTypeField = 0x14;
    // Where the strings begin, before the part's size wraps it.
    static constexpr std::size_t stringsAddress = 0x80 | headerSize;

    // A programmed image. Strings that do not fit are cut to fit; false from
    // ok() if they could not fit at all.
    static EepromImage build(const EepromContents &contents);
    // A part never programmed (or none fitted): every byte 0xFF.
    static EepromImage blank(std::size_t size = 256);

    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    std::vector<std::uint8_t> &bytes() { return bytes_; }
    // Where the user area lies and how long it is.
    std::size_t userAreaOffset() const { return userOffset_; }
    std::size_t userAreaSize() const { return userSize_; }
    // Offset of the checksum word (the part's last word).
    std::size_t checksumOffset() const;
    // The chip's checksum over every used word before the checksum word.
    std::uint16_t checksum() const;
    void updateChecksum();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t userOffset_ = 0, userSize_ = 0;
};

}  // namespace omra::sim
