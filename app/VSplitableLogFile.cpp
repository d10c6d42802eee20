/*
 * Implements the numbered log over a raw POSIX descriptor opened for appending. Open turns the
 * current number into a path inside the folder through _PosixPath, can skip past numbers already
 * taken, and keeps the descriptor only when it names a regular file. Every AppendString or
 * AppendFormattedString first calls CheckLogSize, which may close the file, delete an old one and
 * open the next number truncated. The text then goes through _Append into fBuffer, which reaches
 * the file only by Flush, Close or a buffer that would overflow. fSize counts buffered bytes too,
 * so rollover sees text that has not been written yet.
 */
#include "app/VSplitableLogFile.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "files/NameFrom.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

// Read only by the constructor, so a change reaches only logs made after it.
int32 VSplitableLogFile::sDefaultMaxLogsToKeep = 50;

namespace {

std::string ToUTF8(const VString& text) {
    StStringConverter<char> utf8(text, VTC_UTF_8);
    // A converter without a pointer yields an empty string, since a std::string cannot be built
    // from null.
    return std::string(utf8.GetCPointer() != nullptr ? utf8.GetCPointer() : "", utf8.GetSize());
}

} // namespace

VSplitableLogFile::VSplitableLogFile(const VFilePath& folder, const VString& name, int32 number, bool /*binary*/)
    : fFolder(folder), fName(name), fNumber(number), fMaxLogsToKeep(sDefaultMaxLogsToKeep) {}

VSplitableLogFile::~VSplitableLogFile() {
    Close();
}

void VSplitableLogFile::BuildLogFileNameWithExt(const VString& name, int32 number, const VString& extension,
                                                VString& out) {
    VString after;
    after.AppendUniChar(u'_');
    after.AppendLong(number);
    if (extension.IsEmpty())
        after.AppendCString(".txt");
    else
        after.AppendString(extension);
    const std::string nameBytes = PosixBytesFromText(name), afterBytes = PosixBytesFromText(after);
    // Measured in on-disk bytes, not UTF-16 units: "server" with "_3.txt" is 6 + 6 = 12 bytes,
    // within the bound, so the name is kept whole.
    if (nameBytes.size() + afterBytes.size() <= kMaxNameBytes) {
        out = name;
        out += after;
        return;
    }
    // Cut, so that the files of a long name can still be made: their numbers tell them apart.
    const std::string cut = MakeNameFrom({}, nameBytes, afterBytes);
    // Decoded with the same mapping, so _PosixPath encodes it back into exactly these bytes.
    PosixBytesToText(cut.data(), cut.size(), out);
}

void VSplitableLogFile::BuildLogFileName(const VString& name, int32 number, VString& out) {
    BuildLogFileNameWithExt(name, number, VString(), out);
}

void VSplitableLogFile::GetCurrentFileName(VString& out) const {
    BuildLogFileName(fName, fNumber, out);
}

std::string VSplitableLogFile::_PosixPath(int32 number) const {
    // An empty path means no usable folder; callers test for it before stat or open.
    if (fFolder.IsEmpty() || !fFolder.IsValid()) return std::string();
    VString fileName;
    BuildLogFileName(fName, number, fileName);
    VFilePath file(fFolder);
    file.ToSubFile(fileName);
    return PosixBytesFromText(file.GetPath(FPS_POSIX));
}

