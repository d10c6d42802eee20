#include "updater/platform/XPosixBundle.h"

#include "core/platform/XPosixBundleInfo.h"
#include "files/NameFrom.h"
#include "files/platform/XPosixFd.h"
#include "files/platform/XPosixFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

bool XPosixBundle::GetExecutablePath(const std::string& bundlePath, std::string& out, std::string* refusal) {
    std::string root = bundlePath;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string plist = root + "/Contents/Info.plist";
    std::string why;
    const auto info = XPosixBundleInfo::ReadInfoPlist(plist, &why);
    if (!why.empty() && refusal != nullptr) *refusal = "The property list " + plist + " is not read: " + why + ".";
    if (!info) return false;
    const auto found = info->find("CFBundleExecutable");
    // A name only: a path would lead out of the bundle's executable folder.
    if (found == info->end()) return false;
    const std::string& name = found->second;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    out = root + "/Contents/MacOS/" + name;
    return true;
}

namespace {

// The folder bundlePath/folders..., each step opened below the one before without following a link (made first
// when make); -1 with errno, failedAt the path of the step that failed.
int OpenFolderBeneath(const std::string& bundlePath, const std::vector<std::string>& folders, bool make,
                      std::string& failedAt) {
    std::string path = bundlePath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    failedAt = path;
    // The bundle itself as the caller names it.
    StFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return -1;
    for (const std::string& name : folders) {
        failedAt = path += "/" + name;
        if (make && ::mkdirat(folder.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        const int next = ::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        // Said as what it is: the kernel may answer that a link is no folder.
        if (next < 0 && errno == ENOTDIR && ::fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            errno = ELOOP;
        if (next < 0) return -1;
        folder.Reset(next);
    }
    return folder.Release();
}

// Writes all of data at fd.
bool WriteAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        done += size_t(wrote);
    }
    return true;
}

} // namespace

VError XPosixBundle::WriteFileBeneath(const std::string& bundlePath, const std::vector<std::string>& folders,
                                      const std::string& name, const std::string& data, std::string& failedAt) {
    const StFd folder(OpenFolderBeneath(bundlePath, folders, true, failedAt));
    if (folder.Get() < 0) return LastPosixError();
    failedAt += "/" + name;
    // A hidden name of this call's own beside the file: made exclusively, so never one that was there.
    std::string hidden;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%ld-%d~", long(::getpid()), n);
        hidden = MakeNameFrom(".", name, suffix);
        fd = ::openat(folder.Get(), hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return LastPosixError();
    }
    if (fd < 0) return LastPosixError();
    bool written = WriteAll(fd, data) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::renameat(folder.Get(), hidden.c_str(), folder.Get(), name.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlinkat(folder.Get(), hidden.c_str(), 0);
        return MakePosixError(error);
    }
    // The new name must outlive a crash too; the content is already safe.
    (void)::fsync(folder.Get());
    return VE_OK;
}

VError XPosixBundle::AddExecuteBitsBeneath(const std::string& bundlePath, const std::vector<std::string>& folders,
                                           const std::string& name, std::string& failedAt) {
    const StFd folder(OpenFolderBeneath(bundlePath, folders, false, failedAt));
    if (folder.Get() < 0) return LastPosixError();
    failedAt += "/" + name;
    // Examined without being opened, and changed only as what it was: a link is not followed.
    struct stat status {};
    if (::fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    if (S_ISLNK(status.st_mode)) return MakePosixError(ELOOP);
    if (!S_ISREG(status.st_mode)) return MakePosixError(EINVAL);
    if ((status.st_mode & 0111) == 0111) return VE_OK;
    if (::fchmodat(folder.Get(), name.c_str(), (status.st_mode & 07777) | 0111, AT_SYMLINK_NOFOLLOW) != 0)
        return LastPosixError();
    return VE_OK;
}

} // namespace vela
