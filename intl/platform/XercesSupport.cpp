/*
 * Sets up the XML parser library once for all users, under a lock and a count, and turns parse
 * errors into errors on the calling task, with VE_XML_ERROR ones bounded by the thread's active
 * StXMLParseErrors. XMLTextBudget counts the characters a parse hands on, and XMLMemoryMeter
 * counts the bytes it holds live; past its limit each pushes a fatal error, then throws, so that
 * the library unwinds with the reason already reported. XMLMeteredBlocks is the allocator that
 * charges the meter and lists its blocks in a circular list around fHead, so that whatever the
 * library leaves is freed when the parse ends. It also keeps a few large freed blocks for reuse.
 */
#include "intl/platform/XercesSupport.h"

#include "core/VErrorBase.h"
#include "core/VMemPoison.h"
#include "core/VString.h"
#include "intl/VXMLParser.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <xercesc/framework/XMLAttDefList.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/framework/XMLEntityDecl.hpp>
#include <xercesc/internal/ReaderMgr.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RefVectorOf.hpp>
#include <xercesc/util/XMLNetAccessor.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

namespace {

// The mutex is made on first use, so an Init reached from another static's initializer still finds
// it built.
std::mutex& SetUpLock() {
    static std::mutex sLock;
    return sLock;
}

// Guarded by SetUpLock().
int32 sUsers = 0;

} // namespace

std::atomic<bool> XercesSupport::sFailSetUp{false};

bool XercesSupport::Init() noexcept {
    std::lock_guard<std::mutex> guard(SetUpLock());
    // Later Inits only add to the count; the library is set up once.
    if (sUsers > 0) {
        ++sUsers;
        return true;
    }
#ifdef VELA_TEST_SEAMS
    if (sFailSetUp.load()) return false;
#endif
    try {
        XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale);
    } catch (...) {
        // sUsers stays 0 on failure, so no DeInit is owed.
        return false;
    }
    // Documents name remote DTDs and schemas; we never fetch them. Without an accessor any such address fails
    // inside the parser as an entity it cannot open.
    delete XMLPlatformUtils::fgNetAccessor;
    XMLPlatformUtils::fgNetAccessor = nullptr;
    // The count starts only after set-up has fully succeeded.
    sUsers = 1;
    return true;
}

void XercesSupport::DeInit() noexcept {
    std::lock_guard<std::mutex> guard(SetUpLock());
    // An unbalanced DeInit does nothing, so the count never goes below 0.
    if (sUsers == 0) return;
    // Only the DeInit that brings the count to 0 tears the library down; anything Terminate throws
    // is swallowed to keep noexcept.
    if (--sUsers > 0) return;
    try {
        XMLPlatformUtils::Terminate();
    } catch (...) {
    }
}

bool XercesSupport::IsInited() noexcept {
    std::lock_guard<std::mutex> guard(SetUpLock());
    return sUsers > 0;
}

void XercesSupport::PushParseError(VError code, const char16_t* message, const char16_t* systemID,
                                   const char16_t* publicID, int64 line, int64 column) noexcept {
    // Errors past the bound are only counted here, so millions of grammar errors make no objects.
    if (!StXMLParseErrors::_Admits(code)) return;
    VErrorBase* error = nullptr;
    try {
        error = new VErrorBase(code);
        error->SetString(VString("message"), VString(message != nullptr ? message : u""));
        error->SetString(VString("systemID"), VString(systemID != nullptr ? systemID : u""));
        error->SetString(VString("publicID"), VString(publicID != nullptr ? publicID : u""));
        error->SetLong8(VString("line"), line);
        error->SetLong8(VString("column"), column);
    } catch (...) {
        // Out of memory while reporting: the parse's failure result still tells.
        if (error != nullptr) error->Release();
        return;
    }
    // _Push takes over the reference that new made.
    StXMLParseErrors::_Push(error);
}

// ---- StXMLParseErrors

thread_local StXMLParseErrors* StXMLParseErrors::sActive = nullptr;

