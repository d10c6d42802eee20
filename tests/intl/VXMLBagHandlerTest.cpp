#include "intl/VXMLBagHandler.h"

#include "core/VErrorContext.h"
#include "core/VTask.h"
#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/VPtrStream.h"
#include "files/platform/XPosixFaults.h"
#include "intl/IXMLDomWrapper.h"
#include "support/BagTestSupport.h"
#include "support/PeakMemory.h"
#include "support/RecordingRaiser.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"
#include "values/VBagArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vela {
namespace {

using test::BagRef;
using test::NewBag;

std::string Xml(const VValueBag& bag, const char* name) {
    VString text;
    EXPECT_EQ(bag.DumpXML(text, VString(name), false), VE_OK);
    std::string out;
    for (int32 i = 0; i < text.GetLength(); ++i)
        out += char(text.GetCPointer()[i]);
    return out;
}

// The bag as DumpXML writes it, other units than ASCII as \uXXXX.
std::string Dumped(const VValueBag& bag) {
    VString text;
    EXPECT_EQ(bag.DumpXML(text, VString("r"), false), VE_OK);
    return test::Utf8(text);
}

VString Attribute(const VValueBag& bag, const char* name) {
    VString value;
    EXPECT_TRUE(bag.GetString(StPackedDictionaryKey(name), value)) << name;
    return value;
}

VError Load(const std::string& xml, const char* name, VValueBag& bag, uint32 options = 0) {
    return LoadBagFromXML(xml.data(), xml.size(), VString(name), bag, options);
}

// The bag the updater writes into the new bundle.
BagRef ServerLinkBag() {
    BagRef bag = NewBag();
    bag->SetBool("is_remote", true);
    bag->SetString("server_database_name", VString(u"Caf\u00E9 & <Co>"));
    bag->SetString("server_path", VString("10.0.0.7:19812"));
    bag->SetString("cache_folder_name", VString(""));
    bag->SetBool("remote_shared_resources", false);
    return bag;
}

class VXMLBagHandlerTest : public test::TestProcessFixture {};

TEST_F(VXMLBagHandlerTest, ServerLinkFileReadsBack) {
    BagRef written = ServerLinkBag();
    VString text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    ASSERT_EQ(written->DumpXML(text, VString("database_shortcut"), false), VE_OK);
    std::string utf8;
    {
        VMemoryBuffer<1024, 2, 1048576> buffer;
        ASSERT_TRUE(text.ToBuffer(buffer, VTC_UTF_8));
        utf8.assign(static_cast<const char*>(buffer.GetDataPtr()), buffer.GetDataSize());
    }
    EXPECT_EQ(utf8, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
                    "server_database_name=\"Caf\xC3\xA9 &amp; &lt;Co&gt;\" server_path=\"10.0.0.7:19812\" "
                    "cache_folder_name=\"\" remote_shared_resources=\"false\"/>");

    BagRef read = NewBag();
    ASSERT_EQ(Load(utf8, "database_shortcut", *read), VE_OK);
    ASSERT_EQ(read->GetAttributesCount(), 5);
    bool remote = false;
    EXPECT_TRUE(read->GetBool("is_remote", remote));
    EXPECT_TRUE(remote);
    EXPECT_TRUE(Attribute(*read, "server_database_name").EqualToStringRaw(VString(u"Caf\u00E9 & <Co>")));
    EXPECT_TRUE(Attribute(*read, "server_path").EqualToStringRaw(VString("10.0.0.7:19812")));
    EXPECT_TRUE(Attribute(*read, "cache_folder_name").IsEmpty());
    EXPECT_TRUE(read->GetBool("remote_shared_resources", remote));
    EXPECT_FALSE(remote);
    // Attributes come back as texts, in document order.
    VString name;
    read->GetNthAttribute(3, &name);
    EXPECT_TRUE(name.EqualToStringRaw(VString("server_path")));
}

// A tree with repeated names, nesting, character data that needs a section and names beyond ASCII, all
// attributes texts so that it reads back equal.
BagRef Tree() {
    BagRef root = NewBag();
    root->SetString("title", VString(u"quote \" apostrophe ' tab\there"));
    for (const char* id : {"1", "2", "3"}) {
        BagRef item = NewBag();
        item->SetString("id", VString(id));
        root->AddElement("item", item.Get());
    }
    BagRef note = NewBag();
    note->AppendToCData(VString("a]]>b <markup> & more\nsecond line"));
    BagRef deeper = NewBag();
    deeper->SetString(StPackedDictionaryKey(VString(u"\u00E9l\u00E8ve")), VString(u"\u4E2D\u6587"));
    note->AddElement("deeper", deeper.Get());
    root->AddElement("note", note.Get());
    return root;
}

// A load raises the task's two load counters only while it runs, whether the document is read or refused.
TEST_F(VXMLBagHandlerTest, LoadsLeaveTheTaskCountersAsTheyFoundThem) {
    VTask* task = VTask::GetCurrent();
    ASSERT_NE(task, nullptr);
    StBagXMLLoad outer; // a load inside another load: the outer one's counts stay
    for (const char* xml : {"<root a=\"1\"/>", "<root><unclosed></root>", ""}) {
        BagRef bag = NewBag();
        Load(xml, "root", *bag);
        EXPECT_EQ(task->GetXMLParseDepth(), 1) << xml;
        EXPECT_EQ(task->GetBagLoadDepth(), 1) << xml;
    }
}

TEST_F(VXMLBagHandlerTest, StreamEnvelopeRoundTrip) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap);
        BagRef written = Tree();
        VPtrStream stream;
        stream.SetNeedSwap(swap);
        ASSERT_EQ(stream.OpenWriting(), VE_OK);
        ASSERT_EQ(WriteBagToStreamInXML(*written, &stream), VE_OK);
        stream.CloseWriting();

        ASSERT_EQ(stream.OpenReading(), VE_OK);
        BagRef read = NewBag();
        ASSERT_EQ(ReadBagFromStreamInXML(*read, &stream), VE_OK);
        EXPECT_TRUE(read->EqualTo(*written)) << Xml(*read, "bag") << "\n" << Xml(*written, "bag");
        ASSERT_EQ(read->GetElements("item")->GetCount(), 3);
        EXPECT_TRUE(Attribute(*read->GetElements("item")->GetNth(3), "id").EqualToStringRaw(VString("3")));
    }
}

