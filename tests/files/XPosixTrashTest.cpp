#include "files/platform/XPosixTrash.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFolder.h"

#include "support/BindMount.h"
#include "support/LongNames.h"
#include "support/RequireMount.h"
#include "support/StEnvironment.h"

#include "TreeFixture.h"

#include <dirent.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vela {
namespace {

TEST(XPosixTrash, InfoTextIsWhatDesktopsRead) {
    // 2021-03-04 05:06:07 in the local time zone, whatever it is.
    struct tm local = {};
    local.tm_year = 121;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    time_t when = ::mktime(&local);
    struct Case {
        std::string path;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"/home/u/App.app", "/home/u/App.app"},
        {"/tmp/a b/é%#?.txt", "/tmp/a%20b/%C3%A9%25%23%3F.txt"},
        {"/x/~keep-_.these", "/x/~keep-_.these"},
        {"/x/new\nline", "/x/new%0Aline"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPosixTrash::MakeTrashInfo(c.path, when),
                  "[Trash Info]\nPath=" + c.encoded + "\nDeletionDate=2021-03-04T05:06:07\n")
            << c.path;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(XPosixTrash, ClashingNamesKeepTheirExtensionLast) {
    struct Case {
        std::string name;
        int attempt;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a.txt", 1, "a.txt"},
        {"a.txt", 2, "a.2.txt"},
        {"App.app", 3, "App.3.app"},
        {"noext", 2, "noext.2"},
        {".hidden", 2, ".hidden.2"},
        {"a.b.c", 2, "a.b.2.c"},
        // Room is left for the info's ".trashinfo" within the longest name, and a character is never cut in two.
        {std::string(255, 'n'), 1, std::string(245, 'n')},
        {std::string(251, 'n') + ".txt", 2, std::string(239, 'n') + ".2.txt"},
        {Repeat("\xc3\xa9", 127), 1, Repeat("\xc3\xa9", 122)},
        {Repeat("\xf0\x9f\x98\x80", 63), 12, Repeat("\xf0\x9f\x98\x80", 60) + ".12"},
        {std::string(255, '\x80'), 1, std::string(245, '\x80')},
        {"a." + std::string(250, 'e'), 1, "a." + std::string(243, 'e')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPosixTrash::NameForAttempt(c.name, c.attempt), c.expected) << c.name << " " << c.attempt;
}

class XPosixTrashTest : public test::TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        const char* old = std::getenv("XDG_DATA_HOME");
        fHadDataHome = old != nullptr;
        if (fHadDataHome) fOldDataHome = old;
        Folder("data");
        ::setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    }
    void TearDown() override {
        fHome.reset();
        if (fHadDataHome)
            ::setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        TempTree::TearDown();
    }
    std::string Trash(const std::string& relative) const { return P("data/Trash/" + relative); }
    // HOME set to "home", without XDG_DATA_HOME, for the rest of the test.
    void UseHomeTrash() {
        Folder("home");
        fHome = std::make_unique<test::StEnvironment>("HOME", P("home"));
        ::unsetenv("XDG_DATA_HOME");
    }
    // The trash of a HOME set to "home" without XDG_DATA_HOME.
    std::string HomeTrash(const std::string& relative) const { return P("home/.local/share/Trash/" + relative); }
    // A folder with what a bundle carries: a closed sub-folder, an executable, a link and an extended attribute.
    void Bundle(const std::string& relative) const {
        Folder(relative);
        Folder(relative + "/Contents", 0700);
        File(relative + "/Contents/Info.plist", "<dict/>");
        File(relative + "/Contents/run", "#!/bin/sh\n", 0755);
        Link(relative + "/Contents/current", "run");
        ASSERT_EQ(::setxattr(P(relative + "/Contents/run").c_str(), "user.kind", "tool", 4, 0), 0);
    }

    static std::string PathLine(const std::string& info) {
        std::smatch match;
        return std::regex_search(info, match, std::regex("\nPath=([^\n]*)\n")) ? match[1].str() : "<none>";
    }

    bool fHadDataHome = false;
    std::string fOldDataHome;
    std::unique_ptr<test::StEnvironment> fHome;
};

TEST_F(XPosixTrashTest, AFolderGoesToTheHomeTrashWithItsInfo) {
    Folder("Mon Appli é.app");
    File("Mon Appli é.app/f", "content");
    ASSERT_EQ(XPosixTrash::HomeTrashPath(), P("data/Trash"));
    ASSERT_EQ(XPosixTrash::MoveToTrash(P("Mon Appli é.app/").c_str()), VError(0));
    EXPECT_FALSE(Present(P("Mon Appli é.app")));
    EXPECT_EQ(Read(Trash("files/Mon Appli é.app/f")), "content");
    std::string info = Read(Trash("info/Mon Appli é.app.trashinfo"));
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=[^\n]+\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT"
                                                  "\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    EXPECT_EQ(PathLine(info), fRoot + "/Mon%20Appli%20%C3%A9.app");
    EXPECT_EQ(ModeOf(Trash("info")), mode_t(0700));
    EXPECT_EQ(ModeOf(Trash("files")), mode_t(0700));
}

TEST_F(XPosixTrashTest, ClashesGetASuffixAndOrphansAreSkipped) {
    for (int round = 0; round < 2; ++round) {
        Folder("sub" + std::to_string(round));
        File("sub" + std::to_string(round) + "/a.txt", "round " + std::to_string(round));
        ASSERT_EQ(XPosixTrash::MoveToTrash(P("sub" + std::to_string(round) + "/a.txt").c_str()), VError(0));
    }
    // A name left in files/ without its info (a crash between the two steps) is never replaced.
    ASSERT_EQ(::mkdir(Trash("files/a.3.txt").c_str(), 0700), 0);
    Folder("sub2");
    File("sub2/a.txt", "round 2");
    ASSERT_EQ(XPosixTrash::MoveToTrash(P("sub2/a.txt").c_str()), VError(0));
    EXPECT_EQ(Read(Trash("files/a.txt")), "round 0");
    EXPECT_EQ(Read(Trash("files/a.2.txt")), "round 1");
    EXPECT_EQ(Read(Trash("files/a.4.txt")), "round 2");
    EXPECT_EQ(PathLine(Read(Trash("info/a.2.txt.trashinfo"))), fRoot + "/sub1/a.txt");
    EXPECT_EQ(PathLine(Read(Trash("info/a.4.txt.trashinfo"))), fRoot + "/sub2/a.txt");
    EXPECT_FALSE(Present(Trash("info/a.3.txt.trashinfo")));
}

// A name too long to take its info's suffix is trashed under a shorter one, unique among those of the same start;
// each info keeps the whole original path.
TEST_F(XPosixTrashTest, NamesAsLongAsANameMayBeAreTrashed) {
    const std::string names[] = {std::string(246, 'a'), std::string(251, 'b') + ".txt", "x" + Repeat("\xc3\xa9", 127),
                                 std::string(255, '\xff')};
    for (const std::string& name : names) {
        ::system(("rm -rf '" + P("data/Trash") + "'").c_str());
        std::vector<std::string> originals;
        for (const char* folder : {"one", "two"}) {
            if (!Present(P(folder))) Folder(folder);
            originals.push_back(P(std::string(folder) + "/" + name));
            File(std::string(folder) + "/" + name, folder);
            ASSERT_EQ(XPosixTrash::MoveToTrash(originals.back().c_str()), VError(0)) << name.size();
            EXPECT_FALSE(Present(originals.back()));
        }
        std::set<std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(Trash("files"))) {
            const std::string stored = entry.path().filename().string();
            const std::string content = Read(Trash("files/" + stored));
            contents.insert(content);
            EXPECT_EQ(stored.compare(0, 200, name, 0, 200), 0) << name.size();
            EXPECT_EQ(PathLine(Read(Trash("info/" + stored + ".trashinfo"))),
                      PathLine(XPosixTrash::MakeTrashInfo(originals[content == "one" ? 0 : 1], 0)))
                << name.size();
        }
        EXPECT_EQ(contents, (std::set<std::string>{"one", "two"})) << name.size();
    }
}

