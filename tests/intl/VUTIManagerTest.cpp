#include "intl/VUTIManager.h"

#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "intl/VIntlMgr.h"
#include "intl/VXMLParser.h"
#include "support/CountingCollator.h"
#include "support/RecordingRaiser.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::Utf8;
using Parents = std::vector<std::string>;

// One declaration: identifier, description, conformance targets and the raw content of its tags dict.
std::string Declaration(const std::string& id, const std::string& description, const std::vector<std::string>& parents,
                        const std::string& tags = "") {
    std::string xml = "<dict><key>UTTypeIdentifier</key><string>" + id + "</string>";
    if (!description.empty()) xml += "<key>UTTypeDescription</key><string>" + description + "</string>";
    if (!parents.empty()) {
        xml += "<key>UTTypeConformsTo</key><array>";
        for (const std::string& parent : parents)
            xml += "<string>" + parent + "</string>";
        xml += "</array>";
    }
    if (!tags.empty()) xml += "<key>UTTypeTagSpecification</key><dict>" + tags + "</dict>";
    return xml + "</dict>\n";
}

std::string PropertyList(const std::string& exported, const std::string& imported = "") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                      "<key>CFBundleIdentifier</key><string>com.example.app</string>\n";
    if (!exported.empty()) xml += "<key>UTExportedTypeDeclarations</key><array>\n" + exported + "</array>\n";
    if (!imported.empty()) xml += "<key>UTImportedTypeDeclarations</key><array>\n" + imported + "</array>\n";
    return xml + "</dict></plist>\n";
}

class VUTIManagerTest : public test::TestProcessFixture {
protected:
    VUTIManagerTest() {
        char pattern[] = "/tmp/vela_uti_XXXXXX";
        fRoot = ::mkdtemp(pattern);
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
    }
    ~VUTIManagerTest() override { std::filesystem::remove_all(fRoot); }

    VRefPtr<VFile> Write(const std::string& name, const std::string& content) const {
        std::ofstream(fRoot + "/" + name, std::ios::binary) << content;
        return File(name);
    }
    VRefPtr<VFile> File(const std::string& name) const {
        return VRefPtr<VFile>::Adopt(new VFile(VString((fRoot + "/" + name).c_str()), FPS_POSIX));
    }
    bool Load(const std::string& name, const std::string& content) {
        return fManager->LoadXMLFile(Write(name, content).Get());
    }
    VUTI* Find(const char* id) const { return fManager->FindUTI(VString(id)); }
    std::string Preferred(const char* tagClass, const char* tag, const char* conformingTo = "") const {
        VRefPtr<VUTI> uti = VRefPtr<VUTI>::Adopt(
            fManager->UTTypeCreatePreferredIdentifierForTag(VString(tagClass), VString(tag), VString(conformingTo)));
        return uti ? Utf8(uti->GetIdentifier()) : "(none)";
    }

    std::string fRoot;
    VRefPtr<VUTIManager> fManager;
};

