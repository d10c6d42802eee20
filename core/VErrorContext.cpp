/*
 * Keeps error lists per block and a per-task stack of them. Raised errors go onto the top
 * VErrorContext of the calling task's VErrorTaskContext, and the walk from the top decides whether
 * a silent or filtering context stops the report. Ending a block pops its context: a kept context
 * with errors merges them into the one below, and any other is dropped. Guards borrow the stack's
 * reference and hand empty contexts back through the single spare slot, so a block that raises
 * nothing allocates nothing. StErrorContextInstaller ties one context to one block and must end in
 * reverse order of opening.
 */
#include "core/VErrorContext.h"

#include "core/ILogger.h"
#include "core/VErrorBase.h"
#include "core/VTask.h"
#include "values/VBagArray.h"
#include "values/VScalar.h"
#include "values/VValueBag.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace vela {

// ---- VErrorContext

VErrorContext::VErrorContext(const VErrorContext& other)
    : VObject(other), IRefCountable(other), fErrors(other.fErrors), fFailedForMemory(other.fFailedForMemory) {}

VErrorContext::~VErrorContext() = default;

bool VErrorContext::PushError(VErrorBase* error) {
    if (error == nullptr) return false;
    // Only VE_MEMORY_FULL sets the flag here; Flush is the one place in this file that clears it
    // on a live context.
    if (error->GetError() == VE_MEMORY_FULL) fFailedForMemory = true;
    fErrors.emplace_back(error);
    return true;
}

void VErrorContext::PushErrors(const VErrorContext& other) {
    // Merging a context into itself would insert from the vector being grown.
    if (&other == this) return;
    fErrors.insert(fErrors.end(), other.fErrors.begin(), other.fErrors.end());
    // Combined, not copied: a memory failure below must still show after a block with other errors merges in.
    fFailedForMemory = fFailedForMemory || other.fFailedForMemory;
}

void VErrorContext::Flush() noexcept {
    fErrors.clear();
    fFailedForMemory = false;
}

bool VErrorContext::IsErrorFiltered(VError code) const noexcept {
    return std::find(fFilteredCodes.begin(), fFilteredCodes.end(), code) != fFilteredCodes.end();
}

VError VErrorContext::GetLastError() const noexcept {
    return fErrors.empty() ? VE_OK : fErrors.back()->GetError();
}

VErrorBase* VErrorContext::Find(VError code) const noexcept {
    for (const VRefPtr<VErrorBase>& error : fErrors)
        if (error->GetError() == code) return error.Get();
    return nullptr;
}

// With codes {A, B, 0, C} and count 4, used stops at 2, so C is never matched; with {0} the lone 0
// is still searched.
bool VErrorContext::_FindAny(const VError* codes, size_t count) const noexcept {
    // The list ends at its first 0 after the first code.
    size_t used = 1;
    while (used < count && codes[used] != VE_OK)
        ++used;
    for (const VRefPtr<VErrorBase>& error : fErrors)
        if (std::find(codes, codes + used, error->GetError()) != codes + used) return true;
    return false;
}

VError VErrorContext::SaveToBag(VValueBag& bag) const {
    for (const VRefPtr<VErrorBase>& error : fErrors) {
        // Each error gets its own sub-bag, so elements stay in the list's order, oldest first.
        auto saved = VRefPtr<VValueBag>::Adopt(new VValueBag);
        error->SaveToBag(*saved);
        bag.AddElement(ErrorBagKeys::error, saved.Get());
    }
    return VE_OK;
}

VError VErrorContext::LoadFromBag(const VValueBag& bag) {
    const VBagArray* list = bag.GetElements(ErrorBagKeys::error);
    // Bag element lists are indexed from 1, so n runs from 1 to GetCount inclusive.
    for (int32 n = 1; list != nullptr && n <= list->GetCount(); ++n) {
        const VValueBag* saved = list->GetNth(n);
        if (saved == nullptr) continue;
        try {
            auto error = VRefPtr<VErrorBase>::Adopt(new VErrorBase);
            VError result = error->LoadFromBag(*saved);
            // Pushed before the result is checked: an error that loaded only partly is kept as
            // well.
            PushError(error.Get());
            if (result != VE_OK) return result;
        } catch (const std::bad_alloc&) {
            return VE_MEMORY_FULL;
        }
    }
    return VE_OK;
}

