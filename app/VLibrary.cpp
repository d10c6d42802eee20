/*
 * Loads a dynamic library, either a plain file or a bundle folder, through fImpl, and gives access
 * to its symbols, folders, executable and resource file. Load picks the file to open. A regular
 * file is opened directly. For a folder, XPosixLibrary::BundleExecutable names the executable,
 * after any "XSym" link files inside a .framework have been turned back into symbolic links.
 * Missing permission bits are added to a plain file and to a framework's executable before
 * opening. Unload, which the destructor also runs, releases the cached resource file and resets
 * the state so that Load can run again, and calls that read the load state hold fLock.
 */
#include "app/VLibrary.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "core/VMemoryBuffer.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"
#include "files/VResourceFile.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vela {

namespace {

constexpr VError VE_LIBRARY_CANNOT_LOAD = MakeLibraryError(1010);
// An "XSym" link file without its four lines.
constexpr VError VE_LIBRARY_BAD_LINK_FILE = MakeLibraryError(617);

// Trailing slashes are dropped so that realpath, stat and the suffix check see "/a/b" for "/a/b/",
// while "/" itself is kept.
std::string PosixOf(const VFilePath& path) {
    std::string text = PosixBytesFromText(path.GetPath(FPS_POSIX));
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

VFilePath FromPosix(const std::string& text, bool folder) {
    VString path;
    PosixBytesToText(text.data(), text.size(), path);
    if (folder && !path.EndsWithRawString(VString("/"))) path.AppendUniChar(u'/');
    return VFilePath(path, FPS_POSIX);
}

// The text must be longer than the suffix, so a bare ".framework" does not count.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The reason text is attached to the error as its "reason" string.
VError ThrowCannotLoad(const VFilePath& path, const std::string& reason) {
    return ThrowFileError(path, VE_LIBRARY_CANNOT_LOAD, [&](VFileError& error) {
        error.SetString("reason", VString(reason.data(), reason.size(), VTC_UTF_8));
    });
}

// Replaces the "XSym" text file at link (the form some file servers give symbolic links: "XSym", a length, a
// checksum, the target, one a line) by a real symbolic link to the target, read relative to the file's folder.
VError RepairLinkFile(const VFilePath& link) {
    VFile file(link);
    // There is nothing to repair when the file is already a link or is missing, and VE_OK is
    // returned; the same goes for a file that cannot be read or does not start with "XSym".
    if (file.MAC_IsSymbolicLink() || !file.Exists()) return VE_OK;
    VMemoryBuffer<1024, 2, 1048576> content;
    if (file.GetContent(content) != VE_OK) return VE_OK;
    const std::string text(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize());
    if (text.rfind("XSym", 0) != 0) return VE_OK;
    std::vector<std::string> lines;
    // A trailing newline gives a last empty line, so "XSym\n12\nabc\ntarget\n" splits into five
    // lines with the target fourth.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // An empty target would make the link point at its own folder.
    if (lines.size() < 4 || lines[3].empty()) return ThrowFileError(link, VE_LIBRARY_BAD_LINK_FILE);
    VFilePath folder;
    link.GetFolder(folder);
    std::string target = lines[3];
    // A relative target is read from the link's folder: "../lib" in "/f/A.framework" becomes
    // "/f/A.framework/../lib".
    if (target.empty() || target.front() != '/') target = PosixOf(folder) + "/" + target;
    struct stat info {};
    // The target is checked on disk only to give the new link a folder path when it leads to a
    // folder.
    const bool isFolder = stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    return file.MAC_CreateSymbolicLink(FromPosix(target, isFolder), false);
}

} // namespace

VLibrary::VLibrary(const VFilePath& path) : fPath(path) {}

VLibrary::~VLibrary() {
    Unload();
}

bool VLibrary::Load() {
    std::lock_guard<VCriticalSection> guard(fLock);
    // Load on a library that is already loaded succeeds at once without reopening.
    if (fLoaded) return true;
    const std::string posix = PosixOf(fPath);
    struct stat info {};
    // A missing path fails without raising an error.
    if (posix.empty() || stat(posix.c_str(), &info) != 0) return false;
    // A plain file needs read and execute bits for everyone, 0555.
    if (S_ISREG(info.st_mode)) return _LoadFile(fPath, 0555, fPath);
    if (!S_ISDIR(info.st_mode)) return false;
    const bool framework = EndsWith(posix, ".framework");
    // A link that cannot be repaired is reported; the load goes on and fails on its own if the link mattered.
    if (framework) _RepairFrameworkLinks();
    const std::string executable = XPosixLibrary::BundleExecutable(posix);
    if (executable.empty()) {
        ThrowCannotLoad(fPath, "no executable named by the bundle");
        return false;
    }
    fIsBundle = true;
    // Errors name the bundle rather than its executable. Only a framework's executable gets bits
    // added, 0500.
    return _LoadFile(FromPosix(executable, false), framework ? 0500 : 0, fPath);
}

bool VLibrary::_LoadFile(const VFilePath& file, uint16 neededMode, const VFilePath& reported) {
    if (neededMode != 0) {
        // The bits of what a link leads to: those of the link itself mean nothing.
        std::string real = PosixOf(file);
        if (char* resolved = realpath(real.c_str(), nullptr)) {
            real = resolved;
            free(resolved);
        }
        VFile executable(FromPosix(real, false));
        uint16 mode = 0;
        // Only missing bits are added: mode 0444 with 0555 needed becomes 0555. A mode that cannot
        // be read is left alone.
        if (executable.MAC_GetPermissions(&mode) == VE_OK && (mode & neededMode) != neededMode)
            executable.MAC_SetPermissions(uint16(mode | neededMode));
    }
    std::string reason;
    if (!fImpl.Open(PosixOf(file), reason)) {
        ThrowCannotLoad(reported, reason);
        return false;
    }
    // fExecutable and fLoaded are set only after a successful open.
    fExecutable = file;
    fLoaded = true;
    return true;
}

bool VLibrary::_RepairFrameworkLinks() const {
    VString name;
    fPath.GetFolderName(name, false);
    // Checks three links: Versions/Current, Resources and the entry named like the framework
    // folder. The first failure stops the walk.
    for (const VString& relative : {VString("Versions/Current"), VString("Resources"), name}) {
        VFilePath link(fPath, relative, FPS_POSIX, true);
        if (RepairLinkFile(link) != VE_OK) return false;
    }
    return true;
}

void VLibrary::Unload() {
    std::lock_guard<VCriticalSection> guard(fLock);
    // The resource file is released and fResourceFileAsked reset, so the next load asks fImpl
    // again.
    ReleaseRefCountable(&fResourceFile);
    fResourceFileAsked = false;
    fImpl.Close();
    fLoaded = false;
    fIsBundle = false;
    fExecutable.Clear();
}

bool VLibrary::IsLoaded() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fLoaded;
}