TEST_F(VUTIManagerTest, ConformanceIsLinkedOnceTheTargetIsDeclaredInAnyLaterFile) {
    ASSERT_TRUE(Load("first.plist", PropertyList(Declaration("com.example.note", "Note", {"com.example.text"}) +
                                                 Declaration("com.example.text", "Text", {"public.text"}) +
                                                 Declaration("com.example.odd", "Odd", {"com.example.never"}))));
    EXPECT_TRUE(Find("com.example.note")->ConformsToIdentifier(VString("com.example.text")));
    EXPECT_FALSE(Find("com.example.note")->ConformsToIdentifier(VString("public.text")));

    ASSERT_TRUE(Load("second.plist", PropertyList("", Declaration("public.text", "Plain text", {"public.data"}))));
    struct Case {
        const char* uti;
        const char* target;
        bool conforms;
    };
    const Case cases[] = {
        {"com.example.note", "com.example.note", true},
        {"com.example.note", "com.example.text", true},
        {"com.example.note", "public.text", true},
        {"com.example.text", "com.example.note", false},
        {"com.example.note", "", false},                 // an empty identifier conforms to nothing
        {"com.example.odd", "com.example.never", false}, // a placeholder is not walked through
        {"public.text", "public.data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uti) + " -> " + c.target);
        EXPECT_EQ(Find(c.uti)->ConformsToIdentifier(VString(c.target)), c.conforms);
    }
    const VUTI::Map& oddParents = Find("com.example.odd")->GetParentUTIsMap();
    ASSERT_EQ(oddParents.size(), 1u);
    EXPECT_TRUE(oddParents.begin()->second->IsTemporary());
    EXPECT_FALSE(Find("com.example.text")->GetParentUTIsMap().begin()->second->IsTemporary());
    EXPECT_TRUE(Find("public.text")->IsChild(*Find("com.example.note")));
    EXPECT_TRUE(Find("com.example.note")->IsParent(*Find("public.text")));
}

TEST_F(VUTIManagerTest, DeclarationsThatConformToEachOtherDoNotLoop) {
    ASSERT_TRUE(Load("loop.plist", PropertyList(Declaration("com.example.a", "", {"com.example.b"}) +
                                                Declaration("com.example.b", "", {"com.example.a"}) +
                                                Declaration("com.example.self", "", {"com.example.self"}))));
    EXPECT_TRUE(Find("com.example.b")->ConformsToIdentifier(VString("com.example.a")) ||
                Find("com.example.a")->ConformsToIdentifier(VString("com.example.b")));
    EXPECT_FALSE(Find("com.example.a")->ConformsToIdentifier(VString("com.example.zzz")));
    EXPECT_FALSE(Find("com.example.self")->ConformsToIdentifier(VString("com.example.zzz")));
    std::vector<VString> extensions;
    Find("com.example.a")->GetAllExtensionsVector(extensions);
    EXPECT_TRUE(extensions.empty());
}

TEST_F(VUTIManagerTest, TagsAreReadAsSingleStringsOrArraysAndStoredOnce) {
    const std::string tags = "<key>public.filename-extension</key><array><string>md</string><string>markdown</string>"
                             "<string>mdown</string><string>md</string></array>"
                             "<key>public.mime-type</key><string>text/markdown</string>"
                             "<key>com.apple.ostype</key><string>MDWN</string>";
    ASSERT_TRUE(Load("tags.plist", PropertyList(Declaration("net.example.markdown", "Markdown", {}, tags))));
    const VUTI* uti = Find("net.example.markdown");
    ASSERT_NE(uti, nullptr);
    std::vector<std::string> extensions;
    for (const VString& extension : uti->GetExtensionsVector())
        extensions.push_back(Utf8(extension));
    EXPECT_EQ(extensions, (std::vector<std::string>{"md", "markdown", "mdown"}));
    ASSERT_EQ(uti->GetMIMETypesVector().size(), 1u);
    EXPECT_EQ(Utf8(uti->GetMIMETypesVector()[0]), "text/markdown");
    ASSERT_EQ(uti->GetOSTypesVector().size(), 1u);
    EXPECT_EQ(Utf8(uti->GetOSTypesVector()[0]), "MDWN");
    EXPECT_EQ(Utf8(uti->GetDescription()), "Markdown");
}

TEST_F(VUTIManagerTest, PreferredIdentifierForATag) {
    const std::string txt = "<key>public.filename-extension</key><string>txt</string>"
                            "<key>public.mime-type</key><string>text/plain</string>";
    const std::string log = "<key>public.filename-extension</key><string>log</string>";
    ASSERT_TRUE(Load("tags.plist",
                     PropertyList(Declaration("com.example.mytext", "", {"public.plain-text"}, txt) +
                                  Declaration("public.plain-text", "", {"public.text"}, txt) +
                                  Declaration("public.aaa-text", "", {}, txt) + Declaration("public.text", "", {}) +
                                  Declaration("com.example.log", "", {"public.text"}, log) +
                                  Declaration("com.example.zlog", "", {}, log))));
    struct Case {
        const char* tagClass;
        const char* tag;
        const char* conformingTo;
        const char* expected;
    };
    const Case cases[] = {
        // public before private; among public ones, identifier order
        {"public.filename-extension", "txt", "", "public.aaa-text"},
        {"public.filename-extension", "txt", "public.text", "public.plain-text"},
        {"public.filename-extension", "TXT", "", "public.aaa-text"}, // tags compare without case
        {"public.mime-type", "text/plain", "", "public.aaa-text"},
        // only private UTIs: the first in identifier order
        {"public.filename-extension", "log", "", "com.example.log"},
        {"public.filename-extension", "log", "public.text", "com.example.log"},
        {"public.filename-extension", "log", "com.example.nothing", "(none)"},
        {"com.apple.ostype", "txt", "", "(none)"},
        {"public.folder", "txt", "", "(none)"}, // not a tag class
        {"", "txt", "", "(none)"},
        {"public.filename-extension", "", "", "(none)"},
        {"public.filename-extension", "pdf", "", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tagClass) + " " + c.tag + " " + c.conformingTo);
        EXPECT_EQ(Preferred(c.tagClass, c.tag, c.conformingTo), c.expected);
    }

    std::vector<VUTI*>* all =
        fManager->UTTypeCreateAllIdentifiersForTag(VString("public.filename-extension"), VString("log"), VString());
    ASSERT_NE(all, nullptr);
    std::vector<std::string> ids;
    for (VUTI* uti : *all) {
        ids.push_back(Utf8(uti->GetIdentifier()));
        uti->Release();
    }
    delete all;
    EXPECT_EQ(ids, (std::vector<std::string>{"com.example.log", "com.example.zlog"}));
    EXPECT_EQ(fManager->UTTypeCreateAllIdentifiersForTag(VString(), VString("log"), VString()), nullptr);
}

TEST_F(VUTIManagerTest, TheFirstDeclarationOfAnIdentifierWins) {
    ASSERT_TRUE(Load("a.plist", PropertyList(Declaration("com.example.doc", "First", {}))));
    ASSERT_TRUE(Load(
        "b.plist", PropertyList(Declaration("com.example.doc", "Second", {}) + Declaration("", "No identifier", {}))));
    EXPECT_EQ(Utf8(Find("com.example.doc")->GetDescription()), "First");
    EXPECT_EQ(fManager->GetRegistry().size(), 1u);
}

TEST_F(VUTIManagerTest, OnlyTheDeclarationsOwnKeysAreRead) {
    // A nested dict that happens to hold an identifier key must not rename the declaration.
    const std::string xml = PropertyList("<dict><key>UTTypeIdentifier</key><string>com.example.real</string>"
                                         "<key>UTTypeIconFiles</key><dict><key>UTTypeIdentifier</key>"
                                         "<string>com.example.fake</string></dict>"
                                         "<key>UTTypeDescription</key><string>Real</string></dict>");
    ASSERT_TRUE(Load("nested.plist", xml));
    ASSERT_NE(Find("com.example.real"), nullptr);
    EXPECT_EQ(Utf8(Find("com.example.real")->GetDescription()), "Real");
    EXPECT_EQ(fManager->GetRegistry().size(), 1u);
}

