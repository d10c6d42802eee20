// Test support: a small memory file system, to fill a disk for real.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace vela::test {

// A memory file system mounted on a folder for a scope; Mounted is false where mounting is not allowed, and Why
// then says so (for VELA_REQUIRE_MOUNT).
class StSmallDisk {
public:
    StSmallDisk(const std::string& folder, const std::string& size) : fFolder(folder) {
        const std::string options = "size=" + size + ",mode=0755";
        fMounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!fMounted) fWhy = "cannot mount a file system at " + folder + ": " + std::strerror(errno);
    }
    ~StSmallDisk() {
        if (fMounted) ::umount2(fFolder.c_str(), MNT_DETACH);
    }
    StSmallDisk(const StSmallDisk&) = delete;
    StSmallDisk& operator=(const StSmallDisk&) = delete;

    bool Mounted() const noexcept { return fMounted; }
    const std::string& Why() const noexcept { return fWhy; }

private:
    std::string fFolder;
    std::string fWhy;
    bool fMounted = false;
};

} // namespace vela::test
