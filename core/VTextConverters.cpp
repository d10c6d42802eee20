/*
 * Hands out text converters by character set and answers questions about sets: names, MIB numbers,
 * byte-order marks and a guess at the encoding of unmarked bytes. One process-wide instance owns
 * five shared converters in each direction. The Retain functions give callers either a new
 * reference to one of those or a newly made converter, and callers release every result. Name and
 * MIB lookups scan kCharSetTable up to its row with a null name, comparing names without regard to
 * ASCII case. Encoding detection runs a table-driven UTF-8 automaton over the bytes.
 */
#include "core/VTextConverters.h"

#include "core/VCharSetTable.h"
#include "core/VMacTextConverters.h"
#include "core/VMacTextTables.h"
#include "core/VString.h"
#include "core/VUnicodeConverters.h"
#include "core/platform/XICUTextConverter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

namespace vela {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Adds a reference to a shared converter, so that callers of the Retain functions can release
// every result alike.
template <class T> T* Retained(T* converter) noexcept {
    converter->Retain();
    return converter;
}

// Set names are ASCII: compared without regard to ASCII case, unit by unit.
inline UniChar LowerAscii(UniChar c) noexcept {
    return c >= u'A' && c <= u'Z' ? UniChar(c + 32) : c;
}

// Orders name against the NUL-terminated row like strcmp, with units past the end of name counting
// as 0. For "Utf-8" against "UTF-8" every unit matches, and at i = 5 both are 0 with i equal to
// the length, so the answer is 0. A longer name meets b == 0 with a nonzero a and answers 1. An
// embedded 0 unit in name that meets the row's end also answers 1 through i < length, so such a
// name never equals a row.
int CompareNoCase(const VString& name, const char* row) noexcept {
    const UniChar* units = name.GetCPointer();
    int32 length = name.GetLength();
    for (int32 i = 0;; ++i) {
        UniChar a = i < length ? LowerAscii(units[i]) : 0;
        UniChar b = LowerAscii(UniChar(uchar(row[i])));
        if (a != b || b == 0) return a < b ? -1 : a > b ? 1 : (i < length ? 1 : 0);
    }
}

bool EqualsNoCase(const VString& name, const char* row) noexcept {
    return CompareNoCase(name, row) == 0;
}

// Linear scan up to the table's null-named end; the first matching row wins. A set listed on
// several rows therefore answers its first row's name and number.
template <class Match> const VCharSetRow* FindRow(Match match) noexcept {
    for (const VCharSetRow* row = kCharSetTable; row->fName != nullptr; ++row)
        if (match(*row)) return row;
    return nullptr;
}

// ---- UTF-8 validation automaton: state 0 lies between characters, 1 has rejected the text.

constexpr uint8 kAccept = 0;
constexpr uint8 kReject = 1;

// Maps each byte to one of twelve classes, 0 to 11. The automaton looks only at the class, so
// bytes sharing a class are interchangeable to it.
constexpr auto kByteClass = [] {
    struct Table {
        uint8 of[256];
    } table{};
    for (int b = 0; b < 256; ++b) {
        uint8 c = 8;
        if (b < 0x80)
            c = 0;
        else if (b < 0x90)
            c = 1;
        else if (b < 0xA0)
            c = 9;
        else if (b < 0xC0)
            c = 7;
        else if (b < 0xC2)
            c = 8;
        else if (b < 0xE0)
            c = 2;
        else if (b == 0xE0)
            c = 10;
        else if (b == 0xED)
            c = 4;
        else if (b < 0xF0)
            c = 3;
        else if (b == 0xF0)
            c = 11;
        else if (b < 0xF4)
            c = 6;
        else if (b == 0xF4)
            c = 5;
        table.of[b] = c;
    }
    return table;
}();

// Nine states by twelve classes; every transition not set below leads to kReject, which has no way
// out. Tracing 0xC3 0xA9: 0xC3 has class 2, so state 0 goes to 2; 0xA9 has class 7, and state 2 on
// class 7 returns to 0.
constexpr auto kTransition = [] {
    struct Table {
        uint8 to[9][12];
    } table{};
    for (auto& row : table.to)
        for (uint8& next : row)
            next = kReject;
    auto set = [&table](int state, std::initializer_list<int> classes, uint8 next) {
        for (int c : classes)
            table.to[state][c] = next;
    };
    set(0, {0}, 0);
    set(0, {2}, 2);
    set(0, {3}, 3);
    set(0, {4}, 5);
    set(0, {5}, 8);
    set(0, {6}, 7);
    set(0, {10}, 4);
    set(0, {11}, 6);
    set(2, {1, 7, 9}, 0);
    set(3, {1, 7, 9}, 2);
    set(4, {7}, 2);
    set(5, {1, 9}, 2);
    set(6, {7, 9}, 3);
    set(7, {1, 7, 9}, 3);
    set(8, {1}, 3);
    return table;
}();

// Runs the automaton over n bytes and answers its last state; stops early on rejection.
uint8 RunUTF8Automaton(const uchar* bytes, size_t n) noexcept {
    // The answer is kAccept when every byte completed a character, kReject on the first forbidden
    // byte, and another state when the bytes end inside a character.
    uint8 state = kAccept;
    size_t i = 0;
    while (i < n) {
        if (state == kAccept) {
            // ASCII runs need no transitions.
            while (n - i >= 8) {
                uint64 word;
                // memcpy reads the eight bytes whatever their alignment; a word with any high bit
                // set falls back to one byte at a time.
                std::memcpy(&word, bytes + i, sizeof(word));
                if ((word & 0x8080808080808080ULL) != 0) break;
                i += 8;
            }
            if (i >= n) break;
        }
        state = kTransition.to[state][kByteClass.of[bytes[i++]]];
        if (state == kReject) break;
    }
    return state;
}

constexpr uchar kBOMUTF16BE[] = {0xFE, 0xFF};
constexpr uchar kBOMUTF16LE[] = {0xFF, 0xFE};
constexpr uchar kBOMUTF32BE[] = {0x00, 0x00, 0xFE, 0xFF};
constexpr uchar kBOMUTF32LE[] = {0xFF, 0xFE, 0x00, 0x00};
constexpr uchar kBOMUTF8[] = {0xEF, 0xBB, 0xBF};

// The sample of unmarked text that the UTF-8 test reads.
constexpr int32 kGuessSampleBytes = 2048;

} // namespace

