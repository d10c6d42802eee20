/*
 * Tests VFileSystem, a named root folder with an optional space budget, and VFileSystemNamespace,
 * which registers file systems by name and resolves texts of the form "/name/relative" against
 * them. The fixture builds real folders in a temporary tree: data and data/sub serve as root and
 * contents, and DATA, whose name differs only in case, serves as the place outside. Most tests
 * check that whatever is made, copied, moved, listed or resolved from a file system keeps that
 * file system. They also check that any path or link leading outside its root is refused, often
 * with VE_ACCESS_DENIED and a check that nothing changed in DATA. Fault seams make openat2 fail,
 * or time a folder swap to a mkdir call, to cover the code that runs without openat2 and during a
 * race.
 */
#include "files/VFileSystem.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileIterator.h"
#include "files/VFolder.h"
#include "files/platform/XPosixFaults.h"
#include "support/TestProcess.h"
#include "json/VJSONObject.h"

#include "TreeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

// Decodes the bytes as UTF-8 into a VString, so paths built from std::string keep any non-ASCII
// names.
VString Text(const std::string& utf8) {
    VString text;
    text.FromBlock(utf8.data(), utf8.size(), VTC_UTF_8);
    return text;
}

// Converts back to std::string through to_string, for comparison with expected text.
std::string Utf8(const VString& text) {
    return to_string(text);
}

class VFileSystemTest : public test::TempTree {
protected:
    // Every test starts with data, its subfolder data/sub, and DATA. Because DATA differs from
    // data only in case, any case-insensitive match between the two would show up as a failure.
    void SetUp() override {
        TempTree::SetUp();
        Folder("data");
        Folder("data/sub");
        Folder("DATA");
    }
    // The trailing slash makes the POSIX text a folder path.
    VRefPtr<VFolder> Dir(const std::string& relative) const {
        return VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(Text(P(relative) + "/"), FPS_POSIX)));
    }
    // Passes no error out-pointer; the test that checks creation errors calls Create directly.
    VRefPtr<VFileSystem> Make(const char* name, const std::string& relative, uint32 flags = 0, size_t budget = 0,
                              size_t used = 0) const {
        return VRefPtr<VFileSystem>::Adopt(
            VFileSystem::Create(VString(name), Dir(relative).Get(), flags, budget, used, nullptr));
    }

    test::StTestProcess fProcess;
};

// An empty name, or one holding a slash, is refused with VE_FILESYSTEM_CANNOT_CREATE and no
// object, while a name starting with a dot is accepted.
TEST_F(VFileSystemTest, NamesThatAreEmptyOrHoldASlashAreRefused) {
    struct Case {
        const char* name;
        VError expected;
    } cases[] = {{"", VE_FILESYSTEM_CANNOT_CREATE},
                 {"a/b", VE_FILESYSTEM_CANNOT_CREATE},
                 {"/", VE_FILESYSTEM_CANNOT_CREATE},
                 {".PRODUCT_RESOURCES", VE_OK}};
    for (const auto& c : cases) {
        StErrorContextInstaller errors;
        // Preset to a value no row expects, so each row shows that Create writes its answer, VE_OK
        // included.
        VError error = 12345;
        VRefPtr<VFileSystem> fs =
            VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString(c.name), Dir("data").Get(), 0, 0, 0, &error));
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(fs.Get() == nullptr, c.expected != VE_OK) << c.name;
        // Rows that succeed skip the checks on pushed errors.
        if (c.expected == VE_OK) continue;
        const auto& pushed = errors.GetContext()->GetErrors();
        // A refusal pushes exactly one error, whose "name" parameter carries the refused name.
        ASSERT_EQ(pushed.size(), 1u) << c.name;
        VString param;
        pushed[0]->GetParameters()->GetProperty("name").GetString(param);
        EXPECT_EQ(Utf8(param), c.name);
    }
}

// The available count never wraps below zero nor climbs above the budget.
TEST_F(VFileSystemTest, BudgetsAreKeptWithoutWrapping) {
    // Available is the budget minus the amount used, held at zero. With budget 100 and 60 used it
    // is 40, so a request of 50 is refused and leaves 40, while one of 40 succeeds and leaves 0.
    // With 150 used it is 0, and a request of 1 is refused. Giving back more than was taken stops
    // at the full budget, even for SIZE_MAX. A budget of 0 grants any request and reports 0, and
    // without FS_CAN_REQUEST_SPACE both calls are refused.
    struct Case {
        const char* what;
        uint32 flags;
        size_t budget, used;
        bool request; // else relinquish
        size_t n;
        VError expected;
        size_t availableAfter;
    } cases[] = {
        {"read-only request", 0, 100, 0, true, 1, VE_FILESYSTEM_REFUSED, 100},
        {"read-only relinquish", 0, 100, 0, false, 1, VE_FILESYSTEM_REFUSED, 100},
        {"no budget", FS_CAN_REQUEST_SPACE, 0, 0, true, size_t(1) << 40, VE_OK, 0},
        {"over budget", FS_CAN_REQUEST_SPACE, 100, 60, true, 50, VE_FILESYSTEM_OVER_BUDGET, 40},
        {"exactly what is left", FS_CAN_REQUEST_SPACE, 100, 60, true, 40, VE_OK, 0},
        {"used beyond the budget", FS_CAN_REQUEST_SPACE, 100, 150, true, 1, VE_FILESYSTEM_OVER_BUDGET, 0},
        {"given back", FS_CAN_REQUEST_SPACE, 100, 60, false, 30, VE_OK, 70},
        {"more given back than taken", FS_CAN_REQUEST_SPACE, 100, 60, false, 500, VE_OK, 100},
        {"huge given back", FS_CAN_REQUEST_SPACE, 100, 60, false, SIZE_MAX, VE_OK, 100},
    };
    for (const auto& c : cases) {
        VRefPtr<VFileSystem> fs = Make("data", "data", c.flags, c.budget, c.used);
        ASSERT_TRUE(fs) << c.what;
        // The row chooses between Request and Relinquish, which both answer with a VError.
        EXPECT_EQ(c.request ? fs->Request(c.n) : fs->Relinquish(c.n), c.expected) << c.what;
        EXPECT_EQ(fs->GetAvailable(), c.availableAfter) << c.what;
    }
}