TEST_F(VUTIManagerTest, TextInPiecesIsJoined) {
    // Entities and CDATA sections hand the text on in several pieces.
    const std::string xml = "<!DOCTYPE plist [<!ENTITY part \"ab.\">]><plist><dict>"
                            "<key>UTExportedTypeDeclarations</key><array><dict>"
                            "<key>UTTypeIdentifier</key><string>com.&part;&part;end</string>"
                            "<key>UTTypeDescription</key><string>&part;<![CDATA[x]]>&part;</string>"
                            "</dict></array></dict></plist>";
    ASSERT_TRUE(Load("pieces.plist", xml));
    ASSERT_NE(Find("com.ab.ab.end"), nullptr);
    EXPECT_EQ(Utf8(Find("com.ab.ab.end")->GetDescription()), "ab.xab.");
}

TEST_F(VUTIManagerTest, TextInManyPiecesIsStoredOnce) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the stored-text count (VELA_TEST_SEAMS)";
#endif
    // 4,000 pieces of 50 characters in each text: the identifier and the description are stored once, whole, not
    // once more for each piece (which stores the growing text over and over: 400 million units).
    constexpr int kPieces = 4000;
    std::string references;
    for (int i = 0; i < kPieces; ++i)
        references += "&part;";
    const std::string xml = "<!DOCTYPE plist [<!ENTITY part \"" + std::string(50, 'p') +
                            "\">]><plist><dict><key>UTExportedTypeDeclarations</key><array><dict>"
                            "<key>UTTypeIdentifier</key><string>com." +
                            references + "</string><key>UTTypeDescription</key><string>" + references +
                            "</string></dict></array></dict></plist>";
    VUTI::sTextUnitsStored = 0;
    ASSERT_TRUE(Load("many.plist", xml));
    ASSERT_EQ(fManager->GetRegistry().size(), 1u);
    const VUTI& uti = *fManager->GetRegistry().begin()->second;
    EXPECT_EQ(uti.GetIdentifier().GetLength(), 4 + 50 * kPieces);
    EXPECT_EQ(uti.GetDescription().GetLength(), 50 * kPieces);
    EXPECT_EQ(VUTI::sTextUnitsStored.load(), uti.GetIdentifier().GetLength() + uti.GetDescription().GetLength());
}

TEST_F(VUTIManagerTest, DeclarationsOutsideTheDeclarationArraysAreIgnored) {
    const std::string xml = "<plist><dict><key>UTExportedTypeDeclarations</key><string>x</string><array>" +
                            Declaration("com.example.stray", "", {}) + "</array><key>Other</key><array>" +
                            Declaration("com.example.other", "", {}) + "</array></dict></plist>";
    ASSERT_TRUE(Load("stray.plist", xml));
    EXPECT_TRUE(fManager->GetRegistry().empty());
}

// A parse error, fatal or not, keeps the declarations read whole before it: they are registered and linked, with
// those of earlier files, and the error stands on the task.
TEST_F(VUTIManagerTest, AMalformedFileKeepsTheDeclarationsReadBeforeTheError) {
    const std::string early = Declaration("com.example.early", "", {"com.example.good"});
    const std::string kHalf = "<dict><key>UTTypeIdentifier</key><string>com.example.half</string>";
    auto Truncated = [](const std::string& xml) { return xml.substr(0, xml.rfind("</array>")); };
    struct Case {
        const char* name;
        std::string xml;
        VError error;
    } cases[] = {
        // Both fatal: without validation, namespaces or schemas the parser raises no error it reads on after.
        {"fatal", PropertyList(early) + "<oops>", VE_XML_FATAL_ERROR},
        // A half-read declaration is left out.
        {"truncated", Truncated(PropertyList(early + kHalf)), VE_XML_FATAL_ERROR},
    };
    for (const Case& c : cases) {
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        ASSERT_TRUE(Load("good.plist", PropertyList(Declaration("com.example.good", "", {}))));
        StErrorContextInstaller errors(false);
        EXPECT_TRUE(Load("broken.plist", c.xml)) << c.name;
        EXPECT_EQ(errors.GetLastError(), c.error) << c.name;
        ASSERT_NE(Find("com.example.early"), nullptr) << c.name;
        EXPECT_EQ(Find("com.example.half"), nullptr) << c.name;
        EXPECT_TRUE(Find("com.example.early")->ConformsToIdentifier(VString("com.example.good"))) << c.name;
        EXPECT_EQ(Find("com.example.good")->GetChildrenUTIsMap().size(), 1u) << c.name;
    }
}

TEST_F(VUTIManagerTest, AttributesTheGrammarDefaultsAreChargedToTheTextBudget) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse's count of attributes (VELA_TEST_SEAMS)";
#endif
    // The parser gives each element every attribute its grammar defaults, though no handler asks for them: ten
    // times the document asked for a hundred times the work. Now past the budget the parse stops, located.
    const uint64 small = test::ParseAttributeWork([&] {
        StErrorContextInstaller errors(false);
        EXPECT_TRUE(Load("small.plist", test::RepeatedAttributeDeclarationsDocument("\"\"", 300, 300, "plist")));
        EXPECT_EQ(errors.GetLastError(), VE_OK);
    });
    StErrorContextInstaller errors(false);
    const uint64 large = test::ParseAttributeWork([&] {
        EXPECT_TRUE(Load("large.plist", test::RepeatedAttributeDeclarationsDocument("\"\"", 3000, 3000, "plist")));
    });
    EXPECT_LE(large, small * 20) << small << " then " << large;
    EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "attributes"));
}

TEST_F(VUTIManagerTest, CostlyGrammarsAreRefused) {
    // The declarations reader does not validate, but every reader is held to the same grammar.
    for (const test::CostlyGrammarDocument& c : test::CostlyGrammarDocuments("plist")) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false);
        Load("costly.plist", c.xml);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "grammar"));
    }
    StErrorContextInstaller errors(false);
    EXPECT_TRUE(Load("largest.plist", test::LargestGrammarDocument("plist")));
    EXPECT_EQ(errors.GetLastError(), VE_OK);
}