TEST_F(VXMLBagHandlerTest, WrittenBagsReadBackTheSameWithOrWithoutIndentation) {
    for (bool indented : {false, true}) {
        SCOPED_TRACE(indented);
        BagRef written = Tree();
        VString text;
        ASSERT_EQ(written->DumpXML(text, VString("root"), indented), VE_OK);
        BagRef read = NewBag();
        ASSERT_EQ(LoadBagFromXML(text, VString("root"), *read, 0), VE_OK);
        EXPECT_TRUE(read->EqualTo(*written)) << Xml(*read, "root");
        // And again: nothing grows from one round to the next.
        VString again;
        ASSERT_EQ(read->DumpXML(again, VString("root"), indented), VE_OK);
        EXPECT_TRUE(again.EqualToStringRaw(text));
    }
}

TEST_F(VXMLBagHandlerTest, WhiteSpaceIsLeftOutOnlyBesideChildElements) {
    struct Case {
        const char* xml;
        const char16_t* text; // null: no character data
    } cases[] = {
        {"<r>  </r>", u"  "},         {"<r>\n<c/>\n\t<c/>\n</r>", nullptr}, {"<r>\n<c/> x </r>", u" x "},
        {"<r> x <c/>\n</r>", u" x "}, {"<r>a<c/>\n<c/>b</r>", u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        BagRef bag = NewBag();
        ASSERT_EQ(Load(c.xml, "r", *bag), VE_OK);
        VString text;
        const bool has = bag->GetString(VValueBag::CDataAttributeName(), text);
        EXPECT_EQ(has, c.text != nullptr);
        if (c.text != nullptr) {
            EXPECT_TRUE(text.EqualToStringRaw(VString(c.text)));
        }
    }
}

TEST_F(VXMLBagHandlerTest, AnOlderErrorOnTheTaskDoesNotFailAGoodRead) {
    VPtrStream stream;
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    ASSERT_EQ(WriteBagToStreamInXML(*Tree(), &stream), VE_OK);
    stream.CloseWriting();
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    StErrorContextInstaller errors(false);
    _ThrowError(VE_UNIMPLEMENTED); // unrelated, earlier
    BagRef read = NewBag();
    EXPECT_EQ(ReadBagFromStreamInXML(*read, &stream), VE_OK);
    EXPECT_TRUE(read->EqualTo(*Tree()));
}

TEST_F(VXMLBagHandlerTest, AnotherEnvelopeVersionReadsNothing) {
    VPtrStream stream;
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    stream.PutLong(2);
    stream.PutLong(12345);
    stream.CloseWriting();
    ASSERT_EQ(stream.OpenReading(), VE_OK);
    BagRef bag = Tree();
    BagRef before = BagRef::Adopt(bag->Clone());
    EXPECT_EQ(ReadBagFromStreamInXML(*bag, &stream), VE_OK);
    EXPECT_EQ(stream.GetPos(), 4);
    EXPECT_TRUE(bag->EqualTo(*before));

    VPtrStream truncated;
    ASSERT_EQ(truncated.OpenWriting(), VE_OK);
    truncated.PutLong(1);
    truncated.CloseWriting();
    ASSERT_EQ(truncated.OpenReading(), VE_OK);
    EXPECT_NE(ReadBagFromStreamInXML(*bag, &truncated), VE_OK);
    EXPECT_TRUE(bag->EqualTo(*before));
}

TEST_F(VXMLBagHandlerTest, ElementNameDecidesWhatIsRead) {
    struct Case {
        const char* expected;
        const char* xml;
        int32 attributes;
    } cases[] = {
        {"", "<anything a=\"1\"/>", 1},
        {"root", "<root a=\"1\" b=\"2\"/>", 2},
        {"root", "<ROOT a=\"1\"/>", 1}, // the name is compared without regard to case
        {"root", "<other a=\"1\"/>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        BagRef bag = NewBag();
        EXPECT_EQ(Load(c.xml, c.expected, *bag), VE_OK);
        EXPECT_EQ(bag->GetAttributesCount(), c.attributes);
    }
}

TEST_F(VXMLBagHandlerTest, CharacterDataInPiecesIsJoined) {
    BagRef bag = NewBag();
    ASSERT_EQ(Load("<r>one &amp; two<![CDATA[ <three> ]]>four<c/>five</r>", "r", *bag), VE_OK);
    VString text;
    ASSERT_TRUE(bag->GetString(VValueBag::CDataAttributeName(), text));
    EXPECT_TRUE(text.EqualToStringRaw(VString("one & two <three> fourfive")));
    EXPECT_EQ(bag->GetElements("c")->GetCount(), 1);
}

TEST_F(VXMLBagHandlerTest, TheDOMGivesWhatEntityReferencesHoldAsTheBagReaderDoes) {
    // The DOM keeps entity references as nodes, and its replay left them out with all they hold: "x &e; y" read as
    // "x  y", an element an entity holds was lost.
    const struct {
        const char* xml;
        const char* dumped; // the bag both read, as DumpXML writes it
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"E&#233;\"><!ENTITY k \"<k>in</k>\">]><r><a>x &e; y</a><b>&e;</b><c>&k;</c></r>",
         "<r>\n<a>x E\\u00E9 y</a>\n<b>E\\u00E9</b>\n<c>\n<k>in</k></c></r>"},
        // As DocBook declares its characters, pasted into the internal subset.
        {"<!DOCTYPE r [<!ENTITY eacute \"&#x000E9;\"><!ENTITY mdash \"&#x2014;\">]>"
         "<r><title>Caf&eacute; &mdash; notes</title></r>",
         "<r>\n<title>Caf\\u00E9 \\u2014 notes</title></r>"},
        // Nested references, an element that holds one, white space beside an element an entity holds.
        {"<!DOCTYPE r [<!ENTITY e \"E\"><!ENTITY i \"<i n='1'>&e;</i> &e;\"><!ENTITY o \" [&i;] \">]>"
         "<r><t>&o;</t><u>&o;&o;<v/> </u></r>",
         "<r>\n<t>\n<i n=\"1\">E</i> [ E] </t>\n<u>\n<i n=\"1\">E</i>\n<i n=\"1\">E</i>\n<v/> [ E]  [ E] </u></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        BagRef read = NewBag();
        ASSERT_EQ(Load(c.xml, "r", *read, VXMLParser::kValidateNever), VE_OK);
        EXPECT_EQ(Dumped(*read), c.dumped);
        VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(c.xml, std::strlen(c.xml));
        ASSERT_NE(document, nullptr);
        BagRef fromDOM = NewBag();
        EXPECT_EQ(ReadBagFromDomXML(
                      IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(document)), *fromDOM),
                  VE_OK);
        IXMLDomWrapper::ReleaseNode(document);
        EXPECT_EQ(Dumped(*fromDOM), c.dumped);
    }
}

TEST_F(VXMLBagHandlerTest, ABagWithContentReceivesTheDocumentWhole) {
    BagRef bag = NewBag();
    bag->SetString("kept", VString("k"));
    bag->SetString("a", VString("old"));
    bag->AppendToCData(VString("before "));
    bag->AddElement("c", NewBag().Get());
    ASSERT_EQ(Load("<r a=\"new\">after<c x=\"1\"/></r>", "r", *bag), VE_OK);
    EXPECT_TRUE(Attribute(*bag, "kept").EqualToStringRaw(VString("k")));
    EXPECT_TRUE(Attribute(*bag, "a").EqualToStringRaw(VString("new")));
    VString text;
    ASSERT_TRUE(bag->GetString(VValueBag::CDataAttributeName(), text));
    EXPECT_TRUE(text.EqualToStringRaw(VString("before after")));
    ASSERT_EQ(bag->GetElements("c")->GetCount(), 2);
    EXPECT_TRUE(Attribute(*bag->GetElements("c")->GetNth(2), "x").EqualToStringRaw(VString("1")));
}

std::string Nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml;
}

