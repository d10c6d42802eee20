/*
 * Tests VLocalizationManager by writing XLIFF and .strings files into a fresh temporary folder,
 * loading them into managers built for a dialect, and checking lookups by key, by STR# code pair,
 * by group and by group bag. The fixture creates the folder and the dialect's language tag when it
 * is constructed, and removes the folder when it is destroyed. Its helpers build paths, files,
 * XLIFF text and keyed lookups. Tests that need VELA_TEST_SEAMS hooks (parse memory meters,
 * allocation failure, parser set-up failure) skip without them, and the out-of-memory test runs in
 * a forked child. Other tests cover reloads after file times change, concurrent lookups,
 * encodings, versions, and limits on entities, attributes, nesting and table pre-sizing.
 */
#include "intl/VLocalizationManager.h"

#include "core/VCppMemMgr.h"
#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "intl/VIntlMgr.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XercesSupport.h"
#include "support/CountingCollator.h"
#include "support/PeakMemory.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"
#include "values/VBagArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

using test::Utf8;

// Dialect used by most tests. TargetLanguageDecidesWhatIsTakenAndWhatWins asserts that its tag
// compares with plain "fr" in the range 1 to 3, and its expectations rest on that.
constexpr uint32 kFrench = 3084; // French (Canada): a tag with a region
// Dialect for a manager with no localization language. The tests expect GetLocalizationLanguage to
// return it unchanged, and expect only files loaded with the any-language flag to be read.
constexpr uint32 kNoLanguage = 0xFFFFFFFE;

// Each test gets its own temporary root folder and the tag of kFrench, computed once when the
// fixture is constructed.
class VLocalizationManagerTest : public test::TestProcessFixture {
protected:
    VLocalizationManagerTest() {
        // The buffer must be a writable array, because mkdtemp overwrites the trailing X's in
        // place with the folder's unique suffix.
        char pattern[] = "/tmp/vela_l10n_XXXXXX";
        // mkdtemp returns pattern itself on success, so the path is copied into the std::string
        // before the array goes out of scope.
        fRoot = ::mkdtemp(pattern);
        // Fills fTag with kFrench's tag, using '-' between language and region. Xliff writes it as
        // target-language so that files match the manager's own dialect.
        EXPECT_TRUE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(kFrench, fTag, '-'));
    }
    // remove_all deletes the whole tree, and removes symbolic links themselves rather than what
    // they point to.
    ~VLocalizationManagerTest() override { std::filesystem::remove_all(fRoot); }

    // Paths are POSIX-style under the root, which is why File and the VFolder constructors in the
    // tests are given FPS_POSIX.
    std::string Posix(const std::string& name) const { return fRoot + "/" + name; }
    // Adopt takes over the reference that new created, so the returned pointer holds the only one.
    VRefPtr<VFile> File(const std::string& name) const {
        return VRefPtr<VFile>::Adopt(new VFile(VString(Posix(name).c_str()), FPS_POSIX));
    }
    // Binary mode writes the bytes exactly as given, so UTF-16 and single-byte encodings reach the
    // file unchanged. The temporary stream is closed, and the file flushed, at the end of the
    // statement, before any load reads it.
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Posix(name), std::ios::binary) << bytes;
    }
    // An XLIFF document of one "file" in language holding body, declaring encoding and version (none when empty).
    std::string Xliff(const std::string& language, const std::string& body, const std::string& encoding = "UTF-8",
                      const std::string& version = "1.2") const {
        // When version is empty the attribute is left out entirely. OnlyXLIFF1IsRead uses that to
        // test a file with no version.
        const std::string versionAttribute = version.empty() ? "" : " version=\"" + version + "\"";
        return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><xliff" + versionAttribute +
               "><file original=\"x\" source-language=\"en\" target-language=\"" + language + "\"><body>" + body +
               "</body></file></xliff>";
    }
    // The description of the last error of errors; empty when there is none.
    static std::string LastDescription(const StErrorContextInstaller& errors) {
        // The installer's context collects every error raised while it lives. Only the last one is
        // described here.
        const auto& all = errors.GetContext()->GetErrors();
        if (all.empty()) return std::string();
        VString description;
        all.back()->GetErrorDescription(description);
        return Utf8(description);
    }
    // The source is always "src", so a lookup by resname returning the target shows that the
    // target was chosen over the source.
    static std::string Unit(const std::string& resname, const std::string& target) {
        return "<trans-unit resname=\"" + resname + "\"><source>src</source><target>" + target +
               "</target></trans-unit>";
    }
    // out starts as "untouched" and the boolean result is ignored. Tests rely on a missed lookup
    // leaving the text as it was, so "untouched" in an expectation means the key is absent.
    std::string Keyed(VLocalizationManager& manager, const char* key) const {
        VString out("untouched");
        manager.LocalizeStringWithKey(VString(key), out);
        return Utf8(out);
    }

    // Absolute path of this test's temporary folder. Every file the test writes lives under it.
    std::string fRoot;
    // kFrench's language tag, as written into files meant to match the manager's dialect.
    VString fTag;
};

using Manager = VRefPtr<VLocalizationManager>;
// The returned pointer owns the manager, so releasing it destroys the manager. The set-up test
// relies on this when it assigns nullptr.
Manager NewManager(uint32 dialect) {
    return Manager::Adopt(new VLocalizationManager(dialect));
}

TEST_F(VLocalizationManagerTest, UnitsAreStoredByNameNumberAndGroup) {
    // Group 5 lists units with ids 3, 1, 2 and 4 out of order, and two of them have no resname.
    // Those two can be reached only by number or by group order. The nested groups [Window] and
    // button wrap the unit named title.
    Write("units.xlf",
          Xliff(Utf8(fTag), "<trans-unit resname=\"plain\"><source>Plain</source><target>Simple</target></trans-unit>"
                            "<trans-unit resname=\"emptyTarget\"><source>Kept source</source><target/></trans-unit>"
                            "<trans-unit resname=\"blankTarget\"><source>Source</source><target>  </target>"
                            "</trans-unit>"
                            "<group id=\"5\" resname=\"menu\">"
                            "<trans-unit id=\"3\" resname=\"third\"><source>Third</source></trans-unit>"
                            "<trans-unit id=\"1\" resname=\"first\"><source>First</source></trans-unit>"
                            "<trans-unit id=\"2\"><source>Second</source></trans-unit>"
                            "<trans-unit id=\"4\"><source>Fourth</source></trans-unit></group>"
                            "<group resname=\"[Window]\"><group resname=\"button\">"
                            "<trans-unit id=\"7\" resname=\"title\"><source>Composed</source></trans-unit>"
                            "</group></group>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("units.xlf").Get(), false), VE_OK);

    // A unit with a non-empty target is found by its resname with the target's text.
    EXPECT_EQ(Keyed(*manager, "plain"), "Simple");
    // An empty target element falls back to the source text.
    EXPECT_EQ(Keyed(*manager, "emptyTarget"), "Kept source");
    // A target made only of spaces is taken as it is, not treated as empty.
    EXPECT_EQ(Keyed(*manager, "blankTarget"), "  ");
    EXPECT_EQ(Keyed(*manager, "first"), "First");
    // A unit inside nested groups is keyed by the group names, outer first, then its own resname,
    // joined by the "#}[{@" separator.
    EXPECT_EQ(Keyed(*manager, "[Window]#}[{@button#}[{@title"), "Composed");
    EXPECT_EQ(Keyed(*manager, "title"), "untouched"); // the composed key only

    std::vector<VString> texts;
    // The texts come back ordered by unit id, not by document order: index 0 is id 1 ("First") and
    // index 2 is id 3 ("Third").
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("menu"), texts));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(Utf8(texts[0]), "First");
    EXPECT_EQ(Utf8(texts[2]), "Third");
    // The test expects no ordered texts for button, and expects a failed call to leave the vector
    // empty rather than holding menu's texts.
    EXPECT_FALSE(manager->GetOrderedStringsOfGroup(VString("button"), texts));
    EXPECT_TRUE(texts.empty());

    VString text;
    // {5, 2} is group id 5 and unit id 2, so it finds a unit that has no resname.
    EXPECT_TRUE(manager->LocalizeStringWithSTRSharpCodes({5, 2}, text));
    EXPECT_EQ(Utf8(text), "Second");
    // The group id alone gives the group's four texts.
    ASSERT_TRUE(manager->LocalizeGroupOfStringsWithAStrSharpID(5, texts));
    EXPECT_EQ(texts.size(), 4u);
    // No group has id 6.
    EXPECT_FALSE(manager->LocalizeGroupOfStringsWithAStrSharpID(6, texts));
}

