/*
 * Parses a UTF-16 JSON text held in a VString into a VJSONValue tree or into a hierarchy of
 * VValueBag objects. The scanner (_Scan, with _ScanString and _ScanWord) moves fCursor over the
 * units and leaves the current token in fToken, which points either into the text or into fDecoded
 * when escapes had to be decoded. It also keeps line counters up to date as it goes. Recursive
 * descent (_ParseValue, _ParseObject, _ParseArray) consumes these tokens and turns bare words into
 * booleans, null or numbers, and quoted strings into text or dates. Properties and elements are
 * handed to the parser's linker, and array elements wait on the shared fElements stack. Options
 * choose strictness, date reading, one shared storage locker, and a per-value record of path and
 * line, which GetPathsLines turns into an object on demand.
 */
#include "json/VJSONImporter.h"

#include "core/VMemoryBuffer.h"
#include "core/VRealReading.h"
#include "core/VStringUnits.h"
#include "files/IFileSystemObject.h"
#include "values/StPackedDictionaryKey.h"
#include "values/VBagMarkers.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "json/VJSONArray.h"
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONText.h"
#include "json/VStorageLocker.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vela {

const VString VJSONImporter::sNameOfThePropertyWithPathsAndLines("__symbols");
// When an object has a property of this name whose value is a string, _ParseObject replaces the
// whole object with the value decoded from that string as Base64 binary JSON.
const VString VJSONImporter::sBinaryObjectPropertyName("__PRIVATE_BINARY_OBJECT");

namespace {

using namespace VBagMarkers;

// Texts reported for each token kind, indexed by its value. The empty first entry makes
// _ThrowInvalidToken report that no token was found rather than a wrong one.
const char* const kTokenNames[8] = {"", "{", "}", "[", "]", ",", ":", "\""};
// The "expected" texts of error messages. An element may also be "]", because right after "[" the
// array may close.
const char* const kExpectedValue = "\" 0-9 null true false { [";
const char* const kExpectedElement = "\" 0-9 null true false { [ ]";
const char* const kExpectedNumber = "+- 0-9 eE";
// U+2212 is accepted wherever the number readers accept an ASCII minus in the exponent, and
// IsNumberWord also accepts it as the leading sign.
constexpr UniChar kMinusSign = 0x2212;
// Keys up to this many units go through the key cache.
constexpr int32 kMaxCachedKey = 64;

bool IsDigit(UniChar c) noexcept {
    return c >= u'0' && c <= u'9';
}

// The ASCII units that end a bare word: blanks (consumed with the word) and the punctuation left for the next token.
struct WordEnds {
    bool fEnds[128];
    // Filled at compile time. Units 0 to 0x20 (controls and space) and the seven punctuation units
    // are marked; every other ASCII unit continues a word.
    constexpr WordEnds() : fEnds() {
        for (int c = 0; c < 0x21; ++c)
            fEnds[c] = true;
        for (char c : {'"', ',', ':', '[', ']', '{', '}'})
            fEnds[int(c)] = true;
    }
};
constexpr WordEnds kWordEnds;

// Units at or above 0x80 never end a word, so non-ASCII letters run on inside it.
bool EndsWord(UniChar c) noexcept {
    return c < 0x80 && kWordEnds.fEnds[c];
}

// The first unit at or after p that ends a bare word (see WordEnds), or end. Eight units at a time with SSE2: the
// unit-by-unit loop was a tenth of json_parse_numbers_rapidjson's instructions (callgrind), numbers being words.
const UniChar* SkipWordUnits(const UniChar* p, const UniChar* end) noexcept {
#if defined(__SSE2__)
    // A saturating subtraction of 0x20 gives zero for every unit at or below 0x20, so comparing
    // the result with zero marks blanks and controls in one step.
    const __m128i lastBlank = _mm_set1_epi16(0x20);
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops = _mm_cmpeq_epi16(_mm_subs_epu16(units, lastBlank), _mm_setzero_si128());
        for (char16_t c : {u'"', u',', u':', u'[', u']', u'{', u'}'})
            stops = _mm_or_si128(stops, _mm_cmpeq_epi16(units, _mm_set1_epi16(short(c))));
        // movemask yields two bits per 16-bit lane, so halving the count of trailing zeros gives
        // the lane. For example, mask 0x0030 has 4 trailing zeros, which is unit 2.
        unsigned mask = unsigned(_mm_movemask_epi8(stops));
        if (mask != 0) return p + std::countr_zero(mask) / 2;
        p += 8;
    }
#endif
    // Fewer than eight units remain, or SSE2 is absent: the search goes one unit at a time.
    while (p < end && !EndsWord(*p))
        ++p;
    return p;
}

// The first unit at or after p that may end a plain run inside a string: a quote, a backslash or a control unit
// (below U+0020; NUL, CR and LF among them), or end. Eight units at a time with SSE2, then four.
const UniChar* SkipPlainStringUnits(const UniChar* p, const UniChar* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i lastControl = _mm_set1_epi16(0x1F);
    while (end - p >= 8) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A saturating subtraction of 0x1F is zero exactly for units 0 to 0x1F, which marks the
        // control units.
        __m128i controls = _mm_cmpeq_epi16(_mm_subs_epu16(units, lastControl), _mm_setzero_si128());
        __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)), controls);
        unsigned mask = unsigned(_mm_movemask_epi8(stops));
        if (mask != 0) return p + std::countr_zero(mask) / 2;
        p += 8;
    }
#endif
    // Four at a time: one unit per 16-bit lane. A lane's top bit marks a match; a borrow can only mark lanes above a
    // real match, so whether there is one is exact.
    constexpr uint64 kLanes = 0x0001000100010001ull;
    constexpr uint64 kTopBits = 0x8000800080008000ull;
    // Per 16-bit lane, v - bound borrows into the lane's top bit when the lane is below bound. The
    // term ~v discards lanes whose own top bit is set, since those are at least 0x8000. For
    // example, a lane 0x0005 with bound 0x20 becomes 0xFFE5, so its top bit is set.
    auto hasLess = [](uint64 v, uint64 bound) { return ((v - bound * kLanes) & ~v & kTopBits) != 0; };
    while (end - p >= 4) {
        uint64 four;
        std::memcpy(&four, p, sizeof(four));
        // A unit below 0x20 is caught directly. A quote or backslash becomes zero after the XOR,
        // and zero is below 1. On any hit the loop stops, and the unit loop below finds the exact
        // position.
        if (hasLess(four, 0x20) || hasLess(four ^ (u'"' * kLanes), 1) || hasLess(four ^ (u'\\' * kLanes), 1)) break;
        p += 4;
    }
    // Finishes unit by unit, and also locates the stop that the four-unit test only detected.
    while (p < end && *p != u'"' && *p != u'\\' && *p >= 0x20)
        ++p;
    return p;
}