TEST_F(VXMLBagHandlerTest, MalformedInputNeverHalfFillsABag) {
    const std::string longName(300, 'n');
    struct Case {
        std::string xml;
        VError code;
    } cases[] = {
        {"<r a=\"1\"><c x=\"1\"/><d>text", VE_XML_FATAL_ERROR},          // cut short
        {"<r a=\"1\"><c/><c x=\"1\" x=\"2\"/></r>", VE_XML_FATAL_ERROR}, // attribute twice
        {"<r a=\"1\"><c/></r><r/>", VE_XML_FATAL_ERROR},                 // junk after the document
        {"<r a=\"1\">\x01</r>", VE_XML_FATAL_ERROR},                     // a character XML forbids
        {"<r a=\"1\"><" + longName + "/></r>", VE_INVALID_PARAMETER},    // a name no bag can hold
        {"<r a=\"1\" " + longName + "=\"v\"/>", VE_INVALID_PARAMETER},   // the same for an attribute
        {"<r a=\"1\">" + Nested(400) + "</r>", VE_INVALID_PARAMETER},    // deeper than bags go
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 60));
        for (bool withContent : {false, true}) {
            BagRef bag = NewBag();
            if (withContent) {
                bag->SetString("a", VString("old"));
                bag->AddElement("c", NewBag().Get());
            }
            BagRef before = BagRef::Adopt(bag->Clone());
            StErrorContextInstaller errors(false);
            EXPECT_EQ(Load(c.xml, "r", *bag), c.code);
            EXPECT_TRUE(bag->EqualTo(*before)) << Xml(*bag, "r");
        }
    }
}

