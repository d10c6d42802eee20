/*
 * Compares, searches and LIKE-matches UTF-16 texts by code unit, either exactly (diacritical set)
 * or after simple case folding of each code point. FoldedReader produces the unit stream that
 * every folded comparison, search and equality key reads, so those three agree on what counts as
 * equal. The search primitives answer 1-based positions, with 0 for no match. The LIKE comparisons
 * are built on those primitives: EqualString_Like settles plain ASCII itself and hands the rest to
 * CompareString_Like, which picks one of two pattern walkers by a bit of fOptions. Negative
 * lengths count as empty.
 */
#include "intl/VCollator.h"

#include "core/VString.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vela {

namespace {

// Reads a text as UTF-16 units, each code point replaced by its simple case folding when fold is set (a folded
// supplementary code point gives two units). Unpaired surrogates are read as they stand.
class FoldedReader {
public:
    FoldedReader(const UniChar* text, int32 length, bool fold) noexcept
        : fText(text), fEnd(text + std::max(length, 0)), fFold(fold) {}

    // Yields the next unit, or false at the end. A waiting trail unit of a folded supplementary
    // code point goes out before any new source unit. Without folding, each source unit passes
    // through unchanged, surrogates included.
    bool Next(UniChar& unit) noexcept {
        if (fPending != 0) {
            unit = std::exchange(fPending, UniChar(0));
            return true;
        }
        if (fText == fEnd) return false;
        UChar32 c = *fText++;
        if (!fFold) {
            unit = UniChar(c);
            return true;
        }
        // A lead unit followed by a trail unit is joined, so the pair is folded as one code point.
        if (U16_IS_LEAD(c) && fText != fEnd && U16_IS_TRAIL(*fText)) c = U16_GET_SUPPLEMENTARY(c, *fText++);
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // A folded result above the BMP is split into lead and trail, and the trail waits in
        // fPending for the next call.
        if (c <= 0xFFFF) {
            unit = UniChar(c);
        } else {
            unit = UniChar(U16_LEAD(c));
            fPending = UniChar(U16_TRAIL(c));
        }
        return true;
    }
    // True between code points: no second unit of a folded pair is waiting.
    bool AtBoundary() const noexcept { return fPending == 0; }
    // Source units read so far, counted from start.
    int32 Consumed(const UniChar* start) const noexcept { return int32(fText - start); }

private:
    const UniChar* fText;
    const UniChar* fEnd;
    bool fFold;
    // Nonzero only between the two units of a folded supplementary code point; zero can mean
    // "nothing waiting" because a trail surrogate is never zero.
    UniChar fPending = 0;
};

// Orders by the first differing unit; when one text is a prefix of the other, the shorter one is
// smaller, e.g. "ab" against "abc" gives CR_SMALLER.
CompareResult CompareUnits(const UniChar* a, int32 lengthA, const UniChar* b, int32 lengthB) noexcept {
    int32 common = std::min(lengthA, lengthB);
    for (int32 i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? CR_SMALLER : CR_BIGGER;
    }
    return lengthA == lengthB ? CR_EQUAL : (lengthA < lengthB ? CR_SMALLER : CR_BIGGER);
}

// Compares the two folded unit streams the same way, so "ABC" and "abc" give CR_EQUAL; the stream
// that runs out first is the smaller.
CompareResult CompareFolded(const UniChar* a, int32 lengthA, const UniChar* b, int32 lengthB) noexcept {
    FoldedReader readerA(a, lengthA, true), readerB(b, lengthB, true);
    for (;;) {
        UniChar unitA = 0, unitB = 0;
        bool moreA = readerA.Next(unitA), moreB = readerB.Next(unitB);
        if (!moreA || !moreB) return moreA == moreB ? CR_EQUAL : (moreA ? CR_BIGGER : CR_SMALLER);
        if (unitA != unitB) return unitA < unitB ? CR_SMALLER : CR_BIGGER;
    }
}

// Length of the text matched when pattern matches text at its start, case folded; -1 when it does not.
int32 MatchFoldedAt(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength) noexcept {
    FoldedReader readerT(text, textLength, true), readerP(pattern, patternLength, true);
    for (;;) {
        UniChar unitP = 0, unitT = 0;
        // The pattern is used up. The match counts only when the text is not left between the two
        // units of a folded pair, and its length is the source units read, which may differ from
        // the pattern's.
        if (!readerP.Next(unitP)) return readerT.AtBoundary() ? readerT.Consumed(text) : -1;
        if (!readerT.Next(unitT) || unitT != unitP) return -1;
    }
}

// First case-folded match at a code point boundary: its 0-based index, or -1. Stops at the first match, so
// repeated searches over the rest of a text cost what they scan.
int32 FindFolded(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                 int32* matchedLength) noexcept {
    for (int32 i = 0; i < textLength; ++i) {
        // Skips the trail unit of a surrogate pair, so a match never starts inside a code point.
        if (i > 0 && U16_IS_TRAIL(text[i]) && U16_IS_LEAD(text[i - 1])) continue;
        int32 matched = MatchFoldedAt(text + i, textLength - i, pattern, patternLength);
        if (matched >= 0) {
            *matchedLength = matched;
            return i;
        }
    }
    return -1;
}

} // namespace

