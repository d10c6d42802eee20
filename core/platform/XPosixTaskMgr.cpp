/*
 * Keeps each thread's current task in a thread-local pointer and builds the platform task behind
 * each new task: a thread for a preemptive task, or a fiber for a fiber task once Init has enabled
 * fibers. Init sets the fiber flag that Create and CreateMain read, and Create and DeInit both
 * reap finished threads first. Stack queries and thread naming act on the calling thread only.
 */
#include "core/platform/XPosixTaskMgr.h"

#include "core/StStringConverter.h"
#include "core/VString.h"
#include "core/VTask.h"
#include "core/VTaskMgr.h"
#include "core/platform/XPosixFiber.h"
#include "core/platform/XPosixTask.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace vela {

// Null in every new thread; SetCurrentTask is the only writer, so a thread has no task until it is
// given one.
constinit thread_local VTask* XPosixTaskMgr::sCurrentTask = nullptr;

bool XPosixTaskMgr::Init(bool fibered) {
    fFibersEnabled = fibered;
    // Converts the calling thread only when it is not a fiber yet, so a second Init does not
    // convert it again.
    if (fibered && XPosixFiber::GetCurrent() == nullptr) ConvertThreadToFiber(nullptr);
    return true;
}

void XPosixTaskMgr::DeInit() {
    fFibersEnabled = false;
    XPosixThreadReaper::Reap();
}

std::unique_ptr<XPosixTask> XPosixTaskMgr::Create(VTask* task, ETaskStyle style) {
    // Finished threads are reaped before another is made. Any style other than preemptive, or
    // fiber with fibers enabled, gets null.
    XPosixThreadReaper::Reap();
    if (style == eTaskStylePreemptive) return XPosixTask_preemptive::Create(task, fFibersEnabled);
    if (style == eTaskStyleFiber && fFibersEnabled) return std::make_unique<XPosixTask_fiber>(task);
    return nullptr;
}

std::unique_ptr<XPosixTask> XPosixTaskMgr::CreateMain(VTask* task) {
    return std::make_unique<XPosixTask_preemptive>(task, fFibersEnabled);
}

void XPosixTaskMgr::YieldToFiber(VTask* task) {
    VTask* current = GetCurrentTask();
    if (task == nullptr || current == nullptr || task == current) return;
    XPosixTask* from = current->fPlatformTask.get();
    XPosixTask* to = task->fPlatformTask.get();
    if (from == nullptr || to == nullptr || to->GetFiber() == nullptr) return;
    // Switches only between fibers that share a return task; in that case, and for each missing
    // piece checked above, it returns without switching.
    if (from->GetReturnTask() != to->GetReturnTask()) return;
    SwitchToFiber(to->GetFiber());
}

void XPosixTaskMgr::SetCurrentTask(VTask* task) noexcept {
    sCurrentTask = task;
    // Outside a task, the thread's kernel ID stands as the owner of its locks.
    VTaskMgr::sCurrentOwnerID = task != nullptr ? task->GetID() : GetCurrentThreadKernelID();
}

int32 XPosixTaskMgr::GetCurrentThreadKernelID() noexcept {
    // Read once per thread, on that thread's first call.
    thread_local int32 tKernelID = int32(gettid());
    return tKernelID;
}

size_t XPosixTaskMgr::ComputeMainTaskStackSize() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

size_t XPosixTaskMgr::GetCurrentFreeStackSize() const noexcept {
    VTask* task = GetCurrentTask();
    XPosixTask* platform = task != nullptr ? task->fPlatformTask.get() : nullptr;
    if (platform == nullptr || platform->GetStackTop() == nullptr) return GetCurrentFreeStackSizeStatic();
    // The address of a local marks the current depth. With the top 65,536 bytes above it and a
    // task stack of 262,144 bytes, 196,608 remain; a used count at or past the size answers 0.
    char here = 0;
    // Stacks grow down from the recorded top.
    size_t used = size_t(platform->GetStackTop() - &here);
    size_t size = task->GetStackSize();
    return used < size ? size - used : 0;
}

size_t XPosixTaskMgr::GetCurrentFreeStackSizeStatic() noexcept {
    rlimit limit{};
    // Answers the whole soft limit, not what is left of it; a limit that cannot be read or has no
    // bound answers 1,048,576.
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1048576;
    return size_t(limit.rlim_cur);
}

size_t XPosixTaskMgr::CutThreadName(const char* name, size_t length) noexcept {
    constexpr size_t kMaxBytes = 15;
    // name[15] is the first byte dropped, and it exists because length is over 15. When it
    // continues a sequence, the cut moves back onto that sequence's lead byte: 14 ASCII bytes
    // followed by a two-byte character at 14 and 15 cut to 14.
    if (length <= kMaxBytes) return length;
    size_t cut = kMaxBytes;
    // Back off over continuation bytes so that no UTF-8 sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void XPosixTaskMgr::SetCurrentThreadName(const VString& name, int32 taskID) {
    StStringConverter<char> bytes(name, VTC_UTF_8);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (id = %d)", taskID);
    std::string full(bytes.GetCPointer(), bytes.GetSize());
    full += suffix;
    // The suffix is cut as readily as the name. "Worker" with ID 7 gives "Worker (id = 7)",
    // exactly 15 bytes and kept whole, while "Background" with ID 12 gives 20 bytes, cut to
    // "Background (id ".
    full.resize(CutThreadName(full.data(), full.size()));
    pthread_setname_np(pthread_self(), full.c_str());
}

} // namespace vela
