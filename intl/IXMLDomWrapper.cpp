#include "intl/IXMLDomWrapper.h"

#include "core/VError.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFileStream.h"
#include "files/VURL.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XMLGrammarGuard.h"
#include "intl/platform/XMLInternalSubset.h"
#include "intl/platform/XercesSupport.h"
#include "values/VBlob.h"
#include "values/VDuration.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VStoredData.h"
#include "values/VTime.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentTypeImpl.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>
#include <xercesc/validators/DTD/DTDGrammar.hpp>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

namespace {

// Elements nested deeper than this are not replayed: the walk recurses.
constexpr int32 kMaxReplayDepth = 1024;

DOMNode* AsNode(VXMLDOMNode_opaque* node) {
    return reinterpret_cast<DOMNode*>(node);
}
VXMLDOMNode_opaque* Opaque(DOMNode* node) {
    return reinterpret_cast<VXMLDOMNode_opaque*>(node);
}
DOMElement* AsElement(VXMLDOMElement_opaque* element) {
    return reinterpret_cast<DOMElement*>(element);
}
VXMLDOMElement_opaque* Opaque(DOMElement* element) {
    return reinterpret_cast<VXMLDOMElement_opaque*>(element);
}
DOMDocument* AsDocument(VXMLDOMDocument_opaque* document) {
    return reinterpret_cast<DOMDocument*>(document);
}
VXMLDOMDocument_opaque* Opaque(DOMDocument* document) {
    return reinterpret_cast<VXMLDOMDocument_opaque*>(document);
}

// Runs call, keeping whatever the DOM throws inside: answers failure then.
template <class Result, class Call> Result Guarded(Result failure, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return failure;
    }
}

DOMDocument* DocumentOf(DOMNode* node) {
    if (node == nullptr) return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return static_cast<DOMDocument*>(node);
    return node->getOwnerDocument();
}

DOMImplementation* LoadAndSave() {
    return DOMImplementationRegistry::getDOMImplementation(u"LS");
}

const XMLCh* XMLNamespace() {
    return u"http://www.w3.org/XML/1998/namespace";
}
const XMLCh* XMLNSNamespace() {
    return u"http://www.w3.org/2000/xmlns/";
}

// The namespace of prefix at element: declared there or above, else the two fixed ones; null when unknown.
const XMLCh* NamespaceOfPrefix(DOMElement* element, const VString& prefix) {
    const XMLCh* uri = element->lookupNamespaceURI(prefix.GetCPointer());
    if (uri != nullptr) return uri;
    if (prefix.EqualToStringRaw(VString("xml"))) return XMLNamespace();
    if (prefix.EqualToStringRaw(VString("xmlns"))) return XMLNSNamespace();
    return nullptr;
}

// Splits "prefix:local" (a colon at position 2 or later); false for a name without prefix.
bool SplitPrefixed(const VString& name, VString& prefix, VString& local) {
    const int32 colon = name.FindUniChar(u':');
    if (colon < 2) return false;
    prefix = name.Before(colon);
    local = name.After(colon);
    return true;
}

// Says that elements nest deeper than stored data may.
VString TooDeepMessage() {
    const std::string message = "elements are nested more than " + std::to_string(kStoredDataMaxDepth) + " deep";
    return VString(message.c_str());
}

// Whether the elements of top's tree nest no deeper than stored data may (top itself counts when it is an element).
// The walk keeps its place in the tree, not on the stack: a tree may have been built to any depth.
bool NestsWithinBound(DOMNode* top) {
    int32 depth = 0; // the elements from top down to current, both included
    auto enter = [&depth](const DOMNode* node) {
        return node->getNodeType() != DOMNode::ELEMENT_NODE || ++depth <= kStoredDataMaxDepth;
    };
    if (!enter(top)) return false;
    DOMNode* current = top;
    for (;;) {
        if (DOMNode* child = current->getFirstChild()) {
            if (!enter(child)) return false;
            current = child;
            continue;
        }
        for (;;) {
            if (current == top) return true;
            if (current->getNodeType() == DOMNode::ELEMENT_NODE) --depth;
            if (DOMNode* next = current->getNextSibling()) {
                if (!enter(next)) return false;
                current = next;
                break;
            }
            current = current->getParentNode();
        }
    }
}

// Refuses, in words, a tree that the parser library's writer or copy would recurse through past the bound.
bool RefusesTooDeep(DOMNode* node) {
    if (NestsWithinBound(node)) return false;
    _ThrowErrorWithParam(VE_INVALID_PARAMETER, "message", TooDeepMessage());
    return true;
}

// The mark of a document type that cannot be written as it was declared; its data says why, in words (a text the
// document keeps).
const XMLCh* const kUnwritableKey = u"vela-unwritable-document-type";

void MarkUnwritable(DOMNode* type, const XMLCh* why) {
    if (type == nullptr || why == nullptr) return;
    auto* document = static_cast<DOMDocumentImpl*>(type->getOwnerDocument());
    type->setUserData(kUnwritableKey, document->cloneString(why), nullptr);
}

// Why node (a document type, or a document by its own) cannot be written as it was declared; null when it can.
const XMLCh* UnwritableBecause(DOMNode* node) {
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) node = static_cast<DOMDocument*>(node)->getDoctype();
    return node != nullptr ? static_cast<const XMLCh*>(node->getUserData(kUnwritableKey)) : nullptr;
}

