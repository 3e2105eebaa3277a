// Register list files: one "name<TAB>aaaa<TAB>vv" line per entry, written
// from a name table and replayed into the converter.
#pragma once

#include <cstdint>

#include "base/types.hpp"
#include "usb/devices.hpp"

namespace omra::adc {

// Writes `count` entries to `path` (created or emptied). Each name column is
// exactly `nameWidth` characters: the row up to its first NUL, padded with
// spaces. Returns 0, or 1 for a null pointer, a zero width or count, or a
// file that cannot be created.
Status writeRegisterListFile(const char *path, const char *nameTable,
                             const std::uint16_t *addresses, const std::uint8_t *values,
                             std::uint8_t nameWidth, std::uint8_t count);

// Reads every entry of the file and writes the list through writeRegisterList.
// A TAB starts an entry: the next four characters after any further TABs are
// the address, the next two after TABs again the value. An address that is
// not hexadecimal becomes 0xFFFF, a pause. Returns 1 before anything is sent
// when a value is not two hexadecimal digits or the file holds no entry;
// 1 also for a null or zero handle, a null path, a file that cannot be opened
// or a failed write; otherwise 0.
Status replayRegisterListFile(Devices &d, const std::uint32_t *handle, const char *path);

// A field of up to 8 hexadecimal digits before its NUL, as a 32-bit number
// (bit pattern kept); -1 for an empty field or any other character.
std::int32_t parseHexField(const char *field);

}  // namespace omra::adc
