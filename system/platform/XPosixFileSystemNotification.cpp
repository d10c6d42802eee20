/*
 * Watches a folder tree for changes through inotify and reports them as created, deleted and
 * modified items. StartWatchingForChanges builds an XPosixChangeData whose Open takes a recursive
 * snapshot (one Listing per folder, keyed by POSIX path ending in "/"), adding a watch to each
 * folder, and then starts a reader thread. The reader polls the inotify descriptor and a stop
 * eventfd, collects the folders named by events into a sorted set, waits up to the latency for
 * more, then relists each folder and diffs it against its snapshot. Differences go to the owner
 * through AddChange and SignalChange, and the new listing becomes the baseline, with subfolders
 * that appeared or vanished added to or dropped from the snapshot. StopSource must run before the
 * descriptors close.
 */
#include "system/platform/XPosixFileSystemNotification.h"

#include "core/ILogger.h"
#include "core/StStringConverter.h"
#include "core/VTask.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"
#include "files/platform/XPosixFaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vela {

namespace {

// IN_ONLYDIR makes a watch fail unless the path is a folder.
constexpr uint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

VError PosixError(int error) noexcept {
    // A failure must never read as success, whatever errno was left.
    return MakeVError(kComponentPosix, error != 0 ? error : EIO);
}

} // namespace

// folder must end with "/", since item paths are built as folder + name.
bool XPosixFileSystemNotification::ListFolder(const std::string& folder, Listing& out) {
    out.clear();
    dirent** entries = nullptr;
    // alphasort only orders the entries; the map below keys them by name anyway.
    int count = ::scandir(folder.c_str(), &entries, nullptr, ::alphasort);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        std::string name = entries[i]->d_name;
        unsigned char type = entries[i]->d_type;
        // Each entry is freed once its name and type are copied, the array itself after the loop.
        std::free(entries[i]);
        if (name == "." || name == ".." || name == ".DS_Store") continue;
        struct stat info {};
        // An item that vanished between scandir and lstat is left out rather than failing the
        // listing.
        if (::lstat((folder + name).c_str(), &info) != 0) continue;
        // d_type is trusted when the file system fills it. lstat does not follow links, so a link
        // to a folder is never taken for a folder and never descended into.
        bool isFolder = type == DT_UNKNOWN ? S_ISDIR(info.st_mode) : type == DT_DIR;
        out[name] = FileInfo{int64(info.st_mtim.tv_sec), int64(info.st_mtim.tv_nsec), isFolder};
    }
    std::free(entries);
    return true;
}

VError XPosixFileSystemNotification::StartWatchingForChanges(const VFolder& folder,
                                                             VFileSystemNotifier::EventKind kinds,
                                                             VFileSystemNotifier::IEventHandler* handler, int latency) {
    VString posix;
    folder.GetPathRef().GetPosixPath(posix);
    std::string posixFolder = PosixBytesFromText(posix);
    // A path with no POSIX form is reported as ENOENT.
    if (posixFolder.empty()) return PosixError(ENOENT);
    if (posixFolder.back() != '/') posixFolder += '/';
    auto* data = new XPosixChangeData(fOwner, folder.GetPathRef(), std::move(posixFolder), kinds, handler,
                                      VTask::GetCurrent(), latency);
    int error = data->Open();
    if (error == 0) {
        // Only a fully opened watch is handed to the owner; the local reference is dropped below
        // in every case.
        fOwner->PushChangeData(data);
    } else if (!data->GetUnwatchedFolder().empty()) {
        // The code alone cannot say which folder below the watched one refused its watch.
        const std::string& unwatched = data->GetUnwatchedFolder();
        VString text;
        PosixBytesToText(unwatched.data(), unwatched.size(), text);
        // A refused subfolder is reported with its own path through ThrowFileError before the
        // errno is returned.
        ThrowFileError(VFilePath(text, FPS_POSIX), VE_FOLDER_CANNOT_WATCH);
    }
    data->Release();
    return error == 0 ? VE_OK : PosixError(error);
}

XPosixChangeData::XPosixChangeData(VFileSystemNotifier* owner, const VFilePath& folder, std::string posixFolder,
                                   VFileSystemNotifier::EventKind kinds, VFileSystemNotifier::IEventHandler* handler,
                                   VTask* task, int latency)
    : VChangeData(folder, kinds, handler, task), fOwner(owner), fPosixFolder(std::move(posixFolder)),
      fLatency(latency > 0 ? latency : 0) {}

XPosixChangeData::~XPosixChangeData() {
    // The reader is stopped first, so it is no longer polling the descriptors being closed.
    StopSource();
    if (fInotify >= 0) ::close(fInotify);
    if (fStopEvent >= 0) ::close(fStopEvent);
}

