#include "files/platform/XPosixBeneath.h"

#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFd.h"
#include "files/platform/XPosixFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vela {

namespace {

enum class Beneath { kYes, kNo, kUnknown };

// The part of path written below root ("." for root itself); false when the text of path is not below root.
bool RelativeBelow(const std::string& root, const std::string& path, std::string& relative) {
    size_t start = root.size();
    while (start > 1 && root[start - 1] == '/')
        --start;
    if (path.compare(0, start, root, 0, start) != 0 || (start < path.size() && path[start] != '/' && start > 1))
        return false;
    while (start < path.size() && path[start] == '/')
        ++start;
    relative = start < path.size() ? path.substr(start) : std::string(".");
    return true;
}

// The part of path written below root's real path or the path it was given by.
bool RelativeBelow(const XPosixBeneath::Root& root, const std::string& path, std::string& relative) {
    return RelativeBelow(root.fReal, path, relative) || RelativeBelow(root.fGiven, path, relative);
}

// relative (from RelativeBelow) as a path below root's real path.
std::string InRealRoot(const XPosixBeneath::Root& root, const std::string& relative) {
    if (relative == ".") return root.fReal;
    std::string path(root.fReal);
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path + relative;
}

// The kernel's own answer, when it has openat2: a resolution that never leaves the root's descriptor. A missing
// element is met only after every element before it stayed beneath. A link written as an absolute path is refused
// by the kernel even when it leads inside: left to the real-path comparison.
Beneath AskKernel(const std::string& root, const std::string& relative) {
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return Beneath::kUnknown;
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    const int error = errno;
    ::close(rootFd);
    if (fd >= 0) {
        ::close(int(fd));
        return Beneath::kYes;
    }
    return error == ENOENT || error == ENOTDIR ? Beneath::kYes : Beneath::kUnknown;
}

std::string RealPathOrEmpty(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool IsSameOrBelow(const std::string& real, const std::string& realRoot) {
    if (real.compare(0, realRoot.size(), realRoot) != 0) return false;
    return real.size() == realRoot.size() || realRoot == "/" || real[realRoot.size()] == '/';
}

// By real paths: the item's (or that of the nearest folder above it that exists) against the root's.
bool CompareRealPaths(const std::string& root, const std::string& path) {
    const std::string realRoot = RealPathOrEmpty(root);
    // A root that is not there yet holds nothing a link could lead out of.
    if (realRoot.empty()) return errno == ENOENT;
    std::string walk(path);
    while (walk.size() > 1 && walk.back() == '/')
        walk.pop_back();
    size_t rootLength = root.size();
    while (rootLength > 1 && root[rootLength - 1] == '/')
        --rootLength;
    for (;;) {
        const std::string real = RealPathOrEmpty(walk);
        if (!real.empty()) return IsSameOrBelow(real, realRoot);
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Something is there that does not resolve: a link leading to nothing, which a creation would follow.
        struct stat status;
        if (::lstat(walk.c_str(), &status) == 0) return false;
        const size_t slash = walk.rfind('/');
        if (slash == std::string::npos || slash < rootLength) return false;
        walk.resize(slash);
    }
}

// Where the object open as fd lies now; empty when that cannot be told.
std::string RealPathOf(int fd) {
    char text[PATH_MAX + 1];
    const ssize_t length = ::readlink(XPosixFolder::DescriptorPath(fd).c_str(), text, PATH_MAX);
    return length > 0 && text[0] == '/' ? std::string(text, size_t(length)) : std::string();
}

bool IsBeneath(int fd, int rootFd) {
    const std::string real = RealPathOf(fd);
    const std::string realRoot = RealPathOf(rootFd);
    return !real.empty() && !realRoot.empty() && IsSameOrBelow(real, realRoot);
}

int Refuse() {
    errno = EACCES;
    return -1;
}

// A failed open of path: what is missing outside root is refused as anything else there is, so that a refusal does
// not tell whether it exists. Answers -1, errno set.
int Missing(const std::string& root, const std::string& path) {
    const int error = errno;
    if ((error == ENOENT || error == ENOTDIR) && !CompareRealPaths(root, path)) return Refuse();
    errno = error;
    return -1;
}

// The open of XPosixBeneath::Open where the kernel cannot resolve beneath a descriptor.
int OpenByRealPath(const std::string& root, int rootFd, const std::string& path, int flags, mode_t mode) {
    StFd found(::open(path.c_str(), O_PATH | O_CLOEXEC | (flags & (O_NOFOLLOW | O_DIRECTORY))));
    if (found.Get() < 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0) return Missing(root, path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) return -1;
        StFd folder(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.Get() < 0) return Missing(root, path);
        if (!IsBeneath(folder.Get(), rootFd)) return Refuse();
        return ::openat(folder.Get(), path.c_str() + slash + 1, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    if (!IsBeneath(found.Get(), rootFd)) return Refuse();
    struct stat status;
    if (::fstat(found.Get(), &status) != 0) return -1;
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    if ((flags & O_NOFOLLOW) != 0 && S_ISLNK(status.st_mode) && (flags & O_PATH) == 0) {
        errno = ELOOP;
        return -1;
    }
    if ((flags & O_PATH) != 0) return found.Release();
    return ::open(XPosixFolder::DescriptorPath(found.Get()).c_str(),
                  (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
}

} // namespace

std::string XPosixBeneath::RealPath(const std::string& path) {
    std::string head(path), tail;
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    for (;;) {
        const std::string real = RealPathOrEmpty(head);
        if (!real.empty()) return real == "/" && !tail.empty() ? tail : real + tail;
        const size_t slash = head.rfind('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos || head.size() == 1) return path;
        tail.insert(0, head, slash, std::string::npos);
        head.resize(slash == 0 ? 1 : slash);
    }
}

int XPosixBeneath::Open(const Root& root, const std::string& path, int flags, mode_t mode) {
    std::string relative;
    if (!RelativeBelow(root, path, relative)) return Refuse();
    StFd rootFd(::open(root.fReal.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.Get() < 0) return -1;
    struct open_how how = {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = PosixCall("openat2",
                       [&] { return ::syscall(SYS_openat2, rootFd.Get(), relative.c_str(), &how, sizeof how); });
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return int(fd);
    // No openat2, or a link on the way written as an absolute path, which the kernel refuses even when it leads
    // inside: settled by real paths.
    if (errno != ENOSYS && errno != E2BIG && errno != EXDEV) return -1;
    return OpenByRealPath(root.fReal, rootFd.Get(), InRealRoot(root, relative), flags, mode);
}

bool XPosixBeneath::Resolves(const Root& root, const std::string& path) {
    std::string relative;
    if (!RelativeBelow(root, path, relative)) return false;
    if (relative == ".") return true;
    if (AskKernel(root.fReal, relative) == Beneath::kYes) return true;
    return CompareRealPaths(root.fReal, InRealRoot(root, relative));
}

VError XPosixBeneath::CreateFolder(const Root& root, const std::string& path, unsigned mode, XPosixIdentity* made) {
    if (made != nullptr) *made = {};
    std::string relative;
    if (!RelativeBelow(root, path, relative)) return MakePosixError(EACCES);
    while (relative.size() > 1 && relative.back() == '/')
        relative.pop_back();
    // The root is where confinement begins: nothing above it is checked.
    if (relative == ".") return XPosixFolder::Create(path.c_str(), mode, made);
    const size_t slash = relative.rfind('/');
    const std::string above = slash == std::string::npos ? root.fReal : InRealRoot(root, relative.substr(0, slash));
    StFd folder(Open(root, above, O_PATH | O_DIRECTORY, 0));
    if (folder.Get() < 0) return LastPosixError();
    return XPosixFolder::CreateIn(folder.Get(), relative.c_str() + (slash == std::string::npos ? 0 : slash + 1), mode,
                                  made);
}

} // namespace vela
