/*
 * Tests VString's formatting and number conversions: a printf engine checked against the C
 * library's snprintf, the object conversions %S, %A and %V, buffer reuse when a string is
 * rewritten, and the integer, real, hexadecimal, boolean and four-character writers together with
 * their matching readers. Helpers turn a VString into its UTF-16 units or, for ASCII output, into
 * bytes. CPrintf formats through snprintf, so expected texts come from the C library itself.
 * Randomised tests use fixed seeds, so any failure repeats. The locale test switches LC_NUMERIC to
 * a decimal-comma locale and restores it, and test doubles supply a plain VObject and an
 * international manager whose separator and string comparisons the readers consult.
 */
#include "core/VStringFormat.h"

#include "core/CVSTR.h"
#include "intl/VIntlMgr.h"
#include "support/RecordingRaiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vela {
namespace {

// Takes exactly GetLength units, so the comparison does not depend on any terminator.
std::u16string Units(const VString& text) {
    return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

// The ASCII text of a string (tests compare against C library output).
std::string Bytes(const VString& text) {
    std::string bytes;
    // Each unit is narrowed to its low byte, so only ASCII text survives the conversion intact.
    for (int32 i = 0; i < text.GetLength(); ++i)
        bytes += char(text.GetCPointer()[i]);
    return bytes;
}

template <class... Args> std::string CPrintf(const char* format, Args... args) {
    // The first call, with a null buffer and size 0, only measures; the second writes size
    // characters plus the terminator, which resize then drops.
    int size = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(size_t(size));
    return out;
}

template <class... Args> std::string OurPrintf(const char* format, Args... args) {
    VString text;
    // Printf replaces the text, and its bytes are taken back out for comparison with CPrintf.
    text.Printf(format, args...);
    return Bytes(text);
}

// An object that is neither a string nor a value.
class Plain : public VObject {
public:
    // Writes at most length bytes of its fixed text, sets length to the count written and reports
    // the bytes as UTF-8; %V inserts this dump.
    CharSet DebugDump(char* buffer, int& length) const override {
        static const char kText[] = "plain object";
        length = std::min<int>(length, int(sizeof(kText) - 1));
        std::memcpy(buffer, kText, size_t(length));
        return VTC_UTF_8;
    }
};

// ---- printf engine

TEST(VStringPrintf, StandardConversionsMatchTheCLibrary) {
    // Each line: a format and its arguments, as the C library writes them.
    EXPECT_EQ(OurPrintf("%d items", 3), "3 items");
    // Width, left alignment, explicit plus and space signs, and zero padding placed after the sign
    // of -42.
    EXPECT_EQ(OurPrintf("[%5d|%-5d|%+d|% d|%05d]", 42, 42, 42, 42, -42),
              CPrintf("[%5d|%-5d|%+d|% d|%05d]", 42, 42, 42, 42, -42));
    EXPECT_EQ(OurPrintf("%x %X %#x %o %#o %u", 255u, 255u, 255u, 8u, 8u, 4000000000u),
              CPrintf("%x %X %#x %o %#o %u", 255u, 255u, 255u, 8u, 8u, 4000000000u));
    // Length modifiers narrow the int argument first, so 300 as hh and 70000 as h must wrap
    // exactly as snprintf wraps them.
    EXPECT_EQ(OurPrintf("%hhd %hhu %hd %hu", 300, 300, 70000, 70000),
              CPrintf("%hhd %hhu %hd %hu", 300, 300, 70000, 70000));
    EXPECT_EQ(OurPrintf("%lld %llu %ld", LLONG_MIN, ULLONG_MAX, LONG_MAX),
              CPrintf("%lld %llu %ld", LLONG_MIN, ULLONG_MAX, LONG_MAX));
    EXPECT_EQ(OurPrintf("%jd %zu %td %zd", INTMAX_MIN, SIZE_MAX, PTRDIFF_MIN, ptrdiff_t(-3)),
              CPrintf("%jd %zu %td %zd", INTMAX_MIN, SIZE_MAX, PTRDIFF_MIN, ptrdiff_t(-3)));
    EXPECT_EQ(OurPrintf("%.3d|%.0d|%8.3x", 7, 0, 10u), CPrintf("%.3d|%.0d|%8.3x", 7, 0, 10u));
    // A negative * width means left alignment with width 5, and a negative * precision counts as
    // no precision at all.
    EXPECT_EQ(OurPrintf("%*d|%-*d|%*d", 5, 1, 5, 2, -5, 3), CPrintf("%*d|%-*d|%*d", 5, 1, 5, 2, -5, 3));
    EXPECT_EQ(OurPrintf("%.*d|%.*f|%*.*f", 4, 7, -1, 1.5, 8, 2, 3.14159),
              CPrintf("%.*d|%.*f|%*.*f", 4, 7, -1, 1.5, 8, 2, 3.14159));
    EXPECT_EQ(OurPrintf("%c%5c%-3c|", 'a', 'b', 'c'), CPrintf("%c%5c%-3c|", 'a', 'b', 'c'));
    EXPECT_EQ(OurPrintf("%s|%.2s|%10s|%-10s|%*s", "abc", "abc", "abc", "abc", 4, "x"),
              CPrintf("%s|%.2s|%10s|%-10s|%*s", "abc", "abc", "abc", "abc", 4, "x"));
    // The spelling of a null pointer is whatever this C library writes, so the expected text is
    // taken from it.
    EXPECT_EQ(OurPrintf("%p %p", static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t(0x1234))),
              CPrintf("%p %p", static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t(0x1234))));
    EXPECT_EQ(OurPrintf("%e|%E|%.0e|%g|%G|%#g|%.0g|%a", 12345.678, 1e-10, 2.5, 1e-5, 1e20, 1.0, 0.5, 1.0),
              CPrintf("%e|%E|%.0e|%g|%G|%#g|%.0g|%a", 12345.678, 1e-10, 2.5, 1e-5, 1e20, 1.0, 0.5, 1.0));
    // Infinities, NaN and negative zero, and zero padding combined with a sign.
    EXPECT_EQ(OurPrintf("%f|%F|%f|%e|%+.1f|%08.2f", INFINITY, -INFINITY, NAN, -0.0, 2.25, -3.5),
              CPrintf("%f|%F|%f|%e|%+.1f|%08.2f", INFINITY, -INFINITY, NAN, -0.0, 2.25, -3.5));
    EXPECT_EQ(OurPrintf("%Lf|%.3Le", 1.25L, 1e300L), CPrintf("%Lf|%.3Le", 1.25L, 1e300L));
    // %% writes a single percent sign.
    EXPECT_EQ(OurPrintf("100%% %d%%", 5), "100% 5%");
}

