// Internal header: what a file system object that is no regular file is, in words, for the readers that refuse it.
#pragma once

#include <sys/stat.h>

namespace vela {

// "a FIFO", "a socket", "a character device", "a block device", else "something else"; from a stat mode.
inline const char* FileKindInWords(mode_t mode) noexcept {
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        return "something else";
    }
}

} // namespace vela
