/*
 * Exercises the text converter registry reached through VTextConverters::Get(): one instance
 * across threads, shared converters that are retained and released versus converters made fresh
 * per request, and round trips through UTF-16, UTF-32, UTF-8 and two Mac sets. It also covers the
 * lookup table that maps names, aliases, character sets and MIB numbers both ways, the
 * byte-order-mark parser and writer, and the UTF-8 detector and charset guesser. Each converter a
 * test retains is released again, so reference counts stay balanced for the tests that follow. The
 * small helpers copy a VString into standard strings for comparison.
 */
#include "core/VTextConverters.h"

#include "core/VMemoryBuffer.h"
#include "core/VString.h"
#include "core/VTextConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

// Copies exactly GetLength() units rather than stopping at a terminator, so embedded NULs and
// surrogate pairs compare unit for unit.
std::u16string Units(const VString& text) {
    return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

// Keeps only the low byte of each unit, so the result is only meaningful for ASCII text such as
// charset names.
std::string Narrow(const VString& text) {
    std::string out;
    for (int32 i = 0; i < text.GetLength(); ++i)
        out.push_back(char(text.GetCPointer()[i]));
    return out;
}

// The detector takes unsigned bytes; this only reinterprets a literal's pointer for it.
const uchar* U(const char* bytes) {
    return reinterpret_cast<const uchar*>(bytes);
}

VTextConverters& Registry() {
    return *VTextConverters::Get();
}

// ---- Registry

TEST(VTextConvertersRegistry, GetAnswersOneInstanceToEveryThread) {
    // Each of the eight threads writes only its own slot, and all are joined before any slot is
    // read, so the comparison sees every write.
    std::vector<VTextConverters*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = VTextConverters::Get(); });
    for (std::thread& thread : threads)
        thread.join();
    for (VTextConverters* instance : seen)
        EXPECT_EQ(instance, VTextConverters::Get());
}

TEST(VTextConvertersRegistry, SharedUnicodeConvertersAreRetained) {
    VToUnicodeConverter* utf8 = Registry().GetStdLibToUnicodeConverter();
    // The converter may already be held elsewhere, so the count is compared against this baseline
    // rather than a fixed number.
    int32 before = utf8->GetRefCount();
    // Retaining UTF-8 must return the very object the standard-library getter hands out and add
    // exactly one reference; Release must take exactly that one back.
    VToUnicodeConverter* retained = Registry().RetainToUnicodeConverter(VTC_UTF_8);
    EXPECT_EQ(retained, utf8);
    EXPECT_EQ(utf8->GetRefCount(), before + 1);
    retained->Release();
    EXPECT_EQ(utf8->GetRefCount(), before);

    VFromUnicodeConverter* from = Registry().RetainFromUnicodeConverter(VTC_UTF_8);
    EXPECT_EQ(from, Registry().GetStdLibFromUnicodeConverter());
    from->Release();

    // These sets are served by one shared object, so two retains give the same pointer.
    for (CharSet shared :
         {VTC_UTF_16_BigEndian, VTC_UTF_16_LittleEndian, VTC_UTF_32_LittleEndian, VTC_UTF_32_Raw_LittleEndian}) {
        VToUnicodeConverter* a = Registry().RetainToUnicodeConverter(shared);
        VToUnicodeConverter* b = Registry().RetainToUnicodeConverter(shared);
        EXPECT_EQ(a, b) << shared;
        a->Release();
        b->Release();
    }
    // These sets get a new converter on every retain, so the two pointers differ, yet each one
    // must still be usable.
    for (CharSet fresh : {VTC_UTF_32_BigEndian, VTC_UTF_32_Raw_BigEndian, VTC_SystemDefault, VTC_Win1252}) {
        VToUnicodeConverter* a = Registry().RetainToUnicodeConverter(fresh);
        VToUnicodeConverter* b = Registry().RetainToUnicodeConverter(fresh);
        EXPECT_NE(a, b) << fresh;
        EXPECT_TRUE(a->IsValid()) << fresh;
        a->Release();
        b->Release();
    }
}

