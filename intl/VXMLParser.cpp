#include "intl/VXMLParser.h"

#include "core/CVSTR.h"
#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VMemoryBuffer.h"
#include "core/VRefPtr.h"
#include "files/IFileSystemObject.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "intl/platform/XMLEntityIdentifier.h"
#include "intl/platform/XMLGrammarGuard.h"
#include "intl/platform/XercesSupport.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinMemInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

// ---- IXMLHandler defaults

IXMLHandler::~IXMLHandler() {
    ReleaseRefCountable(&fEntitiesFolder);
}

void IXMLHandler::SetEntitiesLocalFolder(const VString& prefix, IFolder* folder) {
    RetainRefCountable(folder);
    ReleaseRefCountable(&fEntitiesFolder);
    fEntitiesFolder = folder;
    fEntitiesPrefix = prefix;
}

VFile* IXMLHandler::ResolveEntity(const VString& systemID) {
    return VXMLParser::ResolveEntityFromFolder(fEntitiesPrefix, fEntitiesFolder, systemID);
}

IXMLHandler* IXMLHandler::StartElement(const VString&) {
    return nullptr;
}
void IXMLHandler::EndElement(const VString&) {}
void IXMLHandler::SetAttribute(const VString&, const VString&) {}
void IXMLHandler::SetText(const VString&) {}
void IXMLHandler::StartStyleSheet() {}
void IXMLHandler::SetStyleSheetAttribute(const VString&, const VString&) {}
void IXMLHandler::EndStyleSheet() {}

bool IXMLHandler::WCharIsSpace(UniChar c) noexcept {
    return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
}

bool IXMLHandler::IsXMLChar(UniChar c) noexcept {
    return XMLChar1_0::isXMLChar(c);
}

namespace {

// A name="value" token of a style-sheet instruction: quotes (double, else single) removed, then blanks.
void UnquoteStyleSheetToken(VString& token) {
    const int32 length = token.GetLength();
    if (length >= 2) {
        const UniChar first = token.GetUniChar(1);
        const UniChar last = token.GetUniChar(length);
        if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'')) token.SubString(2, length - 2);
    }
    token.RemoveWhiteSpaces();
}

} // namespace

void IXMLHandler::processingInstruction(const VString& target, const VString& data) {
    if (target.IsEmpty() || data.IsEmpty() || !target.EqualToString(VString("xml-stylesheet"), true)) return;
    StartStyleSheet();
    VString token;
    VString name;
    bool haveName = false;
    auto finish = [&]() {
        UnquoteStyleSheetToken(token);
        if (haveName) {
            if (!name.IsEmpty()) SetStyleSheetAttribute(name, token);
            haveName = false;
        } else {
            name = token;
        }
    };
    const UniChar* units = data.GetCPointer();
    for (int32 i = 0; i < data.GetLength(); ++i) {
        const UniChar c = units[i];
        if (c == u'=') {
            if (!token.IsEmpty()) name = token;
            haveName = true;
            token.Clear();
        } else if (WCharIsSpace(c)) {
            if (!token.IsEmpty()) {
                finish();
                token.Clear();
            }
        } else {
            token.AppendUniChar(c);
        }
    }
    if (!token.IsEmpty() && haveName) finish();
    EndStyleSheet();
}

// The memory of one parse, counted by its meter; what the parser library leaves allocated goes at the end.
class StParseMemory final : public MemoryManager {
public:
    explicit StParseMemory(XMLMemoryMeter& meter) noexcept : fBlocks(meter) {}

    MemoryManager* getExceptionMemoryManager() override { return XMLPlatformUtils::fgMemoryManager; }
    void* allocate(XMLSize_t size) override { return fBlocks.Allocate(size); }
    void deallocate(void* block) override { XMLMeteredBlocks::Free(block); }

private:
    XMLMeteredBlocks fBlocks;
};

IXMLHandler* VNullXMLHandler::StartElement(const VString&) {
    Retain();
    return this;
}

// ---- The adapter from Xerces' callbacks to the handler stack

// An external entity read whole, held for the parser under its system identifier (the file's path).
class EntitySource final : public InputSource {
public:
    using Bytes = VMemoryBuffer<1024, 2, 1048576>;