TEST_F(VLocalizationManagerTest, TextThatEntitiesMakeIsBounded) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // A unit whose target asks for 300 million characters: the parse stops with a located error before the
    // unit is stored, the parse within its bound of memory and the whole load never holding much more than the
    // budget's 4 Mi characters.
    std::string target;
    // 3000 references to an entity of 100000 characters each would expand to 3000 × 100000 = 300
    // million characters.
    for (int i = 0; i < 3000; ++i)
        target += "&big;";
    // substr(38) drops the 38-character XML declaration that Xliff puts first with its default
    // UTF-8 encoding. That lets the DOCTYPE with the entity follow this document's own
    // declaration.
    Write("big.xlf", "<?xml version=\"1.0\"?><!DOCTYPE xliff [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>" +
                         Xliff(Utf8(fTag), Unit("k", target)).substr(38));
    Manager manager = NewManager(kFrench);
    // Collects the errors the load raises, so the loop below can look for a located fatal error.
    StErrorContextInstaller errors(false);
    uint64 parsePeak = 0;
    uint64_t growth = 0;
    // ParseMemoryPeak measures the parse alone, while PeakResidentGrowth measures the whole load.
    // measured tells whether the process peak could be read, and growth is checked only then.
    const bool measured = test::PeakResidentGrowth(
        [&] { parsePeak = test::ParseMemoryPeak([&] { manager->LoadFile(File("big.xlf").Get(), false); }); }, growth);
    // The parse must stay within the memory of a small document, though the entity asks for
    // hundreds of millions of characters.
    EXPECT_LE(parsePeak, test::kSmallDocumentParseMemory);
    bool located = false;
    for (const auto& error : errors.GetContext()->GetErrors())
        located |= error->GetError() == VE_XML_FATAL_ERROR &&
                   error->GetParameters()->GetProperty(VString("column")).GetNumber() > 1;
    EXPECT_TRUE(located);
    // The unit whose target overflowed is not stored.
    EXPECT_EQ(Keyed(*manager, "k"), "untouched");

    // Entities within the budget read.
    Write("small.xlf", "<?xml version=\"1.0\"?><!DOCTYPE xliff [<!ENTITY who \"monde\">]>" +
                           Xliff(Utf8(fTag), Unit("k", "Bonjour &who;")).substr(38));
    // The same manager still loads after the failed load.
    ASSERT_EQ(manager->LoadFile(File("small.xlf").Get(), false), VE_OK);
    EXPECT_EQ(Keyed(*manager, "k"), "Bonjour monde");

    // The tables' side is not counted by the parse: the process's peak tells it.
    if (!measured) GTEST_SKIP() << test::UnmeasuredPeak();
    // 128 MiB bounds the growth of the whole process, against the 300 million characters the
    // unexpanded target would need.
    EXPECT_LT(growth, uint64_t(128) * 1024 * 1024);
}

TEST_F(VLocalizationManagerTest, AttributesTheGrammarDefaultsAreChargedToTheTextBudget) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse's count of attributes (VELA_TEST_SEAMS)";
#endif
    // The parser gives each element every attribute its grammar defaults, though no handler asks for them: ten
    // times the document asked for a hundred times the work. Now past the budget the parse stops, located.
    Manager manager = NewManager(kFrench);
    // The large document's two counts are ten times the small one's, so linear work would grow
    // about tenfold.
    Write("small.xlf", test::RepeatedAttributeDeclarationsDocument("\"\"", 300, 300, "xliff"));
    Write("large.xlf", test::RepeatedAttributeDeclarationsDocument("\"\"", 3000, 3000, "xliff"));
    // ParseAttributeWork counts the attributes handled during the load. The small document must
    // load with no error at all.
    const uint64 small = test::ParseAttributeWork([&] {
        StErrorContextInstaller errors(false);
        EXPECT_EQ(manager->LoadFile(File("small.xlf").Get(), false), VE_OK);
        EXPECT_EQ(errors.GetLastError(), VE_OK);
    });
    StErrorContextInstaller errors(false);
    // The large load's result is not checked: the error context below tells how it ended.
    const uint64 large = test::ParseAttributeWork([&] { manager->LoadFile(File("large.xlf").Get(), false); });
    // Twenty times allows slack over linear growth, well below the hundredfold that work growing
    // with the square of the counts would give.
    EXPECT_LE(large, small * 20) << small << " then " << large;
    EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "attributes"));
}

TEST_F(VLocalizationManagerTest, CostlyGrammarsAreRefused) {
    // The XLIFF reader does not validate, but every reader is held to the same grammar.
    Manager manager = NewManager(kFrench);
    // The same manager is reused for every case. SCOPED_TRACE labels any failure with the case's
    // name.
    for (const test::CostlyGrammarDocument& c : test::CostlyGrammarDocuments("xliff")) {
        SCOPED_TRACE(c.name);
        Write("costly.xlf", c.xml);
        // A fresh error context per case, so EndsWithLocatedFatalError sees only that load's
        // errors.
        StErrorContextInstaller errors(false);
        manager->LoadFile(File("costly.xlf").Get(), false);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "grammar"));
    }
    // The largest grammar within the limit must still load, raising no error at all.
    Write("largest.xlf", test::LargestGrammarDocument("xliff"));
    StErrorContextInstaller errors(false);
    EXPECT_EQ(manager->LoadFile(File("largest.xlf").Get(), false), VE_OK);
    EXPECT_EQ(errors.GetLastError(), VE_OK);
}

