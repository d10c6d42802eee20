#include "updater/platform/XPosixInstallLock.h"

#include "support/FileTestSupport.h"
#include "support/RequireUser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace vela;

namespace {

// What the handler of the signal that the fault seam raises before a flock does to the lock file, as another run
// could between our open and our lock. Set before the handler is armed: a handler may not allocate.
std::string sLockPath, sReplacement;
bool sReplace = false;
void ChangeLockFile(int) {
    if (sReplace)
        (void)::rename(sReplacement.c_str(), sLockPath.c_str());
    else
        (void)::unlink(sLockPath.c_str());
}

class XPosixInstallLockTest : public test::TempFolderFixture {
protected:
    void SetUp() override {
        test::TempFolderFixture::SetUp();
        sLockPath = Posix(".Foo.app.lock");
        sReplacement = Posix("replacement");
    }
    static ino_t Inode(const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // The errno of a lock attempt in a child run as user (0 when taken), which leaves the lock file behind as a
    // killed run does.
    static int TryLockInChild(const test::TestUser& user, const std::string& path) {
        return user.Run([&] {
            XPosixInstallLock lock;
            const VError result = lock.TryLock(path);
            ::_exit(result == VE_OK ? 0 : int(NumberOfVError(result)));
            return 0;
        });
    }
};

TEST_F(XPosixInstallLockTest, ALockTakenOnAFileNoLongerAtItsPathIsTakenAgainOnTheFileThere) {
    // The file is removed (its holder ending) or replaced between our open and our lock: the lock we get is on a
    // file that another run no longer sees, so we lock the file now at the path, which a third run then finds
    // held.
    struct sigaction change {
    }, previous{};
    change.sa_handler = ChangeLockFile;
    ASSERT_EQ(::sigaction(SIGUSR1, &change, &previous), 0);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        sReplace = replace;
        WriteBytes(sLockPath, "");
        WriteBytes(sReplacement, "");
        const ino_t replacement = Inode(sReplacement);
        XPosixInstallLock first, third;
        {
            StPosixFault fault("flock", -SIGUSR1);
            ASSERT_EQ(first.TryLock(sLockPath), VE_OK);
        }
        if (replace) {
            EXPECT_EQ(Inode(sLockPath), replacement);
        }
        EXPECT_EQ(third.TryLock(sLockPath), MakePosixError(EWOULDBLOCK));
        EXPECT_FALSE(third.IsHeld());
        first.Release();
        EXPECT_FALSE(Present(sLockPath));
        ::unlink(sReplacement.c_str());
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(XPosixInstallLockTest, ReleasingRemovesTheLockFileOnlyWhileItIsTheOneHeld) {
    XPosixInstallLock lock;
    ASSERT_EQ(lock.TryLock(sLockPath), VE_OK);
    // Another file put at the path meanwhile is not ours to remove.
    WriteBytes(sReplacement, "theirs");
    ASSERT_EQ(::rename(sReplacement.c_str(), sLockPath.c_str()), 0);
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(ReadBytes(sLockPath), "theirs");
    // Still ours: removed.
    ::unlink(sLockPath.c_str());
    ASSERT_EQ(lock.TryLock(sLockPath), VE_OK);
    lock.Release();
    EXPECT_FALSE(Present(sLockPath));
}

// A lock path that holds no lockable file is a failure of its own, never taken for a lock another run holds.
TEST_F(XPosixInstallLockTest, WhatIsNoLockFileIsRefusedWithItsOwnError) {
    struct Case {
        const char* what;
        std::function<void()> make;
        int error;
    };
    const Case cases[] = {
        {"a folder", [] { ASSERT_EQ(::mkdir(sLockPath.c_str(), 0755), 0); }, EISDIR},
        {"a link", [] { ASSERT_EQ(::symlink("elsewhere", sLockPath.c_str()), 0); }, ELOOP},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(sLockPath.c_str(), 0644), 0); }, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        XPosixInstallLock lock;
        EXPECT_EQ(lock.TryLock(sLockPath), MakePosixError(c.error));
        EXPECT_FALSE(lock.IsHeld());
        std::filesystem::remove(sLockPath);
        EXPECT_FALSE(Present(Posix("elsewhere")));
    }
}

// A run killed while it held the lock leaves the file behind: another user who may write the folder still takes
// the lock after it, whatever the umask of the run that made it.
TEST_F(XPosixInstallLockTest, ALockFileLeftBehindByAnotherUserDoesNotBlockTheNextRun) {
    ASSERT_EQ(::chmod(Posix("").c_str(), 01777), 0);
    const mode_t previous = ::umask(077);
    ASSERT_EQ(TryLockInChild(test::TestUser::Self(), sLockPath), 0);
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::lstat(sLockPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0644));
    // A lock file the user cannot even read cannot tell whether a run holds it: that is said as it is.
    const test::TestUser bound = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(bound);
    ASSERT_EQ(::chmod(sLockPath.c_str(), 0), 0);
    EXPECT_EQ(TryLockInChild(bound, sLockPath), EACCES);
    ASSERT_EQ(::chmod(sLockPath.c_str(), 0644), 0);
    const test::TestUser other = test::TestUser::Other();
    VELA_REQUIRE_USER(other);
    EXPECT_EQ(TryLockInChild(other, sLockPath), 0);
    // Still held by another run: the wait it calls for.
    XPosixInstallLock holder;
    ASSERT_EQ(holder.TryLock(sLockPath), VE_OK);
    EXPECT_EQ(TryLockInChild(other, sLockPath), EWOULDBLOCK);
    holder.Release();
}

// A folder the user may not write: no lock file can be made, and that is no lock held by another.
TEST_F(XPosixInstallLockTest, AFolderThatCannotBeWrittenIsNoLockHeldByAnother) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    ASSERT_EQ(::chmod(Posix("").c_str(), 0555), 0);
    EXPECT_EQ(TryLockInChild(user, sLockPath), EACCES);
    EXPECT_FALSE(Present(sLockPath));
}

} // namespace