    EntitySource(Bytes&& bytes, const XMLCh* systemId, MemoryManager* memory)
        : InputSource(systemId, memory), fBytes(std::move(bytes)) {}
    BinInputStream* makeStream() const override {
        return new (getMemoryManager())
            BinMemInputStream(static_cast<const XMLByte*>(fBytes.GetDataPtr()), fBytes.GetDataSize(),
                              BinMemInputStream::BufOpt_Reference, getMemoryManager());
    }

private:
    Bytes fBytes;
};

// Turns the parser's events into calls on a stack of handlers, one entry per open element; an entry is null
// for an element nobody handles (its whole subtree is then skipped).
class SAX_Handlers : public XMLDocumentHandler, public XMLEntityResolver, public ErrorHandler {
public:
    // memory: the parse's, for the sources of external entities. documentFolder: the POSIX path of the folder of
    // a document read from a file, with its final "/" (else empty).
    SAX_Handlers(const VXMLParser* parser, bool namespaces, bool defaultedAttributes, IXMLHandler* root,
                 uint64 documentBytes, MemoryManager* memory, const VString& documentFolder)
        : fParser(parser), fNamespaces(namespaces), fDefaultedAttributes(defaultedAttributes), fBudget(documentBytes),
          fMemory(memory), fDocumentFolder(documentFolder) {
        fStack.push_back(RetainRefCountable(root));
    }
    ~SAX_Handlers() override {
        for (IXMLHandler* handler : fStack)
            if (handler != nullptr) handler->Release();
    }
    SAX_Handlers(const SAX_Handlers&) = delete;
    SAX_Handlers& operator=(const SAX_Handlers&) = delete;

    void startElement(const XMLElementDecl& decl, const unsigned int, const XMLCh* const,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t count, const bool isEmpty,
                      const bool) override {
        // Skipped elements count too: the parser expanded their entities and defaulted their attributes all the
        // same. The lengths are kept for the names' and values' views below.
        fBudget.SpendAttributes(decl, attributes, count, fNamespaces, &fAttributeLengths, fLocator);
        // The entry of this element fits without growing: once StartElement has handed its reference, nothing
        // throws before the stack holds it.
        if (!isEmpty) _RoomForOneMore();
        IXMLHandler* top = fStack.back();
        const VString& name = fElementName.Aim(decl.getBaseName());
        IXMLHandler* child = top != nullptr ? top->StartElement(name) : nullptr;
        if (child == nullptr) {
            if (!isEmpty) fStack.push_back(nullptr);
            return;
        }
        // StartElement's reference is the stack's while the element is open; an empty element gives it back
        // at its end.
        std::unique_ptr<IXMLHandler, void (*)(IXMLHandler*)> owned(isEmpty ? child : nullptr,
                                                                   [](IXMLHandler* h) { h->Release(); });
        if (!isEmpty) fStack.push_back(child);
        for (XMLSize_t i = 0; i < count; ++i) {
            const XMLAttr* attribute = attributes.elementAt(i);
            if (!attribute->getSpecified() && !fDefaultedAttributes) continue;
            const XMLCh* attributeName = fNamespaces ? attribute->getName() : attribute->getQName();
            child->SetAttribute(fAttributeName.Aim(attributeName, fAttributeLengths[i].fName),
                                fAttributeValue.Aim(attribute->getValue(), fAttributeLengths[i].fValue));
        }
        if (isEmpty) child->EndElement(name);
    }

    void endElement(const XMLElementDecl& decl, const unsigned int, const bool, const XMLCh* const) override {
        IXMLHandler* top = fStack.back();
        fStack.pop_back();
        if (top == nullptr) return;
        std::unique_ptr<IXMLHandler, void (*)(IXMLHandler*)> owned(top, [](IXMLHandler* h) { h->Release(); });
        top->EndElement(fElementName.Aim(decl.getBaseName()));
    }

