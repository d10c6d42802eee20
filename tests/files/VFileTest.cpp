/*
 * Tests VFile on a POSIX system against a temporary folder: creating, deleting, reading and
 * writing content, renaming, moving, copying, links and aliases, modes and times, volume space,
 * the trash, URLs and debug dumps. Each test drives a VFile and then checks the outcome with
 * direct system calls, with the errors gathered by StErrorContextInstaller (the native code first,
 * then the VFile code above it) and with a count of the entries left in the folder. StPosixFault
 * and XPosixFaults make the nth call of a named system operation fail with a chosen errno, so that
 * each step of a save or a copy can be broken in turn. VFileSaveTest covers saves of files that
 * carry extended attributes, access lists or another owner, some of them run as another user. In
 * those saves, the save writes into the old file itself when a new file beside it cannot take the
 * old one's attributes.
 */
#include "files/VFile.h"

#include "files/VFileDesc.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "support/BindMount.h"
#include "support/FileTestSupport.h"
#include "support/SmallDisk.h"
#include "values/VTime.h"

#include "TreeFixture.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>

namespace vela {
namespace {

using test::TempFolderFixture;

// The temporary-folder fixture, unchanged; fRoot is the folder that every test here works under,
// as the URL test shows.
class VFileTest : public TempFolderFixture {};

TEST_F(VFileTest, ContentRoundTripsWhateverTheName) {
    // Thirty nested names of 38 or 39 bytes each (31 fixed bytes, one or two digits, then "-éè/"
    // in UTF-8) add up to 10×38 + 20×39 = 1160 bytes, so the last name reaches well past 1000
    // bytes.
    const std::string deep = [] {
        std::string path;
        for (int i = 0; i < 30; ++i)
            path += "folder-with-a-rather-long-name-" + std::to_string(i) + "-éè/";
        return path;
    }();
    ASSERT_GT(deep.size(), 1000u);
    std::filesystem::create_directories(fRoot + "/" + deep);
    const std::string names[] = {
        "plain.txt", "café ünïcode.txt", "日本語のファイル.dat", "with:colon", ".hidden", deep + "leaf.bin",
    };
    // Each name goes through the whole cycle: absent, created empty, written, read back both by
    // the platform and by VFile, appended to, sized, mapped back to its POSIX path and deleted.
    for (const std::string& name : names) {
        auto file = File(name);
        ASSERT_TRUE(file->GetPathRef().IsValid()) << name;
        EXPECT_FALSE(file->Exists()) << name;
        EXPECT_EQ(file->Create(), VE_OK) << name;
        EXPECT_TRUE(Present(Posix(name))) << name;
        const std::string bytes = "content of " + name;
        EXPECT_EQ(file->SetContent(bytes.data(), bytes.size()), VE_OK) << name;
        EXPECT_EQ(ReadBytes(Posix(name)), bytes) << name;
        VMemoryBuffer<1024, 2, 1048576> buffer;
        EXPECT_EQ(file->GetContent(buffer), VE_OK) << name;
        EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetDataPtr()), buffer.GetDataSize()), bytes) << name;
        EXPECT_EQ(file->AppendContent("+", 1), VE_OK) << name;
        EXPECT_EQ(ReadBytes(Posix(name)), bytes + "+") << name;
        int64 size = 0;
        EXPECT_EQ(file->GetSize(&size), VE_OK);
        // The size counts the appended byte: for "plain.txt" the content "content of plain.txt" is
        // 20 bytes, so the size is 21.
        EXPECT_EQ(size, int64(bytes.size() + 1)) << name;
        VString posix;
        file->GetPlatformPath(posix, FPS_POSIX);
        EXPECT_EQ(to_string(posix), Posix(name));
        EXPECT_EQ(file->Delete(), VE_OK) << name;
        EXPECT_FALSE(Present(Posix(name))) << name;
    }
}

TEST_F(VFileTest, CreateReplacesOnlyWhenAsked) {
    WriteBytes(Posix("a"), "old");
    auto file = File("a");
    {
        // The installer gathers the errors pushed in this block, so Codes(errors) can list them in
        // order.
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(file->Create(), VE_FILE_CANNOT_CREATE);
        // A plain Create refuses an existing file with EEXIST beneath VE_FILE_CANNOT_CREATE, and
        // the old bytes are left as they were.
        EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EEXIST), VE_FILE_CANNOT_CREATE}));
        EXPECT_EQ(ReadBytes(Posix("a")), "old");
    }
    // With FO_OVERWRITE, the existing file is emptied instead.
    EXPECT_EQ(file->Create(FO_OVERWRITE), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("a")), "");
}

TEST_F(VFileTest, DeleteOfNothingSucceedsQuietlyAndAnInvalidPathFails) {
    StErrorContextInstaller errors(false, true);
    // A missing file counts as deleted, and no error is pushed.
    EXPECT_EQ(File("missing")->Delete(), VE_OK);
    EXPECT_TRUE(Codes(errors).empty());
    // A default-constructed VFilePath is invalid; deleting through it fails with only the VFile
    // code and no native code beneath it.
    VFile invalid(VFilePath{});
    EXPECT_EQ(invalid.Delete(), VE_FILE_CANNOT_DELETE);
    EXPECT_EQ(Codes(errors), std::vector<VError>{VE_FILE_CANNOT_DELETE});
}

TEST_F(VFileTest, ExistsOnlyForFilesAndLinks) {
    std::filesystem::create_directory(Posix("dir"));
    ::mkfifo(Posix("fifo").c_str(), 0600);
    WriteBytes(Posix("file"), "x");
    ::symlink("nowhere", Posix("broken").c_str());
    // A folder is no file, whether it is named without or with its trailing slash.
    EXPECT_FALSE(File("dir")->Exists());
    EXPECT_FALSE(VFile(VFilePath(Text(Posix("dir/")), FPS_POSIX)).Exists());
    EXPECT_FALSE(File("fifo")->Exists());
    EXPECT_TRUE(File("file")->Exists());
    // A dangling link still counts, because Exists judges the link and not its target.
    EXPECT_TRUE(File("broken")->Exists());
    // Deleting leaves what is no file alone.
    EXPECT_EQ(File("fifo")->Delete(), VE_OK);
    EXPECT_TRUE(Present(Posix("fifo")));
}

// A file made from a link's path names the link: deleting it removes the link, never its target.
TEST_F(VFileTest, AFileOnALinkNamesTheLink) {
    WriteBytes(Posix("target"), "keep");
    ASSERT_EQ(::symlink("target", Posix("link").c_str()), 0);
    auto link = File("link");
    // The link's path is recognised as a link, not resolved to the target file.
    EXPECT_TRUE(link->MAC_IsSymbolicLink());
    EXPECT_EQ(link->Delete(), VE_OK);
    EXPECT_FALSE(Present(Posix("link")));
    EXPECT_EQ(ReadBytes(Posix("target")), "keep");
}

// A failure at any step of replacing the content: the error names the step, the old file is as it was and
// nothing is left beside it.
TEST_F(VFileTest, AFailedSetContentLeavesTheOldFileAsItWas) {
    // op is the system call to break, error the errno it returns, nth which call of that name
    // fails, and expected the VFile code that must come back.
    struct Case {
        const char* op;
        int error;
        int nth;
        VError expected;
    };
    const Case cases[] = {
        {"open", EACCES, 1, VE_ACCESS_DENIED}, // the old file refused
        {"open", ENOSPC, 2, VE_DISK_FULL},     // the new one cannot be made
        {"pwrite", ENOSPC, 1, VE_DISK_FULL},   // a full disk
        {"fchmod", EPERM, 1, VE_FILE_CANNOT_SET_ATTRIBUTES},
        {"fsync", EIO, 1, VE_FILE_CANNOT_FLUSH},
        {"rename", EXDEV, 1, VE_FILE_CANNOT_RENAME},
        {"flock", EWOULDBLOCK, 1, VE_ACCESS_DENIED}, // another opener holds the file
    };
    const std::string bytes(10000, 'n');
    for (const Case& c : cases) {
        // Each case starts from the same 11-byte file with mode 0640, so the checks below can tell
        // whether anything changed.
        WriteBytes(Posix("a"), "old content");
        ::chmod(Posix("a").c_str(), 0640);
        StErrorContextInstaller errors(false, true);
        {
            // The fault lasts only for this block, so the reads and stats below run normally.
            StPosixFault fault(c.op, c.error, c.nth);
            EXPECT_EQ(File("a")->SetContent(bytes.data(), bytes.size()), c.expected) << c.op;
        }
        // The first error pushed is the native code; a flock that would block is reported as
        // EACCES, matching the VE_ACCESS_DENIED above it.
        EXPECT_EQ(Codes(errors).front(), PosixCode(c.error == EWOULDBLOCK ? EACCES : c.error)) << c.op;
        EXPECT_EQ(ReadBytes(Posix("a")), "old content") << c.op;
        EXPECT_EQ(std::filesystem::status(Posix("a")).permissions(), std::filesystem::perms(0640)) << c.op;
        // A single entry means the failed save left no temporary file beside a.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fRoot), {}), 1) << c.op;
    }
}