TEST_F(VLocalizationManagerTest, StrSharpGroupsStopAtTheFirstGap) {
    // Group 5 has units 1, 2 and 4, so the numbering breaks at 3.
    Write("gap.xlf", Xliff(Utf8(fTag), "<group id=\"5\"><trans-unit id=\"1\"><source>a</source></trans-unit>"
                                       "<trans-unit id=\"2\"><source>b</source></trans-unit>"
                                       "<trans-unit id=\"4\"><source>d</source></trans-unit></group>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("gap.xlf").Get(), false), VE_OK);
    std::vector<VString> texts;
    ASSERT_TRUE(manager->LocalizeGroupOfStringsWithAStrSharpID(5, texts));
    // Texts are taken from id 1 upward and stop at the missing id 3, giving only the texts of ids
    // 1 and 2.
    EXPECT_EQ(texts.size(), 2u);
}

TEST_F(VLocalizationManagerTest, TargetLanguageDecidesWhatIsTakenAndWhatWins) {
    const VString regional("fr");
    // The expectations below rely on fTag and "fr" comparing within 1 to 3, so both checks are
    // asserts that stop the test if this does not hold.
    ASSERT_GE(VIntlMgr::Compare2RFC3066LanguageCodes(fTag, regional), 1);
    ASSERT_LE(VIntlMgr::Compare2RFC3066LanguageCodes(fTag, regional), 3);
    Write("1-exact.xlf", Xliff(Utf8(fTag), Unit("k", "exact")));
    Write("2-regional.xlf", Xliff("fr", Unit("k", "regional") + Unit("new", "added")));
    Write("3-other.xlf", Xliff("de", Unit("k", "other") + Unit("german", "deutsch")));
    Write("4-exact.xlf", Xliff(Utf8(fTag), Unit("k", "again")));
    Manager manager = NewManager(kFrench);
    // Loaded in order (exact, regional, other) without the any-language flag.
    for (const char* name : {"1-exact.xlf", "2-regional.xlf", "3-other.xlf"})
        ASSERT_EQ(manager->LoadFile(File(name).Get(), false), VE_OK);
    // The exact file's text for k stays, though the regional file loaded after it also has k.
    EXPECT_EQ(Keyed(*manager, "k"), "exact");
    // A key found only in the regional file is added.
    EXPECT_EQ(Keyed(*manager, "new"), "added");
    // The German file is skipped when it is not loaded with the any-language flag.
    EXPECT_EQ(Keyed(*manager, "german"), "untouched");
    ASSERT_EQ(manager->LoadFile(File("4-exact.xlf").Get(), false), VE_OK);
    // A later file of the exact tag replaces the earlier exact text.
    EXPECT_EQ(Keyed(*manager, "k"), "again");
    // Loaded whatever its language, another language's file is read.
    ASSERT_EQ(manager->LoadFile(File("3-other.xlf").Get(), true), VE_OK);
    EXPECT_EQ(Keyed(*manager, "german"), "deutsch");
}

TEST_F(VLocalizationManagerTest, NoLanguageTakesOnlyWholeFoldersAndFallsBack) {
    Write("fr.xlf", Xliff(Utf8(fTag), Unit("MoreInformationsAvailableInLogFile", "Voir le journal")));
    Write("any.xlf", Xliff("en", Unit("whole", "from the resource folder")));
    Manager manager = NewManager(kNoLanguage);
    EXPECT_EQ(manager->GetLocalizationLanguage(), kNoLanguage);
    // Without a language, a file loaded without the flag adds nothing: the process lookup below
    // falls back to its default for this file's key.
    ASSERT_EQ(manager->LoadFile(File("fr.xlf").Get(), false), VE_OK);
    // With the flag, the file is read even under no language.
    ASSERT_EQ(manager->LoadFile(File("any.xlf").Get(), true), VE_OK);
    EXPECT_EQ(Keyed(*manager, "whole"), "from the resource folder");

    // LocalizeString consults the process localizer set here and returns the given default when
    // the key is absent.
    SetProcessLocalizer(manager.Get());
    EXPECT_EQ(Utf8(LocalizeString(VString("MoreInformationsAvailableInLogFile"), "More information")),
              "More information");
    EXPECT_EQ(Utf8(LocalizeString(VString("whole"), "default")), "from the resource folder");
    // A missing key with a null default gives an empty string.
    EXPECT_TRUE(LocalizeString(VString("missing"), nullptr).IsEmpty());
    // Cleared so that no later test sees this manager. Without a localizer the default comes back
    // even for a key the manager holds.
    SetProcessLocalizer(nullptr);
    EXPECT_EQ(Utf8(LocalizeString(VString("whole"), "default")), "default");
    EXPECT_TRUE(LocalizeString(VString("whole"), nullptr).IsEmpty());
}

TEST_F(VLocalizationManagerTest, PlatformListsExcludeUnits) {
    // include tells whether list is an includeIf list (true) or an excludeIf list (false). The
    // last two fields are the expected exclusion for the "mac" and "linux" tokens.
    struct Case {
        const char* list;
        bool include;
        bool excludedOnMac;
        bool excludedOnLinux;
    } cases[] = {
        {"win linux", true, true, false}, {"win linux mac", true, false, false}, {"other words", true, false, false},
        {"mac", false, true, false},      {"LINUX", false, false, true},         {"", false, false, false},
        {"win", false, false, false},
    };
    // Worked rows: "win linux" as an include list excludes on mac only. An include list naming
    // neither token ("other words") excludes nowhere. "LINUX" as an exclude list excludes on
    // linux, so case is ignored. An empty or "win" exclude list excludes nowhere.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(VLocalizationManager::IsExcludedOnPlatform(VString(c.list), c.include, "mac"), c.excludedOnMac);
        EXPECT_EQ(VLocalizationManager::IsExcludedOnPlatform(VString(c.list), c.include, "linux"), c.excludedOnLinux);
    }
    // This build's platform token is "linux", which decides how the file's units below are
    // filtered.
    EXPECT_STREQ(VLocalizationManager::kPlatformToken, "linux");

    // macOnly is included only on mac, so it is dropped on linux. notMac is kept, and, having no
    // target, returns its source "n".
    Write("platform.xlf", Xliff(Utf8(fTag), "<trans-unit resname=\"macOnly\" oz:includeIf=\"mac\"><source>m</source>"
                                            "</trans-unit><trans-unit resname=\"notMac\" oz:excludeIf=\"mac\">"
                                            "<source>n</source></trans-unit>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("platform.xlf").Get(), false), VE_OK);
    EXPECT_EQ(Keyed(*manager, "macOnly"), "untouched");
    EXPECT_EQ(Keyed(*manager, "notMac"), "n");
}

// Writes each UTF-16 code unit high byte first, with no byte order mark. For example u'A' (0x0041)
// becomes the bytes 0x00 0x41.
std::string Utf16BE(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += char(c >> 8);
        bytes += char(c & 0xFF);
    }
    return bytes;
}

TEST_F(VLocalizationManagerTest, StringsFilesFillTheKeyedStrings) {
    // A .strings file in UTF-16BE. Each line below is a case for the expectations that follow,
    // including a blank line and a line with no "=".
    Write("Localizable.strings", Utf16BE(u"\"quoted\" = \"Quoted value\";\n"
                                         u"plain = Plain value;\n"
                                         u"\"withEquals\" = \"a=b\";\n"
                                         u"\"noSemicolon\" = \"x\"\n"
                                         u"bare = valueX\n"
                                         u"\n"
                                         u"justtext;\n"
                                         u"\"unicode\" = \"\u00E9t\u00E9\";"));
    Manager manager = NewManager(kFrench);
    // The call answers VE_FILE_CANNOT_LOAD_LOCALIZATION for a .strings file, yet the expectations
    // below find its keys stored.
    EXPECT_EQ(manager->LoadFile(File("Localizable.strings").Get(), false), VE_FILE_CANNOT_LOAD_LOCALIZATION);
    // A quoted key with a quoted value, and an unquoted pair ending in a semicolon, are both
    // stored.
    EXPECT_EQ(Keyed(*manager, "quoted"), "Quoted value");
    EXPECT_EQ(Keyed(*manager, "plain"), "Plain value");
    // A quoted value holding "=" and a line lacking its semicolon are not stored.
    EXPECT_EQ(Keyed(*manager, "withEquals"), "untouched");
    EXPECT_EQ(Keyed(*manager, "noSemicolon"), "untouched");
    EXPECT_EQ(Keyed(*manager, "bare"), "value");
    EXPECT_EQ(Keyed(*manager, "unicode"), "\\u00E9t\\u00E9");

    StErrorContextInstaller errors(false);
    // A null file gives VE_INVALID_PARAMETER, both here and through LoadFile.
    EXPECT_EQ(manager->AnalyzeDotStringsFile(nullptr), VE_INVALID_PARAMETER);
    EXPECT_EQ(manager->AnalyzeDotStringsFile(File("missing.strings").Get()), VE_FILE_NOT_FOUND);
    EXPECT_EQ(manager->LoadFile(nullptr, false), VE_INVALID_PARAMETER);
    EXPECT_EQ(manager->LoadFile(File("missing.xlf").Get(), false), VE_FILE_NOT_FOUND);
    Write("notes.txt", "x");
    // A file that is neither XLIFF nor .strings gives VE_FILE_CANNOT_LOAD_LOCALIZATION.
    EXPECT_EQ(manager->LoadFile(File("notes.txt").Get(), false), VE_FILE_CANNOT_LOAD_LOCALIZATION);
}

TEST_F(VLocalizationManagerTest, MemoryThatRunsOutWhileLoadingIsReportedAndTheProcessGoesOn) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the memory manager's failure seam (VELA_TEST_SEAMS)";
#endif
    // A low RLIMIT_AS cannot stand in for exhausted memory: under AddressSanitizer the first allocation it refuses
    // ends the process inside the sanitizer. The core memory manager refuses the large blocks instead, as a nearly
    // exhausted address space does, in a child process so that nothing else runs short.
    constexpr size_t kFailFrom = size_t(1) << 20;
    // Builds an XLIFF document of count units keyed k0 to k(count-1) with texts "texte 0" onward.
    auto units = [&](int count) {
        std::string body;
        for (int i = 0; i < count; ++i)
            body += Unit("k" + std::to_string(i), "texte " + std::to_string(i));
        return Xliff(Utf8(fTag), body);
    };
    Write("read.xlf", units(40000));      // 3 MB: its bytes cannot be had
    // It is asserted below to be under 1 MiB, so its bytes can be read, but its converted text,
    // twice as large, cannot be allocated.
    Write("converted.xlf", units(10000)); // 850 KB: its bytes can, its text (twice as large) cannot
    // 40000 ASCII lines widened one char to one char16_t, then written as UTF-16BE.
    std::u16string lines;
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "\"s" + std::to_string(i) + "\" = \"valeur " + std::to_string(i) + "\";\n";
        lines.append(line.begin(), line.end());
    }
    Write("big.strings", Utf16BE(lines)); // 2.3 MB
    // The asserts confirm the sizes the cases rely on: one file at or above the failing size, the
    // other below it.
    ASSERT_GE(std::filesystem::file_size(Posix("read.xlf")), kFailFrom);
    ASSERT_LT(std::filesystem::file_size(Posix("converted.xlf")), kFailFrom);

    // Each check that fails sets its bit of the child's exit status.
    enum : int { kRead = 1, kConverted = 2, kStrings = 4, kRaised = 8, kAfterwards = 16, kLoadAnswer = 32 };
    // In a child, a crash caused by the failing allocations ends only the child. The parent tells
    // it apart by checking WIFEXITED.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        Manager manager = NewManager(kFrench);
        {
            StErrorContextInstaller errors(false);
            VCppMemMgr::sFailAllocationsFrom = kFailFrom;
            const VError read = manager->AnalyzeXLIFFFile(File("read.xlf").Get(), false);
            const VError converted = manager->AnalyzeXLIFFFile(File("converted.xlf").Get(), false);
            const VError strings = manager->AnalyzeDotStringsFile(File("big.strings").Get());
            const VError load = manager->LoadFile(File("read.xlf").Get(), false);
            // The seam is reset before the checks and before the reloads, so that those allocate
            // normally.
            VCppMemMgr::sFailAllocationsFrom = 0;
            failed |= read != VE_MEMORY_FULL ? kRead : 0;
            failed |= converted != VE_MEMORY_FULL ? kConverted : 0;
            failed |= strings != VE_MEMORY_FULL ? kStrings : 0;
            failed |= load != VE_MEMORY_FULL ? kLoadAnswer : 0;
            // VE_MEMORY_FULL must also be raised into the error context, not only returned.
            failed |= errors.GetLastError() != VE_MEMORY_FULL ? kRaised : 0;
        }
        // With memory back, the same manager loads the same files whole.
        const bool loaded = manager->LoadFile(File("converted.xlf").Get(), false) == VE_OK &&
                            manager->AnalyzeDotStringsFile(File("big.strings").Get()) == VE_OK &&
                            Keyed(*manager, "k9999") == "texte 9999" && Keyed(*manager, "s39999") == "valeur 39999";
        failed |= loaded ? 0 : kAfterwards;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, with the raw status shown.
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not survive: status " << status;
    const int failed = WEXITSTATUS(status);
    EXPECT_EQ(failed & kRead, 0) << "a file whose bytes cannot be had";
    EXPECT_EQ(failed & kConverted, 0) << "a file whose text cannot be had";
    EXPECT_EQ(failed & kStrings, 0) << "a .strings file that cannot be had";
    EXPECT_EQ(failed & kRaised, 0) << "VE_MEMORY_FULL raised";
    EXPECT_EQ(failed & kAfterwards, 0) << "the files load once memory is back";
    EXPECT_EQ(failed & kLoadAnswer, 0) << "LoadFile answers VE_MEMORY_FULL, where it answered 0";
}