TEST(VStringPrintf, FastRealConversionsAgreeWithTheCLibraryOverManyValues) {
    // A fixed seed makes a failing value repeat. Random bit patterns cover every exponent, and the
    // thousandths cover values near decimal ties.
    std::mt19937_64 random(20240611);
    std::vector<double> values = {0.0,  -0.0,   0.5,     1.5,     2.5,     0.125,   0.375,    1e23,
                                  1e22, 5e-324, DBL_MAX, DBL_MIN, 1.0 / 3, 2.0 / 3, 999.9995, 0.05};
    for (int i = 0; i < 3000; ++i) {
        uint64 bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        // Random bits can form an infinity or a NaN; those are kept out of the list.
        if (std::isfinite(value)) values.push_back(value);
        values.push_back(double(int64(random() % 2000000) - 1000000) / 1000.0); // decimal ties and near-ties
    }
    const char* formats[] = {"%f", "%.3f", "%.0f", "%e", "%.10e", "%E", "%g", "%.17g", "%G", "%.0g", "%.1g"};
    for (const char* format : formats) {
        for (double value : values) {
            // ASSERT stops at the first mismatch, and %a of the value identifies it exactly.
            ASSERT_EQ(OurPrintf(format, value), CPrintf(format, value)) << format << " of " << CPrintf("%a", value);
        }
    }
}

TEST(VStringPrintf, ObjectConversionsInsertTheirTexts) {
    VString name("a");
    Plain plain;
    VString text;
    // %S inserts a VString; a VObject that is not a string is written as the marker shown, and
    // formatting continues.
    text.Printf("%S=%d", &name, 5);
    EXPECT_EQ(Units(text), u"a=5");
    text.Printf("%S=%d", &plain, 5);
    EXPECT_EQ(Units(text), u"@@invalid VString@@=5");
    // %A takes a value, and a VString is one; %V takes any object's DebugDump text. A null pointer
    // gives the VObject marker for all three conversions.
    text.Printf("%A|%A", &name, &plain);
    EXPECT_EQ(Units(text), u"a|@@invalid VValueSingle@@");
    text.Printf("%V|%V", &plain, &name);
    EXPECT_EQ(Units(text), u"plain object|a");
    text.Printf("%S|%A|%V", static_cast<VString*>(nullptr), static_cast<VObject*>(nullptr),
                static_cast<VObject*>(nullptr));
    EXPECT_EQ(Units(text), u"@@invalid VObject@@|@@invalid VObject@@|@@invalid VObject@@");
}

TEST(VStringPrintf, ArgumentsOfEveryTypeMayStandBeforeObjects) {
    VString a("first"), b(u"second \U0001F600");
    VString text;
    // Object arguments mixed with ints, doubles, long doubles, chars and * widths: every argument
    // must still be read from its own place in the list.
    text.Printf("%.2f %S %d %S", 1.5, &a, 7, &b);
    EXPECT_EQ(Units(text), u"1.50 first 7 second \U0001F600");
    text.Printf("%.*f|%S|%*s|%S|%lld|%Lg|%S", 3, 2.0, &a, 4, "x", &b, LLONG_MIN, 0.5L, &a);
    EXPECT_EQ(Units(text), u"2.000|first|   x|second \U0001F600|-9223372036854775808|0.5|first");
    text.Printf("%S%e%S%c%S", &a, 1e100, &b, 'z', &a);
    EXPECT_EQ(Units(text), u"first1.000000e+100second \U0001F600zfirst");
}

TEST(VStringPrintf, MarkersInTextOrArgumentsStayLiteral) {
    VString name("a");
    VString text;
    // Runs of semicolons, whether in the format, in %s arguments or in an inserted string, come
    // out unchanged.
    text.Printf("%s %S %s", ";;;x;;;", &name, ";;;");
    EXPECT_EQ(Units(text), u";;;x;;; a ;;;");
    text.Printf(";;;%S;;;%p;;;", &name, static_cast<void*>(nullptr));
    EXPECT_EQ(Units(text), u";;;a;;;(nil);;;");
    VString markers(";;;%p;;;");
    // An inserted object's text is not formatted again, so the %p inside it stays literal.
    text.Printf("%S-%S", &markers, &name);
    EXPECT_EQ(Units(text), u";;;%p;;;-a");
}

