#include "files/platform/XPosixFolder.h"

#include "files/NameFrom.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFd.h"
#include "files/platform/XPosixRegularFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace vela {

namespace {

// Closes a directory stream when the scope ends.
class StDir {
public:
    explicit StDir(DIR* dir) noexcept : fDir(dir) {}
    ~StDir() {
        if (fDir != nullptr) ::closedir(fDir);
    }
    StDir(const StDir&) = delete;
    StDir& operator=(const StDir&) = delete;
    DIR* Get() const noexcept { return fDir; }

private:
    DIR* fDir;
};

// The folder part and the last element of a path ("/a/b/" gives "/a" and "b"; "/a" gives "/" and "a").
bool SplitPath(const char* path, std::string& parent, std::string& name) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 >= text.size()) return false;
    parent = slash == 0 ? std::string("/") : text.substr(0, slash);
    name = text.substr(slash + 1);
    return name != "." && name != "..";
}

// Directory-entry names, read whole before anything below is removed or made.
bool ReadNames(int dirFd, std::vector<std::string>& names, std::vector<unsigned char>& types) {
    int fd = ::dup(dirFd);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    StDir closer(dir);
    ::rewinddir(dir);
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        names.emplace_back(name);
        types.push_back(entry->d_type);
    }
    return errno == 0;
}

// The folder of path opened (O_PATH) and path's last element.
VError OpenParent(const char* path, StFd& parentFd, std::string& name);

std::string WithoutTrailingSlashes(const char* path);

bool IsIdentity(const struct stat& status, const XPosixIdentity& identity) {
    return status.st_dev == identity.fDevice && status.st_ino == identity.fInode;
}

// The walks below keep their own stack on the heap, so that no depth can overflow the process's, and hold at most
// this many levels open: going deeper closes the level this far above, which is reopened through ".." on the way
// back and checked to be the same folder, so that a tree of any depth needs a bounded number of descriptors.
constexpr size_t kOpenLevels = 32;

// The identity of the folder open as fd, read before its descriptor is closed for a deeper level.
VError RecordIdentity(int fd, XPosixIdentity& identity) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return LastPosixError();
    identity = {status.st_dev, status.st_ino};
    return 0;
}

