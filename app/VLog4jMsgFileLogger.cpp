#include "app/VLog4jMsgFileLogger.h"

#include "core/ILoggerBagKeys.h"
#include "core/StStringConverter.h"
#include "files/VFolder.h"
#include "values/VScalar.h"
#include "values/VValue.h"
#include "values/VValueBag.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vela {

namespace {

constexpr const char* kLevelNames[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// What stands between a line's source and its message, by level (as GetMessageLevelName names them): appended at
// once. Appending it in three pieces, and " (" and ")\n" apart around no extras, cost a fifth of making a line.
constexpr std::string_view kLevelMiddles[] = {"] DUMP - ", "] TRACE - ", "] ASSERT - ", "] DEBUG - ",
                                              "] INFO - ", "] WARN - ",  "] ERROR - ",  "] FATAL - "};

std::string_view LevelMiddle(EMessageLevel level) noexcept {
    if (level < EML_Dump) return kLevelMiddles[EML_Dump];
    if (level > EML_Fatal) return kLevelMiddles[EML_Information];
    return kLevelMiddles[level];
}

// What an attribute of a record is to its line.
enum class ERole { kMessage, kSource, kLevel, kErrorCode, kSignature, kExtra };

// An attribute with a role of its own, or an extra with its printed prefix. Names are matched by their hash
// first, which a stored name keeps: hashing every name of every record again would cost more than the look-up.
struct AttributeEntry {
    std::string_view fName;
    ERole fRole;
    // For extras: the printed prefix.
    const char* fPrefix;
    uint32 fHash = StPackedDictionaryKey::GetHashCode(fName.data(), fName.size());
};

// In static storage: a table local to the look-up was built on the stack at every look-up, which made the
// reading of a record twice as costly.
constexpr AttributeEntry kAttributeEntries[] = {
    {"message", ERole::kMessage, ""},
    {"source", ERole::kSource, ""},
    {"level", ERole::kLevel, ""},
    {"error_code", ERole::kErrorCode, ""},
    {"component_signature", ERole::kSignature, ""},
    {"task_id", ERole::kExtra, "task="},
    {"task_name", ERole::kExtra, "taskName="},
    {"socket", ERole::kExtra, "socket="},
    {"local_addr", ERole::kExtra, "localAddr="},
    {"local_port", ERole::kExtra, "localPort="},
    {"peer_addr", ERole::kExtra, "peerAddr="},
    {"peer_port", ERole::kExtra, "peerPort="},
    {"exchange_id", ERole::kExtra, "exchangeEndpointId="},
    {"is_blocking", ERole::kExtra, "blocking="},
    {"is_ssl", ERole::kExtra, "SSL="},
    {"is_select_io", ERole::kExtra, "selectIO="},
    {"ms_timeout", ERole::kExtra, "timeout="},
    {"count_bytes_asked", ERole::kExtra, "asked="},
    {"count_bytes_sent", ERole::kExtra, "sent="},
    {"count_bytes_received", ERole::kExtra, "received="},
    {"ms_spent", ERole::kExtra, "executionTime="},
    {"dump_offset", ERole::kExtra, "offset="},
    {"dump_buffer", ERole::kExtra, "data="},
    {"file_name", ERole::kExtra, "fileName="},
    {"line_number", ERole::kExtra, "lineNumber="},
    {"stack_crawl", ERole::kExtra, "stackCrawl="},
    {"user_id", ERole::kExtra, "UUID="},
};

// Whether the n bytes at a and b are the same. Names are short: compared in words, the last two of which may
// overlap. Through the library's comparison (a call a name), or a loop over the bytes, reading a log record
// took a fifth longer (311 million instructions for a million records, now 260).
bool SameBytes(const char* a, const char* b, size_t n) noexcept {
    if (n >= 8) {
        uint64 x = 0;
        uint64 y = 0;
        for (size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32 x[2];
        uint32 y[2];
        std::memcpy(&x[0], a, 4);
        std::memcpy(&x[1], a + n - 4, 4);
        std::memcpy(&y[0], b, 4);
        std::memcpy(&y[1], b + n - 4, 4);
        return x[0] == y[0] && x[1] == y[1];
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The entry of name; any other attribute prints as its name and "=" (null).
const AttributeEntry* FindAttributeEntry(const StPackedDictionaryKey& name) noexcept {
    for (const AttributeEntry& entry : kAttributeEntries) {
        if (entry.fHash == name.GetHashCode() && entry.fName.size() == name.GetKeyLength() &&
            SameBytes(entry.fName.data(), name.GetKey(), entry.fName.size()))
            return &entry;
    }
    return nullptr;
}

// Appends ", " (unless first), the prefix (or the name and "=") and the text of value, its line feeds shown as
// " ; ".
void AppendExtra(const StPackedDictionaryKey& name, const char* prefix, const VValueSingle& value, bool first,
                 VString& extras) {
    if (!first) extras.AppendCString(", ");
    if (prefix != nullptr) {
        extras.AppendCString(prefix);
    } else {
        extras.AppendBlock(name.GetKey(), name.GetKeyLength(), VTC_UTF_8);
        extras.AppendUniChar(u'=');
    }
    VString text;
    value.GetString(text);
    text.ExchangeRawString(VString("\n"), VString(" ; "));
    extras.AppendString(text);
}

// Whether the 16 units at units are all ASCII, narrowed to bytes at to when they are. With SSE2 the check and
// the narrowing take a few vector instructions; else the check ORs four 64-bit words against a mask of the bits
// above 0x7F in every unit (in either byte order), which stays in registers, where ORing unit by unit went
// through the stack. With the room of LineBuffer, appending the texts of a million log records as ASCII went
// from 299 to 207 million instructions, 176 with SSE2.
constexpr size_t kASCIIBlock = 16;
bool NarrowASCIIBlock(const UniChar* units, char* to) noexcept {
#if defined(__SSE2__)
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + kASCIIBlock / 2));
    const __m128i above = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(int16(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(first, second));
    return true;
#else
    constexpr uint64 kAboveASCII = 0xFF80FF80FF80FF80ull;
    uint64 words[kASCIIBlock * sizeof(UniChar) / sizeof(uint64)];
    std::memcpy(words, units, sizeof(words));
    if (((words[0] | words[1] | words[2] | words[3]) & kAboveASCII) != 0) return false;
    // Through a local copy: the compiler cannot know that the bytes written do not overlap the units.
    char narrowed[kASCIIBlock];
    for (size_t j = 0; j < kASCIIBlock; ++j)
        narrowed[j] = char(units[j]);
    std::memcpy(to, narrowed, sizeof(narrowed));
    return true;
#endif
}

// Narrows length units to bytes at to and answers whether all of them were ASCII (to then holds garbage past the
// first that was not). A text of a block or more ends with the block that ends it, overlapping the one before.
bool NarrowASCII(const UniChar* units, size_t length, char* to) noexcept {
    if (length < kASCIIBlock) {
        UniChar seen = 0;
        for (size_t i = 0; i < length; ++i)
            seen |= units[i];
        if (seen >= 0x80) return false;
        for (size_t i = 0; i < length; ++i)
            to[i] = char(units[i]);
        return true;
    }
    for (size_t i = 0; i + kASCIIBlock <= length; i += kASCIIBlock) {
        if (!NarrowASCIIBlock(units + i, to + i)) return false;
    }
    return length % kASCIIBlock == 0 || NarrowASCIIBlock(units + length - kASCIIBlock, to + length - kASCIIBlock);
}

// The heads of a batch's lines: the sequence number, then the batch's time, together in one buffer where the
// digits end at the time. The next number adds one to the digits in place: with writing each number anew and
// appending the head and the line to a std::string, numbering a million lines took 211 million instructions,
// now 97.
class LineHeads {
public:
    LineHeads(uint64 number, std::string_view time) noexcept : fNumber(number) {
        fTimeSize = std::min(time.size(), sizeof(fText) - kMaxDigits);
        std::memcpy(fText + kMaxDigits, time.data(), fTimeSize);
        _WriteNumber();
    }
    std::string_view Get() const noexcept { return {fStart, size_t(fText + kMaxDigits - fStart) + fTimeSize}; }
    void Next() noexcept {
        // Past the largest number the count starts again from 0, as the counter does.
        if (++fNumber == 0) {
            _WriteNumber();
            return;
        }
        for (char* at = fText + kMaxDigits; at != fStart;) {
            --at;
            if (*at != '9') {
                ++*at;
                return;
            }
            *at = '0';
        }
        // All nines: one more digit in front (a number with kMaxDigits nines is past the largest).
        *--fStart = '1';
    }

private:
    void _WriteNumber() noexcept {
        char digits[kMaxDigits];
        const auto [end, error] = std::to_chars(digits, digits + kMaxDigits, fNumber);
        (void)error;
        const size_t length = size_t(end - digits);
        fStart = fText + kMaxDigits - length;
        std::memcpy(fStart, digits, length);
    }

    static constexpr size_t kMaxDigits = 20;
    uint64 fNumber;
    char* fStart = nullptr;
    size_t fTimeSize = 0;
    char fText[kMaxDigits + 128];
};

// A text attribute of a record: the bag's own stored units when it has them, else decoded into scratch.
class RecordText {
public:
    void Read(const VPackedDictionary_with_backstore<VPackedValue_VValueSingle>& attributes, size_t index) {
        if (attributes.GetStringUnitsAt(index, fUnits, fLength)) return;
        attributes.GetValueAt(index, fScratch);
        fUnits = fScratch.GetCPointer();
        fLength = fScratch.GetLength();
    }
    void Clear() noexcept {
        fUnits = nullptr;
        fLength = 0;
    }
    const UniChar* GetUnits() const noexcept { return fUnits; }
    int32 GetLength() const noexcept { return fLength; }
    void AppendTo(VString& out) const {
        if (fLength > 0) out.AppendUniChars(fUnits, fLength);
    }

private:
    const UniChar* fUnits = nullptr;
    int32 fLength = 0;
    VString fScratch;
};

} // namespace

void VLog4jMsgFileLogger::LineBuffer::_Grow(size_t n) {
    size_t needed = 0;
    if (__builtin_add_overflow(size(), n, &needed) || !fBytes.EnsureCapacity(needed)) throw std::bad_alloc();
}

bool VLog4jMsgFileLogger::_AppendASCII(const UniChar* units, int32 length, LineBuffer& out) {
    if (length <= 0) return true;
    if (!NarrowASCII(units, size_t(length), out.Room(size_t(length)))) return false;
    out.Commit(size_t(length));
    return true;
}

void VLog4jMsgFileLogger::_AppendUTF8(const VString& text, LineBuffer& out) {
    if (_AppendASCII(text.GetCPointer(), text.GetLength(), out)) return;
    StStringConverter<char> utf8(text, VTC_UTF_8);
    if (utf8.GetCPointer() != nullptr) out.Append(std::string_view(utf8.GetCPointer(), utf8.GetSize()));
}

// What one record says, read in one pass over its attributes (in their stored order, that of the extras).
// The texts borrow the bag until the next Read.
struct VLog4jMsgFileLogger::RecordParts {
    RecordText message;
    RecordText source;
    bool hasSource = false;
    bool hasSignature = false;
    EMessageLevel level = EML_Information;
    uint64 errorCode = 0;
    uint32 signature = 0;
    // The extra attributes as printed inside the parentheses.
    VString extras;

    void Read(const VValueBag* bag);
    // The signature printed after the source: the attribute's, else that of the error code (0: none).
    uint32 GetSignature() const noexcept { return hasSignature ? signature : uint32(errorCode >> 32); }
};

void VLog4jMsgFileLogger::RecordParts::Read(const VValueBag* bag) {
    message.Clear();
    source.Clear();
    hasSource = false;
    hasSignature = false;
    level = EML_Information;
    errorCode = 0;
    signature = 0;
    extras.Clear();
    bool first = true;
    const size_t count = bag != nullptr ? bag->GetAttributes().GetCount() : 0;
    for (size_t i = 0; i < count; ++i) {
        const auto& attributes = bag->GetAttributes();
        const StPackedDictionaryKey name = attributes.GetKeyAt(i);
        const AttributeEntry* entry = FindAttributeEntry(name);
        switch (entry != nullptr ? entry->fRole : ERole::kExtra) {
        case ERole::kMessage:
            message.Read(attributes, i);
            break;
        case ERole::kSource:
            source.Read(attributes, i);
            hasSource = true;
            break;
        case ERole::kLevel: {
            VLong value;
            attributes.GetValueAt(i, value);
            level = EMessageLevel(value.Get());
            break;
        }
        case ERole::kErrorCode: {
            VLong8 value;
            attributes.GetValueAt(i, value);
            errorCode = uint64(value.Get());
            break;
        }
        case ERole::kSignature: {
            VLong value;
            attributes.GetValueAt(i, value);
            signature = uint32(value.Get());
            hasSignature = true;
            break;
        }
        case ERole::kExtra: {
            const VValueSingle* value = attributes.GetNthValue(i);
            if (value == nullptr || value->IsNull()) break;
            AppendExtra(name, entry != nullptr ? entry->fPrefix : nullptr, *value, first, extras);
            first = false;
            break;
        }
        }
    }
}

VLog4jMsgFileLogger::VLog4jMsgFileLogger(const VFilePath& folder, const VString& name)
    : fFolder(folder), fName(name), fParts(std::make_unique<RecordParts>()) {}

VLog4jMsgFileLogger::VLog4jMsgFileLogger(const VFolder* folder, const VString& name)
    : fFolder(folder != nullptr ? folder->GetPath() : VFilePath()), fName(name),
      fParts(std::make_unique<RecordParts>()) {}

VLog4jMsgFileLogger::~VLog4jMsgFileLogger() {
    Stop();
}

void VLog4jMsgFileLogger::Start() {
    if (fFolder.IsEmpty() || fName.IsEmpty()) return;
    int32 number = 1;
    for (;; ++number) {
        VSplitableLogFile probe(fFolder, fName, number, false);
        if (!probe.Exists()) break;
    }
    Start(number > 1 ? number - 1 : 1);
}

void VLog4jMsgFileLogger::Start(int32 number) {
    std::lock_guard<VCriticalSection> startGuard(fStartLock);
    {
        std::lock_guard<VCriticalSection> guard(fLock);
        if (fFile || fFolder.IsEmpty() || fName.IsEmpty()) return;
        auto file = std::make_unique<VSplitableLogFile>(fFolder, fName, number, false);
        if (!file->Open(false, false)) return;
        fFile = std::move(file);
    }
    // Outside fLock: the logger takes its listener lock, which a flush holds while it waits for fLock in Put.
    ILogger* logger = GetProcessLogger();
    if (logger != nullptr && logger->AddLogListener(&fListener)) {
        logger->Retain();
        fLogger = logger;
        return;
    }
    std::lock_guard<VCriticalSection> guard(fLock);
    fFile.reset();
}

void VLog4jMsgFileLogger::Stop() {
    std::lock_guard<VCriticalSection> startGuard(fStartLock);
    // Outside fLock, for the same reason as in Start; the removal flushes pending records into the open file.
    if (fLogger != nullptr) {
        fLogger->RemoveLogListener(&fListener);
        fLogger->Release();
        fLogger = nullptr;
    }
    std::lock_guard<VCriticalSection> guard(fLock);
    fFile.reset();
}

bool VLog4jMsgFileLogger::IsStarted() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fFile != nullptr;
}

void VLog4jMsgFileLogger::Flush() {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (fFile) fFile->Flush();
}

bool VLog4jMsgFileLogger::ShouldLog(EMessageLevel level) const {
    return IsValidMessageLevel(level) && (kLevelMask & (uint32(1) << uint32(level))) != 0 && IsStarted();
}

void VLog4jMsgFileLogger::SetLogMaxNumberToKeep(int32 count) {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (fFile) fFile->SetMaxLogsToKeep(count);
}

int32 VLog4jMsgFileLogger::GetLogMaxNumberToKeep() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fFile ? fFile->GetMaxLogsToKeep() : 0;
}

int32 VLog4jMsgFileLogger::GetLogNumber() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fFile ? fFile->GetLogNumber() : 0;
}

