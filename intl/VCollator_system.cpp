/*
 * Puts the system collator's primitives on a platform comparer made for one locale. Create takes
 * the locale from the given manager, or else from the dialect's language tag. Each primitive
 * treats a negative length as empty, settles the empty cases itself where its contract fixes them,
 * and passes the rest to the comparer.
 */
#include "intl/VCollator_system.h"

#include "intl/VIntlMgr.h"

namespace vela {

VCollator_system::VCollator_system(uint32 dialect, const std::string& localeID)
    : VCollator(dialect), fCompare(localeID) {}

VCollator_system* VCollator_system::Create(uint32 dialect, const VIntlMgr* manager) {
    std::string localeID;
    if (manager != nullptr) {
        localeID = manager->GetLocaleID();
    } else {
        VString tag;
        VIntlMgr::GetBCP47LanguageCode(dialect, tag);
        localeID = XPosixIntlMgr(tag).GetLocaleID();
    }
    // The constructor cannot report failure, so validity is checked after construction. An invalid
    // comparer makes Create release the new collator and return null, so callers must check for
    // null.
    auto* collator = new VCollator_system(dialect, localeID);
    if (!collator->fCompare.IsValid()) {
        collator->Release();
        return nullptr;
    }
    return collator;
}

CompareResult VCollator_system::CompareString(const UniChar* text, int32 textLength, const UniChar* pattern,
                                              int32 patternLength, bool diacritical) const {
    // For example, lengths (0, 3) give CR_SMALLER, (0, 0) give CR_EQUAL and (2, 0) give CR_BIGGER,
    // without asking the comparer.
    if (textLength <= 0) return patternLength > 0 ? CR_SMALLER : CR_EQUAL;
    if (patternLength <= 0) return CR_BIGGER;
    return fCompare.Compare(text, textLength, pattern, patternLength, diacritical);
}

bool VCollator_system::EqualString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                   bool diacritical) const {
    // No shortcut for empty texts: a text of ignorable characters equals an empty one.
    return fCompare.Compare(text, std::max(textLength, 0), pattern, std::max(patternLength, 0), diacritical) ==
           CR_EQUAL;
}

void VCollator_system::GetEqualityKey(const UniChar* text, int32 textLength, bool diacritical,
                                      std::u16string& key) const {
    fCompare.AppendSortKey(text, std::max(textLength, 0), diacritical, key);
}

int32 VCollator_system::FindString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                   bool diacritical, int32* matchedLength) const {
    int32 matched = 0, position = 0;
    // The comparer is only asked when both texts are non-empty. An empty text gives 0 for any
    // pattern, and an empty pattern in a text of length 5 gives 1 with 0 matched.
    if (textLength > 0 && patternLength > 0) {
        position = fCompare.Find(text, textLength, pattern, patternLength, diacritical, false, &matched);
    } else if (textLength > 0) {
        position = 1; // an empty pattern matches at the start, with nothing matched
    }
    if (matchedLength != nullptr) *matchedLength = matched;
    return position;
}

int32 VCollator_system::ReversedFindString(const UniChar* text, int32 textLength, const UniChar* pattern,
                                           int32 patternLength, bool diacritical, int32* matchedLength) const {
    // With either side empty, the answer is the forward one, so an empty pattern is reported at 1
    // rather than at the end.
    if (textLength <= 0 || patternLength <= 0) {
        return FindString(text, textLength, pattern, patternLength, diacritical, matchedLength);
    }
    // One backward search with overlapping matches finds the hit that repeated forward searches end on.
    int32 matched = 0;
    int32 position = fCompare.Find(text, textLength, pattern, patternLength, diacritical, true, &matched);
    if (matchedLength != nullptr) *matchedLength = matched;
    return position;
}

VCollator* VCollator_system::Clone() const {
    return new VCollator_system(*this);
}

void VCollator_system::GetStringComparisonAlgorithmSignature(VString& out) const {
    out.FromCString("icu:");
    // The comparer's version is part of the signature, so orderings stored under other rules
    // compare unequal.
    out += fCompare.GetVersion();
}

} // namespace vela
