#pragma once

#include "core/VError.h"

#include <string>

namespace vela {

// One updater at a time per install path: an exclusive lock (flock) on a lock file beside it that the holder made
// and removes. Answers are 0 or a native code ('POSX' errno); nothing is pushed.
class XPosixInstallLock {
public:
    XPosixInstallLock() = default;
    // Releases a lock still held.
    ~XPosixInstallLock();
    XPosixInstallLock(const XPosixInstallLock&) = delete;
    XPosixInstallLock& operator=(const XPosixInstallLock&) = delete;

    // Takes the lock of the file at path without waiting: 0, EWOULDBLOCK only while another holds it, or the code of
    // the failed call (EISDIR for a folder, ELOOP for a link, EINVAL for anything else that is no regular file).
    // A missing file is made readable to all (0644), and a file that may only be read is locked through a read-only
    // descriptor, so a file left behind by another user's run blocks no later run. Held only once path still names
    // the file locked (device and inode); a file removed or replaced meanwhile is let go and the one at path tried.
    // Nothing when this object holds a lock already.
    VError TryLock(const std::string& path);
    // Removes the lock file while path still names the file held, then lets the lock go; nothing when none is held.
    void Release() noexcept;
    bool IsHeld() const noexcept { return fFd >= 0; }

private:
    int fFd = -1;
    std::string fPath;
};

} // namespace vela