int HexValue(UniChar c) noexcept {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// True only when word has exactly length characters. For example, "tru" against "true" fails,
// because word[3] is 'e' and not the terminator. The early stop at word's terminator keeps the
// comparison from reading past it.
bool Equals(const UniChar* text, int32 length, const char* word) noexcept {
    for (int32 i = 0; i < length; ++i) {
        if (word[i] == 0 || text[i] != UniChar(word[i])) return false;
    }
    return word[length] == 0;
}

// The value whose binary JSON the Base64 text units hold. Text that is no Base64 fails with 200.
VError ReadBinaryObject(const UniChar* units, int32 length, VJSONValue& out) {
    // The units are copied into a VString so that its Base64 decoder can be used; the decoded
    // bytes go into a memory buffer.
    VString text;
    text.FromUniString(units, length);
    VMemoryBuffer<1024, 2, 1048576> bytes;
    if (!text.DecodeBase64(bytes, false)) {
        _ThrowError(VE_STREAM_EOF);
        return VE_STREAM_EOF;
    }
    // Reads the decoded bytes as binary JSON. Errors of that reading are returned as they come.
    VJSONBinaryImporter importer(bytes.GetDataPtr(), bytes.GetDataSize(), nullptr);
    return importer.GetValue(out);
}

// Number syntax: "-"? ("0" | digit*) ("." digit+)? ([eE] [+-U+2212]? digit+)?, nothing after.
bool IsNumberWord(const UniChar* text, int32 length) noexcept {
    // Also accepts words the plain reader refuses. "-" alone passes (no digits are required), and
    // so does "-.5". A leading zero must stand alone: "01" stops at i = 1 with units left over, so
    // it fails.
    int32 i = 0;
    if (i < length && (text[i] == u'-' || text[i] == kMinusSign)) ++i;
    if (i < length && text[i] == u'0') {
        ++i;
    } else {
        while (i < length && IsDigit(text[i]))
            ++i;
    }
    if (i < length && text[i] == u'.') {
        ++i;
        if (i >= length || !IsDigit(text[i])) return false;
        while (i < length && IsDigit(text[i]))
            ++i;
    }
    if (i < length && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < length && (text[i] == u'+' || text[i] == u'-' || text[i] == kMinusSign)) ++i;
        if (i >= length || !IsDigit(text[i])) return false;
        while (i < length && IsDigit(text[i]))
            ++i;
    }
    return i == length;
}

// Created once and reused, so strtod_l reads "." as the decimal separator whatever the process
// locale is.
locale_t CLocale() {
    static locale_t sLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return sLocale;
}

// A word that passed IsNumberWord, read in the C locale ("-" alone reads as 0).
double ReadNumber(const UniChar* text, int32 length) {
    // Integers of up to 15 digits are exact as doubles: read directly.
    if (length <= 16) {
        // Only an ASCII '-' is taken as the sign here. The check j == length && j > i requires at
        // least one digit and nothing else, and "-0" keeps its sign as -0.0. "-" alone has no
        // digits, so it fails here; from_chars then refuses it, and strtod_l reads it as 0.
        int32 i = text[0] == u'-' ? 1 : 0;
        if (i < length && length - i <= 15) {
            int64 integer = 0;
            int32 j = i;
            for (; j < length && IsDigit(text[j]); ++j)
                integer = integer * 10 + (text[j] - u'0');
            if (j == length && j > i) return i == 1 ? (integer == 0 ? -0.0 : -double(integer)) : double(integer);
        }
    }
    // Words shorter than 64 units use the stack buffer; longer ones use a std::string sized for
    // the terminator as well.
    char small[64];
    std::string large;
    char* bytes = small;
    if (length >= int32(sizeof(small))) {
        large.resize(size_t(length) + 1);
        bytes = large.data();
    }
    for (int32 i = 0; i < length; ++i)
        bytes[i] = text[i] == kMinusSign ? '-' : char(text[i]);
    bytes[length] = 0;
    double value = 0;
    // Accepted only when from_chars consumed the whole word. Out-of-range values and refused forms
    // fall through to strtod_l.
    std::from_chars_result result = std::from_chars(bytes, bytes + length, value);
    if (result.ec == std::errc() && result.ptr == bytes + length) return value;
    // Out of range (infinity or zero) and the forms from_chars refuses.
    return strtod_l(bytes, nullptr, CLocale());
}

// A number word of the common form ("-"? digits ("." digits)? ([eE] sign? digits)?) read in one pass: exactly
// without a detour through text when at most 19 digits make a mantissa within 2^53 and the decimal exponent is
// within 22 (one multiplication or division by an exact power of ten rounds correctly), else by from_chars on
// its bytes. False for any other word (including words that fail the syntax test), which ReadNumber then reads.
bool ReadPlainNumber(const UniChar* text, int32 length, double& value) noexcept {
    // Every power up to 1e22 is exact as a double, which is what lets a single multiply or divide
    // round correctly.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // A leading U+2212 gives no digits below, so such a word returns false and is left to
    // ReadNumber.
    const bool negative = text[0] == u'-';
    int32 i = negative ? 1 : 0;
    uint64 mantissa = 0;
    int32 digits = 0;
    // A leading zero adds no digit to the count. For example, "0.5" gives mantissa 5, one digit
    // and exponent -1, which reads as 5 / 10.
    if (i < length && text[i] == u'0') {
        ++i;
    } else {
        // Past 19 digits the mantissa may wrap, but the digit count then keeps the word away from
        // both exact paths.
        for (; i < length && IsDigit(text[i]); ++i, ++digits)
            mantissa = mantissa * 10 + uint64(text[i] - u'0');
        if (digits == 0) return false;
    }
    int32 exponent = 0;
    if (i < length && text[i] == u'.') {
        const int32 first = ++i;
        // Each fraction digit lowers the decimal exponent by one. For example, "12.5e3" gives
        // mantissa 125 and exponent -1 + 3 = 2, so the value is 125 * 100 = 12500.
        for (; i < length && IsDigit(text[i]); ++i, ++digits, --exponent)
            mantissa = mantissa * 10 + uint64(text[i] - u'0');
        if (i == first) return false;
    }
    if (i < length && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < length && (text[i] == u'+' || text[i] == u'-' || text[i] == kMinusSign)) {
            negativeExponent = text[i] != u'+';
            ++i;
        }
        const int32 first = i;
        int32 power = 0;
        for (; i < length && IsDigit(text[i]); ++i) {
            // The exponent stops growing once it reaches 1000, so int32 never overflows. Such a
            // word is far outside ±22, and from_chars then reads its bytes anyway.
            if (power < 1000) power = power * 10 + (text[i] - u'0');
        }
        if (i == first) return false;
        exponent += negativeExponent ? -power : power;
    }
    // Any unit left after the exponent, as in "12abc", makes the word no plain number.
    if (i != length) return false;
    // A zero mantissa is exact whatever the exponent, so "0e999" gives 0 here, or -0 when
    // negative.
    if (digits <= 19 && mantissa <= (uint64(1) << 53) && (mantissa == 0 || (exponent >= -22 && exponent <= 22))) {
        double magnitude = double(mantissa);
        // For example, "3e-2" gives 3 / 100. Both operands are exact, so the single division
        // rounds correctly.
        if (mantissa != 0 && exponent != 0)
            magnitude = exponent > 0 ? magnitude * kPowers[exponent] : magnitude / kPowers[-exponent];
        value = negative ? -magnitude : magnitude;
        return true;
    }
    // Mantissas of up to 19 digits that miss the exact path are next offered to
    // Private::ReadExtendedReal with the same mantissa, exponent and sign; its value is taken when
    // it reports success.
    if (digits <= 19 && Private::ReadExtendedReal(mantissa, exponent, negative, value)) return true;
    // The rest by from_chars, on the bytes of the word (which is ASCII but for a U+2212 in its exponent).
    char bytes[64];
    // Words of 64 units or more return false, and the caller reads them with ReadNumber.
    if (length >= int32(sizeof(bytes))) return false;
    for (int32 k = 0; k < length; ++k)
        bytes[k] = text[k] == kMinusSign ? '-' : char(text[k]);
    bytes[length] = 0;
    std::from_chars_result result = std::from_chars(bytes, bytes + length, value);
    if (result.ec == std::errc() && result.ptr == bytes + length) return true;
    value = strtod_l(bytes, nullptr, CLocale()); // out of range: infinity or zero, as C reads it
    return true;
}