// The new content keeps the old file's mode whatever the umask, a link stays a link with its target
// replaced, and a file another opener holds locked is refused.
TEST_F(VFileTest, SetContentKeepsTheModeTheLinkAndTheLock) {
    WriteBytes(Posix("a"), "old");
    ::chmod(Posix("a").c_str(), 0666);
    // A umask of 022 would strip the group and other write bits from a newly made file, yet the
    // saved file must still read 0666.
    const mode_t saved = ::umask(022);
    EXPECT_EQ(File("a")->SetContent("new", 3), VE_OK);
    ::umask(saved);
    EXPECT_EQ(ReadBytes(Posix("a")), "new");
    EXPECT_EQ(std::filesystem::status(Posix("a")).permissions(), std::filesystem::perms(0666));

    ASSERT_EQ(::symlink("a", Posix("link").c_str()), 0);
    // Saving through the link writes the content into its target, a.
    EXPECT_EQ(File("link")->SetContent("through", 7), VE_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(Posix("link")));
    EXPECT_EQ(ReadBytes(Posix("a")), "through");

    const int held = ::open(Posix("a").c_str(), O_RDONLY | O_CLOEXEC);
    // The exclusive flock is taken through a separate open of the file, so a SetContent that
    // checks the lock is refused and "through" stays.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(File("a")->SetContent("refused", 7), VE_ACCESS_DENIED);
    ::close(held);
    EXPECT_EQ(ReadBytes(Posix("a")), "through");
}

// A disk that really fills up: content larger than the room left fails and the old file stays whole (a
// truncation first would have freed the room and then lost the old content).
TEST_F(VFileTest, SetContentOnARealFullDiskKeepsTheOldFile) {
    std::filesystem::create_directory(Posix("disk"));
    // A 64k filesystem is set up at disk; VELA_REQUIRE_MOUNT decides whether the test can go on
    // with it.
    test::StSmallDisk disk(Posix("disk"), "64k");
    VELA_REQUIRE_MOUNT(disk);
    const std::string old(20000, 'o');
    WriteBytes(Posix("disk/a"), old);
    // 20000 old bytes fit on the small disk but 100000 new ones cannot, so the real write runs out
    // of room.
    const std::string bytes(100000, 'n');
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(File("disk/a")->SetContent(bytes.data(), bytes.size()), VE_DISK_FULL);
    EXPECT_EQ(ReadBytes(Posix("disk/a")), old);
    // Only a remains on the small disk, so no partial new file is left there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Posix("disk")), {}), 1);
}

TEST_F(VFileTest, APermissionFailureIsAccessDeniedAboveTheNativeCode) {
    WriteBytes(Posix("a"), "x");
    StErrorContextInstaller errors(false, true);
    // The open of a is made to fail with EACCES.
    StPosixFault denied("open", EACCES);
    VFileDesc* desc = nullptr;
    EXPECT_EQ(File("a")->Open(FA_READ, &desc), VE_ACCESS_DENIED);
    EXPECT_EQ(desc, nullptr);
    // The VFile error sits above the native one and carries the request's parameters.
    EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EACCES), VE_ACCESS_DENIED}));
    const auto& pushed = errors.GetContext()->GetErrors();
    EXPECT_EQ(NumberParameter(*pushed[1], "access"), FA_READ);
    // With no options given, Open records FO_FOLLOW_LINK as its options.
    EXPECT_EQ(NumberParameter(*pushed[1], "options"), FO_FOLLOW_LINK);
}

TEST_F(VFileTest, IsWritableRaisesNothing) {
    WriteBytes(Posix("a"), "x");
    StErrorContextInstaller errors(false, true);
    // IsWritable answers with a bool only: a refused open becomes false, and the empty error list
    // below shows that nothing was pushed.
    EXPECT_TRUE(File("a")->IsWritable());
    {
        StPosixFault denied("open", EACCES);
        EXPECT_FALSE(File("a")->IsWritable());
    }
    EXPECT_TRUE(Codes(errors).empty());
}

TEST_F(VFileTest, AccessBeyondTheKnownValuesIsRefused) {
    WriteBytes(Posix("a"), "x");
    StErrorContextInstaller errors(false, true);
    VFileDesc* desc = nullptr;
    // FileAccess(4) lies outside the known values; the open is refused with EINVAL as its native
    // code and hands out no descriptor.
    EXPECT_EQ(File("a")->Open(FileAccess(4), &desc), VE_FILE_CANNOT_OPEN);
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EINVAL), VE_FILE_CANNOT_OPEN}));
}

// The lock of a writer keeps other writers out with access denied, and it is taken before any truncation.
TEST_F(VFileTest, LocksKeepOtherWritersOut) {
    // held is the access of the first open, kept for the whole case; asked is the access of the
    // second open; opens says whether the second open must succeed.
    struct Case {
        FileAccess held;
        FileAccess asked;
        bool opens;
    };
    // A second writer of any kind is shut out unless both opens are shared, and a plain reader
    // gets in beside a read-write holder.
    const Case cases[] = {
        {FA_READ_WRITE, FA_READ_WRITE, false}, {FA_READ_WRITE, FA_SHARED, false}, {FA_SHARED, FA_READ_WRITE, false},
        {FA_SHARED, FA_SHARED, true},          {FA_READ_WRITE, FA_READ, true},
    };
    WriteBytes(Posix("a"), "held content");
    auto file = File("a");
    for (const Case& c : cases) {
        VFileDesc* holder = nullptr;
        ASSERT_EQ(file->Open(c.held, &holder), VE_OK);
        // held deletes the first descriptor at the end of each iteration, before the next case
        // opens again.
        const std::unique_ptr<VFileDesc> held(holder);
        StErrorContextInstaller errors(false, true);
        VFileDesc* second = nullptr;
        // FO_OVERWRITE asks for truncation; a refused open that still leaves "held content" shows
        // that the lock was checked before any cut.
        const VError result = file->Open(c.asked, &second, FO_FOLLOW_LINK | FO_OVERWRITE);
        // Deleting a null pointer does nothing, so the refused cases need no branch here.
        delete second;
        if (c.opens) {
            EXPECT_EQ(result, VE_OK) << c.held << " " << c.asked;
            // A successful overwrite emptied the file, so its content is written again for the
            // next case.
            WriteBytes(Posix("a"), "held content");
        } else {
            EXPECT_EQ(result, VE_ACCESS_DENIED) << c.held << " " << c.asked;
            EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EACCES), VE_ACCESS_DENIED}));
            EXPECT_EQ(ReadBytes(Posix("a")), "held content");
        }
    }
    // FA_MAX settles for reading when the lock is held.
    VFileDesc* holder = nullptr;
    ASSERT_EQ(file->Open(FA_READ_WRITE, &holder), VE_OK);
    const std::unique_ptr<VFileDesc> held(holder);
    VFileDesc* reader = nullptr;
    EXPECT_EQ(file->Open(FA_MAX, &reader), VE_OK);
    delete reader;
}

