/*
 * Gives a file path, with an optional retained file system, the operations on the file it names.
 * Each call goes to the platform object fImpl, and most results pass through WrapFileError or
 * ThrowFileError, which raise an error naming the path, the failed operation and the call's
 * parameters. Whole-content reads open through _OpenForWholeReading, which refuses what is not a
 * regular file and names its kind. A volume space answer can be cached per VFile in a VolumeInfo
 * that is swapped in and out atomically. Alias resolution hands the caller a new VFile for the
 * target in place of the alias.
 */
#include "files/VFile.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "files/VFileDesc.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VPathConversion.h"
#include "files/VURL.h"
#include "files/platform/XPosixFolder.h"
#include "files/platform/XPosixReveal.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace vela {

// The last volume space query of a file.
struct VFile::VolumeInfo {
    // Milliseconds from NowMs at the query; only a later query with the same availableOnly flag
    // may reuse the two byte counts.
    uint32 fStamp = 0;
    bool fAvailableOnly = false;
    int64 fFree = 0;
    int64 fTotal = 0;
};

namespace {

uint32 NowMs() noexcept {
    using namespace std::chrono;
    // Truncated to 32 bits, so it wraps. The unsigned difference now minus stamp still gives the
    // elapsed time across a wrap, as long as that time is under 2^32 ms.
    return uint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

VError FileError(const VFile& file, VError operation, VError result) {
    // Wraps an operation's result under this file's path.
    return WrapFileError(file.GetPathRef(), operation, result);
}

// Raises code (605 or 606) for a copy or move of the file at path that would land on the file itself, in words.
template <class SetParameters>
VError RefuseOntoItself(const VFilePath& path, VError code, const char* action, const VFilePath& destination,
                        SetParameters&& setParameters) {
    // Raises the code with the caller's parameters and a description saying that the transfer
    // lands on the file itself.
    return ThrowFileError(path, code, [&](VFileError& error) {
        setParameters(error);
        error.SetDescription(
            RefusedTransferText(path, action, destination, "that is the file itself, under this or another name"));
    });
}

} // namespace

// ---- Construction

VFile::VFile(const VFile& other)
    : VObject(), IFile(), fPath(other.fPath), fFileSystem(RetainRefCountable(other.fFileSystem)) {
    // The file system is retained again, so each copy releases its own reference in its
    // destructor.
    _InitImpl();
}

VFile::VFile(const VURL& url) {
    url.GetFilePath(fPath);
    _InitImpl();
}

VFile::VFile(const VString& path, FilePathStyle style) : fPath(path, style) {
    _InitImpl();
}

VFile::VFile(const VFilePath& path, VFileSystem* fileSystem)
    : fPath(path), fFileSystem(RetainRefCountable(fileSystem)) {
    _InitImpl();
}

VFile::VFile(const VFilePath& base, const VString& relative, FilePathStyle style) {
    fPath.FromRelativePath(base, relative, style, false);
    _InitImpl();
}

VFile::VFile(const char* posixPath, const VFilePath& path, VFileSystem* fileSystem)
    : fImpl(posixPath), fPath(path), fFileSystem(RetainRefCountable(fileSystem)) {
    _InitImpl();
}

VFile::~VFile() {
    // The cached volume answer is taken out atomically and freed, and the file system reference
    // taken at construction is released.
    delete fVolumeInfo.exchange(nullptr);
    ReleaseRefCountable(&fFileSystem);
}

void VFile::_InitImpl() {
    // Every constructor calls this last, after fPath and fFileSystem hold their values.
    fImpl.Init(this);
}

bool VFile::Init() {
    return true;
}

// ---- Identity

VError VFile::GetPlatformPath(VString& out, FilePathStyle style) const {
    switch (style) {
    case FPS_POSIX:
        // The platform object's path is preferred; when it fails or comes back empty, the text
        // comes from fPath. Every style answers VE_OK.
        if (fImpl.GetPosixPath(out) != VE_OK || out.IsEmpty()) fPath.GetPosixPath(out);
        break;
    case FPS_SYSTEM:
        out = fPath.GetPath();
        break;
    default:
        out.Clear();
        break;
    }
    return VE_OK;
}

bool VFile::Exists() const {
    // A path that does not name a file answers false without asking fImpl.
    return fPath.IsFile() && fImpl.Exists();
}

bool VFile::IsSameFile(const VFile* other) const {
    // Compares path text only, so two paths that reach one file through a link count as different
    // files.
    return other != nullptr && fPath.GetPath().EqualToStringRaw(other->fPath.GetPath());
}

VError VFile::GetURL(VString& out, bool encoded) const {
    VURL(fPath).GetAbsoluteURL(out, encoded);
    return VE_OK;
}

CharSet VFile::DebugDump(char* buffer, int& length) const {
    const std::string text = to_string(fPath.GetPath());
    return FormatDebugDump(buffer, length, "VFile %s", text.c_str());
}

// ---- Creating, opening, content

VError VFile::Create(uint32 options) const {
    return WrapFileError(fPath, VE_FILE_CANNOT_CREATE, fImpl.Create(options),
                         [&](VFileError& error) { error.SetLong("options", int32(options)); });
}

VError VFile::Open(FileAccess access, VFileDesc** out, uint32 options) const {
    // Cleared first, so a failed open leaves the caller no stale descriptor.
    if (out != nullptr) *out = nullptr;
    return WrapFileError(fPath, VE_FILE_CANNOT_OPEN, fImpl.Open(access, options, out), [&](VFileError& error) {
        error.SetLong("access", int32(access));
        error.SetLong("options", int32(options));
    });
}

VError VFile::_OpenForWholeReading(VFileDesc** desc) const {
    // fImpl sets kind only when the path is not a regular file. In that case the error's
    // description names that kind, and the result is not wrapped.
    const char* kind = nullptr;
    const VError result = fImpl.OpenForWholeReading(desc, kind);
    if (kind == nullptr) return WrapFileError(fPath, VE_FILE_CANNOT_OPEN, result);
    return ThrowFileError(fPath, VE_FILE_CANNOT_OPEN, [&](VFileError& error) {
        VString posix;
        GetPlatformPath(posix, FPS_POSIX);
        VString text("The content of \"");
        text.AppendString(posix);
        text.AppendCString("\" cannot be read whole: it is not a regular file but ");
        text.AppendCString(kind);
        text.AppendCString(".");
        error.SetDescription(text);
    });
}

VError VFile::GetContent(VMemoryBuffer<1024, 2, 1048576>& buffer) const {
    VFileDesc* desc = nullptr;
    VError error = _OpenForWholeReading(&desc);
    if (error != VE_OK) return error;
    // Owned from here on, so every return below closes it.
    const std::unique_ptr<VFileDesc> owned(desc);
    const int64 size = desc->GetSize();
    buffer.Clear();
    // An empty file, or a size that is not positive, leaves the buffer empty and succeeds.
    if (size <= 0) return VE_OK;
    // A size beyond size_t, or a capacity the buffer refuses, raises VE_MEMORY_FULL before any
    // read.
    if (uint64(size) > SIZE_MAX || !buffer.SetCapacity(size_t(size))) return ThrowFileError(fPath, VE_MEMORY_FULL);
    size_t got = 0;
    error = desc->GetData(buffer.GetDataPtr(), size_t(size), 0, &got);
    // The buffer keeps what was read. A file that shrank after GetSize gives fewer bytes, and the
    // read's error is still returned.
    buffer.SetDataSizeUnchecked(got);
    return error;
}

VError VFile::GetData(void* buffer, size_t count, size_t* got) const {
    if (got != nullptr) *got = 0;
    VFileDesc* desc = nullptr;
    VError error = _OpenForWholeReading(&desc);
    if (error != VE_OK) return error;
    const std::unique_ptr<VFileDesc> owned(desc);
    // Reads at most count bytes from offset 0. *got was zeroed first, so a refused open leaves 0.
    return desc->GetData(buffer, count, 0, got);
}

VError VFile::SetContent(const void* data, size_t size) const {
    // A folder that cannot be made leaves its error; the open tells the failure.
    _CreateParentFolder();
    VError failedStep = VE_FILE_CANNOT_OPEN;
    std::string leftCopy;
    // fImpl sets failedStep to the step that failed. It sets leftCopy to where it kept the old
    // content when that content could not be put back.
    const VError result = fImpl.ReplaceContent(data, size, failedStep, leftCopy);
    // Without a kept copy, the failure is wrapped under the failed step's code alone.
    if (leftCopy.empty()) return WrapFileError(fPath, failedStep, result);
    // The file may now hold neither content whole: the error says where the old one is.
    return WrapFileError(fPath, failedStep, result, [&](VFileError& error) {
        VString copy;
        PosixBytesToText(leftCopy.data(), leftCopy.size(), copy);
        error.SetString("copy", copy);
        VString posix;
        GetPlatformPath(posix, FPS_POSIX);
        VString text("The save of \"");
        text.AppendString(posix);
        text.AppendCString("\" failed and its old content could not be put back: it is kept whole in \"");
        text.AppendString(copy);
        text.AppendCString("\" beside it.");
        error.SetDescription(text);
    });
}

VError VFile::AppendContent(const void* data, size_t size) const {
    _CreateParentFolder();
    VFileDesc* desc = nullptr;
    VError error = Open(FA_READ_WRITE, &desc, FO_FOLLOW_LINK | FO_CREATE_IF_NOT_FOUND);
    if (error != VE_OK) return error;
    const std::unique_ptr<VFileDesc> owned(desc);
    // Writes at the size read after opening, so each call appends after what the file held at that
    // moment.
    const int64 end = desc->GetSize();
    return desc->PutData(data, size, end);
}

bool VFile::IsWritable() const {
    // The quiet context makes a failed open raise nothing. The probe does not create the file, so
    // a missing file answers false.
    StErrorContextInstaller quiet(false, true);
    VFileDesc* desc = nullptr;
    const bool writable = Open(FA_READ_WRITE, &desc, FO_FOLLOW_LINK) == VE_OK;
    delete desc;
    return writable;
}

// ---- Renaming, copying, moving, deleting

VError VFile::Rename(const VString& newName, VFile** out) const {
    if (out != nullptr) *out = nullptr;
    return WrapFileError(fPath, VE_FILE_CANNOT_RENAME, fImpl.Rename(newName, out),
                         [&](VFileError& error) { error.SetString("newname", newName); });
}

VError VFile::_Copy(const VFilePath& destination, VFileSystem* fileSystem, VFile** out, FileCopyOptions options) const {
    if (out != nullptr) *out = nullptr;
    auto setParameters = [&](VFileError& error) {
        error.SetString("destination", destination.GetPath());
        error.SetLong("options", int32(options));
    };
    // An invalid source or destination is refused before fImpl is asked.
    if (!fPath.IsValid() || !destination.IsValid()) return ThrowFileError(fPath, VE_FILE_CANNOT_COPY, setParameters);
    const VError result = fImpl.Copy(destination, fileSystem, out, options);
    // A bare VE_FILE_CANNOT_COPY from fImpl is taken as a copy onto the file itself and worded
    // that way; every other result is wrapped.
    if (result == VE_FILE_CANNOT_COPY) return RefuseOntoItself(fPath, result, "copied to", destination, setParameters);
    return WrapFileError(fPath, VE_FILE_CANNOT_COPY, result, setParameters);
}

VError VFile::CopyTo(const VFilePath& destination, VFile** out, FileCopyOptions options) const {
    // This file's system is passed along. CopyTo with a VFile and CopyFrom pass none and ask for
    // no result file.
    return _Copy(destination, fFileSystem, out, options);
}

VError VFile::CopyTo(const VFile& destination, FileCopyOptions options) const {
    return _Copy(destination.fPath, nullptr, nullptr, options);
}

VError VFile::CopyFrom(const VFile& source, FileCopyOptions options) const {
    return source._Copy(fPath, nullptr, nullptr, options);
}

VError VFile::_Move(const VFilePath& destination, VFileSystem* fileSystem, VFile** out, FileCopyOptions options) const {
    if (out != nullptr) *out = nullptr;
    auto setParameters = [&](VFileError& error) {
        error.SetString("destination", destination.GetPath());
        error.SetLong("options", int32(options));
    };
    // Only the destination is checked here. A bare VE_FILE_CANNOT_MOVE from fImpl is worded as a
    // move onto the file itself.
    if (!destination.IsValid()) return ThrowFileError(fPath, VE_FILE_CANNOT_MOVE, setParameters);
    const VError result = fImpl.Move(destination, fileSystem, out, options);
    if (result == VE_FILE_CANNOT_MOVE) return RefuseOntoItself(fPath, result, "moved to", destination, setParameters);
    return WrapFileError(fPath, VE_FILE_CANNOT_MOVE, result, setParameters);
}

VError VFile::Move(const VFilePath& destination, VFile** out, FileCopyOptions options) const {
    return _Move(destination, fFileSystem, out, options);
}

VError VFile::Move(const VFile& destination, FileCopyOptions options) const {
    // Unlike CopyTo with a VFile, this passes the destination's own file system.
    return _Move(destination.fPath, destination.fFileSystem, nullptr, options);
}

VError VFile::Delete() const {
    if (!fPath.IsValid()) return ThrowFileError(fPath, VE_FILE_CANNOT_DELETE);
    // Nothing to delete is no failure; neither is a folder or a FIFO at a file's path, which a file
    // deletion leaves alone.
    if (!Exists()) return VE_OK;
    return FileError(*this, VE_FILE_CANNOT_DELETE, fImpl.Delete());
}

// ---- Information

VError VFile::GetSize(int64* size) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.GetSize(size));
}

