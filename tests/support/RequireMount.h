// Test support: the rule for tests that need a file system mounted for them.
#pragma once

#include "support/Require.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>

namespace vela::test {

// A mount on a folder for a scope, detached at its end; Mounted is false where mounting is not allowed, and Why then
// says so (for VELA_REQUIRE_MOUNT).
class StScopedMount {
public:
    StScopedMount(const StScopedMount&) = delete;
    StScopedMount& operator=(const StScopedMount&) = delete;

    bool Mounted() const noexcept { return fMounted; }
    const std::string& Why() const noexcept { return fWhy; }

protected:
    // error: what ErrorOf gave for the mount call just made, 0 when it mounted; otherwise Why is what was refused and
    // the error's text.
    StScopedMount(const std::string& folder, int error, const std::string& what)
        : fFolder(folder), fWhy(error == 0 ? std::string() : what + ": " + std::strerror(error)), fMounted(error == 0) {
    }

    // The mount call's errno, read at once: the other arguments of a constructor may be built before or after it.
    static int ErrorOf(int result) noexcept { return result == 0 ? 0 : errno; }
    ~StScopedMount() {
        if (fMounted) ::umount2(fFolder.c_str(), MNT_DETACH);
    }

private:
    std::string fFolder;
    std::string fWhy;
    bool fMounted;
};

} // namespace vela::test

// Skips the test when the mount (anything with Mounted() and Why()) is missing, saying why, or fails it under
// continuous integration, which runs as root and must mount.
#define VELA_REQUIRE_MOUNT(mount) VELA_REQUIRE((mount).Mounted(), (mount).Why())
