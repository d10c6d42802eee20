#include "intl/VLocalizationManager.h"

#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VMemoryBuffer.h"
#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "intl/VCollator.h"
#include "intl/VIntlMgr.h"
#include "intl/VXMLParser.h"
#include "intl/XMLText.h"
#include "intl/platform/XercesSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory_resource>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vela {

#ifdef __APPLE__
const char* const VLocalizationManager::kPlatformToken = "mac";
#else
const char* const VLocalizationManager::kPlatformToken = "linux";
#endif

namespace {

// The XLIFF names the handlers act on, element and attribute names alike.
enum class EXliffName {
    eOther,
    eFile,
    eGroup,
    eTransUnit,
    eSource,
    eTarget,
    eAltTrans,
    eID,
    eResname,
    eRestype,
    eTargetLanguage,
    eExcludeIf,
    eIncludeIf
};

// Whether the units of name are those of the ASCII literal.
bool UnitsAre(const VString& name, std::string_view literal) noexcept {
    if (size_t(name.GetLength()) != literal.size()) return false;
    const UniChar* units = name.GetCPointer();
    for (size_t i = 0; i < literal.size(); ++i)
        if (units[i] != UniChar(literal[i])) return false;
    return true;
}

// Recognises a name once, by its length and then one or two comparisons: comparing it with each literal in
// turn took 3% of the instructions of loading a 20,000-unit file (callgrind), the most of any work of ours.
EXliffName RecogniseXliffName(const VString& name) noexcept {
    auto either = [&](std::string_view first, EXliffName firstName, std::string_view second, EXliffName secondName) {
        return UnitsAre(name, first) ? firstName : UnitsAre(name, second) ? secondName : EXliffName::eOther;
    };
    auto only = [&](std::string_view text, EXliffName known) {
        return UnitsAre(name, text) ? known : EXliffName::eOther;
    };
    switch (name.GetLength()) {
    case 2:
        return only("id", EXliffName::eID);
    case 4:
        return only("file", EXliffName::eFile);
    case 5:
        return only("group", EXliffName::eGroup);
    case 6:
        return either("source", EXliffName::eSource, "target", EXliffName::eTarget);
    case 7:
        return either("resname", EXliffName::eResname, "restype", EXliffName::eRestype);
    case 9:
        return only("alt-trans", EXliffName::eAltTrans);
    case 10:
        return only("trans-unit", EXliffName::eTransUnit);
    case 12:
        return either("oz:excludeIf", EXliffName::eExcludeIf, "oz:includeIf", EXliffName::eIncludeIf);
    case 15:
        return only("target-language", EXliffName::eTargetLanguage);
    default:
        return EXliffName::eOther;
    }
}

// The most units the tables are sized for before a parse: the estimate below trusts the file, and "<tr" in a
// comment or a text counts too. Beyond it, the tables grow as the units come.
constexpr size_t kMaxPresizedUnits = 65536;

// An upper bound of the units of an XLIFF file (its openings of elements beginning with "tr", counted on its
// bytes: a file in UTF-16 estimates none), to size the tables once before the parse, at most kMaxPresizedUnits.
// One branch-free pass that the compiler turns into vector code, counting per block of 255 in byte lanes: 0.19 ms
// for the 2.3 MB of a 20,000-unit file, where one 64-bit count took 0.52 ms (and a search for the whole opening
// twice that).
size_t EstimateUnits(const uint8* bytes, size_t size) {
    if (size < 3) return 0;
    constexpr size_t kBlock = 255;
    const size_t starts = size - 2;
    size_t count = 0;
    for (size_t block = 0; block < starts; block += kBlock) {
        const size_t end = std::min(starts, block + kBlock);
        uint8 found = 0;
        for (size_t i = block; i < end; ++i)
            found += uint8((bytes[i] == '<') & (bytes[i + 1] == 't') & (bytes[i + 2] == 'r'));
        count += found;
    }
    return std::min(count, kMaxPresizedUnits);
}

// Raises code with the message "the XLIFF file <its POSIX path>" and after, and answers code. Cold, as IsXliff1:
// the inlining of this file already meets GCC's limit on a unit's growth, and code that a load runs once, inlined,
// took the place of the units' own (FlatIndex::Reserve in Emplace, the lock in _InsertUnit) and moved their code: a
// load of 20,000 units ran up to 15% longer, with twice the instruction cache misses (callgrind).
[[gnu::cold]] VError RaiseFileRefusal(VError code, const IFile& file, const VString& after) {
    VString message("the XLIFF file ");
    VString path;
    if (file.GetPlatformPath(path, FPS_POSIX) == VE_OK) message.AppendString(path);
    message.AppendString(after);
    _ThrowErrorWithParam(code, "message", message);
    return code;
}

// Whether error is one by which AnalyzeXLIFFFile refuses a file for what it holds: its encoding or its version.
bool IsRefusedContent(VError error) noexcept {
    return error == VE_STREAM_NO_TEXT_CONVERTER || error == VE_STREAM_TEXT_CONVERSION_FAILURE ||
           error == VE_STREAM_BAD_VERSION;
}

// Reads the text of file as IFile::GetContentAsString(text, VTC_UTF_8, eCRM_NATIVE) does (a byte order mark,
// else a guess, picks the encoding; line ends stay as they are), but in the encoding that its XML declaration
// names when that is another than UTF-8 (DecodeXMLText, which refuses what cannot be read in it). Estimates its
// units (EstimateUnits) on the bytes while the read has left them in the cache: on the text, twice as large and
// just written out by the decoding, the estimate read 4.6 MB from memory for a 20,000-unit file (callgrind's cache
// simulation), more than the rest of the load's tables did.
VError ReadXliffText(const IFile& file, VString& text, size_t& units) {
    StErrorContextInstaller errors;
    VMemoryBuffer<1024, 2, 1048576> buffer;
    if (file.GetContent(buffer) != VE_OK) {
        text.Clear();
        return errors.GetLastError();
    }
    units = EstimateUnits(static_cast<const uint8*>(buffer.GetDataPtr()), buffer.GetDataSize());
    VString problem;
    const VError error = DecodeXMLText(buffer.GetDataPtr(), buffer.GetDataSize(), text, problem);
    if (!problem.IsEmpty()) return RaiseFileRefusal(error, file, VString(" ") + problem + ": it is not read");
    return errors.GetLastError();
}

// Whether memory ran out while context was open: a block or a string that could not be had.
bool RanOutOfMemory(const VErrorContext& context) {
    return context.FailedForMemory() ||
           std::any_of(context.GetErrors().begin(), context.GetErrors().end(), [](const VRefPtr<VErrorBase>& error) {
               return error->GetError() == VE_MEMORY_FULL || error->GetError() == VE_STRING_ALLOC_FAILED;
           });
}

// The inline room of a unit's scratch texts: the texts of most units fit, and then reading a unit allocates
// nothing but the copy of its result that the tables keep.
constexpr int32 kUnitTextRoom = 128;

// A text that stays null until something is appended: an empty element differs from a missing one.
struct OptionalText {
    VStr<kUnitTextRoom> fText;
    bool fSet = false;