// Four threads each ask 1000 times for one unit against a budget of 3000, so 4000 requests compete
// for 3000 units. Exactly 3000 must be granted with nothing left, which fails if two requests can
// take the same unit.
TEST_F(VFileSystemTest, TasksRequestingAtOnceNeverOverspend) {
    VRefPtr<VFileSystem> fs = Make("data", "data", FS_CAN_REQUEST_SPACE, 3000, 0);
    // Atomic, so the count kept from all threads is exact.
    std::atomic<size_t> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (fs->Request(1) == VE_OK) granted.fetch_add(1);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(granted.load(), 3000u);
    EXPECT_EQ(fs->GetAvailable(), 0u);
}

// A text is parsed only if it starts with a slash, names a registered file system and goes on with
// a slash, so "/data" alone is refused. Parent steps are resolved inside the root
// ("/data/sub/../a.txt" gives "a.txt"), and any step that climbs out of it is refused, even when
// it comes back in through DATA.
TEST_F(VFileSystemTest, PathsWithANameResolveInsideTheRootOnly) {
    // A namespace with no parent to search.
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("data"), Dir("data").Get(), 0), VE_OK);
    struct Case {
        const char* text;
        bool parsed;
        const char* relative;
    } cases[] = {
        {"/data/a/b.txt", true, "a/b.txt"},
        {"/data/", true, ""},
        {"/data/sub/", true, "sub/"},
        {"/data/sub/../a.txt", true, "a.txt"},
        {"/data", false, ""},
        {"/data/../x.txt", false, ""},
        {"/data/sub/../../x.txt", false, ""},
        {"/data/../DATA/x.txt", false, ""},
        {"/missing/a.txt", false, ""},
        {"data/a.txt", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        VRefPtr<VFileSystem> fs;
        VString relative;
        EXPECT_EQ(ns->ParsePathWithFileSystem(VString(c.text), fs, relative, 0), c.parsed) << c.text;
        // On refusal, neither the file system nor the relative text is checked.
        if (!c.parsed) continue;
        EXPECT_EQ(Utf8(fs->GetName()), "data") << c.text;
        EXPECT_EQ(Utf8(relative), c.relative) << c.text;
    }
}

// RetainFile and RetainFolder resolve the same kind of text as ParsePathWithFileSystem and hand
// back objects carrying the file system found. Writing through the file reaches the real file
// under data/sub.
TEST_F(VFileSystemTest, FilesAndFoldersFoundByNameStayInTheirFileSystem) {
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("data"), Dir("data").Get(), 0), VE_OK);
    VRefPtr<VFileSystem> fs = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("data"), 0));

    VRefPtr<IFile> file = VRefPtr<IFile>::Adopt(ns->RetainFile(VString("/data/sub/f.txt"), nullptr, 0, false));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetFileSystem(), fs.Get());
    EXPECT_EQ(Utf8(file->GetPathWithFileSystem()), "/data/sub/f.txt");
    EXPECT_EQ(file->SetContent("x", 1), VE_OK);
    EXPECT_EQ(Read(P("data/sub/f.txt")), "x");

    VRefPtr<IFolder> folder = VRefPtr<IFolder>::Adopt(ns->RetainFolder(VString("/data/sub"), nullptr, 0, false));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetFileSystem(), fs.Get());
    // A folder found from text without a trailing slash reports its path with one.
    EXPECT_EQ(Utf8(folder->GetPathWithFileSystem()), "/data/sub/");

    // RetainFile refuses texts that name a folder, the root itself, a step out of the root, or an
    // unknown file system.
    const char* refused[] = {"/data/sub/", "/data/", "/data/../x.txt", "/other/x.txt", "/data/../DATA/x.txt"};
    for (const char* text : refused)
        EXPECT_EQ(ns->RetainFile(VString(text), nullptr, 0, false), nullptr) << text;
    EXPECT_EQ(ns->RetainFolder(VString("/data/../DATA"), nullptr, 0, false), nullptr);
}

