/*
 * Tests VLibrary's loading of shared modules from files in a temporary folder: plain library
 * files, bundle folders whose Info.plist names the executable, and frameworks whose "XSym" link
 * files must become symbolic links before loading. The fixture's helpers copy the prebuilt test
 * module (exporting VelaTestModuleAnswer, which returns 42) to a chosen name and mode, write
 * Info.plist files, read permission bits and pull the "reason" parameter out of the last pushed
 * error. Refusals are checked through the error context: each expects error 1010 with a reason,
 * and a bad link file expects 617 first.
 */
#include "app/VLibrary.h"

#include "files/VFile.h"
#include "files/VFolder.h"
#include "support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace vela;

namespace {

class VLibraryTest : public test::TempFolderFixture {
protected:
    // A copy of the test module at name, with mode.
    void CopyModule(const std::string& name, mode_t mode = 0600) {
        // Parent folders are made first, since copy_file fails when the destination's folder is
        // missing; bundle executables live several folders deep.
        std::filesystem::create_directories(std::filesystem::path(Posix(name)).parent_path());
        // With default options copy_file fails if the destination already exists, so each name may
        // be copied only once per test.
        std::filesystem::copy_file(VELA_TEST_MODULE, Posix(name));
        ::chmod(Posix(name).c_str(), mode);
    }
    // A trailing slash marks the path as a folder, which is how bundle and framework folders are
    // passed to VLibrary.
    VFilePath Path(const std::string& name, bool folder = false) const {
        return VFilePath(Text(Posix(name) + (folder ? "/" : "")), FPS_POSIX);
    }
    // Writes a minimal Info.plist holding only CFBundleExecutable, so a test controls which
    // executable a bundle names, including a missing one or one given with "..".
    void WriteInfo(const std::string& bundle, const std::string& executable) {
        std::filesystem::create_directories(Posix(bundle + "/Contents"));
        WriteBytes(Posix(bundle + "/Contents/Info.plist"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                   "\t<key>CFBundleExecutable</key>\n\t<string>" +
                       executable + "</string>\n</dict>\n</plist>\n");
    }
    // -1 stands for "symbol not found", kept apart from the module's answer of 42.
    static int CallAnswer(const VLibrary& library) {
        auto answer = reinterpret_cast<int (*)()>(library.GetProcAddress("VelaTestModuleAnswer"));
        return answer != nullptr ? answer() : -1;
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type; if stat fails the zeroed struct yields 0.
    static mode_t Mode(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Returns an empty string when nothing was pushed or the last error has no "reason" parameter,
    // so callers can test for emptiness alone.
    static std::string ReasonOf(const StErrorContextInstaller& errors) {
        const VErrorBase* last = errors.GetContext()->GetLast();
        if (last == nullptr || !last->GetParameters()->HasProperty("reason")) return "";
        VString reason;
        last->GetParameters()->GetProperty("reason").GetString(reason);
        StStringConverter<char> utf8(reason, VTC_UTF_8);
        return std::string(utf8.GetCPointer(), utf8.GetSize());
    }
};

} // namespace

TEST_F(VLibraryTest, LoadsAPlainLibraryAndFindsItsFunctions) {
    CopyModule("plain.so");
    auto library = VRefPtr<VLibrary>::Adopt(new VLibrary(Path("plain.so")));
    EXPECT_EQ(library->GetProcAddress("VelaTestModuleAnswer"), nullptr) << "not loaded yet";
    ASSERT_TRUE(library->Load());
    // Load on an already loaded library must still report success.
    EXPECT_TRUE(library->Load()) << "already loaded counts";
    EXPECT_EQ(CallAnswer(*library), 42);
    EXPECT_EQ(library->GetProcAddress("NoSuchFunction"), nullptr);
    // The module was copied with mode 0600; loading must leave it at 0755.
    EXPECT_EQ(Mode(Posix("plain.so")), mode_t(0755)) << "read and execute for all are added";
    VFilePath folder;
    // A plain library file is no bundle, so it has no bundle folders to report.
    EXPECT_FALSE(library->GetFolderPath(kBUNDLE_RESOURCES_FOLDER, folder)) << "a plain library has no folders";
    library->Unload();
    EXPECT_FALSE(library->IsLoaded());
    EXPECT_EQ(library->GetProcAddress("VelaTestModuleAnswer"), nullptr);
}

TEST_F(VLibraryTest, ABundleFolderLoadsTheExecutableItsInformationNames) {
    WriteInfo("Plug.bundle", "Plug");
    CopyModule("Plug.bundle/Contents/MacOS/Plug", 0700);
    VLibrary library(Path("Plug.bundle", true));
    ASSERT_TRUE(library.Load());
    EXPECT_EQ(CallAnswer(library), 42);
    // The expected folder for each bundle kind, relative to the temporary folder, each ending in a
    // slash because it is a folder path.
    const std::pair<BundleFolderKind, std::string> kinds[] = {
        {kBUNDLE_FOLDER, "Plug.bundle/"},
        {kBUNDLE_EXECUTABLE_FOLDER, "Plug.bundle/Contents/MacOS/"},
        {kBUNDLE_RESOURCES_FOLDER, "Plug.bundle/Contents/Resources/"},
        {kBUNDLE_PLUGINS_FOLDER, "Plug.bundle/Contents/PlugIns/"},
        {kBUNDLE_PRIVATE_FRAMEWORKS_FOLDER, "Plug.bundle/Contents/Frameworks/"},
        {kBUNDLE_SUPPORT_FOLDER, "Plug.bundle/Contents/SharedSupport/"},
    };
    for (const auto& [kind, relative] : kinds) {
        VFilePath folder;
        ASSERT_TRUE(library.GetFolderPath(kind, folder)) << kind;
        EXPECT_TRUE(folder.GetPath(FPS_POSIX).EqualToStringRaw(Text(Posix(relative)))) << kind;
    }
    VFilePath none;
    // Kind value 4 is not in the table above; GetFolderPath must refuse it, and RetainFolder must
    // return null for it below.
    EXPECT_FALSE(library.GetFolderPath(BundleFolderKind(4), none));
    // RetainFolder hands back a retained object; Adopt takes over that reference so it is released
    // exactly once.
    auto resources = VRefPtr<VFolder>::Adopt(library.RetainFolder(kBUNDLE_RESOURCES_FOLDER));
    ASSERT_NE(resources.Get(), nullptr);
    EXPECT_TRUE(
        resources->GetPath().GetPath(FPS_POSIX).EqualToStringRaw(Text(Posix("Plug.bundle/Contents/Resources/"))));
    EXPECT_EQ(library.RetainFolder(BundleFolderKind(4)), nullptr);
    VRefPtr<VFile> executable = VRefPtr<VFile>::Adopt(library.RetainExecutableFile());
    ASSERT_NE(executable.Get(), nullptr);
    EXPECT_TRUE(
        executable->GetPath().GetPath(FPS_POSIX).EqualToStringRaw(Text(Posix("Plug.bundle/Contents/MacOS/Plug"))));
}

// A Linux module carries no resource file: asked loaded or not, before and after an unload, the answer is none
// and nothing is pushed.
TEST_F(VLibraryTest, ALinuxModuleHasNoResourceFile) {
    WriteInfo("Plug.bundle", "Plug");
    CopyModule("Plug.bundle/Contents/MacOS/Plug", 0700);
    VLibrary library(Path("Plug.bundle", true));
    // Collects the errors pushed while it lives, so the final check can confirm that no call
    // pushed any.
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(library.RetainResourceFile(), nullptr) << "not loaded";
    ASSERT_TRUE(library.Load());
    EXPECT_EQ(library.RetainResourceFile(), nullptr);
    EXPECT_EQ(library.RetainResourceFile(), nullptr) << "asked again";
    library.Unload();
    EXPECT_EQ(library.RetainResourceFile(), nullptr) << "unloaded";
    ASSERT_TRUE(library.Load());
    EXPECT_EQ(library.RetainResourceFile(), nullptr) << "loaded again";
    EXPECT_EQ(errors.GetContext()->GetLast(), nullptr);
}

TEST_F(VLibraryTest, RefusalsPushTheCannotLoadErrorWithTheReason) {
    WriteBytes(Posix("text.so"), "not a library");
    WriteInfo("NoExe.bundle", "Missing");
    std::filesystem::create_directories(Posix("Bare.bundle"));
    // The name climbs out of the bundle with "..", and a real plain.so is copied next, so the
    // bundle's refusal cannot rest on the target being absent.
    WriteInfo("Escape.bundle", "../../plain.so");
    CopyModule("plain.so");
    const std::pair<const char*, bool> cases[] = {
        {"text.so", false}, {"NoExe.bundle", true}, {"Bare.bundle", true}, {"Escape.bundle", true}};
    for (const auto& [name, folder] : cases) {
        SCOPED_TRACE(name);
        StErrorContextInstaller errors(false, true);
        VLibrary library(Path(name, folder));
        EXPECT_FALSE(library.Load());
        EXPECT_FALSE(library.IsLoaded());
        // Each refusal must push exactly one error, the cannot-load code 1010, and no other.
        EXPECT_EQ(Codes(errors), std::vector<VError>{MakeLibraryError(1010)});
        EXPECT_FALSE(ReasonOf(errors).empty());
    }
    StErrorContextInstaller errors(false, true);
    // A path with nothing at it fails to load yet pushes no error, unlike the refusals above.
    VLibrary missing(Path("nothing-here.so"));
    EXPECT_FALSE(missing.Load());
    EXPECT_TRUE(Codes(errors).empty()) << "nothing there is not an error";
}

TEST_F(VLibraryTest, AFrameworkGetsItsLinkFilesReplacedByLinks) {
    CopyModule("Kit.framework/Versions/A/Kit", 0600);
    // Versions/Current starts as a regular file holding link text, while Kit.framework/Kit is a
    // real symlink through it; only a link made from this file lets the module be reached.
    WriteBytes(Posix("Kit.framework/Versions/Current"), "XSym\n0001\n0cc175b9c0f1b6a831c399e269772661\nA\n       ");
    std::filesystem::create_symlink("Versions/Current/Kit", Posix("Kit.framework/Kit"));
    VLibrary library(Path("Kit.framework", true));
    ASSERT_TRUE(library.Load());
    EXPECT_TRUE(std::filesystem::is_symlink(Posix("Kit.framework/Versions/Current")));
    EXPECT_EQ(std::filesystem::canonical(Posix("Kit.framework/Versions/Current")),
              std::filesystem::canonical(Posix("Kit.framework/Versions/A")));
    EXPECT_EQ(CallAnswer(library), 42);
    // Only the owner's read and execute bits are checked; the copy began at 0600.
    EXPECT_EQ(Mode(Posix("Kit.framework/Versions/A/Kit")) & 0500, mode_t(0500));
}

TEST_F(VLibraryTest, ALinkFileWithoutItsTargetLineIsRefused) {
    // Three lines, three lines each ended (an empty fourth piece), an empty target line before the padding: none
    // names a target, and none may become a link to the file's own folder.
    const char* const kTexts[] = {"XSym\n0001\n0cc175b9c0f1b6a831c399e269772661",
                                  "XSym\n0001\n0cc175b9c0f1b6a831c399e269772661\n",
                                  "XSym\n0000\n0cc175b9c0f1b6a831c399e269772661\n\n       "};
    // Each text gets a fresh framework holding only Versions/Current, with no executable, so the
    // refusal can come only from the link file.
    for (const char* text : kTexts) {
        std::filesystem::remove_all(Posix("Bad.framework"));
        std::filesystem::create_directories(Posix("Bad.framework/Versions"));
        WriteBytes(Posix("Bad.framework/Versions/Current"), text);
        StErrorContextInstaller errors(false, true);
        VLibrary library(Path("Bad.framework", true));
        EXPECT_FALSE(library.Load()) << text;
        const std::vector<VError> codes = Codes(errors);
        ASSERT_FALSE(codes.empty()) << text;
        // Only the first pushed code is checked; others may follow it.
        EXPECT_EQ(codes.front(), MakeLibraryError(617)) << text;
        EXPECT_FALSE(std::filesystem::is_symlink(Posix("Bad.framework/Versions/Current"))) << text;
    }
}

// No file is created: IsSameFile must decide from the path texts alone.
TEST_F(VLibraryTest, SameFileComparesPathTexts) {
    VLibrary library(Path("a/Lib.so"));
    EXPECT_TRUE(library.IsSameFile(Path("a/Lib.so")));
    EXPECT_FALSE(library.IsSameFile(Path("a/Other.so")));
}
