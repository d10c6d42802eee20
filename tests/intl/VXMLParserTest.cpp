#include "intl/VXMLParser.h"

#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vela {
namespace {

using test::RecordingHandler;
using test::StConnectionCounter;
using test::Utf8;

struct ParseResult {
    bool ok = false;
    std::vector<std::string> log;
};

// entities: the parser's entities folder, read for system identifiers that begin with prefix.
ParseResult ParseBytes(const std::string& xml, uint32 options = 0, IFolder* entities = nullptr,
                       const VString& prefix = VString()) {
    ParseResult result;
    VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(result.log));
    VXMLParser parser;
    parser.SetEntitiesLocalFolder(prefix, entities);
    result.ok = parser.Parse(xml.data(), xml.size(), root.Get(), options);
    return result;
}

using Log = std::vector<std::string>;

class VXMLParserTest : public test::TestProcessFixture {};

TEST_F(VXMLParserTest, EventsReachTheHandlersInDocumentOrder) {
    const ParseResult r = ParseBytes("<?xml version=\"1.0\"?>\n"
                                     "<!-- not passed on -->"
                                     "<root a=\"1\" b='two'>hello<child x=\"y\"/>"
                                     "<skipped k=\"v\"><inner>lost</inner></skipped>world</root>");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"start root", "attr a=1", "attr b=two", "text hello", "start child", "attr x=y", "end child",
                          "start skipped", "text world", "end root"}));
}

// Keeps a copy of every name, value and text it is given, for reading after the parse.
class KeepingHandler : public VObject, public IXMLHandler {
public:
    IXMLHandler* StartElement(const VString& name) override {
        fKept.push_back(name);
        Retain();
        return this;
    }
    void EndElement(const VString& name) override { fKept.push_back(name); }
    void SetAttribute(const VString& name, const VString& value) override {
        fKept.push_back(name);
        fKept.push_back(value);
    }
    void SetText(const VString& text) override { fKept.push_back(text); }
    void processingInstruction(const VString& target, const VString& data) override {
        fKept.push_back(target);
        fKept.push_back(data);
    }

    std::vector<VString> fKept;
};

TEST_F(VXMLParserTest, WhatHandlersKeepOutlivesTheParse) {
    const std::string xml = "<root attribute=\"value\"><?target data?>text<child/>tail</root>";
    VRefPtr<KeepingHandler> handler = VRefPtr<KeepingHandler>::Adopt(new KeepingHandler);
    {
        VXMLParser parser;
        ASSERT_TRUE(parser.Parse(xml.data(), xml.size(), handler.Get(), 0));
    }
    std::vector<std::string> kept;
    for (const VString& text : handler->fKept)
        kept.push_back(Utf8(text));
    EXPECT_EQ(kept, (Log{"root", "attribute", "value", "target", "data", "text", "child", "child", "tail", "root"}));
}

TEST_F(VXMLParserTest, EntitiesAndCDATAAreDecoded) {
    const ParseResult r = ParseBytes("<!DOCTYPE r [<!ENTITY who \"world &amp; co\">]>"
                                     "<r v=\"&lt;&#x41;&quot;\">&who;|&#233;|<![CDATA[<b>&amp;</b>]]></r>",
                                     VXMLParser::kValidateNever);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"start r", "attr v=<A\"", "text world & co|\\u00E9|<b>&amp;</b>", "end r"}));
}