// Refuses, in words, to write a document type that would not read back as it was declared.
bool RefusesUnwritable(DOMNode* node) {
    const XMLCh* why = UnwritableBecause(node);
    if (why == nullptr) return false;
    _ThrowErrorWithParam(VE_INVALID_PARAMETER, "message", VString(why));
    return true;
}

// Records the first error, which stops the parse, and pushes it on the calling task with its place.
class FatalErrorRecorder : public DOMErrorHandler {
public:
    bool handleError(const DOMError& error) override {
        // A warning is no failure: the parse reads on (false would stop it, leaving a document cut short).
        if (error.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
        fFailed = true;
        const DOMLocator* where = error.getLocation();
        XercesSupport::PushParseError(
            error.getSeverity() == DOMError::DOM_SEVERITY_ERROR ? VE_XML_ERROR : VE_XML_FATAL_ERROR, error.getMessage(),
            where != nullptr ? where->getURI() : nullptr, nullptr, where != nullptr ? int64(where->getLineNumber()) : 0,
            where != nullptr ? int64(where->getColumnNumber()) : 0);
        return false;
    }
    bool Failed() const noexcept { return fFailed; }

private:
    bool fFailed = false;
};

// Frees a parser-library object through release() at the end of a block.
template <class T> struct StReleaser {
    explicit StReleaser(T* object) noexcept : fObject(object) {}
    ~StReleaser() {
        if (fObject != nullptr) fObject->release();
    }
    StReleaser(const StReleaser&) = delete;
    StReleaser& operator=(const StReleaser&) = delete;
    T* fObject;
};

// One parse's share of the DOM memory: the blocks the parse takes on its thread while it runs, counted by its meter
// and listed. When the parse gives no document, it frees those that the parser library leaves behind, as a parse
// stopped midway (at the memory bound, say) loses some; a document's blocks are the document's once it is kept.
class DOMParseMemory {
public:
    explicit DOMParseMemory(uint64 documentBytes) noexcept : fMeter(documentBytes), fBlocks(fMeter) {}
    DOMParseMemory(const DOMParseMemory&) = delete;
    DOMParseMemory& operator=(const DOMParseMemory&) = delete;

    XMLMemoryMeter& GetMeter() noexcept { return fMeter; }
    XMLMeteredBlocks& GetBlocks() noexcept { return fBlocks; }
    // The parse gave a document: its blocks stay with it.
    void Keep() noexcept { fBlocks.Keep(); }

    // The calling thread's blocks are this parse's for a block.
    class StActive {
    public:
        explicit StActive(DOMParseMemory& memory) noexcept : fPrevious(sActive) { sActive = &memory; }
        ~StActive() { sActive = fPrevious; }
        StActive(const StActive&) = delete;
        StActive& operator=(const StActive&) = delete;

    private:
        DOMParseMemory* const fPrevious;
    };
    static DOMParseMemory* GetActive() noexcept { return sActive; }

private:
    static thread_local DOMParseMemory* sActive;

    // Declared first: the blocks given back at the end go back to it.
    XMLMemoryMeter fMeter;
    XMLMeteredBlocks fBlocks;
};

thread_local DOMParseMemory* DOMParseMemory::sActive = nullptr;

// The memory of every document the DOM builder makes. A document outlives its parse and allocates through its
// builder's memory for as long as it lives, so this one is never destroyed. A block taken while a parse runs on
// the thread is that parse's (DOMParseMemory) until the parse ends.
class MeteredDOMMemory final : public MemoryManager {
public:
    static MeteredDOMMemory& Get() {
        static MeteredDOMMemory& sMemory = *new MeteredDOMMemory;
        return sMemory;
    }

    MemoryManager* getExceptionMemoryManager() override { return XMLPlatformUtils::fgMemoryManager; }

    void* allocate(XMLSize_t size) override {
        DOMParseMemory* parse = DOMParseMemory::GetActive();
        return parse != nullptr ? parse->GetBlocks().Allocate(size) : XMLMeteredBlocks::AllocateUnlisted(size);
    }
    void deallocate(void* block) override { XMLMeteredBlocks::Free(block); }

private:
    MeteredDOMMemory() = default;
};

// The DOM builder with a budget on the text it is handed (XMLTextBudget): every text node, white space and
// attribute it would keep, and the attributes the grammar declares for each element, are counted before it is
// built; and a bound on the memory its parse holds (XMLMemoryMeter), which an attribute value reaches before it is
// handed on.
class BudgetedDOMParser final : public DOMLSParserImpl {
public:
    BudgetedDOMParser(DOMParseMemory& memory, uint64 documentBytes)
        : DOMLSParserImpl(nullptr, &MeteredDOMMemory::Get()), fMemory(memory), fBudget(documentBytes) {}

    DOMDocument* parse(const DOMLSInput* source) override {
        DOMParseMemory::StActive active(fMemory);
        const StMeterScanner located(fMemory.GetMeter(), getScanner());
        fGrammar.WatchEntityReferences(*getScanner());
        return DOMLSParserImpl::parse(source);
    }
    using DOMLSParserImpl::parse;

    void error(const unsigned int code, const XMLCh* const domain, const XMLErrorReporter::ErrTypes type,
               const XMLCh* const text, const XMLCh* const systemId, const XMLCh* const publicId, const XMLFileLoc line,
               const XMLFileLoc column) override {
        DOMLSParserImpl::error(code, domain, type, fGrammar.Explained(code, domain, text), systemId, publicId, line,
                               column);
    }