TEST_F(XPosixTrashTest, ALinkIsTrashedItself) {
    Folder("real");
    Link("link", "real");
    ASSERT_EQ(XPosixTrash::MoveToTrash(P("link").c_str()), VError(0));
    EXPECT_TRUE(Present(P("real")));
    struct stat status;
    ASSERT_EQ(::lstat(Trash("files/link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

TEST_F(XPosixTrashTest, AFailureLeavesTheObjectAndNoInfoBehind) {
    struct Case {
        const char* op;
        int error;
    };
    const std::vector<Case> cases = {{"rename", EIO}, {"write", ENOSPC}, {"open", EACCES}, {"mkdir", EROFS}};
    for (const Case& c : cases) {
        Folder("victim");
        ::system(("rm -rf '" + P("data/Trash") + "'").c_str());
        VError result;
        {
            StPosixFault fault(c.op, c.error);
            result = XPosixTrash::MoveToTrash(P("victim").c_str());
        }
        EXPECT_EQ(result, MakePosixError(c.error)) << c.op;
        EXPECT_TRUE(Present(P("victim"))) << c.op;
        EXPECT_FALSE(Present(Trash("info/victim.trashinfo"))) << c.op;
        ASSERT_EQ(::rmdir(P("victim").c_str()), 0);
    }
    EXPECT_EQ(XPosixTrash::MoveToTrash(P("absent").c_str()), MakePosixError(ENOENT));
}

// Another device: the volume's own .Trash-$uid, with the path relative to the volume's top.
TEST_F(XPosixTrashTest, AnotherDeviceUsesTheVolumeTrash) {
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fRoot.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a device of its own";
    char pattern[] = "/dev/shm/vela-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string top = "/dev/shm";
    std::string object = std::string(pattern) + "/obj";
    ASSERT_EQ(::mkdir(object.c_str(), 0700), 0);
    const std::string volumeTrash = top + "/.Trash-" + std::to_string(::getuid());
    bool hadTrash = Present(volumeTrash);
    std::string name = object.substr(object.rfind('/', object.rfind('/') - 1) + 1); // "vela-trash-XXXXXX/obj"
    ASSERT_EQ(XPosixTrash::MoveToTrash(object.c_str()), VError(0));
    EXPECT_FALSE(Present(object));
    EXPECT_TRUE(Present(volumeTrash + "/files/obj") || !hadTrash);
    // The name may clash with an earlier run's leftovers: find this run's info by its path.
    std::string found;
    for (int attempt = 1; attempt < 50 && found.empty(); ++attempt) {
        std::string info = Read(volumeTrash + "/info/" + XPosixTrash::NameForAttempt("obj", attempt) + ".trashinfo");
        if (PathLine(info) == name) found = XPosixTrash::NameForAttempt("obj", attempt);
    }
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(ModeOf(volumeTrash), mode_t(0700));
    if (!found.empty()) {
        ::rmdir((volumeTrash + "/files/" + found).c_str());
        ::unlink((volumeTrash + "/info/" + found + ".trashinfo").c_str());
    }
    ::rmdir(pattern);
    if (!hadTrash) (void)std::system(("rm -rf '" + volumeTrash + "'").c_str());
    EXPECT_FALSE(Present(Trash("files/obj")));
}

TEST_F(XPosixTrashTest, NoTrashOnEitherDeviceLeavesTheObject) {
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fRoot.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a device of its own";
    const std::string volumeTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    if (Present(volumeTrash)) GTEST_SKIP() << "a volume trash is already there";
    char pattern[] = "/dev/shm/vela-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    VError result;
    {
        // Neither the volume's trash nor the home trash can be made.
        StPosixFault fault("mkdir", EACCES, 1, 100);
        result = XPosixTrash::MoveToTrash(pattern);
    }
    EXPECT_EQ(result, MakePosixError(EACCES));
    EXPECT_TRUE(Present(pattern));
    EXPECT_FALSE(Present(Trash("files")));
    ::rmdir(pattern);
}

// An item on a volume mounted for the test, whose top folder takes no trash (its .Trash-$uid is a plain file),
// with the home folder on another device.
class XPosixTrashAcrossDevicesTest : public XPosixTrashTest {
protected:
    void SetUp() override {
        XPosixTrashTest::SetUp();
        UseHomeTrash();
        fVolume = std::make_unique<test::StTmpfsMount>(P("vol"), "4m");
        VELA_REQUIRE_MOUNT(*fVolume);
        File("vol/.Trash-" + std::to_string(::getuid()), "not a folder");
    }
    void TearDown() override {
        fVolume.reset();
        XPosixFaults::Reset();
        XPosixTrashTest::TearDown();
    }
    // The trash folder holds files/ and info/ only: no copy half made under another name.
    std::vector<std::string> TrashFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(HomeTrash("")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<test::StTmpfsMount> fVolume;
};

TEST_F(XPosixTrashAcrossDevicesTest, AnItemGoesWholeIntoTheHomeTrashByCopy) {
    struct Case {
        const char* name;
        std::function<void()> build;
    };
    const std::vector<Case> cases = {
        {"Demo.app", [&] { Bundle("vol/Demo.app"); }},
        {"notes é.txt", [&] { File("vol/notes é.txt", "some notes", 0640); }},
        {"link", [&] { Link("vol/link", "/nowhere"); }},
    };
    for (const Case& c : cases) {
        const std::string original = P("vol/") + c.name;
        c.build();
        const auto before = test::DescribeTree(original);
        ASSERT_EQ(XPosixTrash::MoveToTrash(original.c_str()), VError(0)) << c.name;
        EXPECT_FALSE(Present(original)) << c.name;
        EXPECT_EQ(test::DescribeTree(HomeTrash("files/") + c.name), before) << c.name;
        EXPECT_EQ(PathLine(Read(HomeTrash("info/") + c.name + ".trashinfo")),
                  fRoot + "/vol/" + (c.name == std::string("notes é.txt") ? "notes%20%C3%A9.txt" : c.name))
            << c.name;
        EXPECT_EQ(TrashFolderEntries(), (std::vector<std::string>{"files", "info"})) << c.name;
    }
    EXPECT_EQ(Read(P("vol/.Trash-" + std::to_string(::getuid()))), "not a folder");
}

// Names that leave no room for the suffix of a hidden name beside them, a folder's and a file's, go whole into the
// home trash by copy under the name the trash stores them by, and nothing is left beside them.
TEST_F(XPosixTrashAcrossDevicesTest, NamesOfUpTo255BytesGoWholeIntoTheHomeTrashByCopy) {
    const std::string ownTrash = ".Trash-" + std::to_string(::getuid());
    for (const size_t length : test::kLongNameLengths) {
        for (const bool folder : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + (folder ? " folder" : " file"));
            const std::string name = test::LongName(length), original = P("vol/" + name);
            if (folder)
                Bundle("vol/" + name);
            else
                File("vol/" + name, "some notes", 0640);
            const auto before = test::DescribeTree(original);
            ASSERT_EQ(XPosixTrash::MoveToTrash(original.c_str()), VError(0));
            EXPECT_FALSE(Present(original));
            const std::string stored = XPosixTrash::NameForAttempt(name, 1);
            EXPECT_EQ(test::DescribeTree(HomeTrash("files/" + stored)), before);
            EXPECT_EQ(PathLine(Read(HomeTrash("info/" + stored + ".trashinfo"))),
                      PathLine(XPosixTrash::MakeTrashInfo(original, 0)));
            EXPECT_EQ(TrashFolderEntries(), (std::vector<std::string>{"files", "info"}));
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(P("vol")))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{ownTrash});
            std::filesystem::remove_all(HomeTrash(""));
        }
    }
}

// Each call of the move failing in turn: the item is whole in its place or whole in the trash (with its info),
// never half in either, and no copy is left under another name.
TEST_F(XPosixTrashAcrossDevicesTest, AFailureAtAnyCallLosesNothing) {
    const std::string original = P("vol/Demo.app");
    Bundle("vol/Demo.app");
    auto whole = test::DescribeTree(original);
    const std::string copy = HomeTrash("files/Demo.app");
    const std::string info = HomeTrash("info/Demo.app.trashinfo");
    for (int n = 1;; ++n) {
        XPosixFaults::Arm(XPosixFaults::kAnyCall, EIO, n);
        const VError result = XPosixTrash::MoveToTrash(original.c_str());
        const int calls = XPosixFaults::Calls(XPosixFaults::kAnyCall);
        XPosixFaults::Reset();
        const std::string where = "call " + std::to_string(n);
        const bool inPlace = Present(original);
        const bool inTrash = Present(copy);
        EXPECT_EQ(result == 0, !inPlace) << where;
        if (inTrash) {
            EXPECT_EQ(test::DescribeTree(copy), whole) << where;
            EXPECT_TRUE(Present(info)) << where;
        } else {
            EXPECT_FALSE(Present(info)) << where;
            EXPECT_EQ(test::DescribeTree(original), whole) << where;
        }
        if (Present(HomeTrash(""))) {
            EXPECT_LE(TrashFolderEntries().size(), size_t(2)) << where;
        }
        if (calls < n) {
            EXPECT_EQ(result, VError(0));
            break;
        }
        ASSERT_LT(n, 1000) << "no end to the calls";
        // Back to the start: the item in place, the trash empty.
        std::filesystem::remove_all(original);
        std::filesystem::remove_all(copy);
        std::filesystem::remove_all(info);
        Bundle("vol/Demo.app");
        whole = test::DescribeTree(original);
    }
}

// Stands in for another process that, once the original has stepped aside under a hidden name, moves it away and
// puts a folder of its own holding a precious file under that name.
struct ReplaceAside {
    static inline char sFolder[512];
    static inline char sMoved[512];
    static inline char sAside[1024];
    static inline volatile sig_atomic_t sDone = 0;
    static void Replace(int) {
        if (sDone != 0) return;
        DIR* dir = ::opendir(sFolder);
        if (dir == nullptr) return;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(".Demo.app.", 0) != 0 || name.back() != '~') continue;
            std::snprintf(sAside, sizeof sAside, "%s/%s", sFolder, name.c_str());
            sDone = test::ReplaceFolderWithPrecious(sAside, sMoved);
            break;
        }
        ::closedir(dir);
    }
};

