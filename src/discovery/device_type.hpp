// The device-type code that names the converter on the ADC module, from the
// identification fields of its registers 0 and 1.
#pragma once

#include <cstdint>

namespace omra::discovery {

// G: register 1 bits 5..7; S: register 0 bits 3..5; V: register 0 bits 0..2.
// 32 stands for a combination the table does not know. Codes above 58 (G = 1)
// are handed out as they come.
std::uint8_t deviceTypeCode(std::uint8_t g, std::uint8_t s, std::uint8_t v);

std::uint8_t deviceTypeFromRegisters(std::uint8_t register0, std::uint8_t register1);

}  // namespace omra::discovery