// ---- Primitives

CompareResult VCollator::CompareString(const UniChar* text, int32 textLength, const UniChar* pattern,
                                       int32 patternLength, bool diacritical) const {
    // An empty text equals an empty pattern and is smaller than any other; a non-empty text is
    // bigger than an empty pattern.
    if (textLength <= 0) return patternLength > 0 ? CR_SMALLER : CR_EQUAL;
    if (patternLength <= 0) return CR_BIGGER;
    return diacritical ? CompareUnits(text, textLength, pattern, patternLength)
                       : CompareFolded(text, textLength, pattern, patternLength);
}

bool VCollator::EqualString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                            bool diacritical) const {
    textLength = std::max(textLength, 0);
    patternLength = std::max(patternLength, 0);
    // Exact mode compares raw units; lengths must agree first, and two empty texts are equal
    // without either pointer being read.
    if (diacritical) {
        return textLength == patternLength &&
               (textLength == 0 || std::memcmp(text, pattern, size_t(textLength) * sizeof(UniChar)) == 0);
    }
    return CompareFolded(text, textLength, pattern, patternLength) == CR_EQUAL;
}

// Appends to key (it is not cleared) the same units EqualString compares: raw ones when
// diacritical, folded ones otherwise. Two texts whose keys are equal are therefore
// EqualString-equal in that mode.
void VCollator::GetEqualityKey(const UniChar* text, int32 textLength, bool diacritical, std::u16string& key) const {
    FoldedReader reader(text, textLength, !diacritical);
    for (UniChar unit = 0; reader.Next(unit);)
        key.push_back(unit);
}

// Answers the 1-based position of the first match, or 0. matchedLength receives the text units
// matched, which under folding can differ from patternLength, and 0 when nothing matched.
int32 VCollator::FindString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                            bool diacritical, int32* matchedLength) const {
    int32 matched = 0;
    int32 position = 0;
    // An empty text matches nothing, not even an empty pattern, so position stays 0.
    if (textLength > 0 && patternLength > 0) {
        if (diacritical) {
            position = VString::FindRawString(text, textLength, pattern, patternLength);
            // An exact match always spans as many units as the pattern.
            matched = position > 0 ? patternLength : 0;
        } else {
            // FindFolded's 0-based index or -1 becomes the 1-based position or 0.
            position = FindFolded(text, textLength, pattern, patternLength, &matched) + 1;
        }
    } else if (textLength > 0) {
        position = 1; // an empty pattern matches at the start, with nothing matched
    }
    if (matchedLength != nullptr) *matchedLength = matched;
    return position;
}