const char* VLog4jMsgFileLogger::GetMessageLevelName(EMessageLevel level) noexcept {
    if (level < EML_Dump) return kLevelNames[EML_Dump];
    if (level > EML_Fatal) return kLevelNames[EML_Information];
    return kLevelNames[level];
}

void VLog4jMsgFileLogger::GetLogInfosFromBag(const VValueBag* bag, VString& source, EMessageLevel& level,
                                             VString& message) {
    RecordParts parts;
    parts.Read(bag);
    _Assemble(parts, source, message);
    level = parts.level;
}

void VLog4jMsgFileLogger::_Assemble(const RecordParts& parts, VString& source, VString& message) {
    source.Clear();
    message.Clear();
    if (parts.hasSource)
        parts.source.AppendTo(source);
    else
        GetLogSourceIdentifier(source);
    // A present 0 means no signature; a missing one comes from the error code.
    if (const uint32 signature = parts.GetSignature(); signature != 0) {
        if (!source.IsEmpty()) source.AppendUniChar(u'.');
        source.AppendOsType(signature);
    }
    if (parts.errorCode != 0) {
        VString prefix;
        prefix.Printf("[%d] ", int32(uint32(parts.errorCode)));
        message.AppendString(prefix);
    }
    parts.message.AppendTo(message);
    message.AppendCString(" (").AppendString(parts.extras).AppendUniChar(u')');
}

