#include "intl/VUTIManager.h"

#include "core/VRefPtr.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "intl/VCollator.h"
#include "intl/VFileKind.h"
#include "intl/VIntlMgr.h"
#include "intl/VLocalizationManager.h"
#include "intl/VXMLParser.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vela {

namespace {

constexpr const char* kExported = "UTExportedTypeDeclarations";
constexpr const char* kImported = "UTImportedTypeDeclarations";
constexpr const char* kIdentifierKey = "UTTypeIdentifier";
constexpr const char* kDescriptionKey = "UTTypeDescription";
constexpr const char* kConformsToKey = "UTTypeConformsTo";
constexpr const char* kTagSpecificationKey = "UTTypeTagSpecification";

// Compared in place: the handlers ask this of every element and key they read.
bool Is(const VString& text, const char* name) {
    return text.EqualToUSASCIICString(name);
}

bool IsTagClass(const VString& key) {
    return Is(key, VUTIManager::kTagExtension) || Is(key, VUTIManager::kTagOSType) ||
           Is(key, VUTIManager::kTagMIMEType);
}

// The key under which identifiers equal for UTTypeEqual meet.
std::u16string IdentifierKey(const VString& identifier);

IXMLHandler* RetainSelf(IXMLHandler* handler) {
    handler->Retain();
    return handler;
}

// The strings of an "array": conformance targets (each becomes a placeholder parent) or tags of one class.
class ArrayStringHandler : public VObject, public IXMLHandler {
public:
    ArrayStringHandler(VUTI* uti, const VString& key) : fUTI(uti), fKey(key) {}

    IXMLHandler* StartElement(const VString& name) override {
        fCurrent = name;
        fInString = Is(name, "string");
        fPending.Clear();
        return RetainSelf(this);
    }
    void SetText(const VString& text) override {
        if (fInString) fPending.AppendString(text);
    }
    void EndElement(const VString&) override {
        if (fInString && !fPending.IsEmpty()) _Store();
        fPending.Clear();
        fInString = false;
    }

private:
    void _Store() {
        if (Is(fKey, kConformsToKey)) {
            VRefPtr<VUTI> placeholder = VRefPtr<VUTI>::Adopt(new VUTI(fPending, true));
            fUTI->AddParentUTI(placeholder.Get());
        } else if (Is(fKey, VUTIManager::kTagExtension)) {
            fUTI->AddExtension(fPending);
        } else if (Is(fKey, VUTIManager::kTagOSType)) {
            fUTI->AddOSType(fPending);
        } else if (Is(fKey, VUTIManager::kTagMIMEType)) {
            fUTI->AddMIMEType(fPending);
        }
    }

    VRefPtr<VUTI> fUTI;
    VString fKey;
    VString fCurrent;
    VString fPending;
    bool fInString = false;
};

// A "dict" of tag classes, each followed by one "string" or an "array" of them.
class TagSpecificationHandler : public VObject, public IXMLHandler {
public:
    explicit TagSpecificationHandler(VUTI* uti) : fUTI(uti) {}

    IXMLHandler* StartElement(const VString& name) override {
        if (!fLastKey.IsEmpty() && Is(name, "array")) return new ArrayStringHandler(fUTI.Get(), fLastKey);
        fPendingClass.Clear();
        if (Is(name, "string") && IsTagClass(fLastKey)) fPendingClass = fLastKey;
        fCurrent = name;
        fInText = Is(name, "key") || Is(name, "string");
        fLastKey.Clear();
        fPending.Clear();
        return RetainSelf(this);
    }
    void SetText(const VString& text) override {
        if (!fInText) return;
        if (Is(fCurrent, "key"))
            fLastKey.AppendString(text);
        else if (!fPendingClass.IsEmpty())
            fPending.AppendString(text);
    }
    void EndElement(const VString&) override {
        if (!fPending.IsEmpty()) {
            if (Is(fPendingClass, VUTIManager::kTagExtension))
                fUTI->AddExtension(fPending);
            else if (Is(fPendingClass, VUTIManager::kTagOSType))
                fUTI->AddOSType(fPending);
            else
                fUTI->AddMIMEType(fPending);
        }
        fPending.Clear();
        fPendingClass.Clear();
        fInText = false;
    }

private:
    VRefPtr<VUTI> fUTI;
    VString fCurrent;
    VString fLastKey;
    VString fPendingClass;
    VString fPending;
    bool fInText = false;
};

// One declaration ("dict"). Only its own keys are read: a key inside some other nested value is walked through.
class DeclarationHandler : public VObject, public IXMLHandler {
public:
    explicit DeclarationHandler(VUTIManager* manager) : fManager(manager), fUTI(VRefPtr<VUTI>::Adopt(new VUTI)) {}