TEST_F(VFileTest, RenameNeverReplaces) {
    WriteBytes(Posix("a"), "a");
    WriteBytes(Posix("b"), "b");
    auto file = File("a");
    {
        StErrorContextInstaller errors(false, true);
        VFile* renamed = nullptr;
        // Rename takes a bare new name; an existing b gives EEXIST, hands out no VFile and leaves
        // b's bytes alone.
        EXPECT_EQ(file->Rename(Text("b"), &renamed), VE_FILE_CANNOT_RENAME);
        EXPECT_EQ(renamed, nullptr);
        EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EEXIST), VE_FILE_CANNOT_RENAME}));
        EXPECT_EQ(ReadBytes(Posix("b")), "b");
    }
    VFile* renamed = nullptr;
    EXPECT_EQ(file->Rename(Text("ç.txt"), &renamed), VE_OK);
    ASSERT_NE(renamed, nullptr);
    // owned takes over the VFile handed out by Rename, so it is released at the end of the test.
    const auto owned = VRefPtr<VFile>::Adopt(renamed);
    EXPECT_TRUE(renamed->IsSameFile(File("ç.txt").Get()));
    EXPECT_EQ(ReadBytes(Posix("ç.txt")), "a");
    EXPECT_FALSE(Present(Posix("a")));
}

// An existing target is replaced only with FCP_OVERWRITE, in the same folder as in another.
TEST_F(VFileTest, MoveReplacesOnlyWhenAsked) {
    std::filesystem::create_directory(Posix("other"));
    // The existing target lies once in the same folder and once in another folder.
    for (const char* target : {"b", "other/b"}) {
        WriteBytes(Posix("a"), "source");
        WriteBytes(Posix(target), "target");
        auto file = File("a");
        const VFilePath destination(Text(Posix(target)), FPS_POSIX);
        {
            StErrorContextInstaller errors(false, true);
            // With nullptr, no VFile of the result is asked for.
            EXPECT_EQ(file->Move(destination, nullptr), VE_FILE_CANNOT_MOVE) << target;
            EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EEXIST), VE_FILE_CANNOT_MOVE}));
            EXPECT_EQ(ReadBytes(Posix(target)), "target");
            EXPECT_EQ(ReadBytes(Posix("a")), "source");
        }
        VFile* moved = nullptr;
        EXPECT_EQ(file->Move(destination, &moved, FCP_OVERWRITE), VE_OK) << target;
        const auto owned = VRefPtr<VFile>::Adopt(moved);
        EXPECT_EQ(ReadBytes(Posix(target)), "source");
        EXPECT_FALSE(Present(Posix("a")));
    }
    // Into a folder path: the file keeps its name.
    WriteBytes(Posix("c"), "c");
    // The trailing slash makes the destination a folder, so c arrives as other/c.
    EXPECT_EQ(File("c")->Move(VFilePath(Text(Posix("other/")), FPS_POSIX), nullptr), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("other/c")), "c");
}

// A move or a copy onto the file itself, however its name is reached (the same path, a hard link, a linked folder,
// a bind mount), changes nothing and says so; through a bind mount to another name, the move still goes by copy.
TEST_F(VFileTest, AMoveOrCopyOntoTheFileItselfChangesNothing) {
    // x holds doc and its hard link hard, linked is a symbolic link to x, and bind is where x is
    // mounted a second time.
    std::filesystem::create_directory(Posix("x"));
    std::filesystem::create_directory(Posix("bind"));
    ASSERT_EQ(::symlink("x", Posix("linked").c_str()), 0);
    WriteBytes(Posix("x/doc"), "data");
    ASSERT_EQ(::link(Posix("x/doc").c_str(), Posix("x/hard").c_str()), 0);
    using Transfer = std::function<VError(const VFile&, const VFilePath&)>;
    const std::pair<const char*, Transfer> transfers[] = {
        {"move", [](const VFile& f, const VFilePath& to) { return f.Move(to, nullptr); }},
        {"move replacing", [](const VFile& f, const VFilePath& to) { return f.Move(to, nullptr, FCP_OVERWRITE); }},
        {"copy", [](const VFile& f, const VFilePath& to) { return f.CopyTo(to, nullptr); }},
        {"copy replacing", [](const VFile& f, const VFilePath& to) { return f.CopyTo(to, nullptr, FCP_OVERWRITE); }},
    };
    // Runs all four transfers of x/doc to one destination, and checks that each fails and says
    // "itself" in its last error while doc's bytes, its two links and the two entries of x stay as
    // they were.
    auto expectUnchanged = [&](const std::string& destination) {
        for (const auto& [name, transfer] : transfers) {
            StErrorContextInstaller errors(false, true);
            const VError result = transfer(*File("x/doc"), VFilePath(Text(Posix(destination)), FPS_POSIX));
            // The expected code follows the transfer's name: "move replacing" starts with "move"
            // and expects VE_FILE_CANNOT_MOVE, while "copy replacing" expects VE_FILE_CANNOT_COPY.
            EXPECT_EQ(result, std::string(name).rfind("move", 0) == 0 ? VE_FILE_CANNOT_MOVE : VE_FILE_CANNOT_COPY)
                << name << " to " << destination;
            VString words;
            // When no error was pushed, words stays empty and the find below fails the check.
            if (!errors.GetContext()->GetErrors().empty())
                errors.GetContext()->GetErrors().back()->GetErrorDescription(words);
            EXPECT_NE(to_string(words).find("itself"), std::string::npos) << name << " to " << destination;
            EXPECT_EQ(ReadBytes(Posix("x/doc")), "data") << name << " to " << destination;
            struct stat status;
            ASSERT_EQ(::stat(Posix("x/hard").c_str(), &status), 0) << name << " to " << destination;
            // A link count of two means neither doc nor hard was unlinked or replaced.
            EXPECT_EQ(status.st_nlink, 2u) << name << " to " << destination;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Posix("x")), {}), 2)
                << name << " to " << destination;
        }
    };
    // The same path, a hard link to it and the path through the linked folder all reach one inode.
    for (const char* destination : {"x/doc", "x/hard", "linked/doc"})
        expectUnchanged(destination);

    test::StBindMount bind(Posix("x"), Posix("bind"));
    VELA_REQUIRE_MOUNT(bind);
    expectUnchanged("bind/doc");
    // bind/moved lies in the same folder as x but on another mount; the file must arrive as
    // x/moved with doc gone.
    EXPECT_EQ(File("x/doc")->Move(VFilePath(Text(Posix("bind/moved")), FPS_POSIX), nullptr), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("x/moved")), "data");
    EXPECT_FALSE(Present(Posix("x/doc")));
}

TEST_F(VFileTest, CopyKeepsContentModeAndLinks) {
    WriteBytes(Posix("tool"), "#!/bin/sh\n");
    ::chmod(Posix("tool").c_str(), 0751);
    ::symlink("tool", Posix("link").c_str());
    VFile* copy = nullptr;
    // The copy goes to a new path, and its VFile is handed out through copy.
    EXPECT_EQ(File("tool")->CopyTo(VFilePath(Text(Posix("copy")), FPS_POSIX), &copy), VE_OK);
    const auto owned = VRefPtr<VFile>::Adopt(copy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ReadBytes(Posix("copy")), "#!/bin/sh\n");
    struct stat st;
    ASSERT_EQ(::stat(Posix("copy").c_str(), &st), 0);
    // The mask 07777 keeps the permission bits with setuid, setgid and sticky, and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // Copying a link makes a new link holding the same target text, "tool", rather than a copy of
    // the tool's bytes.
    EXPECT_EQ(File("link")->CopyTo(*File("link2")), VE_OK);
    EXPECT_EQ(std::filesystem::read_symlink(Posix("link2")), "tool");
    // Nothing is left behind beside the copies.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fRoot))
        ++entries;
    // Four entries are expected: tool, link, copy and link2.
    EXPECT_EQ(entries, 4);
}

