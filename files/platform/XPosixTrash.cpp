#include "files/platform/XPosixTrash.h"

#include "files/NameFrom.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFolder.h"
#include "files/platform/XPosixVolumes.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace vela {

namespace {

std::string WithoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p with mode for the folders it makes.
VError MakeFolders(const std::string& path, mode_t mode) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : MakePosixError(ENOTDIR);
    if (path != "/") {
        if (VError error = MakeFolders(ParentOf(path), mode); error != 0) return error;
    }
    if (PosixCall("mkdir", [&] { return ::mkdir(path.c_str(), mode); }) == 0 || errno == EEXIST) return 0;
    return LastPosixError();
}

// The device of path, or of its nearest existing folder.
bool DeviceOf(std::string path, dev_t& device) {
    struct stat status;
    for (;;) {
        if (::stat(path.c_str(), &status) == 0) {
            device = status.st_dev;
            return true;
        }
        if (path == "/") return false;
        path = ParentOf(path);
    }
}

// Whether folder is path or one of the folders above it.
bool IsAtOrAbove(const std::string& folder, const std::string& path) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The mount of the resolved path by the table of mounts: the last mounted of those whose mount point is the
// nearest above it; 0 when the table cannot be read.
uint64_t MountFromTable(const std::string& resolved) {
    std::vector<XPosixMountInfoList::Mount> mounts;
    if (!XPosixMountInfoList::ReadMounts(mounts)) return 0;
    uint64_t found = 0;
    size_t nearest = 0;
    for (const XPosixMountInfoList::Mount& mount : mounts) {
        if (IsAtOrAbove(mount.point, resolved) && mount.point.size() >= nearest) {
            nearest = mount.point.size();
            found = mount.id;
        }
    }
    return found;
}

// The mount that path (a link not followed) lies on: the system's mount identifier, else the one of the table of
// mounts; 0 when neither tells.
uint64_t MountOf(const std::string& path) {
    struct statx status {};
    if (PosixCall("statx",
                  [&] {
                      return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID,
                                     &status);
                  }) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0)
        return status.stx_mnt_id;
    // The table names mount points by their resolved paths; the last element stays as it is.
    const std::string parent = ParentOf(path);
    char resolved[PATH_MAX];
    if (::realpath(parent.c_str(), resolved) == nullptr) return 0;
    std::string full = resolved;
    if (path != "/" && path != parent) full = (full == "/" ? "" : full) + path.substr(path.rfind('/'));
    return MountFromTable(path == "/" ? std::string("/") : full);
}

// Whether a and b, known to be on one device, lie on one mount too (so that a rename between them may work); when
// no mount can be told, the device decides.
bool OnOneMount(const std::string& a, const std::string& b) {
    const uint64_t first = MountOf(a), second = MountOf(b);
    return first == 0 || second == 0 || first == second;
}

// The highest folder above path that is still on device and on path's mount: the top of its volume. A folder
// above a bind mount of the same device is the top of another mount, which takes no trash of the item's.
std::string TopFolderOf(const std::string& path, dev_t device) {
    std::string top = ParentOf(path);
    char resolved[PATH_MAX];
    if (::realpath(top.c_str(), resolved) != nullptr) top = resolved;
    const uint64_t mount = MountOf(path);
    struct stat status;
    while (top != "/") {
        std::string up = ParentOf(top);
        if (::stat(up.c_str(), &status) != 0 || status.st_dev != device) break;
        if (const uint64_t upper = MountOf(up); mount != 0 && upper != 0 && upper != mount) break;
        top = up;
    }
    return top;
}

bool IsOwnPrivateFolder(const std::string& path, uid_t user) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
}

// The trash of the volume whose top is top, made when missing; empty when the volume offers none.
std::string VolumeTrashOf(const std::string& top, uid_t user) {
    std::string base = top == "/" ? std::string() : top;
    std::string shared = base + "/.Trash";
    struct stat status;
    // A shared trash counts only as a sticky folder, never through a link.
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) {
        std::string own = shared + "/" + std::to_string(user);
        if (PosixCall("mkdir", [&] { return ::mkdir(own.c_str(), 0700); }) == 0 || errno == EEXIST)
            if (IsOwnPrivateFolder(own, user)) return own;
    }
    std::string own = base + "/.Trash-" + std::to_string(user);
    if (PosixCall("mkdir", [&] { return ::mkdir(own.c_str(), 0700); }) != 0 && errno != EEXIST) return {};
    return IsOwnPrivateFolder(own, user) ? own : std::string();
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

VError WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t put = PosixCall("write", [&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (put < 0) {
            if (errno == EINTR) continue;
            return LastPosixError();
        }
        done += size_t(put);
    }
    return 0;
}

// The longest name stored in files/: its info's name, the same with ".trashinfo", must still be a name.
constexpr size_t kMaxStoredName = kMaxNameBytes - (sizeof(".trashinfo") - 1);

} // namespace