StXMLParseErrors::~StXMLParseErrors() {
    // Restoring fPrevious gives a nested parse's thread its outer parse back.
    _PushUnkept();
    sActive = fPrevious;
}

bool StXMLParseErrors::_Admits(VError code) noexcept {
    StXMLParseErrors* parse = sActive;
    // With kKeptErrors at 100, the 101st VE_XML_ERROR makes fUnkept 1 and is admitted, to be held
    // for its place; the 102nd and later return false and are only counted.
    if (parse == nullptr || code != VE_XML_ERROR || parse->fKept < XercesSupport::kKeptErrors) return true;
    // Past the bound only the first is made, for its place.
    return ++parse->fUnkept == 1;
}

void StXMLParseErrors::_Push(VErrorBase* error) noexcept {
    StXMLParseErrors* parse = sActive;
    if (parse != nullptr && error->GetError() == VE_XML_ERROR) {
        // At the bound this is the first error not kept, which is held; any other is released.
        if (parse->fKept == XercesSupport::kKeptErrors) {
            if (parse->fFirstUnkept == nullptr) {
                parse->fFirstUnkept = error;
            } else {
                error->Release();
            }
            return;
        }
        ++parse->fKept;
    } else if (parse != nullptr) {
        // An error of another kind first flushes the held count error, so the error that stops the
        // parse is pushed after it.
        parse->_PushUnkept();
    }
    _PushRetainedError(error);
}

void StXMLParseErrors::_PushUnkept() noexcept {
    if (fFirstUnkept == nullptr) return;
    VErrorBase* error = fFirstUnkept;
    fFirstUnkept = nullptr;
    try {
        VString message;
        error->GetParameters()->GetProperty(VString("message")).GetString(message);
        // fUnkept includes the held error itself: 250 errors past the bound read "250 more errors
        // were not kept, the first of them: " before its message.
        const std::string count = std::to_string(fUnkept) + " more errors were not kept, the first of them: ";
        message.Insert(VString(count.c_str()), 1);
        error->SetString(VString("message"), message);
    } catch (...) {
        // Out of memory: the first error not kept goes as it is.
    }
    // Resetting the count lets a later run past the bound start a new count error.
    fUnkept = 0;
    _PushRetainedError(error);
}

namespace {

uint64 MinCharacters() noexcept {
#ifdef VELA_TEST_SEAMS
    if (const uint64 fixed = XMLTextBudget::sFixedMinCharacters.load(std::memory_order_relaxed)) return fixed;
#endif
    return XMLTextBudget::kMinCharacters;
}

} // namespace

// A 1 MB document gets 8 MiB characters; a 100 KB one gets 800 K, under kMinCharacters, so 4 MiB.
// The product saturates instead of overflowing.
XMLTextBudget::XMLTextBudget(uint64 documentBytes) noexcept
    : fLimit(std::max(MinCharacters(),
                      documentBytes > UINT64_MAX / kPerDocumentByte ? UINT64_MAX : documentBytes * kPerDocumentByte)) {}

XMLSize_t XercesSupport::MaxEntityExpansions(uint64 documentBytes) noexcept {
    // A 500-byte document gets 10000 and a 1 MB one 1,048,576; the result is clamped to SIZE_MAX
    // where XMLSize_t is narrower.
    return XMLSize_t(std::min<uint64>(std::max(kMinEntityExpansions, documentBytes), SIZE_MAX));
}

void XMLTextBudget::StartEntity(const XMLEntityDecl& entity, const Locator* where) {
    // The depth rises for external entities too, so SpendText skips their text.
    if (!entity.isExternal()) Spend(entity.getValueLen(), where);
    ++fEntityDepth;
}

void XercesSupport::PushParseError(VError code, const char16_t* message, const Locator* where) noexcept {
    PushParseError(code, message, where != nullptr ? where->getSystemId() : nullptr,
                   where != nullptr ? where->getPublicId() : nullptr,
                   where != nullptr ? int64(where->getLineNumber()) : 0,
                   where != nullptr ? int64(where->getColumnNumber()) : 0);
}

