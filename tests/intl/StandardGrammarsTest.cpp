// Every XML DTD of the W3C's DTD library and of DocBook XML, as the Debian packages w3c-sgml-lib and docbook-xml
// install them, read by the bag reader and the DOM with a small document that uses it: the DTD from an entities
// folder laid out by web address, its files as the packages ship them (read validating and not), and pasted into the
// document's internal subset. The bounds on grammars (XMLGrammarGuard) and on entity expansions must let every
// standard grammar, and documents that reference its entities a great many times, read.

#include "intl/IXMLDomWrapper.h"
#include "intl/VXMLBagHandler.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XMLGrammarGuard.h"
#include "intl/platform/XMLInternalSubset.h"
#include "intl/platform/XercesSupport.h"

#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "files/VFolder.h"
#include "support/BagTestSupport.h"
#include "support/RecordingXMLHandler.h"
#include "support/Require.h"
#include "support/TestProcess.h"
#include "values/VBagArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLNotationDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLUri.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>
#include <xercesc/validators/DTD/DocTypeHandler.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace vela {
namespace {

namespace fs = std::filesystem;
namespace xerces = XERCES_CPP_NAMESPACE;

// A package and the folder of its DTDs, whose XML catalogs ("catalog.xml") name them.
struct Package {
    const char* fName;
    const char* fFolder;
};
const Package kW3C = {"w3c-sgml-lib", "/usr/share/xml/w3c-sgml-lib/schema/dtd"};
const Package kDocBook = {"docbook-xml", "/usr/share/xml/docbook/schema/dtd"};

// Why the package's catalog cannot be read, or empty.
std::string Missing(const Package& package) {
    const fs::path catalog = fs::path(package.fFolder) / "catalog.xml";
    std::error_code error;
    if (fs::is_regular_file(catalog, error)) return std::string();
    return std::string("the package ") + package.fName + " is not installed: " + catalog.string() + " is missing";
}

// Skips the test when the package is missing, saying so, or fails it under continuous integration, which installs
// it (scripts/install-deps.sh).
#define VELA_REQUIRE_PACKAGE(package) VELA_REQUIRE(Missing(package).empty(), Missing(package))

// The parser library's text, for identifiers and paths.
std::string Narrow(const XMLCh* text) {
    return text != nullptr ? test::Utf8(VString(text)) : std::string();
}

// The errors on the task, in words, where they stand.
std::string Errors(const VErrorContext& context) {
    std::string out;
    for (const VRefPtr<VErrorBase>& error : context.GetErrors()) {
        const VJSONObject* parameters = error->GetParameters();
        if (parameters == nullptr) continue;
        VString message;
        VString systemID;
        parameters->GetProperty(VString("message")).GetString(message);
        parameters->GetProperty(VString("systemID")).GetString(systemID);
        out += test::Utf8(message) + " (" + test::Utf8(systemID) + " line " +
               std::to_string(int64(parameters->GetProperty(VString("line")).GetNumber())) + "); ";
    }
    return out;
}

std::string Dump(const VValueBag& bag, const char* root) {
    VString text;
    EXPECT_EQ(bag.DumpXML(text, VString(root), false), VE_OK);
    return test::Utf8(text);
}

// What bag holds, its attributes in the order of their names: the DOM keeps an element's attributes so, the bag
// reader in document order (those the grammar defaults last).
std::string Sorted(const VValueBag& bag) {
    std::map<std::string, std::string> attributes;
    for (int32 i = 1; i <= bag.GetAttributesCount(); ++i) {
        VString name;
        VString value;
        if (const VValueSingle* attribute = bag.GetNthAttribute(i, &name)) attribute->GetString(value);
        attributes[test::Utf8(name)] = test::Utf8(value);
    }
    std::string out = "{";
    for (const auto& [name, value] : attributes)
        out += name + "=\"" + value + "\" ";
    for (int32 i = 1; i <= bag.GetElementNamesCount(); ++i) {
        VString name;
        const VBagArray* elements = bag.GetNthElementName(i, &name);
        for (int32 n = 1; elements != nullptr && n <= elements->GetCount(); ++n)
            out += test::Utf8(name) + Sorted(*elements->GetNth(n));
    }
    return out + "}";
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The packages' XML catalogs

// What XML catalogs say: the file of each public and each system identifier they name.
struct Catalogs {
    std::map<std::string, fs::path> fPublic;
    std::map<std::string, fs::path> fSystem;
};

// Takes the "public" and "system" entries of one catalog, their files relative to its folder.
class CatalogReader : public VObject, public IXMLHandler {
public:
    CatalogReader(const fs::path& folder, Catalogs& into) : fFolder(folder), fInto(into) {}

    IXMLHandler* StartElement(const VString&) override {
        fAttributes.clear();
        Retain();
        return this;
    }
    void SetAttribute(const VString& name, const VString& value) override {
        fAttributes[test::Utf8(name)] = test::Utf8(value);
    }
    void EndElement(const VString& name) override {
        const std::string element = test::Utf8(name);
        const fs::path file = fs::weakly_canonical(fFolder / fAttributes["uri"]);
        if (element == "public" && !fAttributes["publicId"].empty())
            fInto.fPublic.emplace(fAttributes["publicId"], file);
        if (element == "system" && !fAttributes["systemId"].empty())
            fInto.fSystem.emplace(fAttributes["systemId"], file);
        fAttributes.clear();
    }

private:
    const fs::path fFolder;
    Catalogs& fInto;
    std::map<std::string, std::string> fAttributes;
};

void ReadCatalog(const fs::path& catalog, Catalogs& into) {
    const std::string xml = ReadFile(catalog);
    auto reader = VRefPtr<CatalogReader>::Adopt(new CatalogReader(catalog.parent_path(), into));
    VXMLParser parser;
    EXPECT_TRUE(parser.Parse(xml.data(), xml.size(), reader.Get(), VXMLParser::kValidateNever)) << catalog;
}

// The catalogs of the package: the one of its folder and, for DocBook, one in each version's folder.
Catalogs ReadCatalogs(const Package& package) {
    Catalogs catalogs;
    ReadCatalog(fs::path(package.fFolder) / "catalog.xml", catalogs);
    for (const fs::directory_entry& entry : fs::directory_iterator(package.fFolder)) {
        const fs::path catalog = entry.path() / "catalog.xml";
        if (!entry.is_symlink() && entry.is_directory() && fs::is_regular_file(catalog)) ReadCatalog(catalog, catalogs);
    }
    return catalogs;
}

// The XML DTDs of a package, each file once with a public identifier that names it: those its XML catalogs name by a
// public identifier of the class DTD ("-//owner//DTD description//language"). The package's SGML DTDs (HTML 2.0 to
// 4.01, ISO-HTML, HTML with ARIA or RDFa) are in no XML catalog; the others of its public identifiers name
// modules and entity sets (ELEMENTS, ENTITIES) that the DTDs read.
std::map<fs::path, std::string> XMLDTDs(const Package& package) {
    std::map<fs::path, std::string> dtds;
    for (const auto& [publicID, file] : ReadCatalogs(package).fPublic)
        if (publicID.find("//DTD ") != std::string::npos) dtds.emplace(file, publicID);
    return dtds;
}

// What follows "//DTD " in a public identifier, up to its language.
std::string Description(const std::string& publicID) {
    const size_t begin = publicID.find("//DTD ") + 6;
    return publicID.substr(begin, publicID.find("//", begin) - begin);
}

// ---- The documents

// A small valid document for the DTDs of package whose public identifier's description matches fDescription: its
// element, the declarations of its internal subset (read before the DTD) and the DTD it names beside the one
// matched (null: that one), for modules that are read as part of another DTD.
struct Usage {
    const char* fName;
    const Package* fPackage;
    const char* fDescription;
    const char* fRoot;
    const char* fElement;
    const char* fDriver = nullptr;
    const char* fInternal = "";
};

// A DocBook article with a table, which the table model chosen reads.
const char* const kArticle = "<article><title>T</title><para>Caf&eacute; &mdash; notes</para><table><title>t</title>"
                             "<tgroup cols=\"1\"><tbody><row><entry>e</entry></row></tbody></tgroup></table></article>";

// The first that matches a DTD applies. DocBook reads its table model as a module: the CALS one by default, the
// Exchange one when the document asks.
const Usage kUsages[] = {
    {"W3CPublication", &kW3C, "^Specification ", "spec",
     "<spec><header><title>T</title><w3c-designation>d</w3c-designation><w3c-doctype>t</w3c-doctype>"
     "<pubdate><day>1</day><month>May</month><year>2000</year></pubdate><publoc><loc href=\"u\">u</loc></publoc>"
     "<authlist><author><name>N</name></author></authlist><status><p>s</p></status><abstract><p>a</p></abstract>"
     "<langusage><language>en</language></langusage><revisiondesc><p>r</p></revisiondesc></header>"
     "<body><div1><head>H</head><p>a&nbsp;b&mdash;c</p></div1></body></spec>"},
    {"XHTMLAndMathML", &kW3C, "^XHTML 1\\.1 plus MathML", "html",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T&nbsp;x</title></head><body><p>"
     "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>&alpha;</mi></math></p></body></html>"},
    {"MathML", &kW3C, "^MathML ", "math",
     "<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mrow><mmultiscripts><mi>&alpha;</mi><mi>a</mi><mi>b</mi>"
     "</mmultiscripts><mfrac><mn>1</mn><mn>2</mn></mfrac></mrow></math>"},
    {"SVG", &kW3C, "^SVG ", "svg",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><desc>d</desc><rect width=\"1\" "
     "height=\"1\"/></svg>"},
    {"XHTMLFrameset", &kW3C, "^XHTML 1\\.0 Frameset", "html",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T&nbsp;x</title></head><frameset><frame src=\"f\"/>"
     "</frameset></html>"},
    {"XHTML", &kW3C, "^XHTML", "html",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T&nbsp;x</title></head><body><p>a&mdash;b</p></body>"
     "</html>"},
    {"SMIL1", &kW3C, "^SMIL 1\\.0", "smil", "<smil><head/><body><par/></body></smil>"},
    {"SMILText", &kW3C, "^SMIL 3\\.0 smilText", "smilText",
     "<smilText xmlns=\"http://www.w3.org/ns/SMIL\">hello</smilText>"},
    {"SMIL", &kW3C, "^SMIL ", "smil", "<smil xmlns=\"http://www.w3.org/ns/SMIL\"><head/><body><par/></body></smil>"},
    {"VoiceXML", &kW3C, "^VOICEXML ", "vxml",
     "<vxml version=\"2.0\" xmlns=\"http://www.w3.org/2001/vxml\"><form><block>hello</block></form></vxml>"},
    {"DocBook", &kDocBook, "^(DocBook XML|DocBk XML|DocBook CALS Table Model|CALS Table Model XML) ", "article",
     kArticle, "docbookx.dtd"},
    {"DocBookExchangeTables", &kDocBook, "^XML Exchange Table Model ", "article", kArticle, "docbookx.dtd",
     "<!ENTITY % cals.table.module \"IGNORE\">"},
};

void PrintTo(const Usage& usage, std::ostream* out) {
    *out << usage.fName;
}

// The usage of the DTD whose public identifier is given: the first that matches. Null when none does.
const Usage* UsageOf(const std::string& publicID) {
    for (const Usage& usage : kUsages)
        if (std::regex_search(Description(publicID), std::regex(usage.fDescription))) return &usage;
    return nullptr;
}

// The document that uses the DTD systemID (as the document names it).
std::string Document(const Usage& usage, const std::string& systemID) {
    return std::string("<?xml version=\"1.0\"?><!DOCTYPE ") + usage.fRoot + " SYSTEM \"" + systemID + "\" [" +
           usage.fInternal + "]>" + usage.fElement;
}

// The same with its grammar pasted in whole.
std::u16string PastedDocument(const Usage& usage, const std::u16string& grammar) {
    const std::string root = usage.fRoot;
    return u"<?xml version=\"1.0\"?><!DOCTYPE " + std::u16string(root.begin(), root.end()) + u" [" + grammar + u"]>" +
           VString(usage.fElement).GetCPointer();
}

// ---- The grammar a document reads, found in the packages

// The grammar of a document as the parser library reads it, written out by its declarations (the DOM's text of an
// internal subset, XMLInternalSubset), the files it read, each under the web address that names it once read against
// the entity that names it, and what the guard of grammars charged it to the text budget.
struct Grammar {
    std::u16string fDeclarations;
    std::vector<std::pair<std::string, fs::path>> fFiles;
    uint64 fCharge = 0;
};

// The web address that systemID names in the entity of web address base, as the parser library reads a relative
// address; systemID itself where base is no web address (the document).
std::string WebAddress(const std::string& base, const std::string& systemID) {
    if (base.rfind("http://", 0) != 0) return systemID;
    const xerces::XMLUri baseURI(VString(base.c_str()).GetCPointer());
    const xerces::XMLUri uri(&baseURI, VString(systemID.c_str()).GetCPointer());
    return Narrow(uri.getUriText());
}

// Resolves entities as a catalog does: by public identifier, else by the web address that the system identifier
// names, else the file that the identifier names beside the file of the entity that names it. Each is read under its
// web address, the base of what it names in turn.
class CatalogResolver : public xerces::XMLEntityResolver {
public:
    CatalogResolver(const Catalogs& catalogs, Grammar& grammar, xerces::MemoryManager& memory)
        : fCatalogs(catalogs), fGrammar(grammar), fMemory(memory) {}

    xerces::InputSource* resolveEntity(xerces::XMLResourceIdentifier* resource) override {
        const std::string systemID = Narrow(resource->getSystemId());
        const std::string base = Narrow(resource->getBaseURI());
        const std::string address = WebAddress(base, systemID);
        const fs::path file = _Find(Narrow(resource->getPublicId()), address, base, systemID);
        if (file.empty()) return nullptr;
        fGrammar.fFiles.emplace_back(address, file);
        fFiles.emplace(address, file);
        const std::string& bytes = fContents.emplace_back(ReadFile(file));
        return new (&fMemory) xerces::MemBufInputSource(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                                        address.c_str(), false, &fMemory);
    }

private:
    fs::path _Find(const std::string& publicID, const std::string& address, const std::string& base,
                   const std::string& systemID) const {
        if (const auto found = fCatalogs.fPublic.find(publicID); found != fCatalogs.fPublic.end()) return found->second;
        if (const auto found = fCatalogs.fSystem.find(address); found != fCatalogs.fSystem.end()) return found->second;
        const auto naming = fFiles.find(base);
        if (naming == fFiles.end()) return fs::path();
        const fs::path path = naming->second.parent_path() / systemID;
        return fs::is_regular_file(path) ? fs::weakly_canonical(path) : fs::path();
    }

    const Catalogs& fCatalogs;
    Grammar& fGrammar;
    xerces::MemoryManager& fMemory;
    // The file read under each web address, and the contents read (which the parser reads in place).
    std::map<std::string, fs::path> fFiles;
    std::list<std::string> fContents;
};

// Hands each declaration the parser library reports to the guard of grammars, then writes it out, leaving out those
// of parameter entities that name files (their declarations are written in their place).
class DeclarationWriter : public xerces::DocTypeHandler {
public:
    DeclarationWriter(XMLGrammarGuard& guard, XMLInternalSubset& into) : fGuard(guard), fInto(into) {}

    void elementDecl(const xerces::DTDElementDecl& element, bool ignored) override {
        fGuard.elementDecl(element, ignored);
        fInto.Element(element);
    }
    void startAttList(const xerces::DTDElementDecl& element) override {
        fGuard.startAttList(element);
        fInto.StartAttributes(element);
    }
    void attDef(const xerces::DTDElementDecl& element, const xerces::DTDAttDef& attribute, bool ignoring) override {
        fGuard.attDef(element, attribute, ignoring);
        fInto.Attribute(attribute, ignoring);
    }
    void endAttList(const xerces::DTDElementDecl& element) override {
        fGuard.endAttList(element);
        fInto.EndAttributes();
    }
    void entityDecl(const xerces::DTDEntityDecl& entity, bool parameter, bool ignored) override {
        fGuard.entityDecl(entity, parameter, ignored);
        if (!(parameter && entity.isExternal())) fInto.Entity(entity, parameter, ignored);
    }
    void notationDecl(const xerces::XMLNotationDecl& notation, bool ignored) override {
        fGuard.notationDecl(notation, ignored);
        fInto.Notation(notation, ignored);
    }
    void doctypeComment(const XMLCh* comment) override {
        fGuard.doctypeComment(comment);
        fInto.Comment(comment);
    }
    void doctypePI(const XMLCh* target, const XMLCh* data) override {
        fGuard.doctypePI(target, data);
        fInto.Instruction(target, data);
    }
    void doctypeWhitespace(const XMLCh* chars, XMLSize_t length) override {
        fGuard.doctypeWhitespace(chars, length);
        fInto.Space(chars, length);
    }
    void doctypeDecl(const xerces::DTDElementDecl& root, const XMLCh* publicID, const XMLCh* systemID, bool internal,
                     bool external) override {
        fGuard.doctypeDecl(root, publicID, systemID, internal, external);
    }
    void endIntSubset() override { fGuard.endIntSubset(); }
    void endExtSubset() override { fGuard.endExtSubset(); }
    void resetDocType() override { fGuard.resetDocType(); }
    void startIntSubset() override { fGuard.startIntSubset(); }
    void startExtSubset() override { fGuard.startExtSubset(); }
    void TextDecl(const XMLCh* version, const XMLCh* encoding) override { fGuard.TextDecl(version, encoding); }

private:
    XMLGrammarGuard& fGuard;
    XMLInternalSubset& fInto;
};

// The memory of one parse straight through the library, what is left of it freed when it ends: the library loses
// blocks of a document type declaration.
class StParseBlocks final : public xerces::MemoryManager {
public:
    StParseBlocks() = default;
    ~StParseBlocks() override {
        for (void* block : fBlocks)
            ::operator delete(block);
    }
    StParseBlocks(const StParseBlocks&) = delete;
    StParseBlocks& operator=(const StParseBlocks&) = delete;

    xerces::MemoryManager* getExceptionMemoryManager() override { return xerces::XMLPlatformUtils::fgMemoryManager; }
    void* allocate(XMLSize_t size) override {
        void* block = ::operator new(size);
        fBlocks.insert(block);
        return block;
    }
    void deallocate(void* block) override {
        if (fBlocks.erase(block) != 0) ::operator delete(block);
    }

private:
    std::unordered_set<void*> fBlocks;
};

class DeclaringSAXParser final : public xerces::SAXParser {
public:
    explicit DeclaringSAXParser(xerces::MemoryManager* memory) : SAXParser(nullptr, memory) {}
    void SetDeclarationHandler(xerces::DocTypeHandler* handler) {
        const_cast<xerces::XMLScanner&>(getScanner()).setDocTypeHandler(handler);
    }
};

// The web address that names dtd, as its package's catalogs say (the first of several).
std::string WebAddressOf(const fs::path& dtd, const Catalogs& catalogs) {
    for (const auto& [systemID, file] : catalogs.fSystem)
        if (file == dtd && systemID.rfind("http://", 0) == 0) return systemID;
    ADD_FAILURE() << "no web address names " << dtd;
    return std::string();
}

// The grammar that usage's document reads with the DTD of web address dtd, straight through the parser library and
// the catalogs, with the guard of grammars and the budget of a small document.
Grammar ReadGrammar(const Usage& usage, const std::string& dtd, const Catalogs& catalogs) {
    StXMLParserUser user;
    StErrorContextInstaller errors(false);
    StParseBlocks memory;
    Grammar grammar;
    XMLTextBudget budget(0);
    XMLMemoryMeter meter(0);
    XMLGrammarGuard guard(budget, meter, nullptr);
    XMLInternalSubset declarations;
    DeclarationWriter writer(guard, declarations);
    CatalogResolver resolver(catalogs, grammar, memory);
    DeclaringSAXParser parser(&memory);
    parser.setValidationScheme(xerces::SAXParser::Val_Never);
    parser.setLoadExternalDTD(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&resolver);
    parser.SetDeclarationHandler(&writer);
    const std::string xml = Document(usage, dtd);
    xerces::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "document", false,
                                     &memory);
    try {
        parser.parse(source);
    } catch (const XMLTextBudget::Exceeded&) {
        ADD_FAILURE() << "the guard refused the grammar: " << Errors(*errors.GetContext());
    }
    EXPECT_EQ(parser.getErrorCount(), 0u) << dtd << ": " << Errors(*errors.GetContext());
    grammar.fDeclarations = declarations.Text();
    grammar.fCharge = budget.Spent();
    return grammar;
}

// ---- The entities folder

// The entities folder's prefix: the documents name their DTDs by web address, and the parser reads them from the
// folder, each file where its web address points below it.
const char* const kPrefix = "http://";

// A folder of its own holding the files of a grammar as someone lays out a local copy of the web addresses a
// document's DTD reads: each file, as its package ships it, where its web address points.
class StEntitiesFolder {
public:
    explicit StEntitiesFolder(const Grammar& grammar) {
        char pattern[] = "/tmp/vela_grammars_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "no entities folder";
            return;
        }
        fRoot = pattern;
        std::map<std::string, fs::path> placed;
        for (const auto& [address, file] : grammar.fFiles) {
            const auto [at, added] = placed.emplace(address, file);
            EXPECT_EQ(at->second, file) << address << " names two files";
            EXPECT_EQ(address.rfind(kPrefix, 0), 0u) << address << " is no web address";
            if (!added || address.rfind(kPrefix, 0) != 0) continue;
            const fs::path path = fRoot / address.substr(std::string(kPrefix).size());
            fs::create_directories(path.parent_path());
            fs::copy_file(file, path);
        }
    }
    ~StEntitiesFolder() {
        if (!fRoot.empty()) fs::remove_all(fRoot);
    }
    StEntitiesFolder(const StEntitiesFolder&) = delete;
    StEntitiesFolder& operator=(const StEntitiesFolder&) = delete;

