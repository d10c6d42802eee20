/*
 * Wraps a collator so that tests can call it on whole UTF-16 strings and keep tables of cases
 * short. Each method passes the string data and a length from Len to the matching collator call,
 * and returns that call's answer unchanged. The collator is only borrowed.
 */
#pragma once

#include "intl/VCollator.h"

#include <string>

namespace vela::test {

// Narrows the size_t length to the int32 the collator takes.
inline int32 Len(const std::u16string& s) {
    return int32(s.size());
}

// A collator's operations on whole UTF-16 strings, for tables of cases.
class CollatorCalls {
public:
    // The pointer is kept but never deleted, so the collator must outlive this object.
    explicit CollatorCalls(const VCollator* collator) : fCalled(collator) {}

    CompareResult Compare(const std::u16string& a, const std::u16string& b, bool diacritical) const {
        return fCalled->CompareString(a.data(), Len(a), b.data(), Len(b), diacritical);
    }
    bool Equal(const std::u16string& a, const std::u16string& b, bool diacritical) const {
        return fCalled->EqualString(a.data(), Len(a), b.data(), Len(b), diacritical);
    }
    // Whether the two texts have the same equality key.
    bool KeysEqual(const std::u16string& a, const std::u16string& b, bool diacritical) const {
        // Each key is built separately, and only the two finished keys are compared.
        std::u16string keyA, keyB;
        fCalled->GetEqualityKey(a.data(), Len(a), diacritical, keyA);
        fCalled->GetEqualityKey(b.data(), Len(b), diacritical, keyB);
        return keyA == keyB;
    }
    // The result and what is written to matched come straight from FindString, with no reading of
    // them here.
    int32 Find(const std::u16string& text, const std::u16string& pattern, bool diacritical, int32* matched) const {
        return fCalled->FindString(text.data(), Len(text), pattern.data(), Len(pattern), diacritical, matched);
    }
    // Diacritical defaults to false here and in EqualLike, unlike the other calls.
    CompareResult Like(const std::u16string& text, const std::u16string& pattern, bool diacritical = false) const {
        return fCalled->CompareString_Like(text.data(), Len(text), pattern.data(), Len(pattern), diacritical);
    }
    bool EqualLike(const std::u16string& text, const std::u16string& pattern, bool diacritical = false) const {
        return fCalled->EqualString_Like(text.data(), Len(text), pattern.data(), Len(pattern), diacritical);
    }

private:
    const VCollator* fCalled;
};

} // namespace vela::test
