#include "intl/IXMLDomWrapper.h"

#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "files/VFile.h"
#include "files/VURL.h"
#include "files/platform/XPosixFaults.h"
#include "intl/VXMLBagHandler.h"
#include "support/BagTestSupport.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"
#include "values/VBagArray.h"
#include "values/VBlob.h"
#include "values/VScalar.h"
#include "values/VStoredData.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::BagRef;
using test::NewBag;
using test::RecordingHandler;
using test::Utf8;
using Log = std::vector<std::string>;

// A parsed document, released at the end of the test.
class StDocument {
public:
    explicit StDocument(const std::string& xml)
        : fNode(IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size())) {}
    ~StDocument() { IXMLDomWrapper::ReleaseNode(fNode); }
    StDocument(const StDocument&) = delete;
    StDocument& operator=(const StDocument&) = delete;

    VXMLDOMNode_opaque* Node() const { return fNode; }
    VXMLDOMElement_opaque* Root() const { return IXMLDomWrapper::GetRootNodeElement(fNode); }
    VXMLDOMDocument_opaque* Document() const { return IXMLDomWrapper::GetNodeDocument(fNode); }

private:
    VXMLDOMNode_opaque* fNode;
};

std::string Name(VXMLDOMElement_opaque* element) {
    VString name;
    IXMLDomWrapper::GetNodeElementName(element, name);
    return Utf8(name);
}

std::string Serialized(VXMLDOMNode_opaque* node, bool pretty) {
    VBlobWithPtr blob;
    size_t size = 0;
    EXPECT_TRUE(IXMLDomWrapper::SerializeToBlob(node, &blob, 0, size, pretty));
    EXPECT_EQ(size, blob.GetSize());
    return std::string(static_cast<const char*>(blob.GetDataPtr()), size);
}

class IXMLDomWrapperTest : public test::TestProcessFixture {};

TEST_F(IXMLDomWrapperTest, WalksAParsedDocument) {
    StDocument doc("<r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"><t>text</t><c><![CDATA[<x>]]></c><n>42</n>"
                   "<f>2.5</f><yes>true</yes><e/></r>");
    ASSERT_NE(doc.Node(), nullptr);
    VXMLDOMElement_opaque* root = doc.Root();
    EXPECT_EQ(Name(root), "r");
    ASSERT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(doc.Node()), 1);
    ASSERT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(root)), 6);
    auto child = [&](int32 index) {
        return IXMLDomWrapper::GetNodeElement(
            IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(root), index));
    };
    EXPECT_EQ(IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(root), 6), nullptr);

    VString text;
    IXMLDomWrapper::GetNodeElementValueString(child(0), text);
    EXPECT_EQ(Utf8(text), "text");
    IXMLDomWrapper::GetNodeElementCDATA(child(0), text);
    EXPECT_TRUE(text.IsEmpty()); // a text node is no CDATA section
    IXMLDomWrapper::GetNodeElementCDATA(child(1), text);
    EXPECT_EQ(Utf8(text), "<x>");
    int32 number = 0;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueLong(child(2), number));
    EXPECT_EQ(number, 42);
    double real = 0;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueReal(child(3), real));
    EXPECT_EQ(real, 2.5);
    bool flag = false;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementValueBoolean(child(4), flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(IXMLDomWrapper::GetNodeElementValueBoolean(child(0), flag)); // "text" is no boolean

    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(root, VString("a"), text));
    EXPECT_EQ(Utf8(text), "1");
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(root, VString("p:b"), text));
    EXPECT_EQ(Utf8(text), "2");
    EXPECT_FALSE(IXMLDomWrapper::GetNodeElementAttribute(root, VString("missing"), text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(IXMLDomWrapperTest, RefusedBuffersGiveNoDocument) {
    for (const std::string xml : {"", "<r>", "<r></s>", "<r a=\"1\" a=\"2\"/>", "<r/>junk"}) {
        SCOPED_TRACE(xml);
        StDocument doc(xml);
        EXPECT_EQ(doc.Node(), nullptr);
        EXPECT_EQ(doc.Root(), nullptr);
    }
    EXPECT_FALSE(VXMLParser::IsInited());
    EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(nullptr, VString("x")), nullptr);
}

TEST_F(IXMLDomWrapperTest, AWarningDoesNotCutTheDocumentShort) {
    // An attribute declared twice is only a warning: the parse reads on to the end, never handing back a document
    // that lacks what came after it.
    StDocument doc("<!DOCTYPE r [<!ATTLIST r a CDATA \"1\" a CDATA \"2\">]><r><c/></r>");
    ASSERT_NE(doc.Node(), nullptr);
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_EQ(Name(doc.Root()), "r");
    EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(IXMLDomWrapper::GetNodeFromNodeElement(doc.Root())), 1);
}