// A folder in a file system derives nothing outside its root, also through a sibling differing only by case.
TEST_F(VFileSystemTest, RelativesLeavingTheRootAreRefused) {
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetFileSystem(), fs.Get());
    // Both texts climb out of the root, one of them toward DATA, so both give null.
    EXPECT_EQ(root->RetainRelativeFolder(VString("../DATA/"), FPS_POSIX), nullptr);
    EXPECT_EQ(root->RetainRelativeFolder(VString("sub/../../"), FPS_POSIX), nullptr);
    EXPECT_EQ(root->_RetainRelativeIFile(VString("../x.txt"), FPS_POSIX), nullptr);
    // IsAuthorized tells whether a path lies beneath the root; DATA is refused even though it
    // differs only in case.
    EXPECT_FALSE(fs->IsAuthorized(VFilePath(Text(P("DATA/x.txt")), FPS_POSIX)));
    EXPECT_TRUE(fs->IsAuthorized(VFilePath(Text(P("data/x.txt")), FPS_POSIX)));

    // An absolute-looking text is still read inside the root.
    VRefPtr<IFile> inside = VRefPtr<IFile>::Adopt(root->_RetainRelativeIFile(VString("/etc/passwd"), FPS_POSIX));
    ASSERT_TRUE(inside);
    // The leading slash is read from the root, so the file found lies inside it.
    EXPECT_TRUE(fs->IsAuthorized(inside->GetPath()));

    auto* rootFolder = dynamic_cast<VFolder*>(root.Get());
    ASSERT_NE(rootFolder, nullptr);
    // With true, the root has no parent to give. With false, its parent outside the root is handed
    // out, still carrying the file system.
    EXPECT_EQ(rootFolder->RetainParentFolder(true), nullptr);
    VRefPtr<VFolder> outside = VRefPtr<VFolder>::Adopt(rootFolder->RetainParentFolder(false));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->GetFileSystem(), fs.Get());
    VRefPtr<VFolder> sub = VRefPtr<VFolder>::Adopt(rootFolder->RetainRelativeFolderObject(VString("sub/"), FPS_POSIX));
    ASSERT_TRUE(sub);
    // Climbing from sub with true stops at the root, which is inside and so is handed out.
    VRefPtr<VFolder> back = VRefPtr<VFolder>::Adopt(sub->RetainParentFolder(true));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFileSystem(), fs.Get());
}

// What a copy, move, rename or listing hands back stays in the file system it came from, also out of the root; a
// link listed as what it leads to is not handed out when that lies outside the root.
TEST_F(VFileSystemTest, ResultsKeepTheFileSystemAndListingsStayInTheRoot) {
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<VFolder> root = VRefPtr<VFolder>::Adopt(dynamic_cast<VFolder*>(fs->RetainRootFolder()));
    ASSERT_TRUE(root);
    File("data/f.txt", "f");
    Folder("data/a");
    Folder("data/b");
    Folder("DATA/outside");
    File("DATA/outside.txt", "o");
    Link("data/out", P("DATA/outside"));
    Link("data/out.txt", P("DATA/outside.txt"));
    Link("data/in", P("data/b"));

    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(root->RetainRelativeFile(VString("f.txt"), FPS_POSIX));
    ASSERT_TRUE(file);
    VFile* out = nullptr;
    // A copy made inside the root carries the file system.
    ASSERT_EQ(file->CopyTo(VFilePath(Text(P("data/g.txt")), FPS_POSIX), &out), VE_OK);
    VRefPtr<VFile> copy = VRefPtr<VFile>::Adopt(out);
    EXPECT_EQ(copy->GetFileSystem(), fs.Get());
    ASSERT_EQ(copy->Move(VFilePath(Text(P("data/a/h.txt")), FPS_POSIX), &out), VE_OK);
    VRefPtr<VFile> moved = VRefPtr<VFile>::Adopt(out);
    EXPECT_EQ(moved->GetFileSystem(), fs.Get());
    // Moving the file out into DATA still hands back an object that carries the file system.
    ASSERT_EQ(moved->Move(VFilePath(Text(P("DATA/h.txt")), FPS_POSIX), &out), VE_OK);
    VRefPtr<VFile> left = VRefPtr<VFile>::Adopt(out);
    EXPECT_EQ(left->GetFileSystem(), fs.Get());

    VRefPtr<VFolder> a = VRefPtr<VFolder>::Adopt(root->RetainRelativeFolderObject(VString("a/"), FPS_POSIX));
    ASSERT_TRUE(a);
    VFolder* folderOut = nullptr;
    // Rename and folder Move hand back new objects through their out-pointers, each carrying the
    // file system.
    ASSERT_EQ(a->Rename(VString("c"), &folderOut), VE_OK);
    VRefPtr<VFolder> renamed = VRefPtr<VFolder>::Adopt(folderOut);
    EXPECT_EQ(renamed->GetFileSystem(), fs.Get());
    VRefPtr<VFolder> b = VRefPtr<VFolder>::Adopt(root->RetainRelativeFolderObject(VString("b/"), FPS_POSIX));
    ASSERT_EQ(renamed->Move(*b, &folderOut), VE_OK);
    VRefPtr<VFolder> movedFolder = VRefPtr<VFolder>::Adopt(folderOut);
    EXPECT_EQ(movedFolder->GetFileSystem(), fs.Get());

    std::vector<std::string> names;
    // Lists files and folders with links resolved. Every entry must carry the file system and have
    // a POSIX path under data.
    root->Iterate(
        [&](IFileAttributeAccessor* entry) {
            IFileSystemObject* object =
                entry->GetFile() != nullptr ? static_cast<IFileSystemObject*>(entry->GetFile()) : entry->GetFolder();
            EXPECT_EQ(object->GetFileSystem(), fs.Get()) << Utf8(object->GetPath().GetPath());
            VString posix;
            object->GetPath().GetPosixPath(posix);
            names.push_back(Utf8(posix));
            return true;
        },
        FI_WANT_FILES | FI_WANT_FOLDERS | FI_RESOLVE_ALIASES);
    for (const std::string& name : names)
        EXPECT_EQ(name.rfind(P("data/"), 0), 0u) << name;
    // The link "in" leads to data/b and is listed as that folder, while the links to DATA/outside
    // and DATA/outside.txt are left out.
    EXPECT_NE(std::find(names.begin(), names.end(), P("data/b/")), names.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), P("DATA/outside/")), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), P("DATA/outside.txt")), 0);
}