// A name no bag can hold is refused in the words of every reader that fills bags: the name, and why.
TEST_F(VXMLBagHandlerTest, NamesTooLongForABagAreRefusedInWords) {
    const std::string longName(256, 'n');
    const std::u16string why = u"a bag name holds at most 255 bytes of UTF-8, and this one takes 256";
    for (const std::string& xml : {"<r><" + longName + "/></r>", "<r " + longName + "=\"v\"/>"}) {
        SCOPED_TRACE(xml.substr(0, 6));
        test::RecordingRaiser raised;
        StErrorContextInstaller errors(false);
        BagRef bag = NewBag();
        EXPECT_EQ(Load(xml, "r", *bag), VE_INVALID_PARAMETER);
        const std::vector<test::RecordingRaiser::Raised> all = raised.All();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0].code, VE_INVALID_PARAMETER);
        EXPECT_EQ(all[0].params, (std::vector<std::pair<std::string, std::u16string>>{
                                     {"p1", std::u16string(longName.begin(), longName.end())}, {"p2", why}}));
    }
}

TEST_F(VXMLBagHandlerTest, ErrorsTheParserReadsOnAfterKeepWhatWasRead) {
    // Valid in form, not by its own grammar: the parser reports it and reads the document to its end.
    const std::string xml = "<!DOCTYPE r [<!ELEMENT r (c)*><!ELEMENT c EMPTY>]><r a=\"new\"><c/><d x=\"1\"/></r>";
    for (bool withContent : {false, true}) {
        SCOPED_TRACE(withContent);
        BagRef bag = NewBag();
        if (withContent) bag->SetString("kept", VString("k"));
        StErrorContextInstaller errors(false);
        EXPECT_EQ(Load(xml, "r", *bag, VXMLParser::kValidateAlways), VE_XML_ERROR);
        EXPECT_TRUE(Attribute(*bag, "a").EqualToStringRaw(VString("new")));
        ASSERT_NE(bag->GetElements("c"), nullptr);
        ASSERT_NE(bag->GetElements("d"), nullptr);
        EXPECT_TRUE(Attribute(*bag->GetElements("d")->GetNth(1), "x").EqualToStringRaw(VString("1")));
        EXPECT_EQ(bag->AttributeExists("kept"), withContent);
    }
}

