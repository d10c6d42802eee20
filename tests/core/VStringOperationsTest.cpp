/*
 * Checks VString's editing, swapping, replacing, searching, splitting, joining and appending
 * members against literal expected UTF-16 units. The small helpers below turn a VString into a
 * std::u16string so gtest can compare and print it, and build texts too long to write as literals.
 * Table cases cover in-range, boundary, out-of-range, zero and negative positions and counts.
 * Randomized rounds with fixed seeds compare results with plain std::u16string reference code, so
 * a failure reproduces. FakeIntlMgrScope records the calls VString forwards to the manager and its
 * collator while it lives, and RecordingRaiser collects the error codes raised in the length-limit
 * cases.
 */
#include "core/VString.h"

#include "support/RecordingIntlMgr.h"
#include "support/RecordingRaiser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::FakeIntlMgrScope;
using test::IntlCall;

// Copies exactly GetLength() units from GetCPointer(), so the comparison covers the text's stated
// length and keeps embedded zeros, whatever lies at the terminator position.
std::u16string Units(const VString& text) {
    return std::u16string(text.GetCPointer(), size_t(text.GetLength()));
}

// Cuts each unit to a char and is only used for failure messages, so non-ASCII units print garbled
// without affecting any check.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// Appends the piece count times, giving an empty text for a count of 0 or less; for example,
// Repeat(u"a", 32768) builds a text of 32768 units.
VString Repeat(const std::u16string& piece, int count) {
    VString text;
    for (int i = 0; i < count; ++i)
        text.AppendUniChars(piece.data(), int32(piece.size()));
    return text;
}

// Keeps the order and number of pieces, so a split result is checked as a whole vector rather than
// piece by piece.
std::vector<std::u16string> UnitsOf(const std::vector<VString>& pieces) {
    std::vector<std::u16string> out;
    for (const VString& piece : pieces)
        out.push_back(Units(piece));
    return out;
}

// ---- Editing

TEST(VStringEditing, InsertPlacesBeforeThePositionOrAppends) {
    // Positions are 1-based: 1 inserts before the first unit, and length + 1 or anything beyond
    // appends, while 0 and negative positions change nothing. The UniChar and VString overloads
    // must agree on every case.
    struct Case {
        int32 pos;
        std::u16string expected;
    } cases[] = {{1, u"xabc"}, {2, u"axbc"}, {4, u"abcx"}, {9, u"abcx"}, {0, u"abc"}, {-3, u"abc"}};
    for (const Case& c : cases) {
        VString unit("abc"), text("abc");
        unit.Insert(u'x', c.pos);
        text.Insert(VString("x"), c.pos);
        EXPECT_EQ(Units(unit), c.expected) << c.pos;
        EXPECT_EQ(Units(text), c.expected) << c.pos;
    }
    VString zero("abc");
    // Inserting a zero unit leaves the text as it was instead of embedding a terminator in it.
    zero.Insert(UniChar(0), 2);
    EXPECT_EQ(Units(zero), u"abc");
}

TEST(VStringEditing, InsertOfItselfReadsTheTextBeforeTheEdit) {
    VString text("abc");
    // The result is "a" + "abc" + "bc", so the inserted copy is the whole text as it stood before
    // the edit, not a buffer already shifted by it.
    text.Insert(text, 2);
    EXPECT_EQ(Units(text), u"aabcbc");
}

TEST(VStringEditing, RemoveAndReplaceRanges) {
    // Remove and Replace follow the same rules for pos and n: n is clipped to the end, and pos 0,
    // a pos past the end (7 on six units) or a negative n leaves the text unchanged. In the
    // int32-limit cases pos + n exceeds INT32_MAX, yet the expected result matches the n = 100
    // case.
    struct Case {
        const char* name;
        int32 pos, n;
        std::u16string removed, replaced; // replaced by "XY"
    } cases[] = {
        {"middle", 2, 2, u"adef", u"aXYdef"},
        {"to the end", 2, 5, u"a", u"aXY"},
        {"past the end", 2, 100, u"a", u"aXY"},
        {"n at the int32 limit", 2, INT32_MAX, u"a", u"aXY"},
        {"last unit, n at the limit", 6, INT32_MAX, u"abcde", u"abcdeXY"},
        {"nothing", 3, 0, u"abcdef", u"abcdef"},
        {"pos 0", 0, 1, u"abcdef", u"abcdef"},
        {"pos past the end", 7, 1, u"abcdef", u"abcdef"},
        {"negative n", 2, -1, u"abcdef", u"abcdef"},
    };
    for (const Case& c : cases) {
        VString removed("abcdef"), replaced("abcdef");
        removed.Remove(c.pos, c.n);
        replaced.Replace(VString("XY"), c.pos, c.n);
        EXPECT_EQ(Units(removed), c.removed) << c.name;
        EXPECT_EQ(Units(replaced), c.replaced) << c.name;
    }
}