void VErrorContext::SendErrorsToLogger() const {
    ILogger* logger = GetProcessLogger();
    if (logger == nullptr) return;
    for (const VRefPtr<VErrorBase>& error : fErrors)
        logger->LogErrorIfNecessary(error.Get());
}

// ---- VErrorTaskContext

VErrorTaskContext::VErrorTaskContext() : fSpare(new VErrorContext) {
    // Room for a few nested guards, so that opening one does not allocate.
    fStack.reserve(8);
}

// The stack holds one reference per entry, so each popped context is released once; the spare
// holds its own.
VErrorTaskContext::~VErrorTaskContext() {
    ReleaseRefCountable(&fSpare);
    while (!fStack.empty()) {
        VErrorContext* context = _PopTop();
        context->Release();
    }
}

VErrorContext* VErrorTaskContext::_PopTop() noexcept {
    VErrorContext* top = fStack.back();
    fStack.pop_back();
    return top;
}

// Null or a refused push leaves *filtered false.
bool VErrorTaskContext::PushError(VErrorBase* error, bool* filtered) {
    if (filtered != nullptr) *filtered = false;
    if (error == nullptr) return false;
    // The base context is always a new one: the spare is kept for guards.
    if (fStack.empty()) fStack.push_back(new VErrorContext(true, false));
    VErrorContext* top = fStack.back();
    if (!top->PushError(error)) return false;
    bool stopped = false;
    // The walk goes top to bottom and stops at the first silent or filtering context, so a silent
    // context below a filtering one is never reached.
    for (auto context = fStack.rbegin(); context != fStack.rend(); ++context) {
        if ((*context)->IsSilent()) {
            stopped = true;
            break;
        }
        // Example: an inner guard filtering X pushes X; its context becomes silent and not kept,
        // so PopContext drops its errors instead of merging them below.
        if ((*context)->IsErrorFiltered(error->GetError())) {
            // An expected failure silences the rest of the block that raised it.
            top->SetSilent(true);
            top->SetKeep(false);
            stopped = true;
            break;
        }
    }
    if (filtered != nullptr) *filtered = stopped;
    return true;
}

void VErrorTaskContext::PushErrorsFromContext(const VErrorContext* context) {
    if (context == nullptr) return;
    // A copy of the list: the context may be one of this stack's.
    std::vector<VRefPtr<VErrorBase>> errors = context->GetErrors();
    for (const VRefPtr<VErrorBase>& error : errors)
        PushError(error.Get());
}

void VErrorTaskContext::PushErrorsFromBag(const VValueBag& bag) {
    const VBagArray* list = bag.GetElements(ErrorBagKeys::error);
    for (int32 n = 1; list != nullptr && n <= list->GetCount(); ++n) {
        const VValueBag* saved = list->GetNth(n);
        if (saved == nullptr) continue;
        auto error = VRefPtr<VErrorBase>::Adopt(new VErrorBase);
        // Unlike VErrorContext::LoadFromBag, the error that fails to load is not pushed.
        if (error->LoadFromBag(*saved) != VE_OK) return;
        PushError(error.Get());
    }
}