TEST_F(VXMLBagHandlerTest, ADocumentOfManyErrorsLeavesAFewOnTheTask) {
    // Any grammar turns validation on: 500 elements each lacking 20 required attributes make 10,000 errors, of
    // which the caller's context receives the first and one more that says how many were not kept.
    const std::string xml = test::RepeatedAttributeDeclarationsDocument("#REQUIRED", 20, 500);
    StErrorContextInstaller errors(false);
    BagRef bag = NewBag();
    EXPECT_EQ(Load(xml, "r", *bag), VE_XML_ERROR);
    ASSERT_NE(bag->GetElements("e"), nullptr);
    EXPECT_EQ(bag->GetElements("e")->GetCount(), 500);
    EXPECT_EQ(errors.GetContext()->GetErrors().size(), XercesSupport::kKeptErrors + 1);
}

TEST_F(VXMLBagHandlerTest, TextThatEntitiesMakeIsBounded) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // 300 KB asking for 300 million characters of character data: refused with the parser's located error, the
    // parse within its bound of memory and the whole load never holding much more than the budget's 4 Mi
    // characters.
    const std::string xml = test::ExpandingEntityDocument(100000, 3000);
    BagRef bag = NewBag();
    StErrorContextInstaller errors(false);
    VError loaded = VE_OK;
    uint64 parsePeak = 0;
    uint64_t growth = 0;
    const bool measured = test::PeakResidentGrowth(
        [&] { parsePeak = test::ParseMemoryPeak([&] { loaded = Load(xml, "r", *bag, VXMLParser::kValidateAlways); }); },
        growth);
    EXPECT_EQ(loaded, VE_XML_FATAL_ERROR);
    EXPECT_LE(parsePeak, test::kSmallDocumentParseMemory);
    const auto& reported = errors.GetContext()->GetErrors();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back()->GetParameters()->GetProperty(VString("line")).GetNumber(), 1);
    EXPECT_GT(reported.back()->GetParameters()->GetProperty(VString("column")).GetNumber(), 1);

    // A document whose entities stay within the budget reads whole.
    BagRef fits = NewBag();
    ASSERT_EQ(Load(test::ExpandingEntityDocument(10, 3), "r", *fits, VXMLParser::kValidateAlways), VE_OK);
    VString text;
    ASSERT_TRUE(fits->GetString(VValueBag::CDataAttributeName(), text));
    EXPECT_EQ(text.GetLength(), 30);

    // The bag's side is not counted by the parse: the process's peak tells it.
    if (!measured) GTEST_SKIP() << test::UnmeasuredPeak();
    EXPECT_LT(growth, uint64_t(128) * 1024 * 1024);
}