TEST(VStringEditing, TruncateKeepsPairsAndGivesMemoryBack) {
    VString pair(u"ab\U0001F600c");
    // Units 3 and 4 form one surrogate pair, so cutting at 3 with the flag set would leave a lone
    // high surrogate; the high surrogate is dropped as well, leaving two units.
    pair.Truncate(3, true);
    EXPECT_EQ(Units(pair), u"ab");
    VString split(u"ab\U0001F600c");
    // Without the flag, the cut stays at exactly three units, and the lone high surrogate remains.
    split.Truncate(3);
    EXPECT_EQ(split.GetLength(), 3);
    VString negative("abc");
    // A negative length clamps to zero and empties the text.
    negative.Truncate(-5);
    EXPECT_TRUE(negative.IsEmpty());

    VString big(std::u16string(1000, u'x').c_str()); // filled from empty: a block just above 1000 units
    const UniChar* block = big.GetCPointer();
    big.Truncate(990); // little waste: the block stays
    EXPECT_EQ(big.GetCPointer(), block);
    big.Truncate(100); // most of the block would be wasted
    // The bound is the new length plus an eighth plus 32, 144 units here, far below the
    // thousand-unit block, so the surplus storage must have been released.
    EXPECT_LE(big.GetCapacity(), 100 + 100 / 8 + 32);
    EXPECT_EQ(Units(big), std::u16string(100, u'x'));
}

TEST(VStringEditing, TruncateOfASharedBufferLeavesTheOtherCopyAlone) {
    VString original("a text that lives in a counted heap block");
    VString copy(original);
    // The copy shares the original's counted block, so it must get its own storage before
    // shortening.
    copy.Truncate(6);
    EXPECT_EQ(Units(copy), u"a text");
    EXPECT_EQ(Units(original), u"a text that lives in a counted heap block");
    // A count of 1 shows that the copy no longer holds a reference to the original's block.
    EXPECT_EQ(original.GetSharedBufferRefCount(), 1);
}

TEST(VStringEditing, SubStringKeepsARangeInPlace) {
    struct Case {
        int32 pos, n;
        std::u16string expected;
    } cases[] = {{2, 3, u"bcd"},    {4, 100, u"def"},  {1, 0, u""},
                 {0, 2, u"abcdef"}, {7, 1, u"abcdef"}, {2, -1, u"abcdef"}};
    for (const Case& c : cases) {
        VString text("abcdef");
        text.SubString(c.pos, c.n);
        EXPECT_EQ(Units(text), c.expected) << c.pos << "," << c.n;
    }
}

TEST(VStringEditing, TrimUniChar) {
    struct Case {
        std::u16string text, expected;
    } cases[] = {{u"xxabxx", u"ab"}, {u"xab", u"ab"}, {u"abx", u"ab"}, {u"xxxx", u""}, {u"axb", u"axb"}, {u"", u""}};
    for (const Case& c : cases) {
        VString text(c.text.c_str());
        text.TrimUniChar(u'x');
        EXPECT_EQ(Units(text), c.expected) << Narrow(c.text);
    }
}

TEST(VStringEditing, RemoveWhiteSpacesWithoutManager) {
    // lead and trail report how many units were removed at each end, and they are written as 0
    // when that end is not trimmed. For "   " with both ends, the leading pass takes all three
    // units and trail stays 0. Without a manager, U+00A0 is not treated as white space.
    struct Case {
        std::u16string text;
        bool leading, trailing;
        std::u16string expected;
        int32 lead, trail;
    } cases[] = {
        {u" \t ab c \t", true, true, u"ab c", 3, 2},
        {u" \t ab c \t", true, false, u"ab c \t", 3, 0},
        {u" \t ab c \t", false, true, u" \t ab c", 0, 2},
        {u"   ", false, true, u"", 0, 3},
        {u"   ", true, true, u"", 3, 0},
        {u"a\xD83D  ", false, true, u"a", 0, 2}, // the broken pair goes with the white run
        {u"\u00A0a", true, true, u"\u00A0a", 0, 0},
        {u"", true, true, u"", 0, 0},
    };
    for (const Case& c : cases) {
        VString text(c.text.c_str());
        // Starting from -1 shows that the counts are written on every call, including when they
        // are 0.
        int32 lead = -1, trail = -1;
        text.RemoveWhiteSpaces(c.leading, c.trailing, &lead, &trail);
        EXPECT_EQ(Units(text), c.expected) << Narrow(c.text);
        EXPECT_EQ(lead, c.lead) << Narrow(c.text);
        EXPECT_EQ(trail, c.trail) << Narrow(c.text);
    }
    VString noCounts("  a  ");
    // Null count pointers are accepted, and the trimming still takes place.
    noCounts.RemoveWhiteSpaces(true, true, nullptr, nullptr);
    EXPECT_EQ(Units(noCounts), u"a");
}