TEST_F(VXMLParserTest, EncodingsOfBytesAndStrings) {
    // Latin-1 bytes by their declaration; UTF-16 by its byte order mark; a string is UTF-16 whatever it declares.
    const ParseResult latin1 = ParseBytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9t\xE9</r>");
    ASSERT_TRUE(latin1.ok);
    EXPECT_EQ(latin1.log, (Log{"start r", "text \\u00E9t\\u00E9", "end r"}));

    const std::u16string utf16 = u"\uFEFF<r>\u20AC</r>";
    const ParseResult wide =
        ParseBytes(std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * sizeof(char16_t)));
    ASSERT_TRUE(wide.ok);
    EXPECT_EQ(wide.log, (Log{"start r", "text \\u20AC", "end r"}));

    Log log;
    VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log));
    VXMLParser parser;
    EXPECT_TRUE(
        parser.Parse(VString(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u0153\u20AC</r>"), root.Get(), 0));
    EXPECT_EQ(log, (Log{"start r", "text \\u0153\\u20AC", "end r"}));
}

struct ReportedError {
    VError code = VE_OK;
    std::string message;
    int64 line = 0;
    int64 column = 0;
};

std::vector<ReportedError> ErrorsOf(const VErrorContext& context) {
    std::vector<ReportedError> out;
    for (const VRefPtr<VErrorBase>& error : context.GetErrors()) {
        ReportedError reported;
        reported.code = error->GetError();
        VJSONObject* parameters = error->GetParameters();
        VString message;
        parameters->GetProperty(VString("message")).GetString(message);
        reported.message = Utf8(message);
        reported.line = int64(parameters->GetProperty(VString("line")).GetNumber());
        reported.column = int64(parameters->GetProperty(VString("column")).GetNumber());
        out.push_back(reported);
    }
    return out;
}

TEST_F(VXMLParserTest, ParseErrorsAreLocated) {
    struct Case {
        const char* xml;
        VError code;
        int64 line;
        int64 column;
    } cases[] = {
        {"<a>\n  <b></a>", VE_XML_FATAL_ERROR, 2, 8},        // mismatched end tag
        {"<a x=\"1\" x=\"2\"/>", VE_XML_FATAL_ERROR, 1, 12}, // attribute given twice
        {"<a>\n\n&nope;</a>", VE_XML_FATAL_ERROR, 3, 7},     // undeclared entity
        {"", VE_XML_FATAL_ERROR, 1, 1},                      // no root element
        {"<a/><b/>", VE_XML_FATAL_ERROR, 1, 5},              // a second root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        StErrorContextInstaller errors(false);
        const ParseResult r = ParseBytes(c.xml);
        EXPECT_FALSE(r.ok);
        const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back().code, c.code);
        EXPECT_FALSE(reported.back().message.empty());
        EXPECT_EQ(reported.back().line, c.line);
        EXPECT_EQ(reported.back().column, c.column);
    }
}

TEST_F(VXMLParserTest, ValidationErrorsLetTheParseGoOn) {
    StErrorContextInstaller errors(false);
    const ParseResult r =
        ParseBytes("<!DOCTYPE r [<!ELEMENT r (#PCDATA)>]><r a=\"1\">text</r>", VXMLParser::kValidateAlways);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, (Log{"start r", "attr a=1", "text text", "end r"}));
    const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front().code, VE_XML_ERROR);
    EXPECT_EQ(reported.front().line, 1);
}

// A document the parser reads on after each of many errors: the first are kept, then one more says how many
// were not, before the error that stops the parse when one does.
TEST_F(VXMLParserTest, AParseKeepsItsFirstErrorsAndSaysHowManyMoreThereWere) {
    const std::string required = test::RepeatedAttributeDeclarationsDocument("#REQUIRED", 20, 500);
    std::string undeclared = "<!DOCTYPE r []><r>";
    for (int i = 0; i < 1000; ++i)
        undeclared += "<e/>";
    struct Case {
        const char* name;
        std::string xml;
        size_t errors;
        VError last;
    } cases[] = {
        {"required attributes", required, 20 * 500, VE_XML_ERROR},
        {"undeclared elements", undeclared + "</r>", 1001, VE_XML_ERROR},
        {"then malformed", required.substr(0, required.size() - 4) + "</x>", 20 * 500, VE_XML_FATAL_ERROR},
    };
    constexpr size_t kKept = XercesSupport::kKeptErrors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false);
        EXPECT_FALSE(ParseBytes(c.xml).ok);
        const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
        ASSERT_EQ(reported.size(), kKept + 1 + (c.last == VE_XML_FATAL_ERROR ? 1 : 0));
        for (size_t i = 0; i < kKept; ++i) {
            EXPECT_EQ(reported[i].code, VE_XML_ERROR);
            EXPECT_EQ(reported[i].line, 1);
            EXPECT_GT(reported[i].column, 1);
        }
        const ReportedError& more = reported[kKept];
        EXPECT_EQ(more.code, VE_XML_ERROR);
        EXPECT_NE(more.message.find(std::to_string(c.errors - kKept) + " more errors"), std::string::npos)
            << more.message;
        EXPECT_EQ(reported.back().code, c.last);
    }
    // Up to the bound, every error is kept and none is added.
    StErrorContextInstaller errors(false);
    EXPECT_FALSE(ParseBytes(test::RepeatedAttributeDeclarationsDocument("#REQUIRED", 10, kKept / 10)).ok);
    EXPECT_EQ(ErrorsOf(*errors.GetContext()).size(), kKept);
}