    void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
        fBudget.SpendText(length, Where());
        DOMLSParserImpl::docCharacters(chars, length, cdataSection);
    }
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
        fBudget.SpendText(length, Where());
        DOMLSParserImpl::ignorableWhitespace(chars, length, cdataSection);
    }
    void docPI(const XMLCh* const target, const XMLCh* const data) override {
        if (data != nullptr) fBudget.Spend(XMLString::stringLen(data), Where());
        DOMLSParserImpl::docPI(target, data);
    }
    void startEntityReference(const XMLEntityDecl& entity) override {
        fBudget.StartEntity(entity, Where());
        DOMLSParserImpl::startEntityReference(entity);
    }
    void endEntityReference(const XMLEntityDecl& entity) override {
        fBudget.EndEntity();
        DOMLSParserImpl::endEntityReference(entity);
    }
    // The scanner looks each element's namespace up through every element around it, and the writer and the copy
    // recurse: nesting is refused at the first element past the bound, before that work grows.
    void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t count, const bool isEmpty,
                      const bool isRoot) override {
        if (fOpenElements >= kStoredDataMaxDepth) {
            XercesSupport::PushParseError(VE_XML_FATAL_ERROR, TooDeepMessage().GetCPointer(), Where());
            throw XMLTextBudget::Exceeded{};
        }
        fBudget.SpendAttributes(decl, attributes, count, false, nullptr, Where());
        DOMLSParserImpl::startElement(decl, urlId, prefix, attributes, count, isEmpty, isRoot);
        if (!isEmpty) ++fOpenElements;
    }
    void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override {
        --fOpenElements;
        DOMLSParserImpl::endElement(decl, urlId, isRoot, prefix);
    }

    // Declarations go to the guard of the grammar (XMLGrammarGuard) first, which may end the parse. The internal
    // subset the document type keeps is written here (XMLInternalSubset), each declaration charged to the budget as
    // it is written; the parser library still makes the entities and notations.
    void startIntSubset() override {
        fGrammar.startIntSubset();
        fInSubset = true;
        DOMLSParserImpl::startIntSubset();
    }
    void endIntSubset() override {
        fGrammar.endIntSubset();
        fInSubset = false;
        fInternalSubset.set(fSubset.Text().c_str());
        DOMLSParserImpl::endIntSubset();
        if (!fSubset.Refusal().empty()) MarkUnwritable(fDocumentType, fSubset.Refusal().c_str());
    }
    void doctypeDecl(const DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override {
        fGrammar.doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
        DOMLSParserImpl::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
    }
    void startExtSubset() override {
        fGrammar.startExtSubset();
        DOMLSParserImpl::startExtSubset();
    }
    void endExtSubset() override {
        fGrammar.endExtSubset();
        DOMLSParserImpl::endExtSubset();
    }
    void resetDocType() override {
        fGrammar.resetDocType();
        DOMLSParserImpl::resetDocType();
    }
    void TextDecl(const XMLCh* const version, const XMLCh* const encoding) override {
        fGrammar.TextDecl(version, encoding);
        DOMLSParserImpl::TextDecl(version, encoding);
    }
    void elementDecl(const DTDElementDecl& decl, const bool isIgnored) override {
        fGrammar.elementDecl(decl, isIgnored);
        // The scanner reads the document type into this grammar.
        const auto* grammar =
            static_cast<const DTDGrammar*>(getGrammarResolver()->getGrammar(XMLUni::fgDTDEntityString));
        _Write([&] { fSubset.Element(decl, grammar); });
        DOMLSParserImpl::elementDecl(decl, isIgnored);
    }
    void startAttList(const DTDElementDecl& decl) override {
        fGrammar.startAttList(decl);
        _Write([&] { fSubset.StartAttributes(decl); });
        DOMLSParserImpl::startAttList(decl);
    }
    void attDef(const DTDElementDecl& decl, const DTDAttDef& attribute, const bool ignoring) override {
        fGrammar.attDef(decl, attribute, ignoring);
        _Write([&] { fSubset.Attribute(attribute, ignoring); });
        DOMLSParserImpl::attDef(decl, attribute, ignoring);
    }
    void endAttList(const DTDElementDecl& decl) override {
        fGrammar.endAttList(decl);
        _Write([&] { fSubset.EndAttributes(); });
        DOMLSParserImpl::endAttList(decl);
        LeaveDefaultsToTheScanner(decl);
    }
    void entityDecl(const DTDEntityDecl& decl, const bool isPEDecl, const bool isIgnored) override {
        fGrammar.entityDecl(decl, isPEDecl, isIgnored);
        _Write([&] { fSubset.Entity(decl, isPEDecl, isIgnored); });
        DOMLSParserImpl::entityDecl(decl, isPEDecl, isIgnored);
    }
    void notationDecl(const XMLNotationDecl& decl, const bool isIgnored) override {
        fGrammar.notationDecl(decl, isIgnored);
        _Write([&] { fSubset.Notation(decl, isIgnored); });
        DOMLSParserImpl::notationDecl(decl, isIgnored);
    }
    void doctypeComment(const XMLCh* const comment) override {
        fGrammar.doctypeComment(comment);
        _Write([&] { fSubset.Comment(comment); });
        DOMLSParserImpl::doctypeComment(comment);
    }
    void doctypePI(const XMLCh* const target, const XMLCh* const data) override {
        fGrammar.doctypePI(target, data);
        _Write([&] { fSubset.Instruction(target, data); });
        DOMLSParserImpl::doctypePI(target, data);
    }
    void doctypeWhitespace(const XMLCh* const chars, const XMLSize_t length) override {
        fGrammar.doctypeWhitespace(chars, length);
        _Write([&] { fSubset.Space(chars, length); });
        DOMLSParserImpl::doctypeWhitespace(chars, length);
    }

private:
    const Locator* Where() const { return getScanner() != nullptr ? getScanner()->getLocator() : nullptr; }

    // The parser library keeps the attributes the grammar defaults for decl's element in the document type, each
    // element it makes taking them first, and binds every prefixed one there to the XML namespace ("xmlns:" ones
    // apart). The scanner then hands the element the same default in the namespace its prefix has where the
    // element stands: "xlink:type" was the element's twice. A prefix has no namespace in the grammar, so those
    // defaults are left to the scanner.
    void LeaveDefaultsToTheScanner(const DTDElementDecl& decl) {
        DOMNode* element =
            fDocumentType != nullptr ? fDocumentType->getElements()->getNamedItem(decl.getFullName()) : nullptr;
        DOMNamedNodeMap* defaults = element != nullptr ? element->getAttributes() : nullptr;
        for (XMLSize_t i = defaults != nullptr ? defaults->getLength() : 0; i-- > 0;) {
            const DOMNode* attribute = defaults->item(i);
            const XMLCh* prefix = attribute->getPrefix();
            if (prefix == nullptr || XMLString::equals(prefix, XMLUni::fgXMLString) ||
                XMLString::equals(prefix, XMLUni::fgXMLNSString))
                continue;
            defaults->removeNamedItemNS(attribute->getNamespaceURI(), attribute->getLocalName())->release();
        }
    }

    // Runs write on the internal subset while it is read (not the external one), charging what it adds.
    template <class Write> void _Write(Write&& write) {
        if (!fInSubset) return;
        const size_t before = fSubset.Text().size();
        write();
        fBudget.Spend(fSubset.Text().size() - before, Where());
    }

    DOMParseMemory& fMemory;
    XMLTextBudget fBudget;
    XMLGrammarGuard fGrammar{fBudget, fMemory.GetMeter(), Where()};
    int32 fOpenElements = 0;
    XMLInternalSubset fSubset;
    bool fInSubset = false;
};