TEST(VStringEditing, RemoveWhiteSpacesAsksTheGivenManager) {
    FakeIntlMgrScope fake;
    VString text("__a _");
    int32 lead = 0, trail = 0;
    // With a manager passed in, white space is whatever its IsSpace answers. Here the underscores
    // count as space and the plain space does not, so the inner space survives, giving lead 2 and
    // trail 1.
    text.RemoveWhiteSpaces(true, true, &lead, &trail, &fake.Manager(), true);
    EXPECT_EQ(Units(text), u"a ");
    EXPECT_EQ(lead, 2);
    EXPECT_EQ(trail, 1);
    ASSERT_FALSE(fake.Manager().fCalls.empty());
    for (const IntlCall& call : fake.Manager().fCalls) {
        EXPECT_EQ(call.op, "IsSpace");
        EXPECT_TRUE(call.diacritical); // the flag is passed on
    }
}

TEST(VStringEditing, CaseGoesThroughTheCurrentManager) {
    VString text("Mixed Case");
    {
        FakeIntlMgrScope fake;
        // While the fake is installed, both case calls go to it. The second recorded text is still
        // "Mixed Case", so the fake leaves the text unchanged.
        text.ToUpperCase(true);
        text.ToLowerCase();
        std::vector<IntlCall> expected = {{"ToUpper", u"Mixed Case", u"", false},
                                          {"ToLower", u"Mixed Case", u"", false}};
        EXPECT_EQ(fake.Manager().fCalls, expected);
    }
    // Once the scope has ended, the regular manager performs the conversions.
    text.ToUpperCase();
    EXPECT_EQ(Units(text), u"MIXED CASE");
    text.ToLowerCase();
    EXPECT_EQ(Units(text), u"mixed case");
}

// Canonical forms: precomposed letters split into base and marks and back, marks reordered by class, Hangul
// syllables split into jamo; singletons (the angstrom sign) and compatibility forms (the ligature) follow the
// canonical tables only. Ideographs and emoji change nothing and need no change around them; a mark after them,
// a singleton sharing an ideograph's place in the table of characters known to change nothing, or a mark past the
// number of such characters looked at still composes.
TEST(VStringEditing, DecomposeAndComposeGiveTheCanonicalForms) {
    struct Case {
        std::u16string text, decomposed, composed;
    } cases[] = {
        {u"", u"", u""},
        {u"plain", u"plain", u"plain"},
        {u"caf\u00e9", u"cafe\u0301", u"caf\u00e9"},
        {u"cafe\u0301", u"cafe\u0301", u"caf\u00e9"},
        {u"\u1e69", u"s\u0323\u0307", u"\u1e69"},
        {u"s\u0307\u0323", u"s\u0323\u0307", u"\u1e69"},
        {u"\uac00", u"\u1100\u1161", u"\uac00"},
        {u"\u212b", u"A\u030a", u"\u00c5"},
        {u"\ufb01", u"\ufb01", u"\ufb01"},
        {u"x\U0001d15e", u"x\U0001d157\U0001d165", u"x\U0001d157\U0001d165"},
        {u"\u65e5\u672c \U0001f600", u"\u65e5\u672c \U0001f600", u"\u65e5\u672c \U0001f600"},
        {u"\u65e5e\u0301", u"\u65e5e\u0301", u"\u65e5\u00e9"},
        {u"\u4e00\u0340", u"\u4e00\u0300", u"\u4e00\u0300"},
        {std::u16string(40, u'\u65e5') + u"e\u0301", std::u16string(40, u'\u65e5') + u"e\u0301",
         std::u16string(40, u'\u65e5') + u"\u00e9"},
        {u"a\xd83d b", u"a\xd83d b", u"a\xd83d b"},
    };
    for (const Case& c : cases) {
        VString decomposed;
        decomposed.FromUniString(c.text.data(), int32(c.text.size()));
        decomposed.Decompose();
        // The case index comes from pointer arithmetic on the array, so a failure names the row.
        EXPECT_EQ(Units(decomposed), c.decomposed) << "case " << (&c - cases);
        VString composed;
        composed.FromUniString(c.text.data(), int32(c.text.size()));
        composed.Compose();
        EXPECT_EQ(Units(composed), c.composed) << "case " << (&c - cases);
    }
}