TEST_F(VLocalizationManagerTest, ErrorMessagesByCode) {
    // Keys are "ERR_", the signature, "_" and the number. The second key, ERR_vela_123456, is 15
    // characters long.
    Write("errors.xlf", Xliff(Utf8(fTag), Unit("ERR_UPZo_11", "Update failed") + Unit("ERR_vela_123456", "cut")));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("errors.xlf").Get(), false), VE_OK);
    VString text;
    EXPECT_TRUE(manager->LocalizeErrorMessage(MakeVError(FourCC("UPZo"), 11), text));
    EXPECT_EQ(Utf8(text), "Update failed");
    // ERR_vela_1234567 is not in the file, so its first 15 characters, ERR_vela_123456, give
    // "cut".
    EXPECT_TRUE(manager->LocalizeErrorMessage(MakeLibraryError(1234567), text));
    EXPECT_EQ(Utf8(text), "cut");
    // ERR_vela_12 has no unit, so the lookup fails.
    EXPECT_FALSE(manager->LocalizeErrorMessage(MakeLibraryError(12), text));

    // Registered for a signature, it gives error descriptions their text.
    VErrorBase::RegisterLocalizer(FourCC("UPZo"), manager.Get());
    VRefPtr<VErrorBase> error = VRefPtr<VErrorBase>::Adopt(new VErrorBase(MakeVError(FourCC("UPZo"), 11)));
    VString description;
    error->GetErrorDescription(description);
    VErrorBase::UnregisterLocalizer(FourCC("UPZo"));
    EXPECT_EQ(Utf8(description), "Update failed");
}

TEST_F(VLocalizationManagerTest, LongErrorNumbersKeepTheirWholeKey) {
    Write("errors.xlf",
          Xliff(Utf8(fTag), Unit("ERR_vela_1234567", "seven") + Unit("ERR_vela_1234568", "eight") +
                                Unit("ERR_vela_-123456", "negative") + Unit("ERR_vela_765432", "older file")));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("errors.xlf").Get(), false), VE_OK);
    struct Case {
        int32 number;
        const char* text; // null: none
    } cases[] = {{1234567, "seven"},
                 {1234568, "eight"},      // not the text of the number sharing its first six digits
                 {-123456, "negative"},   // 15 characters with its sign
                 {7654321, "older file"}, // no whole key: the key cut to 15 characters
                 {-1234567, nullptr}};
    // A miss returns false and leaves the text as it was. For 7654321 the whole key
    // ERR_vela_7654321 is absent, and its first 15 characters, ERR_vela_765432, give "older file".
    // For -1234567 neither the whole key nor its first 15 characters exist.
    for (const Case& c : cases) {
        VString text("untouched");
        EXPECT_EQ(manager->LocalizeErrorMessage(MakeLibraryError(c.number), text), c.text != nullptr) << c.number;
        EXPECT_EQ(Utf8(text), c.text != nullptr ? c.text : "untouched") << c.number;
    }
}

TEST_F(VLocalizationManagerTest, GroupBagsByNameAndRestype) {
    // Four x-form groups. "Résumé" comes before "resume", and only the second one carries
    // extra="2".
    Write("bags.xlf", Xliff(Utf8(fTag), "<group resname=\"dialog\" restype=\"x-form\" extra=\"1\">"
                                        "<trans-unit id=\"1\" resname=\"ok\"><source>OK</source></trans-unit>"
                                        "</group><group resname=\"other\" restype=\"x-form\"/>"
                                        "<group resname=\"R\u00e9sum\u00e9\" restype=\"x-form\"/>"
                                        "<group resname=\"resume\" restype=\"x-form\" extra=\"2\"/>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("bags.xlf").Get(), false), VE_OK);
    // RetainGroupBag returns a retained bag that the caller adopts. "DIALOG" finds "dialog", so
    // case is ignored.
    VRefPtr<const VValueBag> bag = VRefPtr<const VValueBag>::Adopt(manager->RetainGroupBag(VString("DIALOG")));
    ASSERT_TRUE(bag);
    VString value;
    // The bag holds the group's own attributes and its trans-unit elements.
    EXPECT_TRUE(bag->GetString("extra", value));
    ASSERT_NE(bag->GetElements("trans-unit"), nullptr);
    std::vector<VRefPtr<const VValueBag>> byType;
    manager->RetainGroupBagsByRestype(VString("x-form"), byType);
    // All four x-form groups are returned, including the empty ones.
    EXPECT_EQ(byType.size(), 4u);
    EXPECT_EQ(manager->RetainGroupBag(VString("none")), nullptr);
    // Accents do not count either: the first group of the name wins.
    bag = VRefPtr<const VValueBag>::Adopt(manager->RetainGroupBag(VString("RESUME")));
    ASSERT_TRUE(bag);
    EXPECT_FALSE(bag->GetString("extra", value));
}

// Texts and names longer than a unit's scratch room, between short ones: each unit keeps exactly its own texts,
// also after the tables were emptied and filled again.
TEST_F(VLocalizationManagerTest, LongAndShortUnitsKeepTheirOwnTexts) {
    // A 300-character name and a 500-character text. onlySource's source is 501 characters, and it
    // is taken because it has no target.
    const std::string longName(300, 'k');
    const std::string longText(500, 'x');
    Write("units.xlf", Xliff(Utf8(fTag), Unit(longName, longText) + Unit("short", "Court") +
                                             "<trans-unit resname=\"onlySource\"><source>" + longText +
                                             "y</source></trans-unit>" + Unit("last", "Fin")));
    Manager manager = NewManager(kFrench);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(manager->LoadFile(File("units.xlf").Get(), false), VE_OK) << pass;
        EXPECT_EQ(Keyed(*manager, longName.c_str()), longText) << pass;
        EXPECT_EQ(Keyed(*manager, "short"), "Court") << pass;
        EXPECT_EQ(Keyed(*manager, "onlySource"), longText + "y") << pass;
        EXPECT_EQ(Keyed(*manager, "last"), "Fin") << pass;
        // The name's first 128 characters are not a key, so long names are stored whole, not
        // shortened.
        EXPECT_EQ(Keyed(*manager, std::string(longName, 0, 128).c_str()), "untouched") << pass;
        // The second pass loads into the tables this call emptied.
        EXPECT_TRUE(manager->ClearLocalizations());
        EXPECT_EQ(Keyed(*manager, "short"), "untouched") << pass;
    }
}

TEST_F(VLocalizationManagerTest, KeyedStringsGrowAndKeepOrReplaceTheirTexts) {
    Manager manager = NewManager(kFrench);
    auto key = [](int i) { return "key" + std::to_string(i); };
    // Stored one by one, with no room made beforehand: the table grows many times.
    constexpr int kKeys = 5000;
    // The third argument decides whether an existing text is replaced: key1 keeps its first text
    // with false, and key2 takes the new one with true.
    for (int i = 0; i < kKeys; ++i)
        manager->_InsertObjectURLAndString(VString(key(i).c_str()), VString(("text" + std::to_string(i)).c_str()),
                                           false);
    manager->_InsertObjectURLAndString(VString("key1"), VString("kept"), false);
    manager->_InsertObjectURLAndString(VString("key2"), VString("replaced"), true);
    // Both an empty key and an empty text are stored.
    manager->_InsertObjectURLAndString(VString(""), VString("empty key"), false);
    manager->_InsertObjectURLAndString(VString("no text"), VString(""), false);
    for (int i = 0; i < kKeys; ++i)
        ASSERT_EQ(Keyed(*manager, key(i).c_str()), i == 2 ? "replaced" : "text" + std::to_string(i)) << i;
    EXPECT_EQ(Keyed(*manager, ""), "empty key");
    EXPECT_EQ(Keyed(*manager, "no text"), "");
    // Neither a prefix of the stored keys nor a key past the range is found.
    EXPECT_EQ(Keyed(*manager, "key"), "untouched");
    EXPECT_EQ(Keyed(*manager, "key50000"), "untouched");

    // A text looked up is the caller's own: it outlives the tables.
    VString text;
    // The text is copied out: it still reads "text7" after the tables are cleared and key7 is
    // stored again.
    ASSERT_TRUE(manager->LocalizeStringWithKey(VString("key7"), text));
    EXPECT_TRUE(manager->ClearLocalizations());
    manager->_InsertObjectURLAndString(VString("key7"), VString("other"), false);
    EXPECT_EQ(Utf8(text), "text7");
    EXPECT_EQ(Keyed(*manager, "key7"), "other");
}

TEST_F(VLocalizationManagerTest, NumberedAndGroupStringsGrowAndKeepOrReplaceTheirTexts) {
    Manager manager = NewManager(kFrench);
    auto text = [](const char* prefix, int i) { return VString((prefix + std::to_string(i)).c_str()); };
    // Stored one by one with no room made beforehand, ids in descending order and spread over both halves of the
    // codes (a negative resource id is another than its positive).
    constexpr int kUnits = 3000;
    // Ids run downward from 3000 to 1, into groups 7 and -7 and into the named groups "even" and
    // "odd" by parity.
    for (int i = kUnits; i >= 1; --i) {
        manager->_InsertSTRSharpCodeAndString({7, uint32(i)}, text("seven", i), false);
        manager->_InsertSTRSharpCodeAndString({-7, uint32(i)}, text("minus", i), false);
        manager->_InsertIDAndStringInAGroup(uint32(i), text("g", i), VString(i % 2 == 0 ? "even" : "odd"));
    }
    manager->_InsertSTRSharpCodeAndString({7, 1}, VString("kept"), false);
    manager->_InsertSTRSharpCodeAndString({7, 2}, VString("replaced"), true);
    // A unit id met again in a group replaces its text and stays one entry; an empty group name is a group.
    manager->_InsertIDAndStringInAGroup(4, VString("again"), VString("even"));
    manager->_InsertIDAndStringInAGroup(0, VString("zero"), VString("even"));
    manager->_InsertIDAndStringInAGroup(UINT32_MAX, VString("last"), VString("even"));
    // Id 3 in the empty-named group is separate from id 3 in "odd".
    manager->_InsertIDAndStringInAGroup(3, VString("nameless"), VString(""));

    VString out;
    ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes({7, 1}, out));
    EXPECT_EQ(Utf8(out), "seven1");
    ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes({7, 2}, out));
    EXPECT_EQ(Utf8(out), "replaced");
    ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes({-7, 3}, out));
    EXPECT_EQ(Utf8(out), "minus3");
    // Id 3001 was never stored, and group 8 has no units.
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({7, kUnits + 1}, out));
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({8, 1}, out));
    std::vector<VString> texts;
    // The group's texts come in ascending id order, so the last is id 3000's.
    ASSERT_TRUE(manager->LocalizeGroupOfStringsWithAStrSharpID(-7, texts));
    ASSERT_EQ(texts.size(), size_t(kUnits));
    EXPECT_EQ(Utf8(texts.back()), "minus" + std::to_string(kUnits));

    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("even"), texts));
    ASSERT_EQ(texts.size(), size_t(kUnits / 2 + 2));
    EXPECT_EQ(Utf8(texts[0]), "zero");
    // Entry i, for i from 1 to 1500, is id 2i, so index 2 is id 4 ("again") and index 1500 is id
    // 3000.
    EXPECT_EQ(Utf8(texts[1]), "g2");
    EXPECT_EQ(Utf8(texts[2]), "again");
    EXPECT_EQ(Utf8(texts[kUnits / 2]), "g" + std::to_string(kUnits));
    EXPECT_EQ(Utf8(texts.back()), "last");
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("odd"), texts));
    EXPECT_EQ(texts.size(), size_t(kUnits / 2));
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString(""), texts));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Utf8(texts[0]), "nameless");
    // Group names are compared exactly here: "Even" does not find "even", unlike the case-blind
    // group bags.
    EXPECT_FALSE(manager->GetOrderedStringsOfGroup(VString("Even"), texts));
    EXPECT_TRUE(texts.empty());

    // What a lookup gave outlives the tables.
    ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes({7, 5}, out));
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("odd"), texts));
    // The text and the vector obtained above are copies that survive the clear, while the tables
    // answer nothing after it.
    EXPECT_TRUE(manager->ClearLocalizations());
    EXPECT_EQ(Utf8(out), "seven5");
    EXPECT_EQ(Utf8(texts[0]), "g1");
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({7, 5}, out));
    EXPECT_FALSE(manager->GetOrderedStringsOfGroup(VString("odd"), texts));
}