// The mark of a document that holds a count of the parser library: only those give one back when released.
// Documents a caller built elsewhere never took one.
const XMLCh* const kCountKey = u"vela-parser-library-count";

// A document made here keeps one count of the parser library set up, given back when it is released.
VXMLDOMNode_opaque* AdoptDocument(DOMDocument* document) {
    if (document == nullptr) return nullptr;
    if (!VXMLParser::Init()) {
        document->release();
        return nullptr;
    }
    static char sMark;
    document->setUserData(kCountKey, &sMark, nullptr);
    return Opaque(static_cast<DOMNode*>(document));
}

} // namespace

// ---- Documents

VXMLDOMNode_opaque* IXMLDomWrapper::CreateNodeDocumentFromBuffer(const void* data, size_t size,
                                                                 const VString* encoding) {
    StXMLParserUser user;
    if (!user.IsValid()) return nullptr;
    return Guarded<VXMLDOMNode_opaque*>(nullptr, [&]() -> VXMLDOMNode_opaque* {
        DOMImplementation* implementation = LoadAndSave();
        if (implementation == nullptr) return nullptr;
        // Outlive the parser, which keeps pointers to them.
        SecurityManager security;
        security.setEntityExpansionLimit(XercesSupport::MaxEntityExpansions(size));
        FatalErrorRecorder errors;
        // Outlives the parser too: it takes back what a parse that gives no document leaves.
        DOMParseMemory memory(size);
        StReleaser<DOMLSParser> parser(new BudgetedDOMParser(memory, size));
        DOMConfiguration* config = parser.fObject->getDomConfig();
        // No entities folder here: every external entity is refused.
        config->setParameter(XMLUni::fgXercesSecurityManager, &security);
        config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        config->setParameter(XMLUni::fgDOMEntities, true);
        config->setParameter(XMLUni::fgDOMNamespaces, true);
        config->setParameter(XMLUni::fgXercesValidationErrorAsFatal, true);
        config->setParameter(XMLUni::fgXercesContinueAfterFatalError, false);
        config->setParameter(XMLUni::fgDOMValidate, false);
        config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
        config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
        config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&errors));

        // Its stream is the parse's.
        auto* source =
            new MemBufInputSource(static_cast<const XMLByte*>(data), size, "Blob", false, &MeteredDOMMemory::Get());
        if (encoding != nullptr) source->setEncoding(encoding->GetCPointer());
        Wrapper4InputSource input(source, true);
        DOMDocument* document = nullptr;
        try {
            document = parser.fObject->parse(&input);
        } catch (const XMLTextBudget::Exceeded&) {
            // Reported where it happened; the parser frees the part it built, the memory what it loses.
            return nullptr;
        } catch (const OutOfMemoryException&) {
            // Past the meter's bound, reported where it happened; else the system had no memory left.
            if (!memory.GetMeter().Exceeded()) _ThrowError(VE_MEMORY_FULL);
            return nullptr;
        }
        if (errors.Failed() && document != nullptr) {
            document->release();
            document = nullptr;
        }
        if (document != nullptr) memory.Keep();
        return AdoptDocument(document);
    });
}