    void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool) override {
        fBudget.SpendText(length, fLocator);
        IXMLHandler* top = fStack.back();
        if (top == nullptr || length == 0) return;
        // A run longer than a string can hold is cut: no document of ours gets near it. The run is not
        // terminated: it is copied, into a buffer kept from run to run, and read there by the handler, which
        // copies only what it keeps.
        const size_t units = std::min<XMLSize_t>(length, VString::kMaxLength);
        fText.assign(chars, units);
        top->SetText(fTextView.Aim(fText.c_str(), units));
    }

    void docPI(const XMLCh* const target, const XMLCh* const data) override {
        IXMLHandler* top = fStack.back();
        if (target == nullptr || data == nullptr) return;
        fBudget.Spend(std::char_traits<XMLCh>::length(data), fLocator);
        if (top == nullptr) return;
        top->processingInstruction(View(target), View(data));
    }

    void docComment(const XMLCh* const) override {}
    void endDocument() override {}
    void endEntityReference(const XMLEntityDecl&) override { fBudget.EndEntity(); }
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t length, const bool) override {
        fBudget.SpendText(length, fLocator);
    }
    void resetDocument() override {}
    void startDocument() override {}
    void startEntityReference(const XMLEntityDecl& entity) override { fBudget.StartEntity(entity, fLocator); }
    void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

    // External entities and DTDs come from the entities folders only, or from the document's own folder: what
    // neither the nearest handler nor the parser resolves, nor lies beneath the folder of a document read from a
    // file, is refused (the parser is told not to open anything itself), so a document cannot pull in a file of its
    // choosing. An identifier is first read against the entity whose declaration writes it (its base, which the
    // parser keeps), so that what a DTD read from the entities folder names beside itself is looked for beside it
    // there. Inside a skipped element the nearest handler is the one that skipped it.
    InputSource* resolveEntity(XMLResourceIdentifier* resource) override {
        const XMLCh* const written = resource->getSystemId();
        if (written == nullptr) return nullptr;
        VString id;
        const EEntityIdentifier read =
            ResolveEntityIdentifier(VString(View(resource->getBaseURI())), VString(written), id);
        if (read == EEntityIdentifier::kAboveTop) return nullptr;
        const auto nearest = std::find_if(fStack.rbegin(), fStack.rend(), [](IXMLHandler* h) { return h != nullptr; });
        VRefPtr<VFile> file;
        if (nearest != fStack.rend()) file = VRefPtr<VFile>::Adopt((*nearest)->ResolveEntity(id));
        if (!file && fParser != nullptr) file = VRefPtr<VFile>::Adopt(fParser->ResolveEntity(id));
        // Only what the document (or an entity beside it) names relatively: never an absolute path.
        if (!file && read == EEntityIdentifier::kResolved && written[0] != u'/')
            file = VRefPtr<VFile>::Adopt(_BesideDocument(id));
        if (!file) return nullptr;
        // Read whole through the file layer, which takes regular files only: the parser opening the path itself
        // would wait for ever on a FIFO. The file layer's error stays to say why the entity is missing.
        EntitySource::Bytes content;
        if (file->GetContent(content) != VE_OK) return nullptr;
        // What an external entity holds is read again at each reference: charged each time, as an internal
        // entity's value is, so that references to a large file cannot make gigabytes out of a small document.
        fBudget.Spend(content.GetDataSize(), fLocator);
        // Under the identifier it was asked by, the base of what it names in turn.
        return new (fMemory) EntitySource(std::move(content), id.GetCPointer(), fMemory);
    }

    void warning(const SAXParseException&) override {}
    // The parser reads on after an error: each is charged by its message, so that a grammar whose every element
    // breaks it many times over cannot make millions out of a small document.
    void error(const SAXParseException& exception) override {
        if (const XMLCh* message = exception.getMessage())
            fBudget.Spend(std::char_traits<XMLCh>::length(message), fLocator);
        Report(VE_XML_ERROR, exception);
    }
    void fatalError(const SAXParseException& exception) override { Report(VE_XML_FATAL_ERROR, exception); }
    void resetErrors() override {}

    // The parser's zero-terminated names and values are read in place for the length of a callback.
    static CVSTR_struct View(const XMLCh* text) noexcept {
        if (text == nullptr) return CVSTR_struct(u"");
        return View(text, std::char_traits<XMLCh>::length(text));
    }
    static CVSTR_struct View(const XMLCh* text, size_t length) noexcept {
        return CVSTR_struct(text, int32(std::min<size_t>(length, VString::kMaxLength)));
    }

    // A view that serves one callback after another, aimed at the parser's text each time (as View reads it):
    // making and destroying a string for each name, value and text run took 2% of the instructions of a bag
    // read and of an XLIFF load (callgrind).
    class ReusedView {
    public:
        const VString& Aim(const XMLCh* text) noexcept {
            return text != nullptr ? Aim(text, std::char_traits<XMLCh>::length(text)) : Aim(u"", 0);
        }
        const VString& Aim(const XMLCh* text, size_t length) noexcept {
            fView.Aim(text, int32(std::min<size_t>(length, VString::kMaxLength)));
            return fView;
        }

    private:
        CVSTR_struct fView{u""};
    };

    // Where the parser stands, for the budget's error; set once the parser exists.
    void SetLocator(const Locator* locator) noexcept { fLocator = locator; }
    // The parse's budget of text, which its grammar is charged to as well.
    XMLTextBudget& Budget() noexcept { return fBudget; }

    static void Report(VError code, const SAXParseException& exception) {
        XercesSupport::PushParseError(code, exception.getMessage(), exception.getSystemId(), exception.getPublicId(),
                                      int64(exception.getLineNumber()), int64(exception.getColumnNumber()));
    }