bool VSplitableLogFile::Exists() const {
    std::string path = _PosixPath(fNumber);
    struct stat info {};
    // stat follows symbolic links: a link to a regular file counts, while a folder or FIFO under
    // the name does not.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool VSplitableLogFile::Open(bool overwrite, bool findFree) {
    if (fFd < 0) {
        std::string path = _PosixPath(fNumber);
        struct stat info {};
        if (findFree && !path.empty()) {
            // Any entry counts as taken, not only regular files: with _4 and _5 present, 4 becomes
            // 6, and fNumber stays 6 even if the open below fails.
            while (stat(path.c_str(), &info) == 0)
                path = _PosixPath(++fNumber);
        }
        if (!path.empty()) {
            {
                // Not reported: the open that follows fails on its own when the folder is missing.
                StErrorContextInstaller ignored(false, true);
                VFolder(fFolder).CreateRecursive();
            }
            // Made when missing, never truncated unless asked: another run may be writing to it already. Opened
            // without waiting (a FIFO put under its name waits for a reader) and kept only as a regular file.
            const int flags =
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (overwrite ? O_TRUNC : 0);
            do {
                fFd = ::open(path.c_str(), flags, 0666);
            } while (fFd < 0 && errno == EINTR);
            struct stat opened {};
            // Checked on the descriptor, not the path, so the test applies to the entry actually
            // opened.
            if (fFd >= 0 && (fstat(fFd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
                ::close(fFd);
                fFd = -1;
            }
            // Starts from the existing size, so appending to a large file still leads to a
            // rollover; after O_TRUNC this is 0.
            fSize = fFd >= 0 ? int64(opened.st_size) : 0;
        }
    }
    // Set even when the file was already open or the open failed.
    fJustOpened = true;
    return fFd >= 0;
}

bool VSplitableLogFile::Open(int32 number, bool overwrite) {
    // With a file already open, Open keeps it, so only the number changes, unlike SetLogNumber.
    fNumber = number;
    return Open(overwrite, false);
}

void VSplitableLogFile::Close() {
    if (fFd < 0) return;
    // Buffered appends would be lost without this flush.
    Flush();
    ::close(fFd);
    fFd = -1;
}

void VSplitableLogFile::Flush() {
    if (fFd < 0 || fBuffer.empty()) return;
    _Write(fBuffer.data(), fBuffer.size());
    fBuffer.clear();
}

void VSplitableLogFile::_Write(const char* text, size_t length) const {
    while (length > 0) {
        const ssize_t written = ::write(fFd, text, length);
        if (written < 0 && errno == EINTR) continue;
        // A log that cannot be written loses the text: nothing better can be done with it here.
        if (written <= 0) return;
        text += written;
        length -= size_t(written);
    }
}

void VSplitableLogFile::_Append(const char* text, size_t length) {
    fJustOpened = false;
    // Counted at append time, buffered or not, for CheckLogSize.
    fSize += int64(length);
    // With 60000 bytes buffered, a 10000-byte append flushes first (70000 > 65536), then is
    // buffered; a 100000-byte one flushes, then goes out directly, keeping append order.
    if (fBuffer.size() + length > kBufferSize) Flush();
    if (length > kBufferSize) {
        _Write(text, length);
        return;
    }
    if (fBuffer.capacity() < kBufferSize) fBuffer.reserve(kBufferSize);
    fBuffer.append(text, length);
}

void VSplitableLogFile::SetLogNumber(int32 number, bool overwrite) {
    fNumber = number;
    if (fFd < 0) return;
    Close();
    Open(overwrite, false);
}

int32 VSplitableLogFile::CheckLogSize() {
    // Strictly greater: a file of exactly kMaxFileSize bytes keeps taking appends.
    if (fFd < 0 || fSize <= kMaxFileSize) return 0;
    Close();
    const int32 old = fNumber;
    fNumber = old + 1;
    // With 50 to keep, rolling from 50 to 51 deletes file 1, leaving 2 to 51; rolling from 49
    // deletes nothing.
    if (fMaxLogsToKeep >= 1 && old >= fMaxLogsToKeep) {
        std::string oldest = _PosixPath(fNumber - fMaxLogsToKeep);
        // Removes only an entry that fopen can open for reading.
        if (FILE* probe = fopen(oldest.c_str(), "r")) {
            fclose(probe);
            remove(oldest.c_str());
        }
    }
    // When this fails, the new number is still answered and later appends are dropped.
    Open(true, false);
    return fNumber;
}

void VSplitableLogFile::AppendFormattedString(const char* format, ...) {
    CheckLogSize();
    if (fFd < 0) return;
    va_list args, again;
    va_start(args, format);
    // The measuring call consumes args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    // An empty result or a negative answer (an encoding error) appends nothing.
    if (length > 0) {
        // One extra byte for the terminator that vsnprintf always writes.
        std::string text(size_t(length) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, again);
        _Append(text.data(), size_t(length));
    }
    va_end(again);
    va_end(args);
}

void VSplitableLogFile::AppendString(const char* text) {
    CheckLogSize();
    if (fFd < 0 || text == nullptr) return;
    _Append(text, strlen(text));
}

void VSplitableLogFile::AppendString(const char* text, size_t length) {
    CheckLogSize();
    if (fFd < 0) return;
    _Append(text, length);
}

void VSplitableLogFile::AppendString(const VString& text) {
    // Goes through the C-string overload: the text ends at its first NUL unit.
    AppendString(ToUTF8(text).c_str());
}

} // namespace vela
