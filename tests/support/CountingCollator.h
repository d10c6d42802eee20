/*
 * A collator that behaves like the base VCollator but adds one to a shared counter on each
 * compare, equality or key call. Tests can then read fWork to see how much work an operation asked
 * for.
 */
#pragma once

#include "intl/VCollator.h"

#include <atomic>
#include <string>

namespace vela::test {

// The code-unit collator, counting the work asked of it.
class CountingCollator : public VCollator {
public:
    CompareResult CompareString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                bool diacritical) const override {
        // The count is taken before the base class does the work, so each call adds exactly one.
        ++fWork;
        return VCollator::CompareString(text, textLength, pattern, patternLength, diacritical);
    }
    bool EqualString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                     bool diacritical) const override {
        ++fWork;
        return VCollator::EqualString(text, textLength, pattern, patternLength, diacritical);
    }
    void GetEqualityKey(const UniChar* text, int32 textLength, bool diacritical, std::u16string& key) const override {
        ++fWork;
        VCollator::GetEqualityKey(text, textLength, diacritical, key);
    }

    // Mutable and atomic, so the const overrides can count, even when they run on several threads.
    mutable std::atomic<uint64> fWork{0};
};

} // namespace vela::test