VTextConverters* VTextConverters::Get() {
    // Made once, thread-safely, and never destroyed: code that runs at exit may still convert text.
    static VTextConverters* const sInstance = new VTextConverters();
    return sInstance;
}

// The UTF-32 flag is !kLittleEndian for the shared little-endian converters and kLittleEndian for
// the big-endian ones the Retain functions make. It is therefore true exactly when the set's byte
// order differs from the host's.
VTextConverters::VTextConverters()
    : fToNative16(new VToUnicodeConverter_Null), fToSwapped16(new VToUnicodeConverter_Swap),
      fToUTF32(new VToUnicodeConverter_UTF32(!kLittleEndian)),
      fToUTF32Raw(new VToUnicodeConverter_UTF32_Raw(!kLittleEndian)), fToUTF8(new VToUnicodeConverter_UTF8),
      fFromNative16(new VFromUnicodeConverter_Null), fFromSwapped16(new VFromUnicodeConverter_Swap),
      fFromUTF32(new VFromUnicodeConverter_UTF32(!kLittleEndian)),
      fFromUTF32Raw(new VFromUnicodeConverter_UTF32_Raw(!kLittleEndian)), fFromUTF8(new VFromUnicodeConverter_UTF8) {}

// Get never deletes the instance, so this runs only if something else does. Each shared converter
// loses the reference the constructor gave it.
VTextConverters::~VTextConverters() {
    for (VToUnicodeConverter* converter : {fToNative16, fToSwapped16, fToUTF32, fToUTF32Raw, fToUTF8})
        converter->Release();
    for (VFromUnicodeConverter* converter : {fFromNative16, fFromSwapped16, fFromUTF32, fFromUTF32Raw, fFromUTF8})
        converter->Release();
}