void VLog4jMsgFileLogger::Log(const VString& source, EMessageLevel level, const VString& message) {
    std::lock_guard<VCriticalSection> guard(fLock);
    fSource8.clear();
    fMessage8.clear();
    _AppendUTF8(source, fSource8);
    _AppendUTF8(message, fMessage8);
    _WriteLine(fSource8.View(), level, fMessage8.View());
    _NumberLines();
    _WritePending();
}

void VLog4jMsgFileLogger::Log(const char* source, EMessageLevel level, const char* message) {
    std::lock_guard<VCriticalSection> guard(fLock);
    _WriteLine(source != nullptr ? source : "", level, message != nullptr ? message : "");
    _NumberLines();
    _WritePending();
}

void VLog4jMsgFileLogger::_AppendLocalTime(std::string& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The calendar part changes once a second: converting to local time for every batch would cost more than
    // writing its lines.
    if (int64(now.tv_sec) != fTimeSecond) {
        tm local{};
        const time_t seconds = now.tv_sec;
        localtime_r(&seconds, &local);
        snprintf(fTimePrefix, sizeof(fTimePrefix), "%04d-%02d-%02dT%02d:%02d:%02d.", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        fTimeSecond = int64(now.tv_sec);
    }
    const int32 ms = int32(now.tv_nsec / 1000000);
    out.append(fTimePrefix);
    out.push_back(char('0' + ms / 100));
    out.push_back(char('0' + ms / 10 % 10));
    out.push_back(char('0' + ms % 10));
}

bool VLog4jMsgFileLogger::_ShouldWrite(EMessageLevel level) const noexcept {
    return fFile && !IsPaused() && IsValidMessageLevel(level) && (kLevelMask & (uint32(1) << uint32(level))) != 0;
}

void VLog4jMsgFileLogger::_WriteLine(std::string_view source, EMessageLevel level, std::string_view message) {
    if (!_ShouldWrite(level)) return;
    // "%llu %s [%s] %s - %s\n": sequence, local time, source, level name, message; the first two come with
    // the batch's numbering.
    fTails.Append(source);
    fTails.Append(LevelMiddle(level));
    fTails.Append(message);
    fTails.Append("\n");
    fTailEnds.push_back(fTails.size());
}

void VLog4jMsgFileLogger::_NumberLines() {
    if (fTailEnds.empty()) return;
    // One clock read and one take of the counter for the whole batch: per line they were a quarter of the making
    // of a line.
    fTime.assign(1, ' ');
    _AppendLocalTime(fTime);
    fTime.append(" [");
    LineHeads heads(ILogger::ReserveSequenceNumbers(fTailEnds.size()), fTime);
    size_t start = 0;
    for (const size_t end : fTailEnds) {
        const std::string_view tail = fTails.View(start, end);
        start = end;
        // Cut where the file rolls over between two lines: every line lands in the file that writing the lines
        // one by one would have given it.
        if (!fPending.empty() && int64(fPending.size()) > fFile->GetBytesBeforeRollover()) _WritePending();
        const std::string_view head = heads.Get();
        char* to = fPending.Room(head.size() + tail.size());
        std::memcpy(to, head.data(), head.size());
        std::memcpy(to + head.size(), tail.data(), tail.size());
        fPending.Commit(head.size() + tail.size());
        heads.Next();
    }
    fTails.clear();
    fTailEnds.clear();
}

void VLog4jMsgFileLogger::_WritePending() {
    if (fPending.empty()) return;
    if (fFile) fFile->AppendString(fPending.data(), fPending.size());
    fPending.clear();
}

void VLog4jMsgFileLogger::_Put(const std::vector<const VValueBag*>& bags) {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (!fFile) return;
    for (const VValueBag* bag : bags) {
        fParts->Read(bag);
        if (_WriteASCIIRecord(*fParts)) continue;
        VString source;
        VString message;
        _Assemble(*fParts, source, message);
        fSource8.clear();
        fMessage8.clear();
        _AppendUTF8(source, fSource8);
        _AppendUTF8(message, fMessage8);
        _WriteLine(fSource8.View(), fParts->level, fMessage8.View());
    }
    _NumberLines();
    _WritePending();
    fFile->Flush();
}

bool VLog4jMsgFileLogger::_WriteASCIIRecord(const RecordParts& parts) {
    if (!_ShouldWrite(parts.level)) return true;
    // The signature and the process's identifier are rare: the general path has them. Neither is a
    // sequence number spent before it is known that the line is made here.
    if (!parts.hasSource || parts.GetSignature() != 0) return false;
    // From the source on, in the order of the general path's message: "[<code>] ", message, " (", extras, ")".
    LineBuffer& tail = fTails;
    const size_t start = tail.size();
    if (!_AppendASCII(parts.source.GetUnits(), parts.source.GetLength(), tail)) return false;
    tail.Append(LevelMiddle(parts.level));
    if (parts.errorCode != 0) {
        char prefix[24];
        const int length = snprintf(prefix, sizeof(prefix), "[%d] ", int32(uint32(parts.errorCode)));
        tail.Append(std::string_view(prefix, size_t(length)));
    }
    bool ascii = _AppendASCII(parts.message.GetUnits(), parts.message.GetLength(), tail);
    if (ascii && parts.extras.IsEmpty()) {
        tail.Append(" ()\n");
    } else if (ascii) {
        tail.Append(" (");
        ascii = _AppendASCII(parts.extras.GetCPointer(), parts.extras.GetLength(), tail);
        tail.Append(")\n");
    }
    if (!ascii) {
        tail.resize(start);
        return false;
    }
    fTailEnds.push_back(tail.size());
    return true;
}

void VLog4jMsgFileLogger::VLog4jLogListener::Put(const std::vector<const VValueBag*>& bags) {
    fOwner._Put(bags);
}

} // namespace vela