TEST_F(IXMLDomWrapperTest, ADocumentKeepsTheParserSetUpWhileItLives) {
    ASSERT_FALSE(VXMLParser::IsInited());
    {
        StDocument doc("<r/>");
        ASSERT_NE(doc.Node(), nullptr);
        EXPECT_TRUE(VXMLParser::IsInited());
        VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(doc.Node());
        ASSERT_NE(copy, nullptr);
        IXMLDomWrapper::ReleaseNode(copy);
        // The same through the document handle: a copy of its own, with the same root.
        copy = IXMLDomWrapper::CloneNodeDocument(doc.Document());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, doc.Node());
        EXPECT_EQ(Name(IXMLDomWrapper::GetRootNodeElement(copy)), "r");
        IXMLDomWrapper::ReleaseNode(copy);
        EXPECT_EQ(IXMLDomWrapper::CloneNodeDocument(static_cast<VXMLDOMDocument_opaque*>(nullptr)), nullptr);
        EXPECT_TRUE(VXMLParser::IsInited());
        EXPECT_EQ(Name(doc.Root()), "r");
    }
    EXPECT_FALSE(VXMLParser::IsInited());
}

TEST_F(IXMLDomWrapperTest, ReleasingADocumentMadeElsewhereGivesBackNoCount) {
    ASSERT_FALSE(VXMLParser::IsInited());
    StXMLParserUser user;
    ASSERT_TRUE(user.IsValid());
    {
        // Built straight through the parser library, as another user of it would.
        XERCES_CPP_NAMESPACE::DOMImplementation* implementation =
            XERCES_CPP_NAMESPACE::DOMImplementationRegistry::getDOMImplementation(u"Core");
        ASSERT_NE(implementation, nullptr);
        XERCES_CPP_NAMESPACE::DOMDocument* foreign = implementation->createDocument();
        ASSERT_NE(foreign, nullptr);
        IXMLDomWrapper::ReleaseNode(
            reinterpret_cast<VXMLDOMNode_opaque*>(static_cast<XERCES_CPP_NAMESPACE::DOMNode*>(foreign)));
    }
    // The user's own count still holds the library set up; a document of ours still gives back its own.
    EXPECT_TRUE(VXMLParser::IsInited());
    VXMLDOMNode_opaque* ours = IXMLDomWrapper::CreateNodeDocumentFromBuffer("<r/>", 4);
    ASSERT_NE(ours, nullptr);
    IXMLDomWrapper::ReleaseNode(ours);
    EXPECT_TRUE(VXMLParser::IsInited());
}

TEST_F(IXMLDomWrapperTest, RemoteDTDsAreNotFetched) {
    test::StConnectionCounter server;
    const std::string xml =
        "<!DOCTYPE r SYSTEM \"http://127.0.0.1:" + std::to_string(server.Port()) + "/r.dtd\"><r a=\"1\"/>";
    StDocument doc(xml);
    EXPECT_NE(doc.Node(), nullptr);
    EXPECT_EQ(server.Connections(), 0);
}

// The DOM never reads an external DTD: a reference to an entity that only the DTD could declare gives no document,
// the entity named in words, where the parser dropped it and gave one ("T&nbsp;x" read as "Tx").
TEST_F(IXMLDomWrapperTest, AReferenceToAnEntityNotDeclaredGivesNoDocument) {
    for (const char* xml :
         {"<!DOCTYPE r SYSTEM \"r.dtd\"><r>T&nbsp;x</r>", "<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"&nbsp;\"/>"}) {
        SCOPED_TRACE(xml);
        StErrorContextInstaller errors(false);
        StDocument doc(xml);
        EXPECT_EQ(doc.Node(), nullptr);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(
            *errors.GetContext(),
            "'nbsp' not found: it may be declared in the external DTD 'r.dtd', which this read does not load"));
    }
    StDocument declared("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY nbsp \"&#160;\">]><r>T&nbsp;x</r>");
    EXPECT_NE(declared.Node(), nullptr);
}

