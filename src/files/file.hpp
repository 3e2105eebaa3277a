// The one way the library opens a file: a FILE that closes itself on every
// return path, and the status of an opening that failed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/types.hpp"
#include "omra/omra.h"

namespace omra::files {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens with errno cleared, so that a failure's errno is this opening's.
// Only a regular file opens: a folder would read as an empty file, and a
// pipe or a device could block the caller or never end (EISDIR, or EINVAL
// for the others). The check is made on the opened file itself, which is
// opened without waiting, so no name swapped in between escapes it.
inline File openFile(const char *path, const char *mode) {
    errno = 0;
#ifdef _WIN32
    return File(std::fopen(path, mode));
#else
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *f = ::fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return File(f);
#endif
}

// The errno of the opening that just failed; a C library that set none
// still gets a failure, never a 0.
inline Status openFailureStatus() {
    const int e = errno;
    return e != 0 ? Status(e) : OMRA_ERR_FAILED;
}

}  // namespace omra::files
