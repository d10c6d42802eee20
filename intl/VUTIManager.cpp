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
#include <memory>
#include <new>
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

bool Is(const VString& text, const char* name) {
    return text.EqualToStringRaw(VString(name));
}

bool IsTagClass(const VString& key) {
    return Is(key, VUTIManager::kTagExtension) || Is(key, VUTIManager::kTagOSType) ||
           Is(key, VUTIManager::kTagMIMEType);
}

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
    if (AnalyzeXMLFile(file) != VE_OK) return false;
    try {
        ProcessExtractedUTIs();
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    return true;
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

// The key under which identifiers equal for UTTypeEqual meet.
std::u16string IdentifierKey(const VString& identifier) {
    std::u16string key;
    VIntlMgr::GetCurrent()->GetCollator()->GetEqualityKey(identifier.GetCPointer(), identifier.GetLength(), false, key);
    return key;
}

void CountLinkStep() noexcept {
#ifdef VELA_TEST_SEAMS
    VUTIManager::sLinkSteps.fetch_add(1, std::memory_order_relaxed);
#endif
}

void NoteLinkAnswers([[maybe_unused]] size_t answers) noexcept {
#ifdef VELA_TEST_SEAMS
    int64 peak = VUTIManager::sLinkAnswersPeak.load(std::memory_order_relaxed);
    while (int64(answers) > peak &&
           !VUTIManager::sLinkAnswersPeak.compare_exchange_weak(peak, int64(answers), std::memory_order_relaxed)) {
    }
#endif
}

// The UTIs that declared links lead to from one UTI, upward (its parents, theirs...) or downward, each once; the
// walk passes through no placeholder. The registry holds one UTI per identifier and only registered UTIs are
// linked, so a UTI is known by its address: no identifier is compared on the way.
class LinkWalk {
public:
    LinkWalk(const VUTI* start, bool upward, bool withStart) : fUpward(upward) {
        if (withStart)
            fPending.push_back(start);
        else
            _PushLinks(*start);
    }
    // The next UTI; null once every one was visited.
    const VUTI* Next() {
        while (!fPending.empty()) {
            CountLinkStep();
            const VUTI* uti = fPending.back();
            fPending.pop_back();
            if (!fVisited.insert(uti).second) continue;
            _PushLinks(*uti);
            return uti;
        }
        return nullptr;
    }

private:
    void _PushLinks(const VUTI& uti) {
        for (const auto& [identifier, linked] : fUpward ? uti.GetParentUTIsMap() : uti.GetChildrenUTIsMap())
            if (!linked->IsTemporary() && !fVisited.contains(linked)) fPending.push_back(linked);
    }

    const bool fUpward;
    std::vector<const VUTI*> fPending;
    std::unordered_set<const VUTI*> fVisited;
};

// Whether ancestor is parent or one of its ancestors (or parent itself): walked from both ends at once, so that
// the answer costs no more than the smaller of parent's ancestors and ancestor's descendants.
bool IsAncestorOrSelf(const VUTI* ancestor, const VUTI* of) {
    LinkWalk up(of, true, true), down(ancestor, false, true);
    for (;;) {
        const VUTI* above = up.Next();
        if (above == nullptr) return false;
        if (above == ancestor) return true;
        const VUTI* below = down.Next();
        if (below == nullptr) return false;
        if (below == of) return true;
    }
}

// What one round of linking has learnt of the UTIs' ancestors. Links are only added in a round, so an answer "they
// share an ancestor" stays true; an ancestor set, and an answer "they share none", stand until a link gives one of
// its UTIs a new parent. Many declarations conforming to the same deep UTIs then look at its ancestors once, not
// once each. Everything is dropped once the sets and answers made outgrow a few times the registry: memory stays with
// the input.
class AncestorMemo {
public:
    explicit AncestorMemo(size_t registrySize) : fBudget(4 * registrySize + 4096) {}

    // Whether child already lies below declared or below one of declared's ancestors.
    bool IsBelowAnAncestor(const VUTI* child, const VUTI* declared) {
        if (fHeld > fBudget) _Clear();
        for (const auto& [identifier, parent] : child->GetParentUTIsMap()) {
            CountLinkStep();
            if (!parent->IsTemporary() && _ShareAnAncestor(parent, declared)) return true;
        }
        return false;
    }

    // child has a new parent: every set that holds child lacks the new ancestors.
    void Linked(const VUTI* child) {
        const auto holders = fHolders.find(child);
        if (holders == fHolders.end()) return;
        for (const VUTI* key : holders->second) {
            const auto entry = fSets.find(key);
            if (entry != fSets.end()) fSets.erase(entry);
        }
        fHolders.erase(holders);
    }

private:
    struct Set {
        std::unordered_set<const VUTI*> fUTIs;
        uint64 fGeneration = 0;
    };
    struct Answer {
        bool fShare = false;
        // For "none": the generations of the two sets it was read from.
        uint64 fFirst = 0;
        uint64 fSecond = 0;
    };
    struct PairHash {
        size_t operator()(const std::pair<const VUTI*, const VUTI*>& p) const noexcept {
            return std::hash<const VUTI*>()(p.first) * 31 + std::hash<const VUTI*>()(p.second);
        }
    };

    // a or one of its ancestors is b or one of b's ancestors.
    bool _ShareAnAncestor(const VUTI* a, const VUTI* b) {
        const auto known = fAnswers.find({a, b});
        // "They share one" holds for the round: no set is walked again for it.
        if (known != fAnswers.end() && known->second.fShare) return true;
        const Set& first = _AncestorsOrSelf(a);
        const Set& second = _AncestorsOrSelf(b);
        if (known != fAnswers.end() && known->second.fFirst == first.fGeneration &&
            known->second.fSecond == second.fGeneration)
            return false;
        const auto& smaller = first.fUTIs.size() <= second.fUTIs.size() ? first.fUTIs : second.fUTIs;
        const auto& larger = &smaller == &first.fUTIs ? second.fUTIs : first.fUTIs;
        const bool share = std::any_of(smaller.begin(), smaller.end(), [&](const VUTI* uti) {
            CountLinkStep();
            return larger.contains(uti);
        });
        // Answers count against the budget too: one declaration conforming to many unrelated UTIs asks of each
        // pair of them.
        if (fAnswers.insert_or_assign({a, b}, Answer{share, first.fGeneration, second.fGeneration}).second) ++fHeld;
        NoteLinkAnswers(fAnswers.size());
        return share;
    }

    // The set of uti and its ancestors, walked once until a link makes it stale.
    const Set& _AncestorsOrSelf(const VUTI* uti) {
        const auto known = fSets.find(uti);
        if (known != fSets.end()) return known->second;
        Set& set = fSets[uti];
        set.fGeneration = ++fGenerations;
        LinkWalk walk(uti, true, true);
        for (const VUTI* above = walk.Next(); above != nullptr; above = walk.Next()) {
            set.fUTIs.insert(above);
            fHolders[above].push_back(uti);
        }
        fHeld += set.fUTIs.size();
        return set;
    }

    void _Clear() {
        fSets.clear();
        fHolders.clear();
        fAnswers.clear();
        fHeld = 0;
    }

    const size_t fBudget;
    // Sets are found by address: a node-based map keeps them in place while others are added.
    std::unordered_map<const VUTI*, Set> fSets;
    // For each UTI, the UTIs whose sets hold it (some of them perhaps dropped since).
    std::unordered_map<const VUTI*, std::vector<const VUTI*>> fHolders;
    std::unordered_map<std::pair<const VUTI*, const VUTI*>, Answer, PairHash> fAnswers;
    // The entries the sets, their holders and the answers took since the last clearing, dropped sets' included.
    size_t fHeld = 0;
    uint64 fGenerations = 0;
};

// What one declaration with many parents already lies below, for the round that links it: itself and all its
// ancestors, and the UTIs found on the way from a parent to one of them. Each parent is then weighed by walking up
// from it until it meets one of those (it adds nothing) or has no more ancestors (it is linked, and they join the
// set), not by comparing it with each parent linked before it. Links made while the declaration is linked give only
// it new parents, none of which lies below it, so the sets stay true until its last parent is weighed.
class DeclarationAncestors {
public:
    explicit DeclarationAncestors(const VUTI* declaration) {
        LinkWalk walk(declaration, true, true);
        for (const VUTI* above = walk.Next(); above != nullptr; above = walk.Next())
            fAbove.insert(above);
    }

    // Whether declared or one of its ancestors is the declaration or one of its ancestors. When not, the walk's
    // UTIs are declared's ancestors, which Linked takes in.
    bool SharesAnAncestor(const VUTI* declared) {
        // One by one: clearing would sweep every bucket the largest walk made.
        for (const VUTI* uti : fWalk)
            fSeen.erase(uti);
        fWalk.clear();
        fFrom.clear();
        if (_Reaches(declared)) return true;
        _Visit(declared, kNone);
        for (size_t i = 0; i < fWalk.size(); ++i) {
            for (const auto& [identifier, parent] : fWalk[i]->GetParentUTIsMap()) {
                CountLinkStep();
                if (parent->IsTemporary() || fSeen.contains(parent)) continue;
                if (_Reaches(parent)) {
                    _RememberPathTo(i);
                    return true;
                }
                _Visit(parent, i);
            }
        }
        return false;
    }

    // The last UTI weighed was linked as a parent: its ancestors are now the declaration's.
    void Linked() { fAbove.insert(fWalk.begin(), fWalk.end()); }

private:
    static constexpr size_t kNone = ~size_t(0);

    bool _Reaches(const VUTI* uti) const { return fAbove.contains(uti) || fReaching.contains(uti); }

    void _Visit(const VUTI* uti, size_t from) {
        fSeen.insert(uti);
        fWalk.push_back(uti);
        fFrom.push_back(from);
    }

    // Every UTI from the weighed one up to walk[i] leads to an ancestor: later parents stop there at once.
    void _RememberPathTo(size_t i) {
        for (; i != kNone; i = fFrom[i])
            fReaching.insert(fWalk[i]);
    }

    std::unordered_set<const VUTI*> fAbove;
    std::unordered_set<const VUTI*> fReaching;
    // The last walk, breadth first: each UTI with the index of the one it was reached from.
    std::vector<const VUTI*> fWalk;
    std::vector<size_t> fFrom;
    std::unordered_set<const VUTI*> fSeen;
};

// Up to this many parents, a declaration is weighed against the memo's answers, which its like share; past it, each
// declaration keeps its own ancestors.
constexpr size_t kFewParents = 8;

} // namespace