TEST_F(IXMLDomWrapperTest, HostileEntitiesGiveNoDocument) {
    const std::string secret =
        std::filesystem::temp_directory_path() / ("vela_dom_secret_" + std::to_string(::getpid()));
    std::ofstream(secret) << "SECRET";
    std::string laughs = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 5; ++level) {
        laughs += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&e" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><r>&e5;</r>";
    const std::string documents[] = {
        laughs,
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
    };
    for (const std::string& xml : documents) {
        SCOPED_TRACE(xml.substr(0, 80));
        StErrorContextInstaller errors(false);
        StDocument doc(xml);
        VString text;
        if (doc.Root() != nullptr) IXMLDomWrapper::GetNodeElementValueString(doc.Root(), text);
        EXPECT_EQ(Utf8(text).find("SECRET"), std::string::npos);
        EXPECT_EQ(doc.Node(), nullptr);
        // Refused with the place of the fault.
        const auto& reported = errors.GetContext()->GetErrors();
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back()->GetError(), VE_XML_FATAL_ERROR);
        EXPECT_EQ(reported.back()->GetParameters()->GetProperty(VString("line")).GetNumber(), 1);
    }
    std::filesystem::remove(secret);
}

TEST_F(IXMLDomWrapperTest, TextAndAttributesThatEntitiesMakeAreBounded) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // Text nodes of 600 MB and more, or one attribute of a gigabyte: refused, located, and the parse never holds
    // more than its bound of memory.
    for (const test::OverExpandingDocument& c : test::OverExpandingDocuments()) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false);
        const uint64 peak = test::ParseMemoryPeak([&] {
            StDocument doc(c.xml);
            EXPECT_EQ(doc.Node(), nullptr);
        });
        EXPECT_LE(peak, test::kSmallDocumentParseMemory);
        const auto& reported = errors.GetContext()->GetErrors();
        ASSERT_EQ(reported.size(), 1u);
        const VJSONObject* parameters = reported.back()->GetParameters();
        EXPECT_EQ(reported.back()->GetError(), VE_XML_FATAL_ERROR);
        VString message;
        parameters->GetProperty(VString("message")).GetString(message);
        EXPECT_NE(Utf8(message).find(c.message), std::string::npos) << Utf8(message);
        EXPECT_EQ(parameters->GetProperty(VString("line")).GetNumber(), 1);
        EXPECT_GT(parameters->GetProperty(VString("column")).GetNumber(), 1);
    }

    // Within the budget a document with entities reads whole, in text and in an attribute.
    const StDocument fits(test::ExpandingEntityDocument(10, 3));
    ASSERT_NE(fits.Root(), nullptr);
    const StDocument attribute(test::ExpandingAttributeDocument(1000, 2000));
    ASSERT_NE(attribute.Root(), nullptr);
    VString value;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(attribute.Root(), VString("a"), value));
    EXPECT_EQ(value.GetLength(), 2000000);
}

TEST_F(IXMLDomWrapperTest, AttributesTheGrammarDeclaresAreChargedToTheTextBudget) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse's count of attributes (VELA_TEST_SEAMS)";
#endif
    // The parser goes through every attribute the grammar declares for each element, also those that give it
    // nothing: ten times the document asked for a hundred times the work. Now past the budget it gives no
    // document, located. (Defaulted attributes, which the DOM keeps, also meet the bound of its memory.)
    const uint64 small = test::ParseAttributeWork([&] {
        const StDocument fits(test::RepeatedAttributeDeclarationsDocument("#IMPLIED", 1000, 1000));
        EXPECT_NE(fits.Root(), nullptr);
    });
    StErrorContextInstaller errors(false);
    const uint64 large = test::ParseAttributeWork([&] {
        const StDocument refused(test::RepeatedAttributeDeclarationsDocument("#IMPLIED", 10000, 10000));
        EXPECT_EQ(refused.Node(), nullptr);
    });
    EXPECT_LE(large, small * 20) << small << " then " << large;
    EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "attributes"));
}