TEST_F(VUTIManagerTest, MissingFilesAreRefused) {
    EXPECT_FALSE(fManager->LoadXMLFile(nullptr));
    EXPECT_FALSE(fManager->LoadXMLFile(File("absent.plist").Get()));
}

TEST_F(VUTIManagerTest, AnalysingRegistersDeclarationsWithoutLinkingThem) {
    EXPECT_EQ(fManager->AnalyzeXMLFile(nullptr), VE_INVALID_PARAMETER);
    EXPECT_EQ(fManager->AnalyzeXMLFile(File("absent.plist").Get()), VE_FILE_NOT_FOUND);
    {
        // The parser's error stands; the file is read as far as it goes.
        StErrorContextInstaller errors(false);
        EXPECT_EQ(fManager->AnalyzeXMLFile(Write("broken.plist", PropertyList("") + "<oops>").Get()), VE_OK);
        EXPECT_EQ(errors.GetLastError(), VE_XML_FATAL_ERROR);
    }
    const std::string declarations = PropertyList(Declaration("com.example.note", "", {"com.example.text"}) +
                                                  Declaration("com.example.text", "", {}));
    ASSERT_EQ(fManager->AnalyzeXMLFile(Write("types.plist", declarations).Get()), VE_OK);
    ASSERT_NE(Find("com.example.note"), nullptr);
    EXPECT_FALSE(Find("com.example.note")->ConformsToIdentifier(VString("com.example.text")));
    fManager->ProcessExtractedUTIs();
    EXPECT_TRUE(Find("com.example.note")->ConformsToIdentifier(VString("com.example.text")));
}

TEST_F(VUTIManagerTest, AFileConformsByItsExtension) {
    ASSERT_TRUE(
        Load("types.plist", PropertyList(Declaration("com.example.note", "", {"public.text"},
                                                     "<key>public.filename-extension</key><string>note</string>") +
                                         Declaration("public.text", "", {}))));
    Write("a.note", "x");
    Write("a.other", "x");
    Write("noextension", "x");
    struct Case {
        const char* file;
        const char* identifier;
        bool conforms;
    };
    const Case cases[] = {
        {"a.note", "public.text", true},        {"a.note", "com.example.note", true},
        {"a.note", "public.image", false},      {"a.note", "", false},
        {"a.other", "public.text", false},      {"noextension", "public.text", false},
        {"missing.note", "public.text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.identifier);
        EXPECT_EQ(fManager->UTTypeConformsTo(File(c.file).Get(), VString(c.identifier)), c.conforms);
    }
    EXPECT_FALSE(fManager->UTTypeConformsTo(nullptr, VString("public.text")));
}

TEST_F(VUTIManagerTest, TheProcessInstanceIsMadeOnceAndHoldsTheParserLibrary) {
    VUTIManager* first = VUTIManager::GetUTIManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VUTIManager::GetUTIManager(), first);
    EXPECT_TRUE(VXMLParser::IsInited());
    EXPECT_TRUE(VUTIManager::DeInit());
    VUTIManager* second = VUTIManager::GetUTIManager();
    EXPECT_NE(second, nullptr);
    VUTIManager::Delete();
}

// A chain of declarations, each conforming to the one before, declared in either order: linking it costs work that
// grows with its length, not with a power of it.
TEST_F(VUTIManagerTest, LongConformanceChainsLinkInLinearWork) {
    VRefPtr<test::CountingCollator> collator = VRefPtr<test::CountingCollator>::Adopt(new test::CountingCollator);
    VRefPtr<VIntlMgr> intl = VRefPtr<VIntlMgr>::Adopt(new VIntlMgr(collator.Get()));
    StCurrentIntlMgr scope(intl.Get());
    auto id = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "com.example.t%06d", i);
        return std::string(text);
    };
    auto load = [&](int length, bool upward) {
        std::string declarations;
        for (int i = 1; i <= length; ++i)
            declarations += Declaration(id(i), "", {id(upward ? i - 1 : i + 1)});
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        const uint64 before = collator->fWork;
        EXPECT_TRUE(Load("chain.plist", PropertyList(declarations)));
        const uint64 work = collator->fWork - before;
        const int last = upward ? length : 1;
        const int first = upward ? 1 : length;
        EXPECT_TRUE(Find(id(last).c_str())->ConformsToIdentifier(VString(id(first).c_str()))) << length;
        EXPECT_FALSE(Find(id(first).c_str())->ConformsToIdentifier(VString(id(last).c_str()))) << length;
        return std::max<uint64>(work, 1);
    };
    for (bool upward : {true, false}) {
        const uint64 small = load(1000, upward);
        const uint64 large = load(5000, upward);
        EXPECT_LE(large, small * 10) << upward << ": " << small << " then " << large;
    }
}

// A chain of n declarations and m more that each conform to both its ends and sort after it: each of the m may
// look at the chain, but only once in all: the steps of linking grow with n + m, not n × m (10 times the input,
// at most 20 times the steps), whichever end each of the m links first.
TEST_F(VUTIManagerTest, DeclarationsConformingToBothEndsOfAChainLinkInLinearWork) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the link step count (VELA_TEST_SEAMS)";
#endif
    auto id = [](const char* prefix, int i) {
        char text[32];
        std::snprintf(text, sizeof text, "com.example.%s%06d", prefix, i);
        return std::string(text);
    };
    auto load = [&](int n, int m, bool rootFirst) {
        // The chain's i-th from its root; rootFirst names the root first in identifier order.
        auto chain = [&](int i) { return id("a", rootFirst ? i : n + 1 - i); };
        std::string declarations;
        for (int i = 1; i <= n; ++i)
            declarations +=
                Declaration(chain(i), "", i > 1 ? std::vector<std::string>{chain(i - 1)} : std::vector<std::string>{});
        for (int j = 1; j <= m; ++j)
            declarations += Declaration(id("d", j), "", {chain(1), chain(n)});
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VUTIManager::sLinkSteps = 0;
        EXPECT_TRUE(Load("ends.plist", PropertyList(declarations)));
        const int64 steps = VUTIManager::sLinkSteps.load();
        EXPECT_TRUE(Find(chain(n).c_str())->ConformsToIdentifier(VString(chain(1).c_str()))) << n;
        EXPECT_TRUE(Find(id("d", m).c_str())->ConformsToIdentifier(VString(chain(1).c_str()))) << n;
        return std::max<int64>(steps, 1);
    };
    for (bool rootFirst : {true, false}) {
        const int64 small = load(150, 150, rootFirst);
        const int64 large = load(1500, 1500, rootFirst);
        EXPECT_LE(large, small * 20) << rootFirst << ": " << small << " then " << large;
    }
}