// A failed copy leaves the target as it was and nothing beside it; a missing source makes no target.
TEST_F(VFileTest, AFailedCopyLeavesNoPartialTarget) {
    WriteBytes(Posix("source"), std::string(100000, 's'));
    WriteBytes(Posix("target"), "target");
    {
        StErrorContextInstaller errors(false, true);
        // Both the kernel copy call and plain write fail with ENOSPC, so a copy made with either
        // call meets a full disk.
        StPosixFault full("copy_file_range", ENOSPC);
        XPosixFaults::Arm("write", ENOSPC);
        EXPECT_EQ(File("source")->CopyTo(*File("target"), FCP_OVERWRITE), VE_DISK_FULL);
    }
    EXPECT_EQ(ReadBytes(Posix("target")), "target");
    {
        StErrorContextInstaller errors(false, true);
        // A missing source gives VE_FILE_NOT_FOUND, and no "made" is created.
        EXPECT_EQ(File("missing")->CopyTo(*File("made")), VE_FILE_NOT_FOUND);
        // Without FCP_OVERWRITE, an existing target refuses the copy.
        EXPECT_EQ(File("source")->CopyTo(*File("target")), VE_FILE_CANNOT_COPY);
    }
    EXPECT_FALSE(Present(Posix("made")));
    EXPECT_EQ(ReadBytes(Posix("target")), "target");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fRoot))
        ++entries;
    // Only source and target remain in the folder.
    EXPECT_EQ(entries, 2);
}

// The temporary file of a copy lives beside the target: the longest names must still fit.
TEST_F(VFileTest, CopiesTakeTheLongestNames) {
    // 255 bytes is the longest name usual Linux filesystems accept, so any temporary name longer
    // than the target's own could not be made.
    const std::string name(255, 'n');
    std::filesystem::create_directory(Posix("into"));
    WriteBytes(Posix(name), "long");
    EXPECT_EQ(File(name)->CopyTo(*File("into/" + name)), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("into/" + name)), "long");
}

TEST_F(VFileTest, CopyToAnInvalidPathNamesTheDestination) {
    WriteBytes(Posix("a"), "a");
    StErrorContextInstaller errors(false, true);
    // An invalid destination pushes a single error, with no native code beneath it, that names the
    // destination and the options given.
    EXPECT_EQ(File("a")->CopyTo(VFilePath{}, nullptr, FCP_OVERWRITE), VE_FILE_CANNOT_COPY);
    const auto& pushed = errors.GetContext()->GetErrors();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(HasParameter(*pushed[0], "destination"));
    EXPECT_EQ(NumberParameter(*pushed[0], "options"), FCP_OVERWRITE);
}

TEST_F(VFileTest, PermissionsAndTimes) {
    WriteBytes(Posix("a"), "a");
    auto file = File("a");
    // Each mode reads back exactly, including the execute bits of 0751.
    for (uint16 mode : {0751, 0600, 0644}) {
        EXPECT_EQ(file->MAC_SetPermissions(mode), VE_OK);
        uint16 read = 0;
        EXPECT_EQ(file->MAC_GetPermissions(&read), VE_OK);
        EXPECT_EQ(read, mode);
    }
    // The last mode set, 0644, gives others no write access; MAC_MakeWritableByAll adds it.
    EXPECT_FALSE(file->MAC_IsWritableByAll());
    EXPECT_EQ(file->MAC_MakeWritableByAll(), VE_OK);
    EXPECT_TRUE(file->MAC_IsWritableByAll());

    VTime when;
    when.FromUTCTime(2021, 3, 4, 5, 6, 7, 890);
    // The modification and access times are set, the middle time is left out with nullptr, and
    // both read back to the millisecond.
    EXPECT_EQ(file->SetTimeAttributes(&when, nullptr, &when), VE_OK);
    VTime modified, accessed;
    EXPECT_EQ(file->GetTimeAttributes(&modified, nullptr, &accessed), VE_OK);
    EXPECT_EQ(modified.GetMilliseconds(), when.GetMilliseconds());
    EXPECT_EQ(accessed.GetMilliseconds(), when.GetMilliseconds());

    uint32 attributes = 0;
    // A missing file gives VE_FILE_NOT_FOUND; once the file exists, its leading dot reads as
    // FATT_HIDDEN.
    EXPECT_EQ(File(".dot")->GetFileAttributes(attributes), VE_FILE_NOT_FOUND);
    WriteBytes(Posix(".dot"), "");
    EXPECT_EQ(File(".dot")->GetFileAttributes(attributes), VE_OK);
    EXPECT_EQ(attributes & FATT_HIDDEN, uint32(FATT_HIDDEN));
}

