// The one SPI frame of every converter transaction: 16 control bits (read
// flag in bit 15, address in bits 12..0), then 8 or 16 data bits.
#pragma once

#include <cstdint>

#include "usb/spi_engine.hpp"

namespace omra::adc {


// Chip-select line 0, clock idle low, data-out idle high, chip select idle
// high, most significant bit first, both clock edges 0.
extern const usb::SpiTargetParameters converterTarget;

// Written to 0x0100 before any access above 0xFF: it sets the converter's
// page-access bit, which also makes register 0x010 readable.
inline constexpr std::uint8_t pageAccessValue = 0x01;
inline constexpr std::uint16_t pageAccessRegister = 0x0100;
inline constexpr std::uint16_t bankSelectRegister = 0x0003;

// Register write: control bytes (address >> 8) & 0x1F, address & 0xFF.
Status writeRegister(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                     std::uint8_t value);
// Two-byte write: control bytes 0x20 | (address >> 8), address & 0xFF.
Status writeRegisterPair(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                         std::uint8_t byte0, std::uint8_t byte1);
// Register read: control bytes (address >> 8) | 0x80, address & 0xFF.
Status readRegister(usb::SpiEngine &spi, Word handle, std::uint16_t address,
                    std::uint8_t *value);

}  // namespace omra::adc