// Finds the last match by searching forward again after each hit. Example: "aaa" with pattern "aa"
// hits at 1, then at 2 in the rest "aa" searched from index 1, then nothing in "a", giving 2. An
// empty text or pattern gets FindString's answers.
int32 VCollator::ReversedFindString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                    bool diacritical, int32* matchedLength) const {
    if (textLength <= 0 || patternLength <= 0) {
        return FindString(text, textLength, pattern, patternLength, diacritical, matchedLength);
    }
    int32 last = 0, lastLength = 0;
    int32 from = 0; // 0-based index where the next search starts
    while (from < textLength) {
        int32 length = 0;
        int32 hit = FindString(text + from, textLength - from, pattern, patternLength, diacritical, &length);
        if (hit == 0) break;
        // hit is 1-based within text + from, so from + hit is the 1-based position in the whole
        // text.
        last = from + hit;
        lastLength = length;
        from = last; // one unit behind the hit's start: hits may overlap
    }
    if (matchedLength != nullptr) *matchedLength = lastLength;
    return last;
}

bool VCollator::BeginsWithString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                 bool diacritical, int32* matchedLength) const {
    if (patternLength <= 0) {
        if (matchedLength != nullptr) *matchedLength = 0;
        return true;
    }
    int32 length = 0;
    // The text begins with the pattern only when the first match is at position 1; an empty text
    // never begins with a non-empty pattern.
    bool begins = FindString(text, textLength, pattern, patternLength, diacritical, &length) == 1;
    if (matchedLength != nullptr) *matchedLength = begins ? length : 0;
    return begins;
}

bool VCollator::EndsWithString(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                               bool diacritical, int32* matchedLength) const {
    if (matchedLength != nullptr) *matchedLength = 0;
    if (patternLength <= 0) return true;
    // A tail of the pattern's length that compares equal settles it without a search, which is costly to set up
    // (file extensions are tested so).
    if (patternLength <= textLength &&
        EqualString(text + textLength - patternLength, patternLength, pattern, patternLength, diacritical)) {
        if (matchedLength != nullptr) *matchedLength = patternLength;
        return true;
    }
    // Under folding, a match can be longer or shorter than the pattern, so the last match is found
    // and its whole tail checked. In exact mode the tail check above has already decided, and this
    // path answers false.
    int32 last = ReversedFindString(text, textLength, pattern, patternLength, diacritical, nullptr);
    if (last == 0) return false;
    // last is 1-based, so the tail starts at index last - 1; e.g. last 4 in a 6-unit text leaves a
    // 3-unit tail.
    int32 tailLength = textLength - (last - 1);
    if (!EqualString(text + last - 1, tailLength, pattern, patternLength, diacritical)) return false;
    if (matchedLength != nullptr) *matchedLength = tailLength;
    return true;
}

VCollator* VCollator::Clone() const {
    return new VCollator(*this);
}

void VCollator::GetStringComparisonAlgorithmSignature(VString& out) const {
    out.FromCString("codeunits");
}

// True when the pattern holds no wildcard, or when its only wildcard ends it and no unit falls in
// the listed hiragana, katakana and halfwidth ranges. A wildcard anywhere else, or a second
// wildcard, gives false.
bool VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* pattern,
                                                              int32 patternLength) const noexcept {
    if (patternLength <= 0) return true;
    const UniChar* end = pattern + patternLength;
    const UniChar* wild = std::find(pattern, end, fWildChar);
    if (wild == end) return true;
    if (wild != end - 1) return false;
    auto isKana = [](UniChar c) {
        return (c >= 0x3040 && c <= 0x3094) || (c >= 0x309D && c <= 0x309E) || (c >= 0x30A1 && c <= 0x30FE) ||
               (c >= 0xFF65 && c <= 0xFF9F);
    };
    return std::none_of(pattern, end, isKana);
}

// ---- LIKE comparisons