TEST(VTextConvertersRegistry, ConvertersServeSeveralThreadsAtOnce) {
    // The shared converters keep no state between calls; the others are made per request.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            // Even threads use the shared UTF-8 converter and odd threads the per-request
            // system-default one, so both kinds run concurrently.
            CharSet charSet = t % 2 == 0 ? VTC_UTF_8 : VTC_SystemDefault;
            std::u16string expected;
            for (int i = 0; i < 200; ++i)
                expected += u"caf\u00E9 \u65E5\U0001F600 ";
            for (int round = 0; round < 50; ++round) {
                VString text(expected.c_str());
                VMemoryBuffer<1024, 2, 1048576> bytes;
                if (!text.ToBuffer(bytes, charSet)) ++failures;
                VString back;
                if (!Registry().ConvertToVString(bytes.GetDataPtr(), bytes.GetDataSize(), charSet, back) ||
                    Units(back) != expected)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(VTextConvertersRegistry, UnknownSetsGiveAVoidConverterNeverNull) {
    // Values the registry does not know must still yield objects, never null, that report
    // themselves invalid.
    for (CharSet charSet : {VTC_Unknown, CharSet(12), CharSet(99999)}) {
        VToUnicodeConverter* to = Registry().RetainToUnicodeConverter(charSet);
        VFromUnicodeConverter* from = Registry().RetainFromUnicodeConverter(charSet);
        ASSERT_NE(to, nullptr);
        ASSERT_NE(from, nullptr);
        EXPECT_FALSE(to->IsValid()) << charSet;
        EXPECT_FALSE(from->IsValid()) << charSet;
        VString text;
        // A null consumed-count pointer is accepted; the conversion fails and must leave the
        // output text empty.
        EXPECT_FALSE(to->ConvertString("abc", 3, nullptr, text));
        EXPECT_TRUE(text.IsEmpty());
        to->Release();
        from->Release();
    }
}

// Perl's Encode is the reference for the Mac sets ICU lacks: per upper-half byte, the units it decodes to and,
// for a single character, the bytes it writes that character back as. Empty when Perl or the module is missing.
std::vector<std::string> PerlMacTable(const char* encoding) {
    // The Perl one-liner loops over bytes 0x80 to 0xFF, decodes each byte alone, encodes the
    // result back, and prints one line per byte: the decoded code points as four-digit hex, a bar,
    // then the written-back bytes as two-digit hex. Its error output is discarded.
    std::string command = std::string("/usr/bin/perl -MEncode -e 'for $b (0x80..0xFF) { my $s = Encode::decode(\"") +
                          encoding + "\", chr($b)); my $w = Encode::encode(\"" + encoding +
                          "\", $s); print join(\" \", map { sprintf \"%04X\", ord } split //, $s), \"|\", "
                          "join(\" \", map { sprintf \"%02X\", ord } split //, $w), \"\\n\" }' 2>/dev/null";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[256];
    while (fgets(line, sizeof(line), pipe) != nullptr)
        lines.emplace_back(line, strcspn(line, "\n"));
    // A failing exit status, as when the Encode module is absent, empties the result, so the
    // caller sees fewer than 128 lines and skips.
    if (pclose(pipe) != 0) lines.clear();
    return lines;
}

// Formats each unit with the given printf format and joins them with single spaces, matching the
// layout of the Perl lines; eight characters hold four hex digits plus the terminator.
std::string Hex(const std::u16string& units, const char* format) {
    std::string out;
    char item[8];
    for (char16_t unit : units) {
        snprintf(item, sizeof(item), format, unsigned(unit));
        out += (out.empty() ? "" : " ") + std::string(item);
    }
    return out;
}

TEST(VTextConvertersRegistry, MacArabicAndHebrewAgreeWithPerlOnEveryByte) {
    for (auto [charSet, name] : {std::pair{VTC_MacArabic, "MacArabic"}, std::pair{VTC_MacHebrew, "MacHebrew"}}) {
        std::vector<std::string> perl = PerlMacTable(name);
        // The whole test is skipped rather than failed when there is no reference table to compare
        // against.
        if (perl.size() != 128) GTEST_SKIP() << "Perl with its Encode module is needed as the reference table";
        VToUnicodeConverter* to = Registry().RetainToUnicodeConverter(charSet);
        VFromUnicodeConverter* from = Registry().RetainFromUnicodeConverter(charSet);
        ASSERT_TRUE(to->IsValid() && from->IsValid()) << name;
        // All 256 bytes are decoded; the lower half is only checked against itself because Perl
        // was asked for the upper half alone.
        for (int byte = 0; byte < 256; ++byte) {
            uchar in = uchar(byte);
            VString text;
            ASSERT_TRUE(to->ConvertString(&in, 1, nullptr, text));
            std::u16string units = Units(text);
            // Eight bytes leave room for what a single decoded character writes back; only the
            // first `written` bytes are compared.
            std::vector<uchar> back(8);
            size_t written = 0;
            from->Convert(units.data(), int32(units.size()), nullptr, back.data(), back.size(), &written);
            // The bytes are widened into a u16string so Hex can format them the same way it
            // formats units.
            std::u16string backBytes(back.begin(), back.begin() + std::ptrdiff_t(written));
            if (byte < 0x80) {
                // ASCII decodes as itself in both sets.
                EXPECT_EQ(units, std::u16string(1, char16_t(byte))) << name << " " << byte;
                continue;
            }
            // Row 0 of the Perl table belongs to byte 0x80; the text before the bar holds the
            // expected units and the text after it holds the expected bytes.
            std::string expectUnits = perl[size_t(byte - 0x80)].substr(0, perl[size_t(byte - 0x80)].find('|'));
            std::string perlBack = perl[size_t(byte - 0x80)].substr(perl[size_t(byte - 0x80)].find('|') + 1);
            EXPECT_EQ(Hex(units, "%04X"), expectUnits) << name << " byte " << byte;
            // A character that is also ASCII is written as ASCII; a sequence Perl cannot write back returns to
            // its byte; every other character goes back as Perl writes it.
            if (units.size() == 1 && units[0] < 0x80)
                EXPECT_EQ(backBytes, std::u16string(1, units[0])) << name << " byte " << byte;
            else if (units.size() > 1)
                EXPECT_EQ(backBytes, std::u16string(1, char16_t(byte))) << name << " byte " << byte;
            else
                EXPECT_EQ(Hex(backBytes, "%02X"), perlBack) << name << " byte " << byte;
        }
        to->Release();
        from->Release();
    }
}

TEST(VTextConvertersRegistry, MacArabicWritesMissingCharactersAsAQuestionMark) {
    VFromUnicodeConverter* from = Registry().RetainFromUnicodeConverter(VTC_MacArabic);
    // The middle unit has no byte in MacArabic; it must become '?' while the call still succeeds
    // and still counts all three units as consumed.
    const UniChar text[] = {u'a', 0x05D0, 0x0627};
    // Four output bytes leave one spare, which shows that exactly three are written.
    uchar out[4] = {};
    size_t written = 0;
    int32 consumed = 0;
    EXPECT_TRUE(from->Convert(text, 3, &consumed, out, sizeof(out), &written));
    EXPECT_EQ(consumed, 3);
    ASSERT_EQ(written, 3u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], '?');
    EXPECT_EQ(out[2], 0xC7); // Arabic alef
    from->Release();
}

TEST(VTextConvertersRegistry, EveryByteOrderRoundTrips) {
    // Three code points but four UTF-16 units, because the last one is a surrogate pair; the
    // UTF-32 rows are therefore 12 bytes and the raw rows, which keep the two surrogates as
    // separate units, 16 bytes.
    const std::u16string text = u"A\u00E9\U0001F600";
    struct Case {
        CharSet charSet;
        std::string bytes;
    };
    const Case cases[] = {
        {VTC_UTF_16_BigEndian, std::string("\0A\0\xE9\xD8\x3D\xDE\x00", 8)},
        {VTC_UTF_16_LittleEndian, std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8)},
        {VTC_UTF_32_BigEndian, std::string("\0\0\0A\0\0\0\xE9\0\x01\xF6\x00", 12)},
        {VTC_UTF_32_LittleEndian, std::string("A\0\0\0\xE9\0\0\0\x00\xF6\x01\0", 12)},
        {VTC_UTF_32_Raw_BigEndian, std::string("\0\0\0A\0\0\0\xE9\0\0\xD8\x3D\0\0\xDE\x00", 16)},
        {VTC_UTF_32_Raw_LittleEndian, std::string("A\0\0\0\xE9\0\0\0\x3D\xD8\0\0\x00\xDE\0\0", 16)},
        {VTC_UTF_8, "A\xC3\xA9\xF0\x9F\x98\x80"},
        {VTC_SystemDefault, "A\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        VString decoded;
        EXPECT_TRUE(Registry().ConvertToVString(c.bytes.data(), c.bytes.size(), c.charSet, decoded)) << c.charSet;
        EXPECT_EQ(Units(decoded), text) << c.charSet;

        VString source(text.c_str());
        // 32 bytes is more than the largest 16-byte case needs; only the first `produced` bytes
        // are compared.
        std::string out(32, '\0');
        int32 consumed = 0;
        size_t produced = 0;
        EXPECT_TRUE(Registry().ConvertFromVString(source, &consumed, out.data(), out.size(), &produced, c.charSet));
        // The consumed count is in UTF-16 units, so it must be 4 for every set.
        EXPECT_EQ(consumed, int32(text.size())) << c.charSet;
        EXPECT_EQ(out.substr(0, produced), c.bytes) << c.charSet;
    }
}

TEST(VTextConvertersRegistry, ConvertToVStringEmptiesTheTextFirst) {
    VString text("old");
    // The expectation shows the first two bytes decoding to one unit, which replaces "old" instead
    // of being appended to it, while the dangling third byte makes the call fail.
    EXPECT_FALSE(Registry().ConvertToVString("A\0B", 3, VTC_UTF_16, text)); // an odd byte count
    EXPECT_EQ(Units(text), u"A");
    EXPECT_TRUE(Registry().ConvertToVString("", 0, VTC_UTF_8, text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(VTextConvertersRegistry, WideLiteralsGoThroughTheRawForm) {
    // A wchar_t literal must end up as the same UTF-16 units as the matching char16_t text.
    VString wide(L"w\u00E9");
    EXPECT_EQ(Units(wide), u"w\u00E9");
}

TEST(VTextConvertersRegistry, StringsDecodeSplitUTF8ThroughTheSharedConverter) {
    VString text;
    // The return is the number of bytes used: the incomplete three-byte sequence at the end is
    // left out, so the caller has to resend those bytes together with the rest of the character.
    EXPECT_EQ(text.FromBlock("ab\xE2\x82", 4, VTC_UTF_8), 2u);
    EXPECT_EQ(Units(text), u"ab");
    EXPECT_EQ(text.AppendBlock("\xE2\x82\xAC", 3, VTC_UTF_8), 3u);
    EXPECT_EQ(Units(text), u"ab\u20AC");

    VMemoryBuffer<1024, 2, 1048576> buffer;
    EXPECT_TRUE(text.ToBuffer(buffer, VTC_UTF_8));
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetDataPtr()), buffer.GetDataSize()), "ab\xE2\x82\xAC");
}

// ---- Table lookups

TEST(VTextConvertersTable, LooksUpNamesSetsAndMIBNumbers) {
    struct NameCase {
        const char* name;
        CharSet charSet;
        int32 mib;
    };
    // Rows check matching that ignores case, alias names, the first row winning when two rows
    // share a name, and rejection of empty, prefix and overlong names.
    const NameCase byName[] = {
        {"latin1", VTC_ISO8859_1, 4},
        {"LATIN1", VTC_ISO8859_1, 4},
        {"utf-8", VTC_UTF_8, 106},
        {"Shift_JIS", VTC_ShiftJIS, 17},
        {"csShiftJIS", VTC_ShiftJIS, 17},
        {"x-mac-ce", VTC_MacCE, 1250},           // the first of two rows wins
        {"x-mac-chinesesimp", VTC_GB2312, 2025}, // likewise
        {"windows-936", VTC_GBK, 113},
        {"ucs-4be", VTC_UTF_32_BigEndian, 1018},
        {"ISO_8859-1:1987", VTC_ISO8859_1, 4},
        {"nothing", VTC_Unknown, 0},
        {"", VTC_Unknown, 0},
        {"UTF-", VTC_Unknown, 0},
        {"UTF-88", VTC_Unknown, 0},
    };
    for (const NameCase& c : byName) {
        // The same name is run through all three lookups, which must agree whenever the table
        // itself lists the name.
        EXPECT_EQ(Registry().GetCharSetFromName(VString(c.name)), c.charSet) << c.name;
        EXPECT_EQ(Registry().GetMIBEnumFromName(VString(c.name)), c.mib) << c.name;
        EXPECT_EQ(Registry().GetCharSetFromNameOrAlias(VString(c.name)), c.charSet) << c.name;
    }
    // Names the table does not list, found through ICU's aliases of the same converter.
    const NameCase byAlias[] = {
        {"UTF8", VTC_UTF_8, 0},    {"cp1252", VTC_Win1252, 0},    {"ibm-819", VTC_ISO8859_1, 0},
        {"KOI-9", VTC_Unknown, 0}, {"caf\u00E9", VTC_Unknown, 0},
    };
    for (const NameCase& c : byAlias) {
        // Names the table lacks fail the plain lookup, and only the alias lookup may find them.
        EXPECT_EQ(Registry().GetCharSetFromName(VString(c.name)), VTC_Unknown) << c.name;
        EXPECT_EQ(Registry().GetCharSetFromNameOrAlias(VString(c.name)), c.charSet) << c.name;
    }

    struct SetCase {
        CharSet charSet;
        const char* name;
        int32 mib;
    };
    // Set to name is not the exact inverse of name to set: VTC_MacCE2 answers "x-mac-ce" with its
    // own MIB number, while that name looks up VTC_MacCE.
    const SetCase bySet[] = {
        {VTC_ISO8859_1, "ISO-8859-1", 4},
        {VTC_UTF_8, "UTF-8", 106},
        {VTC_UTF_32_LittleEndian, "UCS4", 1017},
        {VTC_MacCE2, "x-mac-ce", 1257},
        {VTC_MacChineseSimplified, "x-mac-chinesesimp", 2025},
        {VTC_US_ASCII, "US-ASCII", 3},
        {VTC_MacChineseTraditional, "", 0}, // not in the table
    };
    for (const SetCase& c : bySet) {
        // Prefilled so the test shows that the lookup overwrites the name, and empties it when the
        // set is missing.
        VString name("previous");
        Registry().GetNameFromCharSet(c.charSet, name);
        EXPECT_EQ(Narrow(name), c.name) << c.charSet;
        EXPECT_EQ(Registry().GetMIBEnumFromCharSet(c.charSet), c.mib) << c.charSet;
    }

    // MIB 2025 belongs to two rows, and the GB2312 one is found first.
    EXPECT_EQ(Registry().GetCharSetFromMIBEnum(2025), VTC_GB2312);
    EXPECT_EQ(Registry().GetCharSetFromMIBEnum(39), VTC_ISO2022JP);
    EXPECT_EQ(Registry().GetCharSetFromMIBEnum(424242), VTC_Unknown);
    VString name("previous");
    Registry().GetNameFromMIBEnum(106, name);
    EXPECT_EQ(Narrow(name), "UTF-8");
    // MIB 0 matches no row, and the stale name must be cleared.
    Registry().GetNameFromMIBEnum(0, name);
    EXPECT_TRUE(name.IsEmpty());
}

TEST(VTextConvertersTable, WebCharsetsComeInTableOrder) {
    // One stale entry is placed in each vector to prove the enumeration replaces their contents
    // instead of adding to them.
    std::vector<VString> names{VString("stale")};
    std::vector<CharSet> charSets{VTC_UTF_7};
    Registry().EnumWebCharsets(names, charSets);
    ASSERT_EQ(names.size(), 21u);
    ASSERT_EQ(charSets.size(), names.size());
    EXPECT_EQ(Narrow(names[0]), "UTF-8");
    EXPECT_EQ(charSets[0], VTC_UTF_8);
    EXPECT_EQ(Narrow(names[3]), "Shift_JIS");
    EXPECT_EQ(Narrow(names.back()), "GBK");
    EXPECT_EQ(charSets.back(), VTC_GBK);
    // Each listed web name must look up the set it is listed with.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Registry().GetCharSetFromName(names[i]), charSets[i]);
}

TEST(VTextConvertersTable, AllCharsetsAreSortedWithTheirSets) {
    std::vector<VString> names;
    std::vector<CharSet> charSets;
    Registry().EnumCharsets(names, charSets);
    ASSERT_EQ(names.size(), 56u); // one entry per run of rows of the same set
    ASSERT_EQ(charSets.size(), names.size());
    // Names are compared in lower case, so the ordering checked is case-insensitive.
    auto lower = [](const VString& text) {
        std::string s = Narrow(text);
        std::transform(s.begin(), s.end(), s.begin(), [](char c) { return char(std::tolower(uchar(c))); });
        return s;
    };
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LE(lower(names[i - 1]), lower(names[i])) << i;
    EXPECT_EQ(Narrow(names[0]), "Big5");
    // Answers -1 when the name is not listed, so an absent name cannot be mistaken for a real set.
    auto find = [&](const char* wanted) {
        for (size_t i = 0; i < names.size(); ++i)
            if (Narrow(names[i]) == wanted) return int32(charSets[i]);
        return -1;
    };
    EXPECT_EQ(find("MacCE"), VTC_MacCE);
    EXPECT_EQ(find("x-mac-ce"), VTC_MacCE2);
    EXPECT_EQ(find("x-mac-chinesesimp"), VTC_MacChineseSimplified);
    EXPECT_EQ(find("ISO-8859-1"), VTC_ISO8859_1);
    EXPECT_EQ(find("latin1"), -1); // an alias inside a run
}

// ---- Byte-order marks

TEST(VTextConvertersBOM, ParsesMarksLongestFirst) {
    struct Case {
        std::string bytes;
        bool found;
        CharSet charSet;
        size_t length;
    };
    // The four-byte little-endian UTF-32 mark begins with the UTF-16 one, so it must be tried
    // first; with only three bytes, as in the third row, the UTF-16 mark wins. Two of the three
    // UTF-8 mark bytes match nothing.
    const Case cases[] = {
        {std::string("\xFF\xFE\0\0A\0", 6), true, VTC_UTF_32_LittleEndian, 4},
        {std::string("\xFF\xFE"
                     "A\0",
                     4),
         true, VTC_UTF_16_LittleEndian, 2},
        {std::string("\xFF\xFE\0", 3), true, VTC_UTF_16_LittleEndian, 2},
        {std::string("\0\0\xFE\xFF", 4), true, VTC_UTF_32_BigEndian, 4},
        {"\xFE\xFF", true, VTC_UTF_16_BigEndian, 2},
        {"\xEF\xBB\xBFx", true, VTC_UTF_8, 3},
        {"\xEF\xBB", false, VTC_Unknown, 0},
        {"abc", false, VTC_Unknown, 0},
        {"", false, VTC_Unknown, 0},
    };
    for (const Case& c : cases) {
        // Sentinels show that a failed parse resets the length to 0 and the set to unknown.
        size_t length = 99;
        CharSet charSet = VTC_MacRoman;
        EXPECT_EQ(VTextConverters::ParseBOM(c.bytes.data(), c.bytes.size(), &length, &charSet), c.found);
        EXPECT_EQ(charSet, c.charSet) << c.bytes.size();
        EXPECT_EQ(length, c.length) << c.bytes.size();
    }
}

TEST(VTextConvertersBOM, GivesTheMarkOfEachSet) {
    struct Case {
        CharSet charSet;
        std::string bytes;
    };
    const Case cases[] = {
        {VTC_UTF_16_BigEndian, "\xFE\xFF"},
        {VTC_UTF_16_LittleEndian, "\xFF\xFE"},
        {VTC_UTF_32_BigEndian, std::string("\0\0\xFE\xFF", 4)},
        {VTC_UTF_32_LittleEndian, std::string("\xFF\xFE\0\0", 4)},
        {VTC_UTF_8, "\xEF\xBB\xBF"},
        {VTC_ISO8859_1, ""},
        {VTC_UTF_32_Raw_LittleEndian, ""},
    };
    for (const Case& c : cases) {
        size_t length = 99;
        // Sets without a mark, including the raw UTF-32 forms, answer null with a length of 0.
        const uchar* bom = VTextConverters::GetBOMForCharSet(c.charSet, &length);
        ASSERT_EQ(length, c.bytes.size()) << c.charSet;
        EXPECT_EQ(bom == nullptr, c.bytes.empty());
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bom), length), c.bytes);
            CharSet parsed = VTC_Unknown;
            // Every mark handed out must parse back to the set that gave it; the same variable
            // carries the length in and out.
            EXPECT_TRUE(VTextConverters::ParseBOM(bom, length, &length, &parsed));
            EXPECT_EQ(parsed, c.charSet);
        }
    }
}

