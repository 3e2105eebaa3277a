// What the measurement files share: a FILE that closes itself, and the
// status of a failed opening.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "omra/omra.h"

namespace omra::files {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens with errno cleared, so that a failure's errno is this opening's.
inline File openFile(const char *path, const char *mode) {
    errno = 0;
    return File(std::fopen(path, mode));
}

// The errno of the opening that just failed; a C library that set none
// still gets a failure, never a 0.
inline std::int32_t openFailureStatus() {
    const int e = errno;
    return e != 0 ? std::int32_t(e) : OMRA_ERR_FAILED;
}

// Line reader of the measurement files: 99 characters at most per read, so
// a longer line comes in pieces and each piece counts as a line.
inline constexpr int lineBufferSize = 100;

}  // namespace omra::files
