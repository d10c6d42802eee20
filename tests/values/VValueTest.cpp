/*
 * Tests the base value class: how null and dirty changes reach the subclass hooks, how value kinds
 * map to descriptors in the registry, comparison inversion, the base JSON and conversion defaults,
 * and the UTF-16 debug dump. HookedValue is the probe for the flag tests. Through TestInfo, it is
 * also the value type behind descriptors the tests register for a kind. The registry tests expect
 * a descriptor to answer for its kind from its construction until its destruction, with the newest
 * one first.
 */
#include "values/VValue.h"

#include "core/VString.h"
#include "support/RecordingRaiser.h"
#include "support/TestProcess.h"
#include "values/VEmpty.h"
#include "values/VScalar.h"
#include "values/VValueInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

// A value that counts its hook calls.
class HookedValue : public VValueSingle {
public:
    HookedValue() { fFlags = 0; } // neither null nor dirty
    VValue* Clone() const override { return new HookedValue; }
    CompareResult CompareTo(const VValueSingle&, bool) const override { return CR_EQUAL; }

    // Public so the tests read the hook counts directly after each setter call.
    int fNullChanges = 0;
    int fDirtyChanges = 0;

protected:
    void DoNullChanged() override { ++fNullChanges; }
    void DoDirtyChanged() override { ++fDirtyChanges; }
};

// A descriptor for kind Kind whose values are HookedValue; the registry tests construct and
// destroy these to add and remove an entry for the kind.
template <uint16 Kind> class TestInfo : public VValueInfo_default<HookedValue, Kind> {};

// A hook runs only when its flag actually changes; setting a flag to the value it already has runs
// neither hook.
TEST(VValueFlags, NullChangeRunsEachHookOnce) {
    HookedValue value;
    value.SetNull(true);
    EXPECT_EQ(value.fNullChanges, 1);
    EXPECT_EQ(value.fDirtyChanges, 1);
    EXPECT_TRUE(value.IsNull());
    EXPECT_TRUE(value.IsDirty());

    value.SetNull(true);
    EXPECT_EQ(value.fNullChanges, 1);
    EXPECT_EQ(value.fDirtyChanges, 1);

    value.SetNull(false); // already dirty: only the null hook
    EXPECT_EQ(value.fNullChanges, 2);
    EXPECT_EQ(value.fDirtyChanges, 1);

    // The first call clears dirty and runs the dirty hook (count 2); the second finds it already
    // clear and runs nothing.
    value.SetDirty(false);
    value.SetDirty(false);
    EXPECT_EQ(value.fDirtyChanges, 2);
}

TEST(VValueRegistry, BuiltInKindsAndHoles) {
    // Kinds without a descriptor give no value at all rather than an empty one.
    for (uint16 kind : {7, 12, 106, 4242})
        EXPECT_EQ(VValue::NewValueFromValueKind(kind), nullptr) << kind;

    std::unique_ptr<VValue> empty(VValue::NewValueFromValueKind(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->IsNull());
    EXPECT_EQ(empty->GetValueKind(), 0);

    std::unique_ptr<VValue> text(VValue::NewValueFromValueKind(VString::kKind));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetValueKind(), VString::kKind);
    EXPECT_FALSE(text->IsNull());

    HookedValue plain;
    EXPECT_EQ(plain.GetValueKind(), 65535); // the default descriptor
    EXPECT_NE(VValue::ValueInfoFromValueKind(65535), nullptr);
}

// Descriptors for one kind stack: the newest answers, and removing it restores the one before.
// Removing an older one keeps the newer. Once all are gone, both lookup and creation answer
// nullptr.
TEST(VValueRegistry, RemovingADescriptorBringsBackTheOneBeforeIt) {
    constexpr uint16 kKind = 30001;
    auto first = std::make_unique<TestInfo<kKind>>();
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), first.get());
    {
        TestInfo<kKind> second;
        EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), &second);
    }
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), first.get());

    auto third = std::make_unique<TestInfo<kKind>>();
    first.reset(); // an older descriptor going leaves the newer in place
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), third.get());
    third.reset();
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), nullptr);
    EXPECT_EQ(VValue::NewValueFromValueKind(kKind), nullptr);
}

TEST(VValueRegistry, ASecondDescriptorForABuiltInKindLeavesTheKindKnown) {
    const VValueInfo* builtIn = VValue::ValueInfoFromValueKind(VString::kKind);
    ASSERT_NE(builtIn, nullptr);
    { TestInfo<VString::kKind> shortLived; }
    EXPECT_EQ(VValue::ValueInfoFromValueKind(VString::kKind), builtIn);
    std::unique_ptr<VValue> text(VValue::NewValueFromValueKind(VString::kKind));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetValueKind(), VString::kKind);
}