VXMLDOMNode_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMNode_opaque* node) {
    return Guarded<VXMLDOMNode_opaque*>(nullptr, [&]() -> VXMLDOMNode_opaque* {
        DOMDocument* document = DocumentOf(AsNode(node));
        if (document == nullptr || RefusesTooDeep(document)) return nullptr;
        auto* copy = static_cast<DOMDocument*>(document->cloneNode(true));
        if (copy != nullptr) {
            copy->setDocumentURI(document->getDocumentURI());
            MarkUnwritable(copy->getDoctype(), UnwritableBecause(document));
        }
        return AdoptDocument(copy);
    });
}

VXMLDOMNode_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMDocument_opaque* document) {
    return CloneNodeDocument(GetNodeFromDocument(document));
}

void IXMLDomWrapper::ReleaseNode(VXMLDOMNode_opaque* node) {
    DOMNode* dom = AsNode(node);
    if (dom == nullptr) return;
    const bool counted = Guarded(
        false, [&] { return dom->getNodeType() == DOMNode::DOCUMENT_NODE && dom->getUserData(kCountKey) != nullptr; });
    Guarded(false, [&] {
        dom->release();
        return true;
    });
    if (counted) VXMLParser::DeInit();
}

VXMLDOMDocument_opaque* IXMLDomWrapper::GetNodeDocument(VXMLDOMNode_opaque* node) {
    return Guarded<VXMLDOMDocument_opaque*>(nullptr, [&] { return Opaque(DocumentOf(AsNode(node))); });
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeFromDocument(VXMLDOMDocument_opaque* document) {
    return Opaque(static_cast<DOMNode*>(AsDocument(document)));
}

bool IXMLDomWrapper::GetDocumentURL(VXMLDOMNode_opaque* node, VURL& url) {
    return Guarded(false, [&] {
        const DOMDocument* document = DocumentOf(AsNode(node));
        const XMLCh* uri = document != nullptr ? document->getDocumentURI() : nullptr;
        if (uri == nullptr || uri[0] == 0) return false;
        const VString text(uri);
        if (text.BeginsWithRawString(VString("file://"))) {
            url.FromString(text, true);
            return url.IsParsed();
        }
        // A relative path would be read as a volume name: it locates nothing.
        if (text.GetUniChar(1) != u'/') return false;
        url.FromFilePath(VFilePath(text, FPS_POSIX));
        return url.IsParsed();
    });
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetRootNodeElement(VXMLDOMNode_opaque* node) {
    return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
        DOMDocument* document = DocumentOf(AsNode(node));
        return document != nullptr ? Opaque(document->getDocumentElement()) : nullptr;
    });
}

namespace {

void RegisterIDs(DOMElement* element, int32 depth) {
    if (depth > kMaxReplayDepth) return;
    DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        const VString name(attributes->item(i)->getNodeName());
        VString prefix, local;
        if (SplitPrefixed(name, prefix, local)) {
            if (const XMLCh* uri = NamespaceOfPrefix(element, prefix)) {
                if (local.EqualToStringRaw(VString("id"))) element->setIdAttributeNS(uri, local.GetCPointer(), true);
                continue;
            }
        }
        if (name.EqualToStringRaw(VString("id"))) element->setIdAttribute(name.GetCPointer(), true);
    }
    for (DOMElement* child = element->getFirstElementChild(); child != nullptr; child = child->getNextElementSibling())
        RegisterIDs(child, depth + 1);
}

} // namespace

void IXMLDomWrapper::RegisterNodeIDs(VXMLDOMNode_opaque* node) {
    Guarded(false, [&] {
        DOMDocument* document = DocumentOf(AsNode(node));
        if (document == nullptr) return false;
        if (DOMElement* root = document->getDocumentElement()) RegisterIDs(root, 1);
        return true;
    });
}

VXMLDOMElement_opaque* IXMLDomWrapper::FindNodeElementByID(VXMLDOMNode_opaque* node, const VString& id) {
    return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
        DOMDocument* document = DocumentOf(AsNode(node));
        return document != nullptr ? Opaque(document->getElementById(id.GetCPointer())) : nullptr;
    });
}

// ---- Walking

