// Test support: the rule for tests that need a file system mounted for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vela::test {

// CI=true in the environment, as continuous integration sets it: a machine that must allow what a test needs.
inline bool RunsInContinuousIntegration() {
    const char* value = std::getenv("CI");
    return value != nullptr && std::string(value) == "true";
}

} // namespace vela::test

// Skips the test when the mount (anything with Mounted() and Why()) is missing, saying why, or fails it under
// continuous integration, which runs as root and must mount.
#define VELA_REQUIRE_MOUNT(mount)                                                                                      \
    do {                                                                                                               \
        if (!(mount).Mounted()) {                                                                                      \
            if (::vela::test::RunsInContinuousIntegration()) FAIL() << (mount).Why();                                  \
            GTEST_SKIP() << (mount).Why();                                                                             \
        }                                                                                                              \
    } while (false)
