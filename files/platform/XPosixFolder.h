#pragma once

#include "core/VError.h"

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

namespace vela {

// An errno as a native code ('POSX').
constexpr VError MakePosixError(int error) noexcept {
    return MakeVError(kComponentPosix, error);
}

// The native code of errno after a failed call (EIO when a call failed without saying why).
inline VError LastPosixError() noexcept {
    return MakePosixError(errno != 0 ? errno : EIO);
}

// An object known by what it is rather than by where it lies: its device and inode.
struct XPosixIdentity {
    dev_t fDevice = 0;
    ino_t fInode = 0;
};

// What a walk of XPosixFolder::Walk hands out, and recurses into.
struct XPosixWalkOptions {
    bool fFiles = false; // regular files and links
    bool fFolders = false;
    bool fHidden = false;  // names beginning with '.'
    bool fResolve = false; // a link is handed out, and walked, as what it leads to
    bool fRecursive = false;
};

// An entry a walk hands out, valid during the visit.
struct XPosixWalkEntry {
    // The whole POSIX path (a folder's ends with '/'), under the real path of the walk's top; a link resolved is
    // named by the real path of what it leads to. It may pass what a path call takes.
    std::string_view fPath;
    bool fIsFolder = false;
    // The entry as name in the folder open as folder (open during the visit); followLinks: a link resolved, whose
    // times are those of what it leads to.
    int fFolder = -1;
    const char* fName = "";
    bool fFollowLinks = false;
};

// The folder operations on POSIX paths (UTF-8, absolute). Each answers 0 or a native code ('POSX' errno) and
// pushes nothing: the portable folder turns failures into file errors.
class XPosixFolder {
public:
    // mkdir with mode (less the umask). made, when given, receives the new folder's identity, read in its parent
    // right after it was made, so that what is done to it later is done to it alone.
    static VError Create(const char* path, unsigned mode = 0755, XPosixIdentity* made = nullptr);
    // The same for the folder name (one element) in the folder open as parent.
    static VError CreateIn(int parent, const char* name, unsigned mode, XPosixIdentity* made = nullptr);
    // Sets the mode of the folder at path when it is still the one known as identity: opened without following a
    // link at its last element and compared before the change (ESTALE for another object, ELOOP for a link).
    static VError SetModeIfSame(const char* path, const XPosixIdentity& identity, unsigned mode);
    // rmdir of the empty folder at path when it is still the one known as identity (else ESTALE).
    static VError DeleteEmptyIfSame(const char* path, const XPosixIdentity& identity);
    // Removes the object at path, a folder with everything below it, when it is still the one known as identity
    // (else ESTALE and nothing goes): the folder is compared once opened and walked by descriptors, links removed
    // as links. forced widens modes and clears locks as DeleteForced does; without it they stop the removal.
    static VError DeleteIfSame(const char* path, const XPosixIdentity& identity, bool forced);
    // rmdir.
    static VError Delete(const char* path);
    // A directory is there (links followed or not).
    static bool Exists(const char* path, bool followLinks);

    // Renames from to to, failing with EEXIST when to exists: never replaces anything. Where the file system
    // refuses the exclusive flag, the name is claimed first (an empty folder or a hard link) so that the rename
    // still cannot overwrite.
    static VError RenameExclusive(const char* from, const char* to);