// ---- UTF-8 detection and guessing

TEST(VTextConvertersDetect, AcceptsExactlyWellFormedUTF8) {
    struct Case {
        std::string bytes;
        bool utf8;
    };
    // The accepted rows sit at the edges of each sequence length's valid range, and each rejected
    // row sits just beyond one of them; the two longer rows put the fault after a first block of
    // sixteen ASCII bytes.
    const Case cases[] = {
        {"", true},
        {"plain ascii text that is longer than a block", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {std::string("a\0b", 3), true},
        {"\xC0\x80", false}, // overlong
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},     // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF0\x80\x80\x80", false}, // overlong
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},
        {"\xC3\x41", false},
        {"\xE2\x82", false}, // ends inside a character
        {"abcdefghijklmnop\xE2\x82", false},
        {"abcdefghijklmnop\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VTextConverters::DetectUTF8(U(c.bytes.data()), int32(c.bytes.size())), c.utf8) << c.bytes;
    // A null pointer with a zero length counts as UTF-8.
    EXPECT_TRUE(VTextConverters::DetectUTF8(nullptr, 0));
    // A negative length is expected to report UTF-8 whatever the byte is.
    EXPECT_TRUE(VTextConverters::DetectUTF8(U("\xFF"), -1));
}

TEST(VTextConvertersGuess, GuessesFromTheLeadingBytes) {
    struct Case {
        std::string bytes;
        CharSet start;
        bool testUTF8;
        bool guessed;
        CharSet result;
    };
    // With testUTF8 off, four ASCII bytes turn a UTF-16 guess into UTF-8 but leave ISO8859-1
    // alone; three bytes are too few to change anything; zeros at even or odd positions choose the
    // UTF-16 byte order. With testUTF8 on, valid UTF-8 wins even over zero-byte patterns, and
    // empty input is not guessed.
    const Case cases[] = {
        {"abcd", VTC_UTF_16_LittleEndian, false, true, VTC_UTF_8},
        {"abcd", VTC_UTF_16_BigEndian, false, true, VTC_UTF_8},
        {"abcd", VTC_ISO8859_1, false, false, VTC_ISO8859_1},
        {"abc", VTC_UTF_16_LittleEndian, false, false, VTC_UTF_16_LittleEndian},
        {std::string("\0A\0B", 4), VTC_ISO8859_1, false, true, VTC_UTF_16_BigEndian},
        {std::string("A\0B\0", 4), VTC_ISO8859_1, false, true, VTC_UTF_16_LittleEndian},
        {"", VTC_ISO8859_1, true, false, VTC_ISO8859_1},
        {"h\xC3\xA9llo", VTC_ISO8859_1, true, true, VTC_UTF_8},
        {"h\xE9llo", VTC_ISO8859_1, true, false, VTC_ISO8859_1},
        {"ab", VTC_ISO8859_1, true, true, VTC_UTF_8},
        {std::string("A\0B\0", 4), VTC_ISO8859_1, true, true, VTC_UTF_8}, // NUL bytes are valid UTF-8
    };
    for (const Case& c : cases) {
        // The charset is in and out: it starts as the caller's guess and stays unchanged whenever
        // the call returns false.
        CharSet charSet = c.start;
        EXPECT_EQ(VTextConverters::GuessCharsetWithNoBom(c.bytes.data(), int32(c.bytes.size()), &charSet, c.testUTF8),
                  c.guessed)
            << c.bytes;
        EXPECT_EQ(charSet, c.result) << c.bytes;
    }
}

TEST(VTextConvertersGuess, ASampleCutInsideACharacterStillCountsAsUTF8) {
    // The test reads 2048 bytes; here the last character of the sample continues behind it.
    std::string cut = std::string(2047, 'a') + "\xC3\xA9zz";
    // The 2048-byte sample stops after the lead byte, but the text goes on past it, so the cut is
    // not held against the sample.
    CharSet charSet = VTC_ISO8859_1;
    EXPECT_TRUE(VTextConverters::GuessCharsetWithNoBom(cut.data(), int32(cut.size()), &charSet, true));
    EXPECT_EQ(charSet, VTC_UTF_8);

    // A whole text that ends inside a character is not UTF-8.
    std::string truncated = std::string(2047, 'a') + "\xC3";
    // Here the text is exactly 2048 bytes and ends on the lead byte, so the sample is the whole
    // text.
    charSet = VTC_ISO8859_1;
    EXPECT_FALSE(VTextConverters::GuessCharsetWithNoBom(truncated.data(), int32(truncated.size()), &charSet, true));
    EXPECT_EQ(charSet, VTC_ISO8859_1);

    // A rejected sample is not UTF-8, cut or not.
    std::string rejected = std::string(2046, 'a') + "\xFF\xC3\xA9";
    // The 0xFF byte lies inside the sample and rejects it, whatever follows it.
    charSet = VTC_ISO8859_1;
    EXPECT_FALSE(VTextConverters::GuessCharsetWithNoBom(rejected.data(), int32(rejected.size()), &charSet, true));
    EXPECT_EQ(charSet, VTC_ISO8859_1);
}

} // namespace
} // namespace vela
