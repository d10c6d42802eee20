#include "files/platform/XPosixBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vela {

namespace {

enum class Beneath { kYes, kNo, kUnknown };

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

std::string RealPath(const std::string& path) {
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
    const std::string realRoot = RealPath(root);
    // A root that is not there yet holds nothing a link could lead out of.
    if (realRoot.empty()) return errno == ENOENT;
    std::string walk(path);
    while (walk.size() > 1 && walk.back() == '/')
        walk.pop_back();
    size_t rootLength = root.size();
    while (rootLength > 1 && root[rootLength - 1] == '/')
        --rootLength;
    for (;;) {
        const std::string real = RealPath(walk);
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

} // namespace

bool XPosixBeneath::Resolves(const std::string& root, const std::string& path) {
    if (path.compare(0, root.size(), root) != 0) return false;
    size_t start = root.size();
    while (start < path.size() && path[start] == '/')
        ++start;
    if (start == path.size()) return true;
    if (AskKernel(root, path.substr(start)) == Beneath::kYes) return true;
    return CompareRealPaths(root, path);
}

} // namespace vela
