/*
 * Tests StPackedDictionaryKey, the byte key made from C strings, byte ranges or text: its hash,
 * who owns its buffer, the 255-byte limit and how text becomes UTF-8. Keys made from a C string
 * keep the caller's pointer, while keys from a byte range or text hold their own NUL-terminated
 * copy. The stack constructor writes into a caller buffer of kMaxLength + 1 bytes instead. A name
 * over the limit gives an empty key with hash 0, and RefuseName reports such names through the
 * raiser that RecordingRaiser captures. Many checks build the same name two ways and require equal
 * bytes and hash.
 */
#include "values/StPackedDictionaryKey.h"

#include "core/VString.h"
#include "support/RecordingRaiser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vela {
namespace {

// Taken by length rather than up to a NUL, so comparisons see exactly the stored bytes.
std::string Bytes(const StPackedDictionaryKey& key) {
    return std::string(key.GetKey(), key.GetKeyLength());
}

// A text of count copies of unit.
VString Repeat(UniChar unit, int32 count) {
    VString text;
    for (int32 i = 0; i < count; ++i)
        text.AppendUniChar(unit);
    return text;
}

// The expected hashes are fixed values, so any change to the hash function fails here. The empty
// name hashes to 0, the same value an over-long name gets.
TEST(StPackedDictionaryKey, HashOfKnownNames) {
    struct Case {
        const char* name;
        uint32 hash;
    } cases[] = {{"", 0}, {"a", 354}, {"abc", 57355817}, {"uuid", 2263794619u}};
    for (const Case& c : cases) {
        EXPECT_EQ(StPackedDictionaryKey(c.name).GetHashCode(), c.hash) << c.name;
        // The static overload on pointer and length must match the instance hash; it is constexpr,
        // which the static_assert below depends on.
        EXPECT_EQ(StPackedDictionaryKey::GetHashCode(c.name, std::strlen(c.name)), c.hash) << c.name;
    }
    // Computed at compile time for constant keys.
    static_assert(StPackedDictionaryKey::GetHashCode("a", 1) == 354);
}

// These two names differ only in their middle bytes, so they hash alike; operator== still tells
// them apart by comparing every byte.
TEST(StPackedDictionaryKey, LongNamesHashTheirFirstAndLastEightBytes) {
    StPackedDictionaryKey a("12345678-middle-A-87654321");
    StPackedDictionaryKey b("12345678-middle-B-87654321");
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    EXPECT_FALSE(a == b);
    // Up to 16 bytes every byte counts.
    EXPECT_NE(StPackedDictionaryKey("1234567A87654321").GetHashCode(),
              StPackedDictionaryKey("1234567B87654321").GetHashCode());
}

TEST(StPackedDictionaryKey, CStringKeysBorrowAndByteKeysOwnATerminatedCopy) {
    const char* name = "color";
    StPackedDictionaryKey borrowed(name);
    // Borrowed: the key keeps the very pointer, so the caller's string must outlive it.
    EXPECT_EQ(borrowed.GetKey(), name);
    EXPECT_FALSE(borrowed.OwnsBuffer());

    char bytes[] = {'r', 'e', 'd', 'X'};
    // The 'X' past the given length must not reach the key; the copy ends with a NUL at index 3
    // instead.
    StPackedDictionaryKey owned(bytes, 3);
    EXPECT_TRUE(owned.OwnsBuffer());
    EXPECT_NE(owned.GetKey(), bytes);
    EXPECT_EQ(Bytes(owned), "red");
    EXPECT_EQ(owned.GetKey()[3], '\0'); // length + 1 bytes, NUL at the end
    // The hash depends only on the bytes, not on whether the buffer is owned.
    EXPECT_EQ(owned.GetHashCode(), StPackedDictionaryKey("red").GetHashCode());

    // Copying an owning key allocates a fresh buffer rather than sharing one, so each key frees
    // only its own.
    StPackedDictionaryKey ownedCopy(owned);
    EXPECT_TRUE(ownedCopy.OwnsBuffer());
    EXPECT_NE(ownedCopy.GetKey(), owned.GetKey());
    EXPECT_EQ(Bytes(ownedCopy), "red");
    EXPECT_EQ(ownedCopy.GetKey()[3], '\0');

    // Copying a borrowing key keeps borrowing the same pointer.
    StPackedDictionaryKey borrowedCopy(borrowed);
    EXPECT_EQ(borrowedCopy.GetKey(), name);
}

// 255 bytes is the longest length kept. At 256, the C string, the owned byte range and the
// Borrowed-tagged range each give an empty key.
TEST(StPackedDictionaryKey, NamesOverTheLimitBecomeEmptyWhateverTheirForm) {
    const std::string limit(255, 'x');
    const std::string over(256, 'x');
    EXPECT_EQ(StPackedDictionaryKey(limit.c_str()).GetKeyLength(), 255u);
    EXPECT_EQ(StPackedDictionaryKey(over.c_str()).GetKeyLength(), 0u);
    EXPECT_EQ(StPackedDictionaryKey(over.data(), over.size()).GetKeyLength(), 0u);
    EXPECT_EQ(StPackedDictionaryKey(over.data(), over.size(), StPackedDictionaryKey::Borrowed{}).GetKeyLength(), 0u);
    EXPECT_EQ(StPackedDictionaryKey(over.data(), over.size()).GetHashCode(), 0u);

    // Text counts its UTF-8 bytes: 127 "é" (254 bytes) and one "a" fit, 128 "é" (256 bytes) do not.
    VString fits = Repeat(u'\u00E9', 127);
    fits.AppendUniChar(u'a');
    // 127 × 2 + 1 = 255 bytes, exactly at the limit.
    EXPECT_EQ(StPackedDictionaryKey(fits).GetKeyLength(), 255u);
    // 128 × 2 = 256 bytes, one over, so the key is empty.
    EXPECT_EQ(StPackedDictionaryKey(Repeat(u'\u00E9', 128)).GetKeyLength(), 0u);
    // A wide literal: é, t, é take 2 + 1 + 2 = 5 bytes.
    EXPECT_EQ(StPackedDictionaryKey(L"\u00E9t\u00E9").GetKeyLength(), 5u);
}

// Readers that fill bags tell a name too long for a bag from the empty name, and refuse it in the same words:
// the name, and the bytes it takes against the 255 a bag name holds.
TEST(StPackedDictionaryKey, NamesTooLongForABagAreToldApartAndRefusedInWords) {
    // 64 surrogate pairs, each pair one supplementary character: 128 UTF-16 units making 256 UTF-8
    // bytes.
    VString pairs;
    for (int i = 0; i < 64; ++i)
        pairs.AppendUniChar(0xD83D).AppendUniChar(0xDE00); // 4 bytes each
    // Byte counts: 85 × 3 = 255 for a three-byte character fits, and 86 × 3 = 258 does not.
    struct Case {
        VString name;
        bool tooLong;
        const char* bytes; // as the refusal says
    } cases[] = {
        {VString(), false, "0"},
        {Repeat(u'a', 255), false, "255"},
        {Repeat(u'a', 256), true, "256"},
        {Repeat(u'\u00E9', 128), true, "256"},
        {Repeat(u'\u4E2D', 85), false, "255"},
        {Repeat(u'\u4E2D', 86), true, "258"},
        {pairs, true, "256"},
        {Repeat(0xDC00, 86), true, "258"}, // lone surrogates take three bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const StPackedDictionaryKey key(c.name);
        // Given only the UTF-16 unit count, the verdict still follows UTF-8 size: 86 units of a
        // three-byte character are too long, while 255 units of "a" are not.
        EXPECT_EQ(key.IsTooLongName(size_t(c.name.GetLength())), c.tooLong);
        // An empty key stands for either the empty name or a too-long one; IsTooLongName is what
        // separates the two.
        EXPECT_EQ(key.GetKeyLength() == 0, c.name.IsEmpty() || c.tooLong);
        test::RecordingRaiser raised;
        // RefuseName raises for every case, the empty name included. It passes the name as p1 and,
        // as p2, a sentence giving the name's byte count.
        EXPECT_EQ(StPackedDictionaryKey::RefuseName(c.name), VE_INVALID_PARAMETER);
        const std::string why =
            std::string("a bag name holds at most 255 bytes of UTF-8, and this one takes ") + c.bytes;
        const std::vector<test::RecordingRaiser::Raised> all = raised.All();
        // Exactly one raise per refusal.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].code, VE_INVALID_PARAMETER);
        EXPECT_EQ(all[0].params, (std::vector<std::pair<std::string, std::u16string>>{
                                     {"p1", std::u16string(c.name.GetCPointer(), size_t(c.name.GetLength()))},
                                     {"p2", std::u16string(why.begin(), why.end())}}));
    }
}

TEST(StPackedDictionaryKey, TextKeysAreUTF8AndCutOnlyOnRequest) {
    // Text is stored as UTF-8, two bytes for each é.
    StPackedDictionaryKey key(VString(u"\u00E9t\u00E9"));
    EXPECT_EQ(Bytes(key), "\xC3\xA9t\xC3\xA9");
    VString name;
    key.GetName(name);
    EXPECT_TRUE(name.EqualToStringRaw(VString(u"\u00E9t\u00E9")));

    // Cutting keeps whole characters: 127 "é" of 128.
    StPackedDictionaryKey cut = StPackedDictionaryKey::CutToMaxLength(Repeat(u'\u00E9', 128));
    EXPECT_EQ(cut.GetKeyLength(), 254u);
    // A supplementary character is never split.
    VString pairs = Repeat(u'a', 253);
    pairs.AppendUniChar(0xD83D).AppendUniChar(0xDE00);
    // 253 bytes plus a four-byte character would make 257, so the whole pair is dropped, leaving
    // 253.
    EXPECT_EQ(StPackedDictionaryKey::CutToMaxLength(pairs).GetKeyLength(), 253u);
}

TEST(StPackedDictionaryKey, FinalLoneHighSurrogateIsKept) {
    VString text(u"ab");
    text.AppendUniChar(0xD800);
    StPackedDictionaryKey key(text);
    // A final unpaired high surrogate is kept as its own three-byte sequence instead of being
    // dropped.
    EXPECT_EQ(Bytes(key), "ab\xED\xA0\x80");
}

TEST(StPackedDictionaryKey, KeysConvertedOnTheStackMatchOwnedOnes) {
    VString mixedAtLimit = Repeat(u'a', 253);
    mixedAtLimit.AppendUniChar(u'\u00E9'); // 255 bytes, the last character past the ASCII run
    VString loneHigh(u"ab");
    loneHigh.AppendUniChar(0xD800);
    // Short ASCII names take a path of their own: up to 16 units, and a short name that leaves ASCII.
    const VString cases[] = {VString(),         VString("id"),    VString(u"\u00E9t\u00E9"), Repeat(u'x', 255),
                             Repeat(u'x', 256), mixedAtLimit,     Repeat(u'\u00E9', 128),    loneHigh,
                             Repeat(u'y', 16),  Repeat(u'y', 17), VString(u"name\u00E9"),    VString(u"\u007Fz")};
    // The cases cover both sides of the 16-unit short path, the 255/256 limit, a limit reached
    // with a two-byte character after an ASCII run, and a lone high surrogate.
    for (const VString& text : cases) {
        char buffer[StPackedDictionaryKey::kMaxLength + 1];
        // The key writes into buffer and borrows it, so buffer must outlive onStack.
        const StPackedDictionaryKey onStack(text.GetCPointer(), text.GetLength(), buffer);
        const StPackedDictionaryKey owned(text);
        EXPECT_FALSE(onStack.OwnsBuffer());
        EXPECT_EQ(Bytes(onStack), Bytes(owned)) << text.GetLength();
        EXPECT_EQ(onStack.GetHashCode(), owned.GetHashCode()) << text.GetLength();
    }
}

TEST(StPackedDictionaryKey, MovedKeysKeepTheirBytes) {
    StPackedDictionaryKey owned("abc", 3);
    const char* bytes = owned.GetKey();
    // Moving hands over the owned buffer without copying, so the pointer is unchanged and the
    // source is left with length 0.
    StPackedDictionaryKey moved(std::move(owned));
    EXPECT_EQ(moved.GetKey(), bytes);
    EXPECT_EQ(Bytes(moved), "abc");
    EXPECT_EQ(owned.GetKeyLength(), 0u); // NOLINT(bugprone-use-after-move): the source is left empty
}

} // namespace
} // namespace vela