TEST_F(VXMLParserTest, AttributeNamesFollowNamespaceProcessing) {
    const std::string xml = "<r xmlns:oz=\"urn:oz\" oz:includeIf=\"linux\"/>";
    struct Case {
        uint32 options;
        const char* name;
    } cases[] = {
        {0, "oz:includeIf"},
        {VXMLParser::kValidateNever, "oz:includeIf"},
        {VXMLParser::kNamespaces, "includeIf"},
        {VXMLParser::kSchema, "includeIf"}, // schema processing brings namespaces with it
        {VXMLParser::kSchema | VXMLParser::kValidateNever, "oz:includeIf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ParseResult r = ParseBytes(xml, c.options);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.log.size(), 4u);
        EXPECT_EQ(r.log[2], std::string("attr ") + c.name + "=linux");
    }
}

// A folder of its own for the files a test writes.
class StTempFolder {
public:
    StTempFolder() {
        char pattern[] = "/tmp/vela_xml_XXXXXX";
        fPath = ::mkdtemp(pattern);
    }
    ~StTempFolder() { std::filesystem::remove_all(fPath); }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = fPath + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

TEST_F(VXMLParserTest, DefaultedAttributesComeOnlyWhenAsked) {
    StTempFolder folder;
    folder.Write("r.dtd", "<!ELEMENT r EMPTY><!ATTLIST r given CDATA #IMPLIED defaulted CDATA \"yes\">");
    VRefPtr<VFolder> entities = VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/").c_str()), FPS_POSIX));
    const std::string xml = "<!DOCTYPE r SYSTEM \"dtd://r.dtd\"><r given=\"1\"/>";
    struct Case {
        uint32 options;
        Log log;
    } cases[] = {
        {VXMLParser::kValidateNever, {"start r", "attr given=1", "end r"}}, // external DTD not read
        {VXMLParser::kValidateNever | VXMLParser::kDefaultedAttributes, {"start r", "attr given=1", "end r"}},
        {VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD, {"start r", "attr given=1", "end r"}},
        {VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD | VXMLParser::kDefaultedAttributes,
         {"start r", "attr given=1", "attr defaulted=yes", "end r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ParseResult r = ParseBytes(xml, c.options, entities.Get(), VString("dtd://"));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST_F(VXMLParserTest, ExternalEntitiesComeOnlyFromTheEntitiesFolder) {
    StTempFolder folder;
    const std::string secret = folder.Write("secret.txt", "SECRET");
    const std::string dtd = folder.Write("secret.dtd", "<!ATTLIST r leaked CDATA \"SECRET\">");
    VRefPtr<VFolder> entities = VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/").c_str()), FPS_POSIX));
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"secret.txt\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r/>",
        "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r/>",
    };
    const uint32 options = VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD | VXMLParser::kDefaultedAttributes;
    for (const std::string& xml : documents) {
        // With an entities folder or without one: a path outside it is refused, not read.
        for (IFolder* folderGiven : {static_cast<IFolder*>(nullptr), static_cast<IFolder*>(entities.Get())}) {
            SCOPED_TRACE(xml + (folderGiven != nullptr ? " with a folder" : ""));
            StErrorContextInstaller errors(false);
            const ParseResult r = ParseBytes(xml, options, folderGiven, VString("res://"));
            for (const std::string& line : r.log)
                EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            EXPECT_FALSE(r.ok);
            const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
            ASSERT_FALSE(reported.empty());
            EXPECT_EQ(reported.back().code, VE_XML_FATAL_ERROR);
            EXPECT_EQ(reported.back().line, 1);
        }
    }
    // The same file through the folder's prefix is read.
    const ParseResult r = ParseBytes("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://secret.txt\">]><r>&e;</r>", options,
                                     entities.Get(), VString("res://"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"start r", "text SECRET", "end r"}));
    // Inside an element nobody handles too: its content is skipped, but the document reads on.
    const ParseResult skipped =
        ParseBytes("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://secret.txt\">]><r><skipped>&e;</skipped>after</r>", options,
                   entities.Get(), VString("res://"));
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.log, (Log{"start r", "start skipped", "text after", "end r"}));
}

// An entities folder of a named file system hands out entities in that file system: one reached through a link
// out of its root is refused, not read.
TEST_F(VXMLParserTest, EntitiesOfAFolderInAFileSystemStayBeneathItsRoot) {
    StTempFolder folder;
    folder.Write("secret.txt", "SECRET");
    std::filesystem::create_directory(folder.Path() + "/root");
    folder.Write("root/in.txt", "INSIDE");
    std::filesystem::create_symlink("../secret.txt", folder.Path() + "/root/out.txt");
    VRefPtr<VFolder> root =
        VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/root/").c_str()), FPS_POSIX));
    VRefPtr<VFileSystem> fs =
        VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString("entities"), root.Get(), 0, 0, 0));
    VRefPtr<IFolder> entities = VRefPtr<IFolder>::Adopt(fs->RetainRootFolder());
    const uint32 options = VXMLParser::kValidateNever;
    StErrorContextInstaller errors(false);
    const ParseResult out = ParseBytes("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://out.txt\">]><r>&e;</r>", options,
                                       entities.Get(), VString("res://"));
    EXPECT_FALSE(out.ok);
    for (const std::string& line : out.log)
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    const ParseResult in = ParseBytes("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://in.txt\">]><r>&e;</r>", options,
                                      entities.Get(), VString("res://"));
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(in.log, (Log{"start r", "text INSIDE", "end r"}));
}