std::string XPosixTrash::HomeTrashPath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is to be ignored.
    if (dataHome != nullptr && dataHome[0] == '/') return WithoutTrailingSlashes(dataHome) + "/Trash";
    std::string home;
    if (const char* fromEnv = std::getenv("HOME"); fromEnv != nullptr && fromEnv[0] == '/') {
        home = fromEnv;
    } else {
        struct passwd entry;
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
        home = found->pw_dir;
    }
    if (home.empty() || home[0] != '/') return {};
    home = WithoutTrailingSlashes(home);
    return (home == "/" ? std::string() : home) + "/.local/share/Trash";
}

std::string XPosixTrash::MakeTrashInfo(const std::string& originalPath, time_t deletionTime) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "[Trash Info]\nPath=";
    for (unsigned char c : originalPath) {
        if (IsUnreserved(c) || c == '/') {
            text.push_back(char(c));
        } else {
            text.push_back('%');
            text.push_back(kHex[c >> 4]);
            text.push_back(kHex[c & 15]);
        }
    }
    struct tm local;
    char date[32] = "";
    if (::localtime_r(&deletionTime, &local) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    text += "\nDeletionDate=";
    text += date;
    text += "\n";
    return text;
}

std::string XPosixTrash::NameForAttempt(const std::string& name, int attempt) {
    // Built by appends, which the optimiser does not mistake for an overlapping copy.
    std::string suffix;
    if (attempt > 1) suffix.append(".").append(std::to_string(attempt));
    // The extension stays last, so the desktop still knows the kind; a leading dot is no extension, and neither is
    // one too long to leave a character of the name before it.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot + suffix.size() + kMaxCharacterBytes > kMaxStoredName)
        dot = name.size();
    const std::string extension = name.substr(dot);
    // The rest is cut to what the trash can store: the info keeps the whole original path.
    const size_t room = kMaxStoredName - suffix.size() - extension.size();
    return name.substr(0, CutNameLength(std::string_view(name).substr(0, dot), room)) + suffix + extension;
}