void XMLTextBudget::SpendAttributes(const XMLElementDecl& element, const RefVectorOf<XMLAttr>& attributes,
                                    XMLSize_t count, bool localNames, std::vector<XMLAttributeLengths>* lengths,
                                    const Locator* where) {
    // Declared attributes cost one each even when the element omits them.
    const XMLSize_t declared = element.hasAttDefs() ? element.getAttDefList().getAttDefCount() : 0;
#ifdef VELA_TEST_SEAMS
    sAttributeWork.fetch_add(count + declared, std::memory_order_relaxed);
#endif
    Spend(declared, where);
    if (lengths != nullptr) lengths->resize(count);
    for (XMLSize_t i = 0; i < count; ++i) {
        const XMLAttr* attribute = attributes.elementAt(i);
        const XMLAttributeLengths measured{
            std::char_traits<XMLCh>::length(localNames ? attribute->getName() : attribute->getQName()),
            std::char_traits<XMLCh>::length(attribute->getValue())};
        // id="abc" costs 1 + 2 + 3 = 6.
        Spend(1 + uint64(measured.fName) + uint64(measured.fValue), where);
        if (lengths != nullptr) (*lengths)[i] = measured;
    }
}

void XMLTextBudget::_Refuse(const XERCES_CPP_NAMESPACE::Locator* where) {
    // Setting fSpent to fLimit makes any later Spend refuse as well.
    fSpent = fLimit;
    const std::string message = "the document and what its entities expand to hand on more than " +
                                std::to_string(fLimit) + " characters of text, attributes, error messages and grammar";
    XercesSupport::PushParseError(VE_XML_FATAL_ERROR, VString(message.c_str()).GetCPointer(), where);
    throw Exceeded{};
}

std::atomic<uint64> XMLTextBudget::sAttributeWork{0};
std::atomic<uint64> XMLTextBudget::sFixedMinCharacters{0};
std::atomic<uint64> XMLMemoryMeter::sHighestPeak{0};
std::atomic<uint64> XMLMemoryMeter::sRefusedTake{0};