// A grammar laid out in the entities folder by web address names its parts relatively, as standard DTDs do: an
// identifier reads against the entity whose declaration writes it, ".." included, and is read from the folder while
// it stays beneath the prefix. One that climbs above the prefix, or above its host, is refused and none of its text
// read.
TEST_F(VXMLParserTest, IdentifiersReadAgainstTheEntityThatNamesThem) {
    StTempFolder folder;
    std::filesystem::create_directories(folder.Path() + "/example.org/dtd/mods");
    std::filesystem::create_directories(folder.Path() + "/example.org/common");
    folder.Write("example.org/dtd/main.dtd", "<!ELEMENT r ANY><!ENTITY % mod SYSTEM \"mods/part.mod\"> %mod;");
    folder.Write("example.org/dtd/mods/part.mod", "<!ENTITY % chars SYSTEM \"../../common/chars.ent\"> %chars;"
                                                  "<!ENTITY chapter SYSTEM \"chapter.xml\">");
    folder.Write("example.org/common/chars.ent", "<!ENTITY nbsp \"&#160;\">");
    folder.Write("example.org/dtd/mods/chapter.xml", "chapter");
    folder.Write("example.org/dtd/climbs.dtd", "<!ELEMENT r ANY><!ENTITY up SYSTEM \"../secret.ent\">");
    folder.Write("example.org/dtd/above.dtd",
                 "<!ELEMENT r ANY><!ENTITY up SYSTEM \"../../../example.org/secret.ent\">");
    folder.Write("example.org/secret.ent", "SECRET");
    const auto entities = [&](const std::string& below) {
        return VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/" + below).c_str()), FPS_POSIX));
    };
    const uint32 readsExternal = VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD;
    for (uint32 options : {0u, readsExternal}) {
        SCOPED_TRACE(options);
        StErrorContextInstaller errors(false);
        const ParseResult r =
            ParseBytes("<!DOCTYPE r SYSTEM \"http://example.org/dtd/main.dtd\"><r>a&nbsp;b &chapter;</r>", options,
                       entities("").Get(), VString("http://"));
        EXPECT_TRUE(r.ok) << (ErrorsOf(*errors.GetContext()).empty() ? ""
                                                                     : ErrorsOf(*errors.GetContext()).back().message);
        EXPECT_EQ(r.log, (Log{"start r", "text a\\u00A0b chapter", "end r"}));
    }

    struct Case {
        const char* prefix;
        const char* folder; // below the test's folder
        const char* dtd;
        bool read;
    } cases[] = {
        {"http://", "", "climbs.dtd", true},
        {"http://example.org/dtd/", "example.org/dtd/", "climbs.dtd", false}, // above the entities folder
        {"http://", "", "above.dtd", false},                                  // above its host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.dtd);
        StErrorContextInstaller errors(false);
        const ParseResult r =
            ParseBytes("<!DOCTYPE r SYSTEM \"http://example.org/dtd/" + std::string(c.dtd) + "\"><r>&up;</r>",
                       readsExternal, entities(c.folder).Get(), VString(c.prefix));
        EXPECT_EQ(r.ok, c.read);
        EXPECT_EQ(r.log, c.read ? (Log{"start r", "text SECRET", "end r"}) : (Log{"start r"}));
    }
}

