/*
 * Defines named file systems confined to a root folder, and namespaces that map names to them with
 * an optional parent to fall back on. A VFileSystem retains its root and resolves the root's real
 * path once, at construction. It also keeps an atomic count of budget bytes still available, which
 * Request lowers and Relinquish raises. A VFileSystemNamespace holds one reference on each
 * registered file system in a map guarded by its lock; replaced or removed entries are released
 * only after the lock is dropped. Texts "/name/rest" go through ParsePathWithFileSystem, and
 * RetainFile or RetainFolder then build the object from that file system's root folder, so the
 * result carries the file system.
 */
#include "files/VFileSystem.h"

#include "core/StStringConverter.h"
#include "core/VError.h"
#include "core/VErrorContext.h"
#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/platform/XPosixBeneath.h"
#include "files/platform/XPosixFile.h"

#include <cstdio>

namespace vela {

// ---- VFileSystem

VFileSystem::VFileSystem(const VString& name, IFolder* root, uint32 flags, size_t budget, size_t used)
    : fName(name), fRoot(RetainRefCountable(root)), fBudget(budget), fFlags(flags),
      fAvailable(used < budget ? budget - used : 0) {
    // Resolved once: a link that takes the root's place later does not move the file system.
    if (fRoot != nullptr)
        XPosixFile::GetFilePathFromPosixPath(
            XPosixBeneath::RealPath(XPosixFile::PosixPathFromFilePath(fRoot->GetPath())).c_str(), true, fRealRoot);
}

// With FS_DELETE_ROOT the root goes too, but only when it is a VFolder that still exists. The root
// reference is released after that deletion either way.
VFileSystem::~VFileSystem() {
    if ((fFlags & FS_DELETE_ROOT) != 0) {
        if (auto* folder = dynamic_cast<VFolder*>(fRoot); folder != nullptr && folder->Exists()) {
            // The deletion's result is ignored, so a failure reaches no caller.
            StErrorContextInstaller quiet(false, true);
            folder->Delete(true);
        }
    }
    ReleaseRefCountable(&fRoot);
}

VFileSystem* VFileSystem::Create(const VString& name, IFolder* root, uint32 flags, size_t budget, size_t used,
                                 VError* outError) {
    // Positions count from 1 in these strings, so FindUniChar answers 0 when the name holds no
    // slash. A null root is not refused here; GetRoot then answers an empty path.
    if (name.IsEmpty() || name.FindUniChar('/') != 0) {
        _ThrowErrorWithParam(VE_FILESYSTEM_CANNOT_CREATE, "name", name);
        if (outError != nullptr) *outError = VE_FILESYSTEM_CANNOT_CREATE;
        return nullptr;
    }
    if (outError != nullptr) *outError = VE_OK;
    return new VFileSystem(name, root, flags, budget, used);
}

VFilePath VFileSystem::GetRoot() const {
    return fRoot != nullptr ? fRoot->GetPath() : VFilePath();
}

// The empty relative path names the root itself. Passing this file system makes every later
// relative lookup from that folder go through IsAuthorized.
IFolder* VFileSystem::RetainRootFolder() const {
    if (fRoot == nullptr) return nullptr;
    return fRoot->RetainRelativeFolder(VString(), FPS_POSIX, const_cast<VFileSystem*>(this));
}

// A textual match under either the written root or the real root is required first. Only then is
// the path followed on disk, relative to the root, so a link inside the root that leads out is
// refused.
bool VFileSystem::IsAuthorized(const VFilePath& path) const {
    const VFilePath root = GetRoot();
    if (!path.IsSameOrChildOf(root) && !path.IsSameOrChildOf(fRealRoot)) return false;
    // The text is not enough: a link below the root may lead anywhere.
    return XPosixBeneath::Resolves(XPosixFile::BeneathRootOf(*this), XPosixFile::PosixPathFromFilePath(path));
}

// For example, with name docs and a relative part a/b.txt the result is /docs/a/b.txt. The written
// root is tried before the real root.
bool VFileSystem::GetPathWithName(const VFilePath& path, VString& out) const {
    VString relative;
    out.Clear();
    if (!path.GetRelativePosixPath(GetRoot(), relative) && !path.GetRelativePosixPath(fRealRoot, relative))
        return false;
    out.AppendUniChar('/');
    out += fName;
    out.AppendUniChar('/');
    out += relative;
    return true;
}

// A budget of 0 means no limit, so every request succeeds without touching the count. On a lost
// race compare_exchange_weak reloads available and the check runs again. For example, with 100
// available a request of 30 leaves 70, while a request of 120 takes nothing.
VError VFileSystem::Request(size_t n) {
    if ((fFlags & FS_CAN_REQUEST_SPACE) == 0) return VE_FILESYSTEM_REFUSED;
    if (fBudget == 0) return VE_OK;
    size_t available = fAvailable.load(std::memory_order_relaxed);
    do {
        if (available < n) return VE_FILESYSTEM_OVER_BUDGET;
    } while (!fAvailable.compare_exchange_weak(available, available - n, std::memory_order_relaxed));
    return VE_OK;
}

// fBudget - available is the room left below the budget. For example, with budget 100 and 80
// available, giving back 50 exceeds the room of 20 and caps the count at 100, while giving back 10
// makes it 90.
VError VFileSystem::Relinquish(size_t n) {
    if ((fFlags & FS_CAN_REQUEST_SPACE) == 0) return VE_FILESYSTEM_REFUSED;
    if (fBudget == 0) return VE_OK;
    size_t available = fAvailable.load(std::memory_order_relaxed);
    size_t raised;
    do {
        raised = n > fBudget - available ? fBudget : available + n;
    } while (!fAvailable.compare_exchange_weak(available, raised, std::memory_order_relaxed));
    return VE_OK;
}

CharSet VFileSystem::DebugDump(char* buffer, int& length) const {
    const std::string name = to_string(fName);
    const std::string root = to_string(GetRoot().GetPath());
    return FormatDebugDump(buffer, length, "VFileSystem %s at %s", name.c_str(), root.c_str());
}

// ---- VFileSystemNamespace

VFileSystemNamespace::VFileSystemNamespace(VFileSystemNamespace* parent) : fParent(RetainRefCountable(parent)) {}

// Each map entry owns one reference taken at registration, so each is released exactly once here.
VFileSystemNamespace::~VFileSystemNamespace() {
    for (auto& entry : fFileSystems)
        entry.second->Release();
    ReleaseRefCountable(&fParent);
}

// operator[] adds an empty slot for a new name. Registering the same object again changes nothing
// and takes no second reference.
void VFileSystemNamespace::RegisterFileSystem(VFileSystem* fileSystem) {
    if (fileSystem == nullptr) return;
    VFileSystem* previous = nullptr;
    {
        StLocker<VCriticalSection> lock(fLock);
        VFileSystem*& slot = fFileSystems[to_string(fileSystem->GetName())];
        previous = slot != fileSystem ? slot : nullptr;
        if (slot != fileSystem) slot = RetainRefCountable(fileSystem);
    }
    // Released outside the lock: a last release may delete a root folder.
    ReleaseRefCountable(&previous);
}

// On a bad name Create answers null, which RegisterFileSystem ignores. The creation reference is
// then dropped, leaving the namespace's reference as the only one.
VError VFileSystemNamespace::RegisterFileSystem(const VString& name, IFolder* root, uint32 flags) {
    VError error = VE_OK;
    VFileSystem* fileSystem = VFileSystem::Create(name, root, flags, 0, 0, &error);
    RegisterFileSystem(fileSystem);
    ReleaseRefCountable(&fileSystem);
    return error;
}

// An unknown name has no effect. The entry is erased under the lock but released after it.
void VFileSystemNamespace::UnregisterFileSystem(const VString& name) {
    VFileSystem* removed = nullptr;
    {
        StLocker<VCriticalSection> lock(fLock);
        auto found = fFileSystems.find(to_string(name));
        if (found == fFileSystems.end()) return;
        removed = found->second;
        fFileSystems.erase(found);
    }
    ReleaseRefCountable(&removed);
}

// The retain happens under the lock so that a concurrent unregister cannot release the entry
// between the lookup and the retain.
VFileSystem* VFileSystemNamespace::_RetainLocal(const VString& name) const {
    StLocker<VCriticalSection> lock(fLock);
    auto found = fFileSystems.find(to_string(name));
    return found != fFileSystems.end() ? RetainRefCountable(found->second) : nullptr;
}

// The walk stops at the first namespace holding the name. The hidden check comes after, so a
// hidden file system here also hides any same-named one in a parent.
VFileSystem* VFileSystemNamespace::RetainFileSystem(const VString& name, uint32 options) const {
    VFileSystem* found = nullptr;
    for (const VFileSystemNamespace* ns = this; ns != nullptr && found == nullptr; ns = ns->fParent) {
        found = ns->_RetainLocal(name);
        if ((options & FSN_SEARCH_PARENTS) == 0) break;
    }
    if (found != nullptr && (options & FSN_SKIP_HIDDEN) != 0 && (found->GetFlags() & FS_HIDDEN) != 0)
        ReleaseRefCountable(&found);
    return found;
}

// Adopt takes over the retained reference, which the VRefPtr releases on return.
IFolder* VFileSystemNamespace::RetainFileSystemRootFolder(const VString& name, uint32 options) const {
    VRefPtr<VFileSystem> fileSystem = VRefPtr<VFileSystem>::Adopt(RetainFileSystem(name, options));
    return fileSystem ? fileSystem->RetainRootFolder() : nullptr;
}

void VFileSystemNamespace::RetainMapOfFileSystems(FileSystemMap& out, uint32 options) const {
    // Parents fill out first and this namespace overwrites them. The parent's lock is released on
    // return before this one is taken, so the two are never held together.
    if ((options & FSN_SEARCH_PARENTS) != 0 && fParent != nullptr) fParent->RetainMapOfFileSystems(out, options);
    StLocker<VCriticalSection> lock(fLock);
    for (const auto& [name, fileSystem] : fFileSystems) {
        // A hidden one still shadows a parent's of the same name, as in RetainFileSystem.
        if ((options & FSN_SKIP_HIDDEN) != 0 && (fileSystem->GetFlags() & FS_HIDDEN) != 0) {
            out.erase(name);
            continue;
        }
        out[name] = VRefPtr<VFileSystem>(fileSystem);
    }
}

bool VFileSystemNamespace::ParsePathWithFileSystem(const VString& text, VRefPtr<VFileSystem>& fileSystem,
                                                   VString& relative, uint32 options) const {
    // Text "/" alone, or "/docs" with no second slash, is refused.
    if (text.IsEmpty() || text.GetUniChar(1) != '/') return false;
    const int32 slash = text.FindUniChar('/', 2);
    if (slash == 0) return false;
    VString name, rest;
    // For "/docs/a/b.txt" (length 13), slash is 6: name is the 4 units from 2, "docs", and rest is
    // the 7 units from 7, "a/b.txt".
    text.GetSubString(2, slash - 2, name);
    text.GetSubString(slash + 1, text.GetLength() - slash, rest);
    VRefPtr<VFileSystem> found = VRefPtr<VFileSystem>::Adopt(RetainFileSystem(name, options));
    if (!found) return false;
    const VFilePath root = found->GetRoot();
    const VFilePath full(root, rest, FPS_POSIX, false);
    VString inside;
    // Relativising against the root fails when rest climbs out, as "../x" would.
    if (!full.IsValid() || !full.GetRelativePosixPath(root, inside)) return false;
    fileSystem = found;
    relative = inside;
    return true;
}

namespace {

bool EndsWithSlash(const VString& text) {
    return !text.IsEmpty() && text.GetUniChar(text.GetLength()) == '/';
}

// Only when plain paths are allowed, and only when the text parses as a file path.
IFile* RetainPlainFile(const VString& text, bool allowPlainPath) {
    if (!allowPlainPath) return nullptr;
    const VFilePath path(text, FPS_POSIX);
    return path.IsValid() && path.IsFile() ? new VFile(path) : nullptr;
}

IFolder* RetainPlainFolder(const VString& text, bool allowPlainPath) {
    if (!allowPlainPath) return nullptr;
    const VFilePath path(text, FPS_POSIX);
    return path.IsValid() && path.IsFolder() ? new VFolder(path) : nullptr;
}

} // namespace

IFile* VFileSystemNamespace::RetainFile(const VString& text, IFolder* base, uint32 options, bool allowPlainPath) const {
    if (text.IsEmpty()) return nullptr;
    if (text.GetUniChar(1) == '/') {
        VRefPtr<VFileSystem> fileSystem;
        VString relative;
        if (ParsePathWithFileSystem(text, fileSystem, relative, options)) {
            // An empty relative part is the root and one ending in a slash is a folder; neither is
            // a file.
            if (relative.IsEmpty() || EndsWithSlash(relative)) return nullptr;
            VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fileSystem->RetainRootFolder());
            return root ? root->_RetainRelativeIFile(relative, FPS_POSIX) : nullptr;
        }
        // A slash text naming no known file system is read as a plain full path only when there is
        // no base.
        return base == nullptr ? RetainPlainFile(text, allowPlainPath) : nullptr;
    }
    if (base != nullptr) return base->_RetainRelativeIFile(text, FPS_POSIX);
    return RetainPlainFile(text, allowPlainPath);
}