int32 IXMLDomWrapper::GetNumberOfChildrenNodes(VXMLDOMNode_opaque* node) {
    return Guarded(0, [&] { return node != nullptr ? int32(AsNode(node)->getChildNodes()->getLength()) : 0; });
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetChildNode(VXMLDOMNode_opaque* node, int32 index) {
    return Guarded<VXMLDOMNode_opaque*>(nullptr, [&]() -> VXMLDOMNode_opaque* {
        if (node == nullptr || index < 0) return nullptr;
        return Opaque(AsNode(node)->getChildNodes()->item(XMLSize_t(index)));
    });
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetNodeElement(VXMLDOMNode_opaque* node) {
    DOMNode* dom = AsNode(node);
    if (dom == nullptr || dom->getNodeType() != DOMNode::ELEMENT_NODE) return nullptr;
    return Opaque(static_cast<DOMElement*>(dom));
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeFromNodeElement(VXMLDOMElement_opaque* element) {
    return Opaque(static_cast<DOMNode*>(AsElement(element)));
}

void IXMLDomWrapper::GetNodeElementName(VXMLDOMElement_opaque* element, VString& out) {
    out.Clear();
    if (element == nullptr) return;
    Guarded(false, [&] {
        if (const XMLCh* name = AsElement(element)->getTagName()) out.FromUniCString(name);
        return true;
    });
}

namespace {

// The text of the element's first child when that child is of type; empty otherwise.
VString FirstChildText(VXMLDOMElement_opaque* element, DOMNode::NodeType type) {
    VString text;
    if (element == nullptr) return text;
    Guarded(false, [&] {
        DOMNode* child = AsElement(element)->getFirstChild();
        if (child != nullptr && child->getNodeType() == type && child->getNodeValue() != nullptr)
            text.FromUniCString(child->getNodeValue());
        return true;
    });
    return text;
}

} // namespace

void IXMLDomWrapper::GetNodeElementValueString(VXMLDOMElement_opaque* element, VString& out) {
    out = FirstChildText(element, DOMNode::TEXT_NODE);
}

void IXMLDomWrapper::GetNodeElementCDATA(VXMLDOMElement_opaque* element, VString& out) {
    out = FirstChildText(element, DOMNode::CDATA_SECTION_NODE);
}

bool IXMLDomWrapper::GetNodeElementValueBoolean(VXMLDOMElement_opaque* element, bool& out) {
    VBoolean value;
    if (!value.FromXMLString(FirstChildText(element, DOMNode::TEXT_NODE))) return false;
    out = value.GetBoolean();
    return true;
}

bool IXMLDomWrapper::GetNodeElementValueLong(VXMLDOMElement_opaque* element, int32& out) {
    VLong value;
    if (!value.FromXMLString(FirstChildText(element, DOMNode::TEXT_NODE))) return false;
    out = value.GetLong();
    return true;
}

bool IXMLDomWrapper::GetNodeElementValueReal(VXMLDOMElement_opaque* element, double& out) {
    VReal value;
    if (!value.FromXMLString(FirstChildText(element, DOMNode::TEXT_NODE))) return false;
    out = value.GetReal();
    return true;
}

bool IXMLDomWrapper::GetNodeElementValueTime(VXMLDOMElement_opaque* element, VTime& out) {
    VTime value;
    if (!value.FromXMLString(FirstChildText(element, DOMNode::TEXT_NODE))) return false;
    out.FromTime(value);
    return true;
}

bool IXMLDomWrapper::GetNodeElementValueDuration(VXMLDOMElement_opaque* element, VDuration& out) {
    VDuration value;
    if (!value.FromXMLString(FirstChildText(element, DOMNode::TEXT_NODE))) return false;
    out.FromDuration(value);
    return true;
}

bool IXMLDomWrapper::GetNodeElementAttribute(VXMLDOMElement_opaque* element, const VString& name, VString& out) {
    out.Clear();
    if (element == nullptr) return false;
    return Guarded(false, [&] {
        DOMElement* dom = AsElement(element);
        VString prefix, local;
        const DOMAttr* attribute = nullptr;
        const XMLCh* uri = SplitPrefixed(name, prefix, local) ? NamespaceOfPrefix(dom, prefix) : nullptr;
        if (uri != nullptr)
            attribute = dom->getAttributeNodeNS(uri, local.GetCPointer());
        else
            attribute = dom->getAttributeNode(name.GetCPointer());
        if (attribute == nullptr) return false;
        out.FromUniCString(attribute->getValue());
        return true;
    });
}

// ---- Building

VXMLDOMElement_opaque* IXMLDomWrapper::CreateElement(VXMLDOMDocument_opaque* document, VXMLDOMElement_opaque* parent,
                                                     const UniChar* qualifiedName) {
    if (document == nullptr || qualifiedName == nullptr) return nullptr;
    return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
        const VString name(qualifiedName);
        VString prefix, local;
        const XMLCh* uri = nullptr;
        if (parent != nullptr && SplitPrefixed(name, prefix, local))
            uri = AsElement(parent)->lookupNamespaceURI(prefix.GetCPointer());
        if (uri != nullptr) {
            DOMElement* element = AsDocument(document)->createElementNS(uri, name.GetCPointer());
            element->setPrefix(prefix.GetCPointer());
            return Opaque(element);
        }
        return Opaque(AsDocument(document)->createElement(name.GetCPointer()));
    });
}

bool IXMLDomWrapper::AppendChild(VXMLDOMNode_opaque* parent, VXMLDOMNode_opaque* child) {
    if (parent == nullptr || child == nullptr) return false;
    return Guarded(false, [&] {
        AsNode(parent)->appendChild(AsNode(child));
        return true;
    });
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name) {
    if (parent == nullptr) return nullptr;
    return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
        DOMDocument* document = AsElement(parent)->getOwnerDocument();
        if (document == nullptr) return nullptr;
        DOMElement* element = document->createElement(name.GetCPointer());
        AsElement(parent)->appendChild(element);
        return Opaque(element);
    });
}