    void Append(const VString& text) {
        fText.AppendString(text);
        fSet = true;
    }
    void Reset() {
        fText.Clear();
        fSet = false;
    }
};

// What a unit and its alternatives share: the source and target texts, the child being read and the platform
// filter.
struct UnitTexts {
    enum EChild { eOther, eSource, eTarget };

    EChild fChild = eOther;
    // The inline elements (<g>, <x/>, <ph>...) open inside the source or target: their text is the child's, and
    // an empty placeholder adds nothing.
    int32 fInline = 0;
    OptionalText fSource;
    OptionalText fTarget;
    bool fExcluded = false;

    void Start(EXliffName element) {
        if (fChild != eOther)
            ++fInline;
        else
            fChild = element == EXliffName::eSource ? eSource : element == EXliffName::eTarget ? eTarget : eOther;
    }
    // Whether attributes now are an inline element's, not the unit's (nor its source's or target's).
    bool InInline() const noexcept { return fInline > 0; }
    void Attribute(EXliffName name, const VString& value) {
        if (name == EXliffName::eExcludeIf || name == EXliffName::eIncludeIf)
            fExcluded |= VLocalizationManager::IsExcludedOnPlatform(value, name == EXliffName::eIncludeIf,
                                                                    VLocalizationManager::kPlatformToken);
    }
    void Text(const VString& text) {
        if (fChild == eSource) fSource.Append(text);
        if (fChild == eTarget) fTarget.Append(text);
    }
    // At an end tag: true (and the child forgotten) when it ends a source or target, or an inline element in
    // them, rather than the unit.
    bool EndsChild() {
        if (fInline > 0) {
            --fInline;
            return true;
        }
        if (fChild == eOther) return false;
        fChild = eOther;
        return true;
    }
    // The target when one was given (even empty of all but blanks), else the source.
    const VString& Result() const { return fTarget.fSet ? fTarget.fText : fSource.fText; }
    void Reset() {
        fChild = eOther;
        fInline = 0;
        fSource.Reset();
        fTarget.Reset();
        fExcluded = false;
    }
};

} // namespace

// ---- XLIFF handlers

// One "alt-trans" of a unit: recorded in the unit's bag only.
class VLocalizationAltTransHandler : public VObject, public IXMLHandler {
public:
    explicit VLocalizationAltTransHandler(VValueBag* unitBag) : fUnitBag(unitBag) {
        if (fUnitBag) fBag = VRefPtr<VValueBag>::Adopt(new VValueBag);
    }

    IXMLHandler* StartElement(const VString& name) override {
        fTexts.Start(RecogniseXliffName(name));
        if (fTexts.fChild == UnitTexts::eOther) return nullptr;
        Retain();
        return this;
    }
    void SetAttribute(const VString& name, const VString& value) override {
        if (fTexts.InInline()) return;
        if (fBag) fBag->SetString(StPackedDictionaryKey(name), value);
        fTexts.Attribute(RecogniseXliffName(name), value);
    }
    void SetText(const VString& text) override { fTexts.Text(text); }
    void EndElement(const VString&) override {
        if (fTexts.EndsChild() || fTexts.fExcluded || !fBag) return;
        fBag->SetString("target", fTexts.Result());
        fUnitBag->AddElement("alt-trans", fBag.Get());
    }

private:
    VRefPtr<VValueBag> fUnitBag;
    VRefPtr<VValueBag> fBag;
    UnitTexts fTexts;
};

// One "trans-unit": stored in the manager's tables at its end. groupNames, the names of the groups around it, is
// its group handler's, which holds still while the unit is read (a unit has no groups inside).
class VLocalizationTransUnitHandler : public VObject, public IXMLHandler {
public:
    VLocalizationTransUnitHandler(VLocalizationManager* manager, int32 groupID, const std::vector<VString>& groupNames,
                                  VValueBag* groupBag, bool overwrite)
        : fManager(manager), fGroupNames(groupNames) {
        Restart(groupID, groupBag, overwrite);
    }

    // Makes the handler new for the next unit of the same group handler.
    void Restart(int32 groupID, VValueBag* groupBag, bool overwrite) {
        fGroupID = groupID;
        fGroupBag = groupBag;
        fUnitBag = groupBag != nullptr ? VRefPtr<VValueBag>::Adopt(new VValueBag) : VRefPtr<VValueBag>();
        fUnitID = 0;
        fResname.Clear();
        fTexts.Reset();
        fStored = false;
        fOverwrite = overwrite;
    }

    IXMLHandler* StartElement(const VString& name) override {
        const EXliffName element = RecogniseXliffName(name);
        fTexts.Start(element);
        if (fTexts.fChild != UnitTexts::eOther) {
            Retain();
            return this;
        }
        if (element == EXliffName::eAltTrans) return new VLocalizationAltTransHandler(fUnitBag.Get());
        return nullptr;
    }
    void SetAttribute(const VString& name, const VString& value) override {
        if (fTexts.InInline()) return;
        if (fUnitBag) fUnitBag->SetString(StPackedDictionaryKey(name), value);
        const EXliffName attribute = RecogniseXliffName(name);
        if (attribute == EXliffName::eID) {
            const int32 id = value.GetLong();
            if (id > 0) fUnitID = uint32(id);
        } else if (attribute == EXliffName::eResname) {
            fResname = value;
        }
        fTexts.Attribute(attribute, value);
    }
    void SetText(const VString& text) override { fTexts.Text(text); }
    void EndElement(const VString&) override {
        if (fTexts.EndsChild() || fTexts.fExcluded) return;
        const VString& text = fTexts.Result();
        if (fUnitBag) {
            fUnitBag->SetString("target", text);
            fGroupBag->AddElement("trans-unit", fUnitBag.Get());
        }
        if (fStored) return;
        // Numbered under the group's id; keyed by a composed key alone, else by the resname and under every group
        // around the unit.
        const STRSharpCodes codes{fGroupID, fUnitID};
        const bool numbered = fUnitID != 0 && fGroupID != 0;
        const VString* key = nullptr;
        std::span<const VString> groups;
        VString composed;
        if (!text.IsEmpty()) {
            if (_ComposeKey(composed)) {
                key = &composed;
            } else {
                if (!fResname.IsEmpty()) key = &fResname;
                groups = fGroupNames;
            }
        }
        if (!numbered && key == nullptr && groups.empty()) return;
        fManager->_InsertUnit(text, fOverwrite, numbered ? &codes : nullptr, key, fUnitID, groups);
        fStored = true;
    }

private:
    // The key of a unit with a resname in a named group inside a group named "[...]": "[outer]", the group and
    // the resname, joined by the composed key separator. False when the unit has none.
    bool _ComposeKey(VString& key) const {
        const size_t depth = fGroupNames.size();
        if (depth < 2 || fResname.IsEmpty() || fGroupNames[depth - 1].IsEmpty()) return false;
        const VString& outer = fGroupNames[depth - 2];
        if (outer.IsEmpty() || outer.GetUniChar(1) != u'[' || outer.GetUniChar(outer.GetLength()) != u']') return false;
        key = outer;
        key.AppendCString(VLocalizationManager::kComposedKeySeparator);
        key.AppendString(fGroupNames[depth - 1]);
        key.AppendCString(VLocalizationManager::kComposedKeySeparator);
        key.AppendString(fResname);
        return true;
    }