TEST_F(IXMLDomWrapperTest, CostlyGrammarsAreRefused) {
    // The DOM reader does not validate, but every reader is held to the same grammar.
    for (const test::CostlyGrammarDocument& c : test::CostlyGrammarDocuments()) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false);
        const StDocument refused(c.xml);
        EXPECT_EQ(refused.Node(), nullptr);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "grammar"));
    }
    const StDocument fits(test::LargestGrammarDocument());
    EXPECT_NE(fits.Root(), nullptr);
}

TEST_F(IXMLDomWrapperTest, AParseStoppedAtAnyAllocationGivesNoDocumentAndLeavesNothing) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // The memory bound stops each parse at one more of its allocations, until one reads whole: each is refused
    // with the located error, and what the parser library loses midway is freed (the leak checker tells).
    const std::string xml = test::DocumentOfEveryKind();
    size_t refused = 0;
    for (uint64 take = 1; take < 100000; ++take) {
        SCOPED_TRACE(take);
        StErrorContextInstaller errors(false);
        XMLMemoryMeter::sRefusedTake = take;
        StDocument doc(xml);
        XMLMemoryMeter::sRefusedTake = 0;
        if (doc.Node() != nullptr) break;
        ++refused;
        ASSERT_EQ(errors.GetLastError(), VE_XML_FATAL_ERROR);
    }
    EXPECT_GT(refused, 10u);
    const StDocument whole(xml);
    EXPECT_NE(whole.Root(), nullptr);
}

// Elements nested depth deep: the root and depth - 1 "a" inside it.
std::string NestedDocument(int32 depth) {
    std::string xml = "<r>";
    for (int32 i = 1; i < depth; ++i)
        xml += "<a>";
    for (int32 i = 1; i < depth; ++i)
        xml += "</a>";
    return xml + "</r>";
}

// The last error's "message" parameter.
std::string LastMessage(const VErrorContext& context) {
    if (context.GetErrors().empty()) return "";
    VString message;
    context.GetErrors().back()->GetParameters()->GetProperty(VString("message")).GetString(message);
    return Utf8(message);
}

TEST_F(IXMLDomWrapperTest, DocumentsAreNestedNoDeeperThanStoredData) {
    // The parser library looks each element's namespace up through every element around it, and writes and
    // copies a document by recursion: 100,000 levels took 19 s to read and then crashed the writer. The reader
    // stops at the first element past the bound, located there, whatever follows.
    const struct {
        int32 depth;
        bool read;
    } cases[] = {{kStoredDataMaxDepth, true}, {kStoredDataMaxDepth + 1, false}, {100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        StErrorContextInstaller errors(false);
        const StDocument doc(NestedDocument(c.depth));
        EXPECT_EQ(doc.Node() != nullptr, c.read);
        if (c.read) continue;
        ASSERT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "deep"));
        const int64 column =
            errors.GetContext()->GetErrors().back()->GetParameters()->GetProperty(VString("column")).GetNumber();
        EXPECT_LE(column, int64(3) * (kStoredDataMaxDepth + 2)); // at the first element too deep
    }

    // A document built deeper through the wrapper is neither written nor copied, in words; at the bound it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        StDocument doc("<r/>");
        VXMLDOMElement_opaque* deepest = doc.Root();
        for (int32 level = 1; level < c.depth; ++level)
            deepest = IXMLDomWrapper::AddNodeElement(deepest, VString("a"));
        ASSERT_NE(deepest, nullptr);
        StErrorContextInstaller errors(false);
        VBlobWithPtr blob;
        size_t size = 1;
        EXPECT_EQ(IXMLDomWrapper::SerializeToBlob(doc.Node(), &blob, 0, size, false), c.read);
        EXPECT_EQ(size != 0, c.read);
        VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(doc.Node());
        EXPECT_EQ(copy != nullptr, c.read);
        IXMLDomWrapper::ReleaseNode(copy);
        if (c.read) {
            EXPECT_TRUE(errors.GetContext()->GetErrors().empty());
        } else {
            ASSERT_EQ(errors.GetContext()->GetErrors().size(), 2u);
            EXPECT_NE(LastMessage(*errors.GetContext()).find("deep"), std::string::npos);
        }
    }
}

