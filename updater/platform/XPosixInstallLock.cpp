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

} // namespace

XPosixInstallLock::~XPosixInstallLock() {
    Release();
}

VError XPosixInstallLock::TryLock(const std::string& path) {
    if (IsHeld()) return VE_OK;
    // A holder removes the file before it lets go: a lock taken on a file no longer at path locks nothing (a run
    // that comes next makes a new file there and locks that), so the file there now is tried instead.
    for (int round = 0; round < 100; ++round) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return LastPosixError();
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
