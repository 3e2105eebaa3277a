// The test-settings file: the device name, eleven numbers and three texts
// of one converter test, sixteen lines "Label: value".
#pragma once

#include <array>
#include <cstdint>

#include "base/types.hpp"
#include "omra/omra.h"

namespace omra::files {

// Writes the sixteen lines. Returns 0, or the errno of a failed opening.
Status storeSettings(const char *path, const char *deviceName,
                     const StoreSettings &settings, const char *lineHeader,
                     const char *filePath, const char *comments);

// Where a restore puts what it reads. Text outputs receive the first word of
// their line (at most textWordMax characters, no terminating zero); numbers
// arrive in the order of the StoreSettings fields.
struct SettingsOutputs {
    char *deviceName;
    std::array<std::uint32_t *, 11> numbers;
    char *lineHeader;
    char *filePath;
    char *comments;
};

inline constexpr std::size_t textWordMax = 49;

// Reads the file by line number: lines 1 to 15, later lines ignored. A
// numeric line that does not match its label stores 0; a text line without a
// word, or with a word longer than textWordMax, leaves its output as it
// was; lines a short file lacks leave their outputs untouched. Returns 0, or
// the errno of a failed opening (no output written).
Status restoreSettings(const char *path, const SettingsOutputs &out);

}  // namespace omra::files
