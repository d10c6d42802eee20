/*
 * Tests the typed array values: searching, sorting, statistics, appends across types, streaming,
 * the checks on stream counts, and the registry of array kinds. Element indexes start at 1. Find
 * and QuickFind return -1 when nothing matches. Streaming runs through the test helpers
 * WrittenBytes, ReadBytes and StoredBytes, which pass a VStream in a chosen byte order to a
 * lambda. A second pair of namespaces holds VArrayImage tests, which use a TestImage element class
 * whose VValueInfo is set only while a test runs.
 */
#include "values/VArrayValues.h"
#include "values/VArrayBlob.h"
#include "values/VArrayImage.h"
#include "values/VArrayString.h"
#include "values/VValueInfo.h"

#include "core/VCppMemMgr.h"
#include "core/VString.h"
#include "values/StoredBytes.h"
#include "values/VDuration.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <utility>

namespace vela {
namespace {

using test::ReadBytes;
using test::StoredBytes;
using test::WrittenBytes;

// Passed as the extra argument of WriteToStream wherever the written bytes are compared exactly.
constexpr int32 kVVAL = 0x5656414C;

// Built by appending, so list element i sits at index i + 1.
VArrayLong Longs(std::initializer_list<int32> values) {
    VArrayLong array;
    for (int32 v : values)
        array.AppendLong(v);
    return array;
}

// Ten classes each answer true, and VArrayImage is the single one that answers false.
TEST(VArrayValuesTest, EveryTypedArrayButImagesCanBeEvaluated) {
    std::vector<std::unique_ptr<VArrayValue>> arrays;
    arrays.emplace_back(new VArrayByte);
    arrays.emplace_back(new VArrayWord);
    arrays.emplace_back(new VArrayLong);
    arrays.emplace_back(new VArrayLong8);
    arrays.emplace_back(new VArrayReal);
    arrays.emplace_back(new VArrayTime);
    arrays.emplace_back(new VArrayDuration);
    arrays.emplace_back(new VArrayBoolean);
    arrays.emplace_back(new VArrayString);
    arrays.emplace_back(new VArrayBlob);
    for (const auto& array : arrays)
        EXPECT_TRUE(array->CanBeEvaluated()) << array->GetElemValueKind();
    EXPECT_FALSE(VArrayImage().CanBeEvaluated());
}

TEST(VArrayValuesTest, FindFollowsTheMethodAndDirection) {
    struct Case {
        int32 value, start;
        bool forward;
        int32 method, expected;
    };
    const VArrayLong array = Longs({1, 5, 5});
    // Worked cases on {1, 5, 5}. Searching forward for 5 from index 1 gives 2, and searching
    // backward from 3 gives 3. Start 4, past the end, and start 0 both give -1. Searching backward
    // from 3 for less than 5 gives 1. With the unlisted method 7, value 0 from start 2 gives 2.
    for (Case c : {Case{5, 1, true, kFindEqual, 2}, Case{5, 3, false, kFindEqual, 3}, Case{4, 1, true, kFindGreater, 2},
                   Case{9, 1, true, kFindEqual, -1}, Case{5, 4, true, kFindEqual, -1}, Case{5, 0, true, kFindEqual, -1},
                   Case{5, 1, true, kFindGreaterOrEqual, 2}, Case{5, 3, false, kFindLess, 1},
                   Case{1, 3, false, kFindLessOrEqual, 1}, Case{0, 2, true, 7, 2}}) {
        EXPECT_EQ(array.Find(c.value, c.start, c.forward, c.method), c.expected)
            << c.value << " from " << c.start << " method " << c.method;
    }
    // The VValue overload answers as the raw one does.
    EXPECT_EQ(array.Find(VLong(5), 1, true, kFindEqual), 2);
    // An empty array gives -1 rather than failing on the start index.
    EXPECT_EQ(VArrayLong().Find(5, 1, true, kFindEqual), -1);
}

TEST(VArrayValuesTest, QuickFindSearchesASortedArray) {
    VArrayLong8 array;
    for (int64 v : {-7, 0, 3, 9, 12})
        array.AppendLong8(v);
    // QuickFind needs ascending order and returns a 1-based index: 9 is fifth, -7 first, and 4,
    // between 3 and 9, is absent.
    EXPECT_EQ(array.QuickFind(9), 4);
    EXPECT_EQ(array.QuickFind(-7), 1);
    EXPECT_EQ(array.QuickFind(4), -1);
    EXPECT_EQ(VArrayLong8().QuickFind(0), -1);
}

// GetSquareSum is the sum of squared deviations from the mean: (1-2)² + 0 + (3-2)² = 2. GetStdDev
// returns that divided by the count, 2 / 3, with no square root taken.
TEST(VArrayValuesTest, RealStatisticsKeepTheVarianceAsStdDev) {
    VArrayReal array;
    for (double v : {1.0, 2.0, 3.0})
        array.AppendReal(v);
    EXPECT_DOUBLE_EQ(array.GetSum(), 6.0);
    EXPECT_DOUBLE_EQ(array.GetAverage(), 2.0);
    EXPECT_DOUBLE_EQ(array.GetSquareSum(), 2.0);
    EXPECT_DOUBLE_EQ(array.GetStdDev(), 2.0 / 3.0);
    // An empty array gives 0 rather than dividing by a zero count.
    EXPECT_EQ(VArrayReal().GetStdDev(), 0.0);
}

TEST(VArrayValuesTest, MaxAndMinOfEmptyArraysAreTheTypeLimits) {
    // An empty array's maximum is the type's least value and its minimum the greatest, so any
    // element replaces them.
    EXPECT_EQ(VArrayByte().GetMax(), -128);
    EXPECT_EQ(VArrayByte().GetMin(), 127);
    EXPECT_EQ(VArrayWord().GetMax(), -32768);
    EXPECT_EQ(VArrayLong().GetMin(), 2147483647);
    VArrayWord words;
    for (int16 v : {3, -4, 9})
        words.AppendWord(v);
    EXPECT_EQ(words.GetMax(), 9);
    EXPECT_EQ(words.GetMin(), -4);
}

TEST(VArrayValuesTest, AppendsWidenThroughTheChainOrAddAZero) {
    VArrayReal reals;
    // AppendLong on a real array widens the value: 7 reads back as 7.0.
    reals.AppendLong(7);
    EXPECT_EQ(reals.GetReal(1), 7.0);
    VArrayLong longs;
    // A string a long array does not convert still adds an element, and that element reads 0.
    EXPECT_EQ(longs.AppendString(VString("12")), 1);
    EXPECT_EQ(longs.GetLong(1), 0);
    // A boolean is taken as its number, so 1 reads back as 1.
    longs.AppendBoolean(1);
    EXPECT_EQ(longs.GetLong(2), 1);
}

// Through FromValue: the append chain does not reach every class's own setter from a long.
void Append(VArrayValue& array, int32 value) {
    // Inserting at GetCount() + 1 adds one slot at the end, and FromValue then fills that new last
    // index.
    array.Insert(array.GetCount() + 1, 1);
    array.FromValue(VLong(value), array.GetCount());
}

// For each numeric class, 3, 1, 2 sorted ascending read 1, 2, 3. Sorting indexes 2..3 descending
// puts 3 at index 2. A range starting at 0 changes nothing.
template <class Array> void ExpectSortOrders() {
    Array array;
    for (int32 v : {3, 1, 2})
        Append(array, v);
    array.Sort(1, 3, false);
    VLong value;
    for (int32 i = 1; i <= 3; ++i) {
        array.GetValue(value, i);
        EXPECT_EQ(value.GetLong(), i) << typeid(Array).name();
    }
    array.Sort(2, 3, true);
    array.GetValue(value, 2);
    EXPECT_EQ(value.GetLong(), 3) << typeid(Array).name();
    array.Sort(0, 3, false); // outside: nothing
    array.GetValue(value, 2);
    EXPECT_EQ(value.GetLong(), 3) << typeid(Array).name();
}

TEST(VArrayValuesTest, SortOrdersEveryNumericClass) {
    ExpectSortOrders<VArrayByte>();
    ExpectSortOrders<VArrayWord>();
    ExpectSortOrders<VArrayLong>();
    ExpectSortOrders<VArrayLong8>();
    ExpectSortOrders<VArrayReal>();
}

TEST(VArrayValuesTest, TypedSortMatchesTheStandardSortOnLargeInputs) {
    std::mt19937 random(11);
    // Key counts of 2 and 3 make the 5000 values heavy with duplicates, and 1000000 makes them
    // nearly distinct; the fixed seed repeats the same input each run.
    for (int32 keys : {2, 3, 1000000}) {
        for (bool descending : {false, true}) {
            VArrayLong array(5000);
            std::vector<int32> expected;
            for (int32 i = 1; i <= 5000; ++i) {
                // The modulo keeps every value within 0..keys-1.
                array.FromLong(int32(random() % uint32(keys)), i);
                expected.push_back(array.GetLong(i));
            }
            array.Sort(1, 5000, descending);
            if (descending)
                std::sort(expected.begin(), expected.end(), std::greater<>());
            else
                std::sort(expected.begin(), expected.end());
            for (int32 i = 1; i <= 5000; ++i)
                ASSERT_EQ(array.GetLong(i), expected[size_t(i - 1)]);
        }
    }
}

// Arrays of few distinct values, which are counted rather than sorted, and arrays holding a value that sampling
// them misses, which are sorted after all, end as the standard sort leaves them, with the ends of each type's
// range among the values.
template <class Array> void ExpectFewValuesSortAsTheStandardSort() {
    using T = typename Array::Element;
    constexpr T kLeast = std::numeric_limits<T>::min();
    constexpr T kMost = std::numeric_limits<T>::max();
    struct Case {
        const char* name;
        int32 n;
        std::vector<T> values;
        std::vector<std::pair<int32, T>> placed; // 0-based position, value
    };
    // Each placed entry puts a value from outside the sampled pool at a 0-based position: 2 at
    // index 1, between samples of 0 and 1, and kLeast at index 8999, the last of 9000.
    const Case cases[] = {
        {"one value", 5000, {T(5)}, {}},
        {"the ends of the range", 5000, {kLeast, kMost}, {}},
        {"eight values", 5000, {kLeast, T(-3), T(-1), T(0), T(1), T(2), T(7), kMost}, {}},
        {"nine values", 5000, {kLeast, T(-3), T(-1), T(0), T(1), T(2), T(7), T(9), kMost}, {}},
        {"another value between two samples", 5000, {T(0), T(1)}, {{1, T(2)}}},
        {"another value in the last block", 9000, {T(0), T(1)}, {{8999, kLeast}}},
        {"one element too few to count", 2047, {T(0), T(1)}, {}},
        {"just enough to count", 2048, {T(0), T(1)}, {}},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        for (bool descending : {false, true}) {
            std::vector<T> expected;
            for (int32 i = 0; i < c.n; ++i)
                expected.push_back(c.values[random() % c.values.size()]);
            for (const auto& [at, value] : c.placed)
                expected[size_t(at)] = value;
            Array array(c.n);
            for (int32 i = 0; i < c.n; ++i)
                array.SetAt(expected[size_t(i)], i + 1);
            array.Sort(1, c.n, descending);
            if (descending)
                std::sort(expected.begin(), expected.end(), std::greater<>());
            else
                std::sort(expected.begin(), expected.end());
            for (int32 i = 0; i < c.n; ++i)
                ASSERT_EQ(array.GetAt(i + 1), expected[size_t(i)])
                    << typeid(Array).name() << " " << c.name << (descending ? " descending" : "") << " at " << i;
        }
    }
}

TEST(VArrayValuesTest, FewValuesSortAsTheStandardSort) {
    ExpectFewValuesSortAsTheStandardSort<VArrayByte>();
    ExpectFewValuesSortAsTheStandardSort<VArrayWord>();
    ExpectFewValuesSortAsTheStandardSort<VArrayLong>();
    ExpectFewValuesSortAsTheStandardSort<VArrayLong8>();
    // VArrayTime is checked with the integer classes; its Element type must work with
    // numeric_limits and be built from small integers.
    ExpectFewValuesSortAsTheStandardSort<VArrayTime>();
}

TEST(VArrayValuesTest, TimesAndDurationsBridgeThroughTheirValues) {
    VArrayDuration durations(2);
    durations.FromDuration(VDuration(1500), 1);
    VDuration out;
    durations.GetDuration(out, 1);
    EXPECT_EQ(out.ConvertToMilliseconds(), 1500);
    // An index past the count reads as a zero duration rather than failing.
    durations.GetDuration(out, 9);
    EXPECT_EQ(out.ConvertToMilliseconds(), 0);
    // 1500 ms at index 1 against 2000.
    EXPECT_EQ(durations.CompareTo(VDuration(2000), false, 1), CR_SMALLER);
    // Index 2 was never set and holds a zero duration, so it is the first match going forward from
    // index 1.
    EXPECT_EQ(durations.Find(VDuration(0), 1, true, kFindEqual), 2);

    VArrayTime times(1);
    VTime when(uint64(123456789));
    times.FromTime(when, 1);
    VTime read;
    times.GetTime(read, 1);
    EXPECT_EQ(read.GetStamp(), when.GetStamp());
    // The clone is a separate VTime value owned by the caller.
    std::unique_ptr<VValueSingle> clone(times.CloneValue(1));
    EXPECT_EQ(clone->GetValueKind(), VTime::kKind);
}

TEST(VArrayValuesTest, CloneValueGivesTheElementKind) {
    VArrayWord words(1);
    words.FromWord(-3, 1);
    std::unique_ptr<VValueSingle> value(words.CloneValue(1));
    // The clone carries the element's kind, not the array's, and the value -3.
    EXPECT_EQ(value->GetValueKind(), VWord::kKind);
    EXPECT_EQ(value->GetLong(), -3);
}

TEST(VArrayValuesTest, BooleansArePackedBitsTrueFirst) {
    VArrayBoolean array(9);
    array.FromBoolean(1, 1);
    array.FromBoolean(1, 9);
    std::string bytes = WrittenBytes([&](VStream* s) { array.WriteToStream(s, kVVAL); });
    // Nine booleans take two bytes, one bit each, after two longs: 65535 and the count 9. Setting
    // indexes 1 and 9 gives 0x01 in each byte, since each element sits at bit 0 of its byte.
    EXPECT_EQ(bytes, StoredBytes().Long(65535).Long(9).Byte(0x01).Byte(0x01).Get());
    EXPECT_EQ(array.CompareTo(VBoolean(1), false, 2), CR_BIGGER);
    EXPECT_EQ(array.CompareTo(VBoolean(0), false, 1), CR_SMALLER);
    // Searching forward from index 2, the next true is at 9.
    EXPECT_EQ(array.Find(true, 2, true), 9);

    // Ascending puts the trues first, at indexes 1 and 2; descending moves them to 8 and 9.
    array.Sort(1, 9, false);
    EXPECT_TRUE(array.GetBoolean(1) && array.GetBoolean(2) && !array.GetBoolean(3));
    array.Sort(1, 9, true);
    EXPECT_TRUE(!array.GetBoolean(7) && array.GetBoolean(8) && array.GetBoolean(9));

    // Deleting eight elements from index 1 leaves only the former last element, which is true.
    EXPECT_TRUE(array.Delete(1, 8));
    EXPECT_TRUE(array.GetBoolean(1));
    EXPECT_TRUE(array.SetCount(3)); // grown bits read false, also in the byte already held
    EXPECT_FALSE(array.GetBoolean(2));
    EXPECT_FALSE(array.GetBoolean(3));
}

TEST(VArrayValuesTest, BooleanStreamSizesFollowTheCount) {
    VArrayBoolean eight(8);
    // Eight booleans stream as two longs followed by 2 bytes of bits.
    EXPECT_EQ(WrittenBytes([&](VStream* s) { eight.WriteToStream(s, kVVAL); }).size(), 4u + 4u + 2u);
    VArrayBoolean empty;
    std::string bytes = WrittenBytes([&](VStream* s) { empty.WriteToStream(s, kVVAL); });
    EXPECT_EQ(bytes.size(), 8u);
    VArrayBoolean back(3);
    // Skipping the first long leaves a count of 0 to read, which empties an array that held three.
    EXPECT_EQ(ReadBytes(bytes.substr(4), [&](VStream* s) { return back.ReadFromStream(s); }), VE_OK);
    EXPECT_EQ(back.GetCount(), 0);
}

// Writes the array, reads the bytes into an array that already holds two elements, and writes it
// again. Equal output shows the read replaced the prior contents and lost nothing.
template <class Array> std::string RoundTrip(const Array& array, bool bigEndian) {
    std::string bytes = WrittenBytes([&](VStream* s) { array.WriteToStream(s); }, bigEndian);
    Array back(2);
    EXPECT_EQ(ReadBytes(
                  bytes, [&](VStream* s) { return back.ReadFromStream(s); }, bigEndian),
              VE_OK);
    return WrittenBytes([&](VStream* s) { back.WriteToStream(s); }, bigEndian);
}

TEST(VArrayValuesTest, EveryFixedClassStreamsAndReadsBackInBothByteOrders) {
    for (bool bigEndian : {false, true}) {
        VArrayByte bytes;
        VArrayWord words;
        VArrayLong longs;
        VArrayLong8 long8s;
        VArrayReal reals;
        VArrayDuration durations;
        VArrayTime times;
        VArrayBoolean booleans;
        // -3 and 1 << 20 fall outside a byte's range. Append goes through FromValue, so each class
        // converts them its own way, and the check asks only that a second write equals the first.
        for (int32 v : {-3, 0, 70, 1 << 20}) {
            Append(bytes, v);
            Append(words, v);
            longs.AppendLong(v);
            long8s.AppendLong8(int64(v) << 20);
            reals.AppendReal(v / 3.0);
            durations.AppendDuration(VDuration(v));
            times.AppendTime(VTime(uint64(v) & 0xFFFFFF));
            booleans.AppendBoolean(v > 0);
        }
        auto check = [&](const auto& array) {
            std::string once = WrittenBytes([&](VStream* s) { array.WriteToStream(s); }, bigEndian);
            EXPECT_EQ(RoundTrip(array, bigEndian), once);
        };
        check(bytes);
        check(words);
        check(longs);
        check(long8s);
        check(reals);
        check(durations);
        check(times);
        check(booleans);
    }
    // In big-endian order, the count 1 and the value 1 each stream as 00 00 00 01.
    std::string big = WrittenBytes([&](VStream* s) { Longs({1}).WriteToStream(s); }, true);
    EXPECT_EQ(big, std::string("\0\0\0\1\0\0\0\1", 8));
}

TEST(VArrayValuesTest, ANegativeStreamCountLeavesTheArrayAndReportsNoError) {
    VArrayLong array = Longs({4, 5});
    // A count of -1 returns VE_OK and leaves the elements untouched.
    EXPECT_EQ(ReadBytes(StoredBytes().Long(-1).Get(), [&](VStream* s) { return array.ReadFromStream(s); }), VE_OK);
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.GetLong(2), 5);
}

// A count is a promise about the bytes that follow: one the stream cannot keep is refused before anything is
// allocated, and never reported as success.
TEST(VArrayValuesTest, StreamCountsTheStreamCannotBackAreRefused) {
    struct Case {
        int32 count;
        size_t bytesAfter;
    };
    // 3 elements of 8 bytes need 24 bytes, but only 8 follow. 0x7FFFFFFF and 0x10000001 elements
    // would need far more than 16 or 64 bytes, and 0x10000001 × 8 goes past the int32 range.
    for (Case c : {Case{3, 8}, Case{0x7FFFFFFF, 16}, Case{0x10000001, 64}}) {
        StoredBytes stored;
        stored.Long(c.count).Raw(std::string(c.bytesAfter, '\0').data(), c.bytesAfter);
        VArrayLong8 array(1);
        EXPECT_EQ(ReadBytes(stored.Get(), [&](VStream* s) { return array.ReadFromStream(s); }), VE_STREAM_CORRUPTED)
            << c.count;
        VArrayBoolean booleans;
        // The boolean reader faces the same counts with no bytes after them at all.
        EXPECT_EQ(ReadBytes(StoredBytes().Long(c.count).Get(), [&](VStream* s) { return booleans.ReadFromStream(s); }),
                  VE_STREAM_CORRUPTED);
    }
}

TEST(VArrayValuesTest, StorageThatCannotBeHadWhileReadingIsMemoryFull) {
    std::string bytes = StoredBytes().Long(2).Long(7).Long(8).Get();
    VArrayLong array;
    VError error = ReadBytes(bytes, [&](VStream* s) {
        // Allocation fails only while the read itself runs, so the helpers' own buffers are
        // unaffected.
        VCppMemMgr::sFailAllocations.store(true);
        VError read = array.ReadFromStream(s);
        VCppMemMgr::sFailAllocations.store(false);
        return read;
    });
    EXPECT_EQ(error, VE_MEMORY_FULL);
    // A failed read leaves the array empty, not half-filled.
    EXPECT_EQ(array.GetCount(), 0);
}

TEST(VArrayValuesTest, KindsAreRegisteredAndGenerateEmptyArrays) {
    // Each listed kind creates an empty array that reports 65535 from GetValueKind and the kind
    // itself from GetTrueValueKind; 106 creates nothing.
    for (uint16 kind : {100, 101, 102, 103, 104, 105, 107, 108}) {
        std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
        auto* array = dynamic_cast<VArrayValue*>(value.get());
        ASSERT_NE(array, nullptr) << kind;
        EXPECT_EQ(array->GetCount(), 0);
        EXPECT_EQ(array->GetTrueValueKind(), kind);
        EXPECT_EQ(array->GetValueKind(), 65535);
        EXPECT_FALSE(array->IsNull());
    }
    EXPECT_EQ(VValue::NewValueFromValueKind(106), nullptr);
}

} // namespace
} // namespace vela