// Shape of "dddd-dd-dd".
bool IsISODate(const UniChar* text, int32 length) noexcept {
    // Checks the shape only: "9999-99-99" passes, and whether it is a real date is left to VTime.
    if (length != 10) return false;
    for (int32 i = 0; i < 10; ++i) {
        bool dash = i == 4 || i == 7;
        if (dash ? text[i] != u'-' : !IsDigit(text[i])) return false;
    }
    return true;
}

// Shape of "!!dddd-dd-dd!!".
bool IsNonAmbiguousDate(const UniChar* text, int32 length) noexcept {
    return length == 14 && text[0] == u'!' && text[1] == u'!' && text[12] == u'!' && text[13] == u'!' &&
           IsISODate(text + 2, 10);
}

// A slot from the length and three units: keys that differ elsewhere only share a slot and replace each other.
uint32 KeySlot(const UniChar* text, int32 length) noexcept {
    // The slot depends on the length and on the first, middle and last units only. For example,
    // "name" and "nbme" share a slot, because both have length 4, first 'n', text[2] 'm' and last
    // 'e'.
    if (length == 0) return 0;
    uint32 hash =
        uint32(length) * 0x9E3779B1u ^ text[0] ^ (uint32(text[length - 1]) << 7) ^ (uint32(text[length / 2]) << 3);
    // Folds high bits down, because the caller keeps only the low bits as the slot index.
    return hash ^ (hash >> 11);
}

