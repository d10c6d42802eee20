#include "updater/platform/XPosixFolderSwap.h"

#include "files/platform/XPosixFolder.h"
#include "support/FileTestSupport.h"
#include "support/LongNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace vela;

namespace {

class XPosixFolderSwapTest : public test::TempFolderFixture {
protected:
    void SetUp() override {
        test::TempFolderFixture::SetUp();
        fRecord = Posix(".Foo.app.swap");
        ASSERT_EQ(XPosixFolderSwap::WriteSwapRecord(fRecord, "Foo_old0001.app", ".Foo.app.updating"), VE_OK);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Posix("")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The aside the record names, or "" when there is no record.
    std::string RecordedAside() const {
        std::string aside, staged;
        return XPosixFolderSwap::ReadSwapRecord(fRecord, aside, staged) == XPosixFolderSwap::eSwapRecord_Read ? aside
                                                                                                              : "";
    }

    std::string fRecord;
};

TEST_F(XPosixFolderSwapTest, ARecordIsReplacedWholeOrNotAtAll) {
    // A failure at any step of a rewrite leaves the former record as it was and nothing beside it.
    struct Case {
        const char* op;
        int error;
    };
    const Case cases[] = {{"swap_record", EACCES}, {"write", ENOSPC}, {"fsync", EIO}, {"swap_record_rename", EIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        {
            StPosixFault fault(c.op, c.error);
            EXPECT_EQ(XPosixFolderSwap::WriteSwapRecord(fRecord, "Foo_old0002.app", ".Foo.app.updating"),
                      MakePosixError(c.error));
        }
        EXPECT_EQ(RecordedAside(), "Foo_old0001.app");
        EXPECT_EQ(Names(), std::vector<std::string>{".Foo.app.swap"});
    }
    EXPECT_EQ(XPosixFolderSwap::WriteSwapRecord(fRecord, "Foo_old0002.app", ".Foo.app.updating"), VE_OK);
    EXPECT_EQ(RecordedAside(), "Foo_old0002.app");
    EXPECT_EQ(Names(), std::vector<std::string>{".Foo.app.swap"});
}

TEST_F(XPosixFolderSwapTest, AShortWriteIsAFailureWithItsReason) {
    // A file size limit cuts the first write short and refuses the next one (EFBIG): the record is not taken
    // for written, whatever errno held before.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const VError result = XPosixFolderSwap::WriteSwapRecord(fRecord, "Foo_old0002.app", ".Foo.app.updating");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, MakePosixError(EFBIG));
    EXPECT_EQ(RecordedAside(), "Foo_old0001.app");
    EXPECT_EQ(Names(), std::vector<std::string>{".Foo.app.swap"});
}

TEST_F(XPosixFolderSwapTest, WhatARunKilledWhileWritingItsRecordLeftIsDiscarded) {
    WriteBytes(fRecord + ".new", "swap\nFoo_");
    XPosixFolderSwap::DiscardUnfinishedSwapRecord(fRecord);
    EXPECT_EQ(RecordedAside(), "Foo_old0001.app");
    EXPECT_EQ(Names(), std::vector<std::string>{".Foo.app.swap"});
}

// The copies the file layer makes beside the hidden name of the update are known by the names it gives them, the
// name they borrow cut where it must be; names of another shape are none of them.
TEST_F(XPosixFolderSwapTest, RetryCopiesAreTheCopiesTheFileLayerMadeBesideTheHiddenName) {
    std::filesystem::create_directory(Posix("src"));
    for (const std::string& staged :
         {std::string(".Foo.app.updating"), "." + test::LongName(240, ".app") + ".updating"}) {
        SCOPED_TRACE(staged.size());
        std::string made;
        ASSERT_EQ(XPosixFolder::CopyBeside(Posix("src").c_str(), Posix(staged).c_str(), made), VE_OK);
        for (const std::string& other : {"." + staged + ".12a-1-1~", "." + staged + ".1-2-3",
                                         "." + staged.substr(0, std::min(staged.size() - 1, size_t(200))) + ".1-2-3~"})
            if (other.size() <= 255) std::filesystem::create_directory(Posix(other));
        EXPECT_EQ(XPosixFolderSwap::RetryCopiesOf(Posix(staged)), std::vector<std::string>{made});
    }
}

} // namespace