void VErrorTaskContext::BuildErrorStack(VValueBag& bag) {
    static constexpr StPackedDictionaryKey kErrorElement("__ERROR");
    static constexpr StPackedDictionaryKey kMessage("message");
    static constexpr StPackedDictionaryKey kSignature("componentSignature");
    static constexpr StPackedDictionaryKey kNumber("errCode");
    const VErrorTaskContext* stack = VTask::GetErrorContext(false);
    if (stack == nullptr || stack->GetContextCount() == 0) return;
    VErrorContext all;
    // Collects every context's errors, bottom first, into a local context so each error is visited
    // once in stack order.
    stack->GetErrors(all);
    for (const VRefPtr<VErrorBase>& error : all.GetErrors()) {
        auto entry = VRefPtr<VValueBag>::Adopt(new VValueBag);
        VString text;
        error->GetErrorDescription(text);
        entry->SetString(kMessage, text);
        const uint32 signature = ComponentOfVError(error->GetError());
        // The component signature is split into bytes, highest first; the text ends at the first
        // zero byte, so a signature whose low byte is zero gives three characters.
        const char chars[4] = {char(signature >> 24), char(signature >> 16), char(signature >> 8), char(signature)};
        text.Clear();
        text.AppendBlock(chars, size_t(std::find(chars, chars + 4, '\0') - chars), VTC_UTF_8); // reading order
        entry->SetString(kSignature, text);
        entry->SetLong(kNumber, NumberOfVError(error->GetError()));
        bag.AddElement(kErrorElement, entry.Get());
    }
}

void VErrorTaskContext::InsertFrontErrors(const std::vector<VRefPtr<VErrorBase>>& errors) {
    if (errors.empty()) return;
    if (fStack.empty()) {
        VErrorContext* base = PushNewContext(true, false);
        // PushNewContext hands back an extra reference for the caller; only the stack's reference
        // is kept.
        base->Release();
    }
    std::vector<VRefPtr<VErrorBase>>& bottom = fStack.front()->fErrors;
    bottom.insert(bottom.begin(), errors.begin(), errors.end());
    for (const VRefPtr<VErrorBase>& error : errors)
        if (error && error->GetError() == VE_MEMORY_FULL) fStack.front()->fFailedForMemory = true;
}

VErrorContext* VErrorTaskContext::PushNewContext(bool keep, bool silent) {
    VErrorContext* context = fSpare;
    fSpare = nullptr;
    if (context == nullptr) context = new VErrorContext;
    context->_ResetForReuse(keep, silent);
    fStack.push_back(context);
    // Second reference, for the caller; the one taken by new, or kept with the spare, belongs to
    // the stack.
    context->Retain();
    return context;
}

VErrorContext* VErrorTaskContext::_PushNewGuardContext(bool keep, bool silent) {
    auto* context = new VErrorContext(keep, silent);
    fStack.push_back(context);
    return context;
}

void VErrorTaskContext::_PopKeptGuardContext(VErrorContext* context) {
    // Keeps the context alive through PopContext, which releases the stack's reference, so
    // RecycleContext can still inspect it.
    context->Retain();
    PopContext();
    RecycleContext(context);
}

void VErrorTaskContext::PopContext() {
    if (fStack.empty()) return;
    VErrorContext* top = fStack.back();
    // An empty context or one that does not keep errors is discarded with whatever it holds.
    if (top->IsEmpty() || !top->IsKept()) {
        _PopTop()->Release();
        return;
    }
    if (fStack.size() > 1) {
        _PopTop();
        VErrorContext* below = fStack.back();
        // Errors in a silent context were never reported; they are logged when they move into a
        // context that is not silent.
        if (top->IsSilent() && !below->IsSilent()) top->SendErrorsToLogger();
        below->PushErrors(*top);
        top->Release();
        return;
    }
    // The base context survives as a plain keeping copy holding its errors.
    if (top->IsSilent()) top->SendErrorsToLogger();
    // The copy keeps the errors but takes no filters and is keeping and not silent, so later
    // pushes on the base are reported normally.
    auto* copy = new VErrorContext(*top);
    fStack.back() = copy;
    top->Release();
}

void VErrorTaskContext::PopContext(const VErrorContext* expected) {
    // Guards nest strictly: a guard ending out of order would pop a context that is not its own.
    assert(!fStack.empty() && fStack.back() == expected && "error context guards must end in reverse order");
    (void)expected;
    PopContext();
}