// A link is followed only as far as the root: one that leads outside hands out nothing, whatever the text looks
// like, while one that stays inside (written relative or absolute) works as the place it leads to.
TEST_F(VFileSystemTest, LinksLeadingOutOfTheRootAreRefused) {
    // Links of each kind, absolute and relative, to files and to folders, some leading out of data
    // and some staying in it.
    File("data/sub/f.txt", "inside");
    File("DATA/x.txt", "outside");
    Link("data/out", "/");
    Link("data/up", "../DATA");
    Link("data/out.txt", P("DATA/x.txt"));
    Link("data/sub/back", "../../DATA/x.txt");
    Link("data/in", P("data/sub"));
    Link("data/rel", "sub");
    Link("data/rel.txt", "sub/f.txt");
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("data"), Dir("data").Get(), 0), VE_OK);
    struct Case {
        const char* text;
        const char* content; // null: refused; "" a file not made yet
    } cases[] = {
        {"/data/out/etc/hostname", nullptr}, {"/data/out/no-such-file", nullptr}, {"/data/up/x.txt", nullptr},
        {"/data/out.txt", nullptr},          {"/data/sub/back", nullptr},         {"/data/in/f.txt", "inside"},
        {"/data/rel/f.txt", "inside"},       {"/data/rel.txt", "inside"},         {"/data/sub/f.txt", "inside"},
        {"/data/sub/new.txt", ""},
    };
    // A file comes back exactly when the row gives content. A file in an existing folder inside
    // the root comes back even though it has not been made yet.
    for (const auto& c : cases) {
        VRefPtr<IFile> file = VRefPtr<IFile>::Adopt(ns->RetainFile(VString(c.text), nullptr, 0, false));
        ASSERT_EQ(file.Get() != nullptr, c.content != nullptr) << c.text;
        // Refused rows and the file not yet made are not read.
        if (c.content == nullptr || *c.content == 0) continue;
        VString content;
        StErrorContextInstaller errors;
        EXPECT_EQ(file->GetContentAsString(content), VE_OK) << c.text;
        EXPECT_EQ(Utf8(content), c.content) << c.text;
    }
    VRefPtr<VFileSystem> fs = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("data"), 0));
    // The path through the out link is not authorized, even though its text lies under data.
    EXPECT_FALSE(fs->IsAuthorized(VFilePath(Text(P("data/out/etc/hostname")), FPS_POSIX)));
    EXPECT_EQ(ns->RetainFolder(VString("/data/out/etc"), nullptr, 0, false), nullptr);
    EXPECT_EQ(ns->RetainFolder(VString("/data/up"), nullptr, 0, false), nullptr);
    VRefPtr<IFolder> in = VRefPtr<IFolder>::Adopt(ns->RetainFolder(VString("/data/in"), nullptr, 0, false));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->GetFileSystem(), fs.Get());
    VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    // Links refused when named by text to the namespace are also refused when named relative to
    // the root folder.
    EXPECT_EQ(root->RetainRelativeFolder(VString("out/etc/"), FPS_POSIX), nullptr);
    EXPECT_EQ(root->_RetainRelativeIFile(VString("up/x.txt"), FPS_POSIX), nullptr);
    // A file below a link that stays inside is handed out.
    VRefPtr<IFile> viaLink = VRefPtr<IFile>::Adopt(in->_RetainRelativeIFile(VString("f.txt"), FPS_POSIX));
    EXPECT_TRUE(viaLink);

    // Objects made from one of the file system's keep it, also where they lead out of the root; a copy or a move
    // through a link out of the root hands back a file outside it, still in the file system.
    auto* rootFolder = dynamic_cast<VFolder*>(root.Get());
    ASSERT_NE(rootFolder, nullptr);
    // Built directly from the root folder and a relative text, a file keeps the file system even
    // when a link takes it outside.
    EXPECT_EQ(VFile(*rootFolder, VString("out/etc/hostname"), FPS_POSIX).GetFileSystem(), fs.Get());
    EXPECT_EQ(VFile(*rootFolder, VString("rel/f.txt"), FPS_POSIX).GetFileSystem(), fs.Get());
    VRefPtr<VFile> inside = VRefPtr<VFile>::Adopt(rootFolder->RetainRelativeFile(VString("sub/f.txt"), FPS_POSIX));
    ASSERT_TRUE(inside);
    // Named through the out link, this destination resolves outside the root, yet the copy below
    // succeeds and its result keeps the file system.
    const VFilePath outside(Text(P("data/out") + P("DATA/copy.txt")), FPS_POSIX);
    VFile* copy = nullptr;
    ASSERT_EQ(inside->CopyTo(outside, &copy), VE_OK);
    EXPECT_EQ(copy->GetFileSystem(), fs.Get());
    // Releases the reference handed back through the out-pointer.
    ReleaseRefCountable(&copy);
    VFile* moved = nullptr;
    ASSERT_EQ(inside->Move(VFilePath(Text(P("data/out") + P("DATA/moved.txt")), FPS_POSIX), &moved), VE_OK);
    EXPECT_EQ(moved->GetFileSystem(), fs.Get());
    ReleaseRefCountable(&moved);
    // A file outside the root, built with the file system, is moved back inside through the
    // relative link rel.
    VRefPtr<VFile> back = VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(P("DATA/moved.txt")), FPS_POSIX), fs.Get()));
    VFile* home = nullptr;
    ASSERT_EQ(back->Move(VFilePath(Text(P("data/rel/f.txt")), FPS_POSIX), &home), VE_OK);
    EXPECT_EQ(home->GetFileSystem(), fs.Get());
    ReleaseRefCountable(&home);
}