namespace vela {
namespace {

// A value of the image kind, which this program does not define: a text under kind 12.
class TestImage : public VString {
public:
    using VString::VString;
    // Set by a test for its own run and cleared at its end, so it never outlives the descriptor it
    // points at.
    static inline const VValueInfo* sInfo = nullptr;
    const VValueInfo* GetValueInfo() const override { return sInfo; }
    VValue* Clone() const override { return new TestImage(*this); }
};

// Copies own their elements: a copy that shared them, or took another array's, would delete them twice.
TEST(VArrayImageTest, CopiesOwnTheirElements) {
    // The descriptor lives on this test's stack, which is why sInfo is reset to null before the
    // test returns.
    const VValueInfo_default<TestImage, VArrayImage::kElemKind> info;
    TestImage::sInfo = &info;
    VArrayImage images(2);
    images.FromValue(TestImage("first"), 1);
    {
        // Both the copy constructor and Copy must duplicate the elements: both arrays are
        // destroyed at the end of this block while images still holds its own.
        VArrayImage copy(images);
        VArrayImage assigned;
        EXPECT_TRUE(assigned.Copy(images));
        std::unique_ptr<VValueSingle> element(assigned.CloneValue(1));
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(static_cast<VString&>(*element).EqualToStringRaw(VString("first")));
        // Slot 2 was never filled, so its clone is null.
        EXPECT_EQ(copy.CloneValue(2), nullptr);
    }
    VArrayString strings(1);
    strings.FromString(VString("text"), 1);
    // A string array is another class, so Copy refuses it and images keeps its element.
    EXPECT_FALSE(images.Copy(strings));
    std::unique_ptr<VValueSingle> kept(images.CloneValue(1));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(static_cast<VString&>(*kept).EqualToStringRaw(VString("first")));
    // The elements are freed while sInfo still points at the descriptor, before it goes out of
    // scope.
    images.DeleteAllElements();
    TestImage::sInfo = nullptr;
}

TEST(VArrayImageTest, EmptySlotsStreamAsZerosAndCannotBeReadWithoutTheirKind) {
    VArrayImage images(2);
    std::string bytes = test::WrittenBytes([&](VStream* s) { images.WriteToStream(s, kVVAL); });
    // Two empty slots stream as the count 2 followed by 16 zero bytes, eight per slot.
    EXPECT_EQ(bytes, test::StoredBytes().Long(2).Raw(std::string(16, '\0').data(), 16).Get());
    EXPECT_EQ(images.CloneValue(1), nullptr);
    // An empty slot compares as unrelated to any value.
    EXPECT_EQ(images.CompareTo(VLong(1), false, 1), CR_UNRELEVANT);
    // A long is not taken as an image value, so slot 1 stays empty.
    images.FromValue(VLong(3), 1); // not an image value
    EXPECT_EQ(images.CloneValue(1), nullptr);

    // No descriptor of kind 12 here: the count cannot stand without its elements.
    VArrayImage back(3);
    // The read fails as corrupted and leaves back empty rather than with three slots.
    EXPECT_EQ(test::ReadBytes(bytes, [&](VStream* s) { return back.ReadFromStream(s); }), VE_STREAM_CORRUPTED);
    EXPECT_EQ(back.GetCount(), 0);
    // Kind 111 still creates an image array, even with no descriptor for its elements.
    std::unique_ptr<VValue> generated(VValue::NewValueFromValueKind(111));
    EXPECT_NE(dynamic_cast<VArrayImage*>(generated.get()), nullptr);
}

// Another class's block is another layout: copying it would leave a 32-bit array on a byte or bit block that
// the next write overruns.
TEST(VArrayValuesTest, CopyTakesOnlyAnArrayOfTheSameClass) {
    VArrayByte bytes(5);
    VArrayBoolean booleans(9);
    VArrayLong longs = Longs({7});
    for (const VArrayValue* source :
         {static_cast<const VArrayValue*>(&bytes), static_cast<const VArrayValue*>(&booleans)}) {
        // Copy refuses a byte array and a boolean array. After each refusal, longs still holds one
        // element and accepts a write, so its own block was kept.
        EXPECT_FALSE(longs.Copy(*source));
        ASSERT_EQ(longs.GetCount(), 1);
        longs.FromLong(9, longs.GetCount());
        EXPECT_EQ(longs.GetLong(1), 9);
    }
    // A source of the same class is accepted, and its three elements replace the one.
    EXPECT_TRUE(longs.Copy(Longs({1, 2, 3})));
    EXPECT_EQ(longs.GetCount(), 3);
    EXPECT_EQ(longs.GetLong(3), 3);
}

} // namespace
} // namespace vela