    VLocalizationManager* fManager;
    const std::vector<VString>& fGroupNames;
    int32 fGroupID = 0;
    VRefPtr<VValueBag> fGroupBag;
    VRefPtr<VValueBag> fUnitBag;
    uint32 fUnitID = 0;
    VStr<kUnitTextRoom> fResname;
    UnitTexts fTexts;
    bool fStored = false;
    bool fOverwrite = true;
};

// The deepest nesting of groups read. A unit is stored under the name of every group around it, so that a file of
// D nested groups around U units makes D×U entries: the depth bounds that to a small multiple of the file.
constexpr size_t kMaxGroupDepth = 32;

// One "group" and the groups nested in it, which share this handler.
class VLocalizationGroupHandler : public VObject, public IXMLHandler {
public:
    VLocalizationGroupHandler(VLocalizationManager* manager, bool overwrite)
        : fManager(manager), fOverwrite(overwrite), fGroupNames(1) {}

    IXMLHandler* StartElement(const VString& name) override {
        const EXliffName element = RecogniseXliffName(name);
        if (element == EXliffName::eTransUnit) {
            // The handler of the previous unit serves the next one when nobody else holds it any more.
            VValueBag* bag = fRestype.IsEmpty() ? nullptr : fBag.Get();
            if (fUnit && fUnit->GetRefCount() == 1)
                fUnit->Restart(fGroupID, bag, fOverwrite);
            else
                fUnit = VRefPtr<VLocalizationTransUnitHandler>::Adopt(
                    new VLocalizationTransUnitHandler(fManager, fGroupID, fGroupNames, bag, fOverwrite));
            return RetainRefCountable(fUnit.Get());
        }
        if (element == EXliffName::eGroup) {
            if (fGroupNames.size() >= kMaxGroupDepth) {
                if (!fTooDeep)
                    XercesSupport::PushParseError(VE_XML_ERROR,
                                                  u"XLIFF groups are nested more than 32 deep: the groups below that "
                                                  u"depth and their units are not read",
                                                  nullptr, nullptr, 0, 0);
                fTooDeep = true;
                return nullptr;
            }
            fGroupNames.emplace_back();
            Retain();
            return this;
        }
        return nullptr;
    }
    void SetAttribute(const VString& name, const VString& value) override {
        if (!fBag) fBag = VRefPtr<VValueBag>::Adopt(new VValueBag);
        const EXliffName attribute = RecogniseXliffName(name);
        if (attribute == EXliffName::eID) {
            const int32 id = value.GetLong();
            if (id != 0) fGroupID = id;
        } else if (attribute == EXliffName::eResname) {
            if (!value.IsEmpty() && !fGroupNames.empty()) fGroupNames.back() = value;
        } else if (attribute == EXliffName::eRestype) {
            fRestype = value;
        }
        fBag->SetString(StPackedDictionaryKey(name), value);
    }
    void EndElement(const VString&) override {
        const VString top = fGroupNames.empty() ? VString() : fGroupNames.back();
        if (fBag && !fRestype.IsEmpty()) {
            if (!top.IsEmpty()) fBag->SetString("resname", top);
            fManager->_InsertGroupBag(top, fRestype, fBag.Get());
        }
        fBag.Clear();
        fRestype.Clear();
        if (!fGroupNames.empty()) fGroupNames.pop_back();
    }

private:
    VLocalizationManager* fManager;
    bool fOverwrite;
    int32 fGroupID = 0;
    std::vector<VString> fGroupNames;
    VRefPtr<VValueBag> fBag;
    VString fRestype;
    // Whether a group was refused for its depth (said once).
    bool fTooDeep = false;
    // Declared last, destroyed first: it reads fGroupNames.
    VRefPtr<VLocalizationTransUnitHandler> fUnit;
};

// Whether version is one of XLIFF 1.x: "1." and a number. Cold: see RaiseFileRefusal.
[[gnu::cold]] bool IsXliff1(const VString& version) noexcept {
    const UniChar* units = version.GetCPointer();
    const int32 length = version.GetLength();
    return length > 2 && units[0] == u'1' && units[1] == u'.' &&
           std::all_of(units + 2, units + length, [](UniChar c) { return c >= u'0' && c <= u'9'; });
}

// The root of every XLIFF file of one manager: decides from each "file"'s target language whether its units
// are taken and whether they replace texts already there. The decision lasts until the next "file" that
// names a target language. An "xliff" element of another version than 1.x refuses the file: nothing after it is
// taken.
class VLocalizationXMLHandler : public VObject, public IXMLHandler {
public:
    VLocalizationXMLHandler(VLocalizationManager* manager, uint32 dialect) : fManager(manager), fDialect(dialect) {}

    // Before each file: its units are all taken when wholeFolder, whatever their language.
    void StartFile(bool wholeFolder) {
        fWholeFolder = wholeFolder;
        fRefused = false;
        fRefusedVersion.Clear();
    }
    void EndFile() noexcept { fWholeFolder = false; }
    // Whether the file was refused for its version, and that version.
    bool IsRefused() const noexcept { return fRefused; }
    const VString& GetRefusedVersion() const noexcept { return fRefusedVersion; }