TEST(VStringPrintf, LongOutputsAreNeverCut) {
    std::string big(5000, 'b');
    std::string format(3000, 'f');
    // The format, an argument, a field width and an object each run to thousands of characters,
    // and the whole result must appear.
    format += "%s|%5000d|%S";
    VString object(std::string(4500, 'o').c_str());
    VString text;
    text.Printf(format.c_str(), big.c_str(), 7, &object);
    std::string expected = std::string(3000, 'f') + big + "|" + std::string(4999, ' ') + "7|" + std::string(4500, 'o');
    EXPECT_EQ(Bytes(text), expected);

    // %.3000f of 1.0 is a 1, a point and 3000 zeros: 3002 units.
    text.Printf("%.3000f", 1.0);
    EXPECT_EQ(text.GetLength(), 3002);
}

TEST(VStringPrintf, AppendKeepsPrintfReplaces) {
    VString text("start ");
    // AppendPrintf adds to the existing text while Printf replaces it; the free Printf returns a
    // new string.
    text.AppendPrintf("%d", 1);
    EXPECT_EQ(Units(text), u"start 1");
    text.Printf("%d", 2);
    EXPECT_EQ(Units(text), u"2");
    EXPECT_EQ(Units(Printf("%s-%d", "x", 3)), u"x-3");
}

TEST(VStringPrintf, TheStringItselfMayBeAnArgument) {
    VString text("old");
    // The string is an argument while it is being replaced, and the test expects its old text in
    // the result.
    text.Printf("%S/x", &text);
    EXPECT_EQ(Units(text), u"old/x");
    text.AppendPrintf("+%S", &text);
    EXPECT_EQ(Units(text), u"old/x+old/x");

    VString large(std::string(100, 'L').c_str());
    // copy shares the buffer, so formatting large must not write into it: copy keeps its 100 Ls.
    VString copy(large); // shares the buffer
    large.Printf("%A!", &large);
    EXPECT_EQ(Bytes(large), std::string(100, 'L') + "!");
    EXPECT_EQ(Bytes(copy), std::string(100, 'L'));
}

TEST(VStringPrintf, OutputBytesAreReadAsUTF8) {
    VString text;
    // Bytes from the format and from %s are read as UTF-8, as the expected text shows; %ls takes a
    // wide string.
    text.Printf("caf\xC3\xA9 %s %c", "\xE2\x82\xAC", 'x');
    EXPECT_EQ(Units(text), u"café € x");
    text.Printf("%ls", L"\u00E9t\u00E9");
    EXPECT_EQ(Units(text), u"été");
}

TEST(VStringPrintf, WritingThroughArgumentsIsRefused) {
    int count = 123;
    VString name("n");
    VString text;
    // %n writes nothing through its pointer, so count keeps 123, and the expected text keeps only
    // the n.
    text.Printf("ab%n%S", &count, &name);
    EXPECT_EQ(Units(text), u"abn");
    EXPECT_EQ(count, 123);
}

TEST(VStringPrintf, UnknownOrIncompleteConversionsAreWrittenAsTheyStand) {
    // An unknown letter, a positional %1$d and a lone trailing % are copied literally, and the
    // following %d takes the first argument, 5.
    EXPECT_EQ(OurPrintf("%y|%d|%", 4), "%y|4|%");
    EXPECT_EQ(OurPrintf("%1$d %d", 5), "%1$d 5");
    // Printf with an empty format still clears the null state, leaving an empty string.
    VString text(true);
    text.Printf("");
    EXPECT_FALSE(text.IsNull());
    EXPECT_TRUE(text.IsEmpty());
}