// The original goes only once its copy is whole in the trash, and only the original: what another process puts
// under the name it stepped aside to stays.
TEST_F(XPosixTrashAcrossDevicesTest, OnlyTheOriginalIsRemovedAfterItsCopy) {
    const std::string original = P("vol/Demo.app");
    Bundle("vol/Demo.app");
    const auto whole = test::DescribeTree(original);
    std::snprintf(ReplaceAside::sFolder, sizeof ReplaceAside::sFolder, "%s", P("vol").c_str());
    std::snprintf(ReplaceAside::sMoved, sizeof ReplaceAside::sMoved, "%s", P("vol/moved").c_str());
    struct sigaction replace = {}, previous{};
    replace.sa_handler = ReplaceAside::Replace;
    ASSERT_EQ(::sigaction(SIGUSR1, &replace, &previous), 0);
    VError result;
    {
        StPosixFault race("open", -SIGUSR1, 1, 1 << 30);
        result = XPosixTrash::MoveToTrash(original.c_str());
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(ReplaceAside::sDone, 1);
    EXPECT_NE(result, VError(0));
    EXPECT_EQ(Read(std::string(ReplaceAside::sAside) + "/precious"), "p");
    EXPECT_EQ(test::DescribeTree(HomeTrash("files/Demo.app")), whole);
    EXPECT_EQ(test::DescribeTree(P("vol/moved")), whole);
}

// An item on a bind mount of the file system that holds the home trash: the same device, another mount, where the
// kernel refuses a rename into the trash as cross-device.
class XPosixTrashOnABindMountTest : public XPosixTrashTest {
protected:
    void SetUp() override {
        XPosixTrashTest::SetUp();
        UseHomeTrash();
        Folder("real");
        Folder("bound");
        fBind = std::make_unique<test::StBindMount>(P("real"), P("bound"));
        VELA_REQUIRE_MOUNT(*fBind);
    }
    void TearDown() override {
        fBind.reset();
        XPosixFaults::Reset();
        XPosixTrashTest::TearDown();
    }
    std::string OwnTrashName() const { return ".Trash-" + std::to_string(::getuid()); }

    std::unique_ptr<test::StBindMount> fBind;
};

TEST_F(XPosixTrashOnABindMountTest, AnItemGoesWholeIntoTheHomeTrashByCopy) {
    Bundle("bound/Demo.app");
    const auto before = test::DescribeTree(P("bound/Demo.app"));
    ASSERT_EQ(XPosixTrash::MoveToTrash(P("bound/Demo.app").c_str()), VError(0));
    EXPECT_FALSE(Present(P("bound/Demo.app")));
    EXPECT_EQ(test::DescribeTree(HomeTrash("files/Demo.app")), before);
    EXPECT_EQ(PathLine(Read(HomeTrash("info/Demo.app.trashinfo"))), fRoot + "/bound/Demo.app");
    EXPECT_FALSE(Present(P("bound/" + OwnTrashName())));
}

// The item's volume, for a trash of its own, ends where its mount does: a bind mount inside a file system of
// another device than the home's takes the trash at its own top, never at the top of the mount around it.
TEST_F(XPosixTrashOnABindMountTest, AVolumesTrashIsAtTheTopOfTheItemsOwnMount) {
    test::StTmpfsMount volume(P("vol"), "1m");
    VELA_REQUIRE_MOUNT(volume);
    Folder("vol/a");
    Folder("vol/b");
    test::StBindMount bind(P("vol/a"), P("vol/b"));
    VELA_REQUIRE_MOUNT(bind);
    // Where the system cannot name an entry's mount, the table of mounts does.
    for (const bool withMountIdentifiers : {true, false}) {
        SCOPED_TRACE(withMountIdentifiers ? "mount identifiers" : "table of mounts");
        Folder("vol/b/obj");
        {
            std::optional<StPosixFault> refused;
            if (!withMountIdentifiers) refused.emplace("statx", ENOSYS, 1, 1 << 30);
            ASSERT_EQ(XPosixTrash::MoveToTrash(P("vol/b/obj").c_str()), VError(0));
        }
        EXPECT_FALSE(Present(P("vol/b/obj")));
        EXPECT_TRUE(Present(P("vol/b/" + OwnTrashName() + "/files/obj")));
        EXPECT_EQ(PathLine(Read(P("vol/b/" + OwnTrashName() + "/info/obj.trashinfo"))), "obj");
        EXPECT_FALSE(Present(P("vol/" + OwnTrashName())));
        EXPECT_FALSE(Present(HomeTrash("files/obj")));
        std::filesystem::remove_all(P("vol/b/" + OwnTrashName()));
    }
}

} // namespace
} // namespace vela
