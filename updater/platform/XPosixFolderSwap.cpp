/*
 * Puts a whole staged copy of a folder in place of a target. MakeStagingFolder makes a hidden
 * sibling of the target, and FlushAndExchange flushes it and swaps the two names in one renameat2
 * exchange. Where that exchange is refused, the caller's two renames are described first in a swap
 * record: a "swap" header line, then the aside name and the staged name, one per line. The record
 * is written through a "<record>.new" sibling, renamed into place, read back strictly and removed
 * at the end. RetryCopiesOf finds the copies that file-layer retries left beside the staged
 * folder.
 */
#include "updater/platform/XPosixFolderSwap.h"

#include "files/NameFrom.h"
#include "files/VFileDesc.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFile.h"
#include "files/platform/XPosixFolder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

VError XPosixFolderSwap::MakeStagingFolder(const std::string& target, std::string& staged) {
    std::string path = target;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // A target with no '/' has no folder to put the staged copy in, so it is refused with EINVAL.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return MakePosixError(EINVAL);
    // The staged folder shares the target's folder, so both stay on one file system for the
    // exchange or the renames.
    std::string pattern = path.substr(0, slash + 1) + MakeNameFrom(".", path.substr(slash + 1), ".vel-XXXXXX");
    if (XPosixFaults::Fail("mkdtemp") || ::mkdtemp(pattern.data()) == nullptr) return LastPosixError();
    struct stat info {};
    // mkdtemp makes the folder 0700, so the target's permission bits (or 0755 when there is no
    // target folder) are set afterwards.
    const mode_t mode = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? info.st_mode & 07777 : 0755;
    if (PosixCall("chmod", [&] { return ::chmod(pattern.c_str(), mode); }) != 0) {
        const VError error = LastPosixError();
        ::rmdir(pattern.c_str());
        return error;
    }
    staged = pattern;
    return VE_OK;
}

VError XPosixFolderSwap::Exchange(const char* a, const char* b) {
    // "exchange" rather than "renameat2": the seam counts the exchanges apart from the file layer's renames.
    if (PosixCall("exchange", [&] { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }) == 0) return 0;
    return LastPosixError();
}

bool XPosixFolderSwap::IsExchangeRefused(VError result) noexcept {
    // Only these two codes mean the file system has no exchange; any other failure is a real
    // error, not a cue to fall back to two renames.
    return result == MakePosixError(EINVAL) || result == MakePosixError(ENOSYS);
}

VError XPosixFolderSwap::FlushAndExchange(const std::string& staged, const std::string& target) {
    if (const VError error = XPosixFolder::Flush(staged.c_str()); error != VE_OK) return error;
    return Exchange(staged.c_str(), target.c_str());
}