// An entity is read whole like any other content: a FIFO in the entities folder is refused at once, never waited
// on, with the file layer's error saying what it is; a regular entity beside it still reads.
TEST_F(VXMLParserTest, AnEntityThatIsNoRegularFileIsRefusedWithoutWaiting) {
    StTempFolder folder;
    const std::string fifo = folder.Path() + "/pipe.ent";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    folder.Write("text.ent", "TEXT");
    VRefPtr<VFolder> entities = VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/").c_str()), FPS_POSIX));
    const uint32 options = VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD;
    const std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"res://pipe.ent\">]><r>&e;</r>";
    // First off the test's task, where a parse that waits can be let go.
    auto done = std::async(std::launch::async, [&] {
        StErrorContextInstaller quiet(false, true);
        return ParseBytes(xml, options, entities.Get(), VString("res://")).ok;
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked parse go before failing.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "the parse waits on the FIFO";
    }
    EXPECT_FALSE(done.get());
    StErrorContextInstaller errors(false, true);
    EXPECT_FALSE(ParseBytes(xml, options, entities.Get(), VString("res://")).ok);
    std::vector<VError> codes;
    for (const ReportedError& error : ErrorsOf(*errors.GetContext()))
        codes.push_back(error.code);
    EXPECT_NE(std::find(codes.begin(), codes.end(), VE_FILE_CANNOT_OPEN), codes.end());
    const ParseResult r = ParseBytes("<!DOCTYPE r [<!ENTITY e SYSTEM \"res://text.ent\">]><r>&e;</r>", options,
                                     entities.Get(), VString("res://"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, (Log{"start r", "text TEXT", "end r"}));
}

// A document file is read whole like any other content: a FIFO in its place is refused at once, never waited on.
TEST_F(VXMLParserTest, ADocumentThatIsNoRegularFileIsRefusedWithoutWaiting) {
    StTempFolder folder;
    const std::string fifo = folder.Path() + "/doc.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(VFilePath(VString(fifo.c_str()), FPS_POSIX)));
    auto done = std::async(std::launch::async, [&] {
        StErrorContextInstaller quiet(false, true);
        Log log;
        VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log));
        VXMLParser parser;
        return parser.Parse(file.Get(), root.Get(), 0);
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked parse go before failing.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the parse waits on the FIFO";
    }
    EXPECT_FALSE(done.get());
}

// Entity eN holds ten references to e(N-1), e0 holds "lol": using eN asks for 10^N expansions.
std::string NestedEntities(int levels, const std::string& body) {
    std::string xml = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= levels; ++level) {
        xml += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&e" + std::to_string(level - 1) + ";";
        xml += "\">";
    }
    return xml + "]>" + body;
}

TEST_F(VXMLParserTest, NestedEntitiesAreRefusedPastTheExpansionLimit) {
    for (const char* body : {"<r>&e5;</r>", "<r a=\"&e5;\"/>"}) {
        SCOPED_TRACE(body);
        StErrorContextInstaller errors(false);
        const ParseResult r = ParseBytes(NestedEntities(5, body), VXMLParser::kValidateNever);
        EXPECT_FALSE(r.ok);
        const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back().code, VE_XML_FATAL_ERROR);
        EXPECT_FALSE(reported.back().message.empty());
        EXPECT_EQ(reported.back().line, 1);
        EXPECT_GT(reported.back().column, 1);
    }
    // A few levels stay under the limit; predefined and character references are no expansions at all.
    const ParseResult few = ParseBytes(NestedEntities(2, "<r>&e2;</r>"), VXMLParser::kValidateNever);
    EXPECT_TRUE(few.ok);
    std::string references = "<r>";
    for (int i = 0; i < 60000; ++i)
        references += "&amp;&#65;";
    EXPECT_TRUE(ParseBytes(references + "</r>").ok);
}

// The references a document may expand grow with it: a real document with a reference every few characters reads
// at any size (40,000 references in 440 KB; the bound was 10,000 whatever the size). Ten levels of ten nested
// references, asking for billions from a few hundred bytes, stay refused, in text and in an attribute, and promptly.
TEST_F(VXMLParserTest, TheReferencesADocumentMayExpandGrowWithIt) {
    std::string many = "<!DOCTYPE r [<!ENTITY e \"\xE2\x80\x94\">]><r>";
    for (int i = 0; i < 40000; ++i)
        many += "a word &e; ";
    many += "</r>";
    auto counted = VRefPtr<test::CountingXMLHandler>::Adopt(new test::CountingXMLHandler);
    VXMLParser parser;
    StErrorContextInstaller errors(false);
    EXPECT_TRUE(parser.Parse(many.data(), many.size(), counted.Get(), VXMLParser::kValidateNever))
        << (ErrorsOf(*errors.GetContext()).empty() ? "" : ErrorsOf(*errors.GetContext()).back().message);
    EXPECT_EQ(counted->fCharacters, uint64(40000 * 9));

    for (const char* body : {"<r>&e10;</r>", "<r a=\"&e10;\"/>"}) {
        SCOPED_TRACE(body);
        StErrorContextInstaller refused(false);
        const std::string xml = NestedEntities(10, body);
        ParseResult r;
        const uint64 peak = test::ParseMemoryPeak([&] { r = ParseBytes(xml, VXMLParser::kValidateNever); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*refused.GetContext(), "expan"));
        EXPECT_LE(peak, test::kSmallDocumentParseMemory);
    }
}