void VErrorTaskContext::MergeAndFlushLastContext(bool logAndSilence) {
    if (fStack.empty()) return;
    VErrorContext* top = fStack.back();
    if (top->IsEmpty()) return;
    if (top->IsKept()) {
        if (logAndSilence) top->SendErrorsToLogger();
        if (fStack.size() > 1) {
            // The context just below the top takes the errors; the top itself stays in place.
            fStack[fStack.size() - 2]->PushErrors(*top);
        } else {
            // With a single context, a copy holding its errors is inserted below it, so the
            // flushed top keeps its place and its flags.
            fStack.insert(fStack.begin(), new VErrorContext(*top));
        }
    }
    top->Flush();
    top->SetSilent(logAndSilence);
}

void VErrorTaskContext::RecycleContext(VErrorContext* context) {
    if (context == nullptr) return;
    // A reference count of 1 means only the caller's reference remains; an empty context with
    // other holders is released instead.
    if (fSpare == nullptr && context->IsEmpty() && context->GetRefCount() == 1) {
        // Reused without its filters: the next block expects its own codes.
        context->_ResetForReuse(true, false);
        fSpare = context;
        return;
    }
    context->Release();
}

void VErrorTaskContext::GetErrors(VErrorContext& out) const {
    for (const VErrorContext* context : fStack) {
        // Skips out when it is on the stack, so its own errors are not appended to itself.
        if (context == &out) continue;
        out.PushErrors(*context);
    }
}

bool VErrorTaskContext::IsErrorFiltered(VError code) const noexcept {
    for (const VErrorContext* context : fStack)
        if (context->IsErrorFiltered(code)) return true;
    return false;
}

bool VErrorTaskContext::FailedForMemory() const noexcept {
    // Only the top context is checked: a failure below reaches the top when a kept context merges
    // downward, not on push.
    return !fStack.empty() && fStack.back()->FailedForMemory();
}

VErrorBase* VErrorTaskContext::Find(VError code) const noexcept {
    // Bottom context first, so the oldest matching error on the whole stack wins.
    for (const VErrorContext* context : fStack)
        if (VErrorBase* found = context->Find(code)) return found;
    return nullptr;
}

VError VErrorTaskContext::GetLastError() const noexcept {
    return fStack.empty() ? VE_OK : fStack.back()->GetLastError();
}

VErrorBase* VErrorTaskContext::GetLast() const noexcept {
    // Skips empty upper contexts, unlike GetLastError, which looks at the top context only.
    for (auto context = fStack.rbegin(); context != fStack.rend(); ++context)
        if (!(*context)->IsEmpty()) return (*context)->GetLast();
    return nullptr;
}

VErrorBase* VErrorTaskContext::GetFirst() const noexcept {
    for (const VErrorContext* context : fStack)
        if (!context->IsEmpty()) return context->GetFirst();
    return nullptr;
}

void VErrorTaskContext::Flush() noexcept {
    if (!fStack.empty()) fStack.back()->Flush();
}

// ---- StErrorContextInstaller

void StErrorContextInstaller::_Init(bool keep, bool silent, const VError* codes, size_t count) {
    fSilent = silent;
    // Asks for the task's context to be made when missing; a null answer means the caller is off a
    // task.
    fTaskContext = VTask::GetErrorContext(true);
    if (fTaskContext != nullptr) {
        // The stack keeps its reference; the guard borrows it and returns it in PopGuardContext.
        fContext = fTaskContext->PushGuardContext(keep, silent);
    } else {
        // Off a task: a private context that no push reaches.
        fContext = new VErrorContext(keep, silent);
    }
    // The list ends at its first 0; the first code always counts.
    for (size_t i = 0; i < count && (i == 0 || codes[i] != VE_OK); ++i)
        fContext->AddErrorToFilter(codes[i]);
}

VError StErrorContextInstaller::GetLastError() const noexcept {
    // Reads the guard's own context, so errors merged up from inner blocks count but those of
    // enclosing blocks do not.
    return fContext->GetLastError();
}

} // namespace vela