std::atomic<int64> VUTIManager::sLinkSteps{0};
std::atomic<int64> VUTIManager::sLinkAnswersPeak{0};

bool VUTIManager::AddNewUTI(VUTI* uti) {
    if (uti == nullptr || uti->GetIdentifier().IsEmpty()) return false;
    if (!fIndex.emplace(IdentifierKey(uti->GetIdentifier()), uti).second) return false;
    fRegistry.emplace(uti->GetIdentifier(), uti);
    uti->Retain();
    return true;
}

VUTI* VUTIManager::FindUTI(const VString& identifier) const {
    auto it = fIndex.find(IdentifierKey(identifier));
    return it == fIndex.end() ? nullptr : it->second;
}

VError VUTIManager::ProcessExtractedUTIs() {
    AncestorMemo memo(fRegistry.size());
    for (auto& [identifier, child] : fRegistry) {
        std::vector<VUTI*> declaredParents;
        for (auto& [parentID, parent] : child->GetParentUTIsMap()) {
            if (!parent->IsTemporary()) continue;
            VUTI* declared = FindUTI(parent->GetIdentifier());
            if (declared != nullptr && declared != child) declaredParents.push_back(declared);
        }
        std::unique_ptr<DeclarationAncestors> own;
        if (declaredParents.size() > kFewParents) own = std::make_unique<DeclarationAncestors>(child);
        for (VUTI* declared : declaredParents) {
            // A declaration that conforms to its own descendant would close a loop, and one that the child lies
            // below already adds nothing: it stays a placeholder.
            if (own ? own->SharesAnAncestor(declared)
                    : IsAncestorOrSelf(child, declared) || memo.IsBelowAnAncestor(child, declared))
                continue;
            child->RemoveTemporaryUTI(declared->GetIdentifier());
            declared->AddChildUTI(child);
            child->AddParentUTI(declared);
            memo.Linked(child);
            if (own) own->Linked();
        }
    }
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

TagFinder FinderForClass(const VString& tagClass) {
    if (Is(tagClass, VUTIManager::kTagExtension)) return &VUTI::GetHighestParentThatConformsToExtension;
    if (Is(tagClass, VUTIManager::kTagOSType)) return &VUTI::GetHighestParentThatConformsToOSType;
    if (Is(tagClass, VUTIManager::kTagMIMEType)) return &VUTI::GetHighestParentThatConformsToMIMEType;
    return nullptr;
}

} // namespace

