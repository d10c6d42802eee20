// The members of VFile that need folders.

#include "files/VFile.h"

#include "core/VErrorContext.h"
#include "files/BaseURL.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "files/platform/XPosixTrash.h"
#include "values/VUUID.h"

namespace vela {

VFile::VFile(const VFolder& folder, const VString& relative, FilePathStyle style) {
    fPath.FromRelativePath(folder.GetPathRef(), relative, style, false);
    // Kept wherever the path leads: what lies outside the root is refused when the file is used.
    fFileSystem = RetainRefCountable(folder.GetFileSystem());
    _InitImpl();
}

VFolder* VFile::RetainParentFolder(bool sandboxed) const {
    VFilePath parent;
    if (!fPath.GetParent(parent)) return nullptr;
    // A parent that the file system does not authorize is withheld only when sandboxed is true.
    // With false, a folder outside the root is still made, and it is tied to the same file system.
    if (sandboxed && fFileSystem != nullptr && !fFileSystem->IsAuthorized(parent)) return nullptr;
    return new VFolder(parent, fFileSystem);
}

VError VFile::CopyTo(const VFolder& destination, VFile** out, FileCopyOptions options) const {
    return _Copy(destination.GetPathRef(), destination.GetFileSystem(), out, options);
}

VError VFile::Move(const VFolder& destination, VFile** out, FileCopyOptions options) const {
    return _Move(destination.GetPathRef(), destination.GetFileSystem(), out, options);
}

VError VFile::MoveToTrash() const {
    // An invalid path raises 604 before any platform call. A file that is not there counts as
    // success, as it does for Delete.
    if (!fPath.IsValid()) return ThrowFileError(fPath, VE_FILE_CANNOT_DELETE);
    if (!Exists()) return VE_OK;
    // Native results become 604 errors that name this file; library codes pass through unchanged.
    return WrapFileError(fPath, VE_FILE_CANNOT_DELETE, XPosixTrash::MoveToTrash(fImpl.GetPosixPathBytes().c_str()));
}

VError VFile::_CreateParentFolder() const {
    // In a file system, nothing is made for a file whose folder leads out of the root.
    const VRefPtr<VFolder> parent = VRefPtr<VFolder>::Adopt(RetainParentFolder(fFileSystem != nullptr));
    return parent ? parent->CreateRecursive(false) : VE_OK;
}

VFile* VFile::CreateTemporaryFile() {
    const VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(VFolder::RetainSystemFolder(eFK_Temporary, true));
    if (!folder) return nullptr;
    VString name("vel_");
    VString uuid;
    VUUID(1).GetString(uuid);
    name.AppendString(uuid);
    auto* file = new VFile(*folder, name, FPS_SYSTEM);
    // On failure the single reference is released, so the new file is freed and the caller gets
    // null.
    if (file->Create(FO_DEFAULT) != VE_OK) {
        file->Release();
        return nullptr;
    }
    return file;
}

VError VFile::GetRelativeURL(const VFolder* base, VString& out, bool encoded) const {
    // GetURL always answers 0, so its result is not checked. RemoveBaseURL strips base's URL from
    // the front when the URL begins with it.
    GetURL(out, encoded);
    RemoveBaseURL(base, encoded, out);
    return VE_OK;
}

} // namespace vela