// The folder above the one open as childFd, opened through "..", when it is the folder known as identity; else
// ESTALE (the tree was moved during the walk) and nothing is opened.
VError ReopenParent(int childFd, const XPosixIdentity& identity, int& fd) {
    StFd parent(
        PosixCall("open", [&] { return ::openat(childFd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat status;
    if (parent.Get() < 0 || ::fstat(parent.Get(), &status) != 0) return LastPosixError();
    if (!IsIdentity(status, identity)) return MakePosixError(ESTALE);
    fd = parent.Release();
    return 0;
}

// A descriptor of a level of a walk: closed when the level goes, unless it is the caller's.
struct LevelFd {
    int fFd = -1;
    bool fOwned = true;

    LevelFd() = default;
    LevelFd(const LevelFd&) = delete;
    LevelFd& operator=(const LevelFd&) = delete;
    ~LevelFd() { Close(); }
    void Close() noexcept {
        if (fOwned && fFd >= 0) ::close(fFd);
        if (fOwned) fFd = -1;
    }
};

// How many hidden names are tried before giving up.
constexpr unsigned kNameAttempts = 100;

// A fresh hidden name made from name: "." + name + ".<pid>-<n>-<attempt>~", name cut to leave room for the rest.
std::string HiddenNameFor(std::string_view name, unsigned attempt) {
    static std::atomic<unsigned> sCounter{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u-%u~", long(::getpid()), sCounter.fetch_add(1), attempt);
    return MakeNameFrom(".", name, suffix);
}

// Unlinks name in the folder open as folder when it is still the object known as made.
void UnlinkIfSame(int folder, const char* name, const struct stat& made) {
    struct stat status;
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == made.st_dev &&
        status.st_ino == made.st_ino)
        (void)::unlinkat(folder, name, 0);
}

// renameat2 with RENAME_NOREPLACE, by the means of XPosixFolder::RenameExclusive where the file system has no such
// flag.
VError RenameExclusiveAt(int fromFolder, const char* from, int toFolder, const char* to);

// The first of names (types as ReadNames gives them; hidden ones only withHidden) in the folder open as fd that a
// copy cannot carry: a FIFO, socket or device; empty when there is none.
VError FirstUncopiable(int fd, const std::vector<std::string>& names, const std::vector<unsigned char>& types,
                       bool withHidden, std::string& name);

// Removes the folder name in the folder open as parent with everything below it, when it is still the one known
// as identity, walked by descriptors without widening a mode or following a link.
VError RemoveFolderIfSame(int parent, const char* name, const XPosixIdentity& identity);

// ---------------------------------------------------------------------------------------------------------------
// Tree copy

class TreeCopier {
public:
    // The folder at from (a link there followed only with followLink) to the new path to.
    VError CopyTop(const char* from, const char* to, bool followLink = true);
    // Whatever is at from (a link as a link) to the new path to.
    VError CopyObject(const char* from, const char* to);
    // What the folder at from holds merged into the folder at to, as XPosixFolder::CopyItems says.
    VError MergeItems(const char* from, const char* to, bool withHidden, bool keepGoing);
    VError CopyAttributes(int in, int out);
    int LeftBehind() const noexcept { return fLeftBehind; }
    // The path below the top of the source of the item that stopped the copy, or failed first in a merge (a
    // folder's ending with '/'), or empty.
    const std::string& Failed() const noexcept { return fFailed; }
    // Extended attributes, owner, mode and times, in the order that keeps each (chown clears set-id bits).
    VError FinishObject(int in, int out, const struct stat& status);

private:
    // A folder of the copy on the walk's stack: the source and the copy made of it, the source's entries and how
    // far the copy got through them.
    struct Level {
        LevelFd fSource;
        LevelFd fTarget;
        struct stat fStatus = {};
        XPosixIdentity fSourceIdentity;
        XPosixIdentity fTargetIdentity;
        std::string fName;
        std::vector<std::string> fNames;
        size_t fNext = 0;
        // The target was made by this copy; in a merge, one that was there already keeps its own attributes.
        bool fMade = true;
    };
    // Notes the top level's entry name (empty: the top level itself) as what stopped the copy, with error; the
    // first noted stays.
    void NoteFailed(const std::deque<Level>& stack, const std::string& name, VError error);

    // The tree below the folder open as sourceFd into the folder open as targetFd, one level at a time.
    VError CopyFolderContents(int sourceFd, int targetFd);
    VError ReadLevel(Level& level);
    // Makes the copy of the folder name of the top level and puts it on the stack.
    VError EnterFolder(std::deque<Level>& stack, const std::string& name, const struct stat& status);
    // Finishes the copy of the top level and takes it off the stack, the level below open again. In a merge, a
    // folder made that cannot take the source's attributes is removed again and noted; the answer is then 0 when
    // the merge goes on.
    VError LeaveFolder(std::deque<Level>& stack);
    // The answer of a copy stopped by error: a merge first takes the levels above the base off the stack, each
    // folder it made finished as it goes, and answers its first failure.
    VError Stop(std::deque<Level>& stack, VError error);
    void Unwind(std::deque<Level>& stack);
    // A file or link of a merge, whole or not at all: made under a hidden name beside its own, which it then takes
    // when nothing is there.
    VError MergeEntry(int sourceDirFd, const char* name, int targetDirFd, const struct stat& status);
    // Whatever is not a folder.
    VError CopyEntry(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                     const struct stat& status);
    VError CopyLink(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                    const struct stat& status);
    VError CopyFile(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                    const struct stat& status);
    // Notes the object just made at name, when it is the top of the copy, so that a failure removes only it.
    void NoteMade(int targetDirFd, const char* name);
    VError CopyData(int in, int out);

    dev_t fTargetDevice = 0;
    ino_t fTargetInode = 0;
    uid_t fUser = ::geteuid();
    gid_t fGroup = ::getegid();
    bool fTryRangeCopy = true;
    // Attributes that the target refused and that the copy went on without.
    int fLeftBehind = 0;
    std::vector<char> fBuffer;
    std::vector<char> fNames;
    std::vector<char> fValue;
    // The top object made by CopyObject, or an item of a merge, known by identity (fMadeTop when made).
    struct stat fTop = {};
    bool fCopyingTop = false;
    bool fMadeTop = false;
    // The first failure noted, and the item it names.
    VError fFirst = 0;
    std::string fFailed;
    // A merge (MergeItems) and its options.
    bool fMerge = false;
    bool fWithHidden = true;
    bool fKeepGoing = false;
    std::vector<unsigned char> fTypes;
};

VError TreeCopier::CopyTop(const char* from, const char* to, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    StFd source(PosixCall("open", [&] { return ::open(from, flags); }));
    if (source.Get() < 0) return LastPosixError();
    struct stat status;
    if (::fstat(source.Get(), &status) != 0) return LastPosixError();
    if (PosixCall("mkdir", [&] { return ::mkdir(to, 0700); }) != 0) return LastPosixError();
    StFd target(::open(to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made;
    if (target.Get() < 0 || ::fstat(target.Get(), &made) != 0) {
        VError error = LastPosixError();
        (void)::rmdir(to); // made empty just now
        return error;
    }
    // A target inside the source must not be copied into itself.
    fTargetDevice = made.st_dev;
    fTargetInode = made.st_ino;
    VError error = CopyFolderContents(source.Get(), target.Get());
    if (error == 0) error = FinishObject(source.Get(), target.Get(), status);
    // A partial copy is never left behind: it is what this call made, and only that is removed.
    if (error != 0) (void)XPosixFolder::DeleteIfSame(to, {made.st_dev, made.st_ino}, true);
    return error;
}

VError TreeCopier::CopyObject(const char* from, const char* to) {
    StFd sourceParent, targetParent;
    std::string sourceName, targetName;
    if (VError error = OpenParent(from, sourceParent, sourceName); error != 0) return error;
    struct stat status;
    if (::fstatat(sourceParent.Get(), sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    if (S_ISDIR(status.st_mode)) return CopyTop(from, to, false);
    if (VError error = OpenParent(to, targetParent, targetName); error != 0) return error;
    fCopyingTop = true;
    VError error = CopyEntry(sourceParent.Get(), sourceName.c_str(), targetParent.Get(), targetName.c_str(), status);
    if (error != 0 && fMadeTop) (void)XPosixFolder::DeleteIfSame(to, {fTop.st_dev, fTop.st_ino}, true);
    return error;
}

VError TreeCopier::MergeItems(const char* from, const char* to, bool withHidden, bool keepGoing) {
    fMerge = true;
    fWithHidden = withHidden;
    fKeepGoing = keepGoing;
    StFd source(PosixCall("open", [&] { return ::open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (source.Get() < 0) return LastPosixError();
    StFd target(PosixCall("open", [&] { return ::open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    struct stat status;
    if (target.Get() < 0 || ::fstat(target.Get(), &status) != 0) return LastPosixError();
    // The target inside the source is not copied into itself.
    fTargetDevice = status.st_dev;
    fTargetInode = status.st_ino;
    return CopyFolderContents(source.Get(), target.Get());
}

void TreeCopier::NoteMade(int targetDirFd, const char* name) {
    if (!fCopyingTop) return;
    fCopyingTop = false;
    fMadeTop = ::fstatat(targetDirFd, name, &fTop, AT_SYMLINK_NOFOLLOW) == 0;
}

VError TreeCopier::CopyFolderContents(int sourceFd, int targetFd) {
    std::deque<Level> stack;
    Level& base = stack.emplace_back();
    base.fSource.fFd = sourceFd;
    base.fSource.fOwned = false;
    base.fTarget.fFd = targetFd;
    base.fTarget.fOwned = false;
    if (VError error = ReadLevel(base); error != 0) return error;
    for (;;) {
        Level& top = stack.back();
        if (top.fNext == top.fNames.size()) {
            if (stack.size() == 1) return fFirst;
            if (VError error = LeaveFolder(stack); error != 0) {
                NoteFailed(stack, {}, error);
                return Stop(stack, error);
            }
            continue;
        }
        const std::string& name = top.fNames[top.fNext++];
        if (!fWithHidden && name[0] == '.') continue;
        struct stat status = {};
        VError error = 0;
        const size_t depth = stack.size();
        if (::fstatat(top.fSource.fFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            error = LastPosixError();
        else if (!S_ISDIR(status.st_mode) && fMerge)
            error = MergeEntry(top.fSource.fFd, name.c_str(), top.fTarget.fFd, status);
        else if (!S_ISDIR(status.st_mode))
            error = CopyEntry(top.fSource.fFd, name.c_str(), top.fTarget.fFd, name.c_str(), status);
        else if (status.st_dev != fTargetDevice || status.st_ino != fTargetInode)
            error = EnterFolder(stack, name, status);
        if (error == 0) continue;
        while (stack.size() > depth)
            stack.pop_back();
        NoteFailed(stack, S_ISDIR(status.st_mode) ? name + "/" : name, error);
        if (fMerge && fKeepGoing) continue;
        return Stop(stack, error);
    }
}

VError TreeCopier::Stop(std::deque<Level>& stack, VError error) {
    if (!fMerge) return error;
    Unwind(stack);
    return fFirst;
}

void TreeCopier::Unwind(std::deque<Level>& stack) {
    while (stack.size() > 1) {
        const size_t depth = stack.size();
        (void)LeaveFolder(stack);
        // The level below could not be opened again: the rest stays as it is.
        if (stack.size() == depth) return;
    }
}

void TreeCopier::NoteFailed(const std::deque<Level>& stack, const std::string& name, VError error) {
    // Only the first: a merge that goes on after failures would otherwise rebuild a path at each.
    if (fFirst != 0) return;
    fFirst = error;
    for (size_t i = 1; i < stack.size(); ++i)
        fFailed += stack[i].fName + "/";
    fFailed += name;
}

VError TreeCopier::ReadLevel(Level& level) {
    fTypes.clear();
    if (PosixCall("readdir", [&] { return ReadNames(level.fSource.fFd, level.fNames, fTypes) ? 0 : -1; }) != 0)
        return LastPosixError();
    return 0;
}

VError TreeCopier::EnterFolder(std::deque<Level>& stack, const std::string& name, const struct stat& status) {
    const int sourceDirFd = stack.back().fSource.fFd;
    const int targetDirFd = stack.back().fTarget.fFd;
    Level& level = stack.emplace_back();
    level.fStatus = status;
    level.fSourceIdentity = {status.st_dev, status.st_ino};
    level.fName = name;
    level.fSource.fFd = PosixCall(
        "open", [&] { return ::openat(sourceDirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (level.fSource.fFd < 0) return LastPosixError();
    if (VError error = ReadLevel(level); error != 0) return error;
    if (fMerge) {
        // What cannot be carried fails the folder before anything is made for it.
        std::string uncopiable;
        if (VError error = FirstUncopiable(level.fSource.fFd, level.fNames, fTypes, fWithHidden, uncopiable);
            error != 0)
            return error;
        if (!uncopiable.empty()) {
            NoteFailed(stack, uncopiable, MakePosixError(ENOTSUP));
            if (!fKeepGoing) return MakePosixError(ENOTSUP);
        }
    }
    // Owner-only until the contents are in, whatever the source's mode says. A merge enters a folder that is there
    // (never through a link).
    if (PosixCall("mkdir", [&] { return ::mkdirat(targetDirFd, name.c_str(), 0700); }) != 0) {
        if (!fMerge || errno != EEXIST) return LastPosixError();
        level.fMade = false;
    }
    level.fTarget.fFd = ::openat(targetDirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (level.fTarget.fFd < 0) {
        const VError error = LastPosixError();
        if (level.fMade) (void)::unlinkat(targetDirFd, name.c_str(), AT_REMOVEDIR);
        return error;
    }
    if (VError error = RecordIdentity(level.fTarget.fFd, level.fTargetIdentity); error != 0) return error;
    if (stack.size() <= kOpenLevels) return 0;
    Level& far = stack[stack.size() - 1 - kOpenLevels];
    if (!far.fSource.fOwned) return 0;
    far.fSource.Close();
    far.fTarget.Close();
    return 0;
}

VError TreeCopier::LeaveFolder(std::deque<Level>& stack) {
    Level& top = stack.back();
    Level& parent = stack[stack.size() - 2];
    // Reopened before the copy takes the source's mode, which may forbid the search.
    if (parent.fSource.fFd < 0) {
        if (VError error = ReopenParent(top.fSource.fFd, parent.fSourceIdentity, parent.fSource.fFd); error != 0)
            return error;
        if (VError error = ReopenParent(top.fTarget.fFd, parent.fTargetIdentity, parent.fTarget.fFd); error != 0)
            return error;
    }
    const VError error = top.fMade ? FinishObject(top.fSource.fFd, top.fTarget.fFd, top.fStatus) : 0;
    if (error != 0 && !fMerge) return error;
    if (error != 0) {
        // A folder that cannot take what its source carries is no copy of it: it goes with what this copy put in.
        NoteFailed(stack, {}, error);
        (void)RemoveFolderIfSame(parent.fTarget.fFd, top.fName.c_str(), top.fTargetIdentity);
    }
    stack.pop_back();
    return fKeepGoing ? 0 : error;
}

VError TreeCopier::MergeEntry(int sourceDirFd, const char* name, int targetDirFd, const struct stat& status) {
    // The exclusive rename below keeps what is there; looking first spares copying the data for nothing.
    struct stat there;
    if (::fstatat(targetDirFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0) return MakePosixError(EEXIST);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string hidden = HiddenNameFor(name, attempt);
        fCopyingTop = true;
        fMadeTop = false;
        VError error = CopyEntry(sourceDirFd, name, targetDirFd, hidden.c_str(), status);
        fCopyingTop = false;
        // Someone else's object under the hidden name: another name.
        if (error == MakePosixError(EEXIST) && !fMadeTop && attempt < kNameAttempts) continue;
        if (error == 0) error = RenameExclusiveAt(targetDirFd, hidden.c_str(), targetDirFd, name);
        if (error != 0 && fMadeTop) UnlinkIfSame(targetDirFd, hidden.c_str(), fTop);
        return error;
    }
}

VError TreeCopier::CopyEntry(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                             const struct stat& status) {
    switch (status.st_mode & S_IFMT) {
    case S_IFLNK:
        return CopyLink(sourceDirFd, name, targetDirFd, targetName, status);
    case S_IFREG:
        return CopyFile(sourceDirFd, name, targetDirFd, targetName, status);
    default:
        // FIFOs, sockets and devices: opening one could block or read a device; a bundle holds none.
        return MakePosixError(ENOTSUP);
    }
}

VError TreeCopier::CopyLink(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                            const struct stat& status) {
    size_t size = size_t(status.st_size) + 1;
    std::string text;
    for (;;) {
        text.resize(size);
        ssize_t got = ::readlinkat(sourceDirFd, name, text.data(), size);
        if (got < 0) return LastPosixError();
        if (size_t(got) < size) {
            text.resize(size_t(got));
            break;
        }
        size *= 2; // the link changed since it was examined
    }
    if (PosixCall("symlink", [&] { return ::symlinkat(text.c_str(), targetDirFd, targetName); }) != 0)
        return LastPosixError();
    NoteMade(targetDirFd, targetName);
    if (status.st_uid != fUser || status.st_gid != fGroup)
        (void)::fchownat(targetDirFd, targetName, status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW);
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::utimensat(targetDirFd, targetName, times, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    return 0;
}

VError TreeCopier::CopyFile(int sourceDirFd, const char* name, int targetDirFd, const char* targetName,
                            const struct stat&) {
    // What is opened may no longer be what the walk saw: the copy takes what the descriptor is.
    struct stat status;
    StFd in(OpenRegularFileAt(sourceDirFd, name, status, ENOTSUP));
    if (in.Get() < 0) return LastPosixError();
    StFd out(PosixCall("open", [&] {
        return ::openat(targetDirFd, targetName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (out.Get() < 0) return LastPosixError();
    NoteMade(targetDirFd, targetName);
    if (VError error = CopyData(in.Get(), out.Get()); error != 0) return error;
    return FinishObject(in.Get(), out.Get(), status);
}

VError TreeCopier::CopyData(int in, int out) {
    constexpr size_t kRange = size_t(1) << 30;
    while (fTryRangeCopy) {
        ssize_t got =
            PosixCall("copy_file_range", [&] { return ::copy_file_range(in, nullptr, out, nullptr, kRange, 0); });
        if (got == 0) return 0;
        if (got > 0) continue;
        // File systems and kernels that cannot copy in place: read and write from where the copy stands.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
            fTryRangeCopy = errno != ENOSYS;
            break;
        }
        if (errno != EINTR) return LastPosixError();
    }
    if (fBuffer.empty()) fBuffer.resize(size_t(1) << 20);
    for (;;) {
        ssize_t got = PosixCall("read", [&] { return ::read(in, fBuffer.data(), fBuffer.size()); });
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return LastPosixError();
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = PosixCall("write", [&] { return ::write(out, fBuffer.data() + done, size_t(got - done)); });
            if (put < 0) {
                if (errno == EINTR) continue;
                return LastPosixError();
            }
            done += put;
        }
    }
}

// Attributes the target's file system does not take (another kind of volume, or names only the system may
// set) are left behind, as a copy by the system's own tools does.
bool IgnorableAttributeFailure(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == EACCES;
}

VError TreeCopier::CopyAttributes(int in, int out) {
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : LastPosixError();
    if (size == 0) return 0;
    fNames.resize(size_t(size));
    size = ::flistxattr(in, fNames.data(), fNames.size());
    if (size < 0) return LastPosixError();
    for (ssize_t at = 0; at < size;) {
        const char* name = fNames.data() + at;
        at += ssize_t(std::strlen(name)) + 1;
        ssize_t length = ::fgetxattr(in, name, nullptr, 0);
        if (length < 0) {
            if (errno == ENODATA) continue;
            return LastPosixError();
        }
        fValue.resize(size_t(length) + 1);
        length = ::fgetxattr(in, name, fValue.data(), fValue.size());
        if (length < 0) return LastPosixError();
        if (PosixCall("setxattr", [&] { return ::fsetxattr(out, name, fValue.data(), size_t(length), 0); }) != 0) {
            if (!IgnorableAttributeFailure(errno)) return LastPosixError();
            ++fLeftBehind;
        }
    }
    return 0;
}

VError TreeCopier::FinishObject(int in, int out, const struct stat& status) {
    if (VError error = CopyAttributes(in, out); error != 0) return error;
    // Ownership is kept where the caller may give it (root), as a copy that keeps attributes does.
    if (status.st_uid != fUser || status.st_gid != fGroup) (void)::fchown(out, status.st_uid, status.st_gid);
    if (PosixCall("chmod", [&] { return ::fchmod(out, status.st_mode & 07777); }) != 0) return LastPosixError();
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(out, times) != 0) return LastPosixError();
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Forced delete

// The lock of a file or folder: the immutable and append-only flags, which stop any removal.
constexpr int kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// Clears the lock flags of the object open as fd; answers the flags it had, or -1 when nothing was cleared.
int ClearLock(int fd) {
    StFd data(::open(XPosixFolder::DescriptorPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    if (data.Get() < 0 || ::ioctl(data.Get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & kLockFlags) == 0) return -1;
    int cleared = flags & ~kLockFlags;
    if (PosixCall("unlock", [&] { return ::ioctl(data.Get(), FS_IOC_SETFLAGS, &cleared); }) != 0) return -1;
    return flags;
}

void RestoreLock(int fd, int flags) {
    StFd data(::open(XPosixFolder::DescriptorPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (data.Get() >= 0) (void)::ioctl(data.Get(), FS_IOC_SETFLAGS, &flags);
}

// Widens the mode of the folder open as fd so that its owner may read, search and change it, when the caller
// owns it (root needs no widening). Answers the old mode, or -1 when nothing was changed.
int WidenFolder(int fd, uid_t user) {
    struct stat status;
    if (user == 0 || ::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return -1;
    if ((status.st_mode & 0700) == 0700 || status.st_uid != user) return -1;
    int old = int(status.st_mode & 07777);
    if (PosixCall("chmod", [&] { return ::chmod(XPosixFolder::DescriptorPath(fd).c_str(), mode_t(old | 0700)); }) != 0)
        return -1;
    return old;
}

// A folder being emptied, with what the walk changed on it so far (-1: nothing).
struct FolderState {
    int fFd = -1;
    int fOldMode = -1;
    int fOldLock = -1;

    void Restore() const {
        if (fOldMode >= 0) (void)::chmod(XPosixFolder::DescriptorPath(fFd).c_str(), mode_t(fOldMode));
        if (fOldLock >= 0) RestoreLock(fFd, fOldLock);
    }
};

class TreeRemover {
public:
    // forced: modes that forbid the walk are widened and locks cleared (a forced delete); else they stop it.
    // where: the path of the folder the first removal works in, for naming what failed.
    TreeRemover(bool forced, std::string where) : fForced(forced), fWhere(std::move(where)) {}

    // Removes name in the folder: a folder with everything below it, anything else (a link too) by unlinking. With
    // expected, a folder is removed only when it is that one once opened (else ESTALE).
    VError RemoveEntry(FolderState& folder, const char* name, bool isFolder, const XPosixIdentity* expected = nullptr);
    // Removes everything in the folder.
    VError RemoveContents(FolderState& folder);
    // The path of the entry whose removal failed first (a folder's with a trailing '/'), or empty.
    const std::string& Failed() const noexcept { return fFailed; }

private:
    // A folder being emptied on the walk's stack: its descriptor (owned by the level, -1 while closed for a deeper
    // one) with the mode and lock the removal changed, its name in the folder below it on the stack, its entries and
    // how far the removal got through them, and where fWhere stood before it.
    struct Level {
        FolderState fState;
        std::string fName;
        XPosixIdentity fIdentity;
        std::vector<std::string> fNames;
        std::vector<unsigned char> fTypes;
        size_t fNext = 0;
        size_t fOuter = 0;

        Level() = default;
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        ~Level() { Close(); }
        void Close() noexcept {
            if (fState.fFd >= 0) ::close(fState.fFd);
            fState.fFd = -1;
        }
    };

    // The folder name in parent with everything below it, one level at a time.
    VError RemoveFolder(FolderState& parent, const char* name, const XPosixIdentity* expected);
    // Opens the folder name in parent and puts it on the stack with its entries. Nothing is pushed when there is
    // nothing to walk: it is gone, or it became something else, which was removed as it is.
    VError EnterFolder(std::deque<Level>& stack, FolderState& parent, const std::string& name,
                       const XPosixIdentity* expected);
    // Removes the emptied top folder from the level below it, which is open again, and takes it off the stack.
    VError LeaveFolder(std::deque<Level>& stack, FolderState& outer);
    // Takes every level off the stack after a failure, each folder with the mode and lock it had.
    void Unwind(std::deque<Level>& stack);
    // Notes name in the folder fWhere (empty: that folder itself) as what failed first.
    void NoteFailed(const std::string& name, bool isFolder);
    // unlinkat with the remedies of a forced delete, each tried once: the folder widened, the entry's lock
    // cleared, the folder's lock cleared.
    VError Unlink(FolderState& folder, const char* name, int flags);

    uid_t fUser = ::geteuid();
    bool fForced;
    std::string fWhere;
    std::string fFailed;
};

VError TreeRemover::Unlink(FolderState& folder, const char* name, int flags) {
    auto attempt = [&] { return PosixCall("unlink", [&] { return ::unlinkat(folder.fFd, name, flags); }) == 0; };
    if (attempt() || errno == ENOENT) return 0;
    if (!fForced) return LastPosixError();
    if (errno == EACCES && folder.fOldMode < 0) {
        folder.fOldMode = WidenFolder(folder.fFd, fUser);
        if (folder.fOldMode >= 0 && attempt()) return 0;
    }
    if (errno != EPERM) return LastPosixError();
    StFd entry(::openat(folder.fFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.Get() >= 0 && ClearLock(entry.Get()) >= 0 && attempt()) return 0;
    if (folder.fOldLock < 0) {
        folder.fOldLock = ClearLock(folder.fFd);
        if (folder.fOldLock >= 0 && attempt()) return 0;
    }
    return LastPosixError();
}

VError TreeRemover::RemoveEntry(FolderState& folder, const char* name, bool isFolder, const XPosixIdentity* expected) {
    VError error = isFolder ? RemoveFolder(folder, name, expected) : Unlink(folder, name, 0);
    if (error != 0) NoteFailed(name, isFolder);
    return error;
}

void TreeRemover::NoteFailed(const std::string& name, bool isFolder) {
    if (!fFailed.empty()) return;
    fFailed = fWhere + (fWhere.ends_with('/') ? "" : "/") + name;
    if (isFolder && !fFailed.ends_with('/')) fFailed += '/';
}

bool IsObject(int fd, const XPosixIdentity* expected) {
    struct stat status;
    return expected == nullptr || (::fstat(fd, &status) == 0 && IsIdentity(status, *expected));
}

VError TreeRemover::EnterFolder(std::deque<Level>& stack, FolderState& parent, const std::string& name,
                                const XPosixIdentity* expected) {
    FolderState folder;
    auto open = [&] {
        return PosixCall("open", [&] {
            return ::openat(parent.fFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
    };
    StFd fd(open());
    if (fd.Get() < 0 && errno == EACCES && fForced && parent.fOldMode < 0) {
        // The parent may be what cannot be searched.
        parent.fOldMode = WidenFolder(parent.fFd, fUser);
        if (parent.fOldMode >= 0) fd.Reset(open());
    }
    if (fd.Get() < 0) {
        if (errno == ENOENT) return 0;
        // Replaced by a link or a file meanwhile: that is removed as it is, unless only one folder was to go.
        if (errno == ENOTDIR || errno == ELOOP)
            return expected == nullptr ? Unlink(parent, name.c_str(), 0) : MakePosixError(ESTALE);
        if (errno != EACCES || !fForced) return LastPosixError();
        // Closed to its owner: widened through a descriptor that needs no access, then opened.
        StFd pathFd(::openat(parent.fFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (pathFd.Get() < 0) return LastPosixError();
        if (!IsObject(pathFd.Get(), expected)) return MakePosixError(ESTALE);
        folder.fOldMode = WidenFolder(pathFd.Get(), fUser);
        if (folder.fOldMode < 0) return MakePosixError(EACCES);
        fd.Reset(::open(XPosixFolder::DescriptorPath(pathFd.Get()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() < 0) {
            VError error = LastPosixError();
            (void)::chmod(XPosixFolder::DescriptorPath(pathFd.Get()).c_str(), mode_t(folder.fOldMode));
            return error;
        }
    } else if (!IsObject(fd.Get(), expected)) {
        return MakePosixError(ESTALE);
    }
    Level& level = stack.emplace_back();
    level.fState = folder;
    level.fState.fFd = fd.Release();
    level.fName = name;
    level.fOuter = fWhere.size();
    if (!fWhere.ends_with('/')) fWhere += '/';
    fWhere += name;
    if (PosixCall("readdir", [&] { return ReadNames(level.fState.fFd, level.fNames, level.fTypes) ? 0 : -1; }) != 0) {
        VError error = LastPosixError();
        NoteFailed({}, true);
        return error;
    }
    if (stack.size() <= kOpenLevels) return 0;
    Level& far = stack[stack.size() - 1 - kOpenLevels];
    if (VError error = RecordIdentity(far.fState.fFd, far.fIdentity); error != 0) {
        NoteFailed({}, true);
        return error;
    }
    far.Close();
    return 0;
}

VError TreeRemover::LeaveFolder(std::deque<Level>& stack, FolderState& outer) {
    Level& top = stack.back();
    if (stack.size() > 1) {
        Level& below = stack[stack.size() - 2];
        if (below.fState.fFd < 0) {
            if (VError error = ReopenParent(top.fState.fFd, below.fIdentity, below.fState.fFd); error != 0) {
                NoteFailed({}, true);
                return error;
            }
        }
    }
    FolderState& parent = stack.size() > 1 ? stack[stack.size() - 2].fState : outer;
    fWhere.resize(top.fOuter);
    if (VError error = Unlink(parent, top.fName.c_str(), AT_REMOVEDIR); error != 0) {
        NoteFailed(top.fName, true);
        return error;
    }
    stack.pop_back();
    return 0;
}

void TreeRemover::Unwind(std::deque<Level>& stack) {
    while (!stack.empty()) {
        Level& top = stack.back();
        // A folder that stays keeps the mode and lock it had.
        top.fState.Restore();
        if (stack.size() > 1) {
            Level& below = stack[stack.size() - 2];
            if (below.fState.fFd < 0 && ReopenParent(top.fState.fFd, below.fIdentity, below.fState.fFd) != 0) {
                // The levels below cannot be reached again: none of them is restored through another folder.
                stack.clear();
                return;
            }
        }
        stack.pop_back();
    }
}

VError TreeRemover::RemoveFolder(FolderState& parent, const char* name, const XPosixIdentity* expected) {
    const size_t outer = fWhere.size();
    std::deque<Level> stack;
    VError error = EnterFolder(stack, parent, name, expected);
    while (error == 0 && !stack.empty()) {
        Level& top = stack.back();
        if (top.fNext == top.fNames.size()) {
            error = LeaveFolder(stack, parent);
            continue;
        }
        const size_t at = top.fNext++;
        const std::string& entry = top.fNames[at];
        bool isFolder = top.fTypes[at] == DT_DIR;
        if (top.fTypes[at] == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(top.fState.fFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                error = LastPosixError();
                NoteFailed({}, true);
                break;
            }
            isFolder = S_ISDIR(status.st_mode);
        }
        error = isFolder ? EnterFolder(stack, top.fState, entry, nullptr) : Unlink(top.fState, entry.c_str(), 0);
        if (error != 0) NoteFailed(entry, isFolder);
    }
    if (error != 0) Unwind(stack);
    fWhere.resize(outer);
    return error;
}

VError TreeRemover::RemoveContents(FolderState& folder) {
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    if (PosixCall("readdir", [&] { return ReadNames(folder.fFd, names, types) ? 0 : -1; }) != 0)
        return LastPosixError();
    for (size_t i = 0; i < names.size(); ++i) {
        bool isFolder = types[i] == DT_DIR;
        if (types[i] == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(folder.fFd, names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return LastPosixError();
            }
            isFolder = S_ISDIR(status.st_mode);
        }
        if (VError error = RemoveEntry(folder, names[i].c_str(), isFolder); error != 0) return error;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Listing walk

// The real path of the object open as fd (what the kernel names it by), at any length it can tell.
bool RealPathOf(int fd, std::string& real) {
    const std::string link = XPosixFolder::DescriptorPath(fd);
    for (size_t size = 4096; size <= (size_t(1) << 20); size *= 2) {
        real.resize(size);
        const ssize_t got = ::readlink(link.c_str(), real.data(), size);
        if (got <= 0 || real[0] != '/') return false;
        if (size_t(got) < size) {
            real.resize(size_t(got));
            return true;
        }
    }
    return false;
}

class TreeLister {
public:
    TreeLister(const XPosixWalkOptions& options, const std::string& rootPath,
               const std::function<bool(const XPosixWalkEntry&)>& visit)
        : fOptions(options), fRootPath(rootPath), fVisit(visit) {
        if (!fRootPath.empty() && fRootPath.back() != '/') fRootPath.push_back('/');
    }

    // Walks the tree below the folder at path, as XPosixFolder::Walk says.
    VError Walk(const char* path);
    // The POSIX path of the entry the first failure names (a folder's ending with '/'), or empty for the top.
    const std::string& Failed() const noexcept { return fFailed; }

private:
    // A folder being walked: its descriptor (-1 while closed for a deeper level), its entries and how far the
    // folders' pass got through them, and what fPath was in the level below.
    struct Level {
        LevelFd fFd;
        XPosixIdentity fIdentity;
        std::vector<std::string> fNames;
        std::vector<unsigned char> fTypes;
        size_t fNext = 0;
        size_t fOuter = 0;
        // Entered through a link: no ".." leads back to the level below, which therefore stays open; fPath there.
        bool fThroughLink = false;
        std::string fOuterPath;
    };
    enum class Kind { kSkip, kFile, kFolder, kLink };

    // What the entry at of the top level is, from its directory type or an lstat: kSkip for what is never handed
    // out (hidden ones without fHidden).
    Kind KindOf(Level& level, size_t at);
    // What the link name in the folder open as folder leads to, when that is a folder or a regular file: opened
    // (O_PATH) as target, with its status and real path.
    bool Resolve(int folder, const std::string& name, StFd& target, struct stat& status, std::string& real) const;
    // Puts the folder open as fd (handed over) on the stack, under realPath when given (the top, or a link's
    // target), else under its name in the top level; then hands out its files. A folder met before is not walked.
    void Enter(int fd, const std::string& name, const std::string* realPath);
    // Takes the top level off the stack, the level below open again; false when that cannot be (the walk ends).
    bool Leave();
    void VisitFiles();
    // Hands out the next sub-folder of the top level and enters it; false when the level has no more.
    bool NextFolder();
    // Hands out the entry; false (and fStopped) when the visitor ends the walk.
    bool Visit(const std::string& path, bool isFolder, const std::string& name, bool followLinks);
    bool Inside(const std::string& path) const {
        return fRootPath.empty() || path.compare(0, fRootPath.size(), fRootPath) == 0;
    }
    bool Wanted(const std::string& real) const { return fOptions.fHidden || real[real.rfind('/') + 1] != '.'; }
    void NoteFailed(const std::string& path, VError error);

    XPosixWalkOptions fOptions;
    std::string fRootPath;
    const std::function<bool(const XPosixWalkEntry&)>& fVisit;
    std::deque<Level> fStack;
    // The POSIX path of the top level, ending with '/', and of the entry handed out.
    std::string fPath;
    std::string fEntryPath;
    // The folders walked so far: a link or a mount that leads to one again does not walk it twice.
    std::set<std::pair<dev_t, ino_t>> fWalked;
    bool fStopped = false;
    VError fFirst = 0;
    std::string fFailed;
};

VError TreeLister::Walk(const char* path) {
    const int fd = PosixCall("open", [&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return LastPosixError();
    // Entries are named under the real path, wherever links led to the folder.
    std::string real;
    if (!RealPathOf(fd, real)) real = WithoutTrailingSlashes(path);
    if (!Inside(real == "/" ? real : real + "/")) {
        ::close(fd);
        return 0;
    }
    Enter(fd, {}, &real);
    while (!fStack.empty() && !fStopped)
        if (!NextFolder() && !fStopped && !Leave()) break;
    return fFirst;
}

void TreeLister::NoteFailed(const std::string& path, VError error) {
    if (fFirst != 0) return;
    fFirst = error;
    fFailed = path;
}

bool TreeLister::Visit(const std::string& path, bool isFolder, const std::string& name, bool followLinks) {
    XPosixWalkEntry entry;
    entry.fPath = path;
    entry.fIsFolder = isFolder;
    entry.fFolder = fStack.back().fFd.fFd;
    entry.fName = name.c_str();
    entry.fFollowLinks = followLinks;
    fStopped = !fVisit(entry);
    return !fStopped;
}

TreeLister::Kind TreeLister::KindOf(Level& level, size_t at) {
    const std::string& name = level.fNames[at];
    if (!fOptions.fHidden && name[0] == '.') return Kind::kSkip;
    unsigned char& type = level.fTypes[at];
    if (type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(level.fFd.fFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            type = IFTODT(status.st_mode);
        } else {
            if (errno != ENOENT) NoteFailed(fPath + name, LastPosixError());
            // Known from now on as nothing to hand out.
            type = DT_WHT;
        }
    }
    switch (type) {
    case DT_DIR:
        return Kind::kFolder;
    case DT_REG:
        return Kind::kFile;
    case DT_LNK:
        return Kind::kLink;
    default:
        return Kind::kSkip;
    }
}

bool TreeLister::Resolve(int folder, const std::string& name, StFd& target, struct stat& status,
                         std::string& real) const {
    target.Reset(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
    if (target.Get() < 0 || ::fstat(target.Get(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return false;
    return RealPathOf(target.Get(), real);
}

void TreeLister::Enter(int fd, const std::string& name, const std::string* realPath) {
    StFd owned(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        NoteFailed(realPath != nullptr ? *realPath + "/" : fPath + name + "/", LastPosixError());
        return;
    }
    if (!fWalked.insert({status.st_dev, status.st_ino}).second) return;
    Level& level = fStack.emplace_back();
    level.fFd.fFd = owned.Release();
    level.fIdentity = {status.st_dev, status.st_ino};
    if (realPath != nullptr) {
        level.fThroughLink = fStack.size() > 1;
        level.fOuterPath = std::move(fPath);
        fPath = *realPath == "/" ? *realPath : *realPath + "/";
    } else {
        level.fOuter = fPath.size();
        fPath += name;
        fPath += '/';
    }
    if (PosixCall("readdir", [&] { return ReadNames(level.fFd.fFd, level.fNames, level.fTypes) ? 0 : -1; }) != 0) {
        NoteFailed(fPath, LastPosixError());
        level.fNames.clear();
    }
    // Deeper than the levels kept open: the one that far below closes, unless only its descriptor leads back.
    if (fStack.size() > kOpenLevels && !fStack[fStack.size() - kOpenLevels].fThroughLink)
        fStack[fStack.size() - 1 - kOpenLevels].fFd.Close();
    if (fOptions.fFiles) VisitFiles();
}

bool TreeLister::Leave() {
    Level& top = fStack.back();
    if (top.fThroughLink)
        fPath = std::move(top.fOuterPath);
    else
        fPath.resize(top.fOuter);
    if (fStack.size() > 1) {
        Level& below = fStack[fStack.size() - 2];
        if (below.fFd.fFd < 0) {
            if (VError error = ReopenParent(top.fFd.fFd, below.fIdentity, below.fFd.fFd); error != 0) {
                // Moved during the walk: what is left of it cannot be reached.
                NoteFailed(fPath, error);
                return false;
            }
        }
    }
    fStack.pop_back();
    return true;
}

void TreeLister::VisitFiles() {
    Level& level = fStack.back();
    for (size_t at = 0; at < level.fNames.size() && !fStopped; ++at) {
        const std::string& name = level.fNames[at];
        const Kind kind = KindOf(level, at);
        if (kind == Kind::kLink && fOptions.fResolve) {
            StFd target;
            struct stat status;
            std::string real;
            if (Resolve(level.fFd.fFd, name, target, status, real)) {
                if (S_ISREG(status.st_mode) && Wanted(real) && Inside(real) && !Visit(real, false, name, true)) {
                    fStopped = false;
                    return;
                }
                continue;
            }
            // A link that leads nowhere is handed out as the link.
        }
        if (kind != Kind::kFile && kind != Kind::kLink) continue;
        fEntryPath.assign(fPath).append(name);
        // A false answer ends the files of this folder only.
        if (!Visit(fEntryPath, false, name, false)) {
            fStopped = false;
            return;
        }
    }
}

bool TreeLister::NextFolder() {
    if (!fOptions.fFolders && !fOptions.fRecursive) return false;
    Level& level = fStack.back();
    while (level.fNext < level.fNames.size()) {
        const size_t at = level.fNext++;
        const std::string& name = level.fNames[at];
        const Kind kind = KindOf(level, at);
        StFd target;
        std::string real;
        if (kind == Kind::kFolder) {
            fEntryPath.assign(fPath).append(name).append(1, '/');
        } else if (kind == Kind::kLink && fOptions.fResolve) {
            struct stat status;
            if (!Resolve(level.fFd.fFd, name, target, status, real) || !S_ISDIR(status.st_mode) || !Wanted(real))
                continue;
            fEntryPath.assign(real).append(real == "/" ? 0 : 1, '/');
            if (!Inside(fEntryPath)) continue;
        } else {
            continue;
        }
        if (fOptions.fFolders && !Visit(fEntryPath, true, name, target.Get() >= 0)) return false;
        if (!fOptions.fRecursive) continue;
        // A link's target is opened through the descriptor it was examined by, so it is that one; a sub-folder
        // never through a link that took its place.
        const int fd =
            target.Get() >= 0
                ? PosixCall("open",
                            [&] {
                                return ::open(XPosixFolder::DescriptorPath(target.Get()).c_str(),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                            })
                : PosixCall("open", [&] {
                      return ::openat(level.fFd.fFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                  });
        if (fd < 0) {
            // Gone or replaced meanwhile is no failure: there is no folder to walk.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) NoteFailed(fEntryPath, LastPosixError());
            continue;
        }
        Enter(fd, name, target.Get() >= 0 ? &real : nullptr);
        return true;
    }
    return false;
}

VError RemoveFolderIfSame(int parent, const char* name, const XPosixIdentity& identity) {
    FolderState folder;
    folder.fFd = parent;
    TreeRemover remover(false, {});
    return remover.RemoveEntry(folder, name, true, &identity);
}

VError OpenParent(const char* path, StFd& parentFd, std::string& name) {
    std::string parent;
    if (!SplitPath(path, parent, name)) return MakePosixError(EINVAL);
    parentFd.Reset(PosixCall("open", [&] { return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    return parentFd.Get() < 0 ? LastPosixError() : 0;
}

// A fresh hidden name beside path ("/a/b" gives "/a/.b.<pid>-<n>-<attempt>~", a long b cut), where a new object is
// built before it takes path's place.
std::string NameBeside(const char* path, unsigned attempt) {
    std::string parent, name;
    if (!SplitPath(path, parent, name)) return {};
    return (parent == "/" ? std::string() : parent) + "/" + HiddenNameFor(name, attempt);
}

// Makes a new object at a fresh name beside path with make (which fails with EEXIST when the name is taken).
template <class Make> VError ClaimBeside(const char* path, std::string& made, Make&& make) {
    made.clear();
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = NameBeside(path, attempt);
        if (name.empty()) return MakePosixError(EINVAL);
        VError error = make(name.c_str());
        if (error == MakePosixError(EEXIST)) continue;
        if (error == 0) made = name;
        return error;
    }
    return MakePosixError(EEXIST);
}

std::string WithoutTrailingSlashes(const char* path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

VError XPosixFolder::Create(const char* path, unsigned mode, XPosixIdentity* made) {
    if (made == nullptr)
        return PosixCall("mkdir", [&] { return ::mkdir(path, mode_t(mode)); }) == 0 ? 0 : LastPosixError();
    *made = {};
    StFd parentFd;
    std::string name;
    if (VError error = OpenParent(path, parentFd, name); error != 0) return error;
    return CreateIn(parentFd.Get(), name.c_str(), mode, made);
}

VError XPosixFolder::CreateIn(int parent, const char* name, unsigned mode, XPosixIdentity* made) {
    if (made != nullptr) *made = {};
    if (PosixCall("mkdir", [&] { return ::mkdirat(parent, name, mode_t(mode)); }) != 0) return LastPosixError();
    // An identity that cannot be read stays empty: nothing is then ever done to the folder as this call's.
    struct stat status;
    if (made != nullptr && ::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        *made = {status.st_dev, status.st_ino};
    return 0;
}

VError XPosixFolder::SetModeIfSame(const char* path, const XPosixIdentity& identity, unsigned mode) {
    StFd parentFd;
    std::string name;
    if (VError error = OpenParent(path, parentFd, name); error != 0) return error;
    StFd fd(PosixCall(
        "open", [&] { return ::openat(parentFd.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (fd.Get() < 0) return LastPosixError();
    if (!IsObject(fd.Get(), &identity)) return MakePosixError(ESTALE);
    // Through the descriptor: the folder compared, whatever the path holds now.
    if (PosixCall("chmod", [&] { return ::chmod(DescriptorPath(fd.Get()).c_str(), mode_t(mode)); }) != 0)
        return LastPosixError();
    return 0;
}

namespace {

// OpenParent, when path's last element is the object known as identity (else ESTALE); status receives its status.
VError OpenParentOfSame(const char* path, const XPosixIdentity& identity, StFd& parentFd, std::string& name,
                        struct stat& status) {
    if (VError error = OpenParent(path, parentFd, name); error != 0) return error;
    if (::fstatat(parentFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    return IsIdentity(status, identity) ? 0 : MakePosixError(ESTALE);
}

} // namespace

VError XPosixFolder::DeleteEmptyIfSame(const char* path, const XPosixIdentity& identity) {
    StFd parentFd;
    std::string name;
    struct stat status;
    if (VError error = OpenParentOfSame(path, identity, parentFd, name, status); error != 0) return error;
    if (PosixCall("rmdir", [&] { return ::unlinkat(parentFd.Get(), name.c_str(), AT_REMOVEDIR); }) != 0)
        return LastPosixError();
    return 0;
}

VError XPosixFolder::DeleteIfSame(const char* path, const XPosixIdentity& identity, bool forced) {
    StFd parentFd;
    std::string name;
    struct stat status;
    if (VError error = OpenParentOfSame(path, identity, parentFd, name, status); error != 0) return error;
    FolderState folder;
    folder.fFd = parentFd.Get();
    TreeRemover remover(forced, {});
    VError error = remover.RemoveEntry(folder, name.c_str(), S_ISDIR(status.st_mode), &identity);
    folder.Restore();
    return error;
}

VError XPosixFolder::Delete(const char* path) {
    return PosixCall("rmdir", [&] { return ::rmdir(path); }) == 0 ? 0 : LastPosixError();
}

bool XPosixFolder::Exists(const char* path, bool followLinks) {
    struct stat status;
    if (followLinks) return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
    // A trailing '/' would make lstat follow a final link.
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return ::lstat(text.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

VError RenameExclusiveAt(int fromFolder, const char* from, int toFolder, const char* to) {
    if (PosixCall("rename", [&] { return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE); }) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return LastPosixError();
    // The file system takes no exclusive flag. The name is claimed first, so no one else's object there is ever
    // replaced: a folder may replace only the empty folder made here, a file goes by a hard link.
    struct stat status;
    if (::fstatat(fromFolder, from, &status, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    if (S_ISDIR(status.st_mode)) {
        if (PosixCall("mkdir", [&] { return ::mkdirat(toFolder, to, 0700); }) != 0) return LastPosixError();
        if (PosixCall("rename", [&] { return ::renameat(fromFolder, from, toFolder, to); }) == 0) return 0;
        VError error = LastPosixError();
        (void)::unlinkat(toFolder, to, AT_REMOVEDIR);
        return error;
    }
    if (PosixCall("link", [&] { return ::linkat(fromFolder, from, toFolder, to, 0); }) == 0) {
        if (PosixCall("unlink", [&] { return ::unlinkat(fromFolder, from, 0); }) == 0) return 0;
        VError error = LastPosixError();
        (void)::unlinkat(toFolder, to, 0);
        return error;
    }
    if (errno == EEXIST) return MakePosixError(EEXIST);
    // No hard links either: check, then rename. A racing creator can still lose its object here; no file system
    // offers anything better.
    if (::fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) return MakePosixError(EEXIST);
    if (errno != ENOENT) return LastPosixError();
    return PosixCall("rename", [&] { return ::renameat(fromFolder, from, toFolder, to); }) == 0 ? 0 : LastPosixError();
}

} // namespace

VError XPosixFolder::RenameExclusive(const char* from, const char* to) {
    return RenameExclusiveAt(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// The source path of the item a copier noted, below the top from.
std::string FailedItem(const char* from, VError error, const TreeCopier& copier) {
    return error == 0 || copier.Failed().empty() ? std::string() : WithoutTrailingSlashes(from) + "/" + copier.Failed();
}

VError FirstUncopiable(int fd, const std::vector<std::string>& names, const std::vector<unsigned char>& types,
                       bool withHidden, std::string& name) {
    name.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        if (!withHidden && names[i][0] == '.') continue;
        unsigned char type = types[i];
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(fd, names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return LastPosixError();
            }
            type = S_ISDIR(status.st_mode)   ? DT_DIR
                   : S_ISREG(status.st_mode) ? DT_REG
                   : S_ISLNK(status.st_mode) ? DT_LNK
                                             : DT_FIFO;
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) {
            name = names[i];
            return 0;
        }
    }
    return 0;
}

} // namespace

VError XPosixFolder::CopyToNonExistingFolder(const char* from, const char* to, std::string* failed) {
    TreeCopier copier;
    const VError error = copier.CopyTop(from, to);
    if (failed != nullptr) *failed = FailedItem(from, error, copier);
    return error;
}

VError XPosixFolder::CopyItems(const char* from, const char* to, bool withHidden, bool keepGoing, std::string& failed) {
    TreeCopier copier;
    const VError error = copier.MergeItems(from, to, withHidden, keepGoing);
    failed = FailedItem(from, error, copier);
    return error;
}

VError XPosixFolder::FindUncopiable(const char* path, bool withHidden, std::string& name) {
    name.clear();
    StFd fd(PosixCall("open", [&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.Get() < 0) return LastPosixError();
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    if (PosixCall("readdir", [&] { return ReadNames(fd.Get(), names, types) ? 0 : -1; }) != 0) return LastPosixError();
    return FirstUncopiable(fd.Get(), names, types, withHidden, name);
}

VError XPosixFolder::KeepAttributes(int in, int out) {
    struct stat status;
    if (::fstat(in, &status) != 0) return LastPosixError();
    TreeCopier copier;
    return copier.FinishObject(in, out, status);
}

VError XPosixFolder::CopyExtendedAttributes(int in, int out, bool& allKept) {
    TreeCopier copier;
    const VError error = copier.CopyAttributes(in, out);
    allKept = error == 0 && copier.LeftBehind() == 0;
    return error;
}

VError XPosixFolder::KeepFolderAttributes(const char* from, const char* to) {
    StFd source(PosixCall("open", [&] { return ::open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (source.Get() < 0) return LastPosixError();
    StFd target(PosixCall("open", [&] { return ::open(to, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (target.Get() < 0) return LastPosixError();
    return KeepAttributes(source.Get(), target.Get());
}

VError XPosixFolder::CopyBeside(const char* from, const char* target, std::string& made, std::string* failed) {
    return ClaimBeside(target, made, [&](const char* name) { return CopyToNonExistingFolder(from, name, failed); });
}

VError XPosixFolder::CopyObjectBeside(const char* from, const char* target, std::string& made) {
    const std::string source = WithoutTrailingSlashes(from);
    return ClaimBeside(target, made, [&](const char* name) {
        TreeCopier copier;
        return copier.CopyObject(source.c_str(), name);
    });
}

VError XPosixFolder::CreateBeside(const char* target, std::string& made) {
    return ClaimBeside(target, made, [&](const char* name) {
        return PosixCall("mkdir", [&] { return ::mkdir(name, 0700); }) == 0 ? 0 : LastPosixError();
    });
}

VError XPosixFolder::MoveAside(const char* path, std::string& aside) {
    const std::string from = WithoutTrailingSlashes(path);
    return ClaimBeside(path, aside, [&](const char* name) { return RenameExclusive(from.c_str(), name); });
}

std::string XPosixFolder::DescriptorPath(int fd) {
    char text[64];
    std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
    return text;
}

VError XPosixFolder::Flush(const char* path) {
    StFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) return LastPosixError();
    return PosixCall("syncfs", [&] { return ::syncfs(fd.Get()); }) == 0 ? 0 : LastPosixError();
}

VError XPosixFolder::PutInPlace(const char* made, const char* target, bool replace, std::string& leftOver) {
    leftOver.clear();
    const std::string to = WithoutTrailingSlashes(target);
    VError error = Flush(made);
    struct stat status;
    const bool replacing = replace && ::lstat(to.c_str(), &status) == 0;
    if (error == 0 && !replacing) error = RenameExclusive(made, to.c_str());
    if (error == 0 && replacing) {
        // The old object (a link as a link) takes the made name, then goes; the target is never missing.
        std::string old = made;
        if (PosixCall("rename", [&] { return ::renameat2(AT_FDCWD, made, AT_FDCWD, to.c_str(), RENAME_EXCHANGE); }) !=
            0)
            error = errno == EINVAL || errno == ENOSYS ? SwapByRenames(made, to.c_str(), old) : LastPosixError();
        if (error == 0) {
            error = DeleteForced(old.c_str());
            if (error != 0) leftOver = old;
            return error;
        }
    }
    // Nothing took the target's place: the made copy goes.
    (void)DeleteForced(made);
    return error;
}

VError XPosixFolder::SwapByRenames(const char* made, const char* target, std::string& old) {
    // No exchange on this file system: the old object steps aside under a fresh name and comes back when the new
    // one cannot take its place; the target is missing only between two renames.
    VError error = ClaimBeside(target, old, [&](const char* name) { return RenameExclusive(target, name); });
    if (error != 0) return error;
    error = RenameExclusive(made, target);
    if (error != 0) (void)RenameExclusive(old.c_str(), target);
    return error;
}

bool XPosixFolder::IsPresent(const char* path) {
    struct stat status;
    return ::lstat(WithoutTrailingSlashes(path).c_str(), &status) == 0;
}

bool XPosixFolder::IsLink(const char* path) {
    struct stat status;
    return ::lstat(WithoutTrailingSlashes(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool XPosixFolder::IsSameObject(const char* path, const char* other) {
    struct stat first, second;
    return ::lstat(WithoutTrailingSlashes(path).c_str(), &first) == 0 &&
           ::lstat(WithoutTrailingSlashes(other).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

VError XPosixFolder::DeleteLink(const char* path) {
    const std::string link = WithoutTrailingSlashes(path);
    return PosixCall("unlink", [&] { return ::unlink(link.c_str()); }) == 0 ? 0 : LastPosixError();
}

VError XPosixFolder::DeleteForced(const char* path) {
    StFd parentFd;
    std::string name;
    if (VError error = OpenParent(path, parentFd, name); error != 0) return error;
    // The parent may be locked or closed to its owner: opened up when the removal needs it, and put back
    // whatever happens.
    FolderState folder;
    folder.fFd = parentFd.Get();
    struct stat status;
    VError error = 0;
    if (::fstatat(parentFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastPosixError();
        if (errno == EACCES && (folder.fOldMode = WidenFolder(parentFd.Get(), ::geteuid())) >= 0)
            error = ::fstatat(parentFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : LastPosixError();
    }
    if (error == 0) {
        TreeRemover remover(true, {});
        error = remover.RemoveEntry(folder, name.c_str(), S_ISDIR(status.st_mode));
    }
    folder.Restore();
    return error;
}

VError XPosixFolder::DeleteTree(const char* path, std::string& failed) {
    failed.clear();
    StFd parentFd;
    std::string name;
    if (VError error = OpenParent(path, parentFd, name); error != 0) return error;
    struct stat status;
    if (::fstatat(parentFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return LastPosixError();
    FolderState folder;
    folder.fFd = parentFd.Get();
    std::string parent;
    (void)SplitPath(path, parent, name);
    TreeRemover remover(false, parent);
    VError error = remover.RemoveEntry(folder, name.c_str(), S_ISDIR(status.st_mode));
    failed = remover.Failed();
    return error;
}

VError XPosixFolder::FlushEntries(const char* path) {
    const StFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) return LastPosixError();
    return PosixCall("fsync", [&] { return ::fsync(fd.Get()); }) == 0 ? VE_OK : LastPosixError();
}

VError XPosixFolder::Walk(const char* path, const XPosixWalkOptions& options, const std::string& rootPath,
                          const std::function<bool(const XPosixWalkEntry&)>& visit, std::string& failed) {
    TreeLister lister(options, rootPath, visit);
    const VError error = lister.Walk(path);
    failed = lister.Failed();
    return error;
}

VError XPosixFolder::DeleteTreeContents(const char* path, std::string& failed) {
    failed.clear();
    StFd fd(PosixCall("open", [&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.Get() < 0) return LastPosixError();
    FolderState folder;
    folder.fFd = fd.Get();
    TreeRemover remover(false, WithoutTrailingSlashes(path));
    VError error = remover.RemoveContents(folder);
    failed = remover.Failed();
    return error;
}

} // namespace vela
