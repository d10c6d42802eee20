// Test support: a small memory file system, to fill a disk for real.
#pragma once

#include "support/RequireMount.h"

#include <string>
#include <sys/mount.h>

namespace vela::test {

// A memory file system of size ("2m") mounted on a folder for a scope.
class StSmallDisk : public StScopedMount {
public:
    StSmallDisk(const std::string& folder, const std::string& size)
        : StScopedMount(folder, Mount(folder, size), "cannot mount a file system at " + folder) {}

private:
    static int Mount(const std::string& folder, const std::string& size) {
        const std::string options = "size=" + size + ",mode=0755";
        return ErrorOf(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()));
    }
};

} // namespace vela::test