// What a shell command writes on its standard output and error, without the last line break.
std::string OutputOf(const std::string& command) {
    std::string output;
    // 2>&1 merges error output into the pipe, so a failing command's message is returned too.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return std::string("cannot run ") + command + ": " + std::strerror(errno);
    char buffer[512];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    ::pclose(pipe);
    // Drops one trailing line feed, the usual end of a command's output.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma: an installed one, or one built for the
// test in a private temporary folder, removed once the locale is loaded. Empty when it did, else why not.
std::string UseCommaLocale() {
    // An installed decimal-comma locale is used first; building one is the fallback.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return std::string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed to it.
    std::string folder = testing::TempDir() + "vela-locale-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return std::string("no folder to build a locale in: ") + std::strerror(errno);
    // The output of localedef is kept so that it can explain a failure in the skip message.
    const std::string built = OutputOf("localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8'");
    // LOCPATH makes the C library look in the built folder for the setlocale call below.
    setenv("LOCPATH", folder.c_str(), 1);
    const bool found = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH"); // the locale is loaded; later locale calls must not look there
    std::error_code ignored;
    // Removal errors are ignored, so a leftover folder does not fail the test.
    std::filesystem::remove_all(folder, ignored);
    if (found) return std::string();
    return "no locale with a decimal comma is installed, and localedef could not build one: " + built;
}

TEST(VStringPrintf, NumbersIgnoreTheCLocale) {
    // Copied into a std::string because the returned pointer may be overwritten by the next
    // setlocale call.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const std::string why = UseCommaLocale();
    // Without such a locale the test is skipped, and the reason is given.
    if (!why.empty()) GTEST_SKIP() << why;
    // Confirms the comma locale is in force before testing that VString ignores it.
    ASSERT_EQ(CPrintf("%.1f", 1.5), "1,5"); // the C library itself now writes a comma

    VString text;
    text.Printf("%.1f %g %5.2f %+.1e %a", 1.5, 0.25, 2.0, 3.0, 0.5);
    std::u16string written = Units(text);
    text.FromReal(1.5);
    std::u16string real = Units(text);
    double read = VString("2.5").GetReal();
    double readComma = VString("2,5").GetReal();
    // Restored before any expectation, so the results are gathered under the comma locale and the
    // process returns to its own locale whatever they show.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_EQ(written, u"1.5 0.25  2.00 +3.0e+00 0x1p-1");
    EXPECT_EQ(real, u"1.5");
    EXPECT_EQ(read, 2.5);
    // The comma is not a decimal separator to the real reader here, so 2,5 reads as 2.
    EXPECT_EQ(readComma, 2.0);
}

// ---- Reset rule

TEST(VStringReset, LargeOrSharedBuffersAreGivenUpSmallOwnOnesKept) {
    // The 100-unit buffer is given up when 5 is written, leaving a capacity under 33.
    VString large(std::string(100, 'x').c_str());
    large.FromLong(5);
    EXPECT_EQ(Units(large), u"5");
    EXPECT_LT(large.GetCapacity(), 33);

    VString small("abcdefgh"); // a 16-unit block, capacity 13
    const UniChar* buffer = small.GetCPointer();
    small.Printf("%d", 12);
    // The small block is owned and unshared, so Printf reuses it and the pointer stays the same.
    EXPECT_EQ(small.GetCPointer(), buffer);
    EXPECT_EQ(Units(small), u"12");

    VString shared("abcdefgh");
    VString copy(shared);
    // copy also holds shared's buffer, so writing a real gives shared a new buffer and copy keeps
    // its text.
    shared.FromReal(0.5);
    EXPECT_EQ(Units(shared), u"0.5");
    EXPECT_EQ(Units(copy), u"abcdefgh");
}

// ---- Number writers

TEST(VStringNumbers, IntegerWriters) {
    struct Case {
        int64 value;
        const char16_t* text;
    };
    // The 32-bit limits, both sides of the two- and three-digit boundaries, and negative values,
    // each written by the append, assign and ToString forms.
    for (Case c : {Case{0, u"0"}, Case{-1, u"-1"}, Case{INT32_MIN, u"-2147483648"}, Case{INT32_MAX, u"2147483647"},
                   Case{1234567, u"1234567"}, Case{-10, u"-10"}, Case{99, u"99"}, Case{100, u"100"}}) {
        // Each case starts with a prefix, so AppendLong is shown to keep the existing text.
        VString text("prefix ");
        text.AppendLong(int32(c.value));
        EXPECT_EQ(Units(text), u"prefix " + std::u16string(c.text));
        text.FromLong(int32(c.value));
        EXPECT_EQ(Units(text), c.text);
        EXPECT_EQ(Units(VString::ToString(int(c.value))), c.text);
    }
    VString text;
    text.FromLong8(INT64_MIN);
    EXPECT_EQ(Units(text), u"-9223372036854775808");
    // AppendLong8 places its digits straight after the existing text, with no separator.
    text.AppendLong8(INT64_MAX);
    EXPECT_EQ(Units(text), u"-92233720368547758089223372036854775807");
    text.FromULong8(UINT64_MAX);
    EXPECT_EQ(Units(text), u"18446744073709551615");
    text.AppendULong8(0);
    EXPECT_EQ(Units(text), u"184467440737095516150");
    EXPECT_EQ(Units(VString::ToString(-5LL)), u"-5");
    EXPECT_EQ(Units(VString::ToString(int64(-6))), u"-6");
    EXPECT_EQ(Units(VString::ToString(7UL)), u"7");
    EXPECT_EQ(Units(VString::ToString(ULLONG_MAX)), u"18446744073709551615");
}

TEST(VStringNumbers, LongWriterMatchesToChars) {
    // Every magnitude and sign, appended to a text whose buffer a copy shares (the copy keeps its text).
    std::mt19937_64 random(11);
    VString text("head ");
    for (int i = 0; i < 5000; ++i) {
        // Shifting by a random 0 to 63 bits spreads values over every magnitude; odd iterations
        // negate them, and the first is INT64_MIN.
        int64 value = int64(random() >> (random() % 64));
        if (i % 2 == 1) value = -value;
        if (i == 0) value = INT64_MIN;
        // before shares text's buffer, so the append must leave before unchanged, and the expected
        // text is built from it.
        VString before(text);
        text.AppendLong8(value);
        char bytes[24];
        std::string digits(bytes, std::to_chars(bytes, bytes + sizeof(bytes), value).ptr);
        ASSERT_EQ(Units(text), Units(before) + std::u16string(digits.begin(), digits.end())) << digits;
        // Resets text once it passes 200 units, so it stays short.
        if (text.GetLength() > 200) text.FromCString("head ");
    }
    // FromByte and FromWord take the lowest value of their 8- and 16-bit types.
    text.FromByte(-128);
    EXPECT_EQ(Units(text), u"-128");
    text.FromWord(-32768);
    EXPECT_EQ(Units(text), u"-32768");
}

// Each count of digits has its own writer: for every count, values with zeros, fives and nines inside.
TEST(VStringNumbers, WritersOfEveryDigitCountMatchToChars) {
    auto expected = [](auto value) {
        char bytes[24];
        char* end = std::to_chars(bytes, bytes + sizeof(bytes), value).ptr;
        return std::u16string(bytes, end);
    };
    uint64 power = 1;
    // power is 10 to the digits-1; for 20 digits the largest value is UINT64_MAX, because 10^20-1
    // does not fit in 64 bits.
    for (int digits = 1; digits <= 20; ++digits, power *= 10) {
        const uint64 largest = digits == 20 ? UINT64_MAX : power * 10 - 1;
        for (uint64 value :
             {power, power + 1, power + power / 2, largest, largest - (power > 1 ? power / 10 - 1 : 0)}) {
            VString text("n=");
            text.AppendULong8(value);
            EXPECT_EQ(Units(text), u"n=" + expected(value)) << value;
            // Values above INT64_MAX have no signed form, so only the unsigned writer sees them.
            if (value > uint64(INT64_MAX)) continue;
            for (int64 signed_ : {int64(value), -int64(value)}) {
                text.FromCString("n=");
                text.AppendLong8(signed_);
                EXPECT_EQ(Units(text), u"n=" + expected(signed_)) << signed_;
            }
        }
    }
}

// The in-place append tests the buffer's owner: a caller's buffer is written where it is, a literal never.
TEST(VStringNumbers, LongWriterWritesOnlyBuffersItMay) {
    UniChar buffer[32] = u"caller ";
    // Wraps the caller's 32-unit array; the 21-unit result fits, so the append must write into
    // that array and keep its pointer.
    VString wrapped(buffer, sizeof(buffer));
    wrapped.AppendLong8(-1234567890123);
    EXPECT_EQ(wrapped.GetCPointer(), buffer);
    EXPECT_EQ(std::u16string(buffer), u"caller -1234567890123");

    static const UniChar kLiteral[] = u"literal ";
    // A CVSTR_struct over a static literal: the append must move to a new buffer and leave the
    // literal untouched.
    CVSTR_struct literal(kLiteral);
    literal.AppendLong8(42);
    EXPECT_NE(literal.GetCPointer(), kLiteral);
    EXPECT_EQ(Units(literal), u"literal 42");
    EXPECT_EQ(std::u16string(kLiteral), u"literal ");

    VString shared("shared ");
    // The room made by EnsureSize is shared with holder, so the append must not use it in place.
    shared.EnsureSize(64);
    VString holder(shared);
    shared.AppendLong8(7);
    EXPECT_EQ(Units(shared), u"shared 7");
    EXPECT_EQ(Units(holder), u"shared ");
}

TEST(VStringNumbers, LongWriterLeavesNullAndWritesLongBuffersInPlace) {
    VString text;
    // A null, clean string: appending a number clears null and sets dirty.
    text.SetNull(true);
    text.SetDirty(false);
    text.AppendLong8(-42);
    EXPECT_FALSE(text.IsNull());
    EXPECT_TRUE(text.IsDirty());
    EXPECT_EQ(Units(text), u"-42");
    // A heap buffer of its own with room left is written in place: the same block, terminated.
    text.FromCString(std::string(300, 'x').c_str());
    // Room for 400 units, so 20 more characters fit in the same block, and the unit after the text
    // must be 0.
    text.EnsureSize(400);
    const UniChar* block = text.GetCPointer();
    text.AppendLong8(INT64_MIN);
    EXPECT_EQ(text.GetCPointer(), block);
    EXPECT_EQ(Units(text), std::u16string(300, u'x') + u"-9223372036854775808");
    EXPECT_EQ(text.GetCPointer()[text.GetLength()], 0);
}

TEST(VStringNumbers, RealWriterIsCPercentPoint14G) {
    struct Case {
        double value;
        const char16_t* text;
    };
    // The expected texts follow %.14G: 14 significant digits, exponent form with a capital E for
    // large or small values, and INF and NAN in capitals.
    for (Case c : {Case{0.1, u"0.1"}, Case{1e20, u"1E+20"}, Case{1.0 / 3, u"0.33333333333333"}, Case{0, u"0"},
                   Case{-0.0, u"-0"}, Case{1e15, u"1E+15"}, Case{123456789012345.0, u"1.2345678901234E+14"},
                   Case{1e-5, u"1E-05"}, Case{0.0001, u"0.0001"}, Case{INFINITY, u"INF"}, Case{-INFINITY, u"-INF"},
                   Case{NAN, u"NAN"}, Case{5e-324, u"4.9406564584125E-324"}, Case{-2.5, u"-2.5"}}) {
        VString text("before");
        text.FromReal(c.value);
        EXPECT_EQ(Units(text), c.text);
    }
    VString text("x=");
    // AppendReal uses the same format after the existing text.
    text.AppendReal(1.25);
    EXPECT_EQ(Units(text), u"x=1.25");
}

TEST(VStringNumbers, RealWriterMatchesTheCLibraryOverManyValues) {
    std::mt19937_64 random(77);
    VString text;
    for (int i = 0; i < 20000; ++i) {
        uint64 bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        // Half the values are random bit patterns of any exponent, and half are thousandths below
        // 100000.
        if (i % 2 == 1) value = double(int64(bits % 100000000)) / 1000.0;
        text.FromReal(value);
        // Each text must equal snprintf's %.14G output exactly.
        ASSERT_EQ(Bytes(text), CPrintf("%.14G", value)) << CPrintf("%a", value);
    }
}

TEST(VStringNumbers, HexWriterPadsByWidth) {
    struct Case {
        int64 value;
        bool prefix;
        const char16_t* text;
    };
    // With the prefix, the digits are padded to 4, 8 or 16 depending on the value's size; without
    // it there is no padding. A 64-bit -1 fills all 16.
    for (Case c : {Case{0, true, u"0x0000"}, Case{0, false, u"0"}, Case{0xFF, true, u"0x00FF"},
                   Case{0x1234, true, u"0x1234"}, Case{0x12345, true, u"0x00012345"}, Case{0x12345, false, u"12345"},
                   Case{0x1234567, true, u"0x01234567"}, Case{0x123456789, true, u"0x0000000123456789"},
                   Case{-1, true, u"0xFFFFFFFFFFFFFFFF"}, Case{0xabcdef, false, u"ABCDEF"}}) {
        VString text("old text");
        text.FromHexLong(c.value, c.prefix);
        EXPECT_EQ(Units(text), c.text) << c.value;
    }
    struct Case32 {
        int32 value;
        bool prefix;
        const char16_t* text;
    };
    // A 32-bit value pads to at most 8 digits, so -1 is written as 8 Fs, not 16.
    for (Case32 c : {Case32{0, true, u"0x0000"}, Case32{255, true, u"0x00FF"}, Case32{0x12345, true, u"0x00012345"},
                     Case32{-1, true, u"0xFFFFFFFF"}, Case32{-1, false, u"FFFFFFFF"}}) {
        VString text;
        text.FromHexLong(c.value, c.prefix);
        EXPECT_EQ(Units(text), c.text) << c.value;
    }
    VString text;
    // One-byte values pad to two digits, and char -1 is written as FF.
    text.FromHexLong(uchar(0), true);
    EXPECT_EQ(Units(text), u"0x00");
    text.FromHexLong(uchar(0xA), true);
    EXPECT_EQ(Units(text), u"0x0A");
    text.FromHexLong(char(-1), true);
    EXPECT_EQ(Units(text), u"0xFF");
    text.FromHexLong(char(-1), false);
    EXPECT_EQ(Units(text), u"FF");
}

TEST(VStringNumbers, BooleanOsTypeAndValueWriters) {
    VString text(true);
    // Any non-zero value writes true, and writing clears the null state.
    text.FromBoolean(2);
    EXPECT_EQ(Units(text), u"true");
    EXPECT_FALSE(text.IsNull());
    text.FromBoolean(0);
    EXPECT_EQ(Units(text), u"false");

    // FourCC packs four characters into a code, and FromOsType writes them back.
    text.FromOsType(FourCC("abcd"));
    EXPECT_EQ(Units(text), u"abcd");
    // AppendOsType adds the code's characters after the existing text.
    text.AppendOsType(0xC3A92020);
    EXPECT_EQ(Units(text), u"abcdé  ");

    VString value("value");
    text.FromString("v=");
    text.AppendValue(value);
    EXPECT_EQ(Units(text), u"v=value");
}

TEST(VStringNumbers, ValueModelGoesThroughTheStringRules) {
    VString text;
    VValueSingle& value = text;
    // Through the VValueSingle base the same writers and readers apply.
    value.FromLong(-12);
    EXPECT_EQ(Units(text), u"-12");
    EXPECT_EQ(value.GetLong(), -12);
    value.FromReal(0.25);
    EXPECT_EQ(value.GetReal(), 0.25);
    value.FromBoolean(1);
    EXPECT_TRUE(value.GetBoolean());
    value.FromLong8(1LL << 40);
    EXPECT_EQ(value.GetLong8(), 1LL << 40);
    // 1 shifted by 40 does not fit a 32-bit long, and GetLong answers 0.
    EXPECT_EQ(value.GetLong(), 0);
}

// ---- Number readers

TEST(VStringNumbers, IntegerReaderSkipsAndStops) {
    struct Case {
        const char* text;
        int64 value;
    };
    // Non-digits are skipped, and a '-' makes the result negative only while the value read so far
    // is 0: '0-5' gives -5 but '1-2' gives 12. A point stops the reading, and 2^64 + 1 wraps to 1.
    for (Case c : {Case{"", 0}, Case{"-12", -12}, Case{"1-2", 12}, Case{"abc", 0}, Case{"1 234", 1234},
                   Case{"12.7", 12}, Case{"12-3", 123}, Case{"0-5", -5}, Case{"--5", -5}, Case{"x-4y2", -42},
                   Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775807", INT64_MAX},
                   Case{"18446744073709551617", 1}, Case{".5", 0}}) {
        EXPECT_EQ(VString(c.text).GetLong8(), c.value) << c.text;
    }
    // Values outside the 32-, 16- or 8-bit range read as 0, while each type's minimum is kept.
    EXPECT_EQ(VString("3000000000").GetLong(), 0);
    EXPECT_EQ(VString("-2147483648").GetLong(), INT32_MIN);
    EXPECT_EQ(VString("40000").GetWord(), 0);
    EXPECT_EQ(VString("-32768").GetWord(), -32768);
    EXPECT_EQ(VString("200").GetByte(), 0);
    EXPECT_EQ(VString("-128").GetByte(), -128);
}

// A manager with a chosen decimal separator that records the string comparisons asked of it.
class FakeIntlMgr : public VIntlMgr {
public:
    explicit FakeIntlMgr(const char* separator, bool equal = false) : fSeparator(separator), fEqual(equal) {}

    bool EqualString(const UniChar* a, int32 lengthA, const UniChar* b, int32 lengthB,
                     bool diacritical) const override {
        // Records every comparison, so tests can check which texts the boolean reader compares.
        fCalls.push_back({std::u16string(a, size_t(lengthA)), std::u16string(b, size_t(lengthB)), diacritical});
        return fEqual;
    }
    // The integer readers stop at this separator.
    const VString& GetDecimalSeparator() const override { return fSeparator; }

    struct Call {
        std::u16string text, pattern;
        bool diacritical;
    };
    mutable std::vector<Call> fCalls;

private:
    VString fSeparator;
    bool fEqual;
};

TEST(VStringNumbers, IntegerReaderStopsAtTheManagersSeparator) {
    VRefPtr<FakeIntlMgr> comma = VRefPtr<FakeIntlMgr>::Adopt(new FakeIntlMgr(","));
    // StCurrentIntlMgr makes the manager current for its scope; with a comma separator the reader
    // stops at the comma and skips a point like any other non-digit.
    StCurrentIntlMgr current(comma.Get());
    EXPECT_EQ(VString("1,5").GetLong8(), 1);
    EXPECT_EQ(VString("1.5").GetLong8(), 15);
    EXPECT_EQ(VString("-3,9").GetLong(), -3);

    VRefPtr<FakeIntlMgr> none = VRefPtr<FakeIntlMgr>::Adopt(new FakeIntlMgr(""));
    StCurrentIntlMgr noSeparator(none.Get());
    // An empty separator stops nowhere: both marks are skipped, giving 155.
    EXPECT_EQ(VString("1,5.5").GetLong8(), 155);
}

TEST(VStringNumbers, BooleanReaderAsksTheCurrentManager) {
    // This manager answers every comparison as equal; the empty string is refused without asking
    // it, so only one call is recorded.
    VRefPtr<FakeIntlMgr> yes = VRefPtr<FakeIntlMgr>::Adopt(new FakeIntlMgr(".", true));
    {
        StCurrentIntlMgr current(yes.Get());
        EXPECT_TRUE(VString("TRUE").GetBoolean());
        EXPECT_FALSE(VString("").GetBoolean());
    }
    ASSERT_EQ(yes->fCalls.size(), 1u);
    EXPECT_EQ(yes->fCalls[0].text, u"TRUE");
    EXPECT_EQ(yes->fCalls[0].pattern, u"true");
    EXPECT_FALSE(yes->fCalls[0].diacritical);

    // The default manager folds case; digits are not booleans.
    EXPECT_TRUE(VString("true").GetBoolean());
    // The default manager matches true in any case, while a digit 1 and a longer text are false.
    EXPECT_TRUE(VString("TRUE").GetBoolean());
    EXPECT_FALSE(VString("1").GetBoolean());
    EXPECT_FALSE(VString("truex").GetBoolean());
}

TEST(VStringNumbers, RealReaderFollowsCSyntax) {
    struct Case {
        const char16_t* text;
        double value;
    };
    // A 1 followed by 300 zeros must read as exactly 1e300.
    std::u16string digits = u"1" + std::u16string(300, u'0');
    // C syntax: leading C whitespace but not a no-break space, a single sign, hex forms, inf and
    // infinity, and a comma or any unknown unit ending the number.
    for (Case c :
         {Case{u"", 0}, Case{u"1.5", 1.5}, Case{u"  -2.5e3xyz", -2500}, Case{u"+.5", 0.5}, Case{u"1e", 1},
          Case{u"abc", 0}, Case{u"0x1p4", 16}, Case{u"-0X10", -16}, Case{u"--1", 0}, Case{u"+-1", 0}, Case{u"1,5", 1},
          Case{u" \t\n42", 42}, Case{u"\u00A042", 0}, Case{u"7\u00E9", 7}, Case{u"inf", INFINITY},
          Case{u"-Infinity", -INFINITY}, Case{digits.c_str(), 1e300}, Case{u"1e-310", 1e-310},
          // Units read eight at a time: one outside ASCII (whose low byte is a digit) stops the reading there.
          Case{u"12345678\u01319", 12345678}, Case{u"1234567890123\u0131", 1234567890123},
          Case{u"1234567\uFF10", 1234567}, Case{u"-0.000000000000000000001", -1e-21},
          Case{u"4.9406564584124654e-324", 4.9406564584124654e-324},
          Case{u"+1.2345678901234567e+300", 1.2345678901234567e300},
          Case{u"-9223372036854775808", -9223372036854775808.0},
          Case{u"0.30000000000000004441", 0.30000000000000004441}, Case{u"   1.5\u2212", 1.5}}) {
        EXPECT_EQ(VString(c.text).GetReal(), c.value) << Bytes(VString(c.text));
    }
    EXPECT_TRUE(std::isnan(VString("nan").GetReal()));
    // A negative zero keeps its sign bit, however many zeros follow.
    EXPECT_TRUE(std::signbit(VString("-0").GetReal()));
    EXPECT_TRUE(std::signbit(VString("-0.00000000000000000000").GetReal()));
}

// 17 significant digits identify every finite double, so reading %.17g must give back the same
// value.
TEST(VStringNumbers, RealReaderRoundTripsEveryDouble) {
    std::mt19937_64 random(5);
    for (int i = 0; i < 20000; ++i) {
        uint64 bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        if (!std::isfinite(value)) continue;
        VString text(CPrintf("%.17g", value).c_str());
        ASSERT_EQ(text.GetReal(), value) << Bytes(text);
    }
}

// The bits from_chars reads from text (which starts with a digit, a point or '-'), for the reader's short path.
uint64_t FromCharsBits(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Bits are compared, so the sign of a zero counts as well.
uint64_t GetRealBits(const std::string& text) {
    double value = VString(text.c_str()).GetReal();
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

TEST(VStringNumbers, RealReaderShortPathMatchesFromChars) {
    // Whitespace-separated forms.
    std::istringstream texts(
        "9007199254740991 9007199254740992 9007199254740993 -9007199254740993 9007199254740993e-5 9007199254740995 "
        "18014398509481987 123456789012345 1234567890123456 12345678901234567 123456789012345678 "
        "1234567890123456789 9999999999999999999 99999999999999999999 18446744073709551615 1e22 1e23 -1e-22 1e-23 "
        "9007199254740991e22 9007199254740991e-22 9e37 9e38 1.5e37 123456789e30 0.1 0.2 0.3 0.7 1.1 3.14159 -0 "
        "-0.0 -0e5 -.0 0.000 2.2250738585072011e-308 2.2250738585072014e-308 4.9e-324 1e-310 "
        "1.7976931348623157e308 1e300 1e-300 123456789012345678e-300 1e280 1e-299 0.12345678901234567 "
        "-734561.12345678912 8.123456789012345e-13 5e-324 1e 1.5e 1.5e+ 1.5e- 1.5ex 2.5e-x 1.5.3 1.5e+3.5 .5 5. "
        "5.e2 12345678.5 1234567890123456.5 0000000000000000000001 0.0000000000000000000001 1,5 7;8 1E5 1e+05 "
        "1e-05");
    // Each token is read both ways and must give identical bits: integers near 2^53, long
    // significands, exponents at the edges of the range, subnormals, and truncated forms such as
    // 1e or 1.5e+ whose exponent is left out.
    for (std::string text; texts >> text;) {
        EXPECT_EQ(GetRealBits(text), FromCharsBits(text)) << text;
    }
    // Forms from_chars refuses or that follow other units read as before.
    EXPECT_EQ(VString("+1.5").GetReal(), 1.5);
    EXPECT_EQ(VString(".").GetReal(), 0);
    EXPECT_EQ(VString("-.e5").GetReal(), 0);
    // Reading ends at the first unit outside ASCII, even one that is a digit in another script.
    EXPECT_EQ(VString(u"12345678\u06619").GetReal(), 12345678);
    EXPECT_EQ(VString(u"1234\u0661").GetReal(), 1234);
    EXPECT_EQ(VString(u"1.5e\u00B2").GetReal(), 1.5);
    EXPECT_EQ(VString(u"1.25\u2212").GetReal(), 1.25);
}

TEST(VStringNumbers, RealReaderShortPathMatchesFromCharsOnRandomTexts) {
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i) {
        // Significands of 1 to 21 digits, a point anywhere, exponents in and around the short path's range.
        int digits = 1 + int(random() % 21);
        std::string text = random() % 2 == 0 ? "-" : "";
        std::string significand;
        for (int d = 0; d < digits; ++d)
            significand += char('0' + random() % 10);
        size_t point = size_t(random() % size_t(digits + 1));
        if (random() % 3 != 0) significand.insert(point, ".");
        text += significand;
        // A quarter of the texts draw exponents within 330 either way, beyond the double range;
        // the rest stay within 40.
        int range = random() % 4 == 0 ? 330 : 40;
        int exponent = int(random() % uint64_t(2 * range + 1)) - range;
        if (random() % 4 != 0) text += "e" + std::to_string(exponent);
        double expected = 0;
        std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), expected);
        if (result.ec != std::errc()) continue; // out of range: read by C, as before
        ASSERT_EQ(GetRealBits(text), FromCharsBits(text)) << text;
    }
}