TEST_F(VXMLBagHandlerTest, AttributesTheGrammarDefaultsAreChargedToTheTextBudget) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse's count of attributes (VELA_TEST_SEAMS)";
#endif
    // The parser gives each element every attribute its grammar defaults, empty, though the bag does not ask for
    // them: ten times the document asked for a hundred times the work, and read whole. Now past the budget it is
    // refused, the bag left as it was.
    BagRef fits = NewBag();
    const uint64 small = test::ParseAttributeWork(
        [&] { EXPECT_EQ(Load(test::RepeatedAttributeDeclarationsDocument("\"\"", 300, 300), "r", *fits), VE_OK); });
    ASSERT_NE(fits->GetElements("e"), nullptr);
    EXPECT_EQ(fits->GetElements("e")->GetCount(), 300);
    BagRef refused = NewBag();
    StErrorContextInstaller errors(false);
    const uint64 large = test::ParseAttributeWork([&] {
        EXPECT_EQ(Load(test::RepeatedAttributeDeclarationsDocument("\"\"", 3000, 3000), "r", *refused),
                  VE_XML_FATAL_ERROR);
    });
    EXPECT_TRUE(refused->IsEmpty());
    EXPECT_LE(large, small * 20) << small << " then " << large;
    EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "attributes"));
}

TEST_F(VXMLBagHandlerTest, CostlyGrammarsAreRefused) {
    // Read with the default options, which validate a document that declares a grammar, a content model of 28 KB
    // took 1.3 s and one of 112 KB 38 s, accepted. Now a grammar past the bounds is refused, located, the bag left
    // as it was; the largest grammar within them reads.
    for (const test::CostlyGrammarDocument& c : test::CostlyGrammarDocuments()) {
        SCOPED_TRACE(c.name);
        BagRef refused = NewBag();
        StErrorContextInstaller errors(false);
        EXPECT_EQ(Load(c.xml, "r", *refused), VE_XML_FATAL_ERROR);
        EXPECT_TRUE(refused->IsEmpty());
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "grammar"));
    }
    BagRef fits = NewBag();
    ASSERT_EQ(Load(test::LargestGrammarDocument(), "r", *fits), VE_OK);
    EXPECT_EQ(test::Utf8(Attribute(*fits, "x")), "v255");
}

TEST_F(VXMLBagHandlerTest, DeepButAllowedNestingReadsWhole) {
    BagRef bag = NewBag();
    ASSERT_EQ(Load("<r>" + Nested(200) + "</r>", "r", *bag), VE_OK);
    int depth = 0;
    for (VValueBag* b = bag.Get(); b->GetElements("e") != nullptr; b = b->GetElements("e")->GetNth(1))
        ++depth;
    EXPECT_EQ(depth, 200);
}

TEST(VXMLBagHandlerNoProcess, FailuresAreAnsweredWithoutATask) {
    BagRef bag = NewBag();
    EXPECT_EQ(Load("<r a=\"1\"><c>", "r", *bag), VE_XML_FATAL_ERROR);
    EXPECT_TRUE(bag->IsEmpty());
    EXPECT_EQ(Load("<r a=\"1\"/>", "r", *bag), VE_OK);
    EXPECT_EQ(bag->GetAttributesCount(), 1);
}

// ---- Files

class VXMLBagFileTest : public test::TestProcessFixture {
protected:
    VXMLBagFileTest() {
        char pattern[] = "/tmp/vela_bagxml_XXXXXX";
        fRoot = ::mkdtemp(pattern);
    }
    ~VXMLBagFileTest() override { std::filesystem::remove_all(fRoot); }

