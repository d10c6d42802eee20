#include "updater/platform/XPosixInstallLock.h"

#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

namespace {

// Whether path names the very file open at fd (device and inode), a link at path not followed.
bool NamesOpenFile(int fd, const std::string& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Opens the lock file at path, made when missing, into fd: 0 or the code of the failed call. Only a regular file is
// a lock file; nothing else there is opened in a way that waits (a FIFO) or acted on.
VError OpenLockFile(const std::string& path, int& fd) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0;; ++attempt) {
        // Files made and removed at path for as long as this is a busy lock.
        if (attempt == 100) return MakePosixError(EWOULDBLOCK);
        fd = PosixCall("open", [&] { return ::open(path.c_str(), O_RDWR | kFlags); });
        // A file another user left behind is readable to all: a lock on a read-only descriptor is as good.
        if (fd < 0 && errno == EACCES) fd = PosixCall("open", [&] { return ::open(path.c_str(), O_RDONLY | kFlags); });
        if (fd >= 0) break;
        if (errno != ENOENT) return LastPosixError();
        fd = PosixCall("open", [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0644); });
        if (fd >= 0) {
            // Readable to all whatever the umask, so that a file left by a killed run blocks no other user.
            if (PosixCall("fchmod", [&] { return ::fchmod(fd, 0644); }) == 0) return VE_OK;
            const VError error = LastPosixError();
            if (NamesOpenFile(fd, path)) (void)::unlink(path.c_str());
            ::close(fd);
            return error;
        }
        // Made by another run meanwhile: that one is opened.
        if (errno != EEXIST) return LastPosixError();
    }
    struct stat status {};
    VError error = VE_OK;
    if (::fstat(fd, &status) != 0)
        error = LastPosixError();
    else if (!S_ISREG(status.st_mode))
        error = MakePosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    if (error != VE_OK) {
        ::close(fd);
        fd = -1;
    }
    return error;
}

} // namespace

XPosixInstallLock::~XPosixInstallLock() {
    Release();
}

VError XPosixInstallLock::TryLock(const std::string& path) {
    if (IsHeld()) return VE_OK;
    // A holder removes the file before it lets go: a lock taken on a file no longer at path locks nothing (a run
    // that comes next makes a new file there and locks that), so the file there now is tried instead.
    for (int round = 0; round < 100; ++round) {
        int fd = -1;
        if (const VError error = OpenLockFile(path, fd); error != VE_OK) return error;
        if (PosixCall("flock", [&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const VError error = LastPosixError();
            ::close(fd);
            return error;
        }
        if (NamesOpenFile(fd, path)) {
            fFd = fd;
            fPath = path;
            return VE_OK;
        }
        ::close(fd);
    }
    return MakePosixError(EWOULDBLOCK);
}

void XPosixInstallLock::Release() noexcept {
    if (fFd < 0) return;
    // Only the holder of the file at path removes it, and no run makes another there while it stands: a file
    // that is not the one held was put there by someone else, and stays.
    if (NamesOpenFile(fFd, fPath)) (void)::unlink(fPath.c_str());
    ::close(fFd);
    fFd = -1;
    fPath.clear();
}

} // namespace vela