    VRefPtr<VFolder> Folder() const {
        return VRefPtr<VFolder>::Adopt(new VFolder(VString((fRoot.string() + "/").c_str()), FPS_POSIX));
    }

private:
    fs::path fRoot;
};

// ---- Reading

// The bag reader's reading of xml (with the entities folder, when one is given): whole, without any error.
test::BagRef ExpectBagReads(const VString& xml, const char* root, uint32 options, IFolder* folder) {
    SCOPED_TRACE("bag reader, options " + std::to_string(options));
    StErrorContextInstaller errors(false);
    test::BagRef bag = test::NewBag();
    const VString prefix(kPrefix);
    EXPECT_EQ(LoadBagFromXML(xml, VString(root), *bag, options, &prefix, folder), VE_OK)
        << Errors(*errors.GetContext());
    EXPECT_EQ(errors.GetLastError(), VE_OK) << Errors(*errors.GetContext());
    EXPECT_FALSE(bag->IsEmpty());
    return bag;
}

// The DOM's reading of xml, replayed into a bag: whole, without any error.
test::BagRef ExpectDOMReads(const std::u16string& xml, const char* root) {
    SCOPED_TRACE("DOM");
    StErrorContextInstaller errors(false);
    const VString encoding("UTF-16LE");
    test::BagRef bag = test::NewBag();
    VXMLDOMNode_opaque* document =
        IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size() * sizeof(char16_t), &encoding);
    EXPECT_NE(document, nullptr) << Errors(*errors.GetContext());
    if (document == nullptr) return bag;
    VXMLDOMElement_opaque* element = IXMLDomWrapper::GetRootNodeElement(document);
    VString name;
    IXMLDomWrapper::GetNodeElementName(element, name);
    EXPECT_EQ(test::Utf8(name), root);
    EXPECT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(element), *bag), VE_OK)
        << Errors(*errors.GetContext());
    IXMLDomWrapper::ReleaseNode(document);
    return bag;
}