namespace {

// The trash's files/ and info/ folders, made when missing.
VError MakeTrashFolders(const std::string& trash) {
    if (VError error = MakeFolders(trash + "/files", 0700); error != 0) return error;
    return MakeFolders(trash + "/info", 0700);
}

// Claims info/<name>.trashinfo for the first free name from attempt on (exclusively, written whole): answers
// 0 with attempt and infoPath set, or the error.
VError ClaimInfo(const std::string& trash, const std::string& name, const std::string& content, int& attempt,
                 std::string& infoPath) {
    constexpr int kMaxAttempts = 10000;
    for (; attempt <= kMaxAttempts; ++attempt) {
        infoPath = trash + "/info/" + XPosixTrash::NameForAttempt(name, attempt) + ".trashinfo";
        int fd = PosixCall("open", [&] {
            return ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return LastPosixError();
        }
        VError error = WriteAll(fd, content);
        if (PosixCall("close", [&] { return ::close(fd); }) != 0 && error == 0) error = LastPosixError();
        if (error != 0) (void)::unlink(infoPath.c_str());
        return error;
    }
    return MakePosixError(EEXIST);
}

// An orphan in files/ without its info (a crash between the two steps) keeps its name: the next one is taken.
bool IsNameClash(VError error) {
    return error == MakePosixError(EEXIST) || error == MakePosixError(ENOTEMPTY);
}

// Into a trash on the object's own device: the info, then the object renamed into files/.
VError TrashByRename(const std::string& original, const std::string& trash, const std::string& recorded) {
    const std::string name = original.substr(original.rfind('/') + 1);
    const std::string content = XPosixTrash::MakeTrashInfo(recorded, ::time(nullptr));
    for (int attempt = 1;; ++attempt) {
        std::string infoPath;
        if (VError error = ClaimInfo(trash, name, content, attempt, infoPath); error != 0) return error;
        const std::string target = trash + "/files/" + XPosixTrash::NameForAttempt(name, attempt);
        VError error = XPosixFolder::RenameExclusive(original.c_str(), target.c_str());
        if (error == 0) return 0;
        (void)::unlink(infoPath.c_str());
        if (!IsNameClash(error)) return error;
    }
}

// Removes the object that was at original and was examined as status: it steps aside first, so that a removal
// cut short never leaves a part of it under its name, and only that object (same device and inode) goes.
// started tells whether any of it went.
VError RemoveOriginal(const std::string& original, const struct stat& status, bool& started) {
    started = false;
    std::string aside;
    if (VError error = XPosixFolder::MoveAside(original.c_str(), aside); error != 0) return error;
    struct stat moved;
    VError error = 0;
    if (::lstat(aside.c_str(), &moved) != 0)
        error = LastPosixError();
    else if (moved.st_dev != status.st_dev || moved.st_ino != status.st_ino)
        error = MakePosixError(ESTALE); // replaced since it was examined: not the object asked for
    if (error == 0) {
        started = true;
        // Only the object examined goes, however the aside name is taken meanwhile.
        error = XPosixFolder::DeleteIfSame(aside.c_str(), {status.st_dev, status.st_ino}, true);
        // What lies there now is not the original: it is left where it is.
        if (error == MakePosixError(ESTALE)) return error;
    }
    // What stays goes back under its name, where its owner looks for it.
    if (error != 0) (void)XPosixFolder::RenameExclusive(aside.c_str(), original.c_str());
    return error;
}

// Into the home trash on another device, as the desktop allows when the object's own volume has no usable trash:
// the info first, then a whole copy (made under a hidden name in the trash folder, where no desktop lists it)
// renamed into files/, the file system flushed, and only then the original removed. Until the original starts
// to go, any failure removes the info and what was copied, and the original stays as it was; once it has
// started to go, the copy stays in the trash, whole, whatever happens to the rest.
VError TrashByCopy(const std::string& original, const struct stat& status, const std::string& trash) {
    // A mount point is no object to copy and remove, a bind mount of its parent's device included.
    struct stat parent;
    if (::lstat(ParentOf(original).c_str(), &parent) != 0) return LastPosixError();
    if (parent.st_dev != status.st_dev || !OnOneMount(ParentOf(original), original)) return MakePosixError(EBUSY);
    const std::string name = original.substr(original.rfind('/') + 1);
    const std::string content = XPosixTrash::MakeTrashInfo(original, ::time(nullptr));
    for (int attempt = 1;; ++attempt) {
        std::string infoPath;
        if (VError error = ClaimInfo(trash, name, content, attempt, infoPath); error != 0) return error;
        const std::string candidate = XPosixTrash::NameForAttempt(name, attempt);
        const std::string target = trash + "/files/" + candidate;
        if (XPosixFolder::IsPresent(target.c_str())) {
            (void)::unlink(infoPath.c_str());
            continue;
        }
        std::string made;
        VError error = XPosixFolder::CopyObjectBeside(original.c_str(), (trash + "/" + candidate).c_str(), made);
        if (error == 0) {
            error = XPosixFolder::RenameExclusive(made.c_str(), target.c_str());
            if (error != 0) (void)XPosixFolder::DeleteForced(made.c_str());
        }
        bool started = false;
        if (error == 0) {
            error = XPosixFolder::Flush((trash + "/files").c_str());
            if (error == 0) error = RemoveOriginal(original, status, started);
            if (started) return error;
            if (error != 0) (void)XPosixFolder::DeleteForced(target.c_str());
        }
        if (error == 0) return 0;
        (void)::unlink(infoPath.c_str());
        if (!IsNameClash(error)) return error;
    }
}

} // namespace

VError XPosixTrash::MoveToTrash(const char* path) {
    std::string original = WithoutTrailingSlashes(path != nullptr ? path : "");
    if (original.empty() || original[0] != '/' || original == "/") return MakePosixError(EINVAL);
    struct stat status;
    if (PosixCall("lstat", [&] { return ::lstat(original.c_str(), &status); }) != 0) return LastPosixError();
    const std::string name = original.substr(original.rfind('/') + 1);
    if (name == "." || name == "..") return MakePosixError(EINVAL);

    // The home trash when it lies on the object's device; on another mount of it (a bind mount), the kernel refuses
    // the rename as cross-device, and the object goes by copy as from another device.
    const std::string home = HomeTrashPath();
    dev_t device = 0;
    if (!home.empty() && DeviceOf(home, device) && device == status.st_dev) {
        if (VError error = MakeTrashFolders(home); error != 0) return error;
        const VError error = TrashByRename(original, home, original);
        if (error != MakePosixError(EXDEV)) return error;
        return TrashByCopy(original, status, home);
    }
    // Else the volume's own, whose Path= is relative to the volume's top (absolute paths are for the home trash).
    const std::string top = TopFolderOf(original, status.st_dev);
    const std::string volume = VolumeTrashOf(top, ::getuid());
    if (!volume.empty() && MakeTrashFolders(volume) == 0 && DeviceOf(volume + "/files", device) &&
        device == status.st_dev) {
        std::string recorded = original;
        size_t skip = top == "/" ? 1 : top.size() + 1;
        if (original.compare(0, skip, top == "/" ? std::string("/") : top + "/") == 0) recorded = original.substr(skip);
        VError error = TrashByRename(original, volume, recorded);
        if (error == 0 || error == MakePosixError(ENOENT)) return error;
    }
    // No trash on the object's device takes it: a copy goes to the home trash.
    if (home.empty()) return MakePosixError(EXDEV);
    if (VError error = MakeTrashFolders(home); error != 0) return error;
    return TrashByCopy(original, status, home);
}

} // namespace vela
