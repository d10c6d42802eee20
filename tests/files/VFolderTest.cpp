#include "files/VFolder.h"

#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileIterator.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFile.h"
#include "support/BindMount.h"
#include "support/LongNames.h"
#include "support/TestProcess.h"
#include "values/VTime.h"
#include "json/VJSONObject.h"

#include "TreeFixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

using test::DescribeTree;

std::string Utf8(const VString& text) {
    std::string bytes(size_t(text.GetLength()) * 3 + 4, '\0');
    bytes.resize(text.ToBlock(bytes.data(), bytes.size(), VTC_UTF_8, false, false));
    return bytes;
}

class VFolderTest : public test::TempTree {
protected:
    void TearDown() override {
        XPosixFaults::Reset();
        TempTree::TearDown();
    }
    // The folder object for a path relative to the test's folder.
    VRefPtr<VFolder> Dir(const std::string& relative) const {
        VString text;
        std::string posix = P(relative) + "/";
        text.FromBlock(posix.data(), posix.size(), VTC_UTF_8);
        return VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(text, FPS_POSIX)));
    }
    static std::vector<VError> Codes(const StErrorContextInstaller& errors) {
        std::vector<VError> out;
        for (const auto& error : errors.GetContext()->GetErrors())
            out.push_back(error->GetError());
        return out;
    }
    // The names in a folder, hidden ones included.
    static std::set<std::string> Entries(const std::string& path) {
        std::set<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
        if (dir != nullptr) ::closedir(dir);
        return names;
    }
    // The name of the entry an Iterate callback is on.
    static std::string EntryName(IFileAttributeAccessor* accessor) {
        IFileSystemObject* object = accessor->GetFile() != nullptr
                                        ? static_cast<IFileSystemObject*>(accessor->GetFile())
                                        : accessor->GetFolder();
        VString name;
        object->GetName(name);
        return Utf8(name);
    }
    // Whether a file error on the context names the object at posix.
    static bool Names(const StErrorContextInstaller& errors, const std::string& posix, bool isFolder) {
        VFilePath path;
        XPosixFile::GetFilePathFromPosixPath(posix.c_str(), isFolder, path);
        for (const auto& error : errors.GetContext()->GetErrors())
            if (auto* file = dynamic_cast<VFileError*>(error.Get()); file != nullptr)
                if (file->GetPathText().EqualToStringRaw(path.GetPath())) return true;
        return false;
    }
    void MakeSource() {
        Folder("src");
        Folder("src/sub");
        File("src/sub/f", "f");
        File("src/top", "top", 0755);
        Link("src/link", "sub/f");
        Folder("src/.hidden");
        File("src/.hidden/h", "h");
    }

    test::StTestProcess fProcess;
};

// Replacing a target that is the source, or that holds it, would delete the source before copying it.
TEST_F(VFolderTest, ReplaceNeverDeletesTheSourceOrWhatHoldsIt) {
    Folder("top");
    Folder("top/a");
    Folder("top/a/b");
    File("top/a/b/precious", "data");
    Link("alias", "top");
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        const char* targetName;
    };
    const std::vector<Case> cases = {
        {"target is the source", "top/a/b", "top/a", "b"},
        {"target holds the source", "top/a/b", "top", "a"},
        {"target holds it through a link", "top/a/b", "alias", "a"},
        {"target is the source through a link", "top/a/b", "alias/a", "b"},
    };
    for (const Case& c : cases) {
        StErrorContextInstaller errors(true, true);
        VFolder* out = reinterpret_cast<VFolder*>(1);
        VError result = Dir(c.source)->CopyTo(*Dir(c.destination), VString(c.targetName), &out, FOLDER_COPY_REPLACE);
        EXPECT_EQ(result, VE_FOLDER_CANNOT_COPY) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(Read(P("top/a/b/precious")), "data") << c.name;
    }
}

TEST_F(VFolderTest, CopyOntoItselfOrIntoItsOwnFolderIsRefusedBeforeAnythingIsMade) {
    MakeSource();
    for (const char* destination : {"src", "src/sub"}) {
        StErrorContextInstaller errors(true, true);
        VFolder* out = nullptr;
        EXPECT_EQ(Dir("src")->CopyTo(*Dir(destination), &out, FOLDER_COPY_DEFAULT), VE_FOLDER_CANNOT_COPY);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(Present(P(std::string(destination) + "/src")));
    }
}

// A copy whose source is missing or cannot be read fails: an empty target reported as a copy would be taken
// for the real bundle.
TEST_F(VFolderTest, CopyOfAMissingOrUnreadableSourceFails) {
    Folder("dest");
    for (uint32 options : {uint32(FOLDER_COPY_DEFAULT), uint32(FOLDER_COPY_REPLACE)}) {
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(Dir("absent")->CopyTo(*Dir("dest"), nullptr, options), VE_FOLDER_NOT_FOUND) << options;
    }
    MakeSource();
    for (uint32 options : {uint32(FOLDER_COPY_DEFAULT), uint32(FOLDER_COPY_REPLACE)}) {
        StErrorContextInstaller errors(true, true);
        // Reading the folder is refused: to the whole-tree copy, and to the listing of the item-by-item one.
        XPosixFaults::Arm("open", EACCES, 1, 1000);
        XPosixFaults::Arm("opendir", EACCES, 1, 1000);
        VError result = Dir("src")->CopyTo(*Dir("dest"), nullptr, options);
        XPosixFaults::Reset();
        EXPECT_EQ(result, VE_ACCESS_DENIED) << options;
        // Either copy puts nothing in place but a whole copy.
        EXPECT_FALSE(Present(P("dest/src"))) << options;
    }
}

// As an ordinary user, a bundle holding a folder that user may not read cannot be copied: the copy fails, with
// or without replacement, and never reports the partial target as done.
TEST_F(VFolderTest, CopyByAUserWhoCannotReadEverythingFails) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    MakeSource();
    Folder("dest");
    user.Give(P("dest"));
    VRefPtr<VFolder> source = Dir("src");
    VRefPtr<VFolder> destination = Dir("dest");
    // What the user may read copies.
    EXPECT_EQ(user.Run([&] { return source->CopyTo(*destination, VString("control"), nullptr, 0) == VE_OK ? 0 : 1; }),
              0);
    EXPECT_EQ(Read(P("dest/control/sub/f")), "f");
    Folder("src/private");
    File("src/private/secret", "s", 0600);
    ASSERT_EQ(::chmod(P("src/private").c_str(), 0), 0);
    for (uint32 options : {uint32(FOLDER_COPY_DEFAULT), uint32(FOLDER_COPY_REPLACE)}) {
        int status = user.Run([&] {
            VError result = source->CopyTo(*destination, nullptr, options);
            return result == VE_OK ? 1 : 0;
        });
        EXPECT_EQ(status, 0) << options;
        EXPECT_FALSE(Present(P("dest/src/private/secret"))) << options;
    }
}

TEST_F(VFolderTest, AFullDiskFailsTheCopy) {
    MakeSource();
    Folder("dest");
    StErrorContextInstaller errors(true, true);
    for (const char* op : {"copy_file_range", "write", "pwrite", "sendfile"})
        XPosixFaults::Arm(op, ENOSPC, 1, 100000);
    VError result = Dir("src")->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_REPLACE);
    XPosixFaults::Reset();
    EXPECT_NE(result, VE_OK);
    EXPECT_NE(std::find(Codes(errors).begin(), Codes(errors).end(), MakePosixError(ENOSPC)), Codes(errors).end());
}

TEST_F(VFolderTest, ReplaceReplacesWhollyAndPlainCopyMerges) {
    MakeSource();
    auto expected = DescribeTree(P("src"));
    for (uint32 options : {uint32(FOLDER_COPY_REPLACE), uint32(FOLDER_COPY_DEFAULT)}) {
        Folder("dest" + std::to_string(options));
        Folder("dest" + std::to_string(options) + "/src");
        File("dest" + std::to_string(options) + "/src/stale", "old");
        VFolder* out = nullptr;
        ASSERT_EQ(Dir("src")->CopyTo(*Dir("dest" + std::to_string(options)), &out, options), VE_OK) << options;
        VRefPtr<VFolder> target = VRefPtr<VFolder>::Adopt(out);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->GetPosixPathBytes(), P("dest" + std::to_string(options) + "/src/"));
        EXPECT_EQ(Present(P("dest" + std::to_string(options) + "/src/stale")), options == FOLDER_COPY_DEFAULT);
        EXPECT_EQ(Read(P("dest" + std::to_string(options) + "/src/.hidden/h")), "h");
        EXPECT_EQ(Read(P("dest" + std::to_string(options) + "/src/link")), "f");
        EXPECT_EQ(ModeOf(P("dest" + std::to_string(options) + "/src/top")), mode_t(0755));
    }
    EXPECT_EQ(DescribeTree(P("dest4/src")), expected);
}

