#include "system/platform/XPosixPowerEventSource.h"

#include "core/ILogger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vela {

namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

// A bus that does not answer within this time is taken for none: start-up never waits on it for longer. The
// bus library bounds its calls by it, but not the connection's authentication, which the source bounds itself.
constexpr uint64_t kBusCallTimeoutUs = 2'000'000;

std::atomic<bool> sSaidNoBus{false};

// A missing or silent bus is worth one line per process, not one per notifier.
void SayNoBusOnce(const std::string& why) {
    if (sSaidNoBus.exchange(true)) return;
    ILogger* logger = GetProcessLogger();
    if (logger == nullptr) return;
    std::string text = why + ": sleep and wake-up are not reported";
    logger->LogMessage(EML_Warning, VString("sleepNotifications"), VString(text.data(), text.size(), VTC_UTF_8));
}

void SayNoBusOnce(int error) {
    SayNoBusOnce("No system bus (" + std::error_code(error, std::generic_category()).message() + ")");
}

uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

} // namespace

#ifdef VELA_TEST_SEAMS
void XPosixPowerEventSource::ForgetSaidNoBus() noexcept {
    sSaidNoBus = false;
}
#endif

struct PowerBusCallbacks {
    static int OnMatchInstalled(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnInhibitReply(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*);
};

XPosixPowerEventSource::~XPosixPowerEventSource() {
    Stop();
}

VError XPosixPowerEventSource::Start(VSleepNotifier* owner) {
    if (fThread.joinable()) return VE_OK;
    fOwner = owner;
    fDeaf = false;
    fBusAnswered = false;
    int result = sd_bus_open_system(&fBus);
    if (result >= 0) result = sd_bus_set_method_call_timeout(fBus, kBusCallTimeoutUs);
    // Asked, not awaited: a bus that accepts and never answers must not hold up the process's start.
    if (result >= 0)
        result =
            sd_bus_match_signal_async(fBus, &fMatch, kLoginService, kLoginPath, kLoginManager, "PrepareForSleep",
                                      PowerBusCallbacks::OnPrepareForSleep, PowerBusCallbacks::OnMatchInstalled, this);
    if (result >= 0) {
        fStopEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fStopEvent < 0) result = -errno;
    }
    if (result < 0) {
        _Close();
        SayNoBusOnce(-result);
        return VE_OK;
    }
    _RequestDelayLock();
    try {
        fThread = std::thread([this] { _Run(); });
    } catch (const std::system_error&) {
        _Close();
        return VE_SLEEP_NOTIFIER_FAILED;
    }
    return VE_OK;
}

void XPosixPowerEventSource::Stop() {
    if (fThread.joinable()) {
        uint64_t one = 1;
        while (write(fStopEvent, &one, sizeof one) < 0 && errno == EINTR) {
        }
        fThread.join();
    }
    _Close();
}

void XPosixPowerEventSource::_Close() {
    _CloseBus();
    _CloseDelayLock(0);
    if (fStopEvent >= 0) close(fStopEvent);
    fStopEvent = -1;
}

void XPosixPowerEventSource::_CloseBus() {
    fInhibitCall = sd_bus_slot_unref(fInhibitCall);
    fMatch = sd_bus_slot_unref(fMatch);
    fBus = sd_bus_close_unref(fBus);
}

void XPosixPowerEventSource::AllowPowerChange(void* token) {
    _CloseDelayLock(uint64_t(reinterpret_cast<uintptr_t>(token)));
}

void* XPosixPowerEventSource::_DelayLockToken() {
    std::lock_guard<std::mutex> hold(fDelayLockGuard);
    return reinterpret_cast<void*>(uintptr_t(fDelayLock >= 0 ? fDelayLockNumber : 0));
}

void XPosixPowerEventSource::_CloseDelayLock(uint64_t number) {
    std::lock_guard<std::mutex> hold(fDelayLockGuard);
    if (fDelayLock < 0 || (number != 0 && number != fDelayLockNumber)) return;
    close(fDelayLock);
    fDelayLock = -1;
}

void XPosixPowerEventSource::_RequestDelayLock() {
    {
        std::lock_guard<std::mutex> hold(fDelayLockGuard);
        if (fDelayLock >= 0) return;
    }
    if (fInhibitCall != nullptr) return;
    const char* who = program_invocation_short_name;
    // Without a lock (a login manager that refuses it) sleep simply does not wait for the handlers.
    sd_bus_call_method_async(fBus, &fInhibitCall, kLoginService, kLoginPath, kLoginManager, "Inhibit",
                             PowerBusCallbacks::OnInhibitReply, this, "ssss", "sleep",
                             who != nullptr ? who : "velacore", "Lets its handlers finish before the system sleeps",
                             "delay");
}

int PowerBusCallbacks::OnInhibitReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* source = static_cast<XPosixPowerEventSource*>(self);
    source->fInhibitCall = sd_bus_slot_unref(source->fInhibitCall);
    int lock = -1;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "h", &lock) < 0) return 0;
    // The message owns the descriptor it carries.
    int kept = fcntl(lock, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return 0;
    std::lock_guard<std::mutex> hold(source->fDelayLockGuard);
    source->fDelayLock = kept;
    ++source->fDelayLockNumber;
    return 0;
}

int PowerBusCallbacks::OnMatchInstalled(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* source = static_cast<XPosixPowerEventSource*>(self);
    source->fBusAnswered = true;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) return 0;
    SayNoBusOnce(std::string("The system bus did not take the sleep signal (") +
                 (error->message != nullptr ? error->message
                  : error->name != nullptr  ? error->name
                                            : "no answer") +
                 ")");
    source->fDeaf = true;
    return 0;
}

int PowerBusCallbacks::OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* source = static_cast<XPosixPowerEventSource*>(self);
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    if (sleeping != 0) {
        // The token names this sleep's lock: a late acknowledgement never releases a later lock.
        source->fOwner->HandlePowerMessage(VSleepNotifier::ePowerWillSleep, source->_DelayLockToken());
        return 0;
    }
    // A lock still held belongs to a sleep that is over.
    source->_CloseDelayLock(0);
    source->fOwner->HandlePowerMessage(VSleepNotifier::ePowerHasPoweredOn, nullptr);
    // Ready for the next sleep.
    source->_RequestDelayLock();
    return 0;
}

void XPosixPowerEventSource::_Run() {
    _Listen(NowUs() + kBusCallTimeoutUs);
    // Nothing more will be heard: the connection goes now, not when the owner stops the source.
    _CloseBus();
}

void XPosixPowerEventSource::_Listen(uint64_t answerDeadlineUs) {
    for (;;) {
        int processed;
        while ((processed = sd_bus_process(fBus, nullptr)) > 0) {
        }
        // A bus that went away (the daemon ended) or refused the signal leaves nothing to hear.
        if (processed < 0 || fDeaf) return;
        uint64_t nowUs = NowUs();
        if (!fBusAnswered && nowUs >= answerDeadlineUs) {
            SayNoBusOnce("The system bus did not answer");
            return;
        }
        // Until the bus answered, its own time-outs wait no longer than the answer's deadline.
        uint64_t until = UINT64_MAX;
        if (sd_bus_get_timeout(fBus, &until) <= 0) until = UINT64_MAX;
        if (!fBusAnswered) until = std::min(until, answerDeadlineUs);
        int timeout = until == UINT64_MAX ? -1 : until > nowUs ? int((until - nowUs + 999) / 1000) : 0;
        int events = sd_bus_get_events(fBus);
        pollfd fds[2] = {{sd_bus_get_fd(fBus), short(events > 0 ? events : 0), 0}, {fStopEvent, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

} // namespace vela