// The elements of node's tree with their attributes (by name, as the DOM keeps them), those that entity references
// hold included, one line each: what a document means to a reader of elements and attributes.
void Outline(const XERCES_CPP_NAMESPACE::DOMNode* node, Log& out) {
    using XERCES_CPP_NAMESPACE::DOMNode;
    const bool element = node->getNodeType() == DOMNode::ELEMENT_NODE;
    if (element) {
        out.push_back("<" + Utf8(VString(node->getNodeName())));
        const XERCES_CPP_NAMESPACE::DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
            out.push_back(Utf8(VString(attributes->item(i)->getNodeName())) + "=" +
                          Utf8(VString(attributes->item(i)->getNodeValue())));
    }
    for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling())
        Outline(child, out);
    if (element) out.push_back(">");
}

Log Outline(VXMLDOMNode_opaque* node) {
    Log out;
    // The handle stands for the parser library's node.
    Outline(reinterpret_cast<const XERCES_CPP_NAMESPACE::DOMNode*>(node), out);
    return out;
}

TEST_F(IXMLDomWrapperTest, WhatItWritesReadsBackToTheSameElementsAndAttributes) {
    // The parser library wrote its own text of the internal subset: an attribute declared again as "b CDATA
    // #REQUIRED \"\"", a parameter entity as a general one, a NOTATION attribute without its notations, values and
    // literals quoted as they were. What the writer wrote could not be read back, or meant something else.
    const std::string documents[] = {
        "<!DOCTYPE e [<!ATTLIST e a CDATA #REQUIRED a CDATA \"\" b CDATA \"\" b CDATA #REQUIRED>]><e a=\"1\"/>",
        "<!DOCTYPE e [<!ENTITY % p \"<!ATTLIST e d CDATA 'from pe'>\"><!ENTITY p \"<f g='general'/>\">%p;]><e>&p;</e>",
        "<!DOCTYPE e [<!ATTLIST e n NOTATION (n1|n2) \"n2\"><!NOTATION n1 SYSTEM \"s\">"
        "<!NOTATION n2 PUBLIC \"p\" 'q\"s'>]><e/>",
        "<!DOCTYPE e [<!ATTLIST e q CDATA \"&#34;&amp;&lt;&#9;&#10;&#13;'\" t NMTOKENS ' x  y '>]><e/>",
        "<!DOCTYPE e [<!ENTITY g \"<f v='&#38;amp;&#34;&#37;&#13;'/>\"><!ENTITY g '<h/>'>]><e>&g;</e>",
        "<!DOCTYPE e SYSTEM \"e.dtd\" [<!ELEMENT e (#PCDATA|f)*><!ELEMENT e EMPTY><!-- c --><?pi data?>"
        "<!ENTITY u SYSTEM 'u.bin' NDATA n1><!NOTATION n1 SYSTEM 's'><!ATTLIST e x ENTITY 'u'>]><e/>",
        // An element named ":" (a name, though no qualified one) was written as no name at all.
        "<!DOCTYPE r [<!ELEMENT r (a?,(b|c)*,(:,b)+,m?)><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT c EMPTY>"
        "<!ELEMENT m (#PCDATA|a|b)*>]><r><a/><c/><b/><m>t</m></r>",
    };
    for (const std::string& xml : documents) {
        SCOPED_TRACE(xml);
        const StDocument first(xml);
        ASSERT_NE(first.Node(), nullptr);
        const std::string written = Serialized(first.Node(), false);
        const StDocument second(written);
        ASSERT_NE(second.Node(), nullptr) << written;
        EXPECT_EQ(Outline(second.Node()), Outline(first.Node())) << written;
        EXPECT_EQ(Serialized(second.Node(), false), written);
    }
}

