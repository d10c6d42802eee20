// Internal header: where a path leads once its links are followed, for the file systems of files/VFileSystem.h.
#pragma once

#include "files/platform/XPosixFolder.h"

#include <sys/types.h>

#include <string>

namespace vela {

// Confinement of paths to a root folder by what they resolve to, not by their text.
class XPosixBeneath {
public:
    // A root folder by two paths that lead to it: the one it was given by, and its real path (RealPath) taken
    // once, when the root was given. A path written below either lies inside it.
    struct Root {
        std::string fGiven;
        std::string fReal;
    };
    // path (POSIX, absolute) with every link on the way resolved as far as it exists, the rest as written; path
    // itself when even its top cannot be resolved.
    static std::string RealPath(const std::string& path);

    // Whether path (POSIX, UTF-8, written below root) leads to an object beneath root once every link on the way
    // is followed, or to root itself. For an object not made yet, the part of the path that exists decides, and
    // a link on the way that leads nowhere is refused unless the kernel can show it stays beneath. What cannot be
    // examined is refused.
    static bool Resolves(const Root& root, const std::string& path);
    // Opens path (written below root) as open(path, flags, mode) would, but only an object that lies beneath root
    // as it is reached at this moment, links on the way followed as flags say: a link swapped in after the path was
    // checked is caught here, before anything is created, truncated or read. The kernel resolves beneath root's
    // descriptor where it can; otherwise the object is first reached without opening it (O_PATH), its real path
    // compared with root's, and then opened through that descriptor, so what is compared is what is opened; a
    // creation then goes into the folder so checked and never through a link at the last element. -1 with errno:
    // EACCES for an object outside root.
    static int Open(const Root& root, const std::string& path, int flags, mode_t mode);
    // XPosixFolder::Create for a folder path below root: the mkdir is made in the folder above it, opened beneath
    // root (EACCES when that lies outside). Root itself is made by its path.
    static VError CreateFolder(const Root& root, const std::string& path, unsigned mode, XPosixIdentity* made);
};

} // namespace vela