private:
    // The file that id names beneath the document's folder, in a file system of that folder alone, so that a link
    // there cannot lead out of it when the entity is read. Null for a document that is no file, or elsewhere.
    VFile* _BesideDocument(const VString& id) {
        if (fDocumentFolder.IsEmpty() || !id.BeginsWithRawString(fDocumentFolder)) return nullptr;
        // An empty part would read as a climb in the library's path form.
        if (id.FindRawString(VString("//")) > 0) return nullptr;
        const VFilePath path(id, FPS_POSIX);
        if (!path.IsValid() || !path.IsFile()) return nullptr;
        if (!fDocumentFileSystem) {
            const auto folder = VRefPtr<VFolder>::Adopt(new VFolder(fDocumentFolder, FPS_POSIX));
            fDocumentFileSystem =
                VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString("document"), folder.Get(), 0, 0, 0));
        }
        return new VFile(path, fDocumentFileSystem.Get());
    }

    // Grows the stack ahead (geometrically) so that the next push_back cannot throw.
    void _RoomForOneMore() {
        if (fStack.size() == fStack.capacity()) fStack.reserve(std::max<size_t>(16, fStack.capacity() * 2));
    }

    const VXMLParser* fParser;
    const bool fNamespaces;
    const bool fDefaultedAttributes;
    // Each non-null entry holds one reference: the one its StartElement handed.
    std::vector<IXMLHandler*> fStack;
    // The lengths of the attributes' names and values of the element being started.
    std::vector<XMLAttributeLengths> fAttributeLengths;
    // What the handlers are given to read: the element's name (at its start and end), an attribute's name and
    // value, a run of text.
    ReusedView fElementName;
    ReusedView fAttributeName;
    ReusedView fAttributeValue;
    ReusedView fTextView;
    std::u16string fText;
    XMLTextBudget fBudget;
    MemoryManager* const fMemory;
    const Locator* fLocator = nullptr;
    const VString fDocumentFolder;
    // Made for the first entity read beside the document.
    VRefPtr<VFileSystem> fDocumentFileSystem;
};

// The parser, with access to where it stands.
class LocatingSAXParser final : public SAXParser {
public:
    explicit LocatingSAXParser(MemoryManager* memory) : SAXParser(nullptr, memory) {}
    const XMLScanner& GetScanner() const { return getScanner(); }
    const Locator* GetLocator() const { return getScanner().getLocator(); }
    // The scanner reports the grammar's declarations to the guard, which the parser leaves unset (it is no part of
    // the parser's state: the scanner only calls it); the guard watches its references to entities too.
    void SetGrammarGuard(XMLGrammarGuard& guard) {
        XMLScanner& scanner = const_cast<XMLScanner&>(getScanner());
        scanner.setDocTypeHandler(&guard);
        guard.WatchEntityReferences(scanner);
        fGuard = &guard;
    }

