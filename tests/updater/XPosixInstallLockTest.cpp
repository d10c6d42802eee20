#include "updater/platform/XPosixInstallLock.h"

#include "support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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

} // namespace
