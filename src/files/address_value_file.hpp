// The address/value file: a heading line, then one "aa<TAB>vv" line of
// lower-case hexadecimal per register setting.
#pragma once

#include <cstdint>

#include "base/types.hpp"

namespace omra::files {

// Writes the heading and `count` pairs. Returns 0, or the errno of a failed
// opening.
Status storeAddressValueFile(const char *path, std::uint32_t count,
                             const std::uint32_t *addresses, const std::uint32_t *values);

// One line after the heading: two fields of one or two hexadecimal digits
// (the first two of a longer run), each after optional blanks, the TAB
// among them. False, with (0, 0) stored, for a line that does not match: a
// field that does not start with a digit (a sign, "0x", text, nothing).
bool parseAddressValueLine(const char *line, std::uint32_t *address, std::uint32_t *value);

// Skips the first line and stores line k (k >= 2) at index k - 2; each field
// takes at most two hexadecimal digits. A line that does not match stores
// (0, 0). The arrays need one entry per line after the first (a line longer
// than 99 characters counts as more than one). Returns 0, or the errno of a
// failed opening.
Status restoreAddressValueFile(const char *path, std::uint32_t *addresses,
                               std::uint32_t *values);

}  // namespace omra::files