    void error(const unsigned int code, const XMLCh* const domain, const XMLErrorReporter::ErrTypes type,
               const XMLCh* const text, const XMLCh* const systemId, const XMLCh* const publicId, const XMLFileLoc line,
               const XMLFileLoc column) override {
        SAXParser::error(code, domain, type, fGuard != nullptr ? fGuard->Explained(code, domain, text) : text, systemId,
                         publicId, line, column);
    }

private:
    XMLGrammarGuard* fGuard = nullptr;
};

// ---- VXMLParser

VXMLParser::~VXMLParser() {
    ReleaseRefCountable(&fEntitiesFolder);
}

void VXMLParser::SetEntitiesLocalFolder(const VString& prefix, IFolder* folder) {
    RetainRefCountable(folder);
    ReleaseRefCountable(&fEntitiesFolder);
    fEntitiesFolder = folder;
    fEntitiesPrefix = prefix;
}

VFile* VXMLParser::ResolveEntity(const VString& systemID) const {
    return ResolveEntityFromFolder(fEntitiesPrefix, fEntitiesFolder, systemID);
}

VFile* VXMLParser::ResolveEntityFromFolder(const VString& prefix, const IFolder* folder, const VString& systemID) {
    if (folder == nullptr || !systemID.BeginsWith(prefix, false)) return nullptr;
    const VString rest = systemID.After(prefix.GetLength());
    std::vector<VString> parts;
    rest.GetSubStrings(u'/', parts, true);
    if (parts.empty()) return nullptr;
    VString relative;
    for (const VString& part : parts) {
        // Empty parts would read as "go up" in the internal path form, like "..": the folder is never left.
        if (part.IsEmpty() || part.EqualToStringRaw(VString(".")) || part.EqualToStringRaw(VString("..")))
            return nullptr;
        if (part.FindUniChar(u':') > 0) return nullptr;
        if (!relative.IsEmpty()) relative.AppendUniChar(u':');
        relative.AppendString(part);
    }
    const VFilePath base = folder->GetPath();
    const VFilePath path(base, relative, FPS_SYSTEM);
    if (!path.IsValid() || !path.IsFile() || !path.IsChildOf(base)) return nullptr;
    // In the folder's file system: a link there leading out of its root is refused when the entity is read.
    return new VFile(path, folder->GetFileSystem());
}

bool VXMLParser::Init() {
    return XercesSupport::Init();
}

void VXMLParser::DeInit() {
    XercesSupport::DeInit();
}

bool VXMLParser::IsInited() {
    return XercesSupport::IsInited();
}

namespace {

const XMLCh* const kFromMemory = u"frommem";

// The parser reads the document where it lies, which outlives the parse: by default it first copied the whole
// document into its own memory (a 4.6 MB copy for a 20,000-unit XLIFF file).
std::unique_ptr<InputSource> ReadInPlace(std::unique_ptr<MemBufInputSource> source) {
    source->setCopyBufToStream(false);
    return source;
}

} // namespace

bool VXMLParser::Parse(const void* bytes, size_t length, IXMLHandler* root, uint32 options) {
    return _Parse(
        [&](MemoryManager* memory) -> std::unique_ptr<InputSource> {
            return ReadInPlace(std::make_unique<MemBufInputSource>(static_cast<const XMLByte*>(bytes), length,
                                                                   kFromMemory, false, memory));
        },
        length, root, options);
}

bool VXMLParser::Parse(const VString& text, IXMLHandler* root, uint32 options) {
    const char16_t* encoding = std::endian::native == std::endian::little ? u"UTF-16LE" : u"UTF-16BE";
    return _Parse(
        [&](MemoryManager* memory) -> std::unique_ptr<InputSource> {
            auto source = std::make_unique<MemBufInputSource>(reinterpret_cast<const XMLByte*>(text.GetCPointer()),
                                                              size_t(text.GetLength()) * sizeof(UniChar), kFromMemory,
                                                              false, memory);
            source->setEncoding(encoding);
            return ReadInPlace(std::move(source));
        },
        uint64(text.GetLength()) * sizeof(UniChar), root, options);
}

