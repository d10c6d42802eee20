#pragma once
// Internal to intl/: the one owner of the XML parser library's set-up, and the error reports of the XML layers.

#include "core/VError.h"
#include "core/VTypes.h"

#include <atomic>
#include <cstddef>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class Locator;
class XMLAttr;
class XMLElementDecl;
class XMLEntityDecl;
class XMLScanner;
template <class TElem> class RefVectorOf;
XERCES_CPP_NAMESPACE_END

namespace vela {

class VErrorBase;

// The lengths of an attribute's name and value, in UTF-16 units.
struct XMLAttributeLengths {
    size_t fName;
    size_t fValue;
};

// The characters one parse hands on to its handlers or to the DOM (text, white space, attributes, instruction
// data), what its entities produce included: one entity of 100 KB used a few thousand times makes half a billion
// characters out of a small file. A document may hand on at most the larger of kMinCharacters and kPerDocumentByte
// characters per byte of its own; an ordinary document hands on at most one per byte.
class XMLTextBudget {
public:
    static constexpr uint64 kMinCharacters = uint64(4) * 1024 * 1024;
    static constexpr uint64 kPerDocumentByte = 8;

    explicit XMLTextBudget(uint64 documentBytes) noexcept;

    // Counts characters; past the limit pushes the fatal error, located at where (may be null), and throws
    // Exceeded to stop the parse from inside the parser library's callback. Inline: a parse spends for every
    // attribute value and run of text.
    void Spend(uint64 characters, const XERCES_CPP_NAMESPACE::Locator* where) {
        if (characters > fLimit - fSpent) _Refuse(where);
        fSpent += characters;
    }
    // Counts a run of text or white space, unless an entity being expanded hands it on: that was charged whole
    // when its reference began.
    void SpendText(uint64 characters, const XERCES_CPP_NAMESPACE::Locator* where) {
        if (fEntityDepth == 0) Spend(characters, where);
    }
    // A reference to entity in content begins: an internal entity's value is charged whole, markup and all, since
    // the parser reads it again at each reference (an external one is charged by its bytes as it is read); the
    // text it hands on until EndEntity is not charged again. Past the limit as Spend.
    void StartEntity(const XERCES_CPP_NAMESPACE::XMLEntityDecl& entity, const XERCES_CPP_NAMESPACE::Locator* where);
    void EndEntity() noexcept {
        if (fEntityDepth > 0) --fEntityDepth;
    }

    // Counts the attributes the parser handed on with an element, defaulted ones included, each by one and the
    // length of its name and value, and the attributes its grammar declares for the element, each by one: the
    // parser goes through those for every element, copying the defaulted ones and reporting the required ones that
    // are missing, work that no text of the document shows. localNames: the names handed on are the local ones
    // (with namespaces). lengths (may be null) receives each attribute's lengths. Past the limit as Spend.
    void SpendAttributes(const XERCES_CPP_NAMESPACE::XMLElementDecl& element,
                         const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attributes,
                         XMLSize_t count, bool localNames, std::vector<XMLAttributeLengths>* lengths,
                         const XERCES_CPP_NAMESPACE::Locator* where);

    uint64 Limit() const noexcept { return fLimit; }
    uint64 Spent() const noexcept { return fSpent; }

    // Thrown through the parser library, which unwinds and frees its parse; the error is already pushed.
    struct Exceeded {};

    // Test builds only (VELA_TEST_SEAMS): the attributes that SpendAttributes was given and the declarations of
    // attributes it counted, since it was last set to 0: the parser's work on attributes.
    static std::atomic<uint64> sAttributeWork;
    // Test builds only (VELA_TEST_SEAMS): while not 0, it stands for kMinCharacters (and so for the least memory of
    // a parse, XMLMemoryMeter), so that a fuzz target's runs keep within its time limit.
    static std::atomic<uint64> sFixedMinCharacters;

private:
    [[noreturn]] void _Refuse(const XERCES_CPP_NAMESPACE::Locator* where);

    uint64 fLimit;
    uint64 fSpent = 0;
    // The entity references open in content.
    uint64 fEntityDepth = 0;
};

// The bytes one parse holds live in the parser library's memory. The text budget counts what reaches the
// handlers, but the library builds an attribute value whole before it hands it on: a few thousand references to
// a large entity in one attribute would take gigabytes before any handler sees a character. Memory is bounded by
// kBytesPerCharacter bytes per character of the text budget (128 MiB at least, 256 bytes per byte of the
// document): a DOM takes up to 80 bytes per byte of a document of empty elements, the library's own structures
// far less.
class XMLMemoryMeter {
public:
    static constexpr uint64 kBytesPerCharacter = 32;