CompareResult VCollator::CompareString_Like(const UniChar* text, int32 textLength, const UniChar* pattern,
                                            int32 patternLength, bool diacritical) const {
    // Bit value 2 of fOptions selects the walker that treats only leading and trailing wildcards
    // as wildcards.
    if ((fOptions & 2) != 0) {
        return _CompareString_Like_IgnoreWildCharInMiddle(text, textLength, pattern, patternLength, diacritical);
    }
    return _CompareString_Like_SupportWildCharInMiddle(text, textLength, pattern, patternLength, diacritical);
}

namespace {

// Units that the quick walk of EqualString_Like passes over in both texts.
bool IsSkippedControl(UniChar c) noexcept {
    // Tab, line feed and the other units from 9 to 13 are not skipped; they are compared like any
    // other unit.
    return c <= 8 || (c >= 14 && c <= 31) || c == 127;
}

UniChar AsciiUpper(UniChar c) noexcept {
    return c >= u'a' && c <= u'z' ? UniChar(c - (u'a' - u'A')) : c;
}

} // namespace

bool VCollator::EqualString_Like(const UniChar* text, int32 textLength, const UniChar* pattern, int32 patternLength,
                                 bool diacritical) const {
    textLength = std::max(textLength, 0);
    patternLength = std::max(patternLength, 0);
    // Plain ASCII is settled here; from the first unit that needs the collator (or the wildcard) on, both
    // remainders go to the LIKE comparison.
    auto needsCollator = [this](UniChar c) { return c == fWildChar || c >= 128 || c == u'`' || c == u'^'; };
    // Example: text "Abc" and pattern "aBc%" without diacritical match A/a, b/B and c/c, then stop
    // at the wildcard. With middle wildcards supported, the remainders "" and "%" are compared and
    // give equal; with bit 2 set, the whole texts are compared instead.
    int32 i = 0, j = 0;
    for (;;) {
        while (i < textLength && IsSkippedControl(text[i]))
            ++i;
        while (j < patternLength && IsSkippedControl(pattern[j]))
            ++j;
        bool textEnded = i == textLength, patternEnded = j == patternLength;
        if (textEnded && patternEnded) return true;
        if ((!textEnded && needsCollator(text[i])) || (!patternEnded && needsCollator(pattern[j]))) {
            // With wildcards only at the ends, a wildcard met here is in the middle of the pattern: cutting the
            // walked part off would move it to the front, so the whole texts are compared instead.
            bool atWildcard = (!textEnded && text[i] == fWildChar) || (!patternEnded && pattern[j] == fWildChar);
            if (atWildcard && (fOptions & 2) != 0) i = j = 0;
            break;
        }
        // One text is used up while the other still holds a plain ASCII unit, so the texts differ.
        if (textEnded || patternEnded) return false;
        UniChar a = text[i], b = pattern[j];
        // Without diacritical, only ASCII letters are folded here; anything wider has already left
        // the quick walk.
        if (!diacritical) {
            a = AsciiUpper(a);
            b = AsciiUpper(b);
        }
        if (a != b) return false;
        ++i;
        ++j;
    }
    return CompareString_Like(text + i, textLength - i, pattern + j, patternLength - j, diacritical) == CR_EQUAL;
}

CompareResult VCollator::_CompareString_Like_IgnoreWildCharInMiddle(const UniChar* text, int32 textLength,
                                                                    const UniChar* pattern, int32 patternLength,
                                                                    bool diacritical) const {
    textLength = std::max(textLength, 0);
    patternLength = std::max(patternLength, 0);
    bool starts = patternLength > 0 && pattern[0] == fWildChar;
    bool ends = patternLength > 0 && pattern[patternLength - 1] == fWildChar;
    // Without a match, a pattern shorter than the text orders after it (the comparison has no better answer).
    CompareResult byLength = patternLength < textLength ? CR_BIGGER : CR_SMALLER;

    // No wildcard at either end: any wildcards inside the pattern are compared as ordinary units.
    if (!starts && !ends) return CompareString(text, textLength, pattern, patternLength, diacritical);
    if (starts && ends) {
        // The pattern is only one or two wildcards, which match any text.
        if (patternLength <= 2) return CR_EQUAL;
        // Example: "%ab%" searches for "ab" anywhere, so "xaby" gives CR_EQUAL.
        int32 found = FindString(text, textLength, pattern + 1, patternLength - 2, diacritical, nullptr);
        return found > 0 ? CR_EQUAL : byLength;
    }
    if (ends) {
        // With a prefix pattern, a text that does not match is ordered against the prefix; e.g.
        // "b" against "a%" gives CR_BIGGER.
        if (BeginsWithString(text, textLength, pattern, patternLength - 1, diacritical, nullptr)) return CR_EQUAL;
        return CompareString(text, textLength, pattern, patternLength - 1, diacritical);
    }
    // With a suffix pattern, the text must end with everything after the leading wildcard.
    if (EndsWithString(text, textLength, pattern + 1, patternLength - 1, diacritical, nullptr)) return CR_EQUAL;
    return byLength;
}