    std::string Posix(const char* name) const { return fRoot + "/" + name; }
    VRefPtr<VFile> File(const char* name) const {
        return VRefPtr<VFile>::Adopt(new VFile(VString(Posix(name).c_str()), FPS_POSIX));
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string fRoot;
};

TEST_F(VXMLBagFileTest, ServerLinkFileIsWrittenAndReadBack) {
    BagRef written = ServerLinkBag();
    VRefPtr<VFile> file = File("ZiduvozServer.Zolink");
    ASSERT_EQ(WriteBagToFileInXML(*written, VString("database_shortcut"), file.Get(), false), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("ZiduvozServer.Zolink")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
              "server_database_name=\"Caf\xC3\xA9 &amp; &lt;Co&gt;\" server_path=\"10.0.0.7:19812\" "
              "cache_folder_name=\"\" remote_shared_resources=\"false\"/>");

    BagRef read = NewBag();
    ASSERT_EQ(LoadBagFromXML(file.Get(), VString("database_shortcut"), *read, 0), VE_OK);
    EXPECT_TRUE(Attribute(*read, "server_database_name").EqualToStringRaw(VString(u"Caf\u00E9 & <Co>")));

    // Indented, a tree reads back the same from its file too.
    BagRef tree = Tree();
    ASSERT_EQ(WriteBagToFileInXML(*tree, VString("root"), file.Get(), true), VE_OK);
    BagRef treeRead = NewBag();
    ASSERT_EQ(LoadBagFromXML(file.Get(), VString("root"), *treeRead, 0), VE_OK);
    EXPECT_TRUE(treeRead->EqualTo(*tree));
}

TEST_F(VXMLBagFileTest, NothingIsWrittenWithoutAFileOrAnXMLForm) {
    EXPECT_EQ(WriteBagToFileInXML(*ServerLinkBag(), VString("r"), nullptr, false), VE_OK);
    std::ofstream(Posix("kept")) << "old";
    BagRef bad = NewBag();
    bad->SetString("not a name", VString("x"));
    StErrorContextInstaller errors(false);
    EXPECT_NE(WriteBagToFileInXML(*bad, VString("r"), File("kept").Get(), false), VE_OK);
    EXPECT_EQ(ReadBytes(Posix("kept")), "old");
}

TEST_F(VXMLBagFileTest, AFailedWriteLeavesNoPartialFile) {
    StErrorContextInstaller errors(false, true);
    StPosixFault full("pwrite", ENOSPC);
    EXPECT_NE(WriteBagToFileInXML(*ServerLinkBag(), VString("database_shortcut"), File("link").Get(), false), VE_OK);
    EXPECT_FALSE(std::filesystem::exists(Posix("link")));
    EXPECT_TRUE(std::filesystem::is_empty(fRoot));
}

// An existing file that cannot be opened (a read-only one) or a full disk: the old file stays whole, never
// emptied and never deleted.
TEST_F(VXMLBagFileTest, AFailedWriteKeepsThePreviousFile) {
    for (const char* op : {"open", "pwrite"}) {
        std::ofstream(Posix("link")) << "previous";
        StErrorContextInstaller errors(false, true);
        StPosixFault refused(op, std::string(op) == "open" ? EACCES : ENOSPC);
        EXPECT_NE(WriteBagToFileInXML(*ServerLinkBag(), VString("database_shortcut"), File("link").Get(), false),
                  VE_OK);
        EXPECT_EQ(ReadBytes(Posix("link")), "previous") << op;
    }
}

TEST_F(VXMLBagFileTest, FilesThatCannotBeReadOrParsedLeaveTheBag) {
    std::ofstream(Posix("broken.xml")) << "<r a=\"1\"><c>";
    std::ofstream(Posix("absolute.xml")) << "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + Posix("part.xml") + "\">]><r>&e;</r>";
    std::ofstream(Posix("part.xml")) << "<c x=\"from beside\"/>";
    StErrorContextInstaller errors(false);
    BagRef bag = NewBag();
    EXPECT_NE(LoadBagFromXML(File("missing.xml").Get(), VString("r"), *bag, 0), VE_OK);
    EXPECT_EQ(LoadBagFromXML(File("broken.xml").Get(), VString("r"), *bag, 0), VE_XML_FATAL_ERROR);
    EXPECT_TRUE(bag->IsEmpty());
    // An entity that cannot be read: a document may name one beside it relatively, not by its path.
    EXPECT_EQ(LoadBagFromXML(File("absolute.xml").Get(), VString("r"), *bag, VXMLParser::kValidateNever),
              VE_XML_FATAL_ERROR);
    EXPECT_TRUE(bag->IsEmpty());
}

// A book whose chapters are external entities beside it, the usual way to write one: what the document (or an
// entity read beside it) names relatively is read where it lies beneath the document's folder. Nothing else is: an
// identifier that climbs above that folder, an absolute path, a "file:" address, a link that leads out of it.
TEST_F(VXMLBagFileTest, WhatADocumentNamesBesideItIsReadBeneathItsFolder) {
    std::filesystem::create_directories(Posix("book/parts"));
    std::ofstream(Posix("book/book.xml")) << "<!DOCTYPE book [<!ENTITY one SYSTEM \"one.xml\">"
                                             "<!ENTITY two SYSTEM \"parts/../parts/two.xml\">]>"
                                             "<book><title>B</title>&one;&two;</book>";
    std::ofstream(Posix("book/one.xml")) << "<chapter><title>One</title></chapter>";
    std::ofstream(Posix("book/parts/two.xml")) << "<chapter><title>Two</title></chapter>";
    BagRef book = NewBag();
    ASSERT_EQ(LoadBagFromXML(File("book/book.xml").Get(), VString("book"), *book, VXMLParser::kValidateNever), VE_OK);
    EXPECT_EQ(Xml(*book, "book"), "<book>\n<title>B</title>\n<chapter>\n<title>One</title></chapter>\n<chapter>\n"
                                  "<title>Two</title></chapter></book>");

    std::ofstream(Posix("secret.xml")) << "<c>SECRET</c>";
    std::filesystem::create_symlink("../secret.xml", Posix("book/link.xml"));
    for (const std::string& id : {std::string("../secret.xml"), std::string("parts/../../secret.xml"),
                                  Posix("book/one.xml"), "file://" + Posix("book/one.xml"), std::string("link.xml")}) {
        SCOPED_TRACE(id);
        std::ofstream(Posix("book/refused.xml")) << "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + id + "\">]><r>&e;</r>";
        StErrorContextInstaller errors(false);
        BagRef bag = NewBag();
        EXPECT_EQ(LoadBagFromXML(File("book/refused.xml").Get(), VString("r"), *bag, VXMLParser::kValidateNever),
                  VE_XML_FATAL_ERROR);
        EXPECT_TRUE(bag->IsEmpty()) << Xml(*bag, "r");
    }
}

TEST_F(VXMLBagFileTest, EntitiesAreReadFromTheEntitiesFolderOnly) {
    std::filesystem::create_directories(Posix("entities/sub"));
    std::ofstream(Posix("entities/sub/part.xml")) << "<c x=\"from the folder\"/>";
    std::ofstream(Posix("secret.xml")) << "<c x=\"secret\"/>";
    VRefPtr<VFolder> folder =
        VRefPtr<VFolder>::Adopt(new VFolder(VString((Posix("entities") + "/").c_str()), FPS_POSIX));
    const VString prefix("res://");

    struct Case {
        const char* id;
        const char* expected; // the path below the test folder; null: not resolved
    } cases[] = {
        {"res://sub/part.xml", "entities/sub/part.xml"},
        {"RES://sub/part.xml", "entities/sub/part.xml"},
        {"other://sub/part.xml", nullptr},
        {"res://../secret.xml", nullptr},
        {"res://sub/../../secret.xml", nullptr},
        {"res://sub//part.xml", nullptr},
        {"res://./sub/part.xml", nullptr},
        {"res://sub/", nullptr},
        {"res://", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        VRefPtr<VFile> file =
            VRefPtr<VFile>::Adopt(VXMLParser::ResolveEntityFromFolder(prefix, folder.Get(), VString(c.id)));
        if (c.expected == nullptr) {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        VString posix;
        ASSERT_EQ(file->GetPlatformPath(posix, FPS_POSIX), VE_OK);
        EXPECT_EQ(test::Utf8(posix), Posix(c.expected));
    }
    EXPECT_EQ(VXMLParser::ResolveEntityFromFolder(prefix, nullptr, VString("res://sub/part.xml")), nullptr);

    // Through a bag load: the entity inside the document element comes from the folder.
    const VString xml("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://sub/part.xml\">]><r>&e;</r>");
    BagRef bag = NewBag();
    ASSERT_EQ(LoadBagFromXML(xml, VString("r"), *bag, VXMLParser::kValidateNever, &prefix, folder.Get()), VE_OK);
    ASSERT_NE(bag->GetElements("c"), nullptr);
    EXPECT_TRUE(Attribute(*bag->GetElements("c")->GetNth(1), "x").EqualToStringRaw(VString("from the folder")));
    // An identifier that would leave the folder is not ours to resolve, and the parser cannot open it.
    StErrorContextInstaller errors(false);
    BagRef refused = NewBag();
    EXPECT_NE(LoadBagFromXML(VString("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://../secret.xml\">]><r>&e;</r>"),
                             VString("r"), *refused, VXMLParser::kValidateNever, &prefix, folder.Get()),
              VE_OK);
    EXPECT_TRUE(refused->IsEmpty());
}

} // namespace
} // namespace vela
