#include "intl/platform/XMLEntityIdentifier.h"

#include <string>
#include <string_view>
#include <vector>

namespace vela {

namespace {

using Text = std::u16string_view;

bool IsAlpha(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The length of text's scheme with its colon ("http:" 5), 0 when it has none.
size_t SchemeLength(Text text) noexcept {
    if (text.empty() || !IsAlpha(text[0])) return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u':') return i + 1;
        if (!IsAlpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return 0;
    }
    return 0;
}

// Where text's path ends: at its query or fragment, else at its end.
size_t PathEnd(Text text, size_t from) noexcept {
    const size_t end = text.find_first_of(u"?#", from);
    return end == Text::npos ? text.size() : end;
}

// Where the authority that begins text at from (after "//") ends.
size_t AuthorityEnd(Text text, size_t from) noexcept {
    const size_t end = text.find_first_of(u"/?#", from);
    return end == Text::npos ? text.size() : end;
}

// path (absolute) without its "." and ".." parts into out; false when a ".." climbs above its top.
bool RemoveDots(Text path, std::u16string& out) {
    std::vector<Text> kept;
    bool endsInFolder = false;
    size_t begin = 1;
    while (true) {
        const size_t slash = path.find(u'/', begin);
        const Text part = path.substr(begin, slash == Text::npos ? Text::npos : slash - begin);
        const bool last = slash == Text::npos;
        endsInFolder = false;
        if (part == u"..") {
            if (kept.empty()) return false;
            kept.pop_back();
            endsInFolder = true;
        } else if (part == u".") {
            endsInFolder = true;
        } else {
            kept.push_back(part);
        }
        if (last) break;
        begin = slash + 1;
    }
    out += u'/';
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += u'/';
        out += kept[i];
    }
    if (endsInFolder && !kept.empty()) out += u'/';
    return true;
}

} // namespace

EEntityIdentifier ResolveEntityIdentifier(const VString& baseText, const VString& referenceText, VString& resolved) {
    const Text base(baseText.GetCPointer(), size_t(baseText.GetLength()));
    const Text reference(referenceText.GetCPointer(), size_t(referenceText.GetLength()));
    resolved = referenceText;
    if (SchemeLength(reference) != 0) return EEntityIdentifier::kAsWritten;

    // The base's scheme and authority ("http://host"), empty for a path; then its path.
    const size_t scheme = SchemeLength(base);
    size_t pathBegin = 0;
    if (scheme != 0) {
        if (base.substr(scheme, 2) != u"//") return EEntityIdentifier::kAsWritten;
        pathBegin = AuthorityEnd(base, scheme + 2);
    } else if (base.empty() || base[0] != u'/') {
        return EEntityIdentifier::kAsWritten;
    }
    const Text basePath = base.substr(pathBegin, PathEnd(base, pathBegin) - pathBegin);

    std::u16string out;
    size_t referencePath = 0;
    std::u16string merged;
    if (reference.substr(0, 2) == u"//") {
        out.assign(base.substr(0, scheme));
        referencePath = AuthorityEnd(reference, 2);
        out += reference.substr(0, referencePath);
    } else {
        out.assign(base.substr(0, pathBegin));
        if (reference.empty() || reference[0] == u'?' || reference[0] == u'#') {
            merged.assign(basePath.empty() ? Text(u"/") : basePath);
        } else if (reference[0] != u'/') {
            // Beside the base: its folder, the top of its host when it has no path.
            const size_t folderEnd = basePath.rfind(u'/');
            merged.assign(folderEnd == Text::npos ? Text(u"/") : basePath.substr(0, folderEnd + 1));
        }
    }
    const size_t pathEnd = PathEnd(reference, referencePath);
    merged += reference.substr(referencePath, pathEnd - referencePath);
    if (merged.empty()) merged = u"/";
    if (!RemoveDots(merged, out)) return EEntityIdentifier::kAboveTop;
    out += reference.substr(pathEnd);
    resolved.Clear();
    resolved.AppendUniChars(out.data(), int32(out.size()));
    return EEntityIdentifier::kResolved;
}

} // namespace vela