// A root given through a link is the folder it leads to: what a listing hands out by its real path is in the file
// system as much as what is named through the link, and a link leading out is refused either way.
TEST_F(VFileSystemTest, ARootGivenThroughALinkHoldsWhatListingsHandOut) {
    File("data/in.txt", "in");
    File("data/sub/f.txt", "f");
    File("DATA/x.txt", "outside");
    Link("data/out.txt", P("DATA/x.txt"));
    // rootlink is a relative link to data, and the file system is registered on the link rather
    // than on data.
    Link("rootlink", "data");
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("fs"), Dir("rootlink").Get(), 0), VE_OK);
    VRefPtr<VFileSystem> fs = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("fs"), 0));
    VRefPtr<VFolder> root = VRefPtr<VFolder>::Adopt(dynamic_cast<VFolder*>(fs->RetainRootFolder()));
    ASSERT_TRUE(root);

    std::map<std::string, VError> reads;
    // Lists the root's files. in.txt can be read and rewritten, while out.txt, a link to DATA, is
    // refused with VE_ACCESS_DENIED and DATA stays unchanged. Both files carry the file system and
    // report a path under "/fs/".
    for (VFileIterator file(root.Get(), FI_WANT_FILES); file.IsValid(); ++file) {
        EXPECT_EQ(file->GetFileSystem(), fs.Get());
        VString name, content;
        file->GetPath().GetName(name);
        StErrorContextInstaller errors(false, true);
        reads[Utf8(name)] = file->GetContentAsString(content);
        // Writing is tried only where the read succeeded.
        if (reads[Utf8(name)] == VE_OK) {
            EXPECT_EQ(file->SetContent("new", 3), VE_OK) << Utf8(name);
        }
        EXPECT_EQ(Utf8(file->GetPathWithFileSystem()), "/fs/" + Utf8(name));
    }
    EXPECT_EQ(reads, (std::map<std::string, VError>{{"in.txt", VE_OK}, {"out.txt", VE_ACCESS_DENIED}}));
    EXPECT_EQ(Read(P("data/in.txt")), "new");
    EXPECT_EQ(Read(P("DATA/x.txt")), "outside");

    // The only folder in data is sub, so it is the first folder listed, and a file taken from it
    // is written through.
    VFolderIterator sub(root.Get(), FI_WANT_FOLDERS);
    ASSERT_TRUE(sub.IsValid());
    EXPECT_EQ(sub->GetFileSystem(), fs.Get());
    VRefPtr<VFile> inSub = VRefPtr<VFile>::Adopt(sub->RetainRelativeFile(VString("f.txt"), FPS_POSIX));
    ASSERT_TRUE(inSub);
    EXPECT_EQ(inSub->GetFileSystem(), fs.Get());
    EXPECT_EQ(inSub->SetContent("g", 1), VE_OK);
    EXPECT_EQ(Read(P("data/sub/f.txt")), "g");

    VRefPtr<IFile> named = VRefPtr<IFile>::Adopt(ns->RetainFile(VString("/fs/in.txt"), nullptr, 0, false));
    ASSERT_TRUE(named);
    VString content;
    EXPECT_EQ(named->GetContentAsString(content), VE_OK);
    EXPECT_EQ(Utf8(content), "new");
    // Named through the namespace, out.txt gives no file at all.
    EXPECT_EQ(ns->RetainFile(VString("/fs/out.txt"), nullptr, 0, false), nullptr);
}