// Eight threads each make a HookedValue, so the first default-descriptor lookups race while other
// lookups run; all threads must get the same descriptor.
TEST(VValueRegistry, LookupsFromManyThreadsWhileTheDefaultIsMade) {
    std::vector<std::thread> threads;
    std::vector<const VValueInfo*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] {
            HookedValue value;
            // Each thread writes only its own slot, so seen needs no lock.
            seen[size_t(i)] = value.GetValueInfo();
            for (int n = 0; n < 1000; ++n)
                ASSERT_NE(VValue::ValueInfoFromValueKind(VString::kKind), nullptr);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const VValueInfo* info : seen)
        EXPECT_EQ(info, seen[0]);
}

TEST(VValueCompare, InvertCompResultSwapsOnlyOrder) {
    EXPECT_EQ(VValue::InvertCompResult(CR_SMALLER), CR_BIGGER);
    EXPECT_EQ(VValue::InvertCompResult(CR_BIGGER), CR_SMALLER);
    EXPECT_EQ(VValue::InvertCompResult(CR_EQUAL), CR_EQUAL);
    EXPECT_EQ(VValue::InvertCompResult(CR_UNRELEVANT), CR_UNRELEVANT);

    // Empty values never order against each other: comparing them answers CR_UNRELEVANT.
    VEmpty a, b;
    EXPECT_EQ(a.CompareTo(b), CR_UNRELEVANT);
    EXPECT_FALSE(a.CanBeEvaluated());
}

TEST(VValueDefaults, JsonFormsOfTheBaseRaiseUnimplemented) {
    test::RecordingRaiser raiser;
    HookedValue value;
    VString json;
    // A single value answers through its text form and raises nothing.
    EXPECT_EQ(value.GetJSONString(json), VE_OK);
    EXPECT_TRUE(raiser.Codes().empty());
    // Qualifying the call skips the override and reaches the base, which raises VE_UNIMPLEMENTED
    // exactly once.
    EXPECT_EQ(value.VValue::GetJSONString(json), VE_UNIMPLEMENTED);
    EXPECT_EQ(raiser.Codes(), std::vector<VError>{VE_UNIMPLEMENTED});
}

TEST(VValueConvert, ValueKindsMapToJsonTypes) {
    struct Case {
        uint16 kind;
        int32 type;
    };
    // Pairs of value kind and expected JSON type; any kind without a JSON type, 200 included,
    // gives 0.
    for (Case c : {Case{0, 0}, Case{1, 2}, Case{2, 0}, Case{5, 0}, Case{6, 4}, Case{7, 0}, Case{8, 8}, Case{9, 0},
                   Case{10, 3}, Case{11, 0}, Case{200, 0}})
        EXPECT_EQ(VValueSingle::ValueKindToJsonType(c.kind), c.type) << c.kind;
}

TEST(VValueConvert, ConvertToMakesAFilledValueOfTheKind) {
    VString text("hello");
    std::unique_ptr<VValueSingle> converted(text.ConvertTo(VString::kKind));
    ASSERT_NE(converted, nullptr);
    VString out;
    converted->GetString(out);
    EXPECT_EQ(out, text);

    // Built null, so the converted copy must keep nullness rather than an empty text.
    VString nullText(true);
    std::unique_ptr<VValueSingle> nullCopy(nullText.ConvertTo(VString::kKind));
    ASSERT_NE(nullCopy, nullptr);
    EXPECT_TRUE(nullCopy->IsNull());

    // Kind 7 has no descriptor, as the registry test shows, so there is nothing to convert to.
    EXPECT_EQ(text.ConvertTo(7), nullptr);
}

TEST(VValueDebugDump, TheTextFormNeedsAProcessAndFitsTheBuffer) {
    VLong number(-1234);
    char buffer[64];
    int length = sizeof(buffer);
    // Without a process object the encoding is still reported, but nothing is written and length
    // comes back 0.
    EXPECT_EQ(number.DebugDump(buffer, length), VTC_UTF_16);
    EXPECT_EQ(length, 0);

    test::StProcessObject process;
    struct Case {
        int length;
        std::u16string expected;
    };
    // Whole units only: an odd length drops its last byte, a buffer too small cuts the text.
    const Case cases[] = {{64, u"-1234"}, {10, u"-1234"}, {7, u"-12"}, {2, u"-"}, {1, u""}, {0, u""}, {-4, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Filler that the dump never writes, so any byte past the reported length shows up.
        std::memset(buffer, 0x7F, sizeof(buffer));
        length = c.length;
        EXPECT_EQ(number.DebugDump(buffer, length), VTC_UTF_16);
        ASSERT_EQ(length, int(c.expected.size() * 2));
        EXPECT_EQ(std::memcmp(buffer, c.expected.data(), size_t(length)), 0);
        // Nothing written past what was reported.
        EXPECT_EQ(buffer[length], 0x7F);
    }
    VString dump;
    // The text form has no buffer limit and gives the whole number.
    number.VObject::DebugDump(dump);
    EXPECT_EQ(dump, VString("-1234"));
}

} // namespace
} // namespace vela
