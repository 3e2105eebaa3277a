// Register-map files: the converter's registers by name, with their fields,
// for the tool and the bench page. The format (docs/register-map.md):
//
//   {"register_map": 1, "converter": "...",
//    "registers": [{"address": "0x101", "name": "INPUT_SPAN", "width": 8,
//                   "access": "rw", "description": "...",
//                   "fields": [{"name": "SPAN", "bits": "4:0",
//                               "description": "..."}]}]}
//
// Addresses are numbers or "0x.." text; bits are "H:L" or one bit "B".
// Names are unique (registers over the map, fields within a register) and
// fields lie inside the register's width without overlapping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace omra {

struct RegisterField {
    std::string name;
    unsigned high = 0, low = 0;  // bit range, high >= low
    std::string description;

    unsigned valueIn(std::uint32_t registerValue) const;
    std::uint32_t placedIn(std::uint32_t registerValue, unsigned fieldValue) const;
};

struct RegisterInfo {
    std::uint16_t address = 0;
    std::string name;
    unsigned width = 8;
    std::string access = "rw";  // r, w or rw
    std::string description;
    std::vector<RegisterField> fields;
};

struct RegisterMap {
    std::string converter;
    std::vector<RegisterInfo> registers;  // by address

    const RegisterInfo *byAddress(std::uint16_t address) const;
    const RegisterInfo *byName(std::string_view name) const;
};

// A map file that is not one; the message names the member at fault.
class RegisterMapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

RegisterMap parseRegisterMap(std::string_view text);
RegisterMap readRegisterMap(const std::filesystem::path &file);
// The map as the page reads it: addresses as numbers, bits as high and low.
nlohmann::ordered_json registerMapJson(const RegisterMap &map);

}  // namespace omra