std::vector<VUTI*>* VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& tagClass, const VString& tag,
                                                                  const VString&) const {
    if (tagClass.IsEmpty() || tag.IsEmpty()) return nullptr;
    auto* result = new std::vector<VUTI*>;
    TagFinder finder = FinderForClass(tagClass);
    if (finder == nullptr) return result;
    for (auto& [identifier, uti] : fRegistry) {
        VRefPtr<VUTI> found = VRefPtr<VUTI>::Adopt((uti->*finder)(tag));
        if (found) {
            uti->Retain();
            result->push_back(uti);
        }
    }
    return result;
}

VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& tagClass, const VString& tag,
                                                         const VString& conformingTo) const {
    TagFinder finder = FinderForClass(tagClass);
    if (tag.IsEmpty() || finder == nullptr || fRegistry.empty()) return nullptr;
    std::vector<VRefPtr<VUTI>> candidates;
    bool anyPublic = false;
    for (auto& [identifier, uti] : fRegistry) {
        VRefPtr<VUTI> found = VRefPtr<VUTI>::Adopt((uti->*finder)(tag));
        if (!found) continue;
        if (!conformingTo.IsEmpty() && !found->ConformsToIdentifier(conformingTo)) continue;
        bool known = false;
        for (const VRefPtr<VUTI>& candidate : candidates)
            known = known || candidate.Get() == found.Get();
        if (known) continue;
        anyPublic = anyPublic || found->IsPublic();
        candidates.push_back(std::move(found));
    }
    for (VRefPtr<VUTI>& candidate : candidates) {
        if (anyPublic && !candidate->IsPublic()) continue;
        candidate->Retain();
        return candidate.Get();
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
