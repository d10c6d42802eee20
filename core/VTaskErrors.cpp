/*
 * Task-level error reporting: each static entry point finds the calling task's error-context stack
 * through GetErrorContext and forwards to it. Readers pass false, so merely asking never builds a
 * context. Pushes pass true and create it on first use.
 */
#include "core/VDebugMgr.h"
#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "core/VTask.h"

#include <vector>

namespace vela {

// Reading never creates the context, so a task that never pushed answers VE_OK.
VError VTask::GetLastError() noexcept {
    VErrorTaskContext* context = GetErrorContext(false);
    return context != nullptr ? context->GetLastError() : VE_OK;
}

bool VTask::FailedForMemory() noexcept {
    VErrorTaskContext* context = GetErrorContext(false);
    return context != nullptr && context->FailedForMemory();
}

void VTask::_CreateErrorContext() {
    fErrorContext = new VErrorTaskContext;
}

bool VTask::PushError(VErrorBase* error) {
    if (error == nullptr) return false;
    VErrorTaskContext* context = GetErrorContext(true);
    if (context == nullptr) return false;
    bool filtered = false;
    // The context tells through filtered whether one of its contexts kept the error. Only
    // unfiltered errors reach the debug manager, and a push the context refuses answers false
    // without reaching it.
    if (!context->PushError(error, &filtered)) return false;
    if (!filtered) VDebugMgr::Get()->ErrorThrown(error);
    return true;
}

bool VTask::PushRetainedError(VErrorBase* error) {
    if (error == nullptr) return false;
    bool pushed = PushError(error);
    // The creator's reference is given up on a task or not.
    error->Release();
    return pushed;
}

void VTask::PushErrors(const VErrorContext* context) {
    if (context == nullptr || GetCurrent() == nullptr) return;
    // A copy of the list: context may be one of the task's own.
    std::vector<VRefPtr<VErrorBase>> errors = context->GetErrors();
    for (const VRefPtr<VErrorBase>& error : errors)
        PushError(error.Get());
}

void VTask::FlushErrors() noexcept {
    VErrorTaskContext* context = GetErrorContext(false);
    if (context != nullptr) context->Flush();
}

void VTask::_DisposeErrorContext() {
    ReleaseRefCountable(&fErrorContext);
}

} // namespace vela