    // Copies the folder at from (a link there is followed) to the new path to, which must not exist (else EEXIST,
    // nothing touched). Below the top, links are copied as links (never followed); modes, owner (where allowed),
    // times and extended attributes are kept; a FIFO, socket or device stops the copy with ENOTSUP, never opened.
    // Any failure (a missing or unreadable source, a full disk) stops the copy and is the result; what the copy
    // made is removed again, and nothing else. failed, when given, receives the source path of the item that
    // stopped the copy (a folder's ending with '/'), empty when the copy failed as a whole. Trees of any depth are
    // walked by descriptors with a bounded number open.
    static VError CopyToNonExistingFolder(const char* from, const char* to, std::string* failed = nullptr);
    // Copies what the folder at from holds (a link there followed) into the folder at to, which is there (a link
    // there followed), merging item by item, walked by descriptors with a bounded number open: a folder already
    // there is entered and keeps its own attributes, a missing one is made (open to its owner only until it is
    // filled, then given the source's attributes, and removed again with what this call put in when it cannot
    // take them); a file or link goes whole under a hidden name beside its own, which it then takes, never
    // replacing anything there (EEXIST). Links are copied as links and never followed, in the source or the
    // target; a FIFO, socket or device is never opened, and a sub-folder holding one is not copied (ENOTSUP;
    // with keepGoing, copied without it). Hidden items only withHidden.
    // Without keepGoing the copy stops at the first failure; with it, it goes on with the next item. The answer is
    // the first failure, and failed receives the source path of the item it names (a folder's ending with '/'),
    // empty when the copy failed as a whole.
    static VError CopyItems(const char* from, const char* to, bool withHidden, bool keepGoing, std::string& failed);
    // name receives the first entry of the folder at path (hidden ones only withHidden) that a copy cannot carry:
    // a FIFO, socket or device; empty when there is none.
    static VError FindUncopiable(const char* path, bool withHidden, std::string& name);
    // Gives the object open as out what the object open as in carries, as a folder copy keeps it: extended
    // attributes (those the target's file system or the caller's rights refuse are left behind), owner (where the
    // caller may), mode and times.
    static VError KeepAttributes(int in, int out);
    // The extended attributes of the object open as in (an ACL among them) given to the object open as out;
    // allKept false when the target's file system or the caller's rights refused one.
    static VError CopyExtendedAttributes(int in, int out, bool& allKept);
    // KeepAttributes from the folder at from (a link followed) to the folder at to (a link there refused).
    static VError KeepFolderAttributes(const char* from, const char* to);
    // As CopyToNonExistingFolder, to a fresh hidden name beside target (answered in made) instead of target. Every
    // hidden name beside is "." + target's name + ".<pid>-<n>-<m>~", that name cut (MakeNameFrom) to keep it a name.
    static VError CopyBeside(const char* from, const char* target, std::string& made, std::string* failed = nullptr);
    // As CopyBeside for whatever is at from, never followed: a folder as above, a file with its data, a link as a
    // link; modes, times and extended attributes kept. What the copy made is removed on failure.
    static VError CopyObjectBeside(const char* from, const char* target, std::string& made);
    // An empty folder (mode 0700) at a fresh hidden name beside target, answered in made.
    static VError CreateBeside(const char* target, std::string& made);
    // Renames the object at path to a fresh hidden name beside it (answered in aside), never replacing anything.
    static VError MoveAside(const char* path, std::string& aside);
    // The /proc name of a descriptor ("/proc/self/fd/N"): it names the object itself, so an open or a change
    // through it never goes through a link, and it works for O_PATH descriptors too.
    static std::string DescriptorPath(int fd);
    // Flushes the file system that holds the folder at path (syncfs), so that what was written there is on disk.
    static VError Flush(const char* path);
    // Flushes the folder at path itself (fsync), so that the names made or removed in it outlive a crash.
    static VError FlushEntries(const char* path);
    // Puts the folder made (by CopyBeside or CreateBeside) in target's place, whole: flushed first, then renamed
    // to target exclusively (EEXIST when something is there), or with replace exchanged with what is there (a
    // link there is exchanged, never followed) and the old object removed. On failure target is as it was and
    // made is removed, leftOver empty. When the swap was done but the old object could not be wholly removed,
    // leftOver names where its rest lies and the answer is the removal's error.
    static VError PutInPlace(const char* made, const char* target, bool replace, std::string& leftOver);

    // Something (a link too) is at path, trailing '/' ignored.
    static bool IsPresent(const char* path);
    // The last element of path (trailing '/' ignored) is a symbolic link.
    static bool IsLink(const char* path);
    // The objects at path and other (trailing '/' ignored, last elements not followed) are one, however each name
    // is reached (a bind mount, a linked folder on the way, a hard link): the same device and inode.
    static bool IsSameObject(const char* path, const char* other);
    // Removes the link at path (trailing '/' ignored), never what it leads to.
    static VError DeleteLink(const char* path);

    // Removes the folder at path and everything below it. Folders the caller owns whose modes forbid the walk
    // are widened (never through a link), and a cleared lock or widened mode is put back when the removal
    // fails; the parent's mode or lock is put back in every case. A link at path is removed, not followed.
    static VError DeleteForced(const char* path);
    // Removes the folder at path and everything below it, walking by descriptors: a link anywhere (at path too,
    // or one that took a sub-folder's place during the walk) is removed as a link, never followed. Modes and
    // locks are left as they are and stop the walk. failed receives the path of the entry that could not be
    // removed (a folder's ending with '/'), empty when the walk could not begin.
    static VError DeleteTree(const char* path, std::string& failed);
    // The same for everything inside the folder at path, which stays (a link at path is followed: it names the
    // folder to empty).
    static VError DeleteTreeContents(const char* path, std::string& failed);

    // Hands visit the entries below the folder at path (a link there followed) that options ask for, walking by
    // descriptors with a bounded number open, so that every entry is reached at any depth: in each folder its
    // files, then each sub-folder followed (with fRecursive) by what it holds. A false answer for a file ends the
    // files of its folder; for a folder, the walk. FIFOs, sockets and devices are never handed out. A folder met
    // again (a link or a mount leading back) is handed out but not walked again. rootPath, when not empty, is the
    // real path of a root that nothing handed out may leave: a link resolved outside it, or a top outside it, is
    // passed over. What cannot be reached is not passed over in silence: the walk goes on with the rest (a tree
    // moved away during the walk ends it, ESTALE) and answers the first failure, failed receiving the path of the
    // entry it names (a folder's ending with '/'; empty for the top).
    static VError Walk(const char* path, const XPosixWalkOptions& options, const std::string& rootPath,
                       const std::function<bool(const XPosixWalkEntry&)>& visit, std::string& failed);

private:
    // The exchange of PutInPlace by renames, for file systems without one; old receives where the old object went.
    static VError SwapByRenames(const char* made, const char* target, std::string& old);
};

} // namespace vela