int XPosixChangeData::Open() {
    fInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fInotify < 0) return errno;
    fStopEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fStopEvent < 0) return errno;
    // Cleared so that the value returned after a failed snapshot comes from the call that failed
    // inside it.
    errno = 0;
    if (!_SnapshotTree(fPosixFolder, true)) return errno;
    // Changes below a folder without a watch would never be heard: such a watch does not hold.
    if (!fUnwatchedFolder.empty()) return fUnwatchedError;
    // The reader starts only after the snapshot and watch map are complete, since from then on it
    // reads and changes them.
    try {
        fReader = std::thread([this] { _Read(); });
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

void XPosixChangeData::StopSource() {
    if (!fReader.joinable()) return;
    uint64_t one = 1;
    // One write to the eventfd wakes the reader's poll on its second descriptor, retried while a
    // signal interrupts it.
    while (::write(fStopEvent, &one, sizeof one) < 0 && errno == EINTR) {
    }
    fReader.join();
}

bool XPosixChangeData::_SnapshotTree(const std::string& folder, bool isRoot) {
    // Only the root may be a link that is followed; IN_DONT_FOLLOW keeps subfolder watches from
    // going through links.
    const uint32 mask = isRoot ? kWatchMask : kWatchMask | IN_DONT_FOLLOW;
    int watch = PosixCall("inotify_add_watch", [&] { return ::inotify_add_watch(fInotify, folder.c_str(), mask); });
    // Only a refused root fails the snapshot. A refused subfolder is still listed and descended
    // into, but only the first refusal is remembered.
    if (watch < 0 && isRoot) return false;
    if (watch < 0 && fUnwatchedFolder.empty()) {
        fUnwatchedFolder = folder;
        // errno is mapped to EIO when it is left at 0, so a refusal never reads as no error.
        fUnwatchedError = errno != 0 ? errno : EIO;
    }
    XPosixFileSystemNotification::Listing listing;
    if (!XPosixFileSystemNotification::ListFolder(folder, listing)) return false;
    // A folder reachable by two paths gets the same watch descriptor from the kernel, so the later
    // path overwrites the earlier.
    if (watch >= 0) fFolderOfWatch[watch] = folder;
    for (const auto& [name, info] : listing)
        if (info.isFolder) _SnapshotTree(folder + name + "/", false);
    fSnapshot[folder] = std::move(listing);
    return true;
}

void XPosixChangeData::_Read() {
    for (;;) {
        // Waits with no timeout on both the events and the stop request.
        pollfd fds[2] = {{fInotify, POLLIN, 0}, {fStopEvent, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            // Any other poll failure ends the reader for good.
            return;
        }
        // A stop request wins over any pending events.
        if (fds[1].revents != 0) return;
        std::set<std::string> rescan;
        if (!_TakeEvents(rescan)) continue;
        if (fLatency > 0) {
            // Changes that follow within the latency join this batch.
            pollfd more[2] = {{fInotify, POLLIN, 0}, {fStopEvent, POLLIN, 0}};
            // Within the latency, one more round of events joins the batch; a stop during this
            // wait drops the batch.
            if (::poll(more, 2, fLatency) > 0) {
                if (more[1].revents != 0) return;
                _TakeEvents(rescan);
            }
        }
        _ProcessBatch(rescan);
    }
}

bool XPosixChangeData::_TakeEvents(std::set<std::string>& rescan) {
    // Aligned so the event headers can be read in place. 64 KiB holds many events per read.
    alignas(inotify_event) char buffer[64 * 1024];
    bool any = false;
    for (;;) {
        ssize_t length = ::read(fInotify, buffer, sizeof buffer);
        // The descriptor is non-blocking, so once the queue is empty read fails (EAGAIN) and the
        // loop ends, answering whether anything at all was read.
        if (length <= 0) {
            if (length < 0 && errno == EINTR) continue;
            return any;
        }
        any = true;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each event is the fixed header followed by len bytes of name, so the next one starts
            // at that offset.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost somewhere: compare every folder.
                for (const auto& entry : fSnapshot)
                    rescan.insert(entry.first);
                continue;
            }
            auto watch = fFolderOfWatch.find(event->wd);
            // Events for watch descriptors no longer mapped, such as a forgotten subfolder's, are
            // dropped.
            if (watch == fFolderOfWatch.end()) continue;
            if ((event->mask & IN_IGNORED) != 0) {
                // IN_IGNORED means the kernel removed the watch, so its descriptor is unmapped
                // here.
                fFolderOfWatch.erase(watch);
                continue;
            }
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // A subfolder's own end is reported by its parent; the watched folder is rescanned while it exists.
                struct stat info {};
                if (watch->second == fPosixFolder && ::stat(fPosixFolder.c_str(), &info) == 0)
                    rescan.insert(fPosixFolder);
                continue;
            }
            // Any other event marks its folder for relisting; which item changed is found by the
            // diff.
            rescan.insert(watch->second);
        }
    }
}

