// Test support: the rule for tests that need what a machine may lack (a mount, another user).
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

// Skips the test when had is false, saying why, or fails it under continuous integration, which runs as root and
// must have what the test needs.
#define VELA_REQUIRE(had, why)                                                                                         \
    do {                                                                                                               \
        if (!(had)) {                                                                                                  \
            if (::vela::test::RunsInContinuousIntegration()) FAIL() << (why);                                          \
            GTEST_SKIP() << (why);                                                                                     \
        }                                                                                                              \
    } while (false)