// A file handed out while its path stayed inside, whose folder is then swapped for a link out of the root: every
// open of it goes where the path leads at that moment, and is refused there, with openat2 and without it.
TEST_F(VFileSystemTest, ALinkSwappedInAfterAFileWasHandedOutIsRefusedWhenItIsOpened) {
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    // Returns the file as a VFile so the uses can call its members.
    auto fileIn = [&](const char* relative) {
        VRefPtr<IFile> file = VRefPtr<IFile>::Adopt(root->_RetainRelativeIFile(VString(relative), FPS_POSIX));
        return VRefPtr<VFile>(dynamic_cast<VFile*>(file.Get()));
    };
    using Use = std::function<VError(const VFile&)>;
    // Seven ways to read, open, write or create a file, each answering with a VError.
    const std::pair<const char*, Use> uses[] = {
        {"read whole",
         [](const VFile& f) {
             VString text;
             return f.GetContentAsString(text);
         }},
        {"open", [](const VFile& f) { return f.Open(FA_READ, nullptr); }},
        {"open creating",
         [](const VFile& f) { return f.Open(FA_READ_WRITE, nullptr, FO_FOLLOW_LINK | FO_CREATE_IF_NOT_FOUND); }},
        {"save", [](const VFile& f) { return f.SetContent("new", 3); }},
        {"append", [](const VFile& f) { return f.AppendContent("new", 3); }},
        {"create", [](const VFile& f) { return f.Create(FO_DEFAULT); }},
        {"create replacing", [](const VFile& f) { return f.Create(FO_OVERWRITE); }},
    };
    // Every use runs once with openat2 and once with it made to fail with ENOSYS.
    for (const bool withOpenat2 : {true, false}) {
        for (const auto& [name, use] : uses) {
            SCOPED_TRACE(std::string(name) + (withOpenat2 ? "" : " without openat2"));
            // Rebuilds the tree for each use, so earlier writes and links do not carry over.
            std::filesystem::remove_all(P("data/sub"));
            std::filesystem::remove_all(P("data/kept"));
            std::filesystem::remove_all(P("DATA"));
            Folder("data/sub");
            Folder("DATA");
            File("data/sub/f.txt", "inside");
            File("DATA/f.txt", "outside");
            // Three files taken while sub is still a real folder: one that exists, one that is
            // missing, and one whose folder is missing too.
            VRefPtr<VFile> existing = fileIn("sub/f.txt");
            VRefPtr<VFile> missing = fileIn("sub/new.txt");
            VRefPtr<VFile> deep = fileIn("sub/deep/new.txt");
            ASSERT_TRUE(existing && missing && deep);
            ASSERT_EQ(existing->GetFileSystem(), fs.Get());
            // Moves the real folder away and puts a link to DATA in its place, after the files
            // were handed out.
            ASSERT_EQ(::rename(P("data/sub").c_str(), P("data/kept").c_str()), 0);
            Link("data/sub", P("DATA"));
            StErrorContextInstaller errors(false, true);
            // Arms the seam so that openat2 fails with ENOSYS for the calls that follow.
            if (!withOpenat2) XPosixFaults::Arm("openat2", ENOSYS, 1, 1 << 30);
            for (const VRefPtr<VFile>& file : {existing, missing, deep}) {
                const VError result = use(*file);
                // Every use on every file must be refused, since the path now leads outside.
                EXPECT_EQ(result, VE_ACCESS_DENIED) << to_string(file->GetPath().GetPath());
            }
            // Disarmed after each stretch so that the tree setup is not affected.
            XPosixFaults::Reset();
            EXPECT_EQ(Read(P("DATA/f.txt")), "outside");
            // DATA must still hold only f.txt, which shows nothing was made outside.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(P("DATA")), {}), 1) << "made outside";
            // The same swap with a link that stays inside keeps working.
            ASSERT_EQ(::unlink(P("data/sub").c_str()), 0);
            Link("data/sub", "kept");
            if (!withOpenat2) XPosixFaults::Arm("openat2", ENOSYS, 1, 1 << 30);
            // A link to kept stays inside, so the use works. Plain "create" runs on the missing
            // file and the other uses on the existing one.
            EXPECT_EQ(use(std::string(name) == "create" ? *missing : *existing), VE_OK);
            XPosixFaults::Reset();
            // A file in the root itself too.
            std::filesystem::remove(P("data/top.txt"));
            // For "create" the file is left absent so that creating it works; the other uses need
            // it to exist.
            if (std::string(name) != "create") File("data/top.txt", "top");
            if (!withOpenat2) XPosixFaults::Arm("openat2", ENOSYS, 1, 1 << 30);
            EXPECT_EQ(use(*fileIn("top.txt")), VE_OK);
            XPosixFaults::Reset();
        }
    }
}

// Stands in for another process that swaps the folder sSub for a link to sOutside (moving the folder to sKept), at
// a chosen call of the fault seam.
struct SwapFolderForLink {
    // Static storage lets the handler, which only receives the signal number, reach the paths.
    // They are filled before the handler is installed.
    static inline char sSub[512];
    static inline char sKept[512];
    static inline char sOutside[512];
    // Results are ignored because the handler cannot report them; the test checks the swap by
    // looking for data/kept.
    static void Swap(int) {
        (void)::rename(sSub, sKept);
        (void)::symlink(sOutside, sSub);
    }
};