void XPosixChangeData::_ProcessBatch(const std::set<std::string>& rescan) {
    // The set is sorted, so a parent such as "a/" is processed before "a/b/", and a subfolder the
    // parent's diff forgot is then skipped.
    for (const std::string& folder : rescan) {
        auto kept = fSnapshot.find(folder);
        if (kept == fSnapshot.end()) continue;
        // An empty listing is a snapshot: only a vanished folder has none (its parent reports it).
        XPosixFileSystemNotification::Listing now;
        if (!XPosixFileSystemNotification::ListFolder(folder, now)) {
            // The folder cannot be listed, so it and everything below it leave the snapshot
            // without reporting its items.
            _Forget(folder);
            continue;
        }
        if (_BuildChangeList(folder, kept->second, now)) fOwner->SignalChange(this);
        // The baseline is replaced even when no wanted change was found.
        _UpdateSnapshot(folder, std::move(now));
    }
}

void XPosixChangeData::_UpdateSnapshot(const std::string& folder, XPosixFileSystemNotification::Listing&& now) {
    // The listing just compared is the folder's new baseline: a change made after it was taken raises an event
    // that is compared against it, so none falls between two snapshots.
    const bool unwatchedBefore = !fUnwatchedFolder.empty();
    XPosixFileSystemNotification::Listing before = std::move(fSnapshot[folder]);
    fSnapshot[folder] = std::move(now);
    const XPosixFileSystemNotification::Listing& after = fSnapshot[folder];
    for (const auto& [name, info] : before) {
        auto kept = after.find(name);
        // A subfolder that vanished or became a file drops its snapshot subtree; its kernel watch
        // ends by IN_IGNORED.
        if (info.isFolder && (kept == after.end() || !kept->second.isFolder)) _Forget(folder + name + "/");
    }
    for (const auto& [name, info] : after) {
        auto old = before.find(name);
        // A new subfolder is snapshotted and watched; its contents become baseline, so only the
        // folder itself is reported, as created, by its parent's diff.
        if (info.isFolder && (old == before.end() || !old->second.isFolder)) _SnapshotTree(folder + name + "/", false);
    }
    // Only the first folder that cannot be watched is kept: it is said when it appears.
    if (!unwatchedBefore && !fUnwatchedFolder.empty()) _SayUnwatched();
}

void XPosixChangeData::_SayUnwatched() {
    // The watch no longer holds, and no caller is left to tell: the process log says so, once per watch.
    ILogger* logger = GetProcessLogger();
    if (logger == nullptr) return;
    // The error number is turned into text through the generic category, as strerror would give.
    std::string text = "Changes below " + fUnwatchedFolder + " are not reported (" +
                       std::error_code(fUnwatchedError, std::generic_category()).message() + ")";
    logger->LogMessage(EML_Error, VString("fileSystemNotifications"), VString(text.data(), text.size(), VTC_UTF_8));
}

void XPosixChangeData::_Forget(const std::string& folder) {
    // Keys are sorted and folder ends with "/", so every key under it forms one run starting at
    // lower_bound: "a/" takes "a/" and "a/b/" but stops before "ab/".
    for (auto it = fSnapshot.lower_bound(folder); it != fSnapshot.end() && it->first.starts_with(folder);)
        it = fSnapshot.erase(it);
}

bool XPosixChangeData::_BuildChangeList(const std::string& folder, const XPosixFileSystemNotification::Listing& before,
                                        const XPosixFileSystemNotification::Listing& now) {
    bool added = false;
    auto add = [&](const std::string& name, bool isFolder, VFileSystemNotifier::EventKind kind) {
        // Kinds the watch does not want are not added and do not count toward the answer.
        if (!Wants(kind)) return;
        fOwner->AddChange(this, _ItemPath(folder, name, isFolder), kind);
        added = true;
    };
    // Deletions are added first, then creations and modifications in name order.
    for (const auto& [name, info] : before)
        if (now.find(name) == now.end()) add(name, info.isFolder, VFileSystemNotifier::eDeleted);
    for (const auto& [name, info] : now) {
        auto old = before.find(name);
        if (old == before.end()) {
            add(name, info.isFolder, VFileSystemNotifier::eCreated);
        } else if (!old->second.isFolder &&
                   (old->second.seconds != info.seconds || old->second.nanoseconds != info.nanoseconds)) {
            add(name, info.isFolder, VFileSystemNotifier::eModified);
        }
    }
    return added;
}

VFilePath XPosixChangeData::_ItemPath(const std::string& folder, const std::string& name, bool isFolder) const {
    std::string text = folder + name;
    // Folder paths end with "/", so the path says it names a folder.
    if (isFolder) text += '/';
    VString path;
    PosixBytesToText(text.data(), text.size(), path);
    return VFilePath(path, FPS_POSIX);
}

} // namespace vela