// Ids are numbers as a string's GetLong reads them: digits anywhere count, a minus before them negates, and a
// number past 32 bits is 0. A unit needs an id above 0 and a group an id other than 0 to be numbered.
TEST_F(VLocalizationManagerTest, IdsAreReadAsNumbers) {
    // Each case is a group id and a unit id as written in the file, and the code pair expected,
    // where fID 0 means the unit is not numbered.
    struct Case {
        const char* group;
        const char* unit;
        STRSharpCodes codes;
    } cases[] = {
        {"5", "007", {5, 7}},
        {"-5", "1", {-5, 1}},
        {" 6", "1x2", {6, 12}},
        {"999999999", "2147483647", {999999999, 2147483647}},
        {"8", "12345678901", {0, 0}},
        {"9", "-3", {0, 0}},
        {"0", "4", {0, 0}},
        {"", "5", {0, 0}},
    };
    std::string body;
    // Each unit's source is "group/unit", so a hit shows which case it came from.
    for (const Case& c : cases)
        body += "<group id=\"" + std::string(c.group) + "\"><trans-unit id=\"" + c.unit + "\"><source>" + c.group +
                "/" + c.unit + "</source></trans-unit></group>";
    Write("ids.xlf", Xliff(Utf8(fTag), body));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("ids.xlf").Get(), false), VE_OK);
    for (const Case& c : cases) {
        // Unnumbered cases are checked below by the pairs they would have given.
        if (c.codes.fID == 0) continue;
        VString out;
        ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes(c.codes, out)) << c.group << "/" << c.unit;
        EXPECT_EQ(Utf8(out), std::string(c.group) + "/" + c.unit);
    }
    VString out;
    // 12345678901 passes 32 bits and reads as 0, so no unit is stored under {8, 0}.
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({8, 0}, out));
    // "-3" is a negative unit id and is not stored as 3.
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({9, 3}, out));
    // Group "0" is not a numbered group, so its unit is not stored under {0, 4}.
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({0, 4}, out));
}

TEST(VLocalizationManagerHash, NumbersFromFilesDoNotShareOneBucket) {
    // Unit numbers a multiple of the bucket count apart: an unseeded hash of the number puts them all in one
    // bucket, and loading many of them becomes quadratic.
    constexpr uint32 kBuckets = 1024;
    std::set<size_t> buckets;
    // 64 pairs whose unit ids are multiples of 1024, which an unseeded hash would put in one
    // bucket out of 1024.
    for (uint32 i = 0; i < 64; ++i)
        buckets.insert(STRSharpCodesHash()({1, i * kBuckets}) % kBuckets);
    // More than 32 distinct buckets out of the 64 pairs means they are spread out.
    EXPECT_GT(buckets.size(), 32u);
}

TEST_F(VLocalizationManagerTest, EachUnitOfAGroupStartsAfresh) {
    // The third unit has neither resname nor id, and follows units that had both.
    Write("units.xlf", Xliff(Utf8(fTag), "<group id=\"9\" resname=\"form\" restype=\"x-form\">"
                                         "<trans-unit id=\"1\" resname=\"ok\" oz:excludeIf=\"win\">"
                                         "<source>OK</source></trans-unit>"
                                         "<trans-unit id=\"2\"><source>Cancel</source></trans-unit>"
                                         "<trans-unit><source>Nameless</source><target>Sans nom</target>"
                                         "</trans-unit></group>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("units.xlf").Get(), false), VE_OK);
    // A unit without resname or id takes nothing of the unit before it.
    EXPECT_EQ(Keyed(*manager, "ok"), "OK");
    VString text;
    // The second unit, with an id but no resname, is found by its code pair {9, 2}.
    EXPECT_TRUE(manager->LocalizeStringWithSTRSharpCodes({9, 2}, text));
    EXPECT_EQ(Utf8(text), "Cancel");
    std::vector<VString> texts;
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("form"), texts));
    ASSERT_EQ(texts.size(), 3u);
    // The nameless unit is stored with id 0, which sorts before ids 1 and 2.
    EXPECT_EQ(Utf8(texts[0]), "Sans nom"); // unit id 0 sorts first

    VRefPtr<const VValueBag> form = VRefPtr<const VValueBag>::Adopt(manager->RetainGroupBag(VString("form")));
    ASSERT_TRUE(form);
    const VBagArray* units = form->GetElements("trans-unit");
    ASSERT_NE(units, nullptr);
    // The bag keeps all three units, and GetNth counts from 1.
    ASSERT_EQ(units->GetCount(), 3);
    struct Expected {
        const char* resname;
        const char* target;
    } expected[] = {{"ok", "OK"}, {nullptr, "Cancel"}, {nullptr, "Sans nom"}};
    for (int32 n = 1; n <= 3; ++n) {
        const VValueBag* unit = units->GetNth(n);
        ASSERT_NE(unit, nullptr);
        VString value;
        EXPECT_EQ(unit->GetString("resname", value), expected[n - 1].resname != nullptr) << n;
        if (expected[n - 1].resname != nullptr) {
            EXPECT_EQ(Utf8(value), expected[n - 1].resname);
        }
        // Only the first unit has oz:excludeIf: no unit takes an attribute from the one before it.
        EXPECT_EQ(unit->AttributeExists("oz:excludeIf"), n == 1) << n;
        ASSERT_TRUE(unit->GetString("target", value)) << n;
        EXPECT_EQ(Utf8(value), expected[n - 1].target);
    }
}