// A declaration conforming to many unrelated UTIs makes the linking compare each pair of them: what it remembers of
// those answers is bounded by the registry's size, as its ancestor sets are.
TEST_F(VUTIManagerTest, ManyParentsOfOneDeclarationKeepTheLinkingMemoryBounded) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the count of the linking's answers (VELA_TEST_SEAMS)";
#endif
    constexpr int kParents = 1500;
    std::string declarations;
    std::vector<std::string> parents;
    for (int i = 1; i <= kParents; ++i) {
        parents.push_back("com.example.p" + std::to_string(i));
        declarations += Declaration(parents.back(), "", {});
    }
    declarations += Declaration("com.example.child", "", parents);
    VUTIManager::sLinkEntriesPeak = 0;
    ASSERT_TRUE(Load("wide.plist", PropertyList(declarations)));
    EXPECT_TRUE(Find("com.example.child")->ConformsToIdentifier(VString("com.example.p1500")));
    // The memo's budget is 4 entries a registered UTI and 4,096 more; one look-up may pass it by one UTI's parents.
    EXPECT_LE(VUTIManager::sLinkEntriesPeak.load(), 4 * int64(fManager->GetRegistry().size()) + 4096 + 2 * kParents);
}

// One declaration conforming to many UTIs, unrelated or each conforming to the next (named from either end first):
// each parent is weighed against what the declaration already lies below by look-ups, not against each parent
// linked before it, so the steps of linking grow with the parents (10 times the parents, at most 20 times the
// steps), and the answers stay: every unrelated parent is linked, and of a chain only the first named, as the
// others share an ancestor with it.
TEST_F(VUTIManagerTest, ManyParentsOfOneDeclarationLinkInNearLinearWork) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the link step count (VELA_TEST_SEAMS)";
#endif
    enum class Shape { kUnrelated, kChainedUp, kChainedDown };
    auto parent = [](int i) { return "com.example.p" + std::to_string(1000000 + i); };
    auto load = [&](Shape shape, int k) {
        std::string declarations;
        std::vector<std::string> parents;
        for (int i = 1; i <= k; ++i) {
            std::vector<std::string> above;
            if (shape == Shape::kChainedUp && i < k) above.push_back(parent(i + 1));
            if (shape == Shape::kChainedDown && i > 1) above.push_back(parent(i - 1));
            declarations += Declaration(parent(i), "", above);
            parents.push_back(parent(i));
        }
        declarations += Declaration("com.example.z.child", "", parents);
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VUTIManager::sLinkSteps = 0;
        EXPECT_TRUE(Load("parents.plist", PropertyList(declarations)));
        const int64 steps = VUTIManager::sLinkSteps.load();
        const VUTI::Map& linked = Find("com.example.z.child")->GetParentUTIsMap();
        size_t placeholders = 0;
        for (const auto& [identifier, uti] : linked)
            placeholders += uti->IsTemporary() ? 1 : 0;
        EXPECT_EQ(placeholders, shape == Shape::kUnrelated ? 0u : size_t(k - 1)) << k;
        EXPECT_FALSE(linked.at(VString(parent(1).c_str()))->IsTemporary()) << k;
        EXPECT_EQ(Find("com.example.z.child")->ConformsToIdentifier(VString(parent(k / 2).c_str())),
                  shape != Shape::kChainedDown)
            << k;
        return std::max<int64>(steps, 1);
    };
    for (Shape shape : {Shape::kUnrelated, Shape::kChainedUp, Shape::kChainedDown}) {
        const int64 small = load(shape, 300);
        const int64 large = load(shape, 3000);
        EXPECT_LE(large, small * 20) << int(shape) << ": " << small << " then " << large;
    }
}

// Linking follows the links made earlier in the same round: "d.q" gets the root as parent between the links of
// "c1" and "e2", so "e2", below the root already through "b.parent", is not linked to "d.q" while "c1" was.
TEST_F(VUTIManagerTest, AncestorsGainedDuringLinkingCountForTheLaterLinks) {
    const std::string root = "com.example.a.root";
    const std::string parent = "com.example.b.parent";
    const std::string q = "com.example.d.q";
    ASSERT_TRUE(
        Load("order.plist", PropertyList(Declaration(root, "", {}) + Declaration(parent, "", {root}) +
                                         Declaration("com.example.c1", "", {parent, q}) + Declaration(q, "", {root}) +
                                         Declaration("com.example.e2", "", {parent, q}))));
    auto linkedTo = [&](const char* child, const std::string& target) {
        const VUTI::Map& parents = Find(child)->GetParentUTIsMap();
        const auto found = parents.find(VString(target.c_str()));
        return found != parents.end() && !found->second->IsTemporary();
    };
    EXPECT_TRUE(linkedTo("com.example.c1", q));
    EXPECT_TRUE(linkedTo(q.c_str(), root));
    EXPECT_TRUE(linkedTo("com.example.e2", parent));
    EXPECT_FALSE(linkedTo("com.example.e2", q));
}