TEST(VStringEditing, ComposeLeavesASharedCopyAlone) {
    VString original(u"cafe\u0301");
    VString copy(original);
    // The copy shares the original's storage, so composing must write elsewhere and leave the
    // original decomposed.
    copy.Compose();
    EXPECT_EQ(Units(copy), u"caf\u00e9");
    EXPECT_EQ(Units(original), u"cafe\u0301");
}

TEST(VStringEditing, ExchangeUniChar) {
    struct Case {
        int32 pos, n;
        std::u16string expected;
    } cases[] = {{1, 10, u"bonono"}, {3, 1, u"banona"}, {0, 10, u"banana"}, {2, 0, u"banana"}, {7, 1, u"banana"}};
    for (const Case& c : cases) {
        VString text("banana");
        text.Exchange(u'a', u'o', c.pos, c.n);
        EXPECT_EQ(Units(text), c.expected) << c.pos << "," << c.n;
    }
}

// ---- Swap

TEST(VStringSwap, CallerBufferIsCopiedNeverHandedOver) {
    UniChar buffer[32] = u"caller text";
    VString heap("a heap text long enough for a block");
    const UniChar* block = heap.GetCPointer();
    {
        // The wrapper uses the caller's stack array as its storage.
        VString wrapper(buffer, sizeof(buffer));
        wrapper.Swap(heap);
        EXPECT_EQ(Units(wrapper), u"a heap text long enough for a block");
        EXPECT_EQ(wrapper.GetCPointer(), block); // the heap block changed hands
        EXPECT_EQ(Units(heap), u"caller text");
        // heap received a copy of the caller's text in storage of its own, so it stays valid after
        // the wrapper and the array go out of scope.
        EXPECT_NE(heap.GetCPointer(), buffer);
    }
    heap.AppendCString("!"); // writes to heap's own storage, not to the caller's buffer
    // The append went to heap's own storage, so the caller's array still holds its original text.
    EXPECT_EQ(std::u16string(buffer), u"caller text");
    EXPECT_EQ(Units(heap), u"caller text!");

    UniChar other[32] = u"second caller";
    VString heap2("another heap text long enough for a block");
    {
        VString wrapper(other, sizeof(other));
        heap2.Swap(wrapper); // the other direction
        EXPECT_NE(heap2.GetCPointer(), other);
        EXPECT_EQ(Units(heap2), u"second caller");
        EXPECT_EQ(Units(wrapper), u"another heap text long enough for a block");
    }
    // The wrapper is gone but heap2 still reads correctly, because it never pointed into `other`.
    EXPECT_EQ(Units(heap2), u"second caller");
}

TEST(VStringSwap, CallerBufferAndInlineAreaExchangeTheirUnits) {
    UniChar buffer[16] = u"wrapped";
    // Neither side's storage can move: one is the caller's array and the other is VStr15's inline
    // area. So the units are copied both ways, and each side keeps its own pointer.
    VString wrapper(buffer, sizeof(buffer));
    VStr15 inlineText("inline text");
    const UniChar* area = inlineText.GetCPointer();
    wrapper.Swap(inlineText);
    EXPECT_EQ(wrapper.GetCPointer(), buffer);
    EXPECT_EQ(std::u16string(buffer), u"inline text");
    EXPECT_EQ(inlineText.GetCPointer(), area);
    EXPECT_EQ(Units(inlineText), u"wrapped");
}

TEST(VStringSwap, BothEndNotNullAndDirty) {
    VString null(true);
    VString heap("heap text that needs a block");
    heap.SetDirty(false);
    // After swapping with a null string, both sides are non-null and heap is dirty even though it
    // had been marked clean. The text moves to the former null string, and heap ends up empty.
    null.Swap(heap);
    EXPECT_FALSE(null.IsNull());
    EXPECT_FALSE(heap.IsNull());
    EXPECT_TRUE(heap.IsDirty());
    EXPECT_EQ(Units(null), u"heap text that needs a block");
    EXPECT_TRUE(heap.IsEmpty());
}

// ---- ExchangeRawString and Exchange