    explicit XMLMemoryMeter(uint64 documentBytes) noexcept;
    ~XMLMemoryMeter();
    XMLMemoryMeter(const XMLMemoryMeter&) = delete;
    XMLMemoryMeter& operator=(const XMLMemoryMeter&) = delete;

    // The scanner whose place locates the error; set while the parser exists (may stay null).
    void SetScanner(const XERCES_CPP_NAMESPACE::XMLScanner* scanner) noexcept { fScanner = scanner; }

    // Counts bytes about to be allocated. Past the limit nothing is counted: the first time, the fatal error is
    // pushed where the parse stands; then OutOfMemoryException is thrown, as the library's own memory does when
    // the system has none, so that the library unwinds its parse. The same when a declaration being read takes more
    // blocks than it may.
    void Take(uint64 bytes);
    // A declaration of the grammar is read from here on, which may take at most blocks allocations
    // (XMLGrammarGuard); the count goes until the next declaration begins or EndDeclarations.
    void StartDeclaration(uint64 blocks) noexcept {
        fDeclarationBlocks = blocks;
        fDeclarationTakes = 0;
    }
    void EndDeclarations() noexcept { fDeclarationBlocks = 0; }
    // Counts bytes given back (that Take counted).
    void Give(uint64 bytes) noexcept;

    // Whether Take refused an allocation (the error was pushed then).
    bool Exceeded() const noexcept { return fExceeded; }
    uint64 Limit() const noexcept { return fLimit; }
    // The most bytes held live at once.
    uint64 Peak() const noexcept { return fPeak; }

    // Test builds only (VELA_TEST_SEAMS): the highest Peak of the meters that ended since it was last set to 0.
    static std::atomic<uint64> sHighestPeak;
    // Test builds only (VELA_TEST_SEAMS): while not 0, each meter refuses its Take of that number (1 the first)
    // as if it were past the limit, so that a test can stop a parse at each of its allocations in turn.
    static std::atomic<uint64> sRefusedTake;

private:
    bool _MadeToRefuse() const noexcept;

    const uint64 fLimit;
    uint64 fTakes = 0;
    // The blocks the declaration being read may take (0: no declaration is read) and has taken.
    uint64 fDeclarationBlocks = 0;
    uint64 fDeclarationTakes = 0;
    uint64 fLive = 0;
    uint64 fPeak = 0;
    bool fExceeded = false;
    const XERCES_CPP_NAMESPACE::XMLScanner* fScanner = nullptr;
};

// The blocks one parse takes, counted by its meter and listed, so that what the parser library loses is freed when
// the parse ends: the library (3.2.4) leaks the declaration of an external DTD subset that it skips, and a parse
// stopped for want of memory leaves more. Blocks that are kept (a DOM document's) go unlisted instead, and live on.
class XMLMeteredBlocks {
public:
    explicit XMLMeteredBlocks(XMLMemoryMeter& meter) noexcept : fMeter(meter) {
        fHead.fPrevious = fHead.fNext = &fHead;
    }
    ~XMLMeteredBlocks();
    XMLMeteredBlocks(const XMLMeteredBlocks&) = delete;
    XMLMeteredBlocks& operator=(const XMLMeteredBlocks&) = delete;

    // A block of size bytes, counted and listed; OutOfMemoryException past the meter or without memory.
    void* Allocate(XMLSize_t size);
    // A block of size bytes of no parse (counted by nobody); OutOfMemoryException without memory.
    static void* AllocateUnlisted(XMLSize_t size);
    // Frees a block of either kind; a listed one is given back to its meter. Null does nothing.
    static void Free(void* block) noexcept;
    // The blocks still listed at the end are not freed but go unlisted.
    void Keep() noexcept { fKept = true; }

    // Blocks of at least kReusedBytes that the parse frees are kept, kReused at most, for the next it takes of the
    // same size: the parser library makes a reader of 160 KB for each entity reference it expands, which the system
    // maps and unmaps each time (in the sanitizer build three quarters of the 0.5 ms an expansion took).
    static constexpr XMLSize_t kReusedBytes = 64 * 1024;
    static constexpr size_t kReused = 4;

private:
    // Keeps the blocks that follow it aligned as the library expects (twice a pointer).
    struct alignas(2 * sizeof(void*)) Block {
        Block* fPrevious;
        Block* fNext;
        XMLMeteredBlocks* fOwner;
        XMLSize_t fSize;
    };
    static void _Unlink(Block* block) noexcept;
    void _Link(Block* block) noexcept;
    // Keeps block (unlinked, its bytes given back to the meter) for reuse; false when it is not kept.
    bool _KeepForReuse(Block* block) noexcept;