// Reads usage's document with the DTD from the entities folder and pasted in, by every reader: each reader reads the
// pasted grammar once, and the DOM gives what the bag reader gives (the attributes the grammar defaults included).
void ExpectReads(const Usage& usage, const fs::path& dtd, const Catalogs& catalogs) {
    const fs::path driver = usage.fDriver != nullptr ? dtd.parent_path() / usage.fDriver : dtd;
    SCOPED_TRACE(driver.string());
    const std::string address = WebAddressOf(driver, catalogs);
    const Grammar grammar = ReadGrammar(usage, address, catalogs);
    ASSERT_FALSE(grammar.fFiles.empty());
    // A small document may hold three more grammars as costly.
    EXPECT_LE(grammar.fCharge, XMLTextBudget::kMinCharacters / 4);

    const StEntitiesFolder entities(grammar);
    const VRefPtr<VFolder> folder = entities.Folder();
    const VString document(Document(usage, address).c_str());
    for (uint32 options : {0u, VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD})
        ExpectBagReads(document, usage.fRoot, options, folder.Get());

    const std::u16string pasted = PastedDocument(usage, grammar.fDeclarations);
    const test::BagRef read =
        ExpectBagReads(VString(pasted.c_str()), usage.fRoot, VXMLParser::kDefaultedAttributes, nullptr);
    const test::BagRef dom = ExpectDOMReads(pasted, usage.fRoot);
    EXPECT_EQ(Sorted(*dom), Sorted(*read));
}