// The system default set (-2) goes to the platform like the legacy sets: such converters keep conversion
// state, so each caller gets its own instead of one shared by every task.
VToUnicodeConverter* VTextConverters::RetainToUnicodeConverter(CharSet charSet) {
    // Never answers null: an unknown set, or one the platform cannot serve, gets a Void converter.
    // UTF-16 picks native or swapped by comparing the requested order with the host's, so on a
    // little-endian host big-endian UTF-16 gets fToSwapped16. Big-endian UTF-32 is made anew,
    // while little-endian UTF-32 shares the instance's converter.
    switch (charSet) {
    case VTC_Unknown:
        return new VToUnicodeConverter_Void;
    case VTC_UTF_16_BigEndian:
        return Retained(kLittleEndian ? fToSwapped16 : fToNative16);
    case VTC_UTF_16_LittleEndian:
        return Retained(kLittleEndian ? fToNative16 : fToSwapped16);
    case VTC_UTF_32_BigEndian:
        return new VToUnicodeConverter_UTF32(kLittleEndian);
    case VTC_UTF_32_LittleEndian:
        return Retained(fToUTF32);
    case VTC_UTF_32_Raw_BigEndian:
        return new VToUnicodeConverter_UTF32_Raw(kLittleEndian);
    case VTC_UTF_32_Raw_LittleEndian:
        return Retained(fToUTF32Raw);
    case VTC_UTF_8:
        return Retained(fToUTF8);
    case VTC_MacArabic:
        return new VToUnicodeConverter_MacTable(kMacArabicTable);
    case VTC_MacHebrew:
        return new VToUnicodeConverter_MacTable(kMacHebrewTable);
    default:
        break;
    }
    VToUnicodeConverter* converter = NewICUToUnicodeConverter(charSet);
    return converter != nullptr ? converter : new VToUnicodeConverter_Void;
}

// Mirror of RetainToUnicodeConverter for the other direction, with the same shared and newly made
// converters and the same Void fallback.
VFromUnicodeConverter* VTextConverters::RetainFromUnicodeConverter(CharSet charSet) {
    switch (charSet) {
    case VTC_Unknown:
        return new VFromUnicodeConverter_Void;
    case VTC_UTF_16_BigEndian:
        return Retained(kLittleEndian ? fFromSwapped16 : fFromNative16);
    case VTC_UTF_16_LittleEndian:
        return Retained(kLittleEndian ? fFromNative16 : fFromSwapped16);
    case VTC_UTF_32_BigEndian:
        return new VFromUnicodeConverter_UTF32(kLittleEndian);
    case VTC_UTF_32_LittleEndian:
        return Retained(fFromUTF32);
    case VTC_UTF_32_Raw_BigEndian:
        return new VFromUnicodeConverter_UTF32_Raw(kLittleEndian);
    case VTC_UTF_32_Raw_LittleEndian:
        return Retained(fFromUTF32Raw);
    case VTC_UTF_8:
        return Retained(fFromUTF8);
    case VTC_MacArabic:
        return new VFromUnicodeConverter_MacTable(kMacArabicTable);
    case VTC_MacHebrew:
        return new VFromUnicodeConverter_MacTable(kMacHebrewTable);
    default:
        break;
    }
    VFromUnicodeConverter* converter = NewICUFromUnicodeConverter(charSet);
    return converter != nullptr ? converter : new VFromUnicodeConverter_Void;
}

// Borrowed with no added reference, so callers must not release it.
VToUnicodeConverter* VTextConverters::GetStdLibToUnicodeConverter() {
    return fToUTF8;
}

VFromUnicodeConverter* VTextConverters::GetStdLibFromUnicodeConverter() {
    return fFromUTF8;
}

// text starts empty whatever the outcome. VTC_UTF_16 skips converters: the bytes go straight into
// text, and the answer is only whether their count is even, so 5 bytes answer false.
bool VTextConverters::ConvertToVString(const void* source, size_t sourceBytes, CharSet charSet, VString& text) {
    text.Clear();
    if (charSet == VTC_UTF_16) {
        text.FromBlock(source, sourceBytes, VTC_UTF_16);
        return sourceBytes % 2 == 0;
    }
    // Each call takes and releases its own reference around the single conversion.
    VToUnicodeConverter* converter = RetainToUnicodeConverter(charSet);
    bool ok = converter->ConvertString(source, sourceBytes, nullptr, text);
    converter->Release();
    return ok;
}

bool VTextConverters::ConvertFromVString(const VString& text, int32* unitsConsumed, void* destination,
                                         size_t destinationBytes, size_t* bytesProduced, CharSet charSet) {
    VFromUnicodeConverter* converter = RetainFromUnicodeConverter(charSet);
    bool ok = converter->Convert(text.GetCPointer(), text.GetLength(), unitsConsumed, destination, destinationBytes,
                                 bytesProduced);
    converter->Release();
    return ok;
}

// ---- Table lookups

