#pragma once

// Internal: the default power-event source on Linux.

#include "system/VSleepNotifier.h"

#include <cstdint>
#include <mutex>
#include <thread>

struct sd_bus;
struct sd_bus_slot;

namespace vela {

// Hears the login manager's PrepareForSleep signal on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket) and holds a delay lock on sleep, so that a will-sleep is acknowledged only once the handlers
// returned. The messages reach the owner on the source's own thread. Start never waits for the bus: without a
// system bus, or with one that refuses the signal or does not answer within a short time, the source says so
// once per process in the process log, lets the connection go and stays silent.
class XPosixPowerEventSource : public IPowerEventSource {
public:
    XPosixPowerEventSource() = default;
    ~XPosixPowerEventSource() override;
    XPosixPowerEventSource(const XPosixPowerEventSource&) = delete;
    XPosixPowerEventSource& operator=(const XPosixPowerEventSource&) = delete;

    VError Start(VSleepNotifier* owner) override;
    // Releases the delay lock that token names (any thread); a lock taken since is kept.
    void AllowPowerChange(void* token) override;
    void Stop() override;

#ifdef VELA_TEST_SEAMS
    // Test builds only: the next missing or silent bus is said again, as in a new process.
    static void ForgetSaidNoBus() noexcept;
#endif

private:
    // The bus's callbacks (they name types of the bus library, which stays out of this header).
    friend struct PowerBusCallbacks;

    // Asks the login manager for a delay lock on sleep; the answer arrives on the source's thread.
    void _RequestDelayLock();
    // The token of the lock held now (null: none).
    void* _DelayLockToken();
    // Closes the lock held when its number is number (0: whichever).
    void _CloseDelayLock(uint64_t number);
    void _Run();
    // Hears the bus until it goes, is stopped, or has not answered the signal's match by the deadline.
    void _Listen(uint64_t answerDeadlineUs);
    // The connection and its calls.
    void _CloseBus();
    void _Close();

    VSleepNotifier* fOwner = nullptr;
    // Used on the source's thread only, once it runs.
    sd_bus* fBus = nullptr;
    sd_bus_slot* fMatch = nullptr;
    sd_bus_slot* fInhibitCall = nullptr;
    bool fDeaf = false;
    // The bus answered the signal's match (taken or refused): it is alive.
    bool fBusAnswered = false;
    // The delay lock is released from the owner's task as well.
    std::mutex fDelayLockGuard;
    int fDelayLock = -1;
    // Counts the locks taken, so that a token names one of them.
    uint64_t fDelayLockNumber = 0;
    int fStopEvent = -1;
    std::thread fThread;
};

} // namespace vela