class StandardGrammarsTest : public test::TestProcessFixture, public ::testing::WithParamInterface<Usage> {};

// The documents of one usage, each DTD it uses, its driver's once.
TEST_P(StandardGrammarsTest, ReadBesideAndPastedByEveryReader) {
    const Usage& usage = GetParam();
    const Package& package = *usage.fPackage;
    VELA_REQUIRE_PACKAGE(package);
    const Catalogs catalogs = ReadCatalogs(package);
    std::set<fs::path> read;
    for (const auto& [dtd, publicID] : XMLDTDs(package)) {
        const Usage* used = UsageOf(publicID);
        if (used == nullptr || std::string(used->fName) != usage.fName) continue;
        const fs::path driver = usage.fDriver != nullptr ? dtd.parent_path() / usage.fDriver : dtd;
        if (read.insert(driver).second) ExpectReads(usage, dtd, catalogs);
    }
    EXPECT_FALSE(read.empty());
}

INSTANTIATE_TEST_SUITE_P(Usages, StandardGrammarsTest, ::testing::ValuesIn(kUsages),
                         [](const ::testing::TestParamInfo<Usage>& info) { return std::string(info.param.fName); });

// Each XML DTD of the packages has a document above that uses it.
TEST(StandardGrammars, EveryXMLDTDOfThePackagesIsUsed) {
    for (const Package& package : {kW3C, kDocBook}) {
        VELA_REQUIRE_PACKAGE(package);
        const std::map<fs::path, std::string> dtds = XMLDTDs(package);
        EXPECT_FALSE(dtds.empty()) << package.fName;
        for (const auto& [dtd, publicID] : dtds)
            EXPECT_NE(UsageOf(publicID), nullptr) << publicID << " (" << dtd << ") has no document";
    }
}