namespace {

bool IsPlainName(const std::string& name) {
    // A newline is refused because the record separates its names by newlines, so such a name
    // could not be read back.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\n') == std::string::npos;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Examples: "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

constexpr const char* kRecordHeader = "swap\n";

std::string UnfinishedRecordOf(const std::string& record) {
    return record + ".new";
}

// Writes all of text at fd, again after a short write; a write that makes no progress without saying why is EIO.
VError WriteWhole(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = PosixCall("write", [&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return LastPosixError();
        if (wrote == 0) return MakePosixError(EIO);
        done += size_t(wrote);
    }
    return VE_OK;
}

} // namespace

VError XPosixFolderSwap::WriteSwapRecord(const std::string& record, const std::string& aside,
                                         const std::string& staged) {
    if (!IsPlainName(aside) || !IsPlainName(staged)) return MakePosixError(EINVAL);
    const std::string text = std::string(kRecordHeader) + aside + "\n" + staged + "\n";
    const std::string unfinished = UnfinishedRecordOf(record);
    // The hidden name beside is this class's own: what a killed run left there is written over.
    const int fd = PosixCall("swap_record", [&] {
        // O_TRUNC writes over what a killed run left, and O_NOFOLLOW refuses a link put at that
        // name.
        return ::open(unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) return LastPosixError();
    VError error = WriteWhole(fd, text);
    // The data is flushed before the rename, so the record's name never points at unflushed text.
    if (error == VE_OK && PosixCall("fsync", [&] { return ::fsync(fd); }) != 0) error = LastPosixError();
    ::close(fd);
    if (error == VE_OK &&
        PosixCall("swap_record_rename", [&] { return ::rename(unfinished.c_str(), record.c_str()); }) != 0)
        error = LastPosixError();
    if (error != VE_OK) {
        ::unlink(unfinished.c_str());
        return error;
    }
    // Flushing the folder makes the rename itself survive a crash.
    return XPosixFolder::FlushEntries(FolderOf(record).c_str());
}

XPosixFolderSwap::ESwapRecord XPosixFolderSwap::ReadSwapRecord(const std::string& record, std::string& aside,
                                                               std::string& staged) {
    // This class renames a file it wrote into place: a link there is none of its records.
    if (XPosixFolder::IsLink(record.c_str())) return eSwapRecord_Unknown;
    VFileDesc* opened = nullptr;
    const char* kind = nullptr;
    const VError result = XPosixFile(record.c_str()).OpenForWholeReading(&opened, kind);
    if (result == MakePosixError(ENOENT)) return eSwapRecord_None;
    if (result != VE_OK) return eSwapRecord_Unknown;
    const std::unique_ptr<VFileDesc> desc(opened);
    // A header and two names of at most a file name's length each: more is not one of ours.
    char buffer[1024];
    // When got comes back equal to the buffer's size, more bytes may follow, so the text is too
    // long to be a record and counts as Unknown.
    size_t got = sizeof buffer;
    const VError read = desc->GetImpl().GetData(buffer, got, 0, true);
    if ((read != VE_OK && read != VE_STREAM_EOF) || got == 0 || got == sizeof buffer) return eSwapRecord_Unknown;
    const std::string text(buffer, got);
    const std::string header(kRecordHeader);
    if (text.compare(0, header.size(), header) != 0) return eSwapRecord_Unknown;
    const size_t first = text.find('\n', header.size());
    if (first == std::string::npos) return eSwapRecord_Unknown;
    const size_t second = text.find('\n', first + 1);
    // Exactly two lines must follow the header and end the text: "swap\na\nb\n" is read, while
    // "swap\na\nb\nc" is Unknown.
    if (second == std::string::npos || second + 1 != text.size()) return eSwapRecord_Unknown;
    aside = text.substr(header.size(), first - header.size());
    staged = text.substr(first + 1, second - first - 1);
    return IsPlainName(aside) && IsPlainName(staged) ? eSwapRecord_Read : eSwapRecord_Unknown;
}

VError XPosixFolderSwap::RemoveSwapRecord(const std::string& record) {
    // A record that is already gone counts as removed.
    if (PosixCall("swap_record_remove", [&] { return ::unlink(record.c_str()); }) != 0 && errno != ENOENT)
        return LastPosixError();
    return VE_OK;
}

void XPosixFolderSwap::DiscardUnfinishedSwapRecord(const std::string& record) noexcept {
    ::unlink(UnfinishedRecordOf(record).c_str());
}

namespace {

// Whether name is one the file layer gives a copy beside the entry named staged: "." + staged + ".<pid>-<n>-<m>~",
// staged cut as the file layer cuts it.
bool IsRetryCopyName(const std::string& name, const std::string& staged) {
    const size_t dot = name.rfind('.');
    // At least one character must come between the last dot and the final '~'.
    if (dot == std::string::npos || name.size() < dot + 3 || name.back() != '~') return false;
    const std::string_view suffix = std::string_view(name).substr(dot);
    // "<pid>-<n>-<m>": digits and dashes only.
    if (suffix.find_first_not_of("0123456789-", 1) != suffix.size() - 1) return false;
    return name == MakeNameFrom(".", staged, suffix);
}

} // namespace

std::vector<std::string> XPosixFolderSwap::RetryCopiesOf(const std::string& staged) {
    std::vector<std::string> copies;
    const std::string folder = FolderOf(staged);
    // A staged path with no '/' gives npos + 1, which is 0, so the whole string is the name and
    // the folder is ".".
    const std::string stagedName = staged.substr(staged.rfind('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return copies;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The folder "/" is not joined with a second '/', so the path never starts with "//".
        if (IsRetryCopyName(name, stagedName)) copies.push_back((folder == "/" ? std::string() : folder) + "/" + name);
    }
    ::closedir(dir);
    return copies;
}

} // namespace vela