void* VLibrary::GetProcAddress(const VString& name) const {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (!fLoaded) return nullptr;
    StStringConverter<char> utf8(name, VTC_UTF_8);
    // The name is looked up as UTF-8; nullptr comes back when nothing is loaded.
    return fImpl.GetSymbol(utf8.GetCPointer());
}

bool VLibrary::IsSameFile(const VFilePath& path) const {
    // Compares the path texts only, without touching the disk. fPath is set only by the
    // constructor, so no lock is taken.
    return fPath.GetPath().CompareToString(path.GetPath(), false) == CR_EQUAL;
}

bool VLibrary::GetFolderPath(BundleFolderKind kind, VFilePath& out) const {
    std::lock_guard<VCriticalSection> guard(fLock);
    out.Clear();
    // Only a loaded bundle has folders; otherwise out stays cleared.
    if (!fLoaded || !fIsBundle) return false;
    const std::string bundle = PosixOf(fPath);
    const char* relative = nullptr;
    switch (kind) {
    case kBUNDLE_FOLDER:
        relative = "";
        break;
    case kBUNDLE_EXECUTABLE_FOLDER: {
        const std::string executable = PosixOf(fExecutable);
        // This folder comes from fExecutable instead of from a fixed path under Contents.
        out = FromPosix(executable.substr(0, executable.rfind('/')), true);
        return true;
    }
    case kBUNDLE_RESOURCES_FOLDER:
        relative = "/Contents/Resources";
        break;
    case kBUNDLE_PLUGINS_FOLDER:
        relative = "/Contents/PlugIns";
        break;
    case kBUNDLE_PRIVATE_FRAMEWORKS_FOLDER:
        relative = "/Contents/Frameworks";
        break;
    case kBUNDLE_SUPPORT_FOLDER:
        relative = "/Contents/SharedSupport";
        break;
    default:
        return false;
    }
    // Example: bundle "/x/A.bundle" with kBUNDLE_RESOURCES_FOLDER gives
    // "/x/A.bundle/Contents/Resources/".
    out = FromPosix(bundle + relative, true);
    return true;
}

VFolder* VLibrary::RetainFolder(BundleFolderKind kind) const {
    VFilePath path;
    // The caller gets a new folder object, or nullptr when GetFolderPath fails.
    return GetFolderPath(kind, path) ? new VFolder(path) : nullptr;
}

VFile* VLibrary::RetainExecutableFile() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    // The caller gets a new file object for the opened executable, or nullptr when nothing is
    // loaded.
    return fLoaded ? new VFile(fExecutable) : nullptr;
}

VResourceFile* VLibrary::RetainResourceFile() {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (!fLoaded) return nullptr;
    if (!fResourceFileAsked) {
        // fImpl is asked only once per load. A nullptr answer is remembered as well, until Unload
        // resets the flag.
        fResourceFile = fImpl.RetainResourceFile();
        fResourceFileAsked = true;
    }
    return RetainRefCountable(fResourceFile);
}

} // namespace vela