VError VFile::GetTimeAttributes(VTime* modified, VTime* created, VTime* accessed) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.GetTimeAttributes(modified, created, accessed));
}

VError VFile::SetTimeAttributes(const VTime* modified, const VTime* created, const VTime* accessed) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.SetTimeAttributes(modified, created, accessed));
}

VError VFile::GetFileAttributes(uint32& attributes) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.GetFileAttributes(attributes));
}

VError VFile::SetFileAttributes(uint32 attributes) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.SetFileAttributes(attributes));
}

VError VFile::GetVolumeFreeSpace(int64* free, int64* total, bool availableOnly, uint32 maxAgeMs,
                                 const VFileDesc* desc) const {
    int64 freeBytes = 0;
    int64 totalBytes = 0;
    VError result = VE_OK;
    // A maxAgeMs of 0 always queries and leaves the cache untouched.
    if (maxAgeMs == 0) {
        result = fImpl.GetVolumeFreeSpace(&freeBytes, &totalBytes, availableOnly, desc);
    } else {
        const uint32 now = NowMs();
        // Taking the entry out leaves null for other threads, which then query for themselves
        // instead of sharing it.
        std::unique_ptr<VolumeInfo> cached(fVolumeInfo.exchange(nullptr));
        // Example: with stamp 1,000, now 1,400 and maxAgeMs 500, the age is 400, so the counts are
        // reused, provided availableOnly matches.
        if (cached != nullptr && now - cached->fStamp <= maxAgeMs && cached->fAvailableOnly == availableOnly) {
            freeBytes = cached->fFree;
            totalBytes = cached->fTotal;
            // Anything another thread stored in the meantime is replaced and freed.
            delete fVolumeInfo.exchange(cached.release());
        } else {
            // A stale or mismatched entry is dropped before the query, so a failed query leaves no
            // cache behind.
            cached.reset();
            result = fImpl.GetVolumeFreeSpace(&freeBytes, &totalBytes, availableOnly, desc);
            if (result == VE_OK) delete fVolumeInfo.exchange(new VolumeInfo{now, availableOnly, freeBytes, totalBytes});
        }
    }
    // On failure both outputs are 0.
    if (result != VE_OK) freeBytes = totalBytes = 0;
    if (free != nullptr) *free = freeBytes;
    if (total != nullptr) *total = totalBytes;
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, result);
}