TEST_F(IXMLDomWrapperTest, ContentModelsAreWrittenWithTheNamesTheyDeclare) {
    // The parser library keeps a model's names as prefix and local part, which drop a leading colon: ":" was
    // written as nothing, ":b" as "b" (another element).
    const struct {
        const char* model;
        const char* written;
    } cases[] = {
        {"(a?,(b|c)*,(:,b)+,m?)", "(a?,(b|c)*,(:,b)+,m?)"},
        {"(:b|p:q|p::|a:)*", "(:b|p:q|p::|a:)*"},
        {"(#PCDATA|:b|c)*", "(#PCDATA|:b|c)*"},
        {"((a)*)?", "(a*)?"},
        {"(a)", "(a)"},
        {"((a,b),(c|(d|e)))+", "(a,b,(c|d|e))+"},
        {"EMPTY", "EMPTY"},
        {"ANY", "ANY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const StDocument first("<!DOCTYPE r [<!ELEMENT r " + std::string(c.model) + ">]><r/>");
        ASSERT_NE(first.Node(), nullptr);
        const std::string written = Serialized(first.Node(), false);
        EXPECT_NE(written.find("<!ELEMENT r " + std::string(c.written) + ">"), std::string::npos) << written;
        const StDocument second(written);
        ASSERT_NE(second.Node(), nullptr) << written;
        EXPECT_EQ(Serialized(second.Node(), false), written);
    }
}

TEST_F(IXMLDomWrapperTest, AModelWhoseNamesCannotBeToldApartIsNotWritten) {
    // The parser library keeps "x" and ":x" of a model alike: a grammar that declares both cannot be written as it
    // was declared, and the copy of the document cannot either.
    const StDocument doc("<!DOCTYPE r [<!ELEMENT r (x|:x)>]><r/>");
    ASSERT_NE(doc.Node(), nullptr);
    VXMLDOMNode_opaque* copy = IXMLDomWrapper::CloneNodeDocument(doc.Node());
    ASSERT_NE(copy, nullptr);
    for (VXMLDOMNode_opaque* node : {doc.Node(), copy}) {
        StErrorContextInstaller errors(false);
        VBlobWithPtr blob;
        size_t size = 1;
        EXPECT_FALSE(IXMLDomWrapper::SerializeToBlob(node, &blob, 0, size, false));
        EXPECT_EQ(size, 0u);
        EXPECT_NE(LastMessage(*errors.GetContext()).find("'x'"), std::string::npos)
            << LastMessage(*errors.GetContext());
    }
    IXMLDomWrapper::ReleaseNode(copy);
}

TEST_F(IXMLDomWrapperTest, DocumentURLsFromURIsAndPaths) {
    struct Case {
        const char16_t* uri; // set on the parsed document; null: none
        bool valid;
        const char* url; // decoded, when valid
    } cases[] = {
        {u"file:///tmp/a%20b.xml", true, "file:///tmp/a b.xml"},
        {u"/tmp/plain path.xml", true, "file:///tmp/plain path.xml"},
        {u"relative.xml", false, ""},
        {u"", false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        StDocument doc("<r/>");
        ASSERT_NE(doc.Node(), nullptr);
        // The handle stands for the parser library's document: the URI is set through it.
        reinterpret_cast<XERCES_CPP_NAMESPACE::DOMDocument*>(doc.Document())->setDocumentURI(c.uri);
        VURL url(VString("http://untouched/"), false);
        const VString context(c.uri != nullptr ? c.uri : u"(none)");
        EXPECT_EQ(IXMLDomWrapper::GetDocumentURL(IXMLDomWrapper::GetNodeFromNodeElement(doc.Root()), url), c.valid)
            << Utf8(context);
        VString text;
        url.GetAbsoluteURL(text, false);
        if (c.valid) {
            EXPECT_EQ(Utf8(text), c.url) << Utf8(context);
        } else {
            EXPECT_EQ(Utf8(text), "http://untouched/") << Utf8(context); // nothing it could locate: the URL stays
        }
    }
    VURL url;
    EXPECT_FALSE(IXMLDomWrapper::GetDocumentURL(nullptr, url));
}

TEST_F(IXMLDomWrapperTest, LineEndsSerialiseAsOneCarriageReturn) {
    StDocument doc("<r>one\r\ntwo\nthree</r>");
    ASSERT_NE(doc.Node(), nullptr);
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty);
        const std::string text = Serialized(doc.Node(), pretty);
        EXPECT_NE(text.find("<r>one\rtwo\rthree</r>"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

TEST_F(IXMLDomWrapperTest, IDsAreRegisteredAlsoInTheXMLNamespace) {
    StDocument doc("<r><a xml:id=\"first\"/><b id=\"second\"><c id=\"third\"/></b></r>");
    ASSERT_NE(doc.Node(), nullptr);
    IXMLDomWrapper::RegisterNodeIDs(doc.Node());
    EXPECT_EQ(Name(IXMLDomWrapper::FindNodeElementByID(doc.Node(), VString("first"))), "a");
    EXPECT_EQ(Name(IXMLDomWrapper::FindNodeElementByID(doc.Node(), VString("second"))), "b");
    EXPECT_EQ(Name(IXMLDomWrapper::FindNodeElementByID(doc.Node(), VString("third"))), "c");
    EXPECT_EQ(IXMLDomWrapper::FindNodeElementByID(doc.Node(), VString("none")), nullptr);
}

TEST_F(IXMLDomWrapperTest, BuildingElementsAndValues) {
    StDocument doc("<r xmlns:p=\"urn:p\"><v><inner/>tail</v></r>");
    ASSERT_NE(doc.Node(), nullptr);
    VXMLDOMElement_opaque* root = doc.Root();
    IXMLDomWrapper::AddNodeElement(root, VString("flag"), true);
    IXMLDomWrapper::AddNodeElement(root, VString("count"), int32(-7));
    IXMLDomWrapper::AddNodeElement(root, VString("ratio"), 0.25);
    VLong boxed(12);
    IXMLDomWrapper::AddNodeElement(root, VString("boxed"), &boxed);

    VXMLDOMElement_opaque* v =
        IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(IXMLDomWrapper::GetNodeFromNodeElement(root), 0));
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementValue(v, VString("replaced")));
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementValue(
        IXMLDomWrapper::AddNodeElement(root, VString("again"), VString("first")), VString("second")));

    VXMLDOMElement_opaque* plain = IXMLDomWrapper::CreateElement(doc.Document(), root, u"q:plain");
    VXMLDOMElement_opaque* spaced = IXMLDomWrapper::CreateElement(doc.Document(), root, u"p:spaced");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(spaced, nullptr);
    IXMLDomWrapper::AppendChild(IXMLDomWrapper::GetNodeFromNodeElement(root),
                                IXMLDomWrapper::GetNodeFromNodeElement(plain));
    IXMLDomWrapper::AppendChild(IXMLDomWrapper::GetNodeFromNodeElement(root),
                                IXMLDomWrapper::GetNodeFromNodeElement(spaced));

    bool isID = false;
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("id"), VString("main"), false, &isID));
    EXPECT_TRUE(isID);
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("gone"), VString("x"), false, &isID));
    EXPECT_FALSE(isID);
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("gone"), VString(), true, nullptr));
    EXPECT_TRUE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("kept"), VString(), false, nullptr));
    EXPECT_FALSE(IXMLDomWrapper::SetNodeElementAttribute(root, VString("<>"), VString("x"), false, nullptr));
    EXPECT_EQ(Name(IXMLDomWrapper::FindNodeElementByID(doc.Node(), VString("main"))), "r");

    EXPECT_EQ(Serialized(doc.Node(), false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r id=\"main\" kept=\"\" "
              "xmlns:p=\"urn:p\"><v>replaced</v><flag>true</flag><count>-7</count><ratio>0.25</ratio><boxed>12</boxed>"
              "<again>second</again><q:plain/><p:spaced/></r>");
}

