#pragma once

#include "core/IRefCountable.h"
#include "core/VError.h"
#include "core/VObject.h"
#include "core/VString.h"
#include "intl/VUTI.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vela {

class VFile;
class VLocalizationManager;
class VXMLParser;

// The linking of a registry's declarations would take more work than its budget allows; nothing was linked, and
// "reason" says so in words.
constexpr VError VE_UTI_LINKING_OVER_BUDGET = MakeLibraryError(307);

// The process's registry of uniform type identifiers, read from property lists that declare them under
// "UTExportedTypeDeclarations" or "UTImportedTypeDeclarations". The first declaration of an identifier wins;
// conformance targets declared later (in the same or a later file) are linked when the file that declares them
// has been loaded. Each identifier is also registered as a private file kind when the file-kind manager runs.
// Meant for one thread at a time: the process fills it at start-up.
class VUTIManager : public VObject, public IRefCountable {
public:
    // Tag classes.
    static constexpr const char* kTagExtension = "public.filename-extension";
    static constexpr const char* kTagOSType = "com.apple.ostype";
    static constexpr const char* kTagMIMEType = "public.mime-type";

    VUTIManager();
    VUTIManager(const VUTIManager&) = delete;
    VUTIManager& operator=(const VUTIManager&) = delete;
    ~VUTIManager() override;

    // The process instance, made on the first call (null only when the XML library cannot be set up).
    static VUTIManager* GetUTIManager();
    // Releases the process instance; the next GetUTIManager makes a new one.
    static void Delete();
    // The process instance when one was made, else null (never makes one).
    static VUTIManager* GetExistingUTIManager() noexcept { return sSingleton; }
    static bool DeInit();

    // Reads the declarations of file and links them (ProcessExtractedUTIs). False for a null or missing file, when
    // the XML library could not be set up, and when the linking fails: refused (VE_UTI_LINKING_OVER_BUDGET) or out
    // of memory before any link was made, the file's declarations are taken out of the registry again; out of
    // memory while the links are handed to the UTIs (VE_MEMORY_FULL), they stay. A document with parse errors is
    // read as far as the parser goes: the declarations read whole before the error are kept and linked, the
    // parser's error stands on the task, and the answer is true.
    bool LoadXMLFile(VFile* file);
    // Reads the declarations of file into the registry as LoadXMLFile does, without linking them
    // (ProcessExtractedUTIs). VE_INVALID_PARAMETER for a null file, VE_FILE_NOT_FOUND for a missing one,
    // VE_XML_FATAL_ERROR when the XML library could not be set up, else VE_OK (parse errors included).
    VError AnalyzeXMLFile(const VFile* file);
    // Links placeholders to the UTIs declared for them and registers the file kinds; answers VE_OK. In identifier
    // order, each UTI is linked to each declared target it names, in identifier order, unless the two are one or
    // already share an ancestor (the target would close a loop, or add nothing): that one stays a placeholder. The
    // work is bounded by a budget of steps for each UTI and conformance entry of the registry: past it, or when
    // memory runs out, nothing is linked and the error is raised and answered (VE_UTI_LINKING_OVER_BUDGET, its
    // "reason" in words; VE_MEMORY_FULL).
    VError ProcessExtractedUTIs();
    // Registers uti (retained) when its identifier is not empty and not registered yet.
    bool AddNewUTI(VUTI* uti);
    // The registered UTI of identifier, without a reference for the caller; null when none.
    VUTI* FindUTI(const VString& identifier) const;
    const VUTI::Map& GetRegistry() const noexcept { return fRegistry; }
    // Test builds only (VELA_TEST_SEAMS): the steps the linking of placeholders has taken (links and UTIs looked at
    // on its walks and in its sets), all managers together.
    static std::atomic<int64> sLinkSteps;
    // Test builds only (VELA_TEST_SEAMS): the most entries the linking has held at once in what it remembers of the
    // UTIs' ancestors, all managers together.
    static std::atomic<int64> sLinkEntriesPeak;

    static bool UTTypeEqual(const VString& a, const VString& b) { return a.EqualToString(b, false); }
    // Not retained; descriptions of the file kinds are localized through it (null: as declared).
    void SetLocalizationManager(VLocalizationManager* manager) noexcept { fLocalizationManager = manager; }

    // Every UTI, in identifier order, that conforms to the tag of tagClass; each retained, the vector the
    // caller's. Null when tagClass or tag is empty. conformingTo is not looked at.
    std::vector<VUTI*>* UTTypeCreateAllIdentifiersForTag(const VString& tagClass, const VString& tag,
                                                         const VString& conformingTo) const;
    // The UTI that carries the tag (a public one before a private one, else the first in identifier order) and
    // conforms to conformingTo when that is not empty; retained, or null.
    VUTI* UTTypeCreatePreferredIdentifierForTag(const VString& tagClass, const VString& tag,
                                                const VString& conformingTo) const;
    // Whether file, by its extension (and its type code where the platform has them), conforms to identifier.
    bool UTTypeConformsTo(VFile* file, const VString& identifier) const;

private:
    // Registers every UTI as a private file kind when the file-kind manager runs.
    void _RegisterFileKinds() const;

    static VUTIManager* sSingleton;

    VUTI::Map fRegistry;
    // The registry's UTIs by the collator's equality key of their identifiers (without references).
    std::unordered_map<std::u16string, VUTI*> fIndex;
    std::unique_ptr<VXMLParser> fParser;
    bool fParserInited = false;
    VLocalizationManager* fLocalizationManager = nullptr;
    // While LoadXMLFile reads a file: the UTIs it registered.
    std::vector<VUTI*>* fAdded = nullptr;
};

} // namespace vela