bool XMLMemoryMeter::_MadeToRefuse() const noexcept {
#ifdef VELA_TEST_SEAMS
    return fTakes == sRefusedTake.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// A 1 MB document gets 8 MiB characters times 32, so 256 MiB; a small one gets 4 MiB times 32, so
// 128 MiB. The min keeps the product from overflowing.
XMLMemoryMeter::XMLMemoryMeter(uint64 documentBytes) noexcept
    : fLimit(std::min(XMLTextBudget(documentBytes).Limit(), UINT64_MAX / kBytesPerCharacter) * kBytesPerCharacter) {}

XMLMemoryMeter::~XMLMemoryMeter() {
#ifdef VELA_TEST_SEAMS
    uint64 highest = sHighestPeak.load();
    // The loop retries until this peak is stored or another meter's is higher.
    while (fPeak > highest && !sHighestPeak.compare_exchange_weak(highest, fPeak))
        continue;
#endif
}

void XMLMemoryMeter::Take(uint64 bytes) {
    ++fTakes;
    // Every Take made while a declaration is read is counted, refused ones included.
    const bool declarationTooLarge = fDeclarationBlocks != 0 && ++fDeclarationTakes > fDeclarationBlocks;
    // Comparing against fLimit - fLive cannot overflow, since fLive never exceeds fLimit.
    if (bytes <= fLimit - fLive && !declarationTooLarge && !_MadeToRefuse()) {
        fLive += bytes;
        fPeak = std::max(fPeak, fLive);
        return;
    }
    // Only the first refusal pushes an error; the later ones only throw.
    if (!fExceeded) {
        fExceeded = true;
        const std::string message = declarationTooLarge
                                        ? "a declaration of the grammar takes more than " +
                                              std::to_string(fDeclarationBlocks) + " blocks of memory to be read"
                                        : "the document and what its entities expand to need more than " +
                                              std::to_string(fLimit) + " bytes of memory to be read";
        // The scanner may be between readers (an allocation while it changes them): then it has no place.
        const bool placed = fScanner != nullptr && fScanner->getReaderMgr()->getCurrentReader() != nullptr;
        XercesSupport::PushParseError(VE_XML_FATAL_ERROR, VString(message.c_str()).GetCPointer(),
                                      placed ? fScanner->getLocator() : nullptr);
    }
    throw OutOfMemoryException();
}

void XMLMemoryMeter::Give(uint64 bytes) noexcept {
    // Clamped, so fLive never wraps below 0.
    fLive -= std::min(bytes, fLive);
}

// ---- XMLMeteredBlocks

XMLMeteredBlocks::~XMLMeteredBlocks() {
    // The list is empty when the sentinel points to itself.
    while (fHead.fNext != &fHead) {
        Block* block = fHead.fNext;
        _Unlink(block);
        // Kept blocks are only unlinked, which clears their owner, so a later Free deletes them
        // without touching this meter.
        if (fKept) continue;
        fMeter.Give(block->fSize);
        ::operator delete(block);
    }
    // Reused blocks were already given back to the meter when they were kept.
    for (Block* block : fReused) {
        if (block == nullptr) continue;
        MemUnpoison(block + 1, block->fSize);
        ::operator delete(block);
    }
}

void* XMLMeteredBlocks::Allocate(XMLSize_t size) {
    // The charge comes first, so a refusal throws before any memory is taken.
    fMeter.Take(size);
    Block* block = nullptr;
    // Only an exact size match is reused, as for repeated readers of one size.
    if (size >= kReusedBytes) {
        for (Block*& reused : fReused) {
            if (reused == nullptr || reused->fSize != size) continue;
            block = reused;
            reused = nullptr;
            MemUnpoison(block + 1, size);
            break;
        }
    }
    // The nothrow form lets the charge be given back before the throw.
    if (block == nullptr) block = static_cast<Block*>(::operator new(sizeof(Block) + size, std::nothrow));
    if (block == nullptr) {
        fMeter.Give(size);
        throw OutOfMemoryException();
    }
    block->fSize = size;
    _Link(block);
    // The caller's memory starts right after the header, aligned by Block's alignas.
    return block + 1;
}

// The block is inserted right after the sentinel.
void XMLMeteredBlocks::_Link(Block* block) noexcept {
    block->fOwner = this;
    block->fPrevious = &fHead;
    block->fNext = fHead.fNext;
    fHead.fNext->fPrevious = block;
    fHead.fNext = block;
}

bool XMLMeteredBlocks::_KeepForReuse(Block* block) noexcept {
    // After Keep nothing is reused: the blocks still listed must outlive the parse.
    if (block->fSize < kReusedBytes || fKept) return false;
    for (Block*& reused : fReused) {
        if (reused != nullptr) continue;
        _Unlink(block);
        fMeter.Give(block->fSize);
        // The block is poisoned so that the sanitizer catches any use while it waits.
        MemPoison(block + 1, block->fSize);
        reused = block;
        return true;
    }
    return false;
}

void* XMLMeteredBlocks::AllocateUnlisted(XMLSize_t size) {
    // With no owner, Free just deletes the block.
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size, std::nothrow));
    if (block == nullptr) throw OutOfMemoryException();
    block->fSize = size;
    block->fOwner = nullptr;
    block->fPrevious = block->fNext = nullptr;
    return block + 1;
}

void XMLMeteredBlocks::Free(void* memory) noexcept {
    if (memory == nullptr) return;
    // The header sits right before the memory handed out.
    Block* block = static_cast<Block*>(memory) - 1;
    // The owner is null for unlisted blocks and for those a kept list unlinked.
    if (XMLMeteredBlocks* owner = block->fOwner) {
        if (owner->_KeepForReuse(block)) return;
        _Unlink(block);
        owner->fMeter.Give(block->fSize);
    }
    ::operator delete(block);
}

void XMLMeteredBlocks::_Unlink(Block* block) noexcept {
    block->fPrevious->fNext = block->fNext;
    block->fNext->fPrevious = block->fPrevious;
    // Clearing the owner makes a later Free skip the meter for this block.
    block->fOwner = nullptr;
}

} // namespace vela