TEST_F(IXMLDomWrapperTest, ReplaysIntoHandlers) {
    StDocument doc("<r a=\"1\">x<c k=\"v\"><![CDATA[<y>]]></c><?xml-stylesheet href=\"s.css\"?><skip><d/></skip></r>");
    ASSERT_NE(doc.Node(), nullptr);
    Log log;
    VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log));
    // "skip" finds no handler: the walk goes on but reports it.
    EXPECT_FALSE(IXMLDomWrapper::Parse(doc.Node(), root.Get()));
    EXPECT_EQ(log, (Log{"start r", "attr a=1", "text x", "start c", "attr k=v", "text <y>", "end c", "sheet{",
                        "sheet href=s.css", "}sheet", "start skip", "end r"}));
}

TEST_F(IXMLDomWrapperTest, AttributesTheGrammarDefaultsReachTheHandlerOnce) {
    // A prefixed attribute the grammar defaults (as the grammars of SVG and of W3C publications declare xlink:type)
    // was handed on twice.
    const std::string grammar = "<!DOCTYPE a [<!ATTLIST a xmlns:xlink CDATA #FIXED \"http://www.w3.org/1999/xlink\" "
                                "xlink:type CDATA #FIXED \"simple\" plain CDATA \"p\">]>";
    const struct {
        const char* element;
        Log log;
    } cases[] = {
        {"<a/>",
         {"start a", "attr plain=p", "attr xlink:type=simple", "attr xmlns:xlink=http://www.w3.org/1999/xlink",
          "end a"}},
        {"<a plain=\"q\" xlink:type=\"simple\"/>",
         {"start a", "attr plain=q", "attr xlink:type=simple", "attr xmlns:xlink=http://www.w3.org/1999/xlink",
          "end a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const StDocument doc(grammar + c.element);
        ASSERT_NE(doc.Node(), nullptr);
        Log log;
        VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log));
        EXPECT_TRUE(IXMLDomWrapper::Parse(doc.Node(), root.Get()));
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(IXMLDomWrapperTest, BagsGoIntoAndOutOfDOMElements) {
    StDocument doc("<root/>");
    ASSERT_NE(doc.Node(), nullptr);
    BagRef bag = NewBag();
    bag->SetString("name", VString("a & b"));
    bag->SetLong("count", 3);
    bag->SetBool("on", true);
    bag->AppendToCData(VString("character data is not written"));
    for (const char* id : {"1", "2"}) {
        BagRef item = NewBag();
        item->SetString("id", VString(id));
        bag->AddElement("item", item.Get());
    }
    std::vector<VXMLDOMNode_opaque*> made;
    VXMLDOMNode_opaque* rootNode = IXMLDomWrapper::GetNodeFromNodeElement(doc.Root());
    ASSERT_EQ(WriteBagToDomXML(*bag, rootNode, &made), VE_OK);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(Serialized(doc.Node(), false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><root count=\"3\" name=\"a &amp; b\" "
              "on=\"true\"><item id=\"1\"/><item id=\"2\"/></root>");

    BagRef read = NewBag();
    ASSERT_EQ(ReadBagFromDomXML(rootNode, *read), VE_OK);
    VString text;
    EXPECT_TRUE(read->GetString("name", text));
    EXPECT_EQ(Utf8(text), "a & b");
    EXPECT_TRUE(read->GetString("count", text));
    EXPECT_EQ(Utf8(text), "3");
    ASSERT_NE(read->GetElements("item"), nullptr);
    EXPECT_EQ(read->GetElements("item")->GetCount(), 2);
    EXPECT_FALSE(read->AttributeExists(VValueBag::CDataAttributeName()));

    EXPECT_EQ(ReadBagFromDomXML(doc.Node(), *read), VE_XML_ERROR); // the document node is no element
    EXPECT_EQ(WriteBagToDomXML(*bag, doc.Node(), nullptr), VE_INVALID_PARAMETER);
}

TEST_F(IXMLDomWrapperTest, ChildrenTheDOMCannotMakeAreSkipped) {
    StDocument doc("<root/>");
    ASSERT_NE(doc.Node(), nullptr);
    BagRef bag = NewBag();
    bag->AddElement("not a name", NewBag().Get());
    BagRef item = NewBag();
    item->SetString("id", VString("1"));
    bag->AddElement("item", item.Get());
    std::vector<VXMLDOMNode_opaque*> made;
    EXPECT_TRUE(WriteBagToDomXMLElement(*bag, doc.Root(), &made));
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(Serialized(doc.Node(), false),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><root><item id=\"1\"/></root>");
}

TEST_F(IXMLDomWrapperTest, WritingAFileReplacesItWholeOrNotAtAll) {
    char pattern[] = "/tmp/vela_dom_XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    const std::string path = root + "/doc.xml";
    std::ofstream(path) << "old";
    const VFile file(VString(path.c_str()), FPS_POSIX);
    StDocument doc("<r a=\"1\">x\ny</r>");
    ASSERT_NE(doc.Node(), nullptr);
    {
        StErrorContextInstaller errors(false, true);
        StPosixFault full("pwrite", ENOSPC);
        EXPECT_FALSE(IXMLDomWrapper::WriteToFile(doc.Node(), file, false));
    }
    auto contents = [&]() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents(), "old");
    EXPECT_TRUE(IXMLDomWrapper::WriteToFile(doc.Node(), file, false));
    EXPECT_EQ(contents(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r a=\"1\">x\ry</r>");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root))
        ++entries;
    EXPECT_EQ(entries, 1); // nothing left beside it
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace vela