    XMLMemoryMeter& fMeter;
    Block fHead{};
    bool fKept = false;
    // Freed blocks kept for reuse (null: none), poisoned for the sanitizer while they wait.
    Block* fReused[kReused] = {};
};

// Locates a meter's error where a parser's scanner stands, for as long as the parser lives.
class StMeterScanner {
public:
    StMeterScanner(XMLMemoryMeter& meter, const XERCES_CPP_NAMESPACE::XMLScanner* scanner) noexcept : fMeter(meter) {
        meter.SetScanner(scanner);
    }
    ~StMeterScanner() { fMeter.SetScanner(nullptr); }
    StMeterScanner(const StMeterScanner&) = delete;
    StMeterScanner& operator=(const StMeterScanner&) = delete;

private:
    XMLMemoryMeter& fMeter;
};

class XercesSupport {
public:
    XercesSupport() = delete;

    // Counted set-up of the parser library: the first Init sets it up (with its network access removed, so
    // that no entity or grammar is ever fetched from the network), the DeInit balancing the last Init tears it
    // down. Thread-safe. False, without a count taken, when the library cannot be set up.
    static bool Init() noexcept;
    static void DeInit() noexcept;
    static bool IsInited() noexcept;
    // Test builds only (VELA_TEST_SEAMS): while set, a set-up that would start the library fails.
    static std::atomic<bool> sFailSetUp;

    // The references to declared entities one document may expand, nested ones included: one per byte of the
    // document (one in its text takes three at least), and kMinEntityExpansions at least. What they produce is
    // charged to the text budget (XMLTextBudget); the count bounds the work of those that produce nothing, such as
    // empty entities nested ten deep in an attribute value, whose few hundred bytes would ask for billions.
    static constexpr uint64 kMinEntityExpansions = 10000;
    static XMLSize_t MaxEntityExpansions(uint64 documentBytes) noexcept;
    // The errors the parser reads on after (VE_XML_ERROR) that one parse keeps on the task (StXMLParseErrors).
    static constexpr size_t kKeptErrors = 100;

    // Pushes a parse error on the calling task (within the bound of the parse running there, if any): "message",
    // "systemID" and "publicID" (null texts are empty), "line" and "column".
    static void PushParseError(VError code, const char16_t* message, const char16_t* systemID, const char16_t* publicID,
                               int64 line, int64 column) noexcept;
    // The same, located where the parser stands (null: nowhere).
    static void PushParseError(VError code, const char16_t* message,
                               const XERCES_CPP_NAMESPACE::Locator* where) noexcept;
};

// The errors of the parse that runs on the calling thread, for as long as it lives. The parser reads on after an
// error of the grammar (VE_XML_ERROR), and a small document can break its grammar millions of times: the first
// XercesSupport::kKeptErrors of those are pushed, the others only counted. One more error says how many were not
// kept, located where the first of them was; it is pushed before the next error of another kind (the one that
// stops the parse), else when the parse ends, so that the error that tells how the parse ended stays the last.
class StXMLParseErrors {
public:
    StXMLParseErrors() noexcept : fPrevious(sActive) { sActive = this; }
    ~StXMLParseErrors();
    StXMLParseErrors(const StXMLParseErrors&) = delete;
    StXMLParseErrors& operator=(const StXMLParseErrors&) = delete;

private:
    friend class XercesSupport;

    // Whether an error of code is to be made and handed to _Push; counts it when not.
    static bool _Admits(VError code) noexcept;
    // Takes error (the caller's reference), which _Admits: pushes it, or holds it as the first past the bound.
    static void _Push(VErrorBase* error) noexcept;
    // Pushes the error that counts those not kept, if there were any.
    void _PushUnkept() noexcept;

    static thread_local StXMLParseErrors* sActive;

    StXMLParseErrors* const fPrevious;
    uint64 fKept = 0;
    uint64 fUnkept = 0;
    // The first error not kept, held for its place (a reference).
    VErrorBase* fFirstUnkept = nullptr;
};

} // namespace vela