TEST(VStringExchange, RawReplacementsOfEveryLength) {
    struct Case {
        std::u16string text, pattern, replacement;
        int32 pos, n;
        std::u16string expected;
        int32 count;
    } cases[] = {
        {u"aaaa", u"aa", u"b", 1, 10, u"bb", 2},
        {u"aaaa", u"aa", u"ccc", 1, 10, u"cccccc", 2},
        {u"aaaa", u"aa", u"xy", 1, 10, u"xyxy", 2},
        {u"abcabcabc", u"bc", u"X", 2, 2, u"aXaXabc", 2},
        {u"abcabcabc", u"bc", u"XYZ", 3, 1, u"abcaXYZabc", 1},
        {u"abcabc", u"abc", u"", 1, 5, u"", 2},
        {u"abc", u"x", u"yy", 1, 5, u"abc", 0},
        {u"abc", u"", u"yy", 1, 5, u"abc", 0}, // an empty pattern replaces nothing
        {u"abc", u"b", u"yy", 1, 0, u"abc", 0},
        {u"abc", u"b", u"yy", 0, 5, u"abc", 0},
        {u"abc", u"c", u"yy", 4, 5, u"abc", 0},
    };
    for (const Case& c : cases) {
        VString text(c.text.c_str());
        int32 count = text.ExchangeRawString(VString(c.pattern.c_str()), VString(c.replacement.c_str()), c.pos, c.n);
        EXPECT_EQ(Units(text), c.expected) << Narrow(c.text) << " " << Narrow(c.pattern);
        EXPECT_EQ(count, c.count) << Narrow(c.text) << " " << Narrow(c.pattern);
    }
}

TEST(VStringExchange, RawReplacementMatchesAPlainReference) {
    // A three-letter alphabet makes matches frequent. The pattern is one to three units, and the
    // replacement is zero to four 'z's, so shrinking, growing and deleting are all covered.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        int length = int(random() % 200);
        for (int i = 0; i < length; ++i)
            text.push_back(u'a' + UniChar(random() % 3));
        std::u16string pattern(1 + random() % 3, u'a');
        pattern.back() = u'a' + UniChar(random() % 3);
        std::u16string replacement(random() % 5, u'z');

        std::u16string expected = text;
        int count = 0;
        for (size_t at = expected.find(pattern); at != std::u16string::npos;
             at = expected.find(pattern, at + replacement.size())) {
            expected.replace(at, pattern.size(), replacement);
            ++count;
        }
        VString ours(text.c_str());
        EXPECT_EQ(ours.ExchangeRawString(VString(pattern.c_str()), VString(replacement.c_str())), count);
        EXPECT_EQ(Units(ours), expected);
    }
}

TEST(VStringExchange, RawReplacementBeyondTheLengthLimitChangesNothing) {
    test::RecordingRaiser raiser;
    VString text = Repeat(u"a", 32768);
    VString replacement = Repeat(u"b", 65536);
    // 32768 + 32768 × 65535 = 2^31 units: the limit, which 32-bit arithmetic would wrap past.
    EXPECT_EQ(text.ExchangeRawString(VString("a"), replacement), 0);
    // On refusal the count is 0, the text keeps its length and content, and exactly one
    // VE_STRING_ALLOC_FAILED is raised.
    EXPECT_EQ(text.GetLength(), 32768);
    EXPECT_EQ(text.GetUniChar(1), u'a');
    EXPECT_EQ(raiser.Codes(), std::vector<VError>{VE_STRING_ALLOC_FAILED});
}

TEST(VStringExchange, RawReplacementWithItselfAsAnArgument) {
    VString text("abc");
    // With the text itself as the pattern, the whole text matches once and is replaced.
    EXPECT_EQ(text.ExchangeRawString(text, VString("xyz!")), 1);
    EXPECT_EQ(Units(text), u"xyz!");
    VString again("ab");
    // With the text itself as the replacement, "ab" gives "a" + "ab", so the replacement is the
    // text as it was before the edit.
    EXPECT_EQ(again.ExchangeRawString(VString("b"), again), 1);
    EXPECT_EQ(Units(again), u"aab");
}

TEST(VStringExchange, ThroughTheCollatorUsesItsMatchedLengths) {
    VString text("One fish, ONE dish, one wish");
    // With the last argument false, the collator matches "One" and "ONE" as well, and each match
    // is replaced over its own matched length.
    text.Exchange(VString("one"), VString("1"), 1, 10, false);
    EXPECT_EQ(Units(text), u"1 fish, 1 dish, 1 wish");

    VString limited("aXaxax");
    limited.Exchange(VString("x"), VString("--"), 3, 1, false);
    EXPECT_EQ(Units(limited), u"aXa--ax"); // text before pos stays, one match only

    VString exact("aXax");
    // With true, the match is exact, so the capital X stays.
    exact.Exchange(VString("x"), VString("y"), 1, 10, true);
    EXPECT_EQ(Units(exact), u"aXay");

    VString untouched("abc");
    // An empty pattern, and n 0 in the next call, leave the text untouched.
    untouched.Exchange(VString(""), VString("y"));
    untouched.Exchange(VString("b"), VString("y"), 1, 0);
    EXPECT_EQ(Units(untouched), u"abc");
}