VError VFile::Mac_GetOwner(uint32& user, uint32& group) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.GetOwner(user, group));
}

VError VFile::MAC_GetPermissions(uint16* mode) const {
    return FileError(*this, VE_FILE_CANNOT_GET_ATTRIBUTES, fImpl.GetPermissions(mode));
}

VError VFile::MAC_SetPermissions(uint16 mode) const {
    return FileError(*this, VE_FILE_CANNOT_SET_ATTRIBUTES, fImpl.SetPermissions(mode));
}

VError VFile::MAC_MakeWritableByAll() const {
    return FileError(*this, VE_FILE_CANNOT_SET_ATTRIBUTES, fImpl.MakeWritableByAll());
}

VError VFile::MAC_CreateSymbolicLink(const VFilePath& target, bool absolute) const {
    const VError result = fImpl.CreateSymbolicLink(target, absolute);
    // The error is raised without the path wrapping the other calls use; fImpl's result is
    // returned unchanged.
    if (result != VE_OK) _ThrowError(result);
    return result;
}

VError VFile::RevealInFinder() const {
    // A missing file is refused as ENOENT before anything is shown.
    if (!Exists()) return FileError(*this, VE_FILE_CANNOT_REVEAL, MakePosixError(ENOENT));
    VString url;
    GetURL(url, true);
    VFilePath folder;
    fPath.GetFolder(folder);
    // Shows the file's URL and also passes the POSIX path of its folder.
    return FileError(*this, VE_FILE_CANNOT_REVEAL,
                     XPosixReveal::Show(to_string(url), false, XPosixFile::PosixPathFromFilePath(folder)));
}

