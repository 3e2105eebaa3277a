// The one way the library opens a file: a FILE that closes itself on every
// return path, and the status of an opening that failed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/types.hpp"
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
inline Status openFailureStatus() {
    const int e = errno;
    return e != 0 ? Status(e) : OMRA_ERR_FAILED;
}

}  // namespace omra::files
