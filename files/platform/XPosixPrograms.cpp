#include "files/platform/XPosixPrograms.h"

#include <climits>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

bool XPosixPrograms::IsExecutableFile(const char* path) noexcept {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_uid == geteuid()) return (info.st_mode & S_IXUSR) != 0;
    if (info.st_gid == getegid()) return (info.st_mode & S_IXGRP) != 0;
    return (info.st_mode & S_IXOTH) != 0;
}

std::string XPosixPrograms::FindExecutable(const std::string& name, const char* searchPath) {
    constexpr size_t kMaxPath = 1024;
    if (name.empty() || name.find('\0') != std::string::npos) return {};
    if (name.find('/') != std::string::npos) {
        char resolved[PATH_MAX] = {};
        if (realpath(name.c_str(), resolved) == nullptr || !IsExecutableFile(resolved)) return {};
        return resolved;
    }
    if (searchPath == nullptr) return {};
    std::stringstream entries(searchPath);
    std::string folder;
    while (std::getline(entries, folder, ':')) {
        // An empty or relative entry is read from the working folder, which a search on behalf of the library
        // never wants: whoever controls that folder would choose what runs.
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = folder;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (candidate.size() > kMaxPath) continue;
        if (IsExecutableFile(candidate.c_str())) return candidate;
    }
    return {};
}

} // namespace vela
