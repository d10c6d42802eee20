// Internal header: the opening, for reading, of a file the file layer did not just make.
#pragma once

#include "files/platform/XPosixFaults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

// Opens name in the folder open as folder (AT_FDCWD: name is a path) for reading, a link at its last element not
// followed, and never waits: another process may have put a FIFO where the caller saw a file, and a FIFO's open
// waits for a writer. What the descriptor then is goes to status; anything but a regular file is closed again and
// refused (EISDIR for a folder, else notRegular). The descriptor (O_NONBLOCK, which a regular file's reads and
// writes ignore), or -1 with errno.
inline int OpenRegularFileAt(int folder, const char* name, struct stat& status, int notRegular) noexcept {
    const int fd = PosixCall("open", [&] {
        int opened;
        do {
            opened = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (opened < 0 && errno == EINTR);
        return opened;
    });
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (S_ISREG(status.st_mode)) return fd;
    ::close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : notRegular;
    return -1;
}

} // namespace vela
