// The readers read regular files only: a folder would read as nothing, a
// pipe or a device could block.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

#include "omra/files.hpp"

namespace omra::files {

// Throws FileError (EISDIR for a folder, EINVAL for anything else that is
// there and no regular file); a missing file is left to the opening.
inline void refuseIrregular(const std::string &path, const char *what) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        const int e = std::filesystem::is_directory(path, ec) ? EISDIR : EINVAL;
        throw FileError(e, path, 0, std::string(what) + " " + path + ": no regular file");
    }
}

}  // namespace omra::files
