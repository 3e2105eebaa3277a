// What the measurement files share: the file type and the line reader's size.
#pragma once

#include "files/file.hpp"

namespace omra::files {

// Line reader of the measurement files: 99 characters at most per read, so
// a longer line comes in pieces and each piece counts as a line.
inline constexpr int lineBufferSize = 100;

}  // namespace omra::files