bool VXMLParser::Parse(const IFile* file, IXMLHandler* root, uint32 options) {
    if (file == nullptr) return false;
    VString path;
    if (file->GetPlatformPath(path, FPS_POSIX) != VE_OK) return false;
    // Read whole through the file layer, which takes regular files only: the parser opening the path itself would
    // wait for ever on a FIFO.
    VMemoryBuffer<1024, 2, 1048576> content;
    if (file->GetContent(content) != VE_OK) return false;
    return _Parse(
        [&](MemoryManager* memory) -> std::unique_ptr<InputSource> {
            return ReadInPlace(std::make_unique<MemBufInputSource>(static_cast<const XMLByte*>(content.GetDataPtr()),
                                                                   content.GetDataSize(), path.GetCPointer(), false,
                                                                   memory));
        },
        content.GetDataSize(), root, options, path.Before(path.FindUniChar(u'/', path.GetLength(), true) + 1));
}

template <class MakeSource>
bool VXMLParser::_Parse(MakeSource&& makeSource, uint64 documentBytes, IXMLHandler* root, uint32 options,
                        const VString& documentFolder) {
    StXMLParserUser user;
    if (!user.IsValid()) {
        XercesSupport::PushParseError(VE_XML_FATAL_ERROR, u"the XML parser could not be set up", kFromMemory, nullptr,
                                      0, 0);
        return false;
    }
    // Outlives the memory, which gives its blocks back to it.
    XMLMemoryMeter meter(documentBytes);
    try {
        // Ended before the catch blocks below push their error, which then stays the last.
        StXMLParseErrors errors;
        // Declared first, destroyed last: the parser's blocks go back to it.
        StParseMemory memory(meter);
        SecurityManager security;
        security.setEntityExpansionLimit(XercesSupport::MaxEntityExpansions(documentBytes));
        LocatingSAXParser parser(&memory);
        parser.setSecurityManager(&security);
        parser.setDisableDefaultEntityResolution(true);
        if (options & kValidateAlways)
            parser.setValidationScheme(SAXParser::Val_Always);
        else if (options & kValidateNever)
            parser.setValidationScheme(SAXParser::Val_Never);
        else
            parser.setValidationScheme(SAXParser::Val_Auto);
        parser.setDoSchema(false);
        if ((options & (kSchema | kValidateNever)) == kSchema) {
            parser.setDoSchema(true);
            if (!fExternalSchemaLocation.IsEmpty())
                parser.setExternalSchemaLocation(fExternalSchemaLocation.GetCPointer());
            options |= kNamespaces;
            if (!fExternalNoNamespaceSchemaLocation.IsEmpty())
                parser.setExternalNoNamespaceSchemaLocation(fExternalNoNamespaceSchemaLocation.GetCPointer());
        }
        parser.setDoNamespaces((options & kNamespaces) != 0);
        parser.setLoadExternalDTD((options & kLoadExternalDTD) != 0);

        SAX_Handlers adapter(this, (options & kNamespaces) != 0, (options & kDefaultedAttributes) != 0, root,
                             documentBytes, &memory, documentFolder);
        adapter.SetLocator(parser.GetLocator());
        XMLGrammarGuard grammar(adapter.Budget(), meter, parser.GetLocator());
        parser.SetGrammarGuard(grammar);
        const StMeterScanner located(meter, &parser.GetScanner());
        parser.installAdvDocHandler(&adapter);
        parser.setErrorHandler(&adapter);
        parser.setXMLEntityResolver(&adapter);
        const std::unique_ptr<InputSource> source = makeSource(&memory);
        parser.parse(*source);
        return parser.getErrorCount() == 0;
    } catch (const XMLTextBudget::Exceeded&) {
        // Reported where it happened.
    } catch (const OutOfMemoryException&) {
        // Past the meter's limit, reported where it happened; else the system had no memory left.
        if (!meter.Exceeded()) _ThrowError(VE_MEMORY_FULL);
    } catch (const std::bad_alloc&) {
        // A handler ran out of memory.
        _ThrowError(VE_MEMORY_FULL);
    } catch (const XMLException& exception) {
        XercesSupport::PushParseError(VE_XML_FATAL_ERROR, exception.getMessage(), kFromMemory, nullptr, 0, 0);
    } catch (...) {
        XercesSupport::PushParseError(VE_XML_FATAL_ERROR, u"the XML parser stopped", kFromMemory, nullptr, 0, 0);
    }
    return false;
}

} // namespace vela