TEST(VStringNumbers, RealReaderReportsOverflow) {
    struct Case {
        const char* text;
        double value;
        bool overflow;
    };
    // Overflow is reported for results too large, which become infinities, and for underflow to 0;
    // a subnormal like 1e-310, 0 and a literal inf are not overflows.
    for (Case c : {Case{"1e400", INFINITY, true}, Case{"-1e400", -INFINITY, true}, Case{"1e-400", 0, true},
                   Case{"1e-310", 1e-310, false}, Case{"1.5", 1.5, false}, Case{"", 0, false}, Case{"0", 0, false},
                   Case{"inf", INFINITY, false}, Case{"0x1p99999", INFINITY, true}}) {
        // The flag starts opposite to the expected result, so each case proves that it is written.
        bool overflow = !c.overflow;
        EXPECT_EQ(VString(c.text).GetRealCheckOverflow(&overflow), c.value) << c.text;
        EXPECT_EQ(overflow, c.overflow) << c.text;
    }
    // A null flag pointer is accepted.
    EXPECT_EQ(VString("2").GetRealCheckOverflow(nullptr), 2.0);
}

TEST(VStringNumbers, HexReaderTakesEveryHexDigit) {
    EXPECT_EQ(VString("0x1F").GetHexLong(), 0x1F);
    // Non-hex characters are skipped and later digits continue the value, so ff-FF reads as
    // 0xFFFF.
    EXPECT_EQ(VString("ff-FF").GetHexLong(), 0xFFFF);
    EXPECT_EQ(VString("zz").GetHexLong(), 0);
    EXPECT_EQ(VString("").GetHexLong(), 0);
    EXPECT_EQ(VString("1FFFFFFFFFFFFFFFF").GetHexLong(), -1); // 17 digits: the top one is shifted out
}