void VTextConverters::GetNameFromCharSet(CharSet charSet, VString& name) const {
    // name stays empty for a set without a row.
    name.Clear();
    if (const VCharSetRow* row = FindRow([charSet](const VCharSetRow& r) { return r.fCharSet == charSet; }))
        name.FromCString(row->fName);
}

// Only table names, case aside; an alias answers VTC_Unknown here.
CharSet VTextConverters::GetCharSetFromName(const VString& name) const {
    const VCharSetRow* row = FindRow([&name](const VCharSetRow& r) { return EqualsNoCase(name, r.fName); });
    return row != nullptr ? row->fCharSet : VTC_Unknown;
}

CharSet VTextConverters::GetCharSetFromNameOrAlias(const VString& name) const {
    const CharSet charSet = GetCharSetFromName(name);
    // A known name or an empty one stops here. Otherwise the platform alias list is searched, and
    // the first alias naming a table row wins.
    if (charSet != VTC_Unknown || name.IsEmpty()) return charSet;
    std::string ascii;
    for (int32 i = 0; i < name.GetLength(); ++i) {
        const UniChar unit = name.GetCPointer()[i];
        // A 0 or non-ASCII unit cannot go into the C string the alias lookup takes, so it answers
        // VTC_Unknown.
        if (unit == 0 || unit > 0x7F) return VTC_Unknown;
        ascii += char(unit);
    }
    for (const std::string& alias : GetICUConverterAliases(ascii.c_str())) {
        const CharSet aliased = GetCharSetFromName(VString(alias.c_str()));
        if (aliased != VTC_Unknown) return aliased;
    }
    return VTC_Unknown;
}

// 0 stands for a set without a row.
int32 VTextConverters::GetMIBEnumFromCharSet(CharSet charSet) const {
    const VCharSetRow* row = FindRow([charSet](const VCharSetRow& r) { return r.fCharSet == charSet; });
    return row != nullptr ? row->fMIBEnum : 0;
}

int32 VTextConverters::GetMIBEnumFromName(const VString& name) const {
    const VCharSetRow* row = FindRow([&name](const VCharSetRow& r) { return EqualsNoCase(name, r.fName); });
    return row != nullptr ? row->fMIBEnum : 0;
}

CharSet VTextConverters::GetCharSetFromMIBEnum(int32 mib) const {
    const VCharSetRow* row = FindRow([mib](const VCharSetRow& r) { return r.fMIBEnum == mib; });
    return row != nullptr ? row->fCharSet : VTC_Unknown;
}

void VTextConverters::GetNameFromMIBEnum(int32 mib, VString& name) const {
    name.Clear();
    if (const VCharSetRow* row = FindRow([mib](const VCharSetRow& r) { return r.fMIBEnum == mib; }))
        name.FromCString(row->fName);
}

// Rows flagged fWeb in table order, with names and charSets kept parallel; a set on several
// flagged rows appears once per row.
void VTextConverters::EnumWebCharsets(std::vector<VString>& names, std::vector<CharSet>& charSets) const {
    names.clear();
    charSets.clear();
    for (const VCharSetRow* row = kCharSetTable; row->fName != nullptr; ++row) {
        if (!row->fWeb) continue;
        names.emplace_back(row->fName);
        charSets.push_back(row->fCharSet);
    }
}

void VTextConverters::EnumCharsets(std::vector<VString>& names, std::vector<CharSet>& charSets) const {
    names.clear();
    charSets.clear();
    for (const VCharSetRow* row = kCharSetTable; row->fName != nullptr; ++row) {
        // A row opens a new entry when its set differs from the row before it.
        if (row != kCharSetTable && row[-1].fCharSet == row->fCharSet) continue;
        // Sorted insertion by case-insensitive name; charSets takes the same index, so both
        // vectors stay parallel. A set whose rows are not adjacent appears once per run.
        auto at = std::lower_bound(names.begin(), names.end(), row->fName,
                                   [](const VString& name, const char* key) { return CompareNoCase(name, key) < 0; });
        size_t index = size_t(at - names.begin());
        names.emplace(at, row->fName);
        charSets.insert(charSets.begin() + ptrdiff_t(index), row->fCharSet);
    }
}

// ---- Byte-order marks and guessing