    IXMLHandler* StartElement(const VString& name) override {
        if (fRefused) return nullptr;
        fElement = RecogniseXliffName(name);
        // Only this handler meets the "xliff" element: recognised here, RecogniseXliffName stays as small as
        // the units' handlers want it.
        fInXliff = fElement == EXliffName::eOther && UnitsAre(name, "xliff");
        const bool taken = fAccept || fWholeFolder;
        if (taken && fElement == EXliffName::eGroup) return new VLocalizationGroupHandler(fManager, fOverwrite);
        if (taken && fElement == EXliffName::eTransUnit)
            return new VLocalizationTransUnitHandler(fManager, 0, fNoGroups, nullptr, fOverwrite);
        Retain();
        return this;
    }
    void SetAttribute(const VString& name, const VString& value) override {
        if (fInXliff && UnitsAre(name, "version") && !IsXliff1(value)) {
            fRefused = true;
            fRefusedVersion = value;
            return;
        }
        if (fElement != EXliffName::eFile || RecogniseXliffName(name) != EXliffName::eTargetLanguage) return;
        VString tag;
        if (!VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(fDialect, tag, '-')) return;
        const int32 comparison = VIntlMgr::Compare2RFC3066LanguageCodes(tag, value);
        if (comparison <= 0) {
            fAccept = false;
        } else {
            fAccept = true;
            fOverwrite = comparison == 4;
        }
    }

private:
    VLocalizationManager* fManager;
    const uint32 fDialect;
    // The element whose attributes come next, and whether it is "xliff".
    EXliffName fElement = EXliffName::eOther;
    bool fInXliff = false;
    const std::vector<VString> fNoGroups;
    bool fAccept = false;
    bool fOverwrite = true;
    bool fWholeFolder = false;
    bool fRefused = false;
    VString fRefusedVersion;
};

// ---- The tables

size_t STRSharpCodesHash::operator()(const STRSharpCodes& codes) const noexcept {
    // The strings' hash is keyed by the process's seed: a hash of a fixed text is a seed of its own.
    static const uint64 seed = hash_VString()(VString("STR#"));
    uint64 x = (uint64(uint32(codes.fID)) << 32 | codes.fIndex) ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return size_t(x ^ (x >> 31));
}

namespace {

// A copy of text's units, closed by a zero, in arena.
const UniChar* ArenaCopy(std::pmr::memory_resource& arena, const VString& text) {
    const size_t length = size_t(text.GetLength());
    auto* units = static_cast<UniChar*>(arena.allocate((length + 1) * sizeof(UniChar), alignof(UniChar)));
    std::memcpy(units, text.GetCPointer(), length * sizeof(UniChar));
    units[length] = 0;
    return units;
}

// The key under which the current collator finds name equal to others, case and diacritics ignored.
VString EqualityKey(const VString& name) {
    std::u16string key;
    VIntlMgr::GetCurrent()->GetCollator()->GetEqualityKey(name.GetCPointer(), name.GetLength(), false, key);
    VString result;
    result.AppendUniChars(key.data(), int32(key.size()));
    return result;
}

// A text in the arena: null units for a null text.
struct ArenaText {
    const UniChar* fUnits = nullptr;
    int32 fLength = 0;
};

// A copy of text in arena.
ArenaText StoreText(std::pmr::memory_resource& arena, const VString& text) {
    return {text.IsNull() ? nullptr : ArenaCopy(arena, text), text.GetLength()};
}

// A copy of an arena text in out, which never points into the arena.
void CopyArenaText(ArenaText text, VString& out) {
    const VString wrapped(const_cast<UniChar*>(text.fUnits), text.fLength,
                          (size_t(text.fLength) + 1) * sizeof(UniChar));
    out = wrapped;
}

// The open-addressing index of a table whose entries lie in an array in the order they came. A slot holds the
// low half of an entry's hash and its position (plus 1; 0 for a free slot) in 8 bytes: slots that held the
// entries themselves (32 to 40 bytes) made the tables of a 20,000-unit load 3 MB probed at random, whose cache
// misses were most of the time its units took to store; the small slots made the load 2% faster.
class FlatIndex {
public:
    static constexpr size_t kNotFound = SIZE_MAX;

    // Room for entries in all: a power of two of slots, at least 16, at most three quarters used.
    void Reserve(size_t entries) {
        size_t capacity = std::max<size_t>(fSlots.size(), 16);
        while (entries * 4 > capacity * 3)
            capacity *= 2;
        if (capacity != fSlots.size()) _Resize(capacity);
    }
    // The position of the entry of hash for which equal(position) holds. Else kNotFound, and outFree receives
    // the free slot where it would go (which needs Reserve to have made room).
    template <class Equal> size_t Find(uint64 hash, const Equal& equal, size_t* outFree) const {
        if (fSlots.empty()) return kNotFound;
        const size_t mask = fSlots.size() - 1;
        for (size_t i = _Start(hash) & mask;; i = (i + 1) & mask) {
            const uint64 slot = fSlots[i];
            if (slot == 0) {
                if (outFree != nullptr) *outFree = i;
                return kNotFound;
            }
            if (uint32(slot >> 32) == uint32(hash) && equal(size_t(uint32(slot)) - 1)) return size_t(uint32(slot)) - 1;
        }
    }
    // Puts position in free, the slot that Find gave for hash.
    void Put(size_t free, uint64 hash, size_t position) noexcept {
        fSlots[free] = uint64(uint32(hash)) << 32 | uint64(position + 1);
    }
    size_t GetCapacity() const noexcept { return fSlots.size(); }

private:
    static size_t _Start(uint64 hash) noexcept { return size_t(uint32(hash)); }
    void _Resize(size_t capacity) {
        std::vector<uint64> old(capacity);
        old.swap(fSlots);
        const size_t mask = capacity - 1;
        for (const uint64 slot : old) {
            if (slot == 0) continue;
            size_t i = size_t(slot >> 32) & mask;
            while (fSlots[i] != 0)
                i = (i + 1) & mask;
            fSlots[i] = slot;
        }
    }