TEST(VStringNumbers, OsTypeReaderPadsAndRefusesLongTexts) {
    struct Case {
        const char16_t* text;
        uint32 code;
    };
    // Texts shorter than four bytes are padded; anything longer than four bytes gives 0. Non-ASCII
    // characters count by their encoded bytes, so two é fit but three do not.
    for (Case c : {Case{u"", 0}, Case{u"ab", 0x61622020}, Case{u"abcd", 0x61626364}, Case{u"abcde", 0},
                   Case{u"\u00E9", 0xC3A92020}, Case{u"\u00E9\u00E9", 0xC3A9C3A9}, Case{u"\u00E9\u00E9\u00E9", 0},
                   Case{u"a\u00E9\u00E9", 0}, Case{u"\U0001F600", 0xF09F9880}}) {
        EXPECT_EQ(VString(c.text).GetOsType(), c.code);
    }
}

TEST(VStringNumbers, DateShapes) {
    // Only the shape is checked: four digits, a dash, two digits, a dash and two digits, so month
    // 13 and day 99 pass.
    EXPECT_TRUE(VString("2024-13-99").IsISODate());
    EXPECT_FALSE(VString("2024-1-01").IsISODate());
    EXPECT_FALSE(VString("2024-01-011").IsISODate());
    EXPECT_FALSE(VString("2024/01/01").IsISODate());
    // The non-ambiguous form needs !! at both ends; a plain ISO date does not qualify.
    EXPECT_TRUE(VString("!!2024-01-01!!").IsNonAmbigousDate());
    EXPECT_FALSE(VString("!!2024-01-01!?").IsNonAmbigousDate());
    EXPECT_FALSE(VString("2024-01-01").IsNonAmbigousDate());
}

} // namespace
} // namespace vela
