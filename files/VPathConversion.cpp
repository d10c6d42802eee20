/*
 * Converts POSIX path bytes to text and back without loss, and converts paths between POSIX text
 * and the internal ':'-separated form. Bytes become text by UTF-8 decoding, and each byte outside
 * a well-formed sequence is stored as a lone low surrogate. The way back finds those surrogates
 * and writes the bytes again, or uses the plain conversion when there are none. Absolute paths go
 * through the XPosixFile volume conversions. Relative paths, and POSIX absolute paths that no
 * volume holds, are rewritten one character at a time.
 */
#include "files/VPathConversion.h"

#include "core/StStringConverter.h"
#include "core/VTextConverters.h"
#include "files/platform/XPosixFilePaths.h"

namespace vela {

namespace {

// Every byte below 0x80 is a whole character, so only bytes 0x80-0xFF are ever escaped, which
// gives U+DC80-U+DCFF, the range IsByteEscape tests.
constexpr UniChar kByteEscape = 0xDC00; // a byte b that is not UTF-8 stands as kByteEscape + b

bool IsContinuation(unsigned char c) noexcept {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at bytes (1 to 4), or 0 when none begins there: overlong forms,
// encoded surrogates, values above U+10FFFF and characters cut short are not well formed.
size_t WellFormedLength(const unsigned char* bytes, size_t left) noexcept {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    // A lead of C2-DF starts 2 bytes, E0-EF starts 3 and F0-F4 starts 4. A sequence that would run
    // past left is refused, so its lead becomes an escaped byte.
    const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (left < length) return 0;
    // The second byte's range depends on the lead: it is what excludes overlong forms, surrogates and values
    // above U+10FFFF.
    const unsigned char second = bytes[1];
    // E0 80 80 is an overlong form: its second byte 0x80 is below 0xA0, so 0 is returned. ED A0 80
    // encodes a surrogate and fails because 0xA0 is above 0x9F.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!IsContinuation(bytes[i])) return 0;
    return length;
}

void AppendUTF8(std::string& out, uint32 c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

bool IsByteEscape(UniChar c) noexcept {
    return c >= kByteEscape + 0x80 && c <= kByteEscape + 0xFF;
}

void FlushSeparators(VString& out, int32& pending) {
    for (; pending > 0; --pending)
        out.AppendUniChar(u':');
}

void PosixToSystemText(VString& text) {
    const UniChar* units = text.GetCPointer();
    int32 n = text.GetLength();
    VString out;
    out.EnsureSize(n);
    int32 pending = 0;
    bool atStart = true;
    for (int32 i = 0; i < n;) {
        // At the start of a name, "./" is dropped and "../" adds one pending separator. So
        // "a/../b" gives "a::b": 'a', then '/' and "../" leave two ':' waiting.
        if (atStart && units[i] == u'.' && i + 1 < n && units[i + 1] == u'/') {
            i += 2;
            continue;
        }
        if (atStart && units[i] == u'.' && i + 2 < n && units[i + 1] == u'.' && units[i + 2] == u'/') {
            ++pending;
            i += 3;
            continue;
        }
        // Separators are only counted here and are written before the next character or at the
        // end. A ".." with no '/' after it stays a name: "a/.." gives "a:..".
        if (units[i] == u'/') {
            ++pending;
            atStart = true;
            ++i;
            continue;
        }
        FlushSeparators(out, pending);
        out.AppendUniChar(units[i] == u':' ? u'/' : units[i]);
        atStart = false;
        ++i;
    }
    FlushSeparators(out, pending);
    text.Swap(out);
}

void AppendParentSteps(VString& out, int32 count) {
    for (int32 i = 0; i < count; ++i)
        out.AppendCString("../");
}

void SystemToPosixRelative(VString& text) {
    const UniChar* units = text.GetCPointer();
    int32 n = text.GetLength();
    VString out;
    out.EnsureSize(n);
    for (int32 i = 0; i < n;) {
        if (units[i] != u':') {
            out.AppendUniChar(units[i] == u'/' ? u':' : units[i]);
            ++i;
            continue;
        }
        // A run of k ':' becomes '/' (left out at the very start) followed by k-1 "../". So "a::b"
        // gives "a/../b" and "::a" gives "../a".
        int32 run = 0;
        while (i + run < n && units[i + run] == u':')
            ++run;
        if (i > 0) out.AppendUniChar(u'/');
        AppendParentSteps(out, run - 1);
        i += run;
    }
    text.Swap(out);
}

} // namespace

void PosixBytesToText(const char* bytes, size_t length, VString& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    // Names are nearly always valid UTF-8, which the shared converter decodes alike.
    if (length > size_t(VString::kMaxLength) || VTextConverters::DetectUTF8(in, int32(length))) {
        out.FromBlock(bytes, length, VTC_UTF_8);
        return;
    }
    std::u16string text;
    text.reserve(length);
    for (size_t i = 0; i < length;) {
        // A zero length means no well-formed character starts at i. That byte alone is escaped and
        // decoding goes on at the next byte, so the bytes 'a', FF, 'b' give 'a', U+DCFF, 'b'.
        const size_t n = WellFormedLength(in + i, length - i);
        if (n == 0) {
            text.push_back(char16_t(kByteEscape + in[i]));
            ++i;
            continue;
        }
        // The lead keeps its low 7-n bits (0x1F, 0x0F or 0x07), and each continuation byte adds 6
        // bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        uint32 c = n == 1 ? in[i] : in[i] & (0x7F >> n);
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (in[i + k] & 0x3F);
        // Values above 0xFFFF become a surrogate pair: 0x1F600 gives 0xD83D followed by 0xDE00.
        if (c >= 0x10000) {
            text.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            text.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            text.push_back(char16_t(c));
        }
        i += n;
    }
    out.FromUniString(text.data(), int32(text.size()));
}

std::string PosixBytesFromText(const VString& text) {
    const UniChar* units = text.GetCPointer();
    const int32 n = text.GetLength();
    int32 first = 0;
    while (first < n && !IsByteEscape(units[first]))
        ++first;
    if (first == n) return to_string(text);
    std::string out;
    // Each 16-bit unit gives at most three bytes, and a pair gives four bytes from two units, so n
    // * 3 bytes are always enough.
    out.reserve(size_t(n) * 3);
    for (int32 i = 0; i < n; ++i) {
        const UniChar c = units[i];
        // A low surrogate after a high one is half of a character, never a byte.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            AppendUTF8(out, 0x10000 + ((uint32(c) - 0xD800) << 10) + (uint32(units[i + 1]) - 0xDC00));
            ++i;
        } else if (IsByteEscape(c)) {
            out.push_back(char(c - kByteEscape));
        } else {
            AppendUTF8(out, c);
        }
    }
    return out;
}

void PosixToSystemPath(VString& text) {
    // VString positions count from 1, so this looks at the first character.
    if (!text.IsEmpty() && text.GetUniChar(1) == u'/') {
        VString converted;
        // When no mounted volume holds the path, the textual rewrite below gives a leading ':'
        // instead: "/a/b" gives ":a:b".
        if (XPosixFile::PosixFullPathToHFS(text, converted)) {
            text.Swap(converted);
            return;
        }
    }
    PosixToSystemText(text);
}

void SystemToPosixPath(VString& text, bool relative) {
    if (text.IsEmpty()) return;
    if (relative) {
        SystemToPosixRelative(text);
        return;
    }
    VString converted;
    // The converted text replaces the path whatever HFSFullPathToPosix returns.
    XPosixFile::HFSFullPathToPosix(text, converted);
    text.Swap(converted);
}

} // namespace vela
