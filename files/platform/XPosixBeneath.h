// Internal header: where a path leads once its links are followed, for the file systems of files/VFileSystem.h.
#pragma once

#include <string>

namespace vela {

// Confinement of paths to a root folder by what they resolve to, not by their text.
class XPosixBeneath {
public:
    // Whether path (POSIX, UTF-8, written below root) leads to an object beneath root once every link on the way
    // is followed, or to root itself. For an object not made yet, the part of the path that exists decides, and
    // a link on the way that leads nowhere is refused unless the kernel can show it stays beneath. What cannot be
    // examined is refused.
    static bool Resolves(const std::string& root, const std::string& path);
};

} // namespace vela