TEST_F(VLocalizationManagerTest, ReloadsChangedFilesKeepingTheirLanguageFilter) {
    Write("main.xlf", Xliff(Utf8(fTag), Unit("k", "first")));
    Write("any.xlf", Xliff("de", Unit("whole", "kept")));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("main.xlf").Get(), false), VE_OK);
    // any.xlf is German, so it is read only because it was loaded with the any-language flag.
    ASSERT_EQ(manager->LoadFile(File("any.xlf").Get(), true), VE_OK);
    EXPECT_FALSE(manager->DoesNeedAnUpdate());
    EXPECT_FALSE(manager->UpdateIfNeeded());

    Write("main.xlf", Xliff(Utf8(fTag), Unit("k", "second")));
    const auto path = std::filesystem::path(Posix("main.xlf"));
    // The modification time moves 10 s ahead, so the change shows even if the rewrite fell in the
    // clock tick of the load.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
    // Asking first does not use the change up.
    EXPECT_TRUE(manager->DoesNeedAnUpdate());
    // Asking twice still answers true: DoesNeedAnUpdate only reports the change.
    EXPECT_TRUE(manager->DoesNeedAnUpdate());
    EXPECT_TRUE(manager->UpdateIfNeeded());
    EXPECT_EQ(Keyed(*manager, "k"), "second");
    // any.xlf's text survives the reload, so the reload keeps the flag each file was loaded with.
    EXPECT_EQ(Keyed(*manager, "whole"), "kept");
    EXPECT_FALSE(manager->DoesNeedAnUpdate());

    std::filesystem::remove(Posix("main.xlf"));
    // A loaded file that was removed counts as a change. Its keys go away, while those of the
    // other file stay.
    EXPECT_TRUE(manager->UpdateIfNeeded());
    EXPECT_EQ(Keyed(*manager, "k"), "untouched");
    EXPECT_EQ(Keyed(*manager, "whole"), "kept");
}

// A folder of a named file system is read in that file system, and so is it when read again: a file listed there
// through a link out of its root is not loaded.
TEST_F(VLocalizationManagerTest, AFolderOfAFileSystemIsReadInItOnly) {
    std::filesystem::create_directories(Posix("bundle/Contents/Resources"));
    Write("outside.xlf", Xliff(Utf8(fTag), Unit("out", "leaked")));
    // The link points three levels up, to outside.xlf in the test root, out of the bundle's root.
    std::filesystem::create_symlink("../../../outside.xlf", Posix("bundle/Contents/Resources/out.xlf"));
    VRefPtr<VFolder> bundle = VRefPtr<VFolder>::Adopt(new VFolder(VString(Posix("bundle/").c_str()), FPS_POSIX));
    // A file system named "app" whose root is the bundle folder.
    VRefPtr<VFileSystem> fs = VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString("app"), bundle.Get(), 0, 0, 0));
    VRefPtr<IFolder> root = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    VRefPtr<IFolder> resources =
        VRefPtr<IFolder>::Adopt(root->RetainRelativeFolder(VString("Contents/Resources/"), FPS_POSIX));
    ASSERT_TRUE(resources);
    using Load = std::function<void(VLocalizationManager&)>;
    // Two ways in: scanning the resources folder directly, or loading the bundle's default
    // folders. Each way runs with a fresh manager and a freshly written in.xlf.
    const std::pair<const char*, Load> loads[] = {
        {"folder", [&](VLocalizationManager& m) { EXPECT_EQ(m.ScanAndLoadFolder(resources.Get(), false), VE_OK); }},
        {"bundle", [&](VLocalizationManager& m) { m.LoadDefaultLocalizationFoldersForComponentOrPlugin(root.Get()); }},
    };
    for (const auto& [name, load] : loads) {
        Write("bundle/Contents/Resources/in.xlf", Xliff(Utf8(fTag), Unit("in", "inside")));
        Manager manager = NewManager(kFrench);
        StErrorContextInstaller errors(false);
        load(*manager);
        EXPECT_EQ(Keyed(*manager, "in"), "inside") << name;
        EXPECT_EQ(Keyed(*manager, "out"), "untouched") << name;
        Write("bundle/Contents/Resources/in.xlf", Xliff(Utf8(fTag), Unit("in", "again")));
        const auto path = std::filesystem::path(Posix("bundle/Contents/Resources/in.xlf"));
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
        // The reload reads the folder again within the file system, so the link is still not
        // followed.
        EXPECT_TRUE(manager->UpdateIfNeeded()) << name;
        EXPECT_EQ(Keyed(*manager, "in"), "again") << name;
        EXPECT_EQ(Keyed(*manager, "out"), "untouched") << name;
    }
}

TEST(VLocalizationManagerSetUp, OnlyASucceededParserSetUpIsGivenBack) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parser set-up seam (VELA_TEST_SEAMS)";
#endif
    // The test needs no parser initialised in the process beforehand, which the asserts check.
    ASSERT_FALSE(VXMLParser::IsInited());
    // The seam makes the parser set-up fail while the manager is constructed, and is reset right
    // after.
    XercesSupport::sFailSetUp = true;
    Manager manager = NewManager(kFrench);
    XercesSupport::sFailSetUp = false;
    ASSERT_FALSE(VXMLParser::IsInited());
    // A separate Init, standing for another user. Releasing the manager must not undo it.
    ASSERT_TRUE(VXMLParser::Init()); // another user's count
    manager = nullptr;
    // The other user's Init is still in effect after the manager is gone, and only its own DeInit
    // ends it.
    EXPECT_TRUE(VXMLParser::IsInited());
    VXMLParser::DeInit();
    EXPECT_FALSE(VXMLParser::IsInited());
}

// Reloads on one thread while others look texts and bags up and ask for updates: run under ThreadSanitizer.
class VLocalizationManagerConcurrency : public VLocalizationManagerTest {};

TEST_F(VLocalizationManagerConcurrency, ReloadsAndLookupsRunTogether) {
    // An x-form group, so that the readers' group-bag lookups have something to find in every
    // version.
    const std::string bags = "<group resname=\"dialog\" restype=\"x-form\"/>";
    Write("main.xlf", Xliff(Utf8(fTag), Unit("k", "first") + bags));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("main.xlf").Get(), false), VE_OK);
    const auto path = std::filesystem::path(Posix("main.xlf"));
    // Each version gets a time of its own: writes within one clock tick would share one.
    const auto loadedAt = std::filesystem::last_write_time(path);
    constexpr int kReloads = 20;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    // Three readers loop over a keyed lookup, a group-bag lookup and an update check until the
    // reloads end.
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                VString text;
                if (manager->LocalizeStringWithKey(VString("k"), text)) ++found;
                std::vector<VRefPtr<const VValueBag>> byType;
                manager->RetainGroupBagsByRestype(VString("x-form"), byType);
                manager->DoesNeedAnUpdate();
            }
        });
    }
    int reloaded = 0;
    for (int i = 0; i < kReloads; ++i) {
        Write("main.xlf", Xliff(Utf8(fTag), Unit("k", "v" + std::to_string(i)) + bags));
        std::filesystem::last_write_time(path, loadedAt + std::chrono::seconds(10 * (i + 1)));
        // Each of the 20 rewrites must be detected and reloaded.
        if (manager->UpdateIfNeeded()) ++reloaded;
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(reloaded, kReloads);
    // The final text is that of the last version, v19.
    EXPECT_EQ(Keyed(*manager, "k"), "v" + std::to_string(kReloads - 1));
    // At least one lookup during the reloads found k.
    EXPECT_GT(found.load(), 0);
}

TEST_F(VLocalizationManagerTest, MalformedXLIFFKeepsWhatWasReadBefore) {
    // substr(0, 0) is empty, so the file starts at <xliff with no declaration and breaks off
    // inside a trans-unit start tag.
    Write("broken.xlf", Xliff(Utf8(fTag), Unit("before", "ok")).substr(0, 0) + "<xliff><file target-language=\"" +
                            Utf8(fTag) +
                            "\"><body><trans-unit resname=\"before\"><source>ok</source></trans-unit><trans-unit");
    Manager manager = NewManager(kFrench);
    StErrorContextInstaller errors(false);
    // LoadFile still answers VE_OK. The fatal error goes to the error context, and the unit read
    // before it stays.
    EXPECT_EQ(manager->LoadFile(File("broken.xlf").Get(), false), VE_OK);
    EXPECT_EQ(Keyed(*manager, "before"), "ok");
    EXPECT_EQ(errors.GetContext()->GetLastError(), VE_XML_FATAL_ERROR);
}

