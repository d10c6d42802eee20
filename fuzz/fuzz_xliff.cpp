// Arbitrary bytes loaded as an XLIFF file (".xlf") by a localization manager: never crashes, no exception gets out,
// nothing is read from outside, and a document the parser refuses still answers 0 (what was read before stays);
// the only other answers refuse the file for its declared encoding or its version. Every lookup then answers
// without crashing, and loading the same file again, into the tables already filled, answers the same. The first
// byte picks the manager's dialect and whether the language filter applies.
#include "FuzzScratch.h"
#include "FuzzXMLBudget.h"

#include "core/VRefPtr.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "intl/VLocalizationManager.h"
#include "intl/VXMLParser.h"
#include "values/VValueBag.h"

#include <cstdint>
#include <vector>

namespace {

using namespace vela;

constexpr uint32 kFrenchCanada = 3084;
constexpr uint32 kNoLanguage = 0xFFFFFFFE;

// Whether answer is one that LoadFile gives an XLIFF file: read, or refused for its encoding or its version.
bool IsLoadAnswer(VError answer) {
    return answer == VE_OK || answer == VE_STREAM_NO_TEXT_CONVERTER || answer == VE_STREAM_TEXT_CONVERSION_FAILURE ||
           answer == VE_STREAM_BAD_VERSION;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vela::LowerXMLBudgetForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StXMLParserUser sUser;
    if (size < 1) return 0;
    const uint32 dialect = (data[0] & 1) != 0 ? kFrenchCanada : kNoLanguage;
    const bool wholeFolder = (data[0] & 2) != 0;
    ++data, --size;

    const std::string path = fuzz::WriteScratchFile("units.xlf", data, size);
    VFile file(VString(path.c_str()), FPS_POSIX);
    auto manager = VRefPtr<VLocalizationManager>::Adopt(new VLocalizationManager(dialect));
    const VError answer = manager->LoadFile(&file, wholeFolder);
    if (!IsLoadAnswer(answer)) __builtin_trap();
    if (manager->LoadFile(&file, !wholeFolder) != answer) __builtin_trap();

    VString out;
    manager->LocalizeStringWithKey(VString("title"), out);
    manager->LocalizeErrorMessage(MakeLibraryError(3), out);
    std::vector<VString> texts;
    manager->LocalizeGroupOfStringsWithAStrSharpID(1, texts);
    manager->GetOrderedStringsOfGroup(VString("menu"), texts);
    std::vector<VRefPtr<const VValueBag>> bags;
    manager->RetainGroupBagsByRestype(VString("x-menu"), bags);
    if (const VValueBag* bag = manager->RetainGroupBag(VString("menu"))) bag->Release();
    manager->ClearLocalizations();
    return 0;
}