// A folder whose name leaves no room for the suffix of a hidden name beside it is copied, replaced whole (itself or as
// a sub-folder) and moved to another device like any other, and nothing is left beside it.
TEST_F(VFolderTest, NamesOfUpTo255BytesAreCopiedReplacedAndMovedToAnotherDevice) {
    Folder("other");
    test::StTmpfsMount other(P("other"), "1m");
    VELA_REQUIRE_MOUNT(other);
    for (const size_t length : test::kLongNameLengths) {
        SCOPED_TRACE(length);
        const std::string name = test::LongName(length);
        Folder("src");
        Folder("src/" + name);
        File("src/" + name + "/f", "f");
        Link("src/" + name + "/link", "f");
        Folder("dest");
        const auto expected = DescribeTree(P("src/" + name));
        const VRefPtr<VFolder> source = Dir("src/" + name);

        EXPECT_EQ(source->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_DEFAULT), VE_OK);
        EXPECT_EQ(DescribeTree(P("dest/" + name)), expected);
        File("dest/" + name + "/stale", "old");
        EXPECT_EQ(source->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
        EXPECT_EQ(DescribeTree(P("dest/" + name)), expected);
        File("dest/" + name + "/stale", "old");
        EXPECT_EQ(Dir("src")->CopyContentsTo(*Dir("dest"), FOLDER_COPY_REPLACE), VE_OK);
        EXPECT_EQ(DescribeTree(P("dest/" + name)), expected);
        EXPECT_EQ(Entries(P("dest")), std::set<std::string>{name});

        VFolder* out = nullptr;
        EXPECT_EQ(source->Move(*Dir("other"), VString(), &out), VE_OK);
        VRefPtr<VFolder> moved = VRefPtr<VFolder>::Adopt(out);
        EXPECT_EQ(DescribeTree(P("other/" + name)), expected);
        EXPECT_EQ(Entries(P("other")), std::set<std::string>{name});
        EXPECT_EQ(Entries(P("src")), std::set<std::string>{});
        std::filesystem::remove_all(P("src"));
        std::filesystem::remove_all(P("dest"));
        std::filesystem::remove_all(P("other/" + name));
    }
}

// Whichever way a folder is copied, each folder and file keeps its mode (a private one stays private), its time and
// its extended attributes.
TEST_F(VFolderTest, EveryCopyKeepsModesTimesAndExtendedAttributes) {
    Folder("src", 0750);
    Folder("src/private", 0700);
    File("src/private/f", "f", 0600);
    File("src/top", "top", 0640);
    bool xattrs = true;
    for (const char* item : {"src", "src/private", "src/private/f"})
        xattrs = xattrs && ::setxattr(P(item).c_str(), "user.tag", item, std::strlen(item), 0) == 0;
    if (!xattrs) std::printf("[ NOTE     ] %s refuses user.* attributes: their copy goes unchecked\n", fRoot.c_str());
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    for (const char* item : {"src/private/f", "src/top", "src/private", "src"})
        ASSERT_EQ(::utimensat(AT_FDCWD, P(item).c_str(), old, 0), 0);
    const auto expected = DescribeTree(P("src"));
    Folder("into");
    struct Case {
        const char* name;
        std::function<VError()> copy;
        const char* copied;
    };
    const Case cases[] = {
        {"copy", [&] { return Dir("src")->CopyTo(*Dir("into"), VString("plain"), nullptr); }, "into/plain"},
        {"contents copy", [&] { return Dir("src")->CopyContentsTo(*Dir("contents")); }, "contents"},
        {"replacing copy",
         [&] { return Dir("src")->CopyTo(*Dir("into"), VString("replaced"), nullptr, FOLDER_COPY_REPLACE); },
         "into/replaced"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.copy(), VE_OK) << c.name;
        auto got = DescribeTree(P(c.copied));
        EXPECT_EQ(got, expected) << c.name;
    }
}