VError VFile::CreateAlias(const VFilePath& target, const VFilePath* relativeTo) const {
    // The link is relative only when both the target and this file lie at or below relativeTo.
    // With relativeTo /a, target /a/b/t and file /a/c/l, the link is relative; a target of /x/t
    // makes it absolute.
    const bool relative =
        relativeTo != nullptr && target.IsSameOrChildOf(*relativeTo) && fPath.IsSameOrChildOf(*relativeTo);
    return FileError(*this, VE_FILE_CANNOT_CREATE_ALIAS, fImpl.CreateSymbolicLink(target, !relative));
}

VError VFile::ResolveAlias(VFilePath& target) const {
    return FileError(*this, VE_FILE_CANNOT_RESOLVE_ALIAS, fImpl.ResolveAlias(target));
}

VError VFile::ResolveAliasFile(VFile** io, bool deleteIfInvalid) {
    // A null pointer, a null file or a file that is not an alias answers VE_OK and leaves *io
    // unchanged.
    if (io == nullptr || *io == nullptr || !(*io)->IsAliasFile()) return VE_OK;
    VFile* alias = *io;
    VFilePath target;
    VError result;
    {
        // Resolved under a quiet context, so a failure raises nothing here; the result is wrapped
        // below.
        StErrorContextInstaller quiet(false, true);
        result = alias->fImpl.ResolveAlias(target);
    }
    // An alias in a file system leads to a target in it or is refused (and kept): it never leads out.
    VFileSystem* fileSystem = alias->fFileSystem;
    if (result == VE_OK && fileSystem != nullptr && !fileSystem->IsAuthorized(target))
        return FileError(*alias, VE_FILE_CANNOT_RESOLVE_ALIAS, MakePosixError(EACCES));
    if (result == VE_OK && target.IsFile()) {
        *io = new VFile(target, fileSystem);
        alias->Release();
        return VE_OK;
    }
    // Only a missing target makes an alias invalid: one the caller may not reach now is kept.
    if (deleteIfInvalid && (result == VE_OK || result == MakePosixError(ENOENT))) return alias->Delete();
    // A resolved target that is not a file raises VE_FILE_ALIAS_NOT_A_FILE.
    if (result == VE_OK) return ThrowFileError(alias->fPath, VE_FILE_ALIAS_NOT_A_FILE);
    return FileError(*alias, VE_FILE_CANNOT_RESOLVE_ALIAS, result);
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& io, bool deleteIfInvalid) {
    VFile* file = io.Get();
    if (file == nullptr) return VE_OK;
    // This extra reference is the one the pointer form releases on success. Adopt takes over
    // whatever file results, and assigning drops io's old reference, so io ends up holding one
    // reference either way.
    file->Retain();
    const VError result = ResolveAliasFile(&file, deleteIfInvalid);
    io = VRefPtr<VFile>::Adopt(file);
    return result;
}

VFile* VFile::CreateAndResolveAlias(const VFolder& folder, const VString& name, FilePathStyle style) {
    // A file that is not an alias, or an invalid alias that was deleted, comes back as this same
    // VFile. A failed resolution releases it and answers null.
    auto* file = new VFile(folder, name, style);
    if (ResolveAliasFile(&file, true) == VE_OK) return file;
    file->Release();
    return nullptr;
}

} // namespace vela
