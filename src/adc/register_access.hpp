// Converter register lists and ranges.
#pragma once

#include <cstdint>

#include "usb/devices.hpp"

namespace omra::adc {

// An address of 0xFFFF in a list given to writeRegisterList is a 200 ms pause.
inline constexpr std::uint16_t pauseAddress = 0xFFFF;
// Readable registers between 0 and 0x143.
inline constexpr int readableRegisterCount = 61;

bool isReadableAddress(std::uint32_t address);
// Whether a range read ending at `last` reads `address` (and gives it a
// position in its output).
bool rangeReadsAddress(std::uint32_t address, std::uint32_t last);

// Writes each entry in order, 10 ms after each; stops at the first failure.
Status writeRegisters(Devices &d, std::uint32_t handle, std::uint32_t count,
                      const std::uint16_t *addresses, const std::uint8_t *values);
// As writeRegisters, with pause entries; 202 for a null pointer or a count of 0.
Status writeRegisterList(Devices &d, const std::uint32_t *handle, std::uint32_t count,
                         const std::uint16_t *addresses, const std::uint8_t *values);
// Reads each entry, 1 ms after each; -1 for bad arguments or a failed read
// (that position then holds 0xFF).
Status readRegisterList(Devices &d, const std::uint32_t *handle, std::uint32_t count,
                        const std::uint16_t *addresses, std::uint8_t *values);
// Reads the readable addresses of first..last (inclusive) in ascending order.
Status readRegisterRange(Devices &d, std::uint32_t handle, std::uint16_t first,
                         std::uint16_t last, std::uint8_t *values);
Status readAllRegisters(Devices &d, std::uint32_t handle, std::uint8_t *values);
// Reads first..last with bank 1 selected, then with bank 2 (left selected).
Status compareRegisterBanks(Devices &d, std::uint32_t handle, std::uint16_t first,
                            std::uint16_t last, std::uint8_t *bank1,
                            std::uint8_t *bank2);

}  // namespace omra::adc