// A reference to an entity that the parse has no declaration of never vanishes. Not validating, the parser library
// skipped it without a word wherever the document has an external subset, read or not, or a parameter entity in its
// internal one: "T&nbsp;x" read as "Tx". The read fails, naming the entity and, where the external subset was not
// read, that its declaration may lie there; references declared where the read looks read as before.
TEST_F(VXMLParserTest, AReferenceToAnEntityNotDeclaredIsRefusedInWords) {
    StTempFolder folder;
    folder.Write("r.dtd", "<!ELEMENT r (#PCDATA)><!ATTLIST r a CDATA #IMPLIED><!ENTITY nbsp \"&#160;\">");
    VRefPtr<VFolder> entities = VRefPtr<VFolder>::Adopt(new VFolder(VString((folder.Path() + "/").c_str()), FPS_POSIX));
    const uint32 never = VXMLParser::kValidateNever;
    const uint32 loads = VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD;
    struct Case {
        const char* xml;
        uint32 options;
        const char* words; // in the message of the error
    } refused[] = {
        {"<!DOCTYPE r SYSTEM \"dtd://r.dtd\"><r>T&nbsp;x</r>", never,
         "'nbsp' not found: it may be declared in the "
         "external DTD 'dtd://r.dtd', which this read does "
         "not load"},
        {"<!DOCTYPE r SYSTEM \"dtd://r.dtd\"><r a=\"&nbsp;\"/>", never, "'nbsp' not found: it may be declared"},
        {"<!DOCTYPE r SYSTEM \"dtd://r.dtd\" [<!ENTITY e \"x\">]><r>&e;&nbsp;</r>", never, "'nbsp' not found: it may"},
        {"<!DOCTYPE r SYSTEM \"dtd://r.dtd\"><r>T&mdash;x</r>", loads, "'mdash' not found"},
        {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><r>&e;&f;</r>", never, "'f' not found"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.xml);
        StErrorContextInstaller errors(false);
        const ParseResult r = ParseBytes(c.xml, c.options, entities.Get(), VString("dtd://"));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), c.words));
    }
    // Declared where the read looks: in the external subset read (validating or not), or in the internal subset.
    const std::string declared = "<!DOCTYPE r SYSTEM \"dtd://r.dtd\"><r>T&nbsp;x</r>";
    const std::pair<std::string, uint32> reads[] = {
        {declared, loads},
        {declared, 0},
        {"<!DOCTYPE r SYSTEM \"dtd://r.dtd\" [<!ENTITY nbsp \"&#160;\">]><r>T&nbsp;x</r>", never},
    };
    for (const auto& [xml, options] : reads) {
        SCOPED_TRACE(xml);
        const ParseResult r = ParseBytes(xml, options, entities.Get(), VString("dtd://"));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.log, (Log{"start r", "text T\\u00A0x", "end r"}));
    }
}

TEST_F(VXMLParserTest, TextAndAttributesThatEntitiesMakeAreBounded) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // Refused in every validation mode, with the place where the parse stopped, the parse never past its bound.
    for (const test::OverExpandingDocument& c : test::OverExpandingDocuments()) {
        for (uint32 options : {VXMLParser::kValidateAlways, VXMLParser::kValidateNever, 0u}) {
            SCOPED_TRACE(std::string(c.name) + " options " + std::to_string(options));
            StErrorContextInstaller errors(false);
            auto root = VRefPtr<test::CountingXMLHandler>::Adopt(new test::CountingXMLHandler);
            VXMLParser parser;
            bool parsed = true;
            const uint64 peak =
                test::ParseMemoryPeak([&] { parsed = parser.Parse(c.xml.data(), c.xml.size(), root.Get(), options); });
            EXPECT_FALSE(parsed);
            EXPECT_LE(peak, test::kSmallDocumentParseMemory);
            EXPECT_LE(root->fCharacters, c.handedOn);
            const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported.back().code, VE_XML_FATAL_ERROR);
            EXPECT_NE(reported.back().message.find("expand"), std::string::npos) << reported.back().message;
            EXPECT_NE(reported.back().message.find(c.message), std::string::npos) << reported.back().message;
            EXPECT_EQ(reported.back().line, 1);
            EXPECT_GT(reported.back().column, 1);
        }
    }
    // Entities within the bounds still read, in text and in an attribute, also well beyond the document's own size.
    for (const std::string& fits :
         {test::ExpandingEntityDocument(1000, 2000), test::ExpandingAttributeDocument(1000, 2000)}) {
        auto root = VRefPtr<test::CountingXMLHandler>::Adopt(new test::CountingXMLHandler);
        VXMLParser parser;
        EXPECT_TRUE(parser.Parse(fits.data(), fits.size(), root.Get(), VXMLParser::kValidateAlways));
        EXPECT_EQ(root->fCharacters, uint64(2000000));
    }
}