TEST(VStringExchange, ThroughTheCurrentManagersCollator) {
    FakeIntlMgrScope fake;
    VString text("abcb");
    // The collator receives the text from pos 2 on ("bcb") together with the exact flag. Only one
    // FindString call is recorded, so the search stops after the first failed find.
    text.Exchange(VString("B"), VString("x"), 2, 5, true);
    EXPECT_EQ(Units(text), u"abcb"); // exact: no match
    std::vector<IntlCall> expected = {{"FindString", u"bcb", u"B", true}};
    EXPECT_EQ(fake.Collator().fCalls, expected);
}

// ---- Reading and searching

TEST(VStringSearch, SubStringsBeforeAndAfter) {
    // out starts as "stale" on every round, so each case shows that the old content is replaced
    // even when the result is empty. Out-of-range and negative arguments give an empty result
    // here.
    VString text("abcdef"), out("stale");
    struct Case {
        int32 pos, n;
        std::u16string expected;
    } cases[] = {{2, 3, u"bcd"}, {5, 10, u"ef"}, {2, 0, u""}, {0, 2, u""}, {7, 1, u""}, {2, -1, u""}};
    for (const Case& c : cases) {
        out.FromCString("stale");
        text.GetSubString(c.pos, c.n, out);
        EXPECT_EQ(Units(out), c.expected) << c.pos << "," << c.n;
    }
    // Using the source as the destination works and leaves only the extracted range.
    text.GetSubString(2, 2, text); // into itself
    EXPECT_EQ(Units(text), u"bc");

    VString word("abcdef");
    // The unit at the given position belongs to neither side: Before(3) is "ab" and After(3) is
    // "def". Out-of-range positions clamp to the empty or the whole text.
    EXPECT_EQ(Units(word.Before(3)), u"ab");
    EXPECT_EQ(Units(word.Before(0)), u"");
    EXPECT_EQ(Units(word.Before(9)), u"abcdef");
    EXPECT_EQ(Units(word.After(3)), u"def");
    EXPECT_EQ(Units(word.After(0)), u"abcdef");
    EXPECT_EQ(Units(word.After(6)), u"");
}

TEST(VStringSearch, FindUniChar) {
    VString text("abcabc");
    struct Case {
        UniChar c;
        int32 start;
        bool backwards;
        int32 expected;
    } cases[] = {
        {u'a', 0, false, 1}, {u'a', 2, false, 4}, {u'c', 4, true, 3}, {u'a', 10, true, 0},
        {u'c', 6, true, 6},  {u'x', 1, false, 0}, {u'a', 1, true, 1}, {u'b', -4, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text.FindUniChar(c.c, c.start, c.backwards), c.expected) << char(c.c) << c.start;
    }
    EXPECT_EQ(VString("abc").FindUniChar(u'a', 10, true), 0);
    EXPECT_EQ(VString().FindUniChar(u'a'), 0);
    VString longText = Repeat(u"0123456789", 10);
    longText.AppendUniChar(u'#');
    // The text is 101 units long, so the match lies past the first 100 units.
    EXPECT_EQ(longText.FindUniChar(u'#'), 101);
}

TEST(VStringSearch, FindRawString) {
    VString text("abcabcd");
    struct Case {
        std::u16string pattern;
        int32 pos, expected;
    } cases[] = {
        {u"abc", 1, 1}, {u"abc", 2, 4}, {u"abcd", 1, 4}, {u"abcd", 5, 0}, {u"x", 1, 0},
        {u"abc", 0, 0}, {u"", 3, 3},    {u"", 8, 8},     {u"", 9, 0},     {u"abcabcdx", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text.FindRawString(VString(c.pattern.c_str()), c.pos), c.expected) << Narrow(c.pattern) << c.pos;
    }
    EXPECT_EQ(VString::FindRawString(u"abc", 3, u"", 0), 1);
    EXPECT_EQ(VString::FindRawString(u"abc", 3, u"bc", 2), 2);
}