    std::vector<uint64> fSlots;
};

// Keys of tables by exact text: copies of their units in the arena, hashed with the process's seed, so that
// keys from files cannot be made to collide.
class TextKeys {
public:
    using Key = VString;
    struct Stored {
        const UniChar* fUnits;
        int32 fLength;
    };
    explicit TextKeys(std::pmr::memory_resource& arena) noexcept : fArena(arena) {}
    static uint64 Hash(const VString& key) { return hash_VString()(key); }
    static bool Equal(const Stored& stored, const VString& key) noexcept {
        return stored.fLength == key.GetLength() &&
               std::memcmp(stored.fUnits, key.GetCPointer(), size_t(stored.fLength) * sizeof(UniChar)) == 0;
    }
    Stored Store(const VString& key) const { return {ArenaCopy(fArena, key), key.GetLength()}; }

private:
    std::pmr::memory_resource& fArena;
};

// Keys of tables by a pair of 32-bit numbers (high, low), hashed with the process's seed.
class NumberKeys {
public:
    using Key = uint64;
    using Stored = uint64;
    static uint64 Make(uint32 high, uint32 low) noexcept { return uint64(high) << 32 | low; }
    static uint64 Hash(uint64 key) noexcept { return STRSharpCodesHash()({int32(uint32(key >> 32)), uint32(key)}); }
    static bool Equal(uint64 stored, uint64 key) noexcept { return stored == key; }
    static uint64 Store(uint64 key) noexcept { return key; }
};

// Values by key (Keys: TextKeys or NumberKeys), in the order they were first stored, found through a FlatIndex.
// An entry is never removed.
template <class Keys, class Value> class FlatTable {
public:
    using Key = typename Keys::Key;

    explicit FlatTable(Keys keys = Keys()) noexcept : fKeys(keys) {}
    // Room for more entries.
    void Reserve(size_t more) {
        const size_t needed = fEntries.size() + more;
        fIndex.Reserve(needed);
        // Geometric, as the index grows: a folder's files reserve one after another.
        if (needed > fEntries.capacity()) fEntries.reserve(std::max(needed, 2 * fEntries.capacity()));
    }
    // The position of key's entry, made (its value value-initialised) when there is none; inserted tells which.
    size_t Emplace(const Key& key, bool& inserted) {
        fIndex.Reserve(fEntries.size() + 1);
        const uint64 hash = Keys::Hash(key);
        size_t free = 0;
        const size_t found = _Find(key, hash, &free);
        inserted = found == FlatIndex::kNotFound;
        if (!inserted) return found;
        fEntries.push_back({fKeys.Store(key), Value{}});
        fIndex.Put(free, hash, fEntries.size() - 1);
        return fEntries.size() - 1;
    }
    // The position of key's entry; FlatIndex::kNotFound when there is none.
    size_t Find(const Key& key) const { return _Find(key, Keys::Hash(key), nullptr); }
    Value& At(size_t position) noexcept { return fEntries[position].fValue; }
    const Value& At(size_t position) const noexcept { return fEntries[position].fValue; }
    const typename Keys::Stored& GetKey(size_t position) const noexcept { return fEntries[position].fKey; }
    size_t GetCount() const noexcept { return fEntries.size(); }
    size_t GetCapacity() const noexcept { return fIndex.GetCapacity(); }

private:
    struct Entry {
        typename Keys::Stored fKey;
        Value fValue;
    };
    size_t _Find(const Key& key, uint64 hash, size_t* outFree) const {
        return fIndex.Find(
            hash, [&](size_t position) { return Keys::Equal(fEntries[position].fKey, key); }, outFree);
    }

    Keys fKeys;
    FlatIndex fIndex;
    std::vector<Entry> fEntries;
};

// Texts by exact key.
class KeyedTexts {
public:
    explicit KeyedTexts(std::pmr::memory_resource& arena) : fArena(arena), fTable(TextKeys(arena)) {}
    void Reserve(size_t more) { fTable.Reserve(more); }
    // Stores text (in the arena) under key; a key already there keeps its text unless overwrite.
    void Insert(const VString& key, ArenaText text, bool overwrite) {
        bool inserted = false;
        ArenaText& stored = fTable.At(fTable.Emplace(key, inserted));
        // A replaced text stays unused in the arena: a unit is stored at most once per file read.
        if (inserted || overwrite) stored = text;
    }
    // The same with a copy of text made in the arena when it is stored.
    void Insert(const VString& key, const VString& text, bool overwrite) {
        bool inserted = false;
        ArenaText& stored = fTable.At(fTable.Emplace(key, inserted));
        if (inserted || overwrite) stored = StoreText(fArena, text);
    }
    // The text stored under key into out; false (out untouched) when there is none.
    bool Copy(const VString& key, VString& out) const {
        const size_t found = fTable.Find(key);
        if (found == FlatIndex::kNotFound) return false;
        CopyArenaText(fTable.At(found), out);
        return true;
    }
    size_t GetCapacity() const noexcept { return fTable.GetCapacity(); }

private:
    std::pmr::memory_resource& fArena;
    FlatTable<TextKeys, ArenaText> fTable;
};

// The numbered texts: by resource id and index.
class NumberedTexts {
public:
    void Reserve(size_t more) { fTable.Reserve(more); }
    // Stores text (in the arena) under codes; codes already there keep their text unless overwrite.
    void Insert(const STRSharpCodes& codes, ArenaText text, bool overwrite) {
        bool inserted = false;
        ArenaText& stored = fTable.At(fTable.Emplace(Key(codes), inserted));
        if (inserted || overwrite) stored = text;
    }
    // The text stored under codes into out; false (out untouched) when there is none.
    bool Copy(const STRSharpCodes& codes, VString& out) const {
        const size_t found = fTable.Find(Key(codes));
        if (found == FlatIndex::kNotFound) return false;
        CopyArenaText(fTable.At(found), out);
        return true;
    }

private:
    static uint64 Key(const STRSharpCodes& codes) noexcept { return NumberKeys::Make(uint32(codes.fID), codes.fIndex); }

    FlatTable<NumberKeys, ArenaText> fTable;
};

// The texts of the groups by exact group name and unit id. Each group chains its units, which an ordered lookup
// sorts.
class GroupTexts {
public:
    explicit GroupTexts(std::pmr::memory_resource& arena) : fGroups(TextKeys(arena)) {}
    // Room for more units (in one group each).
    void Reserve(size_t more) { fUnits.Reserve(more); }
    // Stores text (in the arena) under id in group, replacing any text there.
    void Insert(const VString& group, uint32 id, ArenaText text) {
        const uint32 number = _GetNumber(group);
        bool inserted = false;
        const size_t position = fUnits.Emplace(NumberKeys::Make(number, id), inserted);
        Unit& unit = fUnits.At(position);
        unit.fText = text;
        if (!inserted) return;
        unit.fID = id;
        uint32& last = fGroups.At(number);
        unit.fPrevious = last;
        last = uint32(position + 1);
    }
    // The texts of group in ascending unit id (appended to out); false when the group has none.
    bool CopyOrdered(const VString& group, std::vector<VString>& out) const {
        const size_t number = fGroups.Find(group);
        if (number == FlatIndex::kNotFound || fGroups.At(number) == 0) return false;
        std::vector<const Unit*> units;
        for (uint32 position = fGroups.At(number); position != 0; position = fUnits.At(position - 1).fPrevious)
            units.push_back(&fUnits.At(position - 1));
        std::sort(units.begin(), units.end(), [](const Unit* a, const Unit* b) { return a->fID < b->fID; });
        for (const Unit* unit : units)
            CopyArenaText(unit->fText, out.emplace_back());
        return true;
    }

private:
    struct Unit {
        uint32 fID = 0;
        // The position (plus 1) of the group's unit stored before it; 0: none.
        uint32 fPrevious = 0;
        ArenaText fText;
    };
    // The number (position) of group, made when it has none. The units of a group come one after another: the
    // last group found answers without a look-up (whose hashing was a third of a unit's group store).
    uint32 _GetNumber(const VString& group) {
        if (fLast != FlatIndex::kNotFound && TextKeys::Equal(fGroups.GetKey(fLast), group)) return uint32(fLast);
        bool inserted = false;
        const size_t number = fGroups.Emplace(group, inserted);
        if (number >= size_t(UINT32_MAX)) throw std::bad_alloc();
        fLast = number;
        return uint32(number);
    }