// Shapes whose declarations share ancestors, each named from its top down or from its bottom up: linking costs
// steps that grow with the declarations (10 times as many, at most 20 times the steps), not with the ancestors each
// one has (a ladder of 3,000 rungs took millions of steps), and the top stays above the bottom.
TEST_F(VUTIManagerTest, DeclarationsSharingAncestorsLinkInLinearWork) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the link step count (VELA_TEST_SEAMS)";
#endif
    struct Shape {
        const char* name;
        // The declarations of size n, named by id(prefix, i); and the bottom and the top that it must conform to.
        std::function<std::string(int n, const std::function<std::string(const char*, int)>& id)> declarations;
        std::pair<const char*, int> bottom;
        std::pair<const char*, int> top;
    };
    auto ladder = [](bool oneRoot) {
        return [oneRoot](int n, const std::function<std::string(const char*, int)>& id) {
            std::string xml = Declaration(id("t", 0), "", {}) +
                              Declaration(id("t", 1), "", oneRoot ? Parents{id("t", 0)} : Parents{});
            for (int i = 2; i <= n; ++i)
                xml += Declaration(id("t", i), "", {id("t", i - 1), id("t", i - 2)});
            return xml;
        };
    };
    const Shape shapes[] = {
        // Each rung conforms to the two before it.
        {"ladder from one root", ladder(true), {"t", -1}, {"t", 0}},
        {"ladder from two roots", ladder(false), {"t", -1}, {"t", 1}},
        // Two sides of each diamond conform to the bottom of the one above.
        {"stacked diamonds",
         [](int n, const auto& id) {
             std::string xml = Declaration(id("m", 0), "", {});
             for (int i = 1; i <= n; ++i)
                 xml += Declaration(id("l", i), "", {id("m", i - 1)}) + Declaration(id("r", i), "", {id("m", i - 1)}) +
                        Declaration(id("m", i), "", {id("l", i), id("r", i)});
             return xml;
         },
         {"m", -1},
         {"m", 0}},
        // Many declarations conforming to the same two roots, and one conforming to all of them.
        {"wide diamond",
         [](int n, const auto& id) {
             std::string xml = Declaration(id("a", 0), "", {}) + Declaration(id("a", 1), "", {});
             Parents all;
             for (int i = 1; i <= n; ++i) {
                 xml += Declaration(id("w", i), "", {id("a", 0), id("a", 1)});
                 all.push_back(id("w", i));
             }
             return xml + Declaration(id("z", 0), "", all);
         },
         {"z", 0},
         {"a", 1}},
        // A chain whose every link also conforms to a root of its own.
        {"comb",
         [](int n, const auto& id) {
             std::string xml = Declaration(id("c", 0), "", {});
             for (int i = 1; i <= n; ++i)
                 xml += Declaration(id("z", i), "", {}) + Declaration(id("c", i), "", {id("c", i - 1), id("z", i)});
             return xml;
         },
         {"c", -1},
         {"c", 0}},
    };
    auto load = [&](const Shape& shape, int n, bool topFirst) {
        auto id = [&](const char* prefix, int i) {
            char text[48];
            std::snprintf(text, sizeof text, "com.example.%s%07d", prefix, topFirst ? i : n - i);
            return std::string(text);
        };
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VUTIManager::sLinkSteps = 0;
        EXPECT_TRUE(Load("shape.plist", PropertyList(shape.declarations(n, id))));
        const int64 steps = VUTIManager::sLinkSteps.load();
        const std::string bottom = id(shape.bottom.first, shape.bottom.second < 0 ? n : shape.bottom.second);
        const std::string top = id(shape.top.first, shape.top.second);
        EXPECT_TRUE(Find(bottom.c_str())->ConformsToIdentifier(VString(top.c_str()))) << n;
        EXPECT_FALSE(Find(top.c_str())->ConformsToIdentifier(VString(bottom.c_str()))) << n;
        return std::max<int64>(steps, 1);
    };
    for (const Shape& shape : shapes) {
        for (bool topFirst : {true, false}) {
            SCOPED_TRACE(std::string(shape.name) + (topFirst ? ", top first" : ", bottom first"));
            const int64 small = load(shape, 300, topFirst);
            const int64 large = load(shape, 3000, topFirst);
            EXPECT_LE(large, small * 20) << small << " then " << large;
        }
    }
}