    IXMLHandler* StartElement(const VString& name) override {
        _FlushText();
        const bool own = fOpen.empty();
        if (own && !fLastKey.IsEmpty()) {
            if (Is(name, "array") && Is(fLastKey, kConformsToKey)) return new ArrayStringHandler(fUTI.Get(), fLastKey);
            if (Is(name, "dict") && Is(fLastKey, kTagSpecificationKey)) return new TagSpecificationHandler(fUTI.Get());
        }
        fPendingKey.Clear();
        if (own && Is(name, "string") && (Is(fLastKey, kIdentifierKey) || Is(fLastKey, kDescriptionKey)))
            fPendingKey = fLastKey;
        fOpen.push_back(name);
        fInText = own && (Is(name, "key") || Is(name, "string"));
        fLastKey.Clear();
        return RetainSelf(this);
    }
    void SetText(const VString& text) override {
        if (!fInText) return;
        const VString& current = fOpen.back();
        if (Is(current, "key"))
            fLastKey.AppendString(text);
        else if (!fPendingKey.IsEmpty())
            fPendingText.AppendString(text);
    }
    void EndElement(const VString&) override {
        _FlushText();
        fPendingKey.Clear();
        if (fOpen.empty())
            fManager->AddNewUTI(fUTI.Get());
        else
            fOpen.pop_back();
        fInText = false;
    }

private:
    // A text comes in as many pieces as the parser likes (one per entity, say): gathered in place, given to the
    // UTI once.
    void _FlushText() {
        if (fPendingText.IsEmpty()) return;
        if (Is(fPendingKey, kIdentifierKey))
            fUTI->SetIdentifier(fUTI->GetIdentifier() + fPendingText);
        else if (Is(fPendingKey, kDescriptionKey))
            fUTI->SetDescription(fUTI->GetDescription() + fPendingText);
        fPendingText.Clear();
    }

    VUTIManager* fManager;
    VRefPtr<VUTI> fUTI;
    VString fLastKey;
    VString fPendingKey;
    VString fPendingText;
    std::vector<VString> fOpen;
    bool fInText = false;
};

// The declarations "array".
class DeclarationArrayHandler : public VObject, public IXMLHandler {
public:
    explicit DeclarationArrayHandler(VUTIManager* manager) : fManager(manager) {}

    IXMLHandler* StartElement(const VString& name) override {
        return Is(name, "dict") ? new DeclarationHandler(fManager) : nullptr;
    }

private:
    VUTIManager* fManager;
};

// The document: finds the arrays that directly follow a declarations key.
class DocumentHandler : public VObject, public IXMLHandler {
public:
    explicit DocumentHandler(VUTIManager* manager) : fManager(manager) {}

    IXMLHandler* StartElement(const VString& name) override {
        if (Is(name, "array") && (Is(fLastKey, kExported) || Is(fLastKey, kImported)))
            return new DeclarationArrayHandler(fManager);
        fInKey = Is(name, "key");
        fLastKey.Clear();
        return RetainSelf(this);
    }
    void SetText(const VString& text) override {
        if (fInKey) fLastKey.AppendString(text);
    }
    void EndElement(const VString&) override { fInKey = false; }

private:
    VUTIManager* fManager;
    VString fLastKey;
    bool fInKey = false;
};

} // namespace

VUTIManager* VUTIManager::sSingleton = nullptr;

VUTIManager::VUTIManager() : fParser(std::make_unique<VXMLParser>()), fParserInited(VXMLParser::Init()) {}

VUTIManager::~VUTIManager() {
    for (auto& [identifier, uti] : fRegistry)
        uti->_Detach();
    for (auto& [identifier, uti] : fRegistry)
        uti->Release();
    fParser.reset();
    if (fParserInited) VXMLParser::DeInit();
}

VUTIManager* VUTIManager::GetUTIManager() {
    if (sSingleton == nullptr) sSingleton = new VUTIManager;
    return sSingleton;
}

void VUTIManager::Delete() {
    ReleaseRefCountable(&sSingleton);
}

bool VUTIManager::DeInit() {
    Delete();
    return true;
}