// A grammar that speaks of many attributes of an element the document repeats: the parser goes through each of
// them for each element, copying the defaulted ones and reporting the missing required ones where it validates,
// whether or not a handler is given them. Ten times the document asked for a hundred times the work. The
// attributes, their declarations and the errors are charged to the text budget, and past it a located fatal error
// stops the parse.
TEST_F(VXMLParserTest, AttributesTheGrammarSpeaksOfAreChargedToTheTextBudget) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse's count of attributes (VELA_TEST_SEAMS)";
#endif
    struct Read {
        uint64 work = 0;
        uint64 attributes = 0;
        std::vector<ReportedError> errors;
    };
    auto read = [](const std::string& xml, uint32 options) {
        StErrorContextInstaller errors(false);
        auto root = VRefPtr<test::CountingXMLHandler>::Adopt(new test::CountingXMLHandler);
        VXMLParser parser;
        Read r;
        r.work = test::ParseAttributeWork([&] { parser.Parse(xml.data(), xml.size(), root.Get(), options); });
        r.attributes = root->fAttributes;
        r.errors = ErrorsOf(*errors.GetContext());
        return r;
    };
    // Each small document is about as large as fits well within the least budget: a defaulted attribute is charged
    // by its name too, a declaration alone by one, an error by its message.
    constexpr uint32 kDefaulted = VXMLParser::kValidateNever | VXMLParser::kDefaultedAttributes;
    const struct {
        const char* kind;
        uint32 options;
        size_t size;
        uint64 attributes;
    } cases[] = {
        {"\"\"", kDefaulted, 300, 300 * 300}, {"\"\"", 0, 300, 0},
        {"#IMPLIED", kDefaulted, 1000, 0},    {"#IMPLIED", 0, 1000, 0},
        {"#REQUIRED", kDefaulted, 1000, 0},   {"#REQUIRED", 0, 200, 0}, // validated: an error for each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " options " + std::to_string(c.options));
        const Read fits = read(test::RepeatedAttributeDeclarationsDocument(c.kind, c.size, c.size), c.options);
        EXPECT_TRUE(fits.errors.empty() || fits.errors.back().code == VE_XML_ERROR);
        EXPECT_EQ(fits.attributes, c.attributes);
        const Read refused =
            read(test::RepeatedAttributeDeclarationsDocument(c.kind, 10 * c.size, 10 * c.size), c.options);
        EXPECT_LE(refused.work, fits.work * 20) << fits.work << " then " << refused.work;
        ASSERT_FALSE(refused.errors.empty());
        EXPECT_EQ(refused.errors.back().code, VE_XML_FATAL_ERROR);
        EXPECT_NE(refused.errors.back().message.find("attributes"), std::string::npos) << refused.errors.back().message;
        EXPECT_EQ(refused.errors.back().line, 1);
        EXPECT_GT(refused.errors.back().column, 1);
    }
}

// A grammar's content models and enumerations cost a validating parse work that grows faster than their size: a
// model of 28 KB took 1.3 s, one of 112 KB 38 s, a model of 35 particles whose automaton doubles with each of them
// seconds more. Each model and enumeration is charged to the text budget before the parser builds anything from it,
// a model may hold 256 particles and an automaton as many states, and past any a located fatal error stops the
// parse, in every validation mode: every reader is held to the same grammar.
TEST_F(VXMLParserTest, GrammarsAreChargedToTheTextBudget) {
    for (const test::CostlyGrammarDocument& c : test::CostlyGrammarDocuments()) {
        for (uint32 options : {0u, VXMLParser::kValidateAlways, VXMLParser::kValidateNever}) {
            SCOPED_TRACE(std::string(c.name) + " options " + std::to_string(options));
            StErrorContextInstaller errors(false);
            EXPECT_FALSE(ParseBytes(c.xml, options).ok);
            EXPECT_TRUE(test::EndsWithLocatedFatalError(*errors.GetContext(), "grammar"));
        }
    }
    for (uint32 options : {0u, VXMLParser::kValidateAlways, VXMLParser::kValidateNever}) {
        SCOPED_TRACE(options);
        StErrorContextInstaller errors(false);
        EXPECT_TRUE(ParseBytes(test::LargestGrammarDocument(), options).ok);
        EXPECT_EQ(errors.GetLastError(), VE_OK);
    }

    // A validating parser checks each name of a mixed model against those before it as it reads them, before the
    // model is reported: one of 20,000 names (130,000 characters) is stopped within its first few thousand.
    const std::string mixed = test::GrammarDocument("r", "(#PCDATA|" + test::Items(20000, "n", "", "|") + ")*", "", "");
    StErrorContextInstaller errors(false);
    EXPECT_FALSE(ParseBytes(mixed, VXMLParser::kValidateAlways).ok);
    const std::vector<ReportedError> reported = ErrorsOf(*errors.GetContext());
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().code, VE_XML_FATAL_ERROR);
    EXPECT_LT(reported.back().column, 10000);
}