// Questions asked of a registry holding a ladder (each rung conforming to the two before it and carrying a tag of
// its own, the first one also the tag asked for): each costs work that grows with the registry (10 times the rungs,
// at most 20 times the comparisons), not with the ancestors of each of its UTIs.
TEST_F(VUTIManagerTest, QuestionsAboutALadderTakeLinearWork) {
    VRefPtr<test::CountingCollator> collator = VRefPtr<test::CountingCollator>::Adopt(new test::CountingCollator);
    VRefPtr<VIntlMgr> intl = VRefPtr<VIntlMgr>::Adopt(new VIntlMgr(collator.Get()));
    StCurrentIntlMgr scope(intl.Get());
    auto id = [](int i) { return "com.example.t" + std::to_string(1000000 + i); };
    auto tags = [](const std::string& tag) {
        return std::string("<key>") + VUTIManager::kTagExtension + "</key><array><string>" + tag + "</string></array>";
    };
    auto load = [&](int n) {
        std::string declarations = Declaration(id(0), "", {}, tags("lad")) + Declaration(id(1), "", {id(0)}) +
                                   Declaration("com.example.z.lone", "", {});
        for (int i = 2; i <= n; ++i)
            declarations += Declaration(id(i), "", {id(i - 1), id(i - 2)}, tags("r" + std::to_string(i)));
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        ASSERT_TRUE(Load("ladder.plist", PropertyList(declarations)));
    };
    struct Question {
        const char* name;
        std::function<void(int n)> ask;
    };
    const Question questions[] = {
        {"is the lone UTI below the last rung or an ancestor of it",
         [&](int n) { EXPECT_FALSE(Find(id(n).c_str())->IsChildOrChildOfAParent(*Find("com.example.z.lone"))); }},
        {"every UTI carrying the tag",
         [&](int n) {
             std::vector<VUTI*>* all = fManager->UTTypeCreateAllIdentifiersForTag(VString(VUTIManager::kTagExtension),
                                                                                  VString("lad"), VString());
             ASSERT_NE(all, nullptr);
             EXPECT_EQ(all->size(), size_t(n + 1));
             for (VUTI* uti : *all)
                 uti->Release();
             delete all;
         }},
        {"the UTI preferred for the tag",
         [&](int) { EXPECT_EQ(Preferred(VUTIManager::kTagExtension, "lad", id(0).c_str()), id(0)); }},
        {"whether the last rung conforms",
         [&](int n) { EXPECT_TRUE(Find(id(n).c_str())->ConformsToIdentifier(VString(id(0).c_str()))); }}};
    for (const Question& question : questions) {
        SCOPED_TRACE(question.name);
        auto work = [&](int n) {
            load(n);
            const uint64 before = collator->fWork;
            question.ask(n);
            return std::max<uint64>(collator->fWork - before, 1);
        };
        const uint64 small = work(300);
        const uint64 large = work(3000);
        EXPECT_LE(large, small * 20) << small << " then " << large;
    }
}

// The questions about every UTI against what each UTI's own walk up answers, on small random declarations with
// tags: the UTIs whose ancestors carry a tag, the preferred one (with and without a UTI it must conform to), and
// whether one UTI lies below another or below one of its ancestors.
TEST_F(VUTIManagerTest, QuestionsAboutAllUTIsAnswerAsEachUTIsWalk) {
    std::mt19937 random(54);
    auto id = [](int i) { return (i % 3 == 0 ? "public.n" : "com.example.n") + std::to_string(100 + i); };
    const char* const tagsAsked[] = {"e0", "e1", "e2"};
    for (int round = 0; round < 100; ++round) {
        const int count = 2 + int(random() % 20);
        std::string declarations;
        for (int i = 0; i < count; ++i) {
            Parents parents;
            for (int k = int(random() % 4); k > 0; --k)
                parents.push_back(id(int(random() % count)));
            std::string tags;
            if (random() % 3 == 0)
                tags = std::string("<key>") + VUTIManager::kTagExtension + "</key><string>" + tagsAsked[random() % 3] +
                       "</string>";
            declarations += Declaration(id(i), "", parents, tags);
        }
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        ASSERT_TRUE(Load("random.plist", PropertyList(declarations)));
        for (const char* tag : tagsAsked) {
            std::vector<std::string> expected;
            std::vector<VUTI*> candidates;
            for (const auto& [identifier, uti] : fManager->GetRegistry()) {
                VRefPtr<VUTI> found = VRefPtr<VUTI>::Adopt(uti->GetHighestParentThatConformsToExtension(VString(tag)));
                if (!found) continue;
                expected.push_back(Utf8(identifier));
                if (std::find(candidates.begin(), candidates.end(), found.Get()) == candidates.end())
                    candidates.push_back(found.Get());
            }
            std::vector<VUTI*>* all = fManager->UTTypeCreateAllIdentifiersForTag(VString(VUTIManager::kTagExtension),
                                                                                 VString(tag), VString());
            std::vector<std::string> got;
            for (VUTI* uti : *all) {
                got.push_back(Utf8(uti->GetIdentifier()));
                uti->Release();
            }
            delete all;
            ASSERT_EQ(got, expected) << "round " << round << ", " << tag;
            for (const std::string& conformingTo : {std::string(), id(int(random() % count))}) {
                std::string preferred = "(none)";
                bool anyPublic = false;
                for (VUTI* candidate : candidates)
                    anyPublic =
                        anyPublic ||
                        (candidate->IsPublic() &&
                         (conformingTo.empty() || candidate->ConformsToIdentifier(VString(conformingTo.c_str()))));
                for (VUTI* candidate : candidates) {
                    if (!conformingTo.empty() && !candidate->ConformsToIdentifier(VString(conformingTo.c_str())))
                        continue;
                    if (anyPublic && !candidate->IsPublic()) continue;
                    preferred = Utf8(candidate->GetIdentifier());
                    break;
                }
                ASSERT_EQ(Preferred(VUTIManager::kTagExtension, tag, conformingTo.c_str()), preferred)
                    << "round " << round << ", " << tag << ", " << conformingTo;
            }
        }
        for (int k = 0; k < 5; ++k) {
            const VUTI* from = Find(id(int(random() % count)).c_str());
            const VUTI* other = Find(id(int(random() % count)).c_str());
            bool expected = false;
            std::vector<const VUTI*> pending{from};
            std::set<const VUTI*> seen{from};
            while (!pending.empty()) {
                const VUTI* uti = pending.back();
                pending.pop_back();
                expected = expected || uti->IsChild(*other);
                for (const auto& [identifier, parent] : uti->GetParentUTIsMap())
                    if (!parent->IsTemporary() && seen.insert(parent).second) pending.push_back(parent);
            }
            ASSERT_EQ(from->IsChildOrChildOfAParent(*other), expected) << "round " << round;
        }
    }
}