IFolder* VFileSystemNamespace::RetainFolder(const VString& text, IFolder* base, uint32 options,
                                            bool allowPlainPath) const {
    if (text.IsEmpty()) return nullptr;
    if (text.GetUniChar(1) == '/') {
        VString folderText(text);
        // The slash is appended so that "/docs" parses and yields the root with an empty relative
        // part.
        if (!EndsWithSlash(folderText)) folderText.AppendUniChar('/');
        VRefPtr<VFileSystem> fileSystem;
        VString relative;
        if (ParsePathWithFileSystem(folderText, fileSystem, relative, options)) {
            if (!relative.IsEmpty() && !EndsWithSlash(relative)) return nullptr;
            VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fileSystem->RetainRootFolder());
            return root ? root->RetainRelativeFolder(relative, FPS_POSIX, fileSystem.Get()) : nullptr;
        }
        return base == nullptr ? RetainPlainFolder(folderText, allowPlainPath) : nullptr;
    }
    // A null file system here makes the new folder keep base's own file system, as
    // VFolder::RetainRelativeFolder does.
    if (base != nullptr) return base->RetainRelativeFolder(text, FPS_POSIX, nullptr);
    return RetainPlainFolder(text, allowPlainPath);
}

IFile* VFileSystemNamespace::RetainFile(const VFileSystemNamespace* ns, const VString& text, IFolder* base,
                                        uint32 options, bool allowPlainPath) {
    // Without a namespace no "/name/" form is recognised: the text is read relative to base, or as
    // a plain path.
    if (ns != nullptr) return ns->RetainFile(text, base, options, allowPlainPath);
    if (text.IsEmpty()) return nullptr;
    if (base != nullptr) return base->_RetainRelativeIFile(text, FPS_POSIX);
    return RetainPlainFile(text, allowPlainPath);
}

IFolder* VFileSystemNamespace::RetainFolder(const VFileSystemNamespace* ns, const VString& text, IFolder* base,
                                            uint32 options, bool allowPlainPath) {
    if (ns != nullptr) return ns->RetainFolder(text, base, options, allowPlainPath);
    if (text.IsEmpty()) return nullptr;
    if (base != nullptr) return base->RetainRelativeFolder(text, FPS_POSIX, nullptr);
    return RetainPlainFolder(text, allowPlainPath);
}

// Counts only this namespace's own entries, not those of its parents.
CharSet VFileSystemNamespace::DebugDump(char* buffer, int& length) const {
    StLocker<VCriticalSection> lock(fLock);
    return FormatDebugDump(buffer, length, "VFileSystemNamespace of %zu", fFileSystems.size());
}

} // namespace vela