// The usage of that name.
const Usage& UsageNamed(const std::string& name) {
    return *std::find_if(std::begin(kUsages), std::end(kUsages), [&](const Usage& u) { return u.fName == name; });
}

// A DocBook 4.5 book of 195 KB with 10,800 typographic references.
std::string Book(const std::string& address) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE book SYSTEM \"" + address + "\"><book><title>B</title>";
    for (int chapter = 0; chapter < 30; ++chapter) {
        xml += "<chapter><title>Chapter</title>";
        for (int para = 0; para < 90; ++para)
            xml += "<para>One &mdash; said &ldquo;two&rdquo;, and so on&hellip;</para>";
        xml += "</chapter>";
    }
    return xml + "</book>";
}

// An XHTML page of 90 KB with 10,001 "&nbsp;".
std::string Page(const std::string& address) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE html SYSTEM \"" + address +
                      "\"><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body><p>";
    for (int i = 0; i < 10001; ++i)
        xml += "and&nbsp;";
    return xml + "</p></body></html>";
}

class StandardDocumentsTest : public test::TestProcessFixture {};

// Documents that reference their grammar's entities a great many times read, validating, with the grammar from the
// entities folder: the bound on expansions was 10,000 references whatever the document's size.
TEST_F(StandardDocumentsTest, ManyReferencesReadWithTheirGrammar) {
    struct Case {
        const Package& package;
        const char* publicID;
        const char* usage;
        std::string (*document)(const std::string& address);
        const char* root;
    } cases[] = {
        {kDocBook, "-//OASIS//DTD DocBook XML V4.5//EN", "DocBook", Book, "book"},
        {kW3C, "-//W3C//DTD XHTML 1.0 Strict//EN", "XHTML", Page, "html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publicID);
        VELA_REQUIRE_PACKAGE(c.package);
        const Catalogs catalogs = ReadCatalogs(c.package);
        const std::string address = WebAddressOf(catalogs.fPublic.at(c.publicID), catalogs);
        const StEntitiesFolder entities(ReadGrammar(UsageNamed(c.usage), address, catalogs));
        const test::BagRef bag =
            ExpectBagReads(VString(c.document(address).c_str()), c.root, 0, entities.Folder().Get());
        const std::string read = Dump(*bag, c.root);
        EXPECT_EQ(std::count(read.begin(), read.end(), '&'), 0) << "a reference was not expanded";
    }
}

// A page whose references its external DTD declares: read with that DTD from the entities folder, they give their
// characters; read without it (as the DOM always reads), the read fails, naming the entity and saying that its
// declaration may lie in the DTD it does not load. The parser skipped such references, with success reported.
TEST_F(StandardDocumentsTest, ReferencesDeclaredInAnExternalDTDThatIsNotReadAreRefusedInWords) {
    VELA_REQUIRE_PACKAGE(kW3C);
    const Catalogs catalogs = ReadCatalogs(kW3C);
    const std::string address = WebAddressOf(catalogs.fPublic.at("-//W3C//DTD XHTML 1.0 Strict//EN"), catalogs);
    const Usage& usage = UsageNamed("XHTML");
    const StEntitiesFolder entities(ReadGrammar(usage, address, catalogs));
    const std::string page = Document(usage, address);
    const test::BagRef bag =
        ExpectBagReads(VString(page.c_str()), "html", VXMLParser::kValidateNever | VXMLParser::kLoadExternalDTD,
                       entities.Folder().Get());
    EXPECT_EQ(Dump(*bag, "html"), "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>T\\u00A0x</title>"
                                  "</head>\n<body>\n<p>a\\u2014b</p></body></html>");

    const std::string refused =
        "'nbsp' not found: it may be declared in the external DTD '" + address + "', which this read does not load";
    {
        StErrorContextInstaller errors(false);
        test::BagRef none = test::NewBag();
        const VString prefix(kPrefix);
        EXPECT_EQ(LoadBagFromXML(VString(page.c_str()), VString("html"), *none, VXMLParser::kValidateNever, &prefix,
                                 entities.Folder().Get()),
                  VE_XML_FATAL_ERROR);
        EXPECT_NE(Errors(*errors.GetContext()).find(refused), std::string::npos) << Errors(*errors.GetContext());
        EXPECT_TRUE(none->IsEmpty());
    }
    StErrorContextInstaller errors(false);
    EXPECT_EQ(IXMLDomWrapper::CreateNodeDocumentFromBuffer(page.data(), page.size()), nullptr);
    EXPECT_NE(Errors(*errors.GetContext()).find(refused), std::string::npos) << Errors(*errors.GetContext());
}

} // namespace
} // namespace vela