bool VUTIManager::LoadXMLFile(VFile* file) {
    std::vector<VUTI*> added;
    VError analyzed;
    {
        struct StRecordAdded {
            std::vector<VUTI*>*& fAdded;
            ~StRecordAdded() { fAdded = nullptr; }
        } recording{fAdded = &added};
        analyzed = AnalyzeXMLFile(file);
    }
    if (analyzed != VE_OK) return false;
    try {
        if (ProcessExtractedUTIs() == VE_OK) return true;
    } catch (const std::bad_alloc&) {
        // Some links may have been handed to the UTIs: the declarations stay.
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    // Refused before any link was made: the file's declarations go as they came.
    for (VUTI* uti : added) {
        fIndex.erase(IdentifierKey(uti->GetIdentifier()));
        fRegistry.erase(uti->GetIdentifier());
        uti->Release();
    }
    return false;
}

VError VUTIManager::AnalyzeXMLFile(const VFile* file) {
    if (file == nullptr) return VE_INVALID_PARAMETER;
    if (!file->Exists()) return VE_FILE_NOT_FOUND;
    if (!fParserInited) return VE_XML_FATAL_ERROR;
    // Declarations are registered as each one ends: a parse error, fatal or not, keeps those read whole before
    // it (its own error stands on the task), and a declaration left open by a fatal error never ends.
    VRefPtr<DocumentHandler> root = VRefPtr<DocumentHandler>::Adopt(new DocumentHandler(this));
    fParser->Parse(file, root.Get(), VXMLParser::kValidateNever);
    return VE_OK;
}

namespace {

std::u16string IdentifierKey(const VString& identifier) {
    std::u16string key;
    VIntlMgr::GetCurrent()->GetCollator()->GetEqualityKey(identifier.GetCPointer(), identifier.GetLength(), false, key);
    return key;
}

void CountLinkSteps([[maybe_unused]] uint64 steps) noexcept {
#ifdef VELA_TEST_SEAMS
    VUTIManager::sLinkSteps.fetch_add(int64(steps), std::memory_order_relaxed);
#endif
}

void NoteLinkEntries([[maybe_unused]] size_t entries) noexcept {
#ifdef VELA_TEST_SEAMS
    int64 peak = VUTIManager::sLinkEntriesPeak.load(std::memory_order_relaxed);
    while (int64(entries) > peak &&
           !VUTIManager::sLinkEntriesPeak.compare_exchange_weak(peak, int64(entries), std::memory_order_relaxed)) {
    }
#endif
}

constexpr uint32 kNone = ~uint32(0);
// A set of roots made for a UTI holds at most this many for each parent it has: the sets stay linear in the links.
constexpr size_t kRootsPerParent = 4;
// The steps one round may take: this many for each UTI and each conformance entry, and this many more at least.
constexpr uint64 kStepsPerEntry = 64;
constexpr uint64 kStepsAtLeast = uint64(1) << 20;
// The steps the places may take to keep parents before children, for each entry and at least.
constexpr uint64 kReorderStepsPerEntry = 4;
constexpr uint64 kReorderStepsAtLeast = uint64(1) << 16;

// The registry's UTIs, numbered first in its order, and every UTI their links lead up to, with the links: the
// parents of each in identifier order, and its children. Questions about all UTIs at once walk it once, not once
// from each UTI.
class UTIGraph {
public:
    explicit UTIGraph(const VUTI::Map& registry) {
        for (const auto& [identifier, uti] : registry)
            _Number(uti);
        fDeclarations = fUTIs.size();
        for (size_t i = 0; i < fUTIs.size(); ++i) {
            for (const auto& [identifier, parent] : fUTIs[i]->GetParentUTIsMap()) {
                ++fEntries;
                if (parent->IsTemporary()) continue;
                const uint32 number = _Number(parent);
                fParents[i].push_back(number);
                fChildren[number].push_back(uint32(i));
            }
        }
        fEntries += fUTIs.size();
    }

    size_t Declarations() const noexcept { return fDeclarations; }
    VUTI* At(uint32 number) const noexcept { return fUTIs[number]; }
    uint32 Number(const VUTI* uti) const { return fNumbers.at(uti); }

    // For each UTI, whether is(uti) answers true.
    template <class Is> std::vector<bool> Which(Is&& is) const {
        std::vector<bool> which(fUTIs.size(), false);
        for (uint32 uti = 0; uti < fUTIs.size(); ++uti)
            which[uti] = is(*fUTIs[uti]);
        return which;
    }

    // For each UTI, whether it or one of its ancestors is one of these.
    std::vector<bool> AtOrBelow(std::vector<bool> these) const {
        std::vector<bool>& below = these;
        std::vector<uint32> pending;
        for (uint32 uti = 0; uti < fUTIs.size(); ++uti)
            if (below[uti]) pending.push_back(uti);
        while (!pending.empty()) {
            const uint32 uti = pending.back();
            pending.pop_back();
            for (uint32 child : fChildren[uti]) {
                if (below[child]) continue;
                below[child] = true;
                pending.push_back(child);
            }
        }
        return below;
    }

    // For each UTI, the first of it and its ancestors that holds, depth first with parents in identifier order as
    // VUTI's walks go, or kNone: it is the first answer among its parents' when it does not hold. False when the
    // links loop (only links made by hand can), where that does not hold.
    bool FirstHolding(const std::vector<bool>& holds, std::vector<uint32>& first) const {
        first.assign(fUTIs.size(), kNone);
        std::vector<uint8> state(fUTIs.size(), 0);
        for (uint32 start = 0; start < fUTIs.size(); ++start) {
            if (state[start] != 0) continue;
            std::vector<std::pair<uint32, size_t>> path{{start, 0}};
            state[start] = 1;
            while (!path.empty()) {
                auto& [uti, next] = path.back();
                if (!holds[uti] && next < fParents[uti].size()) {
                    const uint32 parent = fParents[uti][next++];
                    if (state[parent] == 1) return false;
                    if (state[parent] == 0) {
                        state[parent] = 1;
                        path.emplace_back(parent, 0);
                    }
                    continue;
                }
                if (holds[uti]) {
                    first[uti] = uti;
                } else {
                    for (uint32 parent : fParents[uti]) {
                        if (first[parent] == kNone) continue;
                        first[uti] = first[parent];
                        break;
                    }
                }
                state[uti] = 2;
                path.pop_back();
            }
        }
        return true;
    }

protected:
    uint32 _Number(VUTI* uti) {
        const auto [entry, added] = fNumbers.emplace(uti, uint32(fUTIs.size()));
        if (added) {
            fUTIs.push_back(uti);
            fParents.emplace_back();
            fChildren.emplace_back();
        }
        return entry->second;
    }

    std::vector<VUTI*> fUTIs;
    std::unordered_map<const VUTI*, uint32> fNumbers;
    size_t fDeclarations = 0;
    std::vector<std::vector<uint32>> fParents;
    std::vector<std::vector<uint32>> fChildren;
    // The UTIs and the entries of their parent maps, placeholders included.
    uint64 fEntries = 0;
};

// One round of linking. A declaration takes a declared target unless the two are one or share an ancestor, that is
// unless they share a root (a UTI without parents above them): the target would close a loop or add nothing. The
// round works on its own copy of the links, numbered, and hands the links it made to the UTIs only once every one
// was decided within its budget of steps.
//
// Every UTI has a place in an order where parents come before their children, first the one the declarations ask
// for and kept as links are made: a root placed after a UTI is not above it, which settles most questions at once.
// What a UTI lies below is known by its set of roots, made once and shared: a UTI with one parent shares its
// parent's set, so chains, ladders and diamonds hold a handful of sets. Links only add roots: a set is stale once
// one of its roots gets a parent (the sets holding each root are listed), and the UTIs below one that gets a parent
// besides those it had forget theirs. A set too large for the links that made it is not made; where none is known,
// the answer comes from walking the links, from both ends when one is a root.
class LinkRound : public UTIGraph {
public:
    explicit LinkRound(const VUTIManager& manager) : UTIGraph(manager.GetRegistry()) {
        const size_t count = fUTIs.size();
        fSetOf.assign(count, kNone);
        fNoSet.assign(count, false);
        fHolders.resize(count);
        fMarkA.assign(count, 0);
        fMarkB.assign(count, 0);
        fOnPath.assign(count, false);
        fBudget = kStepsPerEntry * fEntries + kStepsAtLeast;
        fReorderSteps = kReorderStepsPerEntry * fEntries + kReorderStepsAtLeast;
        _Charge(fEntries);
        fTargets.resize(fDeclarations);
        for (size_t i = 0; i < fDeclarations; ++i) {
            for (const auto& [identifier, parent] : fUTIs[i]->GetParentUTIsMap()) {
                if (!parent->IsTemporary()) continue;
                const VUTI* declared = manager.FindUTI(parent->GetIdentifier());
                if (declared != nullptr && declared != fUTIs[i]) fTargets[i].push_back(fNumbers.at(declared));
            }
        }
        _Order();
    }

    // Links each declaration, in identifier order, to each declared target it names, in identifier order, unless
    // they share an ancestor; false once the round is over its budget.
    bool Decide() {
        for (uint32 child = 0; child < fDeclarations; ++child) {
            for (uint32 target : fTargets[child]) {
                if (!_Share(child, target) && !fOver) _Link(child, target);
                if (fOver) return false;
            }
        }
        return true;
    }

    // Hands the links made to the UTIs, in the order they were made: each replaces its placeholder.
    void Apply() const {
        for (const auto& [child, parent] : fLinks) {
            fUTIs[child]->RemoveTemporaryUTI(fUTIs[parent]->GetIdentifier());
            fUTIs[parent]->AddChildUTI(fUTIs[child]);
            fUTIs[child]->AddParentUTI(fUTIs[parent]);
        }
    }

    uint64 Budget() const noexcept { return fBudget; }

private:
    // One side of a walk, breadth first: the UTIs it reached, the one whose links it looks at and the next link.
    struct Side {
        std::vector<uint32> fReached;
        size_t fExpanding = 0;
        size_t fNext = 0;
    };

    struct RootSet {
        std::unordered_set<uint32> fRoots;
        // The UTI it was made for: the only one that may add to it.
        uint32 fOwner = kNone;
        bool fStale = false;
    };

    void _Charge(uint64 steps) noexcept {
        CountLinkSteps(steps);
        fSpent += steps;
        if (fSpent > fBudget) fOver = true;
    }

    bool _IsRoot(uint32 uti) const noexcept { return fParents[uti].empty(); }

    uint32 _NextMark() {
        if (++fMark == 0) {
            // Wrapped: old marks must not pass for new ones.
            std::fill(fMarkA.begin(), fMarkA.end(), 0);
            std::fill(fMarkB.begin(), fMarkB.end(), 0);
            fMark = 1;
        }
        return fMark;
    }

    // The first places: parents before children along the links and, where no loop forbids it, along the
    // declarations' targets too (depth first, the targets' places ending first), so that the links made later
    // mostly keep them. Without such an order (links looping, made by hand), no question is settled by places.
    void _Order() {
        const size_t count = fUTIs.size();
        std::vector<uint32> wanted(count, kNone);
        uint32 ended = 0;
        std::vector<uint8> state(count, 0);
        auto linkCount = [&](uint32 uti) {
            return fParents[uti].size() + (uti < fDeclarations ? fTargets[uti].size() : 0);
        };
        auto link = [&](uint32 uti, size_t i) {
            return i < fParents[uti].size() ? fParents[uti][i] : fTargets[uti][i - fParents[uti].size()];
        };
        for (uint32 start = 0; start < count; ++start) {
            if (state[start] != 0) continue;
            std::vector<std::pair<uint32, size_t>> path{{start, 0}};
            state[start] = 1;
            while (!path.empty()) {
                auto& [uti, next] = path.back();
                _Charge(1);
                if (next < linkCount(uti)) {
                    const uint32 above = link(uti, next++);
                    if (state[above] != 0) continue;
                    state[above] = 1;
                    path.emplace_back(above, 0);
                    continue;
                }
                state[uti] = 2;
                wanted[uti] = ended++;
                path.pop_back();
            }
        }
        // The links' order, the wanted one among the UTIs whose parents all have their places.
        std::vector<size_t> unplaced(count);
        std::priority_queue<std::pair<uint32, uint32>, std::vector<std::pair<uint32, uint32>>, std::greater<>> ready;
        for (uint32 uti = 0; uti < count; ++uti) {
            unplaced[uti] = fParents[uti].size();
            if (unplaced[uti] == 0) ready.emplace(wanted[uti], uti);
        }
        fPlace.assign(count, 0);
        uint32 placed = 0;
        while (!ready.empty()) {
            const uint32 uti = ready.top().second;
            ready.pop();
            _Charge(1 + fChildren[uti].size());
            fPlace[uti] = placed++;
            for (uint32 child : fChildren[uti])
                if (--unplaced[child] == 0) ready.emplace(wanted[child], child);
        }
        fOrdered = placed == count;
    }

    // The parent of a new link was placed after the child: the UTIs between them that must move do, into the places
    // they held, the parent's ancestors first. Declarations whose targets loop may keep moving many: past a few
    // steps for each entry, the places are given up for the rest of the round.
    void _Reorder(uint32 child, uint32 parent) {
        const uint32 lowest = fPlace[child];
        const uint32 highest = fPlace[parent];
        auto gather = [&](uint32 start, std::vector<uint32>& marks, bool upward) {
            const uint32 mark = _NextMark();
            std::vector<uint32> found{start};
            marks[start] = mark;
            for (size_t i = 0; i < found.size() && fOrdered; ++i) {
                for (uint32 next : upward ? fParents[found[i]] : fChildren[found[i]]) {
                    _Charge(1);
                    if (fReorderSteps-- == 0) fOrdered = false;
                    if (marks[next] == mark || (upward ? fPlace[next] <= lowest : fPlace[next] >= highest)) continue;
                    marks[next] = mark;
                    found.push_back(next);
                }
            }
            auto byPlace = [&](uint32 a, uint32 b) { return fPlace[a] < fPlace[b]; };
            std::sort(found.begin(), found.end(), byPlace);
            return found;
        };
        const std::vector<uint32> above = gather(parent, fMarkA, true);
        const std::vector<uint32> below = gather(child, fMarkB, false);
        if (!fOrdered) return;
        std::vector<uint32> places;
        for (const auto* group : {&above, &below})
            for (uint32 uti : *group)
                places.push_back(fPlace[uti]);
        std::sort(places.begin(), places.end());
        _Charge(places.size());
        size_t i = 0;
        for (const auto* group : {&above, &below})
            for (uint32 uti : *group)
                fPlace[uti] = places[i++];
    }

    // Whether root cannot lie above uti by their places.
    bool _PlacedBelow(uint32 root, uint32 uti) const noexcept { return fOrdered && fPlace[root] > fPlace[uti]; }

    // below and above are one or share an ancestor.
    bool _Share(uint32 below, uint32 above) {
        _Charge(1);
        if (below == above) return true;
        const bool belowIsRoot = _IsRoot(below);
        const bool aboveIsRoot = _IsRoot(above);
        if (belowIsRoot && aboveIsRoot) return false;
        if (belowIsRoot || aboveIsRoot) {
            const uint32 root = belowIsRoot ? below : above;
            const uint32 other = belowIsRoot ? above : below;
            if (_PlacedBelow(root, other)) return false;
            const uint32 set = _SetOf(other);
            return set != kNone ? fSets[set].fRoots.contains(root) : _Reaches(other, root);
        }
        const uint32 first = _SetOf(below);
        const uint32 second = first == kNone ? kNone : _SetOf(above);
        return second != kNone ? _Intersect(first, second) : _ShareByWalking(below, above);
    }

    uint32 _Cached(uint32 uti) const noexcept {
        const uint32 set = fSetOf[uti];
        return set != kNone && !fSets[set].fStale ? set : kNone;
    }

    uint32 _NewSet(uint32 owner, std::unordered_set<uint32>&& roots) {
        _Charge(roots.size());
        const uint32 set = uint32(fSets.size());
        for (uint32 root : roots)
            fHolders[root].push_back(set);
        fHeld += 2 * roots.size();
        NoteLinkEntries(fHeld);
        fSets.push_back(RootSet{std::move(roots), owner, false});
        return set;
    }

    uint32 _RootSet(uint32 root) {
        const uint32 known = _Cached(root);
        return known != kNone ? known : (fSetOf[root] = _NewSet(root, {root}));
    }

    // The set of uti's roots, made for it and the UTIs above it that have none, or kNone when one would be too
    // large (or the links loop).
    uint32 _SetOf(uint32 uti) {
        if (const uint32 known = _Cached(uti); known != kNone) return known;
        if (_IsRoot(uti)) return _RootSet(uti);
        if (fNoSet[uti]) return kNone;
        // Depth first, each UTI's set made once its parents' are.
        std::vector<std::pair<uint32, size_t>> path{{uti, 0}};
        fOnPath[uti] = true;
        while (!path.empty() && !fOver) {
            auto& [current, next] = path.back();
            const std::vector<uint32>& parents = fParents[current];
            if (next < parents.size()) {
                const uint32 parent = parents[next++];
                _Charge(1);
                if (_IsRoot(parent) || _Cached(parent) != kNone || fNoSet[parent]) continue;
                if (fOnPath[parent]) {
                    // A loop, which only links made by hand can close: no set for anything on it.
                    for (const auto& [onPath, unused] : path) {
                        fNoSet[onPath] = true;
                        fOnPath[onPath] = false;
                    }
                    return kNone;
                }
                fOnPath[parent] = true;
                path.emplace_back(parent, 0);
                continue;
            }
            const uint32 done = current;
            fOnPath[done] = false;
            path.pop_back();
            fSetOf[done] = _Merged(done);
            fNoSet[done] = fSetOf[done] == kNone;
        }
        for (const auto& [onPath, unused] : path)
            fOnPath[onPath] = false;
        return _Cached(uti);
    }

    // The union of the sets of uti's parents: one of them when they are all the same.
    uint32 _Merged(uint32 uti) {
        std::vector<uint32> sets;
        size_t size = 0;
        for (uint32 parent : fParents[uti]) {
            const uint32 set = _IsRoot(parent) ? _RootSet(parent) : _Cached(parent);
            if (set == kNone) return kNone;
            if (std::find(sets.begin(), sets.end(), set) != sets.end()) continue;
            sets.push_back(set);
            size += fSets[set].fRoots.size();
            if (size > kRootsPerParent * fParents[uti].size()) return kNone;
        }
        if (sets.size() == 1) return sets.front();
        std::unordered_set<uint32> roots;
        for (uint32 set : sets)
            roots.insert(fSets[set].fRoots.begin(), fSets[set].fRoots.end());
        return _NewSet(uti, std::move(roots));
    }

    bool _Intersect(uint32 first, uint32 second) {
        if (first == second) return true;
        const auto& a = fSets[first].fRoots;
        const auto& b = fSets[second].fRoots;
        const auto& smaller = a.size() <= b.size() ? a : b;
        const auto& larger = &smaller == &a ? b : a;
        _Charge(smaller.size());
        return std::any_of(smaller.begin(), smaller.end(), [&](uint32 root) { return larger.contains(root); });
    }

    // One more step on one side of a walk (up its UTIs' parents, or down their children), marking what it reaches
    // with mark in own: 1 when it reaches what the other side marked, 0 when it went on, -1 when it has nothing
    // left. A UTI with a known set is not walked through going up: atSet(set) answers for it (1 met, 0 went on).
    // A UTI that skip(uti) rules out is not walked through either.
    template <class AtSet, class Skip>
    int _Step(Side& side, bool upward, std::vector<uint32>& own, const std::vector<uint32>& other, uint32 mark,
              AtSet&& atSet, Skip&& skip) {
        while (side.fExpanding < side.fReached.size()) {
            const uint32 from = side.fReached[side.fExpanding];
            if (upward && side.fNext == 0 && !_IsRoot(from)) {
                if (const uint32 set = _Cached(from); set != kNone) {
                    ++side.fExpanding;
                    return atSet(set);
                }
            }
            const std::vector<uint32>& links = upward ? fParents[from] : fChildren[from];
            if (side.fNext == links.size()) {
                ++side.fExpanding;
                side.fNext = 0;
                continue;
            }
            const uint32 to = links[side.fNext++];
            _Charge(1);
            if (own[to] == mark || skip(to)) return 0;
            if (other[to] == mark) return 1;
            own[to] = mark;
            side.fReached.push_back(to);
            return 0;
        }
        return -1;
    }

    // Whether root lies above uti: walked up from uti and down from root in turn, one link each, so that the answer
    // costs no more than twice the smaller of the two sides. A known set answers for every UTI above its own, and
    // a UTI placed before root (going up) or after uti (going down) is not on the way.
    bool _Reaches(uint32 uti, uint32 root) {
        const uint32 mark = _NextMark();
        Side up{{uti}}, down{{root}};
        fMarkA[uti] = mark;
        fMarkB[root] = mark;
        auto holdsRoot = [&](uint32 set) {
            _Charge(1);
            return fSets[set].fRoots.contains(root) ? 1 : 0;
        };
        auto noSet = [](uint32) { return 0; };
        while (!fOver) {
            int walked =
                _Step(up, true, fMarkA, fMarkB, mark, holdsRoot, [&](uint32 to) { return _PlacedBelow(root, to); });
            if (walked == 0)
                walked =
                    _Step(down, false, fMarkB, fMarkA, mark, noSet, [&](uint32 to) { return _PlacedBelow(to, uti); });
            if (walked != 0) return walked > 0;
        }
        return true;
    }

    // Whether first and second share an ancestor: walked up from both in turn, one link each, until one side meets
    // what the other reached (a UTI, or a root of a known set, which stands for all above its own UTI) or both
    // have nothing left.
    bool _ShareByWalking(uint32 first, uint32 second) {
        const uint32 mark = _NextMark();
        Side sides[2] = {Side{{first}}, Side{{second}}};
        fMarkA[first] = mark;
        fMarkB[second] = mark;
        auto step = [&](int i) {
            auto& own = i == 0 ? fMarkA : fMarkB;
            const auto& other = i == 0 ? fMarkB : fMarkA;
            auto rootsMet = [&](uint32 set) {
                _Charge(fSets[set].fRoots.size());
                for (uint32 root : fSets[set].fRoots) {
                    if (other[root] == mark) return 1;
                    own[root] = mark;
                }
                return 0;
            };
            return _Step(sides[i], true, own, other, mark, rootsMet, [](uint32) { return false; });
        };
        bool left[2] = {true, true};
        while (!fOver && (left[0] || left[1])) {
            for (int i = 0; i < 2; ++i) {
                if (!left[i]) continue;
                const int walked = step(i);
                if (walked > 0) return true;
                left[i] = walked == 0;
            }
        }
        return fOver;
    }

    void _Link(uint32 child, uint32 parent) {
        const bool wasRoot = _IsRoot(child);
        if (fOrdered && fPlace[parent] > fPlace[child]) _Reorder(child, parent);
        fParents[child].push_back(parent);
        fChildren[parent].push_back(child);
        fLinks.emplace_back(child, parent);
        fNoSet[child] = false;
        if (wasRoot) {
            // Every set holding the child now lacks the parent's roots; the child's are the parent's.
            _Charge(fHolders[child].size());
            for (uint32 set : fHolders[child])
                fSets[set].fStale = true;
            fHolders[child].clear();
            fSetOf[child] = _IsRoot(parent) ? _RootSet(parent) : _Cached(parent);
            return;
        }
        _ForgetBelow(child);
        fSetOf[child] = _Grown(child, parent);
    }

    // The UTIs below uti lack the roots of its new parent: those with a set forget it (a UTI without one has none
    // below it either).
    void _ForgetBelow(uint32 uti) {
        std::vector<uint32> pending{uti};
        while (!pending.empty()) {
            const uint32 current = pending.back();
            pending.pop_back();
            for (uint32 child : fChildren[current]) {
                _Charge(1);
                if (_Cached(child) == kNone) continue;
                fSetOf[child] = kNone;
                pending.push_back(child);
            }
        }
    }

    // The child's set with the roots of its new parent, or kNone.
    uint32 _Grown(uint32 child, uint32 parent) {
        const uint32 own = _Cached(child);
        const uint32 added = _IsRoot(parent) ? kNone : _Cached(parent);
        if (own == kNone || (added == kNone && !_IsRoot(parent))) return kNone;
        const size_t size = fSets[own].fRoots.size() + (added == kNone ? 1 : fSets[added].fRoots.size());
        if (size > kRootsPerParent * fParents[child].size()) return kNone;
        std::unordered_set<uint32> roots;
        if (added == kNone)
            roots.insert(parent);
        else
            roots = fSets[added].fRoots;
        if (fSets[own].fOwner != child) {
            // Shared with the UTIs it was made for: the child gets its own.
            roots.insert(fSets[own].fRoots.begin(), fSets[own].fRoots.end());
            return _NewSet(child, std::move(roots));
        }
        // Made for the child, and only the UTIs below it, which forgot it, shared it.
        _Charge(roots.size());
        for (uint32 root : roots) {
            if (!fSets[own].fRoots.insert(root).second) continue;
            fHolders[root].push_back(own);
            fHeld += 2;
        }
        NoteLinkEntries(fHeld);
        return own;
    }

    // The declared targets each declaration names, in identifier order.
    std::vector<std::vector<uint32>> fTargets;
    std::vector<std::pair<uint32, uint32>> fLinks;

    // Each UTI's place: a parent's is before its child's, while fOrdered.
    std::vector<uint32> fPlace;
    bool fOrdered = false;

    std::vector<RootSet> fSets;
    // Each UTI's set of roots (kNone: not known), and whether it was found too large since its last link.
    std::vector<uint32> fSetOf;
    std::vector<bool> fNoSet;
    // For each root, the sets made holding it.
    std::vector<std::vector<uint32>> fHolders;
    // The entries the sets and their lists of holders took.
    size_t fHeld = 0;

    // Marks of the walks, each by its own number.
    std::vector<uint32> fMarkA;
    std::vector<uint32> fMarkB;
    uint32 fMark = 0;
    std::vector<bool> fOnPath;

    uint64 fReorderSteps = 0;
    uint64 fBudget = 0;
    uint64 fSpent = 0;
    bool fOver = false;
};

} // namespace

std::atomic<int64> VUTIManager::sLinkSteps{0};
std::atomic<int64> VUTIManager::sLinkEntriesPeak{0};

bool VUTIManager::AddNewUTI(VUTI* uti) {
    if (uti == nullptr || uti->GetIdentifier().IsEmpty()) return false;
    if (!fIndex.emplace(IdentifierKey(uti->GetIdentifier()), uti).second) return false;
    fRegistry.emplace(uti->GetIdentifier(), uti);
    uti->Retain();
    if (fAdded != nullptr) fAdded->push_back(uti);
    return true;
}

VUTI* VUTIManager::FindUTI(const VString& identifier) const {
    auto it = fIndex.find(IdentifierKey(identifier));
    return it == fIndex.end() ? nullptr : it->second;
}

VError VUTIManager::ProcessExtractedUTIs() {
    std::optional<LinkRound> round;
    try {
        round.emplace(*this);
        // A declaration that conforms to its own descendant would close a loop, and one that the child lies below
        // already adds nothing: it stays a placeholder.
        if (!round->Decide()) {
            _ThrowErrorWithParam(VE_UTI_LINKING_OVER_BUDGET, "reason",
                                 VString("the type declarations share ancestors in a way that would take more than ") +
                                     VString(std::to_string(round->Budget()).c_str()) +
                                     VString(" steps to link; nothing was linked"));
            return VE_UTI_LINKING_OVER_BUDGET;
        }
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return VE_MEMORY_FULL;
    }
    round->Apply();
    round.reset();
    _RegisterFileKinds();
    return VE_OK;
}

void VUTIManager::_RegisterFileKinds() const {
    VFileKindManager* kinds = VFileKindManager::sManager;
    if (kinds == nullptr) return;
    for (const auto& [identifier, uti] : fRegistry) {
        VString description;
        if (fLocalizationManager == nullptr ||
            !fLocalizationManager->LocalizeStringWithDotStringsKey(uti->GetDescription(), description))
            description = uti->GetDescription();
        std::vector<VString> parents;
        for (const auto& [parentID, parent] : uti->GetParentUTIsMap())
            parents.push_back(parentID);
        kinds->RegisterPrivateFileKind(identifier, uti->GetOSTypesVector(), description, uti->GetExtensionsVector(),
                                       parents);
    }
}

namespace {

using TagFinder = VUTI* (VUTI::*)(const VString&) const;
using TagList = const std::vector<VString>& (VUTI::*)() const noexcept;

TagFinder FinderForClass(const VString& tagClass) {
    if (Is(tagClass, VUTIManager::kTagExtension)) return &VUTI::GetHighestParentThatConformsToExtension;
    if (Is(tagClass, VUTIManager::kTagOSType)) return &VUTI::GetHighestParentThatConformsToOSType;
    if (Is(tagClass, VUTIManager::kTagMIMEType)) return &VUTI::GetHighestParentThatConformsToMIMEType;
    return nullptr;
}

TagList ListForClass(const VString& tagClass) {
    if (Is(tagClass, VUTIManager::kTagExtension)) return &VUTI::GetExtensionsVector;
    if (Is(tagClass, VUTIManager::kTagOSType)) return &VUTI::GetOSTypesVector;
    if (Is(tagClass, VUTIManager::kTagMIMEType)) return &VUTI::GetMIMETypesVector;
    return nullptr;
}

} // namespace

// Both questions about every UTI walk the links once, from the UTIs that hold the tag down or from the roots down,
// rather than up from each UTI in turn.
std::vector<VUTI*>* VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& tagClass, const VString& tag,
                                                                  const VString&) const {
    if (tagClass.IsEmpty() || tag.IsEmpty()) return nullptr;
    auto* result = new std::vector<VUTI*>;
    const TagList list = ListForClass(tagClass);
    if (list == nullptr) return result;
    const UTIGraph graph(fRegistry);
    const std::vector<bool> below =
        graph.AtOrBelow(graph.Which([&](const VUTI& uti) { return VUTI::ListHolds((uti.*list)(), tag); }));
    for (uint32 uti = 0; uti < graph.Declarations(); ++uti) {
        if (!below[uti]) continue;
        graph.At(uti)->Retain();
        result->push_back(graph.At(uti));
    }
    return result;
}

VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& tagClass, const VString& tag,
                                                         const VString& conformingTo) const {
    const TagList list = ListForClass(tagClass);
    if (tag.IsEmpty() || list == nullptr || fRegistry.empty()) return nullptr;
    const UTIGraph graph(fRegistry);
    std::vector<uint32> first;
    if (!graph.FirstHolding(graph.Which([&](const VUTI& uti) { return VUTI::ListHolds((uti.*list)(), tag); }), first)) {
        // Links made by hand loop: each UTI walks its own ancestors.
        const TagFinder finder = FinderForClass(tagClass);
        for (uint32 uti = 0; uti < graph.Declarations(); ++uti) {
            VRefPtr<VUTI> found = VRefPtr<VUTI>::Adopt((graph.At(uti)->*finder)(tag));
            first[uti] = found ? graph.Number(found.Get()) : kNone;
        }
    }
    std::vector<bool> conforming;
    if (!conformingTo.IsEmpty())
        conforming = graph.AtOrBelow(
            graph.Which([&](const VUTI& uti) { return uti.GetIdentifier().EqualToString(conformingTo, false); }));
    std::vector<VUTI*> candidates;
    std::unordered_set<uint32> known;
    bool anyPublic = false;
    for (uint32 uti = 0; uti < graph.Declarations(); ++uti) {
        const uint32 found = first[uti];
        if (found == kNone || (!conformingTo.IsEmpty() && !conforming[found]) || !known.insert(found).second) continue;
        anyPublic = anyPublic || graph.At(found)->IsPublic();
        candidates.push_back(graph.At(found));
    }
    for (VUTI* candidate : candidates) {
        if (anyPublic && !candidate->IsPublic()) continue;
        candidate->Retain();
        return candidate;
    }
    return nullptr;
}