bool SameUnits(const UniChar* a, const UniChar* b, int32 length) noexcept {
    for (int32 i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// "-?digits" whose value fits 64 bits, into value.
bool ReadLong8Word(const UniChar* text, int32 length, int64& value) noexcept {
    // An empty word and a lone "-" are refused, since i then equals length.
    int32 i = length > 0 && text[0] == u'-' ? 1 : 0;
    if (i == length) return false;
    // A negative value may reach 2^63 in magnitude, one more than a positive one.
    const uint64 limit = i == 1 ? uint64(INT64_MAX) + 1 : uint64(INT64_MAX);
    uint64 magnitude = 0;
    for (; i < length; ++i) {
        if (!IsDigit(text[i])) return false;
        uint64 digit = text[i] - u'0';
        // Checks magnitude * 10 + digit <= limit without overflowing. For example,
        // "9223372036854775808" fails when positive but passes after '-'.
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so a magnitude of 2^63 converts to INT64_MIN.
    value = text[0] == u'-' ? int64(0 - magnitude) : int64(magnitude);
    return true;
}

// The value recorded for each path: an object holding the line and the offset within that line,
// both as numbers.
VJSONValue LineAndOffset(int32 line, int64 offset) {
    VJSONValue record(JSON_object);
    VJSONObject* object = record.GetObjectPtr();
    object->SetProperty(VString("line"), VJSONValue(double(line)));
    object->SetProperty(VString("offset"), VJSONValue(double(offset)));
    return record;
}

} // namespace

VJSONImporter::VJSONImporter(const VString& text, uint32 options)
    : fText(text), fOptions(options), fBagBudget(VJSONBagBudget::ForText(uint64(text.GetLength()))),
      fAnyDate((options & kAnyDate) != 0) {
    // fStart and fEnd bound fText's units, and every token pointer points between them or into
    // fDecoded.
    fStart = fText.GetCPointer();
    fEnd = fStart + fText.GetLength();
    fCursor = fTokenStart = fLineStart = fTokenLineStart = fTokenFirst = fStart;
}

VJSONImporter::~VJSONImporter() = default;

// ---- Tokens

void VJSONImporter::_CountLineBreak(const UniChar* p) noexcept {
    // A CR LF pair counts once, at its LF.
    if (*p == u'\n' || p + 1 >= fEnd || p[1] != u'\n') {
        ++fLine;
        fLineStart = p + 1;
    }
}

VJSONImporter::JsonToken VJSONImporter::_Scan(VError* err) {
    // The token is reset so that punctuation and end of text leave fText null and the length 0.
    fTokenStart = fCursor;
    fToken = Token();
    const UniChar* p = fCursor;
    // Units below 0x21 are blanks here; the line breaks among them are counted while skipping.
    while (p < fEnd && *p < 0x21) {
        if (*p == u'\n' || *p == u'\r') _CountLineBreak(p);
        ++p;
    }
    // Where the token itself starts, and its line, are kept for path records and error messages.
    fTokenFirst = p;
    fTokenLine = fLine;
    fTokenLineStart = fLineStart;
    // End of text gives jsonNone with an empty token and no error.
    if (p >= fEnd) {
        fCursor = fEnd;
        return jsonNone;
    }
    switch (*p) {
    case u'{':
        fCursor = p + 1;
        return jsonBeginObject;
    case u'}':
        fCursor = p + 1;
        return jsonEndObject;
    case u'[':
        fCursor = p + 1;
        return jsonBeginArray;
    case u']':
        fCursor = p + 1;
        return jsonEndArray;
    case u',':
        fCursor = p + 1;
        return jsonSeparator;
    case u':':
        fCursor = p + 1;
        return jsonAssigner;
    case u'"':
        return _ScanString(p + 1, err);
    default:
        return _ScanWord(p);
    }
}

VJSONImporter::JsonToken VJSONImporter::_ScanString(const UniChar* p, VError* err) {
    // The text stays in place until an escape or a NUL unit needs a decoded copy.
    const UniChar* run = p;
    bool decoding = false;
    for (;;) {
        p = SkipPlainStringUnits(p, fEnd);
        // The units ran out before a closing quote.
        if (p >= fEnd) break;
        UniChar c = *p;
        if (c == u'"') {
            if (decoding) {
                // fDecoded is reused by each decoding string, so the token's text is only valid
                // until the next such scan.
                fDecoded.append(run, p);
                fToken.fText = fDecoded.data();
                fToken.fLength = int32(fDecoded.size());
            } else {
                fToken.fText = run;
                fToken.fLength = int32(p - run);
            }
            fToken.fQuoted = true;
            fCursor = p + 1;
            return jsonString;
        }
        // Raw line breaks stay in the string but still count as lines.
        if (c == u'\r' || c == u'\n') {
            _CountLineBreak(p);
            ++p;
            continue;
        }
        if (c != u'\\' && c != 0) { // other control units are kept as they are
            ++p;
            continue;
        }
        // The first escape or NUL copies everything read so far. From then on the string is built
        // in fDecoded.
        if (!decoding) {
            fDecoded.assign(run, p);
            decoding = true;
        } else {
            fDecoded.append(run, p);
        }
        // NUL units are dropped from the string.
        if (c == 0) { // dropped
            run = ++p;
            continue;
        }
        // A backslash.
        if (p + 1 >= fEnd) {
            p = fEnd;
            run = p;
            break;
        }
        UniChar escaped = p[1];
        p += 2;
        switch (escaped) {
        case u'b':
            fDecoded.push_back(0x08);
            break;
        case u'f':
            fDecoded.push_back(0x0C);
            break;
        case u'n':
            fDecoded.push_back(0x0A);
            break;
        case u'r':
            fDecoded.push_back(0x0D);
            break;
        case u't':
            fDecoded.push_back(0x09);
            break;
        case u'u': {
            if (fEnd - p < 4) {
                p = fEnd;
                break;
            }
            // Units that are no hexadecimal digit are skipped without shifting.
            uint32 value = 0;
            for (int i = 0; i < 4; ++i) {
                int digit = HexValue(p[i]);
                if (digit >= 0) value = value * 16 + uint32(digit);
            }
            fDecoded.push_back(UniChar(value));
            p += 4;
            break;
        }
        // A backslash followed by NUL: both units are dropped.
        case 0:
            break;
        case u'\r':
        case u'\n':
            // p - 1 is the escaped break unit itself, so the line count also covers escaped
            // breaks.
            _CountLineBreak(p - 1);
            fDecoded.push_back(escaped);
            break;
        default:
            // Any other escaped unit stands for itself: \" gives ", \/ gives /, and \q gives q.
            fDecoded.push_back(escaped);
            break;
        }
        run = p;
    }
    // The text ended before the closing quote.
    fCursor = fEnd;
    // In strict mode the text is refused. With a null err, jsonNone comes back without any error
    // being set.
    if ((fOptions & kStrict) != 0) {
        if (err != nullptr) {
            VString quote("\"");
            *err = _ThrowAfterSpecific(VE_JSON_UNTERMINATED_STRING, "token", quote);
        }
        return jsonNone;
    }
    // Otherwise what was read up to the end of the text becomes the string.
    if (decoding) {
        fDecoded.append(run, p);
        fToken.fText = fDecoded.data();
        fToken.fLength = int32(fDecoded.size());
    } else {
        fToken.fText = run;
        fToken.fLength = int32(p - run);
    }
    fToken.fQuoted = true;
    return jsonString;
}

// Only called on a unit that can start a word, so the word has at least one unit.
VJSONImporter::JsonToken VJSONImporter::_ScanWord(const UniChar* p) {
    const UniChar* start = p;
    p = SkipWordUnits(p, fEnd);
    fToken.fText = start;
    fToken.fLength = int32(p - start);
    fToken.fQuoted = false;
    fCursor = p;
    // A blank right after the word is consumed with it, while punctuation stays for the next scan.
    if (p < fEnd && *p < 0x21) { // the blank that ends a word goes with it
        if (*p == u'\n' || *p == u'\r') _CountLineBreak(p);
        fCursor = p + 1;
    }
    return jsonString;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& token, bool* quoted, VError* err) {
    JsonToken kind = _Scan(err);
    // Punctuation and end of text have no token text and give an empty string.
    token.FromUniString(fToken.fText != nullptr ? fToken.fText : fStart, fToken.fLength);
    if (quoted != nullptr) *quoted = fToken.fQuoted;
    return kind;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VError* err) {
    return _Scan(err);
}

VString VJSONImporter::_TokenText() const {
    VString text;
    text.FromUniString(fToken.fText != nullptr ? fToken.fText : fStart, fToken.fLength);
    return text;
}

// The first non-blank unit at the token's start: what error messages show when a ":" or "," was
// expected. It is empty at the end of the text.
VString VJSONImporter::_GetStartTokenFirstChar() const {
    const UniChar* p = fTokenStart;
    while (p < fEnd && *p < 0x21)
        ++p;
    VString text;
    if (p < fEnd) text.FromUniString(p, 1);
    return text;
}

// ---- Errors

VError VJSONImporter::_ThrowMalformed() {
    // Line and position come from the text itself: blanks before the token are skipped, then the line ends before
    // it are counted (whichever of LF and CR is more frequent counts the lines).
    const UniChar* at = fTokenStart;
    while (at < fEnd && *at < 0x21)
        ++at;
    int64 lineFeeds = 0;
    int64 returns = 0;
    const UniChar* afterLF = nullptr;
    const UniChar* afterCR = nullptr;
    for (const UniChar* p = fStart; p < at; ++p) {
        if (*p == u'\n') {
            ++lineFeeds;
            afterLF = p + 1;
        } else if (*p == u'\r') {
            ++returns;
            afterCR = p + 1;
        }
    }
    const UniChar* lineStart = fStart;
    // With no line break at all, both pointers stay null and the line starts at the text's start.
    if (lineFeeds >= returns && afterLF != nullptr) {
        lineStart = afterLF;
    } else if (returns > lineFeeds) {
        lineStart = afterCR;
    }
    VString source;
    if (!fSource.IsEmpty()) {
        source = fSource;
        source.AppendCString(", ");
    }
    // Line and column are both 1-based.
    _ThrowJSONMalformed(source, int32(1 + std::max(lineFeeds, returns)), int32(1 + (at - lineStart)));
    return VE_JSON_MALFORMED;
}

VError VJSONImporter::_ThrowInvalidToken(const VString& found, const char* expected) {
    // Quiet mode returns the error code without raising anything.
    if ((fOptions & kQuietTokens) != 0) return VE_JSON_MALFORMED;
    VString expectedText(expected);
    // An empty found text means the token was missing, which is reported as its own error.
    _ThrowJSONError(found.IsEmpty() ? VE_JSON_NO_TOKEN : VE_JSON_INVALID_TOKEN,
                    {{"found", &found}, {"expected", &expectedText}});
    return _ThrowMalformed();
}

VError VJSONImporter::_ThrowInvalidToken(JsonToken token, const char* expected) {
    // Token values beyond the table are reported as empty, that is, as missing.
    VString found(uint32(token) < 8 ? kTokenNames[token] : "");
    return _ThrowInvalidToken(found, expected);
}

VError VJSONImporter::_ThrowAfterSpecific(VError code, const char* name, const VString& value) {
    if (name != nullptr) {
        _ThrowJSONError(code, {{name, &value}});
    } else {
        _ThrowJSONError(code, {});
    }
    return _ThrowMalformed();
}

// ---- Values

VError VJSONImporter::Parse(VJSONValue& out) {
    // Parsing into a local value leaves out untouched until the end. On failure, out receives
    // whatever was built, or undefined with kUndefinedOnFailure.
    VJSONValue value;
    VError err = _ParseValue(value);
    if (err != VE_OK && (fOptions & kUndefinedOnFailure) != 0) value.SetUndefined();
    out = std::move(value);
    // A top-level object also records its closing brace, under the one-unit path "}".
    if (out.IsObject()) SetPathLineForEncompasingObject();
    return err;
}

VError VJSONImporter::ParseString(const VString& text, VJSONValue& out, uint32 options) {
    VJSONImporter importer(text, options);
    return importer.Parse(out);
}

VError VJSONImporter::ParseFile(const IFile* file, VJSONValue& out, uint32 options) {
    // A null file is not an error: out becomes undefined and VE_OK is returned.
    if (file == nullptr) {
        out.SetUndefined();
        return VE_OK;
    }
    VString posixPath;
    file->GetPlatformPath(posixPath, FPS_POSIX);
    VString text;
    VError err = file->GetContentAsString(text, VTC_UTF_8, eCRM_NATIVE);
    if (err != VE_OK) return err;
    VJSONImporter importer(text, options);
    // The POSIX path is set as the source, so that it leads the position in malformed-text errors.
    importer.SetSource(posixPath);
    return importer.Parse(out);
}

void VJSONImporter::SetPathLineForEncompasingObject() {
    if ((fOptions & kPathsAndLines) == 0) return;
    try {
        // The "}" record has no parent. fCursor is just past the closing brace, so the cursor's
        // offset within the line minus one is the brace's own 0-based offset, like the token
        // offsets of other records.
        fPathNames.push_back(u'}');
        fPathLines.push_back({kNoPath, fPathNames.size() - 1, 1, fLine, int64(fCursor - fLineStart) - 1});
    } catch (const std::exception&) {
        _ThrowError(VE_MEMORY_FULL);
    }
}

bool VJSONImporter::_RecordPathLine(size_t parent, const UniChar* name, int32 length, size_t index) {
    // The offset is 0-based, taken from the first unit of the token just scanned: a member's name,
    // or an element's first token.
    const int64 offset = int64(fTokenFirst - fTokenLineStart);
    try {
        if (name == nullptr) {
            // Elements store their index in fName and mark themselves with a name length of -1.
            fPathLines.push_back({parent, index, -1, fTokenLine, offset});
        } else {
            fPathNames.insert(fPathNames.end(), name, name + length);
            fPathLines.push_back({parent, fPathNames.size() - size_t(length), length, fTokenLine, offset});
        }
    } catch (const std::exception&) {
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    // Containers that start next take this record as their parent.
    fCurrentPath = fPathLines.size() - 1;
    return true;
}

VJSONObject* VJSONImporter::GetPathsLines() {
    // Returns null when paths are not recorded, or when their total length exceeds the bound.
    if ((fOptions & kPathsAndLines) == 0) return nullptr;
    try {
        if (!_PathsWithinBound()) return nullptr;
        // The object is made once. Later calls only add the records made since the last call,
        // which fPathsLinesMade tracks.
        if (fPathsLines.Get() == nullptr) fPathsLines = VRefPtr<VJSONObject>::Adopt(new VJSONObject);
        _MakePathsLines();
    } catch (const std::exception&) {
        _ThrowError(VE_MEMORY_FULL);
    }
    return fPathsLines.Get();
}

bool VJSONImporter::_PathsWithinBound() {
    auto digits = [](uint64 n) {
        // For example, digits(0) is 1 and digits(120) is 3.
        uint64 count = 1;
        for (; n >= 10; n /= 10)
            ++count;
        return count;
    };
    // fPathLengths grows in step with fPathLines. A parent is always recorded before its children,
    // so its length is already known.
    for (size_t at = fPathLengths.size(); at < fPathLines.size(); ++at) {
        const PathLine& step = fPathLines[at];
        const uint64 parent = step.fParent == kNoPath ? 0 : fPathLengths[step.fParent];
        uint64 length = parent;
        if (step.fNameLength < 0) {
            length += 2 + digits(step.fName); // "[index]"
        } else {
            const UniChar* name = fPathNames.data() + step.fName;
            // The same joining rule as _MakePathsLines. For example, parent "a" and index 12 give
            // "a[12]", of length 1 + 2 + 2 = 5.
            if (parent != 0 && (step.fNameLength == 0 || name[0] != u'[')) ++length; // "."
            length += uint64(step.fNameLength);
        }
        fPathLengths.push_back(length);
        // fPathUnits totals every path spelled in full, which is the size the paths-and-lines
        // object would need.
        fPathUnits += length;
    }
    // The bound grows with the length of the text, so deep nesting in a small text cannot demand a
    // huge object.
    const uint64 bound = kPathUnitsPerUnit * uint64(fText.GetLength()) + kMinPathUnits;
    if (fPathUnits <= bound) return true;
    const std::string message = "the paths of the paths-and-lines object, each spelled out in full, would total " +
                                std::to_string(fPathUnits) + " units, more than the " + std::to_string(bound) +
                                " that a JSON text of " + std::to_string(fText.GetLength()) + " units allows";
    _ThrowErrorWithParam(VE_MEMORY_FULL, "message", VString(message.c_str()));
    return false;
}

void VJSONImporter::_MakePathsLines() {
    std::vector<size_t> chain;
    VString path;
    for (; fPathsLinesMade < fPathLines.size(); ++fPathsLinesMade) {
        chain.clear();
        // Walks from the record up to its root, and then builds the path from the root down.
        for (size_t at = fPathsLinesMade; at != kNoPath; at = fPathLines[at].fParent)
            chain.push_back(at);
        path.Clear();
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            const PathLine& step = fPathLines[*at];
            if (step.fNameLength < 0) {
                path.AppendUniChar(u'[');
                path.AppendULong8(step.fName);
                path.AppendUniChar(u']');
                continue;
            }
            const UniChar* name = fPathNames.data() + step.fName;
            if (!path.IsEmpty() && (step.fNameLength == 0 || name[0] != u'[')) path.AppendUniChar(u'.');
            path.AppendUniChars(name, step.fNameLength);
        }
        const PathLine& record = fPathLines[fPathsLinesMade];
        fPathsLines->SetProperty(path, LineAndOffset(record.fLine, record.fOffset));
    }
}

VError VJSONImporter::_ParseValue(VJSONValue& out) {
    VError err = VE_OK;
    // A scan error, such as an unterminated string in strict mode, is returned as it is. End of
    // text becomes a missing-token error.
    switch (JsonToken token = _Scan(&err)) {
    case jsonBeginObject:
        return _ParseObject(out);
    case jsonBeginArray:
        return _ParseArray(out);
    case jsonString:
        return _StringToValue(out, kExpectedValue);
    default:
        return err != VE_OK ? err : _ThrowInvalidToken(token, kExpectedValue);
    }
}

bool VJSONImporter::_EnterContainer(VError& err) {
    // The depth limit keeps deep nesting from exhausting the stack. Each successful entry is
    // matched by a --fDepth on every exit path of its caller.
    if (fDepth >= kJSONTextMaxDepth) {
        err = _ThrowAfterSpecific(VE_JSON_TOO_DEEP, nullptr, VString::sEmpty);
        return false;
    }
    ++fDepth;
    return true;
}

void VJSONImporter::_ShareLocker(VJSONObject* object, VJSONArray* array) {
    if ((fOptions & kSharedLocker) == 0) return;
    // One locker is made on first need and given to every container finished afterwards.
    if (fSharedLocker.Get() == nullptr) {
        fSharedLocker = VRefPtr<VStorageLocker>::Adopt(new VStorageLocker);
        fSharedLocker->SetFresh(false);
    }
    if (object != nullptr) object->SetStorageLocker(fSharedLocker.Get());
    if (array != nullptr) array->SetStorageLocker(fSharedLocker.Get());
}

const VString& VJSONImporter::_KeyString() {
    // The cached names are copied by the caller (sharing their buffer) before the next key can replace them.
    const UniChar* text = fToken.fText != nullptr ? fToken.fText : fStart;
    int32 length = fToken.fLength;
    if (length > kMaxCachedKey) {
        // Long keys go to fScratch, which the next long key overwrites.
        fScratch.FromUniString(text, length);
        return fScratch;
    }
    // The mask selects a slot only because kKeyCacheSize is a power of two.
    if (fKeys == nullptr) fKeys = std::make_unique<VString[]>(kKeyCacheSize);
    VString& key = fKeys[KeySlot(text, length) & (kKeyCacheSize - 1)];
    // A slot that already holds the same units is reused, so repeated keys share one string.
    if (key.GetLength() != length || !SameUnits(key.GetCPointer(), text, length)) key.FromUniString(text, length);
    return key;
}

VError VJSONImporter::_ParseObject(VJSONValue& out) {
    VError err = VE_OK;
    if (!_EnterContainer(err)) return err;
    VJSONValue result(JSON_object);
    bool recording = (fOptions & kPathsAndLines) != 0;
    bool empty = true;
    bool binary = false; // a member named "__PRIVATE_BINARY_OBJECT" was read
    // This object's own record, or none at the top level: the parent of each member's record.
    const size_t savedPath = fCurrentPath;
    for (;;) {
        VError scanErr = VE_OK;
        JsonToken token = _Scan(&scanErr);
        if (token == jsonEndObject) {
            // A "}" right after "{" closes an empty object. After a member, "}" arrives here only
            // after a ",", which is a trailing comma.
            if (!empty) err = _ThrowAfterSpecific(VE_JSON_EXTRA_COMMA, "token", VString("}"));
            break;
        }
        if (token != jsonString) {
            err = scanErr != VE_OK ? scanErr : _ThrowInvalidToken(token, empty ? "\" }" : "\"");
            break;
        }
        // Outside strict mode, bare words are accepted as names, as in {a: 1}.
        if (!fToken.fQuoted && (fOptions & kStrict) != 0) {
            err = _ThrowInvalidToken(_TokenText(), "\"");
            break;
        }
        // The name is taken now: the token's text does not outlive the next scan.
        const UniChar* units = _TokenUnits();
        const int32 length = fToken.fLength;
        const uint32 hash = VJSONPropertyMap::Hash(units, length);
        binary = binary || (length == sBinaryObjectPropertyName.GetLength() &&
                            SameUnits(units, sBinaryObjectPropertyName.GetCPointer(), length));
        VJSONPropertyName name;
        // Short names are stored inline. Longer ones go through the key cache, so a repeated name
        // up to kMaxCachedKey units shares one string.
        if (length <= VJSONPropertyName::kInlineUnits) {
            VJSONPropertyName::FromShortUnits(units, length, name);
        } else if (!VJSONPropertyName::FromString(_KeyString(), name)) {
            err = VE_MEMORY_FULL;
            break;
        }
        // The member's record is made before its value is parsed, so that containers inside the
        // value take it as their parent.
        if (recording && !_RecordPathLine(savedPath, units, length, 0)) {
            err = VE_MEMORY_FULL;
            break;
        }
        token = _Scan(&scanErr);
        if (token != jsonAssigner) {
            err = scanErr != VE_OK ? scanErr : _ThrowInvalidToken(_GetStartTokenFirstChar(), ":");
            break;
        }
        VJSONValue value;
        err = _ParseValue(value);
        if (err != VE_OK) break;
        VJSONPropertyMap::Property property(std::move(name), hash, std::move(value));
        if (!result.GetObjectPtr()->_AdoptNewProperty(property, _Linker())) {
            err = VE_MEMORY_FULL;
            break;
        }
        empty = false;
        token = _Scan(&scanErr);
        // Puts the current path back to this object's record, so that nothing after the value
        // counts as being inside this member.
        if (recording) fCurrentPath = savedPath;
        if (token == jsonEndObject) break;
        if (token == jsonSeparator) continue;
        err = scanErr != VE_OK ? scanErr : _ThrowInvalidToken(token, "} ,");
        break;
    }
    // Reached on every exit after a successful _EnterContainer, errors included.
    --fDepth;
    // The object is replaced by its binary content only when the whole object parsed without
    // error.
    if (binary && err == VE_OK) err = _ReadBinaryObject(result);
    _ShareLocker(result.GetObjectPtr(), nullptr);
    // On failure, out still receives the members read so far.
    out = std::move(result);
    return err;
}

VError VJSONImporter::_ReadBinaryObject(VJSONValue& object) {
    VJSONValue text = object.GetObjectPtr()->GetOwnProperty(sBinaryObjectPropertyName);
    // A binary-object property that is not a string leaves the object as it is.
    if (!text.IsString()) return VE_OK;
    VString units;
    text.GetString(units);
    VJSONValue decoded;
    VError err = ReadBinaryObject(units.GetCPointer(), units.GetLength(), decoded);
    // If decoding fails, the object read from the text stays as it is.
    if (err == VE_OK) object = std::move(decoded);
    return err;
}

VError VJSONImporter::_ParseArray(VJSONValue& out) {
    VError err = VE_OK;
    if (!_EnterContainer(err)) return err;
    bool recording = (fOptions & kPathsAndLines) != 0;
    bool empty = true;
    size_t index = 0;
    // Elements wait on the shared fElements stack, and the array is made only at its end. first
    // tells _AdoptNewElements where this array's block begins.
    const size_t first = fElements.size(); // this array's elements are fElements[first] onwards
    const size_t savedPath = fCurrentPath;
    for (;;) {
        VError scanErr = VE_OK;
        JsonToken token = _Scan(&scanErr);
        const bool valueStarts = token == jsonBeginObject || token == jsonBeginArray || token == jsonString;
        // Only tokens that start a value are recorded, under the index they will have. For
        // example, "[1, 2]" records indexes 0 and 1.
        if (recording && valueStarts && !_RecordPathLine(savedPath, nullptr, 0, index)) {
            err = VE_MEMORY_FULL;
            break;
        }
        ++index;
        VJSONValue value;
        if (token == jsonEndArray) {
            // "]" right after "[" closes an empty array; after "," it is a trailing comma.
            if (!empty) err = _ThrowAfterSpecific(VE_JSON_EXTRA_COMMA, "token", VString("]"));
            break;
        } else if (token == jsonBeginObject) {
            err = _ParseObject(value);
        } else if (token == jsonBeginArray) {
            err = _ParseArray(value);
        } else if (token == jsonString) {
            err = _StringToValue(value, kExpectedElement);
        } else {
            err = scanErr != VE_OK ? scanErr : _ThrowInvalidToken(token, empty ? kExpectedElement : kExpectedValue);
        }
        if (err != VE_OK) break;
        // push_back may throw when memory runs out. That is turned into VE_MEMORY_FULL instead of
        // escaping.
        try {
            fElements.push_back(std::move(value));
        } catch (const std::exception&) {
            _ThrowError(VE_MEMORY_FULL);
            err = VE_MEMORY_FULL;
            break;
        }
        empty = false;
        token = _Scan(&scanErr);
        if (recording) fCurrentPath = savedPath;
        if (token == jsonEndArray) break;
        if (token == jsonSeparator) continue;
        // What follows an element that is neither "," nor "]" is reported by its first unit.
        err = scanErr != VE_OK ? scanErr : _ThrowInvalidToken(_GetStartTokenFirstChar(), "] ,");
        break;
    }
    --fDepth;
    // Made last, the array lies next to its block of elements.
    VJSONValue result(JSON_array);
    // The array is built even after an error, from the elements read so far. An adoption failure
    // is reported only when there was no earlier error.
    if (!result.GetArrayPtr()->_AdoptNewElements(fElements, first, _Linker()) && err == VE_OK) err = VE_MEMORY_FULL;
    _ShareLocker(nullptr, result.GetArrayPtr());
    out = std::move(result);
    return err;
}

VError VJSONImporter::_StringToValue(VJSONValue& out, const char* expected) {
    const UniChar* text = fToken.fText;
    int32 length = fToken.fLength;
    // Quoted strings always succeed: they become text or a date.
    if (fToken.fQuoted) {
        _QuotedToValue(out);
        return VE_OK;
    }
    // The literals are matched case by case exactly, so "True" is not a boolean.
    if (length == 4 && Equals(text, length, "true")) {
        out.SetBool(true);
        return VE_OK;
    }
    if (length == 4 && Equals(text, length, "null")) {
        out.SetNull();
        return VE_OK;
    }
    if (length == 5 && Equals(text, length, "false")) {
        out.SetBool(false);
        return VE_OK;
    }
    // Only a digit or an ASCII '-' starts a number. A word led by U+2212 is a plain word, kept as
    // a string outside strict mode.
    if (IsDigit(text[0]) || text[0] == u'-') {
        double number = 0;
        // The fast reader goes first. Its refusals are checked against the full syntax: "-" alone
        // reads as 0, while "12abc" is an invalid token even outside strict mode.
        if (!ReadPlainNumber(text, length, number)) {
            // Rare forms ("-" alone, "-.5", very long words) and words that are no number.
            if (!IsNumberWord(text, length)) return _ThrowInvalidToken(_TokenText(), kExpectedNumber);
            number = ReadNumber(text, length);
        }
        out.SetNumber(number);
        return VE_OK;
    }
    // Outside strict mode, any other bare word is kept as a string, as in {a: hello}.
    if ((fOptions & kStrict) != 0) return _ThrowInvalidToken(_TokenText(), expected);
    out.SetString(text, length);
    return VE_OK;
}

namespace {
// A date text read by VTime (RFC 3339, "!!" marks dropped); an unreadable one gives null.
void ReadDateText(const UniChar* text, int32 length, VJSONValue& out) {
    VString date;
    date.FromUniString(text, length);
    VTime time;
    time.FromXMLString(date);
    out.SetTime(time);
}
} // namespace

void VJSONImporter::_QuotedToValue(VJSONValue& out) {
    const UniChar* text = _TokenUnits();
    int32 length = fToken.fLength;
    bool isDate = false;
    if ((fOptions & kMarkedDates) != 0) {
        // With fAnyDate, only "!!dddd-dd-dd!!" counts, and its whole text is read. Otherwise, any
        // text of at least four units framed by "!!" is a date, read without the marks: "!!x!!"
        // reads "x".
        if (fAnyDate) {
            if (IsNonAmbiguousDate(text, length)) {
                ReadDateText(text, length, out);
                isDate = true;
            }
        } else if (length >= 4 && text[0] == u'!' && text[1] == u'!' && text[length - 2] == u'!' &&
                   text[length - 1] == u'!') {
            ReadDateText(text + 2, length - 4, out);
            isDate = true;
        }
    }
    // ISO-shaped text starts with a digit, so it never also matches the "!!" forms above.
    if ((fOptions & kISODates) != 0 && IsISODate(text, length)) {
        ReadDateText(text, length, out);
        isDate = true;
    }
    if (isDate) return;
    out.SetString(text, length);
}

// ---- Bags

VError VJSONImporter::JSONObjectToBag(VValueBag& bag) {
    try {
        VError err = VE_OK;
        JsonToken token = _Scan(&err);
        // A bag must be read from an object: any other first token is an error.
        if (token != jsonBeginObject) return err != VE_OK ? err : _ThrowInvalidToken(token, "{");
        return _ReadBagObject(bag);
    } catch (const std::bad_alloc&) {
        return VE_MEMORY_FULL;
    }
}

void VJSONImporter::_SkipSeparator() {
    // Only a comma is taken: any other token is left for the next scan.
    const UniChar* p = fCursor;
    // The blanks are only looked at here. _Scan skips them again and counts their line breaks.
    while (p < fEnd && *p < 0x21)
        ++p;
    // A missing comma is tolerated, so "a":1 "b":2 reads as two members.
    if (p < fEnd && *p == u',') _Scan(nullptr);
}

VError VJSONImporter::_ReadBagObject(VValueBag& bag) {
    VError err = VE_OK;
    if (!_EnterContainer(err)) return err;
    bool first = true;
    for (;; first = false) {
        JsonToken token = _Scan(&err);
        // The end of the text ends the object without an error, even with no closing brace.
        if (err != VE_OK || token == jsonNone || token == jsonEndObject) break;
        if (token != jsonString) {
            err = _ThrowInvalidToken(token, first ? "\" }" : "\"");
            break;
        }
        // The name's units are tested before _KeyString, since the cached key is only a copy of
        // them.
        const UniChar* name = fToken.fText != nullptr ? fToken.fText : fStart;
        const bool isCData = Equals(name, fToken.fLength, kCDataJSONName);
        const bool isBinary = fToken.fLength == sBinaryObjectPropertyName.GetLength() &&
                              SameUnits(name, sBinaryObjectPropertyName.GetCPointer(), fToken.fLength);
        const VString& keyText = _KeyString();
        const StPackedDictionaryKey key(keyText);
        // Names too long for a packed key are refused, and the text is reported as malformed at
        // the name.
        if (key.IsTooLongName(size_t(keyText.GetLength()))) {
            StPackedDictionaryKey::RefuseName(keyText); // not the empty name: two such keys would be one
            err = _ThrowMalformed();
            break;
        }
        token = _Scan(&err);
        if (token != jsonAssigner) {
            if (err == VE_OK) err = _ThrowInvalidToken(_GetStartTokenFirstChar(), ":");
            break;
        }
        token = _Scan(&err);
        if (token == jsonBeginObject) {
            auto child = VRefPtr<VValueBag>::Adopt(new VValueBag);
            // A nested object becomes a child bag marked with kObjectUnicName and added as an
            // element under the key.
            child->SetBool(kObjectUnicName, true);
            err = _ReadBagObject(*child);
            if (err != VE_OK) break;
            bag.AddElement(key, child.Get());
        } else if (token == jsonBeginArray) {
            // The array's items are added to this bag as elements under the same key.
            err = _ReadBagArray(bag, key);
            if (err != VE_OK) break;
        } else if (token == jsonString && isCData) {
            // A CData member sets the bag's CData attribute rather than a keyed one.
            fScratch.FromUniString(fToken.fText != nullptr ? fToken.fText : fStart, fToken.fLength);
            bag.SetString(VValueBag::CDataAttributeName(), fScratch);
        } else if (token == jsonString && isBinary) {
            VJSONValue decoded;
            // Binary content is decoded and its values filled into this bag itself, within
            // fBagBudget.
            err = ReadBinaryObject(fToken.fText != nullptr ? fToken.fText : fStart, fToken.fLength, decoded);
            if (err == VE_OK) err = FillBagFromJSONGraph(bag, decoded, &fBagBudget);
            if (err != VE_OK) break;
        } else if (token == jsonString) {
            _SetBagScalar(bag, key);
        } else {
            // A scan error already set is kept; otherwise the unexpected token is reported.
            if (err == VE_OK) err = _ThrowInvalidToken(token, kExpectedValue);
            break;
        }
        _SkipSeparator();
    }
    --fDepth;
    return err;
}

VError VJSONImporter::_ReadBagArray(VValueBag& bag, const StPackedDictionaryKey& key) {
    // Every token up to "]" is an item: arrays inside arrays are not read as such.
    for (;;) {
        VError err = VE_OK;
        JsonToken token = _Scan(&err);
        if (err != VE_OK) return err;
        // The end of the text ends the array without an error, like "]".
        if (token == jsonNone || token == jsonEndArray) return VE_OK;
        auto child = VRefPtr<VValueBag>::Adopt(new VValueBag);
        if (token == jsonBeginObject) {
            err = _ReadBagObject(*child);
            if (err != VE_OK) return err;
        } else {
            // Each scalar gets its own child bag under kFakeArrayElementName, so the items keep
            // their order as elements under key.
            _SetBagScalar(*child, kFakeArrayElementName); // punctuation has an empty text
        }
        bag.AddElement(key, child.Get());
        _SkipSeparator();
    }
}

void VJSONImporter::_SetBagScalar(VValueBag& bag, const StPackedDictionaryKey& key) {
    const UniChar* text = fToken.fText != nullptr ? fToken.fText : fStart;
    const int32 length = fToken.fLength;
    fScratch.FromUniString(text, length);
    if (fToken.fQuoted) {
        // Dates of the form the flag selects, whatever the date options; an impossible date stays text.
        if (fAnyDate ? IsNonAmbiguousDate(text, length) : IsISODate(text, length)) {
            VTime time;
            if (time.FromXMLString(fScratch) && !time.IsNull() && !time.IsZeroDate()) {
                bag.SetAttribute(key, time);
                return;
            }
        }
        bag.SetString(key, fScratch);
        return;
    }
    // An unquoted null becomes a string attribute marked null.
    if (Equals(text, length, "null")) {
        VString null;
        null.SetNull(true);
        bag.SetAttribute(key, null);
        return;
    }
    if (Equals(text, length, "true") || Equals(text, length, "false")) {
        // Only the length tells the two literals apart: 4 for "true", 5 for "false".
        bag.SetBool(key, length == 4);
        return;
    }
    // Only plain integers that fit are integers: "1E+21", "-0.5" and larger integers are reals.
    int64 integer = 0;
    // For example, "42" becomes a Long8, while "9223372036854775808" does not fit and is read as a
    // real below.
    if (ReadLong8Word(text, length, integer)) {
        bag.SetLong8(key, integer);
        return;
    }
    // Number words are read by ReadNumber; any other bare word goes through VString's own GetReal.
    bag.SetReal(key, IsNumberWord(text, length) ? ReadNumber(text, length) : fScratch.GetReal());
}

} // namespace vela
