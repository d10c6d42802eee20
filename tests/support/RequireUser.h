// Test support: the rule for tests that need another user than the one running them, or root's right to become one.
#pragma once

#include "support/Require.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace vela::test {

// A user a test runs children as. Usable is false where this process cannot run a child as that user, and Why then
// says so (for VELA_REQUIRE_USER).
class TestUser {
public:
    // This process's own user.
    static TestUser Self() { return TestUser(::geteuid(), ::getegid(), false, std::string()); }

    // "nobody" (65534), another user than this process's: only a process that may switch users (root) has one.
    static TestUser Other() {
        if (::geteuid() == kNobody)
            return TestUser(kNobody, kNobody, true,
                            "needs root to run a child as another user: this process runs as nobody");
        const int error = SwitchErrorInChild();
        if (error == 0) return TestUser(kNobody, kNobody, true, std::string());
        return TestUser(kNobody, kNobody, true,
                        std::string("needs root to run a child as the user nobody: ") + std::strerror(error));
    }

    // A user whom modes bind: nobody for root, whom they do not bind, else this process's own user. An item a test
    // closes to all (mode 0) is closed to this user.
    static TestUser BoundByModes() { return ::geteuid() == 0 ? Other() : Self(); }

    bool Usable() const noexcept { return fWhy.empty(); }
    const std::string& Why() const noexcept { return fWhy; }
    uid_t Uid() const noexcept { return fUid; }
    gid_t Gid() const noexcept { return fGid; }

    // Runs body in a child process as this user; answers the child's exit status (121 when it ended by a signal).
    // A child that could not become this user fails the test (status 120): that status is never an answer.
    int Run(const std::function<int()>& body) const {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(fSwitch && !Become(fUid, fGid) ? kRefused : body());
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 121;
        if (fSwitch && result == kRefused) ADD_FAILURE() << "the child could not become user " << fUid;
        return result;
    }

    // Gives path and everything below it (links themselves, not what they name) to this user.
    void Give(const std::string& path) const {
        if (fUid == ::geteuid() && fGid == ::getegid()) return;
        const std::string command =
            "chown -R -h " + std::to_string(fUid) + ":" + std::to_string(fGid) + " '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

private:
    static constexpr uid_t kNobody = 65534;
    static constexpr int kRefused = 120;

    TestUser(uid_t uid, gid_t gid, bool switches, std::string why)
        : fUid(uid), fGid(gid), fSwitch(switches), fWhy(std::move(why)) {}

    // Drops this process's groups and takes the user's: true when all were taken.
    static bool Become(uid_t uid, gid_t gid) noexcept {
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
    }
    // The errno of a child's switch to nobody, 0 when it switched.
    static int SwitchErrorInChild() {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(Become(kNobody, kNobody) ? 0 : errno != 0 ? errno : EPERM);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
    }

    uid_t fUid;
    gid_t fGid;
    bool fSwitch;
    std::string fWhy;
};

} // namespace vela::test

// Skips the test when the user (a TestUser) is not usable, saying why, or fails it under continuous integration,
// which runs as root and must have it.
#define VELA_REQUIRE_USER(user) VELA_REQUIRE((user).Usable(), (user).Why())