    // By name, the position (plus 1) of the group's last unit; 0: none yet.
    FlatTable<TextKeys, uint32> fGroups;
    size_t fLast = FlatIndex::kNotFound;
    // By group position and unit id.
    FlatTable<NumberKeys, Unit> fUnits;
};

} // namespace

// Their entries, and the keys and texts of the string tables, come from one arena that goes as a whole: a file
// of tens of thousands of units allocated and freed them one by one. The strings are looked up by exact key
// only: hashed, as a file of tens of thousands of units fills them.
struct VLocalizationManager::Tables {
    Tables() : fKeyed(fArena), fGroups(fArena), fBagIndexes(TextKeys(fArena)) {}
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;

    // Sizes the per-unit tables once for units more entries.
    void Reserve(size_t units) {
        fSTRSharp.Reserve(units);
        fKeyed.Reserve(units);
        fGroups.Reserve(units);
    }
    // A copy of text in fArena.
    ArenaText Store(const VString& text) { return StoreText(fArena, text); }

    // Declared first, destroyed last.
    std::pmr::monotonic_buffer_resource fArena;
    NumberedTexts fSTRSharp;
    KeyedTexts fKeyed;
    GroupTexts fGroups;
    std::unordered_map<VString, VString, VStringRawHash, VStringRawEqual> fDotStrings;
    // In the order they were first stored; found through fBagIndexes.
    std::vector<VRefPtr<const VValueBag>> fBagsByName;
    // By the collator's equality key of each name: the 1-based index of its bag in fBagsByName.
    FlatTable<TextKeys, size_t> fBagIndexes;
    std::multimap<VString, VRefPtr<const VValueBag>, VStringRawLess> fBagsByRestype;
};

// ---- The manager

VLocalizationManager::VLocalizationManager(uint32 dialect)
    : fDialect(dialect), fTables(std::make_unique<Tables>()), fParser(std::make_unique<VXMLParser>()),
      fXLIFFHandler(new VLocalizationXMLHandler(this, dialect)), fParserInited(VXMLParser::Init()) {}

VLocalizationManager::~VLocalizationManager() {
    fParser.reset();
    fXLIFFHandler->Release();
    fTables.reset();
    if (fParserInited) VXMLParser::DeInit();
}

bool VLocalizationManager::IsExcludedOnPlatform(const VString& list, bool include, const char* token) {
    std::vector<VString> tokens;
    list.GetSubStrings(u' ', tokens, false);
    bool known = false;
    bool platform = false;
    for (const VString& word : tokens) {
        for (const char* name : {"mac", "win", "linux"}) {
            if (!word.EqualToString(VString(name), false)) continue;
            known = true;
            if (std::strcmp(name, token) == 0) platform = true;
        }
    }
    return known && platform != include;
}

// ---- Loading

bool VLocalizationManager::LoadDefaultLocalizationFoldersForComponentOrPlugin(const IFolder* bundle) {
    if (bundle == nullptr || !bundle->Exists()) return false;
    VFilePath resources = bundle->GetPath();
    resources.ToSubFolder(VString("Contents")).ToSubFolder(VString("Resources"));
    const VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(new VFolder(resources, bundle->GetFileSystem()));
    return LoadDefaultLocalizationFolders(folder.Get());
}

bool VLocalizationManager::LoadDefaultLocalizationFolders(const IFolder* folder) {
    if (folder == nullptr || !folder->Exists()) return false;
    ScanAndLoadFolder(folder, true);
    if (fDialect == kNoDialect) return false;
    std::vector<VRefPtr<IFolder>> found;
    if (!VIntlMgr::GetLocalizationFoldersWithDialect(fDialect, folder, found)) return false;
    fLocalizationFolders = found;
    bool loaded = false;
    for (const VRefPtr<IFolder>& localization : found)
        loaded = ScanAndLoadFolder(localization.Get(), false) == VE_OK || loaded;
    return loaded;
}

VError VLocalizationManager::ScanAndLoadFolder(const IFolder* folder, bool wholeFolder) {
    if (folder == nullptr) return VE_INVALID_PARAMETER;
    if (!folder->Exists()) return VE_FILE_NOT_FOUND;
    std::vector<VRefPtr<VFile>> files;
    // Listed in its file system, which hands out nothing whose real path leaves the root.
    VFolder(folder->GetPath(), folder->GetFileSystem()).GetContents(&files, nullptr);
    // Directory order is not fixed: the file read last wins a key, so the order must be.
    std::sort(files.begin(), files.end(), [](const VRefPtr<VFile>& a, const VRefPtr<VFile>& b) {
        return a->GetPath().GetPath().CompareToStringRaw(b->GetPath().GetPath()) < 0;
    });
    for (const VRefPtr<VFile>& file : files)
        _LoadFile(file.Get(), false, wholeFolder);
    const VString path = folder->GetPath().GetPath();
    std::lock_guard<VCriticalSection> guard(fLock);
    const bool known = std::any_of(fLoadedFiles.begin(), fLoadedFiles.end(), [&](const LoadedFile& loaded) {
        return loaded.fFolder && loaded.fPath.GetPath().EqualToStringRaw(path);
    });
    if (!known) fLoadedFiles.push_back({folder->GetPath(), wholeFolder, true, VRefPtr(folder->GetFileSystem())});
    return VE_OK;
}

VError VLocalizationManager::LoadFile(const IFile* file, bool wholeFolder) {
    return _LoadFile(file, true, wholeFolder);
}