TEST_F(VLocalizationManagerTest, FilesAreReadInTheEncodingTheyDeclare) {
    // Without a byte order mark the text was read as UTF-8 whatever the declaration named: accented letters came
    // back garbled, taking the letters after them along.
    const std::string latin = Unit("phrase", "Caf\xE9 cr\xE8me, gar\xE7on") + Unit("ends", "D\xE9j\xE0");
    // Bytes in windows-1252, whose expected reading is given in the case table below.
    const std::string windows = Unit("phrase", "\x93\xC9t\xE9\x94 \x80 2") + Unit("ends", "D\xE9j\xE0");
    const std::string utf8 = Unit("phrase", "Caf\u00E9 cr\u00E8me, gar\u00E7on") + Unit("ends", "D\u00E9j\u00E0");
    // UTF-8 text that declares UTF-16. Below, it is turned into a VString and written as UTF-16BE
    // with no byte order mark, so only the declaration tells the encoding.
    const std::string utf16 = Xliff(Utf8(fTag), utf8, "UTF-16");
    const char* const phrase = "Caf\\u00E9 cr\\u00E8me, gar\\u00E7on";
    const struct {
        const char* name;
        std::string bytes;
        const char* phrase;
    } cases[] = {
        {"ISO-8859-1", Xliff(Utf8(fTag), latin, "ISO-8859-1"), phrase},
        {"an alias in lower case", Xliff(Utf8(fTag), latin, "latin1"), phrase},
        {"windows-1252", Xliff(Utf8(fTag), windows, "windows-1252"), "\\u201C\\u00C9t\\u00E9\\u201D \\u20AC 2"},
        {"a name of ICU's", Xliff(Utf8(fTag), windows, "cp1252"), "\\u201C\\u00C9t\\u00E9\\u201D \\u20AC 2"},
        {"UTF-16 without byte order mark", Utf16BE(VString(utf16.c_str()).GetCPointer()), phrase},
        {"UTF-8 by another name", Xliff(Utf8(fTag), utf8, "UTF8"), phrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("declared.xlf", c.bytes);
        Manager manager = NewManager(kFrench);
        StErrorContextInstaller errors(false);
        EXPECT_EQ(manager->LoadFile(File("declared.xlf").Get(), false), VE_OK);
        // On failure, the last error's description is shown.
        EXPECT_EQ(errors.GetLastError(), VE_OK) << LastDescription(errors);
        EXPECT_EQ(Keyed(*manager, "phrase"), c.phrase);
        // The second unit checks that the text following accented letters is read intact.
        EXPECT_EQ(Keyed(*manager, "ends"), "D\\u00E9j\\u00E0");
    }
}

TEST_F(VLocalizationManagerTest, AFileInAnEncodingThatCannotBeReadIsRefused) {
    // Read as UTF-8, such a file stored what it made of it and answered 0.
    const struct {
        const char* encoding;
        const char* target;
        VError error;
    } cases[] = {
        {"KOI-9", "texte", VE_STREAM_NO_TEXT_CONVERTER},            // no such encoding
        {"US-ASCII", "caf\xE9", VE_STREAM_TEXT_CONVERSION_FAILURE}, // a byte that is no character of it
        {"UTF-16", "texte", VE_STREAM_TEXT_CONVERSION_FAILURE},     // a declaration that is not in it
    };
    // One manager for all cases, so a refused file must store none of its units, and nothing from
    // earlier cases either.
    Manager manager = NewManager(kFrench);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Write("refused.xlf", Xliff(Utf8(fTag), Unit("k", c.target) + Unit("other", "texte"), c.encoding));
        StErrorContextInstaller errors(false);
        EXPECT_EQ(manager->LoadFile(File("refused.xlf").Get(), false), c.error);
        // The error is both returned and raised.
        EXPECT_EQ(errors.GetLastError(), c.error);
        // The description names the declared encoding in quotes.
        EXPECT_NE(LastDescription(errors).find(std::string("\"") + c.encoding + "\""), std::string::npos)
            << LastDescription(errors);
        EXPECT_EQ(Keyed(*manager, "k"), "untouched");
        EXPECT_EQ(Keyed(*manager, "other"), "untouched");
    }
}

TEST_F(VLocalizationManagerTest, OnlyXLIFF1IsRead) {
    // A file of another version stored nothing of its units (or what it held in the shape of 1.x) and said
    // nothing; now it is refused in words, naming its version.
    const struct {
        const char* version;
        VError error;
    } cases[] = {
        {"2.0", VE_STREAM_BAD_VERSION}, {"3", VE_STREAM_BAD_VERSION}, {"1.0", VE_OK}, {"1.2", VE_OK}, {"", VE_OK},
    };
    Manager manager = NewManager(kFrench);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A fresh key per case, so that a unit stored by an earlier case cannot satisfy a later
        // check.
        const std::string key = "k" + std::to_string(index++);
        Write("versioned.xlf", Xliff(Utf8(fTag), Unit(key, "v"), "UTF-8", c.version));
        StErrorContextInstaller errors(false);
        EXPECT_EQ(manager->LoadFile(File("versioned.xlf").Get(), false), c.error);
        EXPECT_EQ(errors.GetLastError(), c.error);
        if (c.error == VE_OK) {
            EXPECT_EQ(Keyed(*manager, key.c_str()), "v");
            continue;
        }
        EXPECT_NE(LastDescription(errors).find(std::string("version \"") + c.version + "\""), std::string::npos)
            << LastDescription(errors);
        EXPECT_EQ(Keyed(*manager, key.c_str()), "untouched");
    }

    // A file of 2.0 as its writers make it, in a folder: refused and recorded as read, so that only a change of
    // it asks for a reload.
    std::filesystem::create_directory(Posix("two"));
    // A 2.0 document in the shape its own format uses, with unit and segment rather than
    // trans-unit.
    Write("two/units.xlf", "<?xml version=\"1.0\"?><xliff xmlns=\"urn:oasis:names:tc:xliff:document:2.0\" "
                           "version=\"2.0\" srcLang=\"en\" trgLang=\"" +
                               Utf8(fTag) +
                               "\"><file id=\"f\"><unit id=\"title\"><segment><source>Title</source>"
                               "<target>Titre</target></segment></unit></file></xliff>");
    Manager folder = NewManager(kFrench);
    StErrorContextInstaller errors(false);
    const VRefPtr<VFolder> two = VRefPtr<VFolder>::Adopt(new VFolder(VString(Posix("two/").c_str()), FPS_POSIX));
    // The scan still answers VE_OK, while VE_STREAM_BAD_VERSION is raised for the file.
    EXPECT_EQ(folder->ScanAndLoadFolder(two.Get(), true), VE_OK);
    EXPECT_EQ(errors.GetLastError(), VE_STREAM_BAD_VERSION);
    EXPECT_NE(LastDescription(errors).find("version \"2.0\""), std::string::npos) << LastDescription(errors);
    // The refused file counts as read, so nothing asks for a reload until it changes.
    EXPECT_FALSE(folder->DoesNeedAnUpdate());
}