// The folders a save makes for its file are made one inside the other beneath the root: a link swapped in for a
// folder on the way while they are being made takes none of them outside.
TEST_F(VFileSystemTest, FoldersASaveMakesStayBeneathTheRootWhenALinkIsSwappedIn) {
    // DATA/a exists so that a folder made through the link would land inside it and show up in the
    // emptiness check.
    Folder("DATA/a");
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    // Neither sub/a nor sub/a/b exists yet, so the save has to make both folders.
    VRefPtr<IFile> file = VRefPtr<IFile>::Adopt(root->_RetainRelativeIFile(VString("sub/a/b/new.txt"), FPS_POSIX));
    ASSERT_TRUE(file);
    // Copies the paths into the fixed buffers the handler reads.
    std::snprintf(SwapFolderForLink::sSub, sizeof SwapFolderForLink::sSub, "%s", P("data/sub").c_str());
    std::snprintf(SwapFolderForLink::sKept, sizeof SwapFolderForLink::sKept, "%s", P("data/kept").c_str());
    std::snprintf(SwapFolderForLink::sOutside, sizeof SwapFolderForLink::sOutside, "%s", P("DATA").c_str());
    struct sigaction swap = {}, previous{};
    swap.sa_handler = SwapFolderForLink::Swap;
    // Installs the handler for SIGUSR1 and keeps the previous one to restore after the block.
    ASSERT_EQ(::sigaction(SIGUSR1, &swap, &previous), 0);
    {
        StErrorContextInstaller errors(false, true);
        // For the scope of the block, StPosixFault ties SIGUSR1 to the mkdir seam, so the swap
        // happens while the save is making its folders.
        StPosixFault race("mkdir", -SIGUSR1);
        // The save is refused once its chain of folders leads outside.
        EXPECT_EQ(file->SetContent("new", 3), VE_ACCESS_DENIED);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
    // Confirms that the swap took place; without it the test would prove nothing.
    EXPECT_TRUE(Present(P("data/kept"))) << "the swap was not made";
    // Nothing was made under DATA/a.
    EXPECT_TRUE(std::filesystem::is_empty(P("DATA/a"))) << "made outside";
}

// An alias in a file system resolves to a target in the same file system, and only beneath its root: one leading
// out is refused and kept, also when invalid aliases are to be deleted.
TEST_F(VFileSystemTest, AnAliasResolvesInsideItsFileSystemOnly) {
    File("data/sub/f.txt", "f");
    File("DATA/x.txt", "outside");
    // A relative link that stays inside, and an absolute one that leads to DATA.
    Link("data/in", "sub/f.txt");
    Link("data/out", P("DATA/x.txt"));
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<VFile> in = VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(P("data/in")), FPS_POSIX), fs.Get()));
    // Resolving replaces in's path with its target inside the root and keeps the file system.
    ASSERT_EQ(VFile::ResolveAliasFile(in, false), VE_OK);
    VString posix;
    in->GetPlatformPath(posix, FPS_POSIX);
    EXPECT_EQ(Utf8(posix), P("data/sub/f.txt"));
    EXPECT_EQ(in->GetFileSystem(), fs.Get());
    // The outside alias is refused whether or not invalid aliases are to be deleted, and the link
    // stays on disk with its path unchanged.
    for (const bool deleteIfInvalid : {false, true}) {
        VRefPtr<VFile> out = VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(P("data/out")), FPS_POSIX), fs.Get()));
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(VFile::ResolveAliasFile(out, deleteIfInvalid), VE_ACCESS_DENIED) << deleteIfInvalid;
        out->GetPlatformPath(posix, FPS_POSIX);
        EXPECT_EQ(Utf8(posix), P("data/out")) << deleteIfInvalid;
        EXPECT_TRUE(Present(P("data/out"))) << deleteIfInvalid;
    }
}

// An alias taken from a folder of a file system, a file's or a folder's, resolves in that file system: one leading
// out is refused and kept, and what one leading inside hands out derives nothing outside.
TEST_F(VFileSystemTest, AnAliasTakenFromAFolderKeepsItsFileSystem) {
    File("DATA/s", "outside");
    Folder("data/in");
    // From data/in, "../../DATA/s" leads to DATA/s, outside the root.
    Link("data/in/fl", "../../DATA/s");
    Link("data/li", "in");
    Link("data/in/lo", "../../DATA");
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<VFolder> root = VRefPtr<VFolder>::Adopt(dynamic_cast<VFolder*>(fs->RetainRootFolder()));
    VRefPtr<VFolder> in = VRefPtr<VFolder>::Adopt(root->RetainRelativeFolderObject(VString("in/"), FPS_POSIX));
    ASSERT_TRUE(root && in);
    StErrorContextInstaller errors(false, true);

    // Refused, and the link stays on disk.
    EXPECT_FALSE(VRefPtr<VFile>::Adopt(VFile::CreateAndResolveAlias(*in, VString("fl"), FPS_POSIX)));
    EXPECT_TRUE(Present(P("data/in/fl")));

    // li leads to the folder in, inside the root, so it resolves and keeps the file system.
    VRefPtr<VFolder> li = VRefPtr<VFolder>::Adopt(VFolder::CreateAndResolveAlias(*root, VString("li")));
    ASSERT_TRUE(li);
    EXPECT_EQ(li->GetPosixPathBytes(), P("data/in/"));
    EXPECT_EQ(li->GetFileSystem(), fs.Get());
    // lo inside in leads to DATA, so nothing is derived through it.
    EXPECT_FALSE(VRefPtr<VFile>::Adopt(li->RetainRelativeFile(VString("lo/x"), FPS_POSIX)));

    // ResolveAliasFolder takes this pointer's address. After each refused call, out still names
    // the link and the link remains; the object is released by hand after the loop.
    auto* out = new VFolder(VFilePath(Text(P("data/in/lo/")), FPS_POSIX), fs.Get());
    for (const bool deleteBrokenAlias : {false, true}) {
        EXPECT_EQ(VFolder::ResolveAliasFolder(&out, deleteBrokenAlias), VE_ACCESS_DENIED) << deleteBrokenAlias;
        EXPECT_EQ(out->GetPosixPathBytes(), P("data/in/lo/"));
        EXPECT_TRUE(Present(P("data/in/lo")));
    }
    out->Release();
    // DATA/s is unchanged.
    EXPECT_EQ(Read(P("DATA/s")), "outside");
}