VError VLocalizationManager::_LoadFile(const IFile* file, bool record, bool wholeFolder) {
    if (file == nullptr) return VE_INVALID_PARAMETER;
    if (!file->Exists()) return VE_FILE_NOT_FOUND;
    if (file->MatchExtension(VString("xlf"))) {
        const VError error = AnalyzeXLIFFFile(file, wholeFolder);
        // A file refused for what it holds was read: recorded as such, only a change of it asks for a reload.
        if (error != VE_OK && !IsRefusedContent(error)) return error;
        const VString path = file->GetPath().GetPath();
        VTime modified;
        const bool stamped = file->GetTimeAttributes(&modified) == VE_OK;
        std::lock_guard<VCriticalSection> guard(fLock);
        if (record) {
            const bool known = std::any_of(fLoadedFiles.begin(), fLoadedFiles.end(), [&](const LoadedFile& loaded) {
                return !loaded.fFolder && loaded.fPath.GetPath().EqualToStringRaw(path);
            });
            if (!known) fLoadedFiles.push_back({file->GetPath(), wholeFolder, false, VRefPtr(file->GetFileSystem())});
        }
        if (stamped) fStamps[path] = modified;
        return error;
    }
    if (file->MatchExtension(VString("strings"))) AnalyzeDotStringsFile(file);
    return VE_FILE_CANNOT_LOAD_LOCALIZATION;
}

VError VLocalizationManager::AnalyzeXLIFFFile(const IFile* file, bool wholeFolder) {
    if (file == nullptr) return VE_INVALID_PARAMETER;
    fXLIFFHandler->StartFile(wholeFolder);
    VError error = VE_OK;
    bool memoryFull = false;
    // Memory runs out here, not in a handler's caller: the file is then not loaded, and the process goes on.
    try {
        StErrorContextInstaller errors;
        VString text;
        size_t units = 0;
        error = ReadXliffText(*file, text, units);
        if (error == VE_OK) {
            {
                std::lock_guard<VCriticalSection> guard(fLock);
                fTables->Reserve(units);
            }
            fParser->Parse(text, fXLIFFHandler, VXMLParser::kValidateNever);
            if (fXLIFFHandler->IsRefused())
                error = RaiseFileRefusal(VE_STREAM_BAD_VERSION, *file,
                                         VString(" is of version \"") + fXLIFFHandler->GetRefusedVersion() +
                                             "\", which is not read: only 1.x");
        }
        memoryFull = RanOutOfMemory(*errors.GetContext());
    } catch (const std::bad_alloc&) {
        memoryFull = true;
    }
    fXLIFFHandler->EndFile();
    if (!memoryFull) return error;
    _ThrowError(VE_MEMORY_FULL);
    return VE_MEMORY_FULL;
}

VError VLocalizationManager::AnalyzeDotStringsFile(const IFile* file) {
    if (file == nullptr) return VE_INVALID_PARAMETER;
    if (!file->Exists()) return VE_FILE_NOT_FOUND;
    try {
        VString text;
        bool read = false;
        bool memoryFull = false;
        {
            // A file that cannot be read adds nothing and says nothing, unless memory ran out.
            StErrorContextInstaller quiet(false, true);
            read = file->GetContentAsString(text, VTC_UTF_16_BigEndian, eCRM_LF) == VE_OK;
            memoryFull = !read && RanOutOfMemory(*quiet.GetContext());
        }
        if (memoryFull) {
            _ThrowError(VE_MEMORY_FULL);
            return VE_MEMORY_FULL;
        }
        if (!read) return VE_OK;
        std::vector<VString> lines;
        text.GetSubStrings(u'\n', lines, false);
        for (const VString& line : lines)
            _AnalyseDotString(line);
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return VE_MEMORY_FULL;
    }
    return VE_OK;
}

void VLocalizationManager::_AnalyseDotString(const VString& line) {
    VString copy(line);
    if (copy.IsEmpty()) return;
    copy.Truncate(copy.GetLength() - 1);
    std::vector<VString> parts;
    copy.GetSubStrings(u'=', parts, false);
    if (parts.size() != 2) return;
    VString key = parts[0];
    VString value = parts[1];
    key.RemoveWhiteSpaces();
    value.RemoveWhiteSpaces();
    auto unquote = [](VString& text) {
        if (text.IsEmpty() || text.GetUniChar(1) != u'"') return;
        if (text.GetLength() < 2)
            text.Clear();
        else
            text.SubString(2, text.GetLength() - 2);
    };
    unquote(key);
    unquote(value);
    if (key.IsEmpty() || value.IsEmpty()) return;
    std::lock_guard<VCriticalSection> guard(fLock);
    fTables->fKeyed.Insert(key, value, true);
}

VLocalizationManager::Stamps VLocalizationManager::_ReadStamps(bool& changed) const {
    changed = false;
    // Read from copies: a reload may replace the stamps meanwhile, and the disk is not read under the lock.
    Stamps stamps;
    std::vector<LoadedFile> loadedFiles;
    {
        std::lock_guard<VCriticalSection> guard(fLock);
        stamps = fStamps;
        loadedFiles = fLoadedFiles;
    }
    Stamps now;
    for (const auto& [path, stored] : stamps) {
        const VFile file{VFilePath(path)};
        if (!file.Exists()) {
            changed = true;
            continue;
        }
        VTime modified;
        if (file.GetTimeAttributes(&modified) != VE_OK) continue;
        now[path] = modified;
        changed = changed || !(stored == modified);
    }
    // A new XLIFF file in a loaded folder.
    for (const LoadedFile& loaded : loadedFiles) {
        if (changed) break;
        if (!loaded.fFolder) continue;
        std::vector<VRefPtr<VFile>> files;
        VFolder(loaded.fPath, loaded.fFileSystem.Get()).GetContents(&files, nullptr);
        for (const VRefPtr<VFile>& file : files) {
            if (file->MatchExtension(VString("xlf")) && stamps.count(file->GetPath().GetPath()) == 0) changed = true;
        }
    }
    return now;
}

bool VLocalizationManager::DoesNeedAnUpdate() const {
    bool changed = false;
    _ReadStamps(changed);
    return changed;
}

bool VLocalizationManager::UpdateIfNeeded() {
    if (!DoesNeedAnUpdate()) return false;
    // The new texts are read into a manager of their own and put in place at once: lookups meanwhile see the
    // old tables whole.
    VRefPtr<VLocalizationManager> fresh = VRefPtr<VLocalizationManager>::Adopt(new VLocalizationManager(fDialect));
    std::vector<LoadedFile> loadedFiles;
    {
        std::lock_guard<VCriticalSection> guard(fLock);
        loadedFiles = fLoadedFiles;
    }
    for (const LoadedFile& loaded : loadedFiles) {
        if (loaded.fFolder) {
            const VRefPtr<VFolder> folder =
                VRefPtr<VFolder>::Adopt(new VFolder(loaded.fPath, loaded.fFileSystem.Get()));
            if (folder->Exists()) fresh->ScanAndLoadFolder(folder.Get(), loaded.fWholeFolder);
            continue;
        }
        const VFile file(loaded.fPath, loaded.fFileSystem.Get());
        if (file.Exists()) fresh->_LoadFile(&file, true, loaded.fWholeFolder);
    }
    {
        std::lock_guard<VCriticalSection> guard(fLock);
        std::swap(fTables, fresh->fTables);
        fStamps = fresh->fStamps;
    }
    return true;
}

