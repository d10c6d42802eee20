/*
 * Receives power messages from a source, by default the platform's, and turns them into sleep and
 * wake-up notices for the registered handlers and the logger. Init records the calling task. A
 * message that arrives on another thread is posted to that task as a closure holding the shared
 * Relay rather than the notifier. The destructor clears the relay's owner under its lock, so a
 * closure that runs late does nothing. Will-sleep and can-sleep messages are acknowledged to the
 * source, will-sleep only after every handler has returned. fLock guards the handler set and the
 * logger, each retained while held.
 */
#include "system/VSleepNotifier.h"

#include "core/IFiberScheduler.h"
#include "core/ILogger.h"
#include "core/VMessage.h"
#include "core/VTask.h"
#include "core/VTaskMgr.h"
#include "system/platform/XPosixPowerEventSource.h"

#include <atomic>
#include <memory>
#include <vector>

namespace vela {

namespace {

// Set by the first constructor that finds it null, and cleared only by that notifier's destructor.
std::atomic<VSleepNotifier*> sInstance{nullptr};

} // namespace

struct VSleepNotifier::Relay {
    // Held while a posted handling runs, so that the notifier is not destroyed under it.
    VCriticalSection lock;
    // A posted handling reads this under the lock and skips the notifier once it is null.
    VSleepNotifier* owner = nullptr;
};

VSleepNotifier::VSleepNotifier(std::unique_ptr<IPowerEventSource> source)
    : fSource(source ? std::move(source) : std::make_unique<XPosixPowerEventSource>()),
      fRelay(std::make_shared<Relay>()) {
    fRelay->owner = this;
    VSleepNotifier* none = nullptr;
    // Only the first notifier alive becomes the instance; a later one leaves sInstance unchanged.
    sInstance.compare_exchange_strong(none, this);
}

VSleepNotifier::~VSleepNotifier() {
    VSleepNotifier* self = this;
    // The instance is cleared only if it is this notifier.
    sInstance.compare_exchange_strong(self, nullptr);
    {
        // Handlings still queued find no notifier.
        StLocker<VCriticalSection> locker(fRelay->lock);
        // Taking the relay lock waits for any handling already running on the Init task, so no
        // posted handling uses the notifier past this point.
        fRelay->owner = nullptr;
    }
    // The source stops before the handlers and the logger are released, and the Init task is
    // released last.
    if (fSource) fSource->Stop();
    UnregisterSleepHandlers();
    SetLogger(nullptr);
    if (fInitTask != nullptr) fInitTask->Release();
}

VSleepNotifier* VSleepNotifier::Instance() noexcept {
    return sInstance.load(std::memory_order_acquire);
}

VError VSleepNotifier::Init() {
    if (!fSource) {
        _ThrowError(VE_INVALID_PARAMETER);
        return VE_INVALID_PARAMETER;
    }
    // The handlers are written for the task that set them up: the source's thread must not call them.
    if (fInitTask == nullptr) {
        // Only the first Init records a task. If VTask::GetCurrent returns null, fInitTask stays
        // null and every message is handled on the source's own thread.
        fInitTask = VTask::GetCurrent();
        if (fInitTask != nullptr) fInitTask->Retain();
    }
    VError error = fSource->Start(this);
    if (error != VE_OK) _ThrowError(error);
    return error;
}

VError VSleepNotifier::RegisterSleepHandler(ISleepHandler* handler) {
    if (handler == nullptr) return VE_INVALID_PARAMETER;
    StLocker<VCriticalSection> locker(fLock);
    // The set ignores a duplicate, so a handler is retained only when first inserted: one
    // reference per entry.
    if (fHandlers.insert(handler).second) handler->Retain();
    return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandler(ISleepHandler* handler) {
    if (handler == nullptr) return VE_INVALID_PARAMETER;
    StLocker<VCriticalSection> locker(fLock);
    // A handler is released only if it was found, matching the single retain taken at
    // registration.
    if (fHandlers.erase(handler) != 0) handler->Release();
    return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandlers() {
    std::set<ISleepHandler*> handlers;
    {
        StLocker<VCriticalSection> locker(fLock);
        // The set is emptied under the lock and the handlers are released afterwards, so no
        // release runs with fLock held.
        handlers.swap(fHandlers);
    }
    for (ISleepHandler* handler : handlers)
        handler->Release();
    return VE_OK;
}

void VSleepNotifier::SetLogger(ILogger* logger) {
    // The new logger is retained before the swap and the old one released after it, outside the
    // lock. Passing the current logger again leaves its count unchanged.
    if (logger != nullptr) logger->Retain();
    ILogger* old = nullptr;
    {
        StLocker<VCriticalSection> locker(fLock);
        old = fLogger;
        fLogger = logger;
    }
    if (old != nullptr) old->Release();
}

void VSleepNotifier::HandlePowerMessage(EPowerMessage message, void* token) {
    // With no recorded task, or when the source already calls from that task, the message is
    // handled at once.
    if (fInitTask == nullptr || fInitTask == VTask::GetCurrent()) {
        _Handle(message, token);
        return;
    }
    // The closure copies the shared relay, not this, so what it points to stays alive even if the
    // notifier is destroyed before it runs.
    std::shared_ptr<Relay> relay = fRelay;
    bool posted = VFunctionMessage::PostFunctionTo(fInitTask, [relay, message, token] {
        StLocker<VCriticalSection> locker(relay->lock);
        if (relay->owner != nullptr) relay->owner->_Handle(message, token);
    });
    // Nobody left to hear it: the system must not wait for handlers that will never run.
    if (!posted && message != ePowerHasPoweredOn) fSource->AllowPowerChange(token);
}

void VSleepNotifier::_Handle(EPowerMessage message, void* token) {
    switch (message) {
    case ePowerWillSleep:
        HaveSleepNotification();
        // Acknowledged only after HaveSleepNotification returns, so the system waits for every
        // handler.
        fSource->AllowPowerChange(token);
        break;
    case ePowerCanSleep:
        // A query is answered at once, which always lets the system sleep.
        fSource->AllowPowerChange(token);
        break;
    case ePowerHasPoweredOn:
        // Waking needs no acknowledgement, so the token goes unused.
        HaveWakeupNotification();
        break;
    }
}

void VSleepNotifier::HaveSleepNotification() {
    _Notify(true);
}

void VSleepNotifier::HaveWakeupNotification() {
    _Notify(false);
}

void VSleepNotifier::_Notify(bool sleeping) {
    ILogger* logger = nullptr;
    std::vector<ISleepHandler*> handlers;
    {
        // Handlers run on a retained copy, outside the lock: one may register or unregister handlers.
        StLocker<VCriticalSection> locker(fLock);
        // The logger and each handler get their own reference while the lock is held, so each
        // stays alive for its call outside the lock; each is released right after that call.
        logger = fLogger;
        if (logger != nullptr) logger->Retain();
        handlers.assign(fHandlers.begin(), fHandlers.end());
        for (ISleepHandler* handler : handlers)
            handler->Retain();
    }
    if (logger != nullptr) {
        logger->LogMessage(EML_Information, VString("sleepNotifications"),
                           VString(sleeping ? "System is going to sleep" : "System woke up from sleep"));
        logger->Release();
    }
    IFiberScheduler* scheduler = VTaskMgr::Get()->RetainFiberScheduler();
    // The fiber scheduler is told before the handlers run: true on sleep, false on wake.
    if (scheduler != nullptr) scheduler->SetSystemCallCFRunloop(sleeping);
    for (ISleepHandler* handler : handlers) {
        if (sleeping)
            handler->OnSystemWillSleep();
        else
            handler->OnSystemDidWake();
        handler->Release();
    }
    if (scheduler != nullptr) scheduler->Release();
}

} // namespace vela