TEST_F(VLocalizationManagerTest, BundleFoldersLoadInNameOrder) {
    std::vector<VString> names;
    // The dialect's folder names. The first one is used as the dialect folder inside Resources.
    VIntlMgr::GetLocalizationFolderNames(kFrench, names);
    ASSERT_FALSE(names.empty());
    const std::string resources = "Bundle.app/Contents/Resources/";
    const std::string dialectFolder = resources + Utf8(names.front()) + "/";
    std::filesystem::create_directories(Posix(dialectFolder));
    // Although German, any.xlf in Resources itself is read.
    Write(resources + "any.xlf", Xliff("de", Unit("whole", "from the resource folder")));
    Write(dialectFolder + "b.xlf", Xliff(Utf8(fTag), Unit("k", "from b")));
    // b.xlf is written before a.xlf, yet files load in name order a, b, c, so b's text for k wins.
    // c.xlf is German and is skipped.
    Write(dialectFolder + "a.xlf", Xliff(Utf8(fTag), Unit("k", "from a")));
    Write(dialectFolder + "c.xlf", Xliff("de", Unit("german", "deutsch")));
    const VRefPtr<VFolder> bundle =
        VRefPtr<VFolder>::Adopt(new VFolder(VString(Posix("Bundle.app/").c_str()), FPS_POSIX));

    Manager manager = NewManager(kFrench);
    // true when a dialect folder was found and loaded.
    EXPECT_TRUE(manager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
    EXPECT_EQ(Keyed(*manager, "whole"), "from the resource folder");
    EXPECT_EQ(Keyed(*manager, "k"), "from b"); // the last by name wins, whatever the directory order
    EXPECT_EQ(Keyed(*manager, "german"), "untouched");

    // A new file in a loaded folder is picked up; the resource folder keeps taking every language.
    EXPECT_FALSE(manager->DoesNeedAnUpdate());
    Write(dialectFolder + "d.xlf", Xliff(Utf8(fTag), Unit("added", "later")));
    // A new file in a loaded folder counts as a change.
    EXPECT_TRUE(manager->UpdateIfNeeded());
    EXPECT_EQ(Keyed(*manager, "added"), "later");
    EXPECT_EQ(Keyed(*manager, "whole"), "from the resource folder");
    EXPECT_EQ(Keyed(*manager, "k"), "from b");

    // Without a language, or without a dialect folder, only the resource folder's own files are read.
    Manager none = NewManager(kNoLanguage);
    // Without a language the call answers false, yet Resources' own files are still read.
    EXPECT_FALSE(none->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
    EXPECT_EQ(Keyed(*none, "whole"), "from the resource folder");
    EXPECT_EQ(Keyed(*none, "k"), "untouched");
    // With the dialect folder removed, the call answers false and only Resources is read.
    std::filesystem::remove_all(Posix(dialectFolder));
    Manager bare = NewManager(kFrench);
    EXPECT_FALSE(bare->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
    EXPECT_EQ(Keyed(*bare, "whole"), "from the resource folder");
    // A null folder answers false.
    EXPECT_FALSE(bare->LoadDefaultLocalizationFoldersForComponentOrPlugin(nullptr));
}

// Group bags are stored and found by the collator's equality: "Dialog" finds "DIALOG", and the work of loading
// grows with the number of groups, not with its square.
TEST_F(VLocalizationManagerTest, GroupBagsLoadInWorkLinearInTheirNumber) {
    // CountingCollator adds its comparison work to fWork. StCurrentIntlMgr makes it the current
    // collator for the rest of the test.
    VRefPtr<test::CountingCollator> collator = VRefPtr<test::CountingCollator>::Adopt(new test::CountingCollator);
    VRefPtr<VIntlMgr> intl = VRefPtr<VIntlMgr>::Adopt(new VIntlMgr(collator.Get()));
    StCurrentIntlMgr scope(intl.Get());
    auto load = [&](int groups) {
        std::string body;
        for (int i = 0; i < groups; ++i)
            body += "<group resname=\"Form" + std::to_string(i) + "\" restype=\"x-form\"/>";
        Write("groups.xlf", Xliff(Utf8(fTag), body));
        Manager manager = NewManager(kFrench);
        const uint64 before = collator->fWork;
        EXPECT_EQ(manager->LoadFile(File("groups.xlf").Get(), false), VE_OK);
        const uint64 work = collator->fWork - before;
        // Names in other cases find their groups, while the prefix "Form" finds none.
        for (const char* name : {"FORM0", "form7", "Form999"}) {
            VRefPtr<const VValueBag> bag = VRefPtr<const VValueBag>::Adopt(manager->RetainGroupBag(VString(name)));
            EXPECT_TRUE(bag) << name;
        }
        EXPECT_EQ(manager->RetainGroupBag(VString("Form")), nullptr);
        // At least 1, so that a small load measured as 0 does not turn the bound below into 0.
        return std::max<uint64>(work, 1);
    };
    const uint64 small = load(1000);
    const uint64 large = load(10000);
    // Ten times the groups may cost at most twenty times the work, where square growth would cost
    // a hundred.
    EXPECT_LE(large, small * 20) << small << " then " << large;
}

// The tables are sized from an estimate of the units before the parse: "<tr" anywhere counts, so a comment full
// of them must not size them for millions of units. A file with more units than the estimate's cap still loads
// them all.
TEST_F(VLocalizationManagerTest, ThePreSizingOfTheTablesIsBounded) {
    std::string comment = "<!--";
    // 20 × 1024 × 1024 / 3 = 6990506 repetitions of "<tr", about 20 MiB of comment.
    for (int i = 0; i < 20 * 1024 * 1024 / 3; ++i)
        comment += "<tr";
    comment += "-->";
    Write("comment.xlf", Xliff(Utf8(fTag), comment + Unit("k", "v")));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("comment.xlf").Get(), false), VE_OK);
    EXPECT_EQ(Keyed(*manager, "k"), "v");
    // The keyed table stays at or under 2^18 = 262144 slots, though the comment alone counts
    // millions.
    EXPECT_LE(manager->_GetKeyedCapacity(), 1u << 18);

    std::string units;
    // 70000 units, more than 65536. The keys checked include the first, the one at 65536 and the
    // last.
    constexpr int kUnits = 70000;
    for (int i = 0; i < kUnits; ++i)
        units += "<trans-unit resname=\"k" + std::to_string(i) + "\"><source>s" + std::to_string(i) +
                 "</source></trans-unit>";
    Write("many.xlf", Xliff(Utf8(fTag), units));
    Manager many = NewManager(kFrench);
    ASSERT_EQ(many->LoadFile(File("many.xlf").Get(), false), VE_OK);
    for (int i : {0, 65536, kUnits - 1})
        EXPECT_EQ(Keyed(*many, ("k" + std::to_string(i)).c_str()), "s" + std::to_string(i));
}

// A unit is stored under the name of every group around it: nesting is bounded, so that a file of D groups around
// U units cannot make D×U entries. Groups deeper than the bound are refused with an error, with their units.
TEST_F(VLocalizationManagerTest, GroupsNestedTooDeepAreRefused) {
    // 40 nested groups g1 to g40, each holding a unit u1 to u40 at its own depth before the next
    // group.
    constexpr int kDepth = 40;
    std::string body;
    for (int depth = 1; depth <= kDepth; ++depth) {
        body += "<group resname=\"g" + std::to_string(depth) + "\">";
        body += "<trans-unit id=\"" + std::to_string(depth) + "\" resname=\"u" + std::to_string(depth) +
                "\"><source>s</source></trans-unit>";
    }
    for (int depth = 1; depth <= kDepth; ++depth)
        body += "</group>";
    Write("nested.xlf", Xliff(Utf8(fTag), body + Unit("after", "kept")));
    Manager manager = NewManager(kFrench);
    StErrorContextInstaller errors(false);
    ASSERT_EQ(manager->LoadFile(File("nested.xlf").Get(), false), VE_OK);
    // The load answers VE_OK, yet raises VE_XML_ERROR for the groups past the bound.
    EXPECT_EQ(errors.GetContext()->GetLastError(), VE_XML_ERROR);
    // u32 is stored and u33 is not, so the bound is 32 levels.
    EXPECT_EQ(Keyed(*manager, "u32"), "s");
    EXPECT_EQ(Keyed(*manager, "u33"), "untouched");
    // A unit after all the groups are closed is still read.
    EXPECT_EQ(Keyed(*manager, "after"), "kept");
    std::vector<VString> texts;
    ASSERT_TRUE(manager->GetOrderedStringsOfGroup(VString("g1"), texts));
    // g1 holds the 32 units at depths 1 to 32, since each unit is stored under every group around
    // it.
    EXPECT_EQ(texts.size(), 32u);
    EXPECT_FALSE(manager->GetOrderedStringsOfGroup(VString("g33"), texts));
}

// Inline markup belongs to the text around it: a source or target is its whole text, with the text inside inline
// elements and without empty placeholders. The inline elements' attributes are not the unit's.
TEST_F(VLocalizationManagerTest, InlineMarkupKeepsTheWholeText) {
    // Worked cases: the empty <x/> is dropped, leaving two spaces in "Appuyez  maintenant". The
    // text inside nested <g> elements is kept. The escaped text inside bpt and ept becomes <b> and
    // </b>. A unit without a target gives its source.
    struct Case {
        const char* resname;
        const char* unit;
        const char* expected;
    } cases[] = {
        {"press", "<source>Press <x id=\"1\"/> now</source><target>Appuyez <x id=\"1\"/> maintenant</target>",
         "Appuyez  maintenant"},
        {"bold", "<source>a <g id=\"2\">bold <g id=\"3\">deep</g></g> word</source>", "a bold deep word"},
        {"code",
         "<source>Copy <ph id=\"4\">%d</ph> files</source><target>Copier <bpt id=\"5\">&lt;b&gt;</bpt>"
         "<ph id=\"6\">%d</ph><ept id=\"5\">&lt;/b&gt;</ept> fichiers</target>",
         "Copier <b>%d</b> fichiers"},
        {"sourceOnly", "<source><x id=\"7\"/>Only<x id=\"8\"/></source>", "Only"},
    };
    std::string body = "<group id=\"9\" resname=\"form\" restype=\"x-form\">";
    int id = 10;
    for (const Case& c : cases)
        body +=
            "<trans-unit id=\"" + std::to_string(id++) + "\" resname=\"" + c.resname + "\">" + c.unit + "</trans-unit>";
    Write("inline.xlf", Xliff(Utf8(fTag), body + "</group>"));
    Manager manager = NewManager(kFrench);
    ASSERT_EQ(manager->LoadFile(File("inline.xlf").Get(), false), VE_OK);
    for (const Case& c : cases)
        EXPECT_EQ(Keyed(*manager, c.resname), c.expected) << c.resname;
    // Stored once, under the unit's own id (the placeholders' ids are not the unit's).
    VString text;
    // The unit's own id 10 numbers it, not the id of the placeholder inside it.
    ASSERT_TRUE(manager->LocalizeStringWithSTRSharpCodes({9, 10}, text));
    EXPECT_EQ(Utf8(text), "Appuyez  maintenant");
    EXPECT_FALSE(manager->LocalizeStringWithSTRSharpCodes({9, 1}, text));
    VRefPtr<const VValueBag> form = VRefPtr<const VValueBag>::Adopt(manager->RetainGroupBag(VString("form")));
    ASSERT_TRUE(form);
    ASSERT_NE(form->GetElements("trans-unit"), nullptr);
    // The bag holds the four units only: inline elements add no entries.
    EXPECT_EQ(form->GetElements("trans-unit")->GetCount(), 4);
}

} // namespace
} // namespace vela