bool VLocalizationManager::ClearLocalizations() {
    auto old = std::make_unique<Tables>();
    {
        std::lock_guard<VCriticalSection> guard(fLock);
        std::swap(fTables, old);
    }
    return true;
}

// ---- Stores

void VLocalizationManager::_InsertSTRSharpCodeAndString(const STRSharpCodes& codes, const VString& text,
                                                        bool overwrite) {
    _InsertUnit(text, overwrite, &codes, nullptr, 0, {});
}

void VLocalizationManager::_InsertObjectURLAndString(const VString& key, const VString& text, bool overwrite) {
    std::lock_guard<VCriticalSection> guard(fLock);
    fTables->fKeyed.Insert(key, text, overwrite);
}

void VLocalizationManager::_InsertIDAndStringInAGroup(uint32 id, const VString& text, const VString& group) {
    std::lock_guard<VCriticalSection> guard(fLock);
    fTables->fGroups.Insert(group, id, fTables->Store(text));
}

void VLocalizationManager::_InsertUnit(const VString& text, bool overwrite, const STRSharpCodes* codes,
                                       const VString* key, uint32 id, std::span<const VString> groups) {
    std::lock_guard<VCriticalSection> guard(fLock);
    Tables& tables = *fTables;
    const ArenaText stored = tables.Store(text);
    if (codes != nullptr) tables.fSTRSharp.Insert(*codes, stored, overwrite);
    if (key != nullptr) tables.fKeyed.Insert(*key, stored, overwrite);
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
        tables.fGroups.Insert(*group, id, stored);
}

void VLocalizationManager::_InsertGroupBag(const VString& name, const VString& restype, const VValueBag* bag) {
    std::lock_guard<VCriticalSection> guard(fLock);
    if (!name.IsEmpty()) {
        bool inserted = false;
        const size_t position = fTables->fBagIndexes.Emplace(EqualityKey(name), inserted);
        if (inserted) {
            fTables->fBagsByName.emplace_back(bag);
            fTables->fBagIndexes.At(position) = fTables->fBagsByName.size();
        }
    }
    fTables->fBagsByRestype.emplace(restype, VRefPtr<const VValueBag>(bag));
}

size_t VLocalizationManager::_GetKeyedCapacity() const {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fTables->fKeyed.GetCapacity();
}

// ---- Lookups

bool VLocalizationManager::LocalizeErrorMessage(VError code, VString& out) {
    const uint32 signature = ComponentOfVError(code);
    char key[32];
    std::snprintf(key, sizeof key, "ERR_%c%c%c%c_%d", char(signature >> 24), char(signature >> 16),
                  char(signature >> 8), char(signature), NumberOfVError(code));
    if (LocalizeStringWithKey(VString(key), out)) return true;
    // Files written for a 16-byte key buffer hold numbers of more than six characters cut to 15 characters:
    // those answer when no whole key does.
    constexpr size_t kStoredKeyLength = 15;
    if (std::strlen(key) <= kStoredKeyLength) return false;
    key[kStoredKeyLength] = 0;
    return LocalizeStringWithKey(VString(key), out);
}

namespace {

// Copies the text of key into out; false (out untouched) when map has no such key.
template <class Map, class Key> bool CopyText(const Map& map, const Key& key, VString& out) {
    const auto found = map.find(key);
    if (found == map.end()) return false;
    out = found->second;
    return true;
}

} // namespace

bool VLocalizationManager::LocalizeStringWithKey(const VString& key, VString& out) {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fTables->fKeyed.Copy(key, out);
}

bool VLocalizationManager::LocalizeStringWithDotStringsKey(const VString& key, VString& out) {
    std::lock_guard<VCriticalSection> guard(fLock);
    return CopyText(fTables->fDotStrings, key, out);
}

bool VLocalizationManager::LocalizeStringWithSTRSharpCodes(const STRSharpCodes& codes, VString& out) {
    std::lock_guard<VCriticalSection> guard(fLock);
    return fTables->fSTRSharp.Copy(codes, out);
}

bool VLocalizationManager::LocalizeGroupOfStringsWithAStrSharpID(int32 id, std::vector<VString>& out) {
    out.clear();
    std::lock_guard<VCriticalSection> guard(fLock);
    for (uint32 index = 1; fTables->fSTRSharp.Copy({id, index}, out.emplace_back()); ++index)
        continue;
    out.pop_back();
    return !out.empty();
}

bool VLocalizationManager::GetOrderedStringsOfGroup(const VString& group, std::vector<VString>& out) {
    out.clear();
    std::lock_guard<VCriticalSection> guard(fLock);
    return fTables->fGroups.CopyOrdered(group, out);
}

const VValueBag* VLocalizationManager::RetainGroupBag(const VString& name) {
    const VString key = EqualityKey(name);
    std::lock_guard<VCriticalSection> guard(fLock);
    const size_t position = fTables->fBagIndexes.Find(key);
    if (position == FlatIndex::kNotFound) return nullptr;
    const size_t index = fTables->fBagIndexes.At(position);
    return index != 0 ? RetainRefCountable(fTables->fBagsByName[index - 1].Get()) : nullptr;
}

void VLocalizationManager::RetainGroupBagsByRestype(const VString& restype,
                                                    std::vector<VRefPtr<const VValueBag>>& out) const {
    std::lock_guard<VCriticalSection> guard(fLock);
    const auto [first, last] = fTables->fBagsByRestype.equal_range(restype);
    for (auto entry = first; entry != last; ++entry)
        out.push_back(entry->second);
}

// ---- The process localizer

namespace {

std::atomic<ILocalizer*> sProcessLocalizer{nullptr};

} // namespace

void SetProcessLocalizer(ILocalizer* localizer) noexcept {
    sProcessLocalizer.store(localizer, std::memory_order_release);
}

ILocalizer* GetProcessLocalizer() noexcept {
    return sProcessLocalizer.load(std::memory_order_acquire);
}

VString LocalizeString(const VString& key, const char* defaultText) {
    VString result;
    ILocalizer* localizer = GetProcessLocalizer();
    const bool found = localizer != nullptr && localizer->LocalizeStringWithKey(key, result);
    if (!found && defaultText != nullptr) result.FromCString(defaultText);
    return result;
}

} // namespace vela