TEST(VStringSearch, FindRawStringAgreesWithAPlainSearch) {
    // A two-letter alphabet with patterns of up to 12 units yields many partial matches. The
    // std::u16string::find index is shifted to 1-based, and npos becomes 0.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        int length = int(random() % 400);
        for (int i = 0; i < length; ++i)
            text.push_back(u'a' + UniChar(random() % 2));
        std::u16string pattern;
        int patternLength = 1 + int(random() % 12);
        for (int i = 0; i < patternLength; ++i)
            pattern.push_back(u'a' + UniChar(random() % 2));
        size_t expected = text.find(pattern);
        EXPECT_EQ(VString::FindRawString(text.data(), int32(text.size()), pattern.data(), patternLength),
                  expected == std::u16string::npos ? 0 : int32(expected) + 1);
    }
}

TEST(VStringSearch, FindRawStringOfLongPatterns) {
    VString pattern = Repeat(u"ab", 200);
    pattern.AppendUniChar(u'c'); // 401 units: the table goes to the heap
    VString text = Repeat(u"ab", 1000);
    // The 2000-unit "abab..." text contains no 'c', so the pattern is absent until it is appended
    // at unit 2001.
    EXPECT_EQ(text.FindRawString(pattern), 0);
    text.AppendString(pattern);
    EXPECT_EQ(text.FindRawString(pattern), 2001);
}

TEST(VStringSearch, RawPrefixAndSuffix) {
    VString text("abcdef");
    // The raw forms compare units exactly: case matters, an empty prefix or suffix always matches,
    // and one longer than the text never does.
    EXPECT_TRUE(text.BeginsWithRawString(VString("abc")));
    EXPECT_FALSE(text.BeginsWithRawString(VString("ABC")));
    EXPECT_TRUE(text.BeginsWithRawString(VString()));
    EXPECT_FALSE(text.BeginsWithRawString(VString("abcdefg")));
    EXPECT_TRUE(text.EndsWithRawString(VString("def")));
    EXPECT_FALSE(text.EndsWithRawString(VString("de")));
    EXPECT_TRUE(text.EndsWithRawString(VString()));
    EXPECT_FALSE(text.EndsWithRawString(VString("xabcdef")));
}

TEST(VStringSearch, CollatorSearchesGetTheDocumentedTexts) {
    FakeIntlMgrScope fake;
    VString text("xxabcdefghijklmnopqrstuvwxyz");
    // The collator is given the text from pos 2 on, and its result comes back as a position in the
    // whole text. Find with pos 0 returns 0 without calling the collator, since no call is
    // recorded for it.
    EXPECT_EQ(text.Find(VString("ab"), 2, true), 3);
    EXPECT_EQ(text.Find(VString("ab"), 0), 0);
    EXPECT_TRUE(text.BeginsWith(VString("xx")));
    EXPECT_TRUE(text.EndsWith(VString("YZ"), false));
    // The last field records the exact flag: true for the Find call and false for the prefix and
    // suffix calls.
    std::vector<IntlCall> expected = {
        {"FindString", u"xabcdefghijklmnopqrstuvwxyz", u"ab", true},
        {"BeginsWithString", u"xxabcdefghijklmnop", u"xx", false}, // |prefix| + 16 units
        {"EndsWithString", u"xxabcdefghijklmnopqrstuvwxyz", u"YZ", false},
    };
    EXPECT_EQ(fake.Collator().fCalls, expected);
}

TEST(VStringSearch, SplitAtACharacter) {
    struct Case {
        std::u16string text;
        bool keepEmpty, trim;
        std::vector<std::u16string> expected;
        bool found;
    } cases[] = {
        {u"a,,b,", true, false, {u"a", u"", u"b", u""}, true},
        {u"a,,b,", false, false, {u"a", u"b"}, true},
        {u"", true, false, {u""}, false},
        {u"", false, false, {}, false},
        {u"abc", false, false, {u"abc"}, false},
        {u" a , ,b ", true, true, {u"a", u"", u"b"}, true},
        {u" a , ,b ", false, true, {u"a", u"b"}, true},
        {u",", true, false, {u"", u""}, true},
    };
    for (const Case& c : cases) {
        std::vector<VString> pieces{VString("stale")};
        EXPECT_EQ(VString(c.text.c_str()).GetSubStrings(u',', pieces, c.keepEmpty, c.trim), c.found) << Narrow(c.text);
        EXPECT_EQ(UnitsOf(pieces), c.expected) << Narrow(c.text);
    }
}