namespace {

VXMLDOMElement_opaque* AddWithText(VXMLDOMElement_opaque* parent, const VString& name, const VString& text) {
    VXMLDOMElement_opaque* element = IXMLDomWrapper::AddNodeElement(parent, name);
    if (element == nullptr) return nullptr;
    const bool added = Guarded(false, [&] {
        DOMElement* dom = AsElement(element);
        dom->appendChild(dom->getOwnerDocument()->createTextNode(text.GetCPointer()));
        return true;
    });
    return added ? element : nullptr;
}

VString XMLText(const VValueSingle& value, uint32 options = 0) {
    VString text;
    value.GetXMLString(text, options);
    return text;
}

VString RealText(double value) {
    VString text;
    VReal::RealToXMLString(value, text);
    return text;
}

VString BooleanText(bool value) {
    return VString(value ? "true" : "false");
}

} // namespace

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name,
                                                      const VString& value) {
    return AddWithText(parent, name, value);
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name, bool value) {
    return AddWithText(parent, name, BooleanText(value));
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name, int32 value) {
    return AddWithText(parent, name, VString::ToString(value));
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name,
                                                      double value) {
    return AddWithText(parent, name, RealText(value));
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name,
                                                      const VTime& value, uint32 options) {
    return AddWithText(parent, name, XMLText(value, options));
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name,
                                                      const VDuration& value, uint32 options) {
    return AddWithText(parent, name, XMLText(value, options));
}
VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* parent, const VString& name,
                                                      const VValueSingle* value) {
    return value != nullptr ? AddWithText(parent, name, XMLText(*value)) : AddNodeElement(parent, name);
}

bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, const VString& value) {
    if (element == nullptr) return false;
    return Guarded(false, [&] {
        DOMElement* dom = AsElement(element);
        DOMNode* first = dom->getFirstChild();
        if (first != nullptr && first->getNodeType() == DOMNode::TEXT_NODE) {
            first->setNodeValue(value.GetCPointer());
            return true;
        }
        while (DOMNode* child = dom->getFirstChild())
            dom->removeChild(child)->release();
        dom->appendChild(dom->getOwnerDocument()->createTextNode(value.GetCPointer()));
        return true;
    });
}
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, bool value) {
    return SetNodeElementValue(element, BooleanText(value));
}
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, int32 value) {
    return SetNodeElementValue(element, VString::ToString(value));
}
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, double value) {
    return SetNodeElementValue(element, RealText(value));
}
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, const VTime& value, uint32 options) {
    return SetNodeElementValue(element, XMLText(value, options));
}
bool IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* element, const VDuration& value, uint32 options) {
    return SetNodeElementValue(element, XMLText(value, options));
}

bool IXMLDomWrapper::SetNodeElementAttribute(VXMLDOMElement_opaque* element, const VString& name, const VString& value,
                                             bool removeWhenEmpty, bool* isID) {
    if (isID != nullptr) *isID = false;
    if (element == nullptr) return false;
    return Guarded(false, [&] {
        DOMElement* dom = AsElement(element);
        VString prefix, local;
        const XMLCh* uri = SplitPrefixed(name, prefix, local) ? NamespaceOfPrefix(dom, prefix) : nullptr;
        const VString& localName = uri != nullptr ? local : name;
        if (value.IsEmpty() && removeWhenEmpty) {
            if (uri != nullptr)
                dom->removeAttributeNS(uri, local.GetCPointer());
            else
                dom->removeAttribute(name.GetCPointer());
            return true;
        }
        if (uri != nullptr)
            dom->setAttributeNS(uri, name.GetCPointer(), value.GetCPointer());
        else
            dom->setAttribute(name.GetCPointer(), value.GetCPointer());
        if (localName.EqualToStringRaw(VString("id"))) {
            if (uri != nullptr)
                dom->setIdAttributeNS(uri, local.GetCPointer(), true);
            else
                dom->setIdAttribute(name.GetCPointer(), true);
            if (isID != nullptr) *isID = true;
        }
        return true;
    });
}

// ---- Replaying

namespace {

bool ReplayChildren(DOMNode* node, IXMLHandler* handler, int32 depth);

bool ReplayElement(DOMElement* element, IXMLHandler* handler, int32 depth) {
    if (depth > kMaxReplayDepth) return false;
    const VString tag(element->getTagName());
    IXMLHandler* child = handler->StartElement(tag);
    if (child == nullptr) return false;
    struct StRelease {
        IXMLHandler* fHandler;
        ~StRelease() { fHandler->Release(); }
    } release{child};
    DOMNamedNodeMap* attributes = element->getAttributes();
    for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        DOMNode* attribute = attributes->item(i);
        child->SetAttribute(VString(attribute->getNodeName()), VString(attribute->getNodeValue()));
    }
    const bool result = ReplayChildren(element, child, depth);
    child->EndElement(tag);
    return result;
}

// The node after node in the replay of container's children. The DOM keeps what an entity reference holds under
// the reference: the replay goes into it in the reference's place, as the SAX layer hands it on. It keeps its place
// in the tree, not on the stack, since references nest as deep as the parser expanded them.
DOMNode* NextToReplay(DOMNode* node, const DOMNode* container) {
    if (node->getNodeType() == DOMNode::ENTITY_REFERENCE_NODE && node->getFirstChild() != nullptr)
        return node->getFirstChild();
    while (node->getNextSibling() == nullptr) {
        node = node->getParentNode();
        if (node == container || node == nullptr) return nullptr;
    }
    return node->getNextSibling();
}

bool ReplayChildren(DOMNode* node, IXMLHandler* handler, int32 depth) {
    bool result = true;
    for (DOMNode* child = node->getFirstChild(); child != nullptr; child = NextToReplay(child, node)) {
        switch (child->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
            result = ReplayElement(static_cast<DOMElement*>(child), handler, depth + 1);
            break;
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
            handler->SetText(VString(child->getNodeValue()));
            break;
        case DOMNode::PROCESSING_INSTRUCTION_NODE: {
            auto* instruction = static_cast<DOMProcessingInstruction*>(child);
            if (instruction->getTarget() != nullptr && instruction->getData() != nullptr)
                handler->processingInstruction(VString(instruction->getTarget()), VString(instruction->getData()));
            break;
        }
        default:
            break;
        }
    }
    return result;
}

} // namespace

