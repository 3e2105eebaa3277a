// The device-type code from the converter's identification fields.
#include "discovery/device_type.hpp"

namespace omra::discovery {

namespace {
constexpr std::uint8_t unknownCombination = 32;
}

// The meaning of s and v depends on g. With g = 1, s = 3, v = 2 the code is 48 + 3 + 2 = 53; with
// g = 3, s = 2, v = 1 it is 17 + 6 + 1 = 24.
std::uint8_t deviceTypeCode(std::uint8_t g, std::uint8_t s, std::uint8_t v) {
    switch (g) {
    case 0:
        switch (s) {
        case 0: return std::uint8_t(17 + v);
        case 1: return 41;
        case 2: return std::uint8_t(21 + v);
        case 3: return std::uint8_t(25 + v);
        case 4: return std::uint8_t(29 + v);
        default: return unknownCombination;
        }
    case 1:
        if (s == 1) return 50;
        if (s == 2) return std::uint8_t(47 + v);
        return std::uint8_t(48 + s + v);
    case 3: return std::uint8_t(17 + 3 * s + v);
    default: return unknownCombination;
    }
}

// Registers 0x1A and 0x20 split into g = 1, s = 3, v = 2, which gives code 53.
std::uint8_t deviceTypeFromRegisters(std::uint8_t register0, std::uint8_t register1) {
    return deviceTypeCode(std::uint8_t((register1 >> 5) & 7), std::uint8_t((register0 >> 3) & 7),
                          std::uint8_t(register0 & 7));
}

}  // namespace omra::discovery