// Linux keeps no mode on a link: changing one is refused, never passed on to the target.
TEST_F(VFileTest, ModesOfALinkAreLeftAlone) {
    WriteBytes(Posix("target"), "t");
    ::chmod(Posix("target").c_str(), 0600);
    ::symlink("target", Posix("link").c_str());
    StErrorContextInstaller errors(false, true);
    // Both mode changes through the link are refused and UnlockPath on the link succeeds, yet
    // after all three calls the target still has 0600.
    EXPECT_EQ(File("link")->MAC_SetPermissions(0777), VE_FILE_CANNOT_SET_ATTRIBUTES);
    EXPECT_EQ(File("link")->MAC_MakeWritableByAll(), VE_FILE_CANNOT_SET_ATTRIBUTES);
    EXPECT_EQ(XPosixFile::UnlockPath(Posix("link").c_str(), false), VE_OK);
    struct stat st;
    ASSERT_EQ(::stat(Posix("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VFileTest, LinksAndTheirResolution) {
    std::filesystem::create_directories(Posix("a/b"));
    WriteBytes(Posix("a/b/target"), "t");
    auto link = File("a/c/link");
    std::filesystem::create_directories(Posix("a/c"));
    // The link is made while a/c already exists, and it is stored relative to a/c: up one level,
    // then into b.
    EXPECT_EQ(link->MAC_CreateSymbolicLink(File("a/b/target")->GetPath(), false), VE_OK);
    EXPECT_EQ(std::filesystem::read_symlink(Posix("a/c/link")), "../b/target");

    VFile* resolved = link.Get();
    resolved->Retain();
    // The extra reference taken above goes in with the pointer; whatever comes back is adopted by
    // owned.
    EXPECT_EQ(VFile::ResolveAliasFile(&resolved, false), VE_OK);
    const auto owned = VRefPtr<VFile>::Adopt(resolved);
    EXPECT_TRUE(resolved->IsSameFile(File("a/b/target").Get()));

    ::symlink("nowhere", Posix("broken").c_str());
    VRefPtr<VFile> broken = File("broken");
    {
        StErrorContextInstaller errors(false, true);
        // When deleting is not allowed, a dangling link gives VE_FILE_NOT_FOUND and stays in
        // place.
        EXPECT_EQ(VFile::ResolveAliasFile(broken, false), VE_FILE_NOT_FOUND);
        EXPECT_TRUE(Present(Posix("broken")));
    }
    // When deleting is allowed, the dangling link is removed and the call succeeds.
    EXPECT_EQ(VFile::ResolveAliasFile(broken, true), VE_OK);
    EXPECT_FALSE(Present(Posix("broken")));
}

TEST_F(VFileTest, AnAliasIsASymbolicLinkRelativeOnlyInsideTheGivenFolder) {
    std::filesystem::create_directories(Posix("a/b"));
    std::filesystem::create_directories(Posix("a/c"));
    WriteBytes(Posix("a/b/target"), "t");
    const VFilePath target = File("a/b/target")->GetPath();
    const VFilePath top(Text(fRoot + "/"), FPS_POSIX);
    const VFilePath sideFolder(Text(Posix("a/c/")), FPS_POSIX);
    struct Case {
        const VFilePath* relativeTo;
        std::string text;
    };
    // Without a folder the link holds the absolute path. With the root as folder both ends lie
    // inside it, so the text is relative to the alias's own folder a/c. With a/c as folder the
    // target lies outside, so the absolute path is kept.
    const Case cases[] = {
        {nullptr, Posix("a/b/target")},
        {&top, "../b/target"},
        {&sideFolder, Posix("a/b/target")}, // the target lies outside it
    };
    for (const Case& c : cases) {
        auto alias = File("a/c/alias");
        EXPECT_EQ(alias->CreateAlias(target, c.relativeTo), VE_OK);
        EXPECT_EQ(std::filesystem::read_symlink(Posix("a/c/alias")), c.text);
        EXPECT_TRUE(alias->IsAliasFile());
        // Reading through the alias gives the target's byte.
        EXPECT_EQ(ReadBytes(Posix("a/c/alias")), "t");
        ASSERT_TRUE(std::filesystem::remove(Posix("a/c/alias")));
    }
    StErrorContextInstaller errors(false, true);
    // A failing symlink call shows as EIO beneath VE_FILE_CANNOT_CREATE_ALIAS.
    StPosixFault failing("symlink", EIO);
    EXPECT_EQ(File("a/c/alias")->CreateAlias(target), VE_FILE_CANNOT_CREATE_ALIAS);
    EXPECT_EQ(Codes(errors), (std::vector<VError>{PosixCode(EIO), VE_FILE_CANNOT_CREATE_ALIAS}));
}

TEST_F(VFileTest, CreateAndResolveAliasHandsOutTheTargetOrNull) {
    std::filesystem::create_directories(Posix("f"));
    WriteBytes(Posix("f/plain"), "p");
    ::symlink("plain", Posix("f/link").c_str());
    ::symlink("nowhere", Posix("f/broken").c_str());
    const VFolder folder(VFilePath(Text(Posix("f/")), FPS_POSIX));
    // A link resolves to what it leads to, and a plain file resolves to itself; both results are
    // adopted.
    const auto link = VRefPtr<VFile>::Adopt(VFile::CreateAndResolveAlias(folder, "link", FPS_SYSTEM));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->IsSameFile(File("f/plain").Get()));
    const auto plain = VRefPtr<VFile>::Adopt(VFile::CreateAndResolveAlias(folder, "plain", FPS_SYSTEM));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->IsSameFile(File("f/plain").Get()));
    {
        // A broken alias that cannot be deleted gives nothing.
        StErrorContextInstaller errors(false, true);
        StPosixFault locked("unlink", EACCES);
        // With unlink refused, the result is null and the broken link remains.
        EXPECT_FALSE(VFile::CreateAndResolveAlias(folder, "broken", FPS_SYSTEM));
        EXPECT_TRUE(Present(Posix("f/broken")));
    }
    // Without the fault, the broken link is deleted; the result is adopted whatever it is.
    const auto broken = VRefPtr<VFile>::Adopt(VFile::CreateAndResolveAlias(folder, "broken", FPS_SYSTEM));
    EXPECT_FALSE(Present(Posix("f/broken")));
}

TEST_F(VFileTest, HidingAnExtensionIsAcceptedAndChangesNothing) {
    WriteBytes(Posix("a.txt"), "a");
    StErrorContextInstaller errors(false, true);
    // Both values are accepted with VE_OK and push no error.
    for (bool visible : {false, true})
        EXPECT_EQ(File("a.txt")->MAC_SetExtensionVisible(visible), VE_OK);
    EXPECT_TRUE(errors.GetContext()->GetErrors().empty());
    EXPECT_EQ(ReadBytes(Posix("a.txt")), "a");
}

// A link made over a file takes its place in one step: when the link cannot be made, the file is still there.
TEST_F(VFileTest, ALinkThatCannotBeMadeLeavesTheFileItWasToReplace) {
    // One slash plus 24 × 201 bytes plus "end" makes 4828 bytes, past 4096, so the platform itself
    // refuses the link with ENAMETOOLONG.
    std::string longText = "/";
    for (int i = 0; i < 24; ++i)
        longText += std::string(200, 'x') + "/";
    longText += "end";
    ASSERT_GT(longText.size(), 4096u);
    const struct Case {
        const char* name;
        std::string target;
        const char* op; // failed through the seam, or null
        int error;
    } cases[] = {
        {"too long", longText, nullptr, ENAMETOOLONG},
        {"disk full", "/tmp", "symlink", ENOSPC},
        {"rename refused", "/tmp", "rename", EIO},
    };
    for (const Case& c : cases) {
        WriteBytes(Posix("a"), "keep");
        const VFilePath target(Text(c.target), FPS_POSIX);
        ASSERT_TRUE(target.IsValid()) << c.name;
        StErrorContextInstaller errors(false, true);
        // Only the cases with an op go through the seam; Reset afterwards lets the reads below run
        // normally.
        if (c.op != nullptr) XPosixFaults::Arm(c.op, c.error);
        EXPECT_NE(File("a")->MAC_CreateSymbolicLink(target, true), VE_OK) << c.name;
        XPosixFaults::Reset();
        EXPECT_EQ(ReadBytes(Posix("a")), "keep") << c.name;
        ASSERT_FALSE(Codes(errors).empty()) << c.name;
        // Whichever way the link failed, the native errno is the first error pushed.
        EXPECT_EQ(Codes(errors).front(), PosixCode(c.error)) << c.name;
        VString words;
        errors.GetContext()->GetErrors().back()->GetErrorDescription(words);
        EXPECT_FALSE(words.IsEmpty()) << c.name;
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fRoot), {}), 1) << c.name;
    }
}

// Replaces whatever is at sPath by a link to sTarget, from the fault seam's signal.
struct PlantLink {
    // Fixed static buffers mean the signal handler needs no allocation; unlink and symlink may be
    // called from a handler.
    static inline char sPath[512];
    static inline char sTarget[512];
    // Installed as the SIGUSR1 handler, it removes whatever is at sPath and puts a link to sTarget
    // there.
    static void Plant(int) {
        (void)::unlink(sPath);
        (void)::symlink(sTarget, sPath);
    }
};