TEST_F(VXMLParserTest, AParseStoppedAtAnyAllocationFailsAndLeavesNothing) {
#ifndef VELA_TEST_SEAMS
    GTEST_SKIP() << "needs the parse memory meter (VELA_TEST_SEAMS)";
#endif
    // The memory bound stops each parse at one more of its allocations, until one reads whole: each fails with
    // the fatal error, and what the parser library loses midway is freed (the leak checker tells).
    const std::string xml = test::DocumentOfEveryKind();
    constexpr uint32 kOptions = VXMLParser::kValidateNever | VXMLParser::kNamespaces | VXMLParser::kDefaultedAttributes;
    size_t refused = 0;
    for (uint64 take = 1; take < 100000; ++take) {
        SCOPED_TRACE(take);
        StErrorContextInstaller errors(false);
        XMLMemoryMeter::sRefusedTake = take;
        const ParseResult r = ParseBytes(xml, kOptions);
        XMLMemoryMeter::sRefusedTake = 0;
        if (r.ok) break;
        ++refused;
        ASSERT_EQ(errors.GetLastError(), VE_XML_FATAL_ERROR);
    }
    EXPECT_GT(refused, 10u);
    EXPECT_TRUE(ParseBytes(xml, kOptions).ok);
}

TEST_F(VXMLParserTest, RemoteDTDsAndEntitiesAreNeverFetched) {
    StConnectionCounter server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM \"" + url + "/r.dtd\"><r/>",
        "<!DOCTYPE r PUBLIC \"-//X//DTD R//EN\" \"" + url + "/r.dtd\"><r/>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url + "/e.xml\">]><r>&e;</r>",
    };
    for (const std::string& xml : documents) {
        for (uint32 options : {0u, VXMLParser::kValidateAlways, VXMLParser::kValidateNever,
                               VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD, VXMLParser::kSchema}) {
            SCOPED_TRACE(xml + " options " + std::to_string(options));
            StErrorContextInstaller errors(false);
            ParseBytes(xml, options);
            EXPECT_EQ(server.Connections(), 0);
        }
    }
}

TEST_F(VXMLParserTest, StyleSheetInstructions) {
    struct Case {
        const char* data;
        Log log;
    } cases[] = {
        {"href=\"a.css\" type='text/css'", {"sheet{", "sheet href=a.css", "sheet type=text/css", "}sheet"}},
        {"href = \"a.css\"", {"sheet{", "sheet href=a.css", "}sheet"}},
        {"href=\"a.css\"", {"sheet{", "sheet href=a.css", "}sheet"}}, // last pair with no blank after it
        {"lonely", {"sheet{", "}sheet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const ParseResult r = ParseBytes(std::string("<r><?xml-stylesheet ") + c.data + "?><?other x=\"1\"?></r>");
        ASSERT_TRUE(r.ok);
        Log expected{"start r"};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        expected.push_back("end r");
        EXPECT_EQ(r.log, expected);
    }
}

TEST(VXMLParserSetUp, ParsesWithoutAnyUserAndCountsItsUsers) {
    ASSERT_FALSE(VXMLParser::IsInited());
    const ParseResult r = ParseBytes("<r/>");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(VXMLParser::IsInited());

    ASSERT_TRUE(VXMLParser::Init());
    {
        StXMLParserUser user;
        EXPECT_TRUE(user.IsValid());
    }
    EXPECT_TRUE(VXMLParser::IsInited());
    EXPECT_TRUE(ParseBytes("<r/>").ok);
    VXMLParser::DeInit();
    EXPECT_FALSE(VXMLParser::IsInited());
    VXMLParser::DeInit(); // one too many does nothing
    EXPECT_FALSE(VXMLParser::IsInited());
}

TEST(VXMLParserSetUp, ThreadsParseTogether) {
    std::vector<std::thread> threads;
    std::atomic<int> parsed{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&parsed] {
            for (int i = 0; i < 20; ++i)
                if (ParseBytes("<r a=\"1\"><c/></r>").ok) ++parsed;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(parsed.load(), 80);
    EXPECT_FALSE(VXMLParser::IsInited());
}

TEST(VXMLParserCharacters, SpacesAndXMLCharacters) {
    for (UniChar c : {u' ', u'\t', u'\n', u'\f', u'\r'})
        EXPECT_TRUE(IXMLHandler::WCharIsSpace(c)) << int(c);
    for (UniChar c : {u'\v', u'a', u'\u00A0', u'\u2028'})
        EXPECT_FALSE(IXMLHandler::WCharIsSpace(c)) << int(c);
    for (UniChar c : {u'\t', u'\n', u'\r', u' ', u'a', u'\uD7FF', u'\uE000', u'\uFFFD'})
        EXPECT_TRUE(IXMLHandler::IsXMLChar(c)) << int(c);
    for (UniChar c : {u'\0', u'\x01', u'\x0B', u'\x1F', u'\uFFFE', u'\uFFFF'})
        EXPECT_FALSE(IXMLHandler::IsXMLChar(c)) << int(c);
}

} // namespace
} // namespace vela