bool VTextConverters::ParseBOM(const void* bytes, size_t size, size_t* bomLength, CharSet* charSet) {
    const auto* b = static_cast<const uchar*>(bytes);
    CharSet found = VTC_Unknown;
    size_t length = 0;
    if (b != nullptr) {
        // UTF-32 marks are tested before UTF-16 ones because the little-endian UTF-32 mark begins
        // with the little-endian UTF-16 one. FF FE 00 00 thus answers VTC_UTF_32_LittleEndian with
        // length 4.
        if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            found = VTC_UTF_8;
            length = 3;
        } else if (size >= 4 && b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) {
            found = VTC_UTF_32_BigEndian;
            length = 4;
        } else if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) {
            found = VTC_UTF_32_LittleEndian;
            length = 4;
        } else if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
            found = VTC_UTF_16_BigEndian;
            length = 2;
        } else if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
            found = VTC_UTF_16_LittleEndian;
            length = 2;
        }
    }
    // Both outputs are written even without a mark (0 and VTC_Unknown), and a null bytes pointer
    // counts as no mark.
    if (bomLength != nullptr) *bomLength = length;
    if (charSet != nullptr) *charSet = found;
    return length > 0;
}

// Answers one of the static marks above, which the caller must not free; other sets answer null
// and length 0.
const uchar* VTextConverters::GetBOMForCharSet(CharSet charSet, size_t* length) {
    const uchar* bom = nullptr;
    size_t size = 0;
    switch (charSet) {
    case VTC_UTF_16_BigEndian:
        bom = kBOMUTF16BE, size = sizeof(kBOMUTF16BE);
        break;
    case VTC_UTF_16_LittleEndian:
        bom = kBOMUTF16LE, size = sizeof(kBOMUTF16LE);
        break;
    case VTC_UTF_32_BigEndian:
        bom = kBOMUTF32BE, size = sizeof(kBOMUTF32BE);
        break;
    case VTC_UTF_32_LittleEndian:
        bom = kBOMUTF32LE, size = sizeof(kBOMUTF32LE);
        break;
    case VTC_UTF_8:
        bom = kBOMUTF8, size = sizeof(kBOMUTF8);
        break;
    default:
        break;
    }
    if (length != nullptr) *length = size;
    return bom;
}

// Empty input counts as UTF-8 before bytes is checked, so (nullptr, 0) answers true. The whole
// text is read and must end between characters: a lone trailing 0xC3 ends in state 2 and answers
// false.
bool VTextConverters::DetectUTF8(const uchar* bytes, int32 n) {
    if (n < 1) return true;
    if (bytes == nullptr) return false;
    return RunUTF8Automaton(bytes, size_t(n)) == kAccept;
}

bool VTextConverters::GuessCharsetWithNoBom(const void* bytes, int32 size, CharSet* ioCharSet, bool testUTF8) {
    const auto* b = static_cast<const uchar*>(bytes);
    // *ioCharSet is both the caller's hint and the result; it changes only when true is answered.
    if (size < 1 || b == nullptr || ioCharSet == nullptr) return false;
    CharSet guess = VTC_Unknown;
    if (size >= 4) {
        auto ascii = [](uchar c) { return c >= 1 && c <= 127; };
        // Where the zero bytes fall decides: 00 41 00 42 guesses big-endian UTF-16 and 41 00 42 00
        // little-endian. The third test turns a UTF-16 hint into UTF-8 when the first four bytes
        // hold no 0 and no high-bit byte.
        if (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0) {
            guess = VTC_UTF_16_BigEndian;
        } else if (b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) {
            guess = VTC_UTF_16_LittleEndian;
        } else if ((*ioCharSet == VTC_UTF_16_BigEndian || *ioCharSet == VTC_UTF_16_LittleEndian) && ascii(b[0]) &&
                   ascii(b[1]) && ascii(b[2]) && ascii(b[3])) {
            guess = VTC_UTF_8;
        }
    }
    // A sample that passes replaces any guess from the first four bytes; a failing one keeps that
    // guess.
    if (testUTF8) {
        // For size 5000 the sample is 2048 bytes. If its last byte starts a two-byte character,
        // the automaton ends in state 2: cut but not rejected, so UTF-8 is guessed. For size 100
        // the whole text is read and must end in kAccept.
        int32 sample = std::min(size, kGuessSampleBytes);
        uint8 state = RunUTF8Automaton(b, size_t(sample));
        // A sample cut short of the text may end inside a character: only a rejection counts against UTF-8.
        bool cut = sample < size;
        if (state == kAccept || (cut && state != kReject)) guess = VTC_UTF_8;
    }
    if (guess == VTC_Unknown) return false;
    *ioCharSet = guess;
    return true;
}

} // namespace vela