// Declarations each naming three targets at random, loops and all, for which the linking knows no shortcut: past
// the budget of steps the registry's size gives it, the file is refused in words and nothing changes, neither the
// declarations of an earlier file nor their placeholders.
TEST_F(VUTIManagerTest, LinkingPastItsBudgetIsRefusedAndChangesNothing) {
    auto id = [](int i) { return "com.example.r" + std::to_string(1000000 + i); };
    ASSERT_TRUE(Load("first.plist", PropertyList(Declaration("com.example.a.first", "", {id(0)}))));
    constexpr int kCount = 10000;
    std::mt19937 random(7);
    std::string declarations;
    for (int i = 0; i < kCount; ++i)
        declarations += Declaration(
            id(i), "", {id(int(random() % kCount)), id(int(random() % kCount)), id(int(random() % kCount))});
    test::RecordingRaiser raised;
    StErrorContextInstaller errors(false);
    EXPECT_FALSE(Load("random.plist", PropertyList(declarations)));
    EXPECT_EQ(errors.GetLastError(), VE_UTI_LINKING_OVER_BUDGET);
    const std::vector<test::RecordingRaiser::Raised> all = raised.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().code, VE_UTI_LINKING_OVER_BUDGET);
    ASSERT_EQ(all.back().params.size(), 1u);
    EXPECT_EQ(all.back().params[0].first, "reason");
    EXPECT_NE(all.back().params[0].second.find(u"steps"), std::u16string::npos);
    ASSERT_EQ(fManager->GetRegistry().size(), 1u);
    EXPECT_EQ(Find(id(0).c_str()), nullptr);
    const VUTI::Map& parents = Find("com.example.a.first")->GetParentUTIsMap();
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_TRUE(parents.begin()->second->IsTemporary());
}

// The linking against the rule it follows, applied naively on small random declarations read in two files: in
// identifier order, each declaration takes each declared target it names, in identifier order, unless the two
// already are one or share an ancestor (the target then stays a placeholder, and is weighed again at the next file).
TEST_F(VUTIManagerTest, LinkingFollowsItsRuleOnRandomDeclarations) {
    std::mt19937 random(53);
    auto id = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "com.example.n%03d", i);
        return std::string(text);
    };
    for (int round = 0; round < 300; ++round) {
        const int count = 2 + int(random() % 23);
        // The file each UTI is declared in (0 or 1; 2: never), and the targets it names.
        std::vector<int> file(count);
        std::vector<std::set<int>> named(count);
        for (int i = 0; i < count; ++i) {
            file[i] = int(random() % 5) < 2 ? 0 : int(random() % 4) < 3 ? 1 : 2;
            for (int k = int(random() % 5); k > 0; --k)
                named[i].insert(int(random() % count));
        }
        std::vector<std::set<int>> linked(count), pending = named;
        auto ancestorsOrSelf = [&](int start) {
            std::set<int> seen{start};
            std::vector<int> todo{start};
            while (!todo.empty()) {
                const int uti = todo.back();
                todo.pop_back();
                for (int parent : linked[uti])
                    if (seen.insert(parent).second) todo.push_back(parent);
            }
            return seen;
        };
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        for (int load = 0; load < 2; ++load) {
            std::string declarations;
            for (int i = 0; i < count; ++i)
                if (file[i] == load)
                    declarations += Declaration(id(i), "", [&] {
                        Parents names;
                        for (int parent : named[i])
                            names.push_back(id(parent));
                        return names;
                    }());
            ASSERT_TRUE(Load("random.plist", PropertyList(declarations)));
            for (int child = 0; child < count; ++child) {
                if (file[child] > load) continue;
                for (int parent : std::set<int>(pending[child])) {
                    if (parent == child || file[parent] > load) continue;
                    const std::set<int> above = ancestorsOrSelf(parent);
                    bool share = false;
                    for (int uti : ancestorsOrSelf(child))
                        share = share || above.contains(uti);
                    if (share) continue;
                    linked[child].insert(parent);
                    pending[child].erase(parent);
                }
            }
            for (int child = 0; child < count; ++child) {
                if (file[child] > load) continue;
                std::set<int> gotLinked, gotPending;
                for (const auto& [identifier, parent] : Find(id(child).c_str())->GetParentUTIsMap())
                    (parent->IsTemporary() ? gotPending : gotLinked).insert(std::stoi(Utf8(identifier).substr(13)));
                ASSERT_EQ(gotLinked, linked[child]) << "round " << round << ", file " << load << ", " << id(child);
                ASSERT_EQ(gotPending, pending[child]) << "round " << round << ", file " << load << ", " << id(child);
            }
        }
    }
}

// A declaration's tags are stored once each: a long list of them is read in work that grows with its length.
TEST_F(VUTIManagerTest, LongTagListsAreReadInLinearWork) {
    VRefPtr<test::CountingCollator> collator = VRefPtr<test::CountingCollator>::Adopt(new test::CountingCollator);
    VRefPtr<VIntlMgr> intl = VRefPtr<VIntlMgr>::Adopt(new VIntlMgr(collator.Get()));
    StCurrentIntlMgr scope(intl.Get());
    auto load = [&](int count) {
        std::string tags = std::string("<key>") + VUTIManager::kTagExtension + "</key><array>";
        for (int i = 0; i < count; ++i)
            tags += "<string>e" + std::to_string(i) + "</string><string>E" + std::to_string(i) + "</string>";
        fManager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        const uint64 before = collator->fWork;
        EXPECT_TRUE(Load("tags.plist", PropertyList(Declaration("com.example.many", "", {}, tags + "</array>"))));
        const uint64 work = collator->fWork - before;
        EXPECT_EQ(Find("com.example.many")->GetExtensionsVector().size(), size_t(count));
        return std::max<uint64>(work, 1);
    };
    const uint64 small = load(1000);
    const uint64 large = load(5000);
    EXPECT_LE(large, small * 10) << small << " then " << large;
}

} // namespace
} // namespace vela