bool IXMLDomWrapper::Parse(VXMLDOMNode_opaque* node, IXMLHandler* handler) {
    if (node == nullptr || handler == nullptr) return false;
    return Guarded(false, [&] {
        DOMNode* dom = AsNode(node);
        if (dom->getNodeType() == DOMNode::ELEMENT_NODE)
            return ReplayElement(static_cast<DOMElement*>(dom), handler, 1);
        return ReplayChildren(dom, handler, 0);
    });
}

// ---- Serialising

namespace {

// Each LF and each CR LF of units (Unit wide) becomes one CR; answers the new count.
template <class Unit> size_t LineEndsToCR(Unit* units, size_t count) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        Unit unit = units[i];
        if (unit == Unit('\r') && i + 1 < count && units[i + 1] == Unit('\n')) ++i;
        if (unit == Unit('\n')) unit = Unit('\r');
        units[out++] = unit;
    }
    return out;
}

// The width of the units of encoding whose line ends are converted; 0 for the others.
size_t UnitWidth(const VString& encoding) {
    auto is = [&](const char* name) { return encoding.EqualToString(VString(name), false); };
    if (is("UTF-8")) return 1;
    if (is("UTF-16")) return 2;
    if (is("UTF-32") || is("UCS4") || is("UCS-4") || is("UCS_4")) return 4;
    return 0;
}

} // namespace

bool IXMLDomWrapper::CopyMemBufFormatTargetToBlob(VBlob* blob, int32 offset, size_t& size,
                                                  VXMLMemBufFormatTarget_opaque* target, const VString& encoding,
                                                  bool convertLineEndings) {
    size = 0;
    if (blob == nullptr || target == nullptr || offset < 0) return false;
    auto* buffer = reinterpret_cast<MemBufFormatTarget*>(target);
    const XMLByte* bytes = buffer->getRawBuffer();
    size_t count = buffer->getLen();
    const size_t width = convertLineEndings ? UnitWidth(encoding) : 0;
    std::vector<uint8> converted;
    if (width != 0) {
        try {
            converted.assign(bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            _ThrowError(VE_MEMORY_FULL);
            return false;
        }
        count -= count % width;
        switch (width) {
        case 1:
            count = LineEndsToCR(converted.data(), count);
            break;
        case 2:
            count = LineEndsToCR(reinterpret_cast<uint16*>(converted.data()), count / 2) * 2;
            break;
        default:
            count = LineEndsToCR(reinterpret_cast<uint32*>(converted.data()), count / 4) * 4;
            break;
        }
        bytes = converted.data();
    }
    if (blob->PutData(bytes, count, offset) != VE_OK) return false;
    size = count;
    return true;
}

bool IXMLDomWrapper::SerializeToBlob(VXMLDOMNode_opaque* node, VBlob* blob, int32 offset, size_t& size,
                                     bool prettyPrint) {
    size = 0;
    if (node == nullptr || blob == nullptr) return false;
    return Guarded(false, [&] {
        DOMDocument* document = DocumentOf(AsNode(node));
        DOMImplementation* implementation = LoadAndSave();
        if (document == nullptr || implementation == nullptr || RefusesTooDeep(AsNode(node)) ||
            RefusesUnwritable(AsNode(node)))
            return false;
        StReleaser<DOMLSSerializer> serializer(static_cast<DOMImplementationLS*>(implementation)->createLSSerializer());
        if (serializer.fObject == nullptr) return false;
        DOMConfiguration* config = serializer.fObject->getDomConfig();
        if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, prettyPrint))
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, prettyPrint);
        if (config->canSetParameter(XMLUni::fgDOMWRTBOM, false)) config->setParameter(XMLUni::fgDOMWRTBOM, false);
        serializer.fObject->setNewLine(u"\n");
        StReleaser<DOMLSOutput> output(static_cast<DOMImplementationLS*>(implementation)->createLSOutput());
        const XMLCh* declared = document->getXmlEncoding();
        const VString encoding(declared != nullptr && *declared != 0 ? declared : u"UTF-8");
        output.fObject->setEncoding(encoding.GetCPointer());
        MemBufFormatTarget target(1023);
        output.fObject->setByteStream(&target);
        if (!serializer.fObject->write(AsNode(node), output.fObject)) return false;
        return CopyMemBufFormatTargetToBlob(blob, offset, size,
                                            reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target), encoding, true);
    });
}

bool IXMLDomWrapper::SerializeToFile(VXMLDOMNode_opaque* node, VFileStream& stream, size_t& size, bool prettyPrint) {
    VBlobWithPtr blob;
    if (!SerializeToBlob(node, &blob, 0, size, prettyPrint)) return false;
    if (stream.PutData(blob.GetDataPtr(), size) == VE_OK) return true;
    size = 0;
    return false;
}

bool IXMLDomWrapper::WriteToFile(VXMLDOMNode_opaque* node, const VFile& file, bool prettyPrint) {
    VBlobWithPtr blob;
    size_t size = 0;
    if (!SerializeToBlob(node, &blob, 0, size, prettyPrint)) return false;
    return file.SetContent(blob.GetDataPtr(), size) == VE_OK;
}

} // namespace vela