// A replacing copy onto nothing is flushed before its name appears: when the flush fails, the name never does.
TEST_F(VFolderTest, AReplacingCopyOntoNothingIsFlushedBeforeItsNameAppears) {
    MakeSource();
    Folder("dest");
    StErrorContextInstaller errors(false, true);
    {
        StPosixFault fault("syncfs", EIO);
        EXPECT_NE(Dir("src")->CopyTo(*Dir("dest"), VString("copy"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
        EXPECT_EQ(XPosixFaults::Calls("syncfs"), 1);
    }
    EXPECT_EQ(Entries(P("dest")), std::set<std::string>{});
    EXPECT_EQ(Dir("src")->CopyTo(*Dir("dest"), VString("copy"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
    EXPECT_EQ(DescribeTree(P("dest/copy")), DescribeTree(P("src")));
}

TEST_F(VFolderTest, CreateIsSuccessWhenTheFolderIsThereWhoeverMadeIt) {
    Folder("made", 0700);
    EXPECT_EQ(Dir("made")->Create(), VE_OK);
    EXPECT_EQ(Dir("made")->CreateRecursive(true), VE_OK);
    EXPECT_EQ(ModeOf(P("made")), mode_t(0700));
    EXPECT_EQ(Dir("a/b/c")->CreateRecursive(true), VE_OK);
    EXPECT_EQ(ModeOf(P("a/b")), mode_t(0777));
    // Creators racing for one path all succeed.
    for (int round = 0; round < 20; ++round) {
        std::string path = "race" + std::to_string(round) + "/x/y";
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] {
                if (Dir(path)->CreateRecursive(false) != VE_OK) ++failures;
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0) << round;
    }
    StErrorContextInstaller errors(true, true);
    StPosixFault full("mkdir", ENOSPC);
    EXPECT_NE(Dir("full")->Create(), VE_OK);
    const VError expected = VErrorBase::EncodedNativeErrorToVError(MakePosixError(ENOSPC), VE_FOLDER_CANNOT_CREATE);
    EXPECT_EQ(Codes(errors), (std::vector<VError>{MakePosixError(ENOSPC), expected}));
}

// Stands in for another process while CreateRecursive works on "o/b/c/d": at the mkdir of "o/b" it makes that
// folder (0700) first; at the mkdir of "o/b/c/d" it takes "o/b/c" away again, so that the last step fails.
char sOtherFolder[4096];
char sOurFolder[4096];
volatile sig_atomic_t sMkdirCalls = 0;
void ActAsAnotherProcess(int) {
    sMkdirCalls = sMkdirCalls + 1;
    if (sMkdirCalls == 1) ::mkdir(sOtherFolder, 0700);
    if (sMkdirCalls == 3) ::rmdir(sOurFolder);
}

TEST_F(VFolderTest, CreateRecursiveSetsTheModeOfAndRemovesOnlyTheFoldersItMade) {
    struct sigaction other {
    }, previous{};
    other.sa_handler = ActAsAnotherProcess;
    ASSERT_EQ(::sigaction(SIGUSR1, &other, &previous), 0);
    Folder("o");
    std::snprintf(sOtherFolder, sizeof sOtherFolder, "%s", P("o/b").c_str());
    std::snprintf(sOurFolder, sizeof sOurFolder, "%s", P("o/b/c").c_str());
    {
        sMkdirCalls = 0;
        StPosixFault race("mkdir", -SIGUSR1, 1, 1);
        EXPECT_EQ(Dir("o/b/c")->CreateRecursive(true), VE_OK);
        EXPECT_EQ(sMkdirCalls, 1);
        EXPECT_EQ(ModeOf(P("o/b")), mode_t(0700)) << "a folder made by another keeps its mode";
        EXPECT_EQ(ModeOf(P("o/b/c")), mode_t(0777));
    }
    ASSERT_EQ(::rmdir(P("o/b/c").c_str()), 0);
    ASSERT_EQ(::rmdir(P("o/b").c_str()), 0);
    {
        sMkdirCalls = 0;
        StErrorContextInstaller errors(false, true);
        StPosixFault race("mkdir", -SIGUSR1, 1, 3);
        EXPECT_NE(Dir("o/b/c/d")->CreateRecursive(false), VE_OK);
        EXPECT_EQ(sMkdirCalls, 3);
        EXPECT_TRUE(Present(P("o/b"))) << "a folder made by another is not removed";
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// Stands in for another process that puts a folder of its own (or a link) in the place of one CreateRecursive made,
// at a chosen call of the fault seam.
struct ReplaceMadeFolder {
    static inline char sOurs[512];
    static inline char sAside[512];
    static inline char sLinkTarget[512]; // empty: an empty folder of the other's takes the place
    static inline char sBlock[512];      // when not empty, a file made there too
    static inline volatile sig_atomic_t sDone = 0;
    static void Replace(int) {
        if (::rename(sOurs, sAside) != 0) return;
        sDone = sLinkTarget[0] != 0 ? ::symlink(sLinkTarget, sOurs) == 0 : ::mkdir(sOurs, 0700) == 0;
        if (sBlock[0] != 0) ::close(::open(sBlock, O_WRONLY | O_CREAT, 0644));
    }
};

TEST_F(VFolderTest, CreateRecursiveNeverOpensOrRemovesAFolderPutInThePlaceOfOneItMade) {
    Folder("n");
    Folder("victim", 0700);
    struct sigaction replace = {}, previous{};
    replace.sa_handler = ReplaceMadeFolder::Replace;
    ASSERT_EQ(::sigaction(SIGUSR1, &replace, &previous), 0);
    struct Case {
        const char* path;
        const char* ours;
        const char* linkTarget;
        const char* block;
        const char* op; // the seam call before which the other acts
        int nth;
        bool writableByAll;
    };
    const Case cases[] = {
        // Just before the mkdir of n/a/b/c, n/a moves away and another's takes its place, and a file blocks c where
        // ours went: the mkdir fails, and the roll-back leaves the other's n/a.
        {"n/a/b/c", "n/a", "", "aside/b/c", "mkdir", 3, false},
        // n/x is replaced by a link just before it is opened to be made writable by all: the link is not followed.
        {"n/x", "n/x", "victim", "", "open", 3, true},
    };
    for (const Case& c : cases) {
        std::snprintf(ReplaceMadeFolder::sOurs, sizeof ReplaceMadeFolder::sOurs, "%s", P(c.ours).c_str());
        std::snprintf(ReplaceMadeFolder::sAside, sizeof ReplaceMadeFolder::sAside, "%s", P("aside").c_str());
        std::snprintf(ReplaceMadeFolder::sLinkTarget, sizeof ReplaceMadeFolder::sLinkTarget, "%s",
                      *c.linkTarget != 0 ? P(c.linkTarget).c_str() : "");
        std::snprintf(ReplaceMadeFolder::sBlock, sizeof ReplaceMadeFolder::sBlock, "%s",
                      *c.block != 0 ? P(c.block).c_str() : "");
        ReplaceMadeFolder::sDone = 0;
        {
            StErrorContextInstaller errors(false, true);
            StPosixFault race(c.op, -SIGUSR1, c.nth, 1);
            EXPECT_NE(Dir(c.path)->CreateRecursive(c.writableByAll), VE_OK) << c.path;
        }
        EXPECT_EQ(ReplaceMadeFolder::sDone, 1) << c.path;
        EXPECT_TRUE(Present(P(c.ours))) << c.path << ": the other's is not removed";
        EXPECT_EQ(ModeOf(P(*c.linkTarget != 0 ? c.linkTarget : c.ours)), mode_t(0700)) << c.path;
        std::filesystem::remove_all(P(c.ours));
        std::filesystem::remove_all(P("aside"));
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// Stands in for another process that puts a folder of its own, holding a precious file, in the place of the one a
// copy made, at the first attribute the copy gives that folder.
struct ReplaceCopiedFolder {
    static inline char sMade[512];
    static inline char sAside[512];
    static inline volatile sig_atomic_t sDone = 0;
    static void Replace(int) {
        if (sDone == 0) sDone = test::ReplaceFolderWithPrecious(sMade, sAside);
    }
};

// A destination a merging copy made that cannot take the source's attributes goes again, and only it.
TEST_F(VFolderTest, ACopyRemovesOnlyTheDestinationItMade) {
    Folder("src");
    if (::setxattr(P("src").c_str(), "user.tag", "t", 1, 0) != 0)
        GTEST_SKIP() << fRoot << " takes no user.* attributes";
    Folder("dest");
    {
        // Without another process: the folder made goes.
        StErrorContextInstaller errors(false, true);
        StPosixFault refused("chmod", EIO, 1);
        EXPECT_NE(Dir("src")->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_DEFAULT), VE_OK);
    }
    EXPECT_FALSE(Present(P("dest/src")));
    std::snprintf(ReplaceCopiedFolder::sMade, sizeof ReplaceCopiedFolder::sMade, "%s", P("dest/src").c_str());
    std::snprintf(ReplaceCopiedFolder::sAside, sizeof ReplaceCopiedFolder::sAside, "%s", P("aside").c_str());
    struct sigaction replace = {}, previous{};
    replace.sa_handler = ReplaceCopiedFolder::Replace;
    ASSERT_EQ(::sigaction(SIGUSR1, &replace, &previous), 0);
    {
        StErrorContextInstaller errors(false, true);
        XPosixFaults::Arm("setxattr", -SIGUSR1, 1, 1 << 30);
        XPosixFaults::Arm("chmod", EIO, 1);
        // Going on after a failed item, the copy is made item by item into the destination it made.
        EXPECT_NE(Dir("src")->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_KEEP_GOING), VE_OK);
        XPosixFaults::Reset();
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(ReplaceCopiedFolder::sDone, 1);
    EXPECT_EQ(Read(P("dest/src/precious")), "p");
}

// Deeper than any path text reaches: each operation ends whole or fails in words, and never crashes.
TEST_F(VFolderTest, TreesThousandsOfLevelsDeepAreCopiedAndDeleted) {
    constexpr int kLevels = 10000;
    Chain("deep", kLevels);
    Folder("old");
    File("old/kept", "k");
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(Dir("deep")->CopyTo(*Dir(""), VString("old"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
    EXPECT_EQ(ChainDepth(P("old")), kLevels);
    EXPECT_FALSE(Present(P("old/kept")));
    const VError plain = Dir("deep")->CopyTo(*Dir(""), VString("plain"), nullptr);
    if (plain == VE_OK) {
        EXPECT_EQ(ChainDepth(P("plain")), kLevels);
    } else {
        EXPECT_FALSE(errors.GetContext()->GetErrors().empty());
        EXPECT_FALSE(Present(P("plain")));
    }
    EXPECT_EQ(Dir("deep")->Delete(true), VE_OK);
    EXPECT_EQ(Dir("old")->DeleteForced(), VE_OK);
    if (Present(P("plain"))) {
        EXPECT_EQ(Dir("plain")->DeleteForced(), VE_OK);
    }
    EXPECT_EQ(Entries(fRoot), std::set<std::string>{});
}

// The item-by-item copy (going on after a failure, or leaving hidden items out) walks by descriptors: a tree whose
// paths pass the system's limit is copied whole, and a second copy merged onto it fails naming the deepest file,
// which was already there and stays as it was.
TEST_F(VFolderTest, ItemByItemCopiesReachBeyondThePathLimit) {
    const std::string name(150, 'n');
    constexpr int kLevels = 40;
    Chain("src", kLevels, name);
    {
        const int bottom = OpenChainBottom(P("src"), name);
        ASSERT_GE(bottom, 0);
        for (const char* file : {"f", ".h"}) {
            const int fd = ::openat(bottom, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "deep", 4), 4);
            ::close(fd);
        }
        ::close(bottom);
    }
    std::string deepest = P("src");
    for (int i = 0; i < kLevels; ++i)
        deepest += "/" + name;
    ASSERT_GT(deepest.size(), size_t(PATH_MAX));
    // What the bottom of the copy holds, read by descriptors.
    auto copied = [&](const char* file) {
        const int bottom = OpenChainBottom(P("dest/src"), name);
        const int fd = bottom >= 0 ? ::openat(bottom, file, O_RDONLY | O_CLOEXEC) : -1;
        char text[16] = {};
        const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text) : -1;
        if (fd >= 0) ::close(fd);
        if (bottom >= 0) ::close(bottom);
        return got < 0 ? std::string("<missing>") : std::string(text, size_t(got));
    };
    Folder("dest");
    const uint32 options = FOLDER_COPY_KEEP_GOING | FOLDER_COPY_SKIP_HIDDEN;
    {
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(Dir("src")->CopyTo(*Dir("dest"), nullptr, options), VE_OK);
        EXPECT_EQ(Codes(errors), std::vector<VError>{});
    }
    EXPECT_EQ(ChainDepth(P("dest/src"), name), kLevels);
    EXPECT_EQ(copied("f"), "deep");
    EXPECT_EQ(copied(".h"), "<missing>");
    {
        const int bottom = OpenChainBottom(P("src"), name);
        const int fd = ::openat(bottom, "f", O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        ::close(bottom);
    }
    StErrorContextInstaller errors(false, true);
    EXPECT_NE(Dir("src")->CopyTo(*Dir("dest"), nullptr, options), VE_OK);
    EXPECT_TRUE(Names(errors, deepest + "/f", false));
    EXPECT_EQ(copied("f"), "deep");
}

// A merging copy enters the folders it finds in the destination, never a link there: what the link leads to stays
// as it was, the copy names the folder it could not merge and goes on with the rest.
TEST_F(VFolderTest, AMergingCopyNeverFollowsALinkInTheDestination) {
    Folder("src");
    Folder("src/sub");
    File("src/sub/f", "f");
    File("src/top", "t");
    Folder("outside");
    Folder("dest");
    Link("dest/sub", "../outside");
    StErrorContextInstaller errors(false, true);
    EXPECT_NE(Dir("src")->CopyContentsTo(*Dir("dest"), FOLDER_COPY_KEEP_GOING), VE_OK);
    EXPECT_TRUE(Names(errors, P("src/sub/"), true));
    EXPECT_EQ(Entries(P("outside")), std::set<std::string>{});
    EXPECT_EQ(Read(P("dest/top")), "t");
}

// Far more levels than descriptors: the item-by-item copy, a merge onto what it made and a walk end whole in a
// child allowed few descriptors.
TEST_F(VFolderTest, DeepWalksAndItemByItemCopiesHoldFewDescriptors) {
    constexpr int kLevels = 1000;
    // A chain of "d" with siblings made before and after it in each level, so that in any listing order some are
    // still to come while a walk is below "d".
    Folder("deep");
    int fd = ::open(P("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kLevels && fd >= 0; ++level) {
        for (const char* name : {"1", "d", "e"})
            ASSERT_EQ(::mkdirat(fd, name, 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
    Folder("dest");
    const VRefPtr<VFolder> source = Dir("deep");
    const VRefPtr<VFolder> destination = Dir("dest");
    const VRefPtr<VFolder> copy = Dir("dest/deep");
    const int status = AsChild([&] {
        const struct rlimit few = {128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
        StErrorContextInstaller errors(false, true);
        if (source->CopyTo(*destination, nullptr, FOLDER_COPY_KEEP_GOING) != VE_OK) return 11;
        if (ChainDepth(P("dest/deep")) != kLevels) return 12;
        if (source->CopyContentsTo(*copy, FOLDER_COPY_SKIP_HIDDEN) != VE_OK) return 13;
        int folders = 0;
        const VError walked = source->Iterate(
            [&](IFileAttributeAccessor*) {
                ++folders;
                return true;
            },
            FI_WANT_FOLDERS | FI_RECURSIVE);
        if (walked != VE_OK || folders != 3 * kLevels) return 14;
        return errors.GetContext()->GetErrors().empty() ? 0 : 15;
    });
    EXPECT_EQ(status, 0);
}

// A FIFO or a socket cannot be copied: the copy fails naming it before anything takes the target's name, and
// the target stays as it was.
TEST_F(VFolderTest, ACopyThatCannotCarryAnItemNamesItAndLeavesTheTargetAsItWas) {
    MakeSource();
    Folder("old");
    File("old/kept", "k");
    for (const char* special : {"src/pipe", "src/sub/pipe", "src/sub/socket"}) {
        if (std::strstr(special, "socket") == nullptr) {
            ASSERT_EQ(::mkfifo(P(special).c_str(), 0644), 0);
        } else {
            int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            ASSERT_LT(P(special).size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, P(special).c_str(), P(special).size() + 1);
            ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(sock);
        }
        const std::string name = std::strrchr(special, '/') + 1;
        for (uint32 options : {uint32(FOLDER_COPY_DEFAULT), uint32(FOLDER_COPY_REPLACE)}) {
            const char* target = options == FOLDER_COPY_REPLACE ? "old" : "plain";
            const std::set<std::string> before = Entries(fRoot);
            StErrorContextInstaller errors(false, true);
            EXPECT_NE(Dir("src")->CopyTo(*Dir(""), VString(target), nullptr, options), VE_OK) << special;
            bool named = false;
            for (const auto& error : errors.GetContext()->GetErrors())
                if (auto* file = dynamic_cast<VFileError*>(error.Get()); file != nullptr)
                    named = named || Utf8(file->GetPathText()).ends_with(name);
            EXPECT_TRUE(named) << special << " " << target;
            EXPECT_EQ(Entries(fRoot), before) << special << " " << target;
            EXPECT_EQ(Entries(P("old")), std::set<std::string>{"kept"}) << special;
        }
        ASSERT_EQ(::unlink(P(special).c_str()), 0);
    }
}

TEST_F(VFolderTest, DeleteNeedsRecursiveForHiddenContents) {
    Folder("d");
    File("d/.only", "");
    {
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(Dir("d")->Delete(false), VE_FOLDER_NOT_EMPTY);
    }
    EXPECT_EQ(Dir("d")->Delete(true), VE_OK);
    EXPECT_FALSE(Present(P("d")));
    StErrorContextInstaller errors(true, true);
    EXPECT_EQ(Dir("d")->Delete(false), VE_FILE_NOT_FOUND);
}

// A sub-folder swapped for a link between the listing of its parent and its own opening, by a signal the fault seam
// raises: SIGUSR1 before a listing is read, SIGUSR2 before a folder is opened.
struct SwapOnOpen {
    static inline char sFolder[512];
    static inline char sAside[512];
    static inline char sTarget[512];
    static inline volatile sig_atomic_t sListed = 0;
    static inline volatile sig_atomic_t sSwapped = 0;

    static void Listed(int) { sListed = 1; }
    static void Opening(int) {
        if (sListed == 0 || sSwapped != 0) return;
        if (::rename(sFolder, sAside) == 0 && ::symlink(sTarget, sFolder) == 0) sSwapped = 1;
    }
};

TEST_F(VFolderTest, RecursiveDeletesNeverFollowASubFolderSwappedForALink) {
    const std::function<VError(const VFolder&)> deletes[] = {
        [](const VFolder& folder) { return folder.Delete(true); },
        [](const VFolder& folder) { return folder.DeleteContents(true); },
    };
    int round = 0;
    for (const auto& run : deletes) {
        const std::string top = "top" + std::to_string(++round);
        const std::string keep = "keep" + std::to_string(round);
        Folder(top);
        Folder(top + "/sub");
        File(top + "/sub/s", "s");
        Folder(keep);
        File(keep + "/precious", "p");
        std::snprintf(SwapOnOpen::sFolder, sizeof SwapOnOpen::sFolder, "%s", P(top + "/sub").c_str());
        std::snprintf(SwapOnOpen::sAside, sizeof SwapOnOpen::sAside, "%s", P(top + "-aside").c_str());
        std::snprintf(SwapOnOpen::sTarget, sizeof SwapOnOpen::sTarget, "%s", P(keep).c_str());
        SwapOnOpen::sListed = 0;
        SwapOnOpen::sSwapped = 0;
        struct sigaction listed = {}, opening = {}, oldListed, oldOpening;
        listed.sa_handler = SwapOnOpen::Listed;
        opening.sa_handler = SwapOnOpen::Opening;
        ASSERT_EQ(::sigaction(SIGUSR1, &listed, &oldListed), 0);
        ASSERT_EQ(::sigaction(SIGUSR2, &opening, &oldOpening), 0);
        VError result;
        {
            StErrorContextInstaller quiet(false, true);
            XPosixFaults::Arm("readdir", -SIGUSR1, 1, 1000000);
            XPosixFaults::Arm("open", -SIGUSR2, 1, 1000000);
            XPosixFaults::Arm("opendir", -SIGUSR2, 1, 1000000);
            result = run(*Dir(top));
            XPosixFaults::Reset();
        }
        ::sigaction(SIGUSR1, &oldListed, nullptr);
        ::sigaction(SIGUSR2, &oldOpening, nullptr);
        EXPECT_EQ(SwapOnOpen::sSwapped, 1) << round;
        EXPECT_EQ(Read(P(keep + "/precious")), "p") << round;
        // The link went as a link; the folder moved aside was never reached.
        EXPECT_EQ(result, VE_OK) << round;
        EXPECT_FALSE(Present(P(top + "/sub"))) << round;
        EXPECT_EQ(Read(P(top + "-aside/s")), "s") << round;
    }
}

TEST_F(VFolderTest, ForcedDeleteAndTrash) {
    MakeSource();
    Folder("src/sub/closed", 0);
    EXPECT_EQ(Dir("src")->DeleteForced(), VE_OK);
    EXPECT_FALSE(Present(P("src")));
    EXPECT_EQ(Dir("absent")->MoveToTrash(), VE_OK);
}

// The updater trashes the old bundle and deletes it when trashing fails: the failure must be reported.
TEST_F(VFolderTest, TrashingReportsItsFailure) {
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    MakeSource();
    Folder("other");
    VError refused;
    {
        StErrorContextInstaller errors(true, true);
        StPosixFault readOnly("mkdir", EROFS);
        refused = Dir("other")->MoveToTrash();
    }
    VError trashed = Dir("src")->MoveToTrash();
    if (old != nullptr)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(refused, VE_FOLDER_CANNOT_TRASH);
    EXPECT_TRUE(Present(P("other")));
    EXPECT_EQ(trashed, VE_OK);
    EXPECT_FALSE(Present(P("src")));
    EXPECT_EQ(Read(P("data/Trash/files/src/sub/f")), "f");
    EXPECT_TRUE(Present(P("data/Trash/info/src.trashinfo")));
}

// A name is bytes: names that are not UTF-8 are copied as they are, also by the item by item copy that a replacing
// copy falls back to when the whole-tree copy fails.
TEST_F(VFolderTest, CopiesKeepNamesThatAreNotUTF8ByteForByte) {
    Folder("dest");
    Folder("one");
    File("one/report\xe9.txt", "report");
    Folder("two");
    File("two/a\377b", "first");
    File("two/a\376b", "second");
    EXPECT_EQ(Dir("one")->CopyTo(*Dir("dest"), VString("one"), nullptr, FOLDER_COPY_DEFAULT), VE_OK);
    EXPECT_EQ(Entries(P("dest/one")), std::set<std::string>{"report\xe9.txt"});
    EXPECT_EQ(Read(P("dest/one/report\xe9.txt")), "report");
    {
        StPosixFault wholeTree("mkdir", EIO);
        EXPECT_EQ(Dir("two")->CopyTo(*Dir("dest"), VString("two"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
    }
    EXPECT_EQ(Entries(P("dest/two")), (std::set<std::string>{"a\377b", "a\376b"}));
    EXPECT_EQ(Read(P("dest/two/a\377b")), "first");
    EXPECT_EQ(Read(P("dest/two/a\376b")), "second");
}

// Every entry a folder lists can be read, renamed, deleted and trashed, whatever bytes its name holds.
TEST_F(VFolderTest, EntriesNamedInBytesThatAreNotUTF8CanBeWorkedOn) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    Folder("t");
    File("t/n\xe9", "renamed");
    File("t/gone\xff", "deleted");
    Folder("t/d\xc3(");
    File("t/d\xc3(/x\xed\xa0\x80", "trashed");
    const VRefPtr<VFolder> top = Dir("t");
    std::vector<VRefPtr<VFile>> files;
    for (VFileIterator file(top.Get(), FI_WANT_FILES); file.IsValid(); ++file)
        files.emplace_back(file.Current());
    std::vector<VRefPtr<VFolder>> folders;
    for (VFolderIterator folder(top.Get(), FI_WANT_FOLDERS); folder.IsValid(); ++folder)
        folders.emplace_back(folder.Current());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->GetPosixPathBytes(), P("t/d\xc3(/"));
    for (VFileIterator file(folders[0].Get(), FI_WANT_FILES); file.IsValid(); ++file)
        files.emplace_back(file.Current());
    ASSERT_EQ(files.size(), 3u);
    for (const VRefPtr<VFile>& file : files) {
        VString content;
        EXPECT_EQ(file->GetContentAsString(content), VE_OK);
        if (Utf8(content) == "renamed") {
            const UniChar units[] = {u'm', 0xDCE9};
            VString name;
            name.FromUniString(units, 2);
            EXPECT_EQ(file->Rename(name), VE_OK);
        }
        if (Utf8(content) == "deleted") {
            EXPECT_EQ(file->Delete(), VE_OK);
        }
    }
    EXPECT_EQ(folders[0]->MoveToTrash(), VE_OK);
    if (old != nullptr)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Entries(P("t")), std::set<std::string>{"m\xe9"});
    EXPECT_EQ(Read(P("t/m\xe9")), "renamed");
    EXPECT_EQ(Read(P("data/Trash/files/d\xc3(/x\xed\xa0\x80")), "trashed");
}

TEST_F(VFolderTest, RenameAndMoveNeverReplace) {
    Folder("a");
    Folder("b");
    File("b/keep", "k");
    {
        StErrorContextInstaller errors(true, true);
        VFolder* out = reinterpret_cast<VFolder*>(1);
        EXPECT_EQ(Dir("a")->Rename(VString("b"), &out), VE_FOLDER_CANNOT_RENAME);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Read(P("b/keep")), "k");
    }
    VFolder* out = nullptr;
    ASSERT_EQ(Dir("a")->Rename(VString("Ünï c"), &out), VE_OK);
    VRefPtr<VFolder> renamed = VRefPtr<VFolder>::Adopt(out);
    EXPECT_TRUE(renamed->Exists());
    EXPECT_EQ(renamed->GetPosixPathBytes(), P("Ünï c/"));
    ASSERT_EQ(renamed->Move(*Dir("b"), VString(), &out), VE_OK);
    VRefPtr<VFolder> moved = VRefPtr<VFolder>::Adopt(out);
    EXPECT_TRUE(Present(P("b/Ünï c")));
    Folder("c");
    Folder("b/c");
    StErrorContextInstaller errors(true, true);
    EXPECT_EQ(Dir("c")->Move(*Dir("b"), nullptr), VE_FOLDER_CANNOT_RENAME);
}

// A folder is never moved into itself or below it, whatever mount or link the destination is reached through, nor
// onto itself under another path: the move is refused in words before anything is made.
TEST_F(VFolderTest, AMoveIntoOrOntoTheFolderItselfIsRefusedBeforeAnythingIsMade) {
    MakeSource();
    Folder("src/mnt");
    Folder("bind");
    Link("alias", P("src"));
    Link("up", fRoot);
    struct Case {
        const char* destination;
        const char* name;
    };
    auto expectRefused = [&](const Case& c) {
        const auto tree = DescribeTree(P("src"));
        const auto beside = Entries(fRoot);
        StErrorContextInstaller errors(true, true);
        VFolder* out = reinterpret_cast<VFolder*>(1);
        EXPECT_EQ(Dir("src")->Move(*Dir(c.destination), VString(c.name), &out), VE_FOLDER_CANNOT_RENAME)
            << c.destination;
        EXPECT_EQ(out, nullptr) << c.destination;
        VString words;
        if (!errors.GetContext()->GetErrors().empty())
            errors.GetContext()->GetErrors().back()->GetErrorDescription(words);
        EXPECT_NE(Utf8(words).find("itself"), std::string::npos) << c.destination << ": " << Utf8(words);
        EXPECT_EQ(DescribeTree(P("src")), tree) << c.destination;
        EXPECT_EQ(Entries(fRoot), beside) << c.destination;
    };
    for (const Case& c : {Case{"src", ""}, Case{"src/sub", ""}, Case{"alias/sub", ""}, Case{"up", "src"}})
        expectRefused(c);

    test::StTmpfsMount other(P("src/mnt"), "1m");
    VELA_REQUIRE_MOUNT(other);
    File("src/mnt/t", "on the other device");
    test::StBindMount bind(fRoot, P("bind"));
    VELA_REQUIRE_MOUNT(bind);
    for (const Case& c : {Case{"src/mnt", ""}, Case{"bind", "src"}, Case{"bind/src/sub", ""}})
        expectRefused(c);
}

// A move to another device copies the tree, then removes the source.
TEST_F(VFolderTest, MoveAcrossDevicesCopiesThenRemoves) {
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fRoot.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a device of its own";
    MakeSource();
    auto expected = DescribeTree(P("src"));
    char pattern[] = "/dev/shm/vela-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    VString text;
    std::string other = std::string(pattern) + "/";
    text.FromBlock(other.data(), other.size(), VTC_UTF_8);
    VFolder destination{VFilePath(text, FPS_POSIX)};
    VFolder* out = nullptr;
    VError result = Dir("src")->Move(destination, VString("moved"), &out);
    VRefPtr<VFolder> moved = VRefPtr<VFolder>::Adopt(out);
    auto got = DescribeTree(std::string(pattern) + "/moved");
    (void)std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    EXPECT_EQ(result, VE_OK);
    EXPECT_FALSE(Present(P("src")));
    EXPECT_EQ(got, expected);
}

// A move to another device whose source is missing or cannot be read fails and leaves what was at the target:
// the rename reports the other device before it looks at the source.
TEST_F(VFolderTest, MoveAcrossDevicesNeverRemovesWhatWasAtTheTarget) {
    Folder("other");
    test::StTmpfsMount other(P("other"), "1m");
    VELA_REQUIRE_MOUNT(other);
    Folder("other/src");
    File("other/src/keep", "k");
    MakeSource();
    auto expected = DescribeTree(P("other/src"));
    struct Case {
        const char* name;
        const char* source;
        const char* fault;
    };
    for (const Case& c : {Case{"missing source", "absent", nullptr}, Case{"unreadable source", "src", "open"}}) {
        StErrorContextInstaller errors(true, true);
        if (c.fault != nullptr) XPosixFaults::Arm(c.fault, EACCES);
        VFolder* out = reinterpret_cast<VFolder*>(1);
        VError result = Dir(c.source)->Move(*Dir("other"), VString("src"), &out);
        XPosixFaults::Reset();
        EXPECT_NE(result, VE_OK) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(DescribeTree(P("other/src")), expected) << c.name;
    }
    EXPECT_TRUE(Present(P("src/sub/f")));
}

// A move to another device whose copy is whole but whose source could be removed only in part says so: the error
// names the source and the target, and the moved folder is handed back.
TEST_F(VFolderTest, MoveAcrossDevicesTellsWhatWasLeftOfTheSource) {
    Folder("other");
    test::StTmpfsMount other(P("other"), "1m");
    VELA_REQUIRE_MOUNT(other);
    MakeSource();
    auto expected = DescribeTree(P("src"));
    StErrorContextInstaller errors(true, true);
    XPosixFaults::Arm("unlink", EBUSY, 2);
    VFolder* out = nullptr;
    VError result = Dir("src")->Move(*Dir("other"), VString(), &out);
    XPosixFaults::Reset();
    VRefPtr<VFolder> moved = VRefPtr<VFolder>::Adopt(out);
    EXPECT_EQ(result, VE_FOLDER_CANNOT_DELETE);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->GetPosixPathBytes(), P("other/src/"));
    EXPECT_EQ(DescribeTree(P("other/src")), expected);
    // The source left its name whole; its rest lies under a hidden name beside it, which the error names.
    EXPECT_FALSE(Present(P("src")));
    std::set<std::string> left = Entries(fRoot);
    left.erase("other");
    ASSERT_EQ(left.size(), 1u);
    const std::string rest = *left.begin();
    EXPECT_EQ(rest.rfind(".src.", 0), 0u) << rest;
    bool named = false;
    for (const auto& error : errors.GetContext()->GetErrors()) {
        auto* fileError = dynamic_cast<VFileError*>(error.Get());
        if (fileError == nullptr || error->GetError() != VE_FOLDER_CANNOT_DELETE) continue;
        VString destination;
        fileError->GetParameters()->GetProperty("destination").GetString(destination);
        named = Utf8(fileError->GetPathText()) == Utf8(Dir(rest)->GetPath().GetPath()) &&
                Utf8(destination) == Utf8(moved->GetPath().GetPath());
    }
    EXPECT_TRUE(named);
}

// Deleting a link that stands for a folder removes the link; the folder it leads to keeps everything. A replacing
// copy onto such a link replaces the link.
TEST_F(VFolderTest, DeletingOrReplacingALinkNeverTouchesWhatItLeadsTo) {
    Folder("real");
    File("real/f", "f");
    Link("alias", P("real"));
    for (bool recursive : {true, false}) {
        EXPECT_EQ(Dir("alias")->Delete(recursive), VE_OK) << recursive;
        EXPECT_FALSE(Present(P("alias"))) << recursive;
        EXPECT_EQ(Read(P("real/f")), "f") << recursive;
        Link("alias", P("real"));
    }
    MakeSource();
    Folder("dest");
    Link("dest/src", P("real"));
    auto before = DescribeTree(P("real"));
    ASSERT_EQ(Dir("src")->CopyTo(*Dir("dest"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
    EXPECT_EQ(DescribeTree(P("real")), before);
    EXPECT_EQ(DescribeTree(P("dest/src")), DescribeTree(P("src")));
}

// A replacing copy whose source is missing or cannot be read leaves the old target whole, and nothing beside it.
TEST_F(VFolderTest, ReplaceKeepsTheOldTargetWhenTheSourceCannotBeRead) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    MakeSource();
    Folder("src/private");
    File("src/private/secret", "s", 0600);
    ASSERT_EQ(::chmod(P("src/private").c_str(), 0), 0);
    Folder("dest");
    Folder("dest/src");
    File("dest/src/old", "old");
    user.Give(P("dest"));
    auto expected = DescribeTree(P("dest/src"));
    {
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(Dir("absent")->CopyTo(*Dir("dest"), VString("src"), nullptr, FOLDER_COPY_REPLACE),
                  VE_FOLDER_NOT_FOUND);
    }
    EXPECT_EQ(DescribeTree(P("dest/src")), expected);
    EXPECT_EQ(Entries(P("dest")), std::set<std::string>{"src"});
    VRefPtr<VFolder> source = Dir("src");
    VRefPtr<VFolder> destination = Dir("dest");
    EXPECT_EQ(user.Run([&] { return source->CopyTo(*destination, nullptr, FOLDER_COPY_REPLACE) == VE_OK ? 1 : 0; }), 0);
    EXPECT_EQ(DescribeTree(P("dest/src")), expected);
    EXPECT_EQ(Entries(P("dest")), std::set<std::string>{"src"});
    // A file at the target's name is no folder to replace.
    Folder("files");
    File("files/src", "a file");
    StErrorContextInstaller errors(true, true);
    EXPECT_NE(Dir("src")->CopyTo(*Dir("files"), nullptr, FOLDER_COPY_REPLACE), VE_OK);
    EXPECT_EQ(Read(P("files/src")), "a file");
}

// A copy into a folder that is the source, or lies in it, through a link is refused before anything is made.
TEST_F(VFolderTest, CopyIntoTheSourceThroughALinkIsRefused) {
    MakeSource();
    Link("alias", P("src"));
    auto expected = DescribeTree(P("src"));
    for (const char* destination : {"alias", "alias/sub", "src/link-to-top"}) {
        if (std::string(destination) == "src/link-to-top") {
            Link("src/link-to-top", P("src"));
            expected = DescribeTree(P("src"));
        }
        StErrorContextInstaller errors(true, true);
        VFolder* out = reinterpret_cast<VFolder*>(1);
        EXPECT_EQ(Dir("src")->CopyTo(*Dir(destination), VString("c"), &out, FOLDER_COPY_DEFAULT), VE_FOLDER_CANNOT_COPY)
            << destination;
        EXPECT_EQ(out, nullptr) << destination;
        EXPECT_EQ(DescribeTree(P("src")), expected) << destination;
    }
}

TEST_F(VFolderTest, PackagesAreBundleFoldersOrHoldTheirDescription) {
    for (const char* name : {"A.app", "B.Framework", "c.bundle", "d.plugin", "plain", "e.txt", "described"})
        Folder(name);
    Folder("described/Contents");
    File("described/Contents/Info.plist", "<plist/>");
    File("f.app", "not a folder");
    const std::set<std::string> packages = {"A.app", "B.Framework", "c.bundle", "d.plugin", "described"};
    for (const char* name :
         {"A.app", "B.Framework", "c.bundle", "d.plugin", "plain", "e.txt", "described", "f.app", "absent.app"})
        EXPECT_EQ(Dir(name)->MAC_IsPackage(), packages.count(name) == 1) << name;
}

TEST_F(VFolderTest, RelativePathsFromAFolderAreThoseFromItsPath) {
    VRefPtr<VFolder> base = Dir("a");
    for (const char* relative : {"b/c", "../d/", "/tmp/x"}) {
        VFilePath fromFolder;
        fromFolder.FromRelativePath(*base, VString(relative), FPS_POSIX);
        EXPECT_EQ(Utf8(fromFolder.GetPath()), Utf8(VFilePath(base->GetPath(), VString(relative), FPS_POSIX).GetPath()))
            << relative;
        EXPECT_TRUE(fromFolder.IsValid()) << relative;
    }
}

TEST_F(VFolderTest, LinksStandingForFoldersResolve) {
    Folder("real");
    File("file", "");
    Link("toReal", "real");
    Link("toFile", "file");
    Link("broken", "nowhere");
    struct Case {
        const char* name;
        bool deleteBroken;
        VError expected;
        std::string resultPath; // empty: *io unchanged
        bool linkKept;
    };
    const std::vector<Case> cases = {
        {"real", false, VE_OK, "", true},
        {"toReal", false, VE_OK, P("real/"), true},
        {"toFile", false, VE_FILE_ALIAS_NOT_A_FOLDER, "", true},
        {"broken", false, VErrorBase::EncodedNativeErrorToVError(MakePosixError(ENOENT), VE_FILE_CANNOT_RESOLVE_ALIAS),
         "", true},
        {"toFile", true, VE_OK, "", false},
        {"broken", true, VE_OK, "", false},
        {"absent", false, VE_OK, "", false},
    };
    for (const Case& c : cases) {
        StErrorContextInstaller errors(true, true);
        VFolder* folder = Dir(c.name).Forget();
        VFolder* before = folder;
        EXPECT_EQ(VFolder::ResolveAliasFolder(&folder, c.deleteBroken), c.expected) << c.name;
        if (c.resultPath.empty()) {
            EXPECT_EQ(folder, before) << c.name;
        } else {
            EXPECT_EQ(folder->GetPosixPathBytes(), c.resultPath) << c.name;
        }
        EXPECT_EQ(Present(P(c.name)), c.linkKept) << c.name;
        folder->Release();
    }
}

TEST_F(VFolderTest, AttributesAndRelativeURLs) {
    Folder("d");
    Folder("d/.h", 0500);
    Folder("d/sub sp");
    uint32 attributes = 0;
    EXPECT_EQ(Dir("d/.h")->GetFolderAttributes(attributes), VE_OK);
    EXPECT_EQ(attributes, uint32(FATT_HIDDEN));
    bool hidden = false;
    EXPECT_EQ(Dir("d/.h")->IsHidden(hidden), VE_OK);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(Dir("d")->IsTraversable());
    EXPECT_FALSE(Dir("d/.h")->IsWritableByAll());
    uint16 mode = 0;
    EXPECT_EQ(Dir("d/.h")->MAC_GetPermissions(&mode), VE_OK);
    EXPECT_EQ(mode, 0500);
    VString url;
    Dir("d/sub sp")->GetRelativeURL(Dir("d").Get(), url, true);
    EXPECT_EQ(Utf8(url), "sub%20sp/");
}

// Which entries Iterate calls back for, by flags: the hidden and resolve bits hold for sub-folders too.
TEST_F(VFolderTest, IterateVisitsWhatTheFlagsAsk) {
    Folder("t");
    File("t/f1", "");
    File("t/.hf", "");
    Folder("t/sub");
    File("t/sub/f2", "");
    Folder("t/.hsub");
    File("t/.hsub/f3", "");
    Folder("t/.hsub/deeper");
    struct Case {
        uint32 flags;
        std::set<std::string> names;
    };
    const std::vector<Case> cases = {
        {FI_WANT_FILES, {"f1"}},
        {FI_WANT_FILES | FI_RECURSIVE, {"f1", "f2"}},
        {FI_RECURSIVE, {}},
        {FI_WANT_FILES | FI_RECURSIVE | FI_WANT_INVISIBLES, {"f1", ".hf", "f2", "f3"}},
        {FI_WANT_FOLDERS | FI_RECURSIVE | FI_WANT_INVISIBLES, {"sub", ".hsub", "deeper"}},
        {FI_WANT_FOLDERS | FI_RECURSIVE, {"sub"}},
        {FI_WANT_FOLDERS | FI_WANT_FILES | FI_RECURSIVE | FI_WANT_INVISIBLES,
         {"f1", ".hf", "sub", "f2", ".hsub", "f3", "deeper"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> names;
        Dir("t")->Iterate(
            [&](IFileAttributeAccessor* accessor) {
                IFileSystemObject* object = accessor->GetFile() != nullptr
                                                ? static_cast<IFileSystemObject*>(accessor->GetFile())
                                                : accessor->GetFolder();
                VString name;
                object->GetName(name);
                names.insert(Utf8(name));
                return true;
            },
            c.flags);
        EXPECT_EQ(names, c.names) << c.flags;
    }
}

TEST_F(VFolderTest, IterateStopsWhenAskedAndSurvivesLinkLoops) {
    Folder("t");
    Folder("t/a");
    Link("t/a/up", "..");
    File("t/a/f", "");
    int calls = 0;
    Dir("t")->Iterate(
        [&](IFileAttributeAccessor*) {
            ++calls;
            return true;
        },
        FI_WANT_FOLDERS | FI_WANT_FILES | FI_RECURSIVE | FI_RESOLVE_ALIASES);
    EXPECT_EQ(calls, 3); // a, f, and "up" delivered as t itself but not entered again
    calls = 0;
    Dir("t")->Iterate(
        [&](IFileAttributeAccessor*) {
            ++calls;
            return false;
        },
        FI_WANT_FOLDERS | FI_RECURSIVE);
    EXPECT_EQ(calls, 1);
}

// Far beyond the system's path limit (40 levels of 150-byte names), every entry is delivered under its whole path,
// and the accessor still tells its times.
TEST_F(VFolderTest, IterateDeliversEveryEntryBeyondThePathLimit) {
    const std::string name(150, 'n');
    constexpr int kLevels = 40;
    Chain("t", kLevels, name);
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    {
        const int bottom = OpenChainBottom(P("t"), name);
        ASSERT_GE(bottom, 0);
        const int fd = ::openat(bottom, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::futimens(fd, old), 0);
        ::close(fd);
        ::close(bottom);
    }
    File("stamp", "");
    ASSERT_EQ(::utimensat(AT_FDCWD, P("stamp").c_str(), old, 0), 0);
    VTime stamp;
    ASSERT_EQ(XPosixFile::GetTimeAttributes(P("stamp").c_str(), false, &stamp, nullptr, nullptr), VE_OK);
    std::string deepest = P("t");
    for (int i = 0; i < kLevels; ++i)
        deepest += "/" + name;
    // Also through a link resolved on the way: what it leads to is walked under its real path, and the walk comes
    // back from below it to the folder that held the link.
    Folder("via");
    Link("via/l", "../t");
    struct Case {
        const char* top;
        uint32 flags;
        int folders;
    };
    const uint32 all = FI_WANT_FOLDERS | FI_WANT_FILES | FI_RECURSIVE;
    for (const Case& c : {Case{"t", all, kLevels}, Case{"via", all | FI_RESOLVE_ALIASES, kLevels + 1}}) {
        int folders = 0;
        size_t longest = 0;
        std::vector<std::string> files;
        VError timeResult = VE_UNIMPLEMENTED;
        VTime modified;
        StErrorContextInstaller errors(false, true);
        const VError result = Dir(c.top)->Iterate(
            [&](IFileAttributeAccessor* accessor) {
                VString text;
                if (accessor->GetFolder() != nullptr) {
                    accessor->GetFolder()->GetPlatformPath(text, FPS_POSIX);
                    ++folders;
                    longest = std::max(longest, Utf8(text).size());
                } else {
                    accessor->GetFile()->GetPlatformPath(text, FPS_POSIX);
                    files.push_back(Utf8(text));
                    timeResult = accessor->GetTime(&modified, nullptr, nullptr);
                }
                return true;
            },
            c.flags);
        EXPECT_EQ(result, VE_OK) << c.top;
        EXPECT_EQ(folders, c.folders) << c.top;
        EXPECT_EQ(longest, deepest.size() + 1) << c.top;
        ASSERT_EQ(files.size(), 1u) << c.top;
        EXPECT_TRUE(files[0] == deepest + "/f") << c.top;
        EXPECT_EQ(timeResult, VE_OK) << c.top;
        EXPECT_FALSE(modified != stamp) << c.top;
        EXPECT_EQ(Codes(errors), std::vector<VError>{}) << c.top;
    }
}

// A folder the walk may not list is named in an error; everything else is still delivered.
TEST_F(VFolderTest, IterateNamesWhatItCannotReach) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    Folder("t");
    Folder("t/a");
    File("t/a/f", "");
    Folder("t/locked");
    File("t/locked/secret", "");
    ASSERT_EQ(::chmod(P("t/locked").c_str(), 0), 0);
    Folder("t/z");
    File("t/z/g", "");
    const VRefPtr<VFolder> top = Dir("t");
    const std::string locked = P("t/locked/");
    const int status = user.Run([&] {
        StErrorContextInstaller errors(false, true);
        std::set<std::string> names;
        const VError result = top->Iterate(
            [&](IFileAttributeAccessor* accessor) {
                names.insert(EntryName(accessor));
                return true;
            },
            FI_WANT_FOLDERS | FI_WANT_FILES | FI_RECURSIVE);
        const std::set<std::string> all = {"a", "f", "locked", "z", "g"};
        return (names == all ? 0 : 1) | (Names(errors, locked, true) ? 0 : 2) | (result == VE_ACCESS_DENIED ? 0 : 4);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(VFolderTest, ContentsListFilesThenFoldersWithoutHiddenOnes) {
    MakeSource();
    std::vector<VRefPtr<VFile>> files;
    std::vector<VRefPtr<VFolder>> folders;
    Dir("src")->GetContents(&files, &folders);
    std::set<std::string> fileNames, folderNames;
    for (const auto& file : files) {
        VString name;
        file->GetName(name);
        fileNames.insert(Utf8(name));
    }
    for (const auto& folder : folders) {
        VString name;
        folder->GetName(name);
        folderNames.insert(Utf8(name));
    }
    EXPECT_EQ(fileNames, (std::set<std::string>{"top", "link"}));
    EXPECT_EQ(folderNames, (std::set<std::string>{"sub"}));
}

TEST_F(VFolderTest, SystemFoldersFollowTheBaseDirectories) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CACHE_HOME", P("cache").c_str(), 1);
    VRefPtr<VFolder> cache = VRefPtr<VFolder>::Adopt(VFolder::RetainSystemFolder(eFK_UserCache, true));
    if (old != nullptr)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetPosixPathBytes(), P("cache/"));
    EXPECT_TRUE(cache->Exists());
    EXPECT_EQ(VFolder::RetainSystemFolder(eFK_None, true), nullptr);
    EXPECT_EQ(VFolder::RetainSystemFolder(ESystemFolderKind(14), true), nullptr);
    VRefPtr<VFolder> temporary = VRefPtr<VFolder>::Adopt(VFolder::RetainSystemFolder(eFK_Temporary, false));
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(temporary->Exists());
}

TEST_F(VFolderTest, PathsAndRelatives) {
    Folder("d");
    VRefPtr<VFolder> d = Dir("d");
    VString text;
    d->GetPlatformPath(text, FilePathStyle(7));
    EXPECT_TRUE(text.IsEmpty());
    d->GetPlatformPath(text, FPS_POSIX);
    EXPECT_EQ(Utf8(text), P("d/"));
    VRefPtr<VFolder> child = VRefPtr<VFolder>::Adopt(d->RetainRelativeFolderObject(VString("x/y"), FPS_POSIX));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->GetPosixPathBytes(), P("d/x/y/"));
    VRefPtr<VFolder> parent = VRefPtr<VFolder>::Adopt(child->RetainParentFolder());
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->GetPosixPathBytes(), P("d/x/"));
    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(d->RetainRelativeFile(VString("f.txt"), FPS_POSIX));
    ASSERT_TRUE(file);
    EXPECT_FALSE(Dir("d")->GetPathRef().IsFile());
    // A file path is no folder, even where a folder of that name is.
    VFolder asFile(VFilePath(VString((P("d")).c_str()), FPS_POSIX));
    EXPECT_FALSE(asFile.Exists());
}

// ---- Directory iterators

TEST_F(VFolderTest, IteratorsDeliverOnlyFoldersFilesAndLinks) {
    Folder("t");
    File("t/plain", "");
    File("t/Résumé 日本", "");
    Link("t/dangling", "nowhere");
    Link("t/toSub", "sub");
    Folder("t/sub");
    ASSERT_EQ(::mkfifo(P("t/fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = P("t/sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        uint32 options;
        bool files;
        std::multiset<std::string> names;
    };
    const std::vector<Case> cases = {
        {FI_WANT_FILES, true, {"plain", "Résumé 日本", "dangling", "toSub"}},
        {FI_WANT_FOLDERS, false, {"sub"}},
        {FI_WANT_FILES | FI_RESOLVE_ALIASES, true, {"plain", "Résumé 日本", "dangling"}},
        {FI_WANT_FOLDERS | FI_RESOLVE_ALIASES, false, {"sub", "sub"}},
    };
    for (const Case& c : cases) {
        std::multiset<std::string> names;
        if (c.files) {
            VFileIterator it(Dir("t").Get(), c.options);
            for (; it.IsValid(); ++it)
                names.insert(Utf8([&] {
                    VString name;
                    it->GetName(name);
                    return name;
                }()));
            EXPECT_EQ(it.GetLastError(), VE_OK);
        } else {
            VFolderIterator it(Dir("t").Get(), c.options);
            for (; it.IsValid(); ++it) {
                EXPECT_EQ(it->GetPosixPathBytes(), P("t/sub/"));
                names.insert("sub");
            }
        }
        EXPECT_EQ(names, c.names) << c.options;
    }
    // The resolving folder iterator delivers sub twice: once itself, once through the link.
    {
        VFolderIterator it(Dir("t").Get(), FI_WANT_FOLDERS | FI_RESOLVE_ALIASES);
        int count = 0;
        for (; it.IsValid(); ++it)
            ++count;
        EXPECT_EQ(count, 2);
    }
    ::close(sock);
}

TEST_F(VFolderTest, IteratorsExposeWhatTheyCouldNotList) {
    Folder("t");
    File("t/f", "");
    {
        StPosixFault refused("opendir", EACCES);
        VFileIterator it(Dir("t").Get(), FI_WANT_FILES);
        EXPECT_FALSE(it.IsValid());
        EXPECT_EQ(it.GetLastError(), MakePosixError(EACCES));
    }
    VFileIterator missing(Dir("absent").Get(), FI_WANT_FILES);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.GetLastError(), MakePosixError(ENOENT));
    // A path beyond the system's limit is reported, not cut: a folder whose own path just fits holds an entry
    // whose path does not.
    std::string name(250, 'n');
    std::string posix = P("t");
    int fd = ::open(posix.c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) {
        const size_t left = size_t(PATH_MAX - 100) - posix.size() - 1;
        const std::string level = left > 255 ? name : std::string(left, 'f');
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        posix += "/" + level;
        if (left <= 255) break;
    }
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    ::close(fd);
    VFolder deep((posix + "/").c_str(), VFilePath(VString(P("t/").c_str()), FPS_POSIX));
    VFolderIterator it(&deep, FI_WANT_FOLDERS);
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.GetLastError(), MakePosixError(ENAMETOOLONG));
}

// A resolved link's times are its target's; an unresolved link's are its own.
TEST_F(VFolderTest, IteratorTimesAreThoseOfWhatWasDelivered) {
    Folder("t");
    File("target", "");
    Link("t/link", "../target");
    struct timespec targetTimes[2] = {{1000000000, 0}, {1000000000, 0}};
    struct timespec linkTimes[2] = {{1200000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P("target").c_str(), targetTimes, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, P("t/link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    VTime ofTarget, ofLink;
    ASSERT_EQ(XPosixFile::GetTimeAttributes(P("target").c_str(), false, &ofTarget, nullptr, nullptr), VE_OK);
    ASSERT_EQ(XPosixFile::GetTimeAttributes(P("t/link").c_str(), false, &ofLink, nullptr, nullptr), VE_OK);
    ASSERT_TRUE(ofTarget != ofLink);
    for (uint32 options : {uint32(FI_WANT_FILES), uint32(FI_WANT_FILES | FI_RESOLVE_ALIASES)}) {
        VFileIterator it(Dir("t").Get(), options);
        ASSERT_TRUE(it.IsValid());
        VTime modified;
        EXPECT_EQ(it.GetTime(&modified, nullptr, nullptr), VE_OK);
        EXPECT_FALSE(modified != ((options & FI_RESOLVE_ALIASES) != 0 ? ofTarget : ofLink)) << options;
    }
}

TEST_F(VFolderTest, TimesBeforeTheFirstEntryAreAnError) {
    Folder("empty");
    StErrorContextInstaller errors(true, true);
    VFileIterator it(Dir("empty").Get(), FI_WANT_FILES);
    VTime modified;
    EXPECT_EQ(it.GetTime(&modified, nullptr, nullptr), VE_FILE_NOT_FOUND);
    EXPECT_EQ(Codes(errors), (std::vector<VError>{VE_FILE_CANNOT_RESOLVE_ALIAS}));
}

} // namespace
} // namespace vela