CompareResult VCollator::_CompareString_Like_SupportWildCharInMiddle(const UniChar* text, int32 textLength,
                                                                     const UniChar* pattern, int32 patternLength,
                                                                     bool diacritical) const {
    textLength = std::max(textLength, 0);
    patternLength = std::max(patternLength, 0);
    // An empty pattern equals only an empty text; any other text is bigger.
    if (patternLength == 0) return CompareString(text, textLength, pattern, 0, diacritical);

    int32 at = 0; // 0-based index in text
    int32 j = 0;  // 0-based index in pattern
    // Index of the next wildcard at or after from, or patternLength when there is none.
    auto segmentEnd = [&](int32 from) {
        while (from < patternLength && pattern[from] != fWildChar)
            ++from;
        return from;
    };
    while (j < patternLength) {
        const UniChar* rest = text + at;
        int32 restLength = textLength - at;
        // A run of wildcards acts as one wildcard, and a run that ends the pattern accepts
        // whatever text is left.
        if (pattern[j] == fWildChar) {
            while (j < patternLength && pattern[j] == fWildChar)
                ++j;
            if (j == patternLength) return CR_EQUAL;
            int32 end = segmentEnd(j);
            const UniChar* segment = pattern + j;
            int32 segmentLength = end - j;
            if (end == patternLength) {
                // The last segment must end the text: take its last occurrence.
                int32 last = ReversedFindString(rest, restLength, segment, segmentLength, diacritical, nullptr);
                if (last == 0) return CR_SMALLER;
                // The tail from that occurrence to the end must equal the segment. Any failure
                // here means no match and is reported as CR_SMALLER rather than as an ordering.
                return CompareString(rest + last - 1, restLength - (last - 1), segment, segmentLength, diacritical) ==
                               CR_EQUAL
                           ? CR_EQUAL
                           : CR_SMALLER;
            }
            int32 matched = 0;
            // A middle segment takes its earliest occurrence, which leaves the most text for the
            // segments after it. Example: "xaybz" with "%a%b%" finds "a" at index 1 (at becomes
            // 2), then "b" in "ybz" (at becomes 4), and the final wildcard accepts "z".
            int32 found = FindString(rest, restLength, segment, segmentLength, diacritical, &matched);
            if (found == 0) return CR_SMALLER;
            at += found - 1 + matched;
            j = end;
            continue;
        }
        int32 end = segmentEnd(j);
        const UniChar* segment = pattern + j;
        int32 segmentLength = end - j;
        // A literal segment that ends the pattern must equal the rest of the text exactly;
        // otherwise the rest's order against it is the answer.
        if (end == patternLength) return CompareString(rest, restLength, segment, segmentLength, diacritical);
        int32 matched = 0;
        // A literal segment followed by a wildcard must start the rest; otherwise the rest's order
        // against that segment is the answer.
        if (!BeginsWithString(rest, restLength, segment, segmentLength, diacritical, &matched)) {
            return CompareString(rest, restLength, segment, segmentLength, diacritical);
        }
        at += matched;
        j = end;
    }
    return CompareString(text + at, textLength - at, pattern, 0, diacritical);
}

} // namespace vela