TEST(VStringSearch, SplitAtAText) {
    struct Case {
        std::u16string text, separator;
        bool keepEmpty;
        std::vector<std::u16string> expected;
        bool found;
    } cases[] = {
        {u"a--b----c", u"--", true, {u"a", u"b", u"", u"c"}, true},
        {u"a--b----c", u"--", false, {u"a", u"b", u"c"}, true},
        {u"aXbxc", u"x", false, {u"a", u"b", u"c"}, true}, // the collator folds case
        {u"abc", u"", true, {u"abc"}, false},
        {u"", u",", true, {}, false},
        {u"abc", u"x", true, {u"abc"}, false},
    };
    for (const Case& c : cases) {
        std::vector<VString> pieces;
        EXPECT_EQ(VString(c.text.c_str()).GetSubStrings(VString(c.separator.c_str()), pieces, c.keepEmpty, false),
                  c.found)
            << Narrow(c.text);
        EXPECT_EQ(UnitsOf(pieces), c.expected) << Narrow(c.text);
    }
}

TEST(VStringSearch, Join) {
    VString text("stale");
    // An empty list gives an empty text and still returns true. Empty pieces keep their
    // separators, as in "a,,bc".
    EXPECT_TRUE(text.Join({}, u','));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(text.Join({VString("a"), VString(""), VString("bc")}, u','));
    EXPECT_EQ(Units(text), u"a,,bc");
    EXPECT_TRUE(text.Join({VString("a"), VString("b")}, VString(" - ")));
    EXPECT_EQ(Units(text), u"a - b");
    // The pieces and the separator are read as they stood before the join: "a - b" + "a - b" + "c"
    // + "a - b" + "a - b".
    EXPECT_TRUE(text.Join({text, VString("c"), text}, text)); // this text among the inputs
    EXPECT_EQ(Units(text), u"a - ba - bca - ba - b");
}

TEST(VStringSearch, JoinBeyondTheLengthLimitFails) {
    test::RecordingRaiser raiser;
    VString piece = Repeat(u"x", 1 << 20);
    std::vector<VString> pieces(2048, piece); // the copies share one block: 2^31 units in total
    VString text("kept");
    // The join fails as a whole: the text keeps its old content, and one VE_STRING_ALLOC_FAILED is
    // recorded.
    EXPECT_FALSE(text.Join(pieces, VString()));
    EXPECT_EQ(Units(text), u"kept");
    EXPECT_EQ(raiser.Codes(), std::vector<VError>{VE_STRING_ALLOC_FAILED});
}

TEST(VStringSearch, SimilarToString) {
    // The score is relative to this text's length: "ab" against "abc" scores 1 and the reverse
    // scores 2/3, while "kitten" scores 4 of its 6 units. An empty text on either side scores 0.
    EXPECT_FLOAT_EQ(VString("abc").SimilarToString(VString("ab")), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(VString("ab").SimilarToString(VString("abc")), 1.0f);
    EXPECT_FLOAT_EQ(VString("kitten").SimilarToString(VString("sitting")), 4.0f / 6.0f);
    EXPECT_FLOAT_EQ(VString("").SimilarToString(VString("abc")), 0.0f);
    EXPECT_FLOAT_EQ(VString("abc").SimilarToString(VString("")), 0.0f);
}

TEST(VStringSearch, IsStringValid) {
    VString text("abc");
    EXPECT_TRUE(text.IsStringValid());
    UniChar buffer[8] = u"abc";
    // The wrapper is told the text is 3 units long inside the 8-unit buffer, so validity depends
    // on the unit at index 3 still being the terminator.
    VString wrapper(buffer, 3, sizeof(buffer));
    buffer[3] = u'!'; // the caller overwrote the terminator
    EXPECT_FALSE(wrapper.IsStringValid());
    EXPECT_TRUE(VString().IsStringValid());
}

// ---- Appending (moved here with the editing members)

TEST(VStringAppend, AppendsAndOperators) {
    VString text("ab");
    // Each append returns the text, so the calls chain.
    text.AppendUniChar(u'c').AppendUniCString(u"de").AppendCString("fg").AppendString(VString("h"));
    text += VString("i");
    text += u'j';
    EXPECT_EQ(Units(text), u"abcdefghij");
    // The bytes are decoded as UTF-8 as a whole, so the two bytes become the single unit U+00E9.
    text.AppendCString("\xC3\xA9"); // UTF-8 as a whole
    EXPECT_EQ(Units(text), u"abcdefghij\u00E9");
    // The source points into the text's own buffer, and the result shows the three units were read
    // correctly even though the text grew.
    text.AppendUniChars(text.GetCPointer(), 3); // from its own buffer
    EXPECT_EQ(Units(text), u"abcdefghij\u00E9abc");

    VString left("left "), right("right");
    EXPECT_EQ(Units(left + right), u"left right");
    EXPECT_TRUE(VString("abc") == VString("abc"));
    EXPECT_FALSE(VString("abc") == VString("ABC")); // raw, whatever the manager
}

} // namespace
} // namespace vela