// Whatever the file layer makes from an object of a file system carries that file system, also where it lies
// outside the root (through a link, "..", an absolute text or a parent): what it makes there is then refused.
TEST_F(VFileSystemTest, NoFactoryDropsTheFileSystemItWasGiven) {
    File("data/f.txt", "f");
    Folder("data/a");
    File("DATA/x.txt", "outside");
    // out is a relative link from data to DATA.
    Link("data/out", "../DATA");
    VRefPtr<VFileSystem> fs = Make("data", "data");
    VRefPtr<VFolder> root = VRefPtr<VFolder>::Adopt(dynamic_cast<VFolder*>(fs->RetainRootFolder()));
    ASSERT_TRUE(root);
    // Build a folder or a file from a path in the temporary tree, with the file system given.
    auto inside = [&](const std::string& relative) {
        return VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(Text(P(relative) + "/"), FPS_POSIX), fs.Get()));
    };
    auto fileIn = [&](const std::string& relative) {
        return VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(P(relative)), FPS_POSIX), fs.Get()));
    };
    using Factory = std::function<IFileSystemObject*()>;
    // Each factory makes an object lying outside the root by a different route and returns a new
    // reference, which is released after the check.
    const std::pair<const char*, Factory> factories[] = {
        {"file below a folder, through a link", [&] { return new VFile(*root, VString("out/x.txt"), FPS_POSIX); }},
        {"file below a folder, absolute", [&] { return new VFile(*root, Text(P("DATA/x.txt")), FPS_POSIX); }},
        {"folder below a folder", [&] { return new VFolder(*root, VString("../DATA"), FPS_POSIX); }},
        {"parent of the root", [&] { return root->RetainParentFolder(false); }},
        {"parent of a file outside", [&] { return fileIn("DATA/x.txt")->RetainParentFolder(false); }},
        {"file copied out",
         [&] {
             VFile* out = nullptr;
             EXPECT_EQ(fileIn("data/f.txt")->CopyTo(VFilePath(Text(P("data/out/copy.txt")), FPS_POSIX), &out), VE_OK);
             return out;
         }},
        {"folder copied out",
         [&] {
             VFolder* out = nullptr;
             EXPECT_EQ(inside("data/a")->CopyTo(*inside("data/out"), VString("copied"), &out), VE_OK);
             return out;
         }},
        {"folder moved out",
         [&] {
             VFolder* out = nullptr;
             EXPECT_EQ(inside("data/a")->Move(*inside("data/out"), &out), VE_OK);
             return out;
         }},
    };
    for (const auto& [name, factory] : factories) {
        IFileSystemObject* made = factory();
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->GetFileSystem(), fs.Get()) << name;
        made->Release();
    }
    // What such a file or folder would make or read outside is refused.
    StErrorContextInstaller errors(false, true);
    // Reading, writing and creating a folder through the out link are each refused, and DATA is
    // left as it was.
    VFile outsideFile(*root, VString("out/x.txt"), FPS_POSIX);
    VString content;
    EXPECT_EQ(outsideFile.GetContentAsString(content), VE_ACCESS_DENIED);
    EXPECT_EQ(outsideFile.SetContent("new", 3), VE_ACCESS_DENIED);
    EXPECT_EQ(VFolder(*root, VString("out/made"), FPS_POSIX).Create(), VE_ACCESS_DENIED);
    EXPECT_EQ(Read(P("DATA/x.txt")), "outside");
    EXPECT_FALSE(Present(P("DATA/made")));
}

TEST_F(VFileSystemTest, HiddenFileSystemsStopTheSearch) {
    VRefPtr<VFileSystemNamespace> top = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(top.Get()));
    // top holds h and up, both rooted at DATA; ns, whose parent is top, holds a hidden h rooted at
    // data.
    ASSERT_EQ(top->RegisterFileSystem(VString("h"), Dir("DATA").Get(), 0), VE_OK);
    ASSERT_EQ(top->RegisterFileSystem(VString("up"), Dir("DATA").Get(), 0), VE_OK);
    ASSERT_EQ(ns->RegisterFileSystem(VString("h"), Dir("data").Get(), FS_HIDDEN), VE_OK);

    // When hidden ones are skipped, the lookup for h stops at ns's hidden entry and does not go on
    // to top's h.
    EXPECT_EQ(ns->RetainFileSystem(VString("h"), FSN_SKIP_HIDDEN | FSN_SEARCH_PARENTS), nullptr);
    // Without the skip flag, ns's hidden h is found.
    VRefPtr<VFileSystem> near = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("h"), FSN_SEARCH_PARENTS));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->GetFlags(), uint32(FS_HIDDEN));
    // up lives only in top, so it is found only when parents are searched.
    EXPECT_EQ(ns->RetainFileSystem(VString("up"), 0), nullptr);
    VRefPtr<VFileSystem> up = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("up"), FSN_SEARCH_PARENTS));
    EXPECT_TRUE(up);

    VFileSystemNamespace::FileSystemMap all, visible;
    // The map holds one entry per name, so the nearer h stands for both. With hidden ones skipped,
    // h is missing altogether while up remains.
    ns->RetainMapOfFileSystems(all, FSN_SEARCH_PARENTS);
    ns->RetainMapOfFileSystems(visible, FSN_SKIP_HIDDEN | FSN_SEARCH_PARENTS);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all["h"].Get(), near.Get());
    EXPECT_EQ(visible.count("h"), 0u);
    EXPECT_EQ(visible.count("up"), 1u);

    // Once ns's h is unregistered, a lookup for h returns a file system other than the one
    // removed.
    ns->UnregisterFileSystem(VString("h"));
    VRefPtr<VFileSystem> fallBack = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString("h"), 3));
    ASSERT_TRUE(fallBack);
    EXPECT_NE(fallBack.Get(), near.Get());
}

TEST_F(VFileSystemTest, TheRootGoesWithAFileSystemThatOwnsIt) {
    Folder("owned");
    File("owned/f", "f");
    Folder("kept");
    // The reference Make returns is a temporary, destroyed at the end of each statement, before
    // the checks. With FS_DELETE_ROOT the root goes with its contents; without it the root stays.
    Make("owned", "owned", FS_DELETE_ROOT);
    Make("kept", "kept", 0);
    EXPECT_FALSE(Present(P("owned")));
    EXPECT_TRUE(Present(P("kept")));
}

} // namespace
} // namespace vela
