/*
 * Implements a uniform type identifier's tag lists and its parent and child links. Tags added one
 * at a time are deduplicated through fTagKeys, a set of collator equality keys each prefixed by a
 * unit naming its list; the vector setters rebuild that set. Every conformance query starts with
 * _Find, a depth-first walk up or down the links that visits each UTI once, skips placeholders
 * unless told otherwise and stops at the first match. The link maps hold one reference per entry,
 * taken in Link and given back by RemoveTemporaryUTI or _Detach.
 */
#include "intl/VUTI.h"

#include "intl/VCollator.h"
#include "intl/VIntlMgr.h"

#include <set>

namespace vela {

namespace {

// A linear scan on each call, so collecting n extensions takes on the order of n squared
// comparisons.
void AppendOnce(std::vector<VString>& list, const VString& text) {
    if (!text.IsEmpty() && !VUTI::ListHolds(list, text)) list.push_back(text);
}

// The key of tag in list: equal for tags EqualToString finds equal, different for each list.
std::u16string TagKey(const std::vector<VString>& list, const VString& tag, const std::vector<VString>& extensions,
                      const std::vector<VString>& osTypes) {
    // The list is told by its address, not its contents: the same text as an extension and as a
    // MIME type gets two keys, one starting 'e' and one 'm', so neither blocks the other in the
    // shared set.
    std::u16string key(1, &list == &extensions ? u'e' : &list == &osTypes ? u'o' : u'm');
    VIntlMgr::GetCurrent()->GetCollator()->GetEqualityKey(tag.GetCPointer(), tag.GetLength(), false, key);
    return key;
}

void Link(VUTI::Map& map, VUTI* other) {
    if (other == nullptr || other->GetIdentifier().IsEmpty()) return;
    // Only a new entry is retained, so adding the same UTI twice takes one reference. An entry
    // already under an equal identifier wins, so a placeholder must be removed before a declared
    // UTI can take its key.
    if (map.emplace(other->GetIdentifier(), other).second) other->Retain();
}

} // namespace

bool VUTI::ListHolds(const std::vector<VString>& list, const VString& tag) {
    for (const VString& entry : list)
        if (entry.EqualToString(tag, false)) return true;
    return false;
}

std::atomic<int64> VUTI::sTextUnitsStored{0};

namespace {

void CountStoredUnits([[maybe_unused]] const VString& text) noexcept {
#ifdef VELA_TEST_SEAMS
    // Relaxed, because the count is a tally for tests and orders no other memory.
    VUTI::sTextUnitsStored.fetch_add(text.GetLength(), std::memory_order_relaxed);
#endif
}

} // namespace

void VUTI::SetIdentifier(const VString& identifier) {
    // Counts the whole text passed, so a value rebuilt by repeated calls with a growing string
    // counts its earlier units again.
    CountStoredUnits(identifier);
    fIdentifier = identifier;
}

void VUTI::SetDescription(const VString& description) {
    CountStoredUnits(description);
    fDescription = description;
}

VUTI::~VUTI() {
    _Detach();
}

bool VUTI::IsPublic() const {
    return fIdentifier.BeginsWith(VString("public"), false);
}

void VUTI::_AppendTag(std::vector<VString>& list, const VString& tag) {
    // The emptiness test comes first, so an empty tag never leaves a key behind. A key already
    // present means an equal tag is in the same list, and nothing is appended.
    if (!tag.IsEmpty() && fTagKeys.insert(TagKey(list, tag, fExtensions, fOSTypes)).second) list.push_back(tag);
}

void VUTI::_IndexTags() {
    // Rebuilt from scratch because keys of the replaced entries would otherwise refuse tags that
    // are no longer there. The new vector itself is kept as given, duplicates included.
    fTagKeys.clear();
    for (const std::vector<VString>* list : {&fExtensions, &fOSTypes, &fMIMETypes})
        for (const VString& tag : *list)
            fTagKeys.insert(TagKey(*list, tag, fExtensions, fOSTypes));
}

void VUTI::SetOSTypesVector(const std::vector<VString>& types) {
    fOSTypes = types;
    _IndexTags();
}
void VUTI::SetExtensionsVector(const std::vector<VString>& extensions) {
    fExtensions = extensions;
    _IndexTags();
}
void VUTI::SetMIMETypesVector(const std::vector<VString>& types) {
    fMIMETypes = types;
    _IndexTags();
}

void VUTI::AddExtension(const VString& extension) {
    _AppendTag(fExtensions, extension);
}
void VUTI::AddOSType(const VString& type) {
    _AppendTag(fOSTypes, type);
}
void VUTI::AddMIMEType(const VString& type) {
    _AppendTag(fMIMETypes, type);
}
void VUTI::AddParentUTI(VUTI* parent) {
    Link(fParents, parent);
}
void VUTI::AddChildUTI(VUTI* child) {
    Link(fChildren, child);
}

const VUTI* VUTI::_Find(bool upward, bool withSelf, bool withTemporary,
                        const std::function<bool(const VUTI&)>& match) const {
    // With this UTI marked from the start, a link leading back here is never followed, so when
    // withSelf is false this UTI is never tested.
    std::set<const VUTI*> visited{this};
    std::vector<const VUTI*> pending;
    auto pushLinks = [&](const VUTI& uti) {
        const Map& links = upward ? uti.fParents : uti.fChildren;
        // Reversed, so that the stack hands them out in identifier order.
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if ((withTemporary || !it->second->fTemporary) && !visited.contains(it->second))
                pending.push_back(it->second);
    };
    if (withSelf && match(*this)) return this;
    pushLinks(*this);
    while (!pending.empty()) {
        const VUTI* uti = pending.back();
        pending.pop_back();
        // A UTI can be pushed twice before its first pop when two UTIs lead to it, and the second
        // copy is dropped here.
        if (!visited.insert(uti).second) continue;
        if (match(*uti)) return uti;
        pushLinks(*uti);
    }
    return nullptr;
}

bool VUTI::ConformsToIdentifier(const VString& identifier) const {
    if (identifier.IsEmpty()) return false;
    return _Find(true, true, false, [&](const VUTI& uti) { return uti.fIdentifier.EqualToString(identifier, false); });
}

VUTI* VUTI::_RetainFirstHolding(const std::vector<VString> VUTI::*list, const VString& tag) const {
    const VUTI* found = _Find(true, true, false, [&](const VUTI& uti) { return ListHolds(uti.*list, tag); });
    if (found != nullptr) found->Retain();
    // _Find answers const; the caller owns the reference taken here.
    return const_cast<VUTI*>(found);
}

VUTI* VUTI::GetHighestParentThatConformsToExtension(const VString& extension) const {
    return _RetainFirstHolding(&VUTI::fExtensions, extension);
}
VUTI* VUTI::GetHighestParentThatConformsToOSType(const VString& type) const {
    return _RetainFirstHolding(&VUTI::fOSTypes, type);
}
VUTI* VUTI::GetHighestParentThatConformsToMIMEType(const VString& type) const {
    return _RetainFirstHolding(&VUTI::fMIMETypes, type);
}

bool VUTI::ConformsToExtension(const VString& extension) const {
    return _Find(true, true, false, [&](const VUTI& uti) { return ListHolds(uti.fExtensions, extension); });
}
bool VUTI::ConformsToOSType(const VString& type) const {
    return _Find(true, true, false, [&](const VUTI& uti) { return ListHolds(uti.fOSTypes, type); });
}
bool VUTI::ConformsToMIMEType(const VString& type) const {
    return _Find(true, true, false, [&](const VUTI& uti) { return ListHolds(uti.fMIMETypes, type); });
}

void VUTI::GetAllExtensionsVector(std::vector<VString>& out) const {
    // The match always answers false, so the walk visits every reachable non-placeholder UTI, this
    // one first, and collects tags as it goes.
    _Find(true, true, false, [&](const VUTI& uti) {
        for (const VString& extension : uti.fExtensions)
            AppendOnce(out, extension);
        return false;
    });
}

namespace {
std::function<bool(const VUTI&)> Named(const VUTI& other) {
    // Holds other by reference, so each function is used only within the call that made it.
    return [&other](const VUTI& uti) { return uti.GetIdentifier().EqualToString(other.GetIdentifier(), false); };
}
} // namespace

bool VUTI::IsParent(const VUTI& other) const {
    return _Find(true, false, false, Named(other));
}
bool VUTI::CouldBeAParent(const VUTI& other) const {
    return _Find(true, false, true, Named(other));
}
bool VUTI::IsChild(const VUTI& other) const {
    return _Find(false, false, false, Named(other));
}
bool VUTI::CouldBeAChild(const VUTI& other) const {
    return _Find(false, false, true, Named(other));
}

bool VUTI::IsChildOrChildOfAParent(const VUTI& other) const {
    // One walk down from this UTI and all its ancestors at once, each UTI below them looked at once, rather than one
    // walk down from each of them.
    std::vector<const VUTI*> above;
    _Find(true, true, false, [&](const VUTI& uti) {
        above.push_back(&uti);
        return false;
    });
    // Unlike _Find, visited starts empty, so this UTI is tested when reached as a child of one of
    // its parents. For example, with a parent P, an other with this UTI's identifier answers true.
    std::set<const VUTI*> visited;
    std::vector<const VUTI*> pending;
    // Children are marked when pushed, so each UTI below enters the stack once, however many UTIs
    // above lead to it.
    auto pushChildren = [&](const VUTI& uti) {
        for (const auto& [identifier, child] : uti.fChildren)
            if (!child->fTemporary && visited.insert(child).second) pending.push_back(child);
    };
    for (const VUTI* uti : above)
        pushChildren(*uti);
    const auto named = Named(other);
    while (!pending.empty()) {
        const VUTI* uti = pending.back();
        pending.pop_back();
        if (named(*uti)) return true;
        pushChildren(*uti);
    }
    return false;
}

void VUTI::RemoveTemporaryUTI(const VString& identifier) {
    for (Map* map : {&fParents, &fChildren}) {
        auto it = map->find(identifier);
        // Only placeholders are removed; a declared UTI under that identifier stays.
        if (it == map->end() || !it->second->fTemporary) continue;
        VUTI* placeholder = it->second;
        // The entry is erased before the release, so the map never holds a pointer that the
        // release may have ended.
        map->erase(it);
        placeholder->Release();
    }
}

void VUTI::_Detach() {
    // Both maps are moved out and emptied before any release, so a release that reaches this UTI
    // again finds them empty. The clear calls are needed because a moved-from map is valid but
    // unspecified.
    Map parents = std::move(fParents);
    Map children = std::move(fChildren);
    fParents.clear();
    fChildren.clear();
    for (auto& [identifier, uti] : parents)
        uti->Release();
    for (auto& [identifier, uti] : children)
        uti->Release();
}

} // namespace vela