bool VUTIManager::UTTypeConformsTo(VFile* file, const VString& identifier) const {
    if (file == nullptr || identifier.IsEmpty() || !file->Exists()) return false;
    VRefPtr<VUTI> byExtension;
    VString extension;
    file->GetExtension(extension);
    if (!extension.IsEmpty())
        byExtension =
            VRefPtr<VUTI>::Adopt(UTTypeCreatePreferredIdentifierForTag(VString(kTagExtension), extension, {}));
    VRefPtr<VUTI> byCode;
    uint32 kind = 0;
    if (file->MAC_GetKind(&kind) == VE_OK && kind != 0) {
        VString code;
        code.FromOsType(kind);
        byCode = VRefPtr<VUTI>::Adopt(UTTypeCreatePreferredIdentifierForTag(VString(kTagOSType), code, {}));
    }
    VUTI* chosen = byExtension ? byExtension.Get() : byCode.Get();
    // The type code names the more specific kind when the extension's UTI is one of its ancestors.
    if (byExtension && byCode && !UTTypeEqual(byExtension->GetIdentifier(), byCode->GetIdentifier()) &&
        byCode->IsParent(*byExtension))
        chosen = byCode.Get();
    return chosen != nullptr && chosen->ConformsToIdentifier(identifier);
}

} // namespace vela