// Creating with the overwrite option never follows a link found at the file's place, even one planted at the
// moment of creation: the new empty file takes the place, and what the link led to keeps its bytes.
TEST_F(VFileTest, CreateWithOverwriteNeverFollowsALinkInItsPlace) {
    WriteBytes(Posix("precious"), "precious");
    // snprintf copies at most 511 characters and always ends the text with a zero.
    std::snprintf(PlantLink::sPath, sizeof PlantLink::sPath, "%s", Posix("a").c_str());
    std::snprintf(PlantLink::sTarget, sizeof PlantLink::sTarget, "%s", Posix("precious").c_str());
    // old keeps the previous handler so that it can be put back at the end.
    struct sigaction plant = {}, old;
    plant.sa_handler = PlantLink::Plant;
    ASSERT_EQ(::sigaction(SIGUSR1, &plant, &old), 0);
    // In the first pass the link is already in place before Create; in the second it is planted
    // during the open itself.
    for (bool planted : {false, true}) {
        WriteBytes(Posix("a"), "old");
        if (!planted) {
            ::unlink(Posix("a").c_str());
            ASSERT_EQ(::symlink(Posix("precious").c_str(), Posix("a").c_str()), 0);
        } else {
            // The negative value makes the seam raise SIGUSR1 at the open, so PlantLink swaps a
            // for a link at the moment of creation.
            XPosixFaults::Arm("open", -SIGUSR1);
        }
        EXPECT_EQ(File("a")->Create(FO_OVERWRITE), VE_OK) << planted;
        XPosixFaults::Reset();
        EXPECT_EQ(ReadBytes(Posix("precious")), "precious") << planted;
        struct stat status;
        // lstat looks at a itself, so a link left there would not read as a regular file.
        ASSERT_EQ(::lstat(Posix("a").c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << planted;
        EXPECT_EQ(status.st_size, 0) << planted;
    }
    ::sigaction(SIGUSR1, &old, nullptr);
    // Only precious and a are left, so no temporary name remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fRoot), {}), 2);
}

// Reading a whole content takes regular files only: a FIFO would block for ever, a device never end.
// Each is examined without being opened (opening a FIFO waits for a writer, opening a device may act on it), and
// the error's words say what it is and where.
TEST_F(VFileTest, WholeContentReadersRefuseWhatIsNotARegularFileWithoutOpeningIt) {
    ASSERT_EQ(::mkfifo(Posix("fifo").c_str(), 0600), 0);
    // Binding a UNIX socket leaves a socket node at the path.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Posix("socket").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Making a character device needs privilege; when it fails, the device case is dropped and a
    // note is printed.
    const bool device = ::mknod(Posix("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    using Reader = std::function<VError(const VFile&)>;
    const Reader readers[] = {
        [](const VFile& file) {
            VMemoryBuffer<1024, 2, 1048576> buffer;
            return file.GetContent(buffer);
        },
        [](const VFile& file) {
            char buffer[16];
            size_t got = 0;
            return file.GetData(buffer, sizeof buffer, &got);
        },
        [](const VFile& file) {
            VJSONValue value;
            return file.GetContentAsJSON(value);
        },
    };
    struct Case {
        std::string path;
        const char* kind;
    };
    std::vector<Case> cases = {{Posix("fifo"), "a FIFO"}, {Posix("socket"), "a socket"}};
    if (device)
        cases.push_back({Posix("null"), "a character device"});
    else
        std::printf("[ NOTE     ] no device node can be made here: a device is not checked\n");
    // Each node gets an IN_OPEN watch, so any open of it queues an event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const Case& c : cases)
        ASSERT_GE(::inotify_add_watch(watch, c.path.c_str(), IN_OPEN), 0) << c.path;
    for (const Case& c : cases) {
        // Each node is read through a fresh VFile built from its POSIX path.
        const VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(c.path), FPS_POSIX)));
        for (const Reader& read : readers) {
            // A watchdog lets a blocked read go (by opening the FIFO's other end) when it has waited too long.
            std::mutex lock;
            std::condition_variable finished;
            bool done = false;
            bool blocked = false;
            // The watchdog waits up to 20 seconds for done; wait_for with a predicate returns true
            // as soon as done is set.
            std::thread watchdog([&] {
                std::unique_lock<std::mutex> hold(lock);
                if (finished.wait_for(hold, std::chrono::seconds(20), [&] { return done; })) return;
                blocked = true;
                // Opening the write end without blocking succeeds only while a reader is waiting,
                // which lets a reader stuck in open go on.
                const int writer = ::open(Posix("fifo").c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            });
            StErrorContextInstaller errors(false, true);
            const VError result = read(*file);
            {
                std::lock_guard<std::mutex> hold(lock);
                // done is set under the lock, so the watchdog cannot miss it between its check and
                // its wait.
                done = true;
            }
            finished.notify_one();
            watchdog.join();
            EXPECT_FALSE(blocked) << c.path;
            EXPECT_EQ(result, VE_FILE_CANNOT_OPEN) << c.path;
            ASSERT_EQ(errors.GetContext()->GetErrors().size(), 1u) << c.path << ": no native code below it";
            VString words;
            errors.GetContext()->GetErrors().back()->GetErrorDescription(words);
            const std::string text = to_string(words);
            // The words must name the refusal, the kind of node and its path.
            EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
            EXPECT_NE(text.find(c.kind), std::string::npos) << text;
            EXPECT_NE(text.find(c.path), std::string::npos) << text;
        }
    }
    char events[4096];
    // A non-blocking read with no queued event fails with EAGAIN, so a negative result shows that
    // no watched node was opened.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "something was opened";
    ::close(watch);
    ::close(sock);
}

// A save replaces regular files only: a FIFO or a device in the file's place is refused, and examined without being
// opened (opening either may act on it).
TEST_F(VFileTest, ASaveRefusesWhatIsNotARegularFileWithoutOpeningIt) {
    ASSERT_EQ(::mkfifo(Posix("fifo").c_str(), 0600), 0);
    std::vector<std::string> names = {"fifo"};
    if (::mknod(Posix("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        names.push_back("null");
    else
        std::printf("[ NOTE     ] no device node can be made here: a device is not checked\n");
    // The same IN_OPEN watch used by the readers' test proves that the save opened neither node.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& name : names)
        ASSERT_GE(::inotify_add_watch(watch, Posix(name).c_str(), IN_OPEN), 0) << name;
    for (const std::string& name : names) {
        StErrorContextInstaller errors(false, true);
        EXPECT_NE(File(name)->SetContent("x", 1), VE_OK) << name;
        struct stat status;
        ASSERT_EQ(::lstat(Posix(name).c_str(), &status), 0) << name;
        // The node is still not a regular file, so the save did not replace it.
        EXPECT_FALSE(S_ISREG(status.st_mode)) << name;
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "something was opened";
    ::close(watch);
}

// The count includes "." and "..", and the descriptor opendir itself holds, the same on each call,
// so only differences between two counts matter.
int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (::readdir(dir) != nullptr)
        ++count;
    ::closedir(dir);
    return count;
}

TEST_F(VFileTest, VolumeSpaceClosesWhatItOpensAndCachesOnRequest) {
    WriteBytes(Posix("a"), "a");
    auto file = File("a");
    const int before = OpenDescriptorCount();
    int64 free = 0, total = 0;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(file->GetVolumeFreeSpace(&free, &total, true, 0), VE_OK);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_GT(total, 0);
    EXPECT_LE(free, total);

    // A fresh cache answers without the platform; a query without age never uses it.
    EXPECT_EQ(file->GetVolumeFreeSpace(&free, &total, true, 60000), VE_OK);
    // fstatfs now fails with EIO, so any answer below that succeeds came from the cache.
    StPosixFault broken("fstatfs", EIO, 1, 100);
    int64 cachedFree = -1;
    // The cached free space is returned even though the platform call would fail.
    EXPECT_EQ(file->GetVolumeFreeSpace(&cachedFree, nullptr, true, 60000), VE_OK);
    EXPECT_EQ(cachedFree, free);
    StErrorContextInstaller errors(false, true);
    // With false in the third argument, the call goes to the platform, fails, and sets the free
    // space to 0.
    EXPECT_EQ(file->GetVolumeFreeSpace(&cachedFree, nullptr, false, 60000), VE_FILE_CANNOT_GET_ATTRIBUTES);
    EXPECT_EQ(cachedFree, 0);
    // An age of 0 also goes to the platform and fails.
    EXPECT_EQ(file->GetVolumeFreeSpace(&cachedFree, nullptr, true, 0), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

TEST_F(VFileTest, UrlOfAFile) {
    VString url;
    EXPECT_EQ(File("a b.txt")->GetURL(url, true), VE_OK);
    EXPECT_EQ(to_string(url), "file://" + fRoot + "/a%20b.txt");
}

TEST_F(VFileTest, ContentWritesMakeTheMissingFolders) {
    auto file = File("made/on/demand/é.txt");
    // Neither made/on/demand nor also exists beforehand; both content writes create them.
    EXPECT_EQ(file->SetContent("x", 1), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("made/on/demand/é.txt")), "x");
    EXPECT_EQ(File("also/made.txt")->AppendContent("y", 1), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("also/made.txt")), "y");
}

TEST_F(VFileTest, FilesAmongFolders) {
    WriteBytes(Posix("a"), "a");
    std::filesystem::create_directory(Posix("into"));
    auto file = File("a");
    // The parent folder comes back with a reference that parent adopts.
    const auto parent = VRefPtr<VFolder>::Adopt(file->RetainParentFolder(false));
    ASSERT_TRUE(parent);
    VString parentPosix;
    parent->GetPlatformPath(parentPosix, FPS_POSIX);
    // The parent's POSIX path ends with a slash.
    EXPECT_EQ(to_string(parentPosix), fRoot + "/");
    // Building a VFile from the parent and the name reaches the same file as the original path.
    EXPECT_TRUE(VFile(*parent, Text("a"), FPS_POSIX).IsSameFile(file.Get()));

    const VFolder into(VFilePath(Text(Posix("into/")), FPS_POSIX));
    VFile* copy = nullptr;
    // Copying into a folder keeps the file's name, so the copy lands at into/a.
    EXPECT_EQ(file->CopyTo(into, &copy), VE_OK);
    const auto ownedCopy = VRefPtr<VFile>::Adopt(copy);
    EXPECT_EQ(ReadBytes(Posix("into/a")), "a");
    {
        StErrorContextInstaller errors(false, true);
        // into/a already exists from the copy, so the move without FCP_OVERWRITE is refused.
        EXPECT_EQ(file->Move(into, nullptr), VE_FILE_CANNOT_MOVE);
    }
    EXPECT_EQ(file->Move(into, nullptr, FCP_OVERWRITE), VE_OK);
    EXPECT_FALSE(Present(Posix("a")));

    VString url;
    EXPECT_EQ(File("into/a")->GetRelativeURL(parent.Get(), url, false), VE_OK);
    // Relative to the root folder, the URL has no leading slash.
    EXPECT_EQ(to_string(url), "into/a");
}

TEST_F(VFileTest, TemporaryFilesAreNewAndEmpty) {
    // Two calls give two distinct files, each named with the "vel_" prefix, empty, and deleted at
    // the end.
    const auto first = VRefPtr<VFile>::Adopt(VFile::CreateTemporaryFile());
    const auto second = VRefPtr<VFile>::Adopt(VFile::CreateTemporaryFile());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(first->IsSameFile(second.Get()));
    VString name;
    first->GetName(name);
    EXPECT_TRUE(name.BeginsWithRawString(Text("vel_")));
    int64 size = -1;
    EXPECT_EQ(first->GetSize(&size), VE_OK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(first->Delete(), VE_OK);
    EXPECT_EQ(second->Delete(), VE_OK);
}

// The desktop's Trash gets the file with its info record; nothing there is no failure.
TEST_F(VFileTest, MoveToTrashPutsTheFileInTheDesktopsTrash) {
    // The previous value is saved so that it can be restored or unset at the end.
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_DATA_HOME", Posix("data").c_str(), 1);
    WriteBytes(Posix("old é.txt"), "old");
    EXPECT_EQ(File("old é.txt")->MoveToTrash(), VE_OK);
    EXPECT_FALSE(Present(Posix("old é.txt")));
    // In the desktop trash layout, files/ holds the file under its name and info/ holds a matching
    // .trashinfo record.
    EXPECT_EQ(ReadBytes(Posix("data/Trash/files/old é.txt")), "old");
    EXPECT_TRUE(Present(Posix("data/Trash/info/old é.txt.trashinfo")));
    // A missing file is not an error for MoveToTrash.
    EXPECT_EQ(File("missing")->MoveToTrash(), VE_OK);
    if (previous != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

// A path longer than the dump's buffer is cut to it, never read past it.
TEST_F(VFileTest, DebugDumpsOfLongPathsStayInTheirBuffer) {
    // 1500 bytes plus a slash lie far past the dump's buffer, for the folder and for the file
    // inside it.
    const std::string name = std::string(1500, 'n') + "/";
    const VFilePath path(Text(Posix(name)), FPS_POSIX);
    VFolder folder(path);
    const VFile file(VFilePath(Text(Posix(name + "leaf")), FPS_POSIX));
    VError error = VE_OK;
    VRefPtr<VFileSystem> fileSystem =
        VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString("long"), &folder, 0, 0, 0, &error));
    ASSERT_NE(fileSystem.Get(), nullptr);
    const struct {
        const VObject* object;
        const char* prefix;
    } cases[] = {{&file, "VFile "}, {&folder, "VFolder "}, {fileSystem.Get(), "VFileSystem long at "}};
    for (const auto& c : cases) {
        VString dump;
        c.object->DebugDump(dump);
        // A dump between 1000 and 1024 characters shows that it was cut near the buffer's end.
        EXPECT_GT(dump.GetLength(), 1000) << c.prefix;
        EXPECT_LT(dump.GetLength(), 1024) << c.prefix;
        const std::string text = to_string(dump);
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        // A final 'n' means the cut fell inside the long name, before "leaf" or any trailing
        // slash.
        EXPECT_EQ(text.back(), 'n') << c.prefix;
    }
}

// Saves of a file that carries more than bytes and a mode: extended attributes, an access list, another owner.
class VFileSaveTest : public test::TempTree {
protected:
    // The owner given to shared/file; the same number appears as the named user in AccessList.
    static constexpr uid_t kOwner = 1234;
    static inline const std::string kOld = "the old content, longer than the new";

    // Builds a VFile from the text of P(relative), decoded as UTF-8, and hands out its only
    // reference.
    VRefPtr<VFile> FileAt(const std::string& relative) const {
        VString text;
        const std::string posix = P(relative);
        text.FromBlock(posix.data(), posix.size(), VTC_UTF_8);
        return VRefPtr<VFile>::Adopt(new VFile(VFilePath(text, FPS_POSIX)));
    }
    static std::string Attribute(const std::string& path, const char* name) {
        char value[1024];
        const ssize_t length = ::getxattr(path.c_str(), name, value, sizeof value);
        return length < 0 ? "<none>" : std::string(value, size_t(length));
    }
    static uid_t OwnerOf(const std::string& path) {
        struct stat status;
        // uid_t(-1) stands for a path that cannot be examined.
        return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : uid_t(-1);
    }
    // shared/file, owned by another user and writable by all, in a folder open to all: "nobody" may save it but
    // not give a new file its owner.
    void MakeSharedFile() {
        Folder("shared", 0777);
        File("shared/file", kOld, 0666);
        // chown to another user needs privilege; the ASSERT stops the test when it is refused.
        ASSERT_EQ(::chown(P("shared/file").c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(P("shared/file").c_str(), 0666), 0);
    }

    test::StTestProcess fProcess;
};

// An access list as the kernel stores it: the owner reads and writes, user 1234 and the group read.
std::string AccessList() {
    struct Entry {
        uint16_t tag;
        uint16_t permissions;
        uint32_t id;
    };
    constexpr uint32_t kVersion = 2, kNone = 0xffffffff;
    const Entry entries[] = {{0x01, 6, kNone}, {0x02, 4, 1234}, {0x04, 4, kNone}, {0x10, 4, kNone}, {0x20, 0, kNone}};
    // The version word comes first, then each 8-byte entry in native byte order: 4 + 5 × 8 = 44
    // bytes.
    std::string bytes(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    for (const Entry& entry : entries)
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    return bytes;
}

// Aliases in the same temporary tree, whose users may differ.
class VFileAliasTest : public VFileSaveTest {};

// Only a missing target makes an alias invalid: one whose target the caller may not reach is kept.
TEST_F(VFileAliasTest, AnAliasIsDeletedAsInvalidOnlyWhenItsTargetIsMissing) {
    const test::TestUser user = test::TestUser::BoundByModes();
    VELA_REQUIRE_USER(user);
    Folder("locked");
    File("locked/f.txt", "l");
    // Mode 0 on locked makes f.txt unreachable for the test user while it still exists.
    ASSERT_EQ(::chmod(P("locked").c_str(), 0), 0);
    Folder("open", 0777);
    Link("open/hidden", P("locked/f.txt"));
    Link("open/broken", P("open/nowhere"));
    // The check runs as the other user and reports its verdict as 0 or 1, compared here with 0.
    EXPECT_EQ(user.Run([&] {
        StErrorContextInstaller errors(false, true);
        VRefPtr<VFile> file = FileAt("open/hidden");
        // A link to an unreachable target must give VE_ACCESS_DENIED rather than be treated as
        // dangling.
        return VFile::ResolveAliasFile(file, true) == VE_ACCESS_DENIED ? 0 : 1;
    }),
              0);
    // The link to the unreachable file is kept.
    EXPECT_TRUE(Present(P("open/hidden")));
    VRefPtr<VFile> file = FileAt("open/broken");
    EXPECT_EQ(VFile::ResolveAliasFile(file, true), VE_OK);
    EXPECT_FALSE(Present(P("open/broken")));
}

TEST_F(VFileSaveTest, ASaveKeepsExtendedAttributesAndTheAccessList) {
    File("a", kOld, 0640);
    const std::string acl = AccessList();
    // The filesystem may refuse either attribute; each result decides which checks below apply.
    const bool tagged = ::setxattr(P("a").c_str(), "user.tag", "kept", 4, 0) == 0;
    const bool listed = ::setxattr(P("a").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    if (!tagged && !listed) GTEST_SKIP() << fRoot << " takes neither user.* attributes nor access lists";
    // The list is compared with what the filesystem reads back rather than with the bytes that
    // were written.
    const std::string listBefore = Attribute(P("a"), "system.posix_acl_access");
    EXPECT_EQ(FileAt("a")->SetContent("new", 3), VE_OK);
    EXPECT_EQ(Read(P("a")), "new");
    if (tagged) {
        EXPECT_EQ(Attribute(P("a"), "user.tag"), "kept");
    }
    if (listed) {
        EXPECT_EQ(Attribute(P("a"), "system.posix_acl_access"), listBefore);
    }
    if (!tagged || !listed)
        std::printf("[ NOTE     ] %s refuses %s: its keeping goes unchecked\n", fRoot.c_str(),
                    tagged ? "access lists" : "user.* attributes");
    // The saved file keeps the old mode 0640 as well.
    EXPECT_EQ(ModeOf(P("a")), mode_t(0640));
}

// A user who cannot give a new file the old one's owner saves into the old file itself: the owner stays.
TEST_F(VFileSaveTest, ASaveByAUserWhoCannotGiveTheOwnerKeepsIt) {
    const test::TestUser other = test::TestUser::Other();
    VELA_REQUIRE_USER(other);
    MakeSharedFile();
    // As the other user the save must succeed; the verdict crosses back as 0 or 1.
    EXPECT_EQ(other.Run([&] {
        StErrorContextInstaller quiet(false, true);
        return FileAt("shared/file")->SetContent("new", 3) == VE_OK ? 0 : 1;
    }),
              0);
    EXPECT_EQ(Read(P("shared/file")), "new");
    // The owner stays kOwner, which the other user could not have given to a new file.
    EXPECT_EQ(OwnerOf(P("shared/file")), kOwner);
    EXPECT_EQ(ModeOf(P("shared/file")), mode_t(0666));
    // Only file remains in shared, so nothing was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(P("shared")), {}), 1);
}

// A failure at any step of a save into the old file puts the old bytes back and leaves nothing beside it.
TEST_F(VFileSaveTest, AFailedSaveInPlaceRestoresTheOldContent) {
    struct Case {
        const char* op;
        int nth;
    };
    // The folder is opened first (open 1), then the old file (open 2) and the new file beside (open 3, pwrite 1),
    // then the copy of the old bytes is made (open 4, ftruncate 1, fsync 1) and the folder flushed (fsync 2), then
    // the save in place (pwrite 2, ftruncate 2, fsync 3).
    const Case cases[] = {{"open", 4},   {"ftruncate", 1}, {"fsync", 1}, {"fsync", 2},
                          {"pwrite", 2}, {"ftruncate", 2}, {"fsync", 3}};
    const test::TestUser other = test::TestUser::Other();
    VELA_REQUIRE_USER(other);
    for (const Case& c : cases) {
        // shared is made anew for every case, so each case starts from the same owned 0666 file.
        std::filesystem::remove_all(P("shared"));
        MakeSharedFile();
        EXPECT_EQ(other.Run([&] {
            StErrorContextInstaller quiet(false, true);
            // Inside the other user's run, the nth call of op fails with EIO.
            StPosixFault fault(c.op, EIO, c.nth);
            return FileAt("shared/file")->SetContent("new", 3) != VE_OK ? 0 : 1;
        }),
                  0)
            << c.op << " " << c.nth;
        // Whatever step failed, the old content is back in the file.
        EXPECT_EQ(Read(P("shared/file")), kOld) << c.op << " " << c.nth;
        EXPECT_EQ(OwnerOf(P("shared/file")), kOwner) << c.op << " " << c.nth;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(P("shared")), {}), 1) << c.op << " " << c.nth;
    }
}

// A refused attribute sends the save into the file itself: the same inode, the attribute kept. The copy of the old
// bytes is on the disk, its name too, before the file is touched, and when even putting the old bytes back fails
// the error names the copy that holds them.
TEST_F(VFileSaveTest, ASaveInPlaceFlushesItsCopyFirstAndNamesItWhenTheRestoreFails) {
    File("a", kOld, 0640);
    if (::setxattr(P("a").c_str(), "user.tag", "kept", 4, 0) != 0)
        GTEST_SKIP() << fRoot << " takes no user.* attributes";
    // Returns a's inode number, or 0 when a cannot be examined.
    auto inodeOf = [&] {
        struct stat status;
        return ::lstat(P("a").c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    auto entries = [&] { return std::distance(std::filesystem::directory_iterator(fRoot), {}); };
    // The inode from before the save; an unchanged number afterwards shows the save went into the
    // file itself.
    const ino_t inode = inodeOf();
    {
        // Refusing setxattr makes a new file beside a unable to carry user.tag, which leads to the
        // save into a.
        StPosixFault refused("setxattr", EPERM);
        EXPECT_EQ(FileAt("a")->SetContent("new", 3), VE_OK);
    }
    EXPECT_EQ(Read(P("a")), "new");
    EXPECT_EQ(inodeOf(), inode) << "saved into the file itself";
    EXPECT_EQ(Attribute(P("a"), "user.tag"), "kept");
    EXPECT_EQ(entries(), 1);
    {
        // The folder's flush fails: the file is never written (the one write is that of the new file beside).
        StPosixFault refused("setxattr", EPERM);
        // The second fsync is the folder's flush, after the copy of the old bytes is made.
        XPosixFaults::Arm("fsync", EIO, 2);
        // Set to fail only at the 1000th call, pwrite runs normally here while Calls counts it;
        // one call means only the new file beside was written.
        XPosixFaults::Arm("pwrite", EIO, 1000);
        StErrorContextInstaller quiet(false, true);
        EXPECT_EQ(FileAt("a")->SetContent("newer", 5), VE_FILE_CANNOT_FLUSH);
        EXPECT_EQ(XPosixFaults::Calls("pwrite"), 1);
    }
    EXPECT_EQ(Read(P("a")), "new");
    EXPECT_EQ(entries(), 1);
    {
        // The write into the file fails, and so does the cut that ends putting the old bytes back.
        StPosixFault refused("setxattr", EPERM);
        // The second pwrite is the write into a itself, and the second ftruncate is the cut that
        // ends the restore.
        XPosixFaults::Arm("pwrite", EIO, 2);
        XPosixFaults::Arm("ftruncate", EIO, 2);
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(FileAt("a")->SetContent("newer", 5), VE_FILE_CANNOT_WRITE);
        ASSERT_FALSE(errors.GetContext()->GetErrors().empty());
        const VErrorBase& error = *errors.GetContext()->GetErrors().back();
        VString copy, words;
        // The failed restore's error carries the copy's path as the "copy" parameter.
        error.GetParameters()->GetProperty("copy").GetString(copy);
        error.GetErrorDescription(words);
        const std::string copyPath = to_string(copy);
        // The copy lies in the root, named with the prefix ".a.".
        EXPECT_EQ(copyPath.rfind(fRoot + "/.a.", 0), 0u) << copyPath;
        // The copy holds "new", the content from before this save.
        EXPECT_EQ(Read(copyPath), "new");
        EXPECT_NE(to_string(words).find(copyPath), std::string::npos) << to_string(words);
    }
    EXPECT_EQ(entries(), 2) << "the copy stays beside the file";
}

// The new file of a save takes what the folder's default access list gives it; the saved file keeps exactly the
// old one's attributes and mode, by a save into the file itself where the list cannot be taken away.
TEST_F(VFileSaveTest, ASaveGivesTheFileNoAttributeItLacked) {
    Folder("listed");
    File("listed/a", kOld, 0640);
    const std::string acl = AccessList();
    // The access list is set as the folder's default; a file created there afterwards takes it.
    if (::setxattr(P("listed").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << fRoot << " takes no access lists";
    // a was made before the default was set, so it has no access list of its own.
    ASSERT_EQ(Attribute(P("listed/a"), "system.posix_acl_access"), "<none>");
    EXPECT_EQ(FileAt("listed/a")->SetContent("new", 3), VE_OK);
    EXPECT_EQ(Read(P("listed/a")), "new");
    // The saved file must not gain the list that a new file in this folder would take.
    EXPECT_EQ(Attribute(P("listed/a"), "system.posix_acl_access"), "<none>");
    EXPECT_EQ(ModeOf(P("listed/a")), mode_t(0640));
    {
        StPosixFault refused("removexattr", EPERM);
        // With removexattr refused, the save still succeeds, and the checks below show the file
        // kept no list and its old mode.
        EXPECT_EQ(FileAt("listed/a")->SetContent("newer", 5), VE_OK);
    }
    EXPECT_EQ(Read(P("listed/a")), "newer");
    EXPECT_EQ(Attribute(P("listed/a"), "system.posix_acl_access"), "<none>");
    EXPECT_EQ(ModeOf(P("listed/a")), mode_t(0640));
    // Only a is left in listed, so no new or copied file stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(P("listed")), {}), 1);
}

} // namespace
} // namespace vela
