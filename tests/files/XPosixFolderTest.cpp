/*
 * Exercises the POSIX folder operations on real trees made in a temporary folder by the TempTree
 * fixture: copying to a new folder, forced and plain deletion, exclusive renaming, creation and
 * existence checks. Copies are compared as tree descriptions, and failures as POSIX errors built
 * by MakePosixError. XPosixFaults and the scoped StPosixFault make a named system call fail with a
 * chosen errno at a chosen call, reaching disk-full, permission and fallback paths. Cases needing
 * few descriptors, another user or a move during a walk run the operation in a child process or
 * through a signal handler.
 */
#include "files/platform/XPosixFolder.h"
#include "files/platform/XPosixFaults.h"

#include "TreeFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::DescribeTree;

// Fixture adding a bundle builder and a shorthand for expected POSIX errors.
class XPosixFolderTest : public test::TempTree {
protected:
    // A small bundle with what a copy must keep: nested folders, modes (executable, private, read-only folder),
    // relative, absolute and dangling links, a link to a folder, non-ASCII names, an extended attribute and old
    // times.
    void MakeBundle(const std::string& top) {
        Folder(top);
        Folder(top + "/Contents");
        Folder(top + "/Contents/MacOS");
        File(top + "/Contents/MacOS/app", "#!/bin/sh\necho hi\n", 0755);
        File(top + "/Contents/Info.plist", std::string(100000, 'i'), 0644);
        File(top + "/Contents/secret", "s", 0600);
        Folder(top + "/Contents/Résumé ünï 日本");
        File(top + "/Contents/Résumé ünï 日本/é.txt", "accent", 0640);
        Folder(top + "/Contents/Frameworks");
        Folder(top + "/Contents/Frameworks/Lib.framework");
        Folder(top + "/Contents/Frameworks/Lib.framework/Versions");
        Folder(top + "/Contents/Frameworks/Lib.framework/Versions/A");
        File(top + "/Contents/Frameworks/Lib.framework/Versions/A/Lib", "lib", 0755);
        Link(top + "/Contents/Frameworks/Lib.framework/Versions/Current", "A");
        Link(top + "/Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib");
        Link(top + "/Contents/dangling", "../nowhere");
        Link(top + "/Contents/absolute", "/etc/hostname");
        Folder(top + "/Contents/.hidden");
        File(top + "/Contents/.hidden/x", "");
        // Extended attributes sit on both a file and a folder, so a copy must carry them for each
        // kind.
        ASSERT_EQ(::setxattr(P(top + "/Contents/Info.plist").c_str(), "user.origin", "web", 3, 0), 0);
        ASSERT_EQ(::setxattr(P(top + "/Contents").c_str(), "user.kind", "dir", 3, 0), 0);
        Folder(top + "/Contents/readonly", 0555);
        // Access and modification times have nonzero nanosecond parts. They are set only after
        // every entry exists, since adding entries to a folder moves its modification time again.
        struct timespec old[2] = {{1000000000, 5}, {1100000000, 123456789}};
        // The empty path is the bundle's top folder. AT_SYMLINK_NOFOLLOW matters for the dangling
        // link below, whose own times are set rather than those of its missing target.
        for (const char* path : {"/Contents/MacOS/app", "/Contents/Frameworks", "", "/Contents/readonly"})
            ASSERT_EQ(::utimensat(AT_FDCWD, P(top + path).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, P(top + "/Contents/dangling").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
    static VError Posix(int error) { return MakePosixError(error); }
};

TEST_F(XPosixFolderTest, CopyKeepsLinksModesTimesAndAttributes) {
    MakeBundle("App.app");
    // VError(0) is success.
    ASSERT_EQ(XPosixFolder::CopyToNonExistingFolder(P("App.app").c_str(), P("Copy.app").c_str()), VError(0));
    auto source = DescribeTree(P("App.app"));
    auto copy = DescribeTree(P("Copy.app"));
    EXPECT_EQ(copy, source);
    // Guards against a description too small to prove anything, such as an empty tree matching an
    // empty copy.
    EXPECT_GT(source.size(), 15u);
    // The dangling link must itself be present, not dropped for lacking a target.
    EXPECT_EQ(source.count("Contents/dangling"), 1u);
}

TEST_F(XPosixFolderTest, CopyOfALinkedTopFollowsItButKeepsInnerLinks) {
    MakeBundle("App.app");
    Link("Alias.app", "App.app");
    // Only the top-level link is resolved: the copy becomes a real folder matching App.app, and
    // the links inside stay links.
    ASSERT_EQ(XPosixFolder::CopyToNonExistingFolder(P("Alias.app").c_str(), P("Copy.app").c_str()), VError(0));
    EXPECT_EQ(DescribeTree(P("Copy.app")), DescribeTree(P("App.app")));
}

TEST_F(XPosixFolderTest, CopyFailsWithoutLeavingASuccessBehind) {
    Folder("plain");
    File("plain/f", "x");
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        VError expected;
    };
    // Each failure creates no target and leaves the source untouched; a target equal to the source
    // is refused as existing.
    const std::vector<Case> cases = {
        {"missing source", P("absent"), P("t1"), Posix(ENOENT)},
        {"source is a file", P("plain/f"), P("t2"), Posix(ENOTDIR)},
        {"target exists", P("plain"), P("plain"), Posix(EEXIST)},
        {"target's folder missing", P("plain"), P("no/t3"), Posix(ENOENT)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPosixFolder::CopyToNonExistingFolder(c.from.c_str(), c.to.c_str()), c.expected) << c.name;
    EXPECT_FALSE(Present(P("t1")));
    EXPECT_FALSE(Present(P("t2")));
    EXPECT_EQ(Read(P("plain/f")), "x");
}

TEST_F(XPosixFolderTest, CopyRefusesSpecialFilesWithoutOpeningThem) {
    Folder("src");
    File("src/a", "a");
    // Opening a FIFO for reading would block this test forever.
    ASSERT_EQ(::mkfifo(P("src/pipe").c_str(), 0644), 0);
    // The FIFO makes the whole copy fail with ENOTSUP. That the call returns at all shows the FIFO
    // was never opened for reading.
    EXPECT_EQ(XPosixFolder::CopyToNonExistingFolder(P("src").c_str(), P("dst").c_str()), Posix(ENOTSUP));
}

// Faults in the middle of a copy: a folder or file that cannot be read, a full disk on either data path.
TEST_F(XPosixFolderTest, CopyReportsEachFaultOfTheWalk) {
    struct Case {
        const char* op;
        int error;
        int nth;
        const char* fallback; // an op armed to fail with EXDEV first, forcing read/write
    };
    // nth picks which call of op fails, such as the third open or the second mkdir, so the fault
    // lands inside the walk rather than at its top.
    const std::vector<Case> cases = {
        {"open", EACCES, 3, nullptr},
        {"readdir", EACCES, 2, nullptr},
        {"copy_file_range", ENOSPC, 2, nullptr},
        {"write", ENOSPC, 1, "copy_file_range"},
        {"read", EIO, 2, "copy_file_range"},
        {"mkdir", ENOSPC, 2, nullptr},
        {"setxattr", ENOSPC, 1, nullptr},
        {"chmod", EPERM, 1, nullptr},
        {"symlink", ENOSPC, 1, nullptr},
    };
    MakeBundle("App.app");
    int round = 0;
    for (const Case& c : cases) {
        // A fresh target per case, so no case meets a folder left by an earlier one.
        std::string target = P("copy" + std::to_string(round++));
        // Reset before and after each case, so no armed fault reaches the next case or the
        // fixture's own file work.
        XPosixFaults::Reset();
        if (c.fallback != nullptr) XPosixFaults::Arm(c.fallback, EXDEV, 1, 1000);
        XPosixFaults::Arm(c.op, c.error, c.nth);
        VError result = XPosixFolder::CopyToNonExistingFolder(P("App.app").c_str(), target.c_str());
        XPosixFaults::Reset();
        // The injected errno comes back unchanged as the copy's error.
        EXPECT_EQ(result, Posix(c.error)) << c.op;
    }
}

TEST_F(XPosixFolderTest, CopyWithReadAndWriteGivesTheSameTree) {
    MakeBundle("App.app");
    // copy_file_range answers EXDEV from its first call on, so file data goes through read and
    // write, and the tree must still match.
    StPosixFault noRange("copy_file_range", EXDEV, 1, 1000);
    ASSERT_EQ(XPosixFolder::CopyToNonExistingFolder(P("App.app").c_str(), P("Copy.app").c_str()), VError(0));
    EXPECT_EQ(DescribeTree(P("Copy.app")), DescribeTree(P("App.app")));
}

TEST_F(XPosixFolderTest, CopyIntoItselfLeavesTheTargetOut) {
    Folder("src");
    Folder("src/sub");
    File("src/sub/f", "f");
    // The target lies inside the source. The walk must not copy it into itself, or the copy would
    // recurse into its own output.
    ASSERT_EQ(XPosixFolder::CopyToNonExistingFolder(P("src").c_str(), P("src/sub/copy").c_str()), VError(0));
    EXPECT_EQ(Read(P("src/sub/copy/sub/f")), "f");
    EXPECT_FALSE(Present(P("src/sub/copy/sub/copy")));
}

TEST_F(XPosixFolderTest, DeepAndLongPathsCopyAndDelete) {
    // Beyond PATH_MAX in total: only descriptor-relative walking reaches the bottom.
    std::string name(200, 'd');
    Folder("deep");
    int fd = ::open(P("deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 24 && fd >= 0; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << i;
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(XPosixFolder::CopyToNonExistingFolder(P("deep").c_str(), P("deep2").c_str()), VError(0));
    // Path texts cannot reach that far: count the levels by descriptors.
    int depth = 0;
    // Counts the top folder plus each level opened, so 24 levels give 25.
    for (int fd = ::open(P("deep2").c_str(), O_RDONLY | O_DIRECTORY); fd >= 0; ++depth) {
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    EXPECT_EQ(depth, 25);
    EXPECT_EQ(XPosixFolder::DeleteForced(P("deep").c_str()), VError(0));
    EXPECT_EQ(XPosixFolder::DeleteForced(P("deep2").c_str()), VError(0));
    EXPECT_FALSE(Present(P("deep")));
    EXPECT_FALSE(Present(P("deep2")));
}

// Far more levels than descriptors: the walks hold a bounded number open, so they end whole in a child allowed
// few descriptors instead of running out of them.
TEST_F(XPosixFolderTest, DeepTreesAreCopiedAndDeletedWithFewDescriptors) {
    constexpr int kLevels = 1000;
    // A chain of 1000 nested folders built by the fixture.
    Chain("deep", kLevels);
    // AsChild runs the lambda in a child process, so the descriptor limit binds only there. Each
    // step returns its own code, so a nonzero status names the step that failed.
    const int status = AsChild([&] {
        // 128 descriptors for 1000 levels: a walk keeping one open per level would run out.
        const struct rlimit few = {128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 10;
        if (XPosixFolder::CopyToNonExistingFolder(P("deep").c_str(), P("copy").c_str()) != 0) return 11;
        if (ChainDepth(P("copy")) != kLevels) return 12;
        std::string failed;
        if (XPosixFolder::DeleteTree(P("copy").c_str(), failed) != 0 || Present(P("copy"))) return 13;
        if (XPosixFolder::DeleteForced(P("deep").c_str()) != 0 || Present(P("deep"))) return 14;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Stands in for another process that moves a folder deep in a tree away while a walk is below it.
struct MoveFolderAway {
    // The paths sit in static buffers filled before the handler is installed, because the handler
    // may only make async-signal-safe calls such as rename. sDone limits the move to one attempt
    // and records whether it worked.
    static inline char sFrom[512];
    static inline char sTo[512];
    static inline volatile sig_atomic_t sDone = 0;
    static void Move(int) {
        if (sDone == 0) sDone = ::rename(sFrom, sTo) == 0;
    }
};

// A walk deeper than the levels it keeps open comes back to a closed level through "..": when the tree was moved
// meanwhile, that leads elsewhere, and the walk stops in words instead of acting on another folder.
TEST_F(XPosixFolderTest, AWalkThatComesBackToAnotherFolderStops) {
    // Every chain level is named d, as is the folder d beside chain that holds kept. A walk
    // climbing out of the moved folder by ".." reaches the temporary root, where a d with a file
    // in it stands just where chain's next level would be.
    Chain("chain", 40);
    Folder("d");
    File("d/kept", "k");
    std::string level8 = "chain";
    for (int i = 0; i < 8; ++i)
        level8 += "/d";
    std::snprintf(MoveFolderAway::sFrom, sizeof MoveFolderAway::sFrom, "%s", P(level8).c_str());
    std::snprintf(MoveFolderAway::sTo, sizeof MoveFolderAway::sTo, "%s", P("moved").c_str());
    // SIGUSR1 runs Move, and the previous action is restored after the delete.
    struct sigaction move = {}, previous{};
    move.sa_handler = MoveFolderAway::Move;
    ASSERT_EQ(::sigaction(SIGUSR1, &move, &previous), 0);
    VError result;
    {
        // The 42nd open is that of the deepest folder: its parent's folder, then "chain" and 40 levels.
        StPosixFault moveThere("open", -SIGUSR1, 42);
        // The negative code makes that open deliver SIGUSR1 instead of failing, as sDone being 1
        // afterwards shows. Chain's eighth d level is thus moved away while the walk is below it.
        result = XPosixFolder::DeleteForced(P("chain").c_str());
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(MoveFolderAway::sDone, 1);
    // The walk stops with ESTALE: d/kept survives, chain keeps seven levels, and the moved folder
    // ends with none below it.
    EXPECT_EQ(result, Posix(ESTALE));
    EXPECT_EQ(Read(P("d/kept")), "k");
    EXPECT_EQ(ChainDepth(P("chain")), 7);
    EXPECT_EQ(ChainDepth(P("moved")), 0);
}

TEST_F(XPosixFolderTest, RenameNeverReplacesWithOrWithoutTheExclusiveFlag) {
    struct Case {
        const char* name;
        bool sourceIsFolder;
        const char* existingTarget; // nullptr: none, "file", "folder"
        VError expected;
    };
    // Every existing target is refused with EEXIST, including a folder onto an empty folder and a
    // file onto a file, which a plain rename would replace.
    const std::vector<Case> cases = {
        {"folder to free name", true, nullptr, 0},
        {"file to free name", false, nullptr, 0},
        {"folder onto empty folder", true, "folder", MakePosixError(EEXIST)},
        {"folder onto file", true, "file", MakePosixError(EEXIST)},
        {"file onto file", false, "file", MakePosixError(EEXIST)},
        {"file onto folder", false, "folder", MakePosixError(EEXIST)},
    };
    int round = 0;
    // The second pass makes the first rename call answer EINVAL, so the operation must reach the
    // same results by its other route.
    for (bool fallback : {false, true}) {
        for (const Case& c : cases) {
            std::string from = "from" + std::to_string(round);
            std::string to = "to" + std::to_string(round++);
            if (c.sourceIsFolder) {
                Folder(from);
                File(from + "/inside", "in");
            } else {
                File(from, "source");
            }
            if (c.existingTarget != nullptr && std::strcmp(c.existingTarget, "file") == 0) File(to, "target");
            if (c.existingTarget != nullptr && std::strcmp(c.existingTarget, "folder") == 0) Folder(to);
            // A file system that refuses the flag answers EINVAL.
            if (fallback) XPosixFaults::Arm("rename", EINVAL, 1);
            VError result = XPosixFolder::RenameExclusive(P(from).c_str(), P(to).c_str());
            XPosixFaults::Reset();
            EXPECT_EQ(result, c.expected) << c.name << (fallback ? " (fallback)" : "");
            // On success the source is gone and its content is under the new name. On refusal the
            // source is intact and an existing file target keeps its content.
            if (c.expected == 0) {
                EXPECT_FALSE(Present(P(from))) << c.name;
                EXPECT_EQ(Read(P(c.sourceIsFolder ? to + "/inside" : to)), c.sourceIsFolder ? "in" : "source");
            } else {
                EXPECT_EQ(Read(P(c.sourceIsFolder ? from + "/inside" : from)), c.sourceIsFolder ? "in" : "source")
                    << c.name;
                if (std::strcmp(c.existingTarget, "file") == 0) {
                    EXPECT_EQ(Read(P(to)), "target") << c.name;
                }
            }
        }
    }
}

TEST_F(XPosixFolderTest, ForcedDeleteRemovesClosedFoldersAndLeavesLinkTargetsAlone) {
    Folder("outside");
    File("outside/keep", "keep", 0400);
    Folder("tree");
    Folder("tree/closed", 0000);
    Folder("tree/readonly");
    File("tree/readonly/f", "f", 0444);
    Link("tree/toOutside", "../outside");
    Link("tree/readonly/toKeep", "../../outside/keep");
    Link("tree/dangling", "nowhere");
    // Closed once filled: only root may fill a folder its modes close.
    ASSERT_EQ(::chmod(P("outside").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(P("tree/readonly").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(P("tree/closed").c_str(), 0), 0);
    // The walk must get into the closed and read-only folders to empty them, but must leave what
    // the links point to alone: outside and keep keep their modes and content.
    EXPECT_EQ(XPosixFolder::DeleteForced(P("tree").c_str()), VError(0));
    EXPECT_FALSE(Present(P("tree")));
    EXPECT_EQ(ModeOf(P("outside")), mode_t(0500));
    EXPECT_EQ(ModeOf(P("outside/keep")), mode_t(0400));
    EXPECT_EQ(Read(P("outside/keep")), "keep");
}

TEST_F(XPosixFolderTest, ForcedDeleteOfALinkRemovesTheLinkOnly) {
    Folder("real");
    File("real/f", "f");
    Link("link", "real");
    // A path ending in a slash would resolve through the link, yet only the link goes and real/f
    // stays.
    EXPECT_EQ(XPosixFolder::DeleteForced(P("link/").c_str()), VError(0));
    EXPECT_FALSE(Present(P("link")));
    EXPECT_EQ(Read(P("real/f")), "f");
}

// As an ordinary user: folders closed to their owner are opened for the walk, and the parent's mode comes back.
TEST_F(XPosixFolderTest, ForcedDeleteWidensWhatTheUserOwnsAndRestoresTheParent) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    Folder("home");
    Folder("home/tree");
    Folder("home/tree/a");
    File("home/tree/a/f", "f", 0400);
    Folder("home/tree/b", 0000);
    Folder("home/tree/c");
    File("home/tree/c/g", "g");
    // The user owns home and everything below it, so the walk may widen each mode. b has no
    // permissions at all, c can be entered and written but not listed, and home is not writable.
    user.Give(P("home"));
    ASSERT_EQ(::chmod(P("home/tree/a").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(P("home/tree/c").c_str(), 0300), 0);
    ASSERT_EQ(::chmod(P("home").c_str(), 0500), 0);
    std::string tree = P("home/tree");
    // The delete runs as that user. home must be widened to remove tree from it, then set back to
    // 0500.
    int status = user.Run([&] { return XPosixFolder::DeleteForced(tree.c_str()) == 0 ? 0 : 1; });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(Present(tree));
    EXPECT_EQ(ModeOf(P("home")), mode_t(0500));
}

// A walk that cannot finish (an object the user does not own) puts back every mode it widened.
TEST_F(XPosixFolderTest, FailedForcedDeleteRestoresWhatItWidened) {
    const test::TestUser other = test::TestUser::Other();
    VELA_REQUIRE_USER(other);
    Folder("home");
    Folder("home/tree", 0500);
    Folder("home/tree/sub", 0500);
    Folder("home/tree/sub/root", 0755);
    File("home/tree/sub/root/owned", "root's");
    other.Give(P("home"));
    // The other user cannot widen or empty the root-owned folder inside their tree, so the delete
    // ends with EACCES.
    ASSERT_EQ(::chown(P("home/tree/sub/root").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(P("home/tree/sub/root/owned").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(P("home").c_str(), 0500), 0);
    std::string tree = P("home/tree");
    int status = other.Run([&] {
        VError error = XPosixFolder::DeleteForced(tree.c_str());
        return error == MakePosixError(EACCES) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Every folder widened on the way, home included, is back at 0500, and root's file is
    // untouched.
    EXPECT_EQ(ModeOf(P("home")), mode_t(0500));
    EXPECT_EQ(ModeOf(P("home/tree")), mode_t(0500));
    EXPECT_EQ(ModeOf(P("home/tree/sub")), mode_t(0500));
    EXPECT_EQ(Read(P("home/tree/sub/root/owned")), "root's");
}

TEST_F(XPosixFolderTest, ForcedDeleteStopsAtAFaultAndReportsIt) {
    Folder("tree");
    for (const char* name : {"a", "b", "c", "d"})
        File(std::string("tree/") + name, name);
    {
        // The third unlink fails: two files are gone, and the delete stops there instead of going
        // on.
        StPosixFault fault("unlink", EIO, 3);
        EXPECT_EQ(XPosixFolder::DeleteForced(P("tree").c_str()), MakePosixError(EIO));
    }
    EXPECT_TRUE(Present(P("tree")));
    EXPECT_EQ(DescribeTree(P("tree")).size(), 3u); // the folder and the two files after the fault
    // A second try completes the removal; a third finds nothing and reports ENOENT.
    EXPECT_EQ(XPosixFolder::DeleteForced(P("tree").c_str()), VError(0));
    EXPECT_EQ(XPosixFolder::DeleteForced(P("tree").c_str()), MakePosixError(ENOENT));
}

// Locked files and folders inside the tree are unlocked; a locked parent is unlocked for the removal and locked
// again afterwards.
TEST_F(XPosixFolderTest, ForcedDeleteClearsLocksAndRelocksTheParent) {
    Folder("parent");
    Folder("parent/tree");
    Folder("parent/tree/sub");
    File("parent/tree/sub/locked", "x");
    // chattr +i sets the immutable flag; where that cannot be done, the test is skipped.
    if (std::system(("chattr +i '" + P("parent/tree/sub/locked") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system or user cannot lock files";
    for (const char* folder : {"parent/tree/sub", "parent"})
        ASSERT_EQ(std::system(("chattr +i '" + P(folder) + "'").c_str()), 0);
    // The locked folder and the file inside must be unlocked to go, and parent, also locked, must
    // be unlocked to remove tree from it.
    EXPECT_EQ(XPosixFolder::DeleteForced(P("parent/tree").c_str()), VError(0));
    EXPECT_FALSE(Present(P("parent/tree")));
    // Still locked: nothing can be made in it.
    EXPECT_NE(::mkdir(P("parent/new").c_str(), 0700), 0);
    EXPECT_EQ(errno, EPERM);
}

TEST_F(XPosixFolderTest, CreateDeleteAndExists) {
    Folder("real");
    Link("link", "real");
    File("file", "");
    // The second argument decides whether a link to a folder counts. Without it the link is no
    // folder, even written with a trailing slash, and a plain file never counts.
    EXPECT_TRUE(XPosixFolder::Exists(P("real").c_str(), false));
    EXPECT_TRUE(XPosixFolder::Exists(P("link").c_str(), true));
    EXPECT_FALSE(XPosixFolder::Exists(P("link").c_str(), false));
    EXPECT_FALSE(XPosixFolder::Exists((P("link") + "/").c_str(), false));
    EXPECT_FALSE(XPosixFolder::Exists(P("file").c_str(), true));
    EXPECT_EQ(XPosixFolder::Create(P("new").c_str()), VError(0));
    // Create refuses an existing folder, and plain Delete refuses a non-empty one rather than
    // emptying it.
    EXPECT_EQ(XPosixFolder::Create(P("new").c_str()), MakePosixError(EEXIST));
    File("new/x", "");
    EXPECT_EQ(XPosixFolder::Delete(P("new").c_str()), MakePosixError(ENOTEMPTY));
    {
        // With no call number given, the first mkdir fails with ENOSPC, and Create passes that
        // error on.
        StPosixFault full("mkdir", ENOSPC);
        EXPECT_EQ(XPosixFolder::Create(P("other").c_str()), MakePosixError(ENOSPC));
    }
}

} // namespace
} // namespace vela
