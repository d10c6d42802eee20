/*
 * Tests VSleepNotifier, which passes power messages from an IPowerEventSource to registered
 * ISleepHandler objects, logs sleep and wake-up, and acknowledges a sleep to the source only after
 * the handlers have run. The first tests drive it through TestPowerSource and a shared journal,
 * which puts handler calls and acknowledgements in one order. The task tests show that handlers
 * run on the task that called Init, once that task executes its messages. The bus tests use
 * default-constructed notifiers against a missing bus, against a SilentBus that never answers, and
 * against a private bus where StandInLoginManager hands out delay locks and emits PrepareForSleep.
 */
#include "system/VSleepNotifier.h"

#include "core/ILogger.h"
#include "core/StStringConverter.h"

#include <gtest/gtest.h>

#include "support/PrivateBus.h"
#include "support/Require.h"
#include "support/StEnvironment.h"
#include "support/TaskTestSupport.h"
#include "system/VProcessLauncher.h"
#include "system/platform/XPosixPowerEventSource.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vela;

namespace {

// Emits power messages on demand and records the tokens acknowledged.
class TestPowerSource : public IPowerEventSource {
public:
    // Start returns fStartResult and keeps the owner only on success, so an Emit after a failed
    // Start reaches nobody.
    explicit TestPowerSource(VError startResult = VE_OK) : fStartResult(startResult) {}
    VError Start(VSleepNotifier* owner) override {
        if (fStartResult == VE_OK) fOwner = owner;
        return fStartResult;
    }
    // Each acknowledgement also goes into the journal when one is set, so it can be ordered
    // against the handler calls.
    void AllowPowerChange(void* token) override {
        fAcknowledged.push_back(token);
        if (fJournal != nullptr) fJournal->push_back("allowed");
    }
    void Stop() override { fOwner = nullptr; }

    // Calls the notifier synchronously on the caller's thread, and does nothing before Start or
    // after Stop.
    void Emit(VSleepNotifier::EPowerMessage message, void* token) {
        if (fOwner != nullptr) fOwner->HandlePowerMessage(message, token);
    }

    VError fStartResult;
    VSleepNotifier* fOwner = nullptr;
    std::vector<void*> fAcknowledged;
    // Not owned; the Fixture points it at its own journal.
    std::vector<std::string>* fJournal = nullptr;
};

// Records calls in a shared journal, so the order of handlers and acknowledgements can be checked.
class RecordingHandler : public VSleepNotifier::ISleepHandler {
public:
    // fJournal is a reference, so the journal must outlive the handler, and handlers that share
    // one journal interleave their entries in it.
    RecordingHandler(std::string name, std::vector<std::string>& journal) : fName(std::move(name)), fJournal(journal) {}
    void OnSystemWillSleep() override { fJournal.push_back(fName + " sleeps"); }
    void OnSystemDidWake() override { fJournal.push_back(fName + " wakes"); }
    VString GetHandlerName() override { return VString(fName.c_str()); }

    std::string fName;
    std::vector<std::string>& fJournal;
};

// Only the messages matter here.
class RecordingLogger : public ILogger {
public:
    void Start() override {}
    void Stop() override {}
    void EnableFlush() override {}
    void DisableFlush() override {}
    bool IsStarted() const override { return true; }
    bool ShouldLog(EMessageLevel) const override { return true; }
    void LogBag(const VValueBag*) override {}
    // Keeps the level and the text "source: message". Every other ILogger method does nothing or
    // returns false.
    void LogMessage(EMessageLevel level, const VString& source, const VString& message) override {
        fRecords.push_back({level, to_string(source) + ": " + to_string(message)});
    }
    void Flush() override {}
    bool WithTrace(bool) override { return false; }
    bool WithDump(bool) override { return false; }
    bool WithDebug(bool) override { return false; }
    bool WithWarning(bool) override { return false; }
    bool WithError(bool) override { return false; }
    bool WithFatal(bool) override { return false; }
    bool WithAssert(bool) override { return false; }
    bool WithInfo(bool) override { return false; }
    bool AddLogListener(ILogListener*) override { return false; }
    bool RemoveLogListener(ILogListener*) override { return false; }

    std::vector<std::pair<EMessageLevel, std::string>> fRecords;
};

struct Fixture {
    // The raw pointer is taken before the unique_ptr moves into the notifier, which then owns the
    // source. The pointer stays valid only while notifier lives.
    Fixture() {
        auto owned = std::make_unique<TestPowerSource>();
        source = owned.get();
        source->fJournal = &journal;
        notifier = std::make_unique<VSleepNotifier>(std::move(owned));
    }
    std::vector<std::string> journal;
    TestPowerSource* source = nullptr;
    std::unique_ptr<VSleepNotifier> notifier;
};

// Only the addresses are used, as distinct tokens that come back in fAcknowledged.
int kSleepToken;
int kQueryToken;

TEST(VSleepNotifierTest, RelaysEachPowerMessageAndAcknowledgesAfterTheHandlers) {
    Fixture f;
    ASSERT_EQ(f.notifier->Init(), VE_OK);
    RecordingHandler handler("h", f.journal);
    ASSERT_EQ(f.notifier->RegisterSleepHandler(&handler), VE_OK);

    // A query whether the system may sleep is allowed at once, without any handler.
    f.source->Emit(VSleepNotifier::ePowerCanSleep, &kQueryToken);
    EXPECT_EQ(f.journal, std::vector<std::string>{"allowed"});
    EXPECT_EQ(f.source->fAcknowledged, std::vector<void*>{&kQueryToken});

    // A sleep is acknowledged only after the handler has run, which is why "h sleeps" comes before
    // the second "allowed".
    f.source->Emit(VSleepNotifier::ePowerWillSleep, &kSleepToken);
    EXPECT_EQ(f.journal, (std::vector<std::string>{"allowed", "h sleeps", "allowed"}));
    EXPECT_EQ(f.source->fAcknowledged, (std::vector<void*>{&kQueryToken, &kSleepToken}));

    // Wake-up reaches the handler but is not acknowledged, so no token is added.
    f.source->Emit(VSleepNotifier::ePowerHasPoweredOn, nullptr);
    EXPECT_EQ(f.journal, (std::vector<std::string>{"allowed", "h sleeps", "allowed", "h wakes"}));
    EXPECT_EQ(f.source->fAcknowledged.size(), 2u);
    f.notifier.reset();
    // Destroying the notifier drops the reference it took at registration, so the count is back to
    // 1.
    EXPECT_EQ(handler.GetRefCount(), 1);
}

TEST(VSleepNotifierTest, KeepsEachHandlerOnce) {
    Fixture f;
    RecordingHandler handler("h", f.journal);
    RecordingHandler stranger("s", f.journal);
    EXPECT_EQ(f.notifier->RegisterSleepHandler(&handler), VE_OK);
    EXPECT_EQ(f.notifier->RegisterSleepHandler(&handler), VE_OK);
    // A second registration of the same handler adds no second reference.
    EXPECT_EQ(handler.GetRefCount(), 2);
    // Unregistering a handler that was never registered still succeeds and leaves its count alone.
    EXPECT_EQ(f.notifier->UnregisterSleepHandler(&stranger), VE_OK);
    EXPECT_EQ(stranger.GetRefCount(), 1);
    EXPECT_EQ(f.notifier->RegisterSleepHandler(nullptr), VE_INVALID_PARAMETER);
    EXPECT_EQ(f.notifier->UnregisterSleepHandler(nullptr), VE_INVALID_PARAMETER);
    // Only one "h sleeps" is logged, despite the two registrations.
    f.notifier->HaveSleepNotification();
    EXPECT_EQ(f.journal, std::vector<std::string>{"h sleeps"});
    EXPECT_EQ(f.notifier->UnregisterSleepHandler(&handler), VE_OK);
    EXPECT_EQ(handler.GetRefCount(), 1);
    // After unregistering, wake-up reaches no handler, so the journal keeps its one entry.
    f.notifier->HaveWakeupNotification();
    EXPECT_EQ(f.journal.size(), 1u);
}

TEST(VSleepNotifierTest, AHandlerMayUnregisterItselfWhileNotified) {
    struct Leaving : RecordingHandler {
        using RecordingHandler::RecordingHandler;
        void OnSystemWillSleep() override {
            RecordingHandler::OnSystemWillSleep();
            // Unregistering from inside the callback is allowed. The second notification finds no
            // handler, and the notifier has let go of its reference.
            notifier->UnregisterSleepHandler(this);
        }
        VSleepNotifier* notifier = nullptr;
    };
    Fixture f;
    Leaving leaving("l", f.journal);
    leaving.notifier = f.notifier.get();
    f.notifier->RegisterSleepHandler(&leaving);
    f.notifier->HaveSleepNotification();
    f.notifier->HaveSleepNotification();
    EXPECT_EQ(f.journal, std::vector<std::string>{"l sleeps"});
    EXPECT_EQ(leaving.GetRefCount(), 1);
}

TEST(VSleepNotifierTest, LogsSleepAndWakeUp) {
    Fixture f;
    RecordingLogger logger;
    // The notifier takes a reference to the logger and gives it back when destroyed, which is why
    // the count is 1 after reset.
    f.notifier->SetLogger(&logger);
    f.notifier->HaveSleepNotification();
    f.notifier->HaveWakeupNotification();
    using Record = std::pair<EMessageLevel, std::string>;
    // Both messages are at information level, with "sleepNotifications" as the source.
    EXPECT_EQ(logger.fRecords,
              (std::vector<Record>{{EML_Information, "sleepNotifications: System is going to sleep"},
                                   {EML_Information, "sleepNotifications: System woke up from sleep"}}));
    f.notifier.reset();
    EXPECT_EQ(logger.GetRefCount(), 1);
}

TEST(VSleepNotifierTest, InitReturnsTheSourceFailure) {
    constexpr VError kRefused = VE_SLEEP_NOTIFIER_FAILED;
    // The source refuses Start, and Init passes that error through unchanged.
    VSleepNotifier notifier(std::make_unique<TestPowerSource>(kRefused));
    EXPECT_EQ(notifier.Init(), kRefused);
}

// Records the thread each call ran on.
class ThreadRecordingHandler : public RecordingHandler {
public:
    using RecordingHandler::RecordingHandler;
    void OnSystemWillSleep() override {
        // The thread id is taken before journaling, so fThreads holds one id per call.
        fThreads.push_back(std::this_thread::get_id());
        RecordingHandler::OnSystemWillSleep();
    }
    void OnSystemDidWake() override {
        fThreads.push_back(std::this_thread::get_id());
        RecordingHandler::OnSystemDidWake();
    }
    std::vector<std::thread::id> fThreads;
};

class VSleepNotifierTaskTest : public vela::test::TaskTest {};

TEST_F(VSleepNotifierTaskTest, HandlersRunOnTheTaskThatCalledInit) {
    Fixture f;
    ASSERT_EQ(f.notifier->Init(), VE_OK);
    ThreadRecordingHandler handler("h", f.journal);
    ASSERT_EQ(f.notifier->RegisterSleepHandler(&handler), VE_OK);
    // The source delivers on its own thread, as the system's does.
    std::thread([&] {
        f.source->Emit(VSleepNotifier::ePowerWillSleep, &kSleepToken);
        f.source->Emit(VSleepNotifier::ePowerHasPoweredOn, nullptr);
    }).join();
    VTask* task = VTask::GetCurrent();
    // Executes the test task's messages until both handler calls have run, within WaitUntil's
    // bound.
    ASSERT_TRUE(vela::test::WaitUntil([&] {
        task->ExecuteMessagesWithTimeout(10, false);
        return handler.fThreads.size() == 2;
    }));
    EXPECT_EQ(handler.fThreads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
    // Acknowledged once the handler returned on that task.
    EXPECT_EQ(f.journal, (std::vector<std::string>{"h sleeps", "allowed", "h wakes"}));
    // Only the sleep token is acknowledged; wake-up gives none.
    EXPECT_EQ(f.source->fAcknowledged, std::vector<void*>{&kSleepToken});
    f.notifier.reset();
}

TEST_F(VSleepNotifierTaskTest, AHandlingQueuedWhenTheNotifierGoesDoesNothing) {
    Fixture f;
    ASSERT_EQ(f.notifier->Init(), VE_OK);
    ThreadRecordingHandler handler("h", f.journal);
    ASSERT_EQ(f.notifier->RegisterSleepHandler(&handler), VE_OK);
    std::thread([&] { f.source->Emit(VSleepNotifier::ePowerHasPoweredOn, nullptr); }).join();
    // The notifier is destroyed before the task runs the queued wake-up. The message executed
    // afterwards calls no handler, and the notifier's reference is already gone.
    f.notifier.reset();
    VTask::GetCurrent()->ExecuteMessagesWithTimeout(10, false);
    EXPECT_TRUE(handler.fThreads.empty());
    EXPECT_EQ(handler.GetRefCount(), 1);
}

using vela::test::PrivateBus;
using vela::test::StEnvironment;

TEST(VSleepNotifierBus, WithoutASystemBusItSaysSoOnceAndStaysSilent) {
    XPosixPowerEventSource::ForgetSaidNoBus(); // as in a process of its own
    RecordingLogger log;
    // SetProcessLogger returns the logger it replaces, which is put back below.
    ILogger* former = SetProcessLogger(&log);
    {
        // Points the system bus at a path that does not exist, for this block only.
        StEnvironment noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vela-no-bus");
        // Two notifiers are created in turn, and Init succeeds even without a bus.
        for (int i = 0; i < 2; ++i) {
            VSleepNotifier silent;
            EXPECT_EQ(silent.Init(), VE_OK);
        }
    }
    SetProcessLogger(former);
    // There is one warning across both notifiers, because the first one is remembered until
    // ForgetSaidNoBus.
    EXPECT_EQ(log.fRecords.size(), 1u);
    for (const auto& [level, text] : log.fRecords) {
        EXPECT_EQ(level, EML_Warning);
        EXPECT_NE(text.find("sleepNotifications: No system bus"), std::string::npos) << text;
    }
}

// A bus socket that accepts connections, never says a word, and sees its clients go.
class SilentBus {
public:
    // mkdtemp fills in the XXXXXX of fFolder in place. Any failed step leaves fAddress empty,
    // which the test checks before use.
    SilentBus() {
        if (mkdtemp(fFolder) == nullptr) return;
        fSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = std::string(fFolder) + "/bus";
        // snprintf truncates a path longer than sun_path instead of writing past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fSocket >= 0 && bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fSocket, 16) == 0)
            fAddress = "unix:path=" + path;
    }
    // Closes the accepted connections and the listening socket, then deletes the folder along with
    // its socket file.
    ~SilentBus() {
        for (int connection : fConnections)
            close(connection);
        if (fSocket >= 0) close(fSocket);
        std::filesystem::remove_all(fFolder);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& Address() const { return fAddress; }

    // Accepts and reads (unanswered) until count clients have closed their connections; false past the bound.
    bool WaitUntilClosed(size_t count) {
        // The deadline is fixed once, and each poll waits only for the time left before it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vela::test::kWaitBoundMs);
        // Example: two clients connect and write, and each round reads and drops their bytes. When
        // both close, their reads return 0, fClosed reaches 2 and the loop ends.
        while (fClosed < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            std::vector<pollfd> fds{{fSocket, POLLIN, 0}};
            for (int connection : fConnections)
                fds.push_back({connection, POLLIN, 0});
            // A poll interrupted by a signal is tried again; any other error gives up.
            if (poll(fds.data(), fds.size(), int(left.count())) < 0 && errno != EINTR) return false;
            std::vector<int> open;
            for (size_t i = 1; i < fds.size(); ++i) {
                char bytes[256];
                // A connection stays open if it had no event, or if read returned bytes, which are
                // dropped. A read of 0 or an error means the client hung up, so the connection is
                // closed and counted.
                if (fds[i].revents == 0 || read(fds[i].fd, bytes, sizeof bytes) > 0) {
                    open.push_back(fds[i].fd);
                    continue;
                }
                close(fds[i].fd);
                ++fClosed;
            }
            // The listening socket is handled after the scan, so a new connection is first polled
            // on the next round.
            if ((fds[0].revents & POLLIN) != 0) {
                int connection = accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) open.push_back(connection);
            }
            // Replaces the list with the connections still open plus any just accepted.
            fConnections = std::move(open);
        }
        return true;
    }

private:
    // The template for mkdtemp; its size holds the name and its trailing NUL.
    char fFolder[32] = "/tmp/vela-silent-XXXXXX";
    int fSocket = -1;
    std::string fAddress;
    std::vector<int> fConnections;
    // Counts hang-ups seen since construction, across all calls.
    size_t fClosed = 0;
};

// Records from any thread, in one order with the test's own marks.
class OrderedLog : public RecordingLogger {
public:
    // fRecords and fEvents both change under fGuard, so a record's text enters fEvents in one
    // order with Mark calls made from other threads.
    void LogMessage(EMessageLevel level, const VString& source, const VString& message) override {
        std::lock_guard<std::mutex> hold(fGuard);
        RecordingLogger::LogMessage(level, source, message);
        fEvents.push_back(fRecords.back().second);
        fChanged.notify_all();
    }
    void Mark(const std::string& what) {
        std::lock_guard<std::mutex> hold(fGuard);
        fEvents.push_back(what);
    }
    // False when fewer than count records came within the bound.
    bool WaitForRecords(size_t count) {
        std::unique_lock<std::mutex> hold(fGuard);
        // With a predicate, wait_for returns the predicate's value at the end, so a record that
        // arrives right at the bound still counts.
        return fChanged.wait_for(hold, std::chrono::milliseconds(vela::test::kWaitBoundMs),
                                 [&] { return fRecords.size() >= count; });
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> hold(fGuard);
        return fEvents;
    }

private:
    std::mutex fGuard;
    std::condition_variable fChanged;
    std::vector<std::string> fEvents;
};

TEST(VSleepNotifierBus, ABusThatNeverAnswersDoesNotHoldUpTheStartAndIsSaidOnce) {
    SilentBus bus;
    ASSERT_FALSE(bus.Address().empty());
    StEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    XPosixPowerEventSource::ForgetSaidNoBus(); // as in a process of its own
    OrderedLog log;
    ILogger* former = SetProcessLogger(&log);
    {
        VSleepNotifier first;
        EXPECT_EQ(first.Init(), VE_OK);
        // The mark comes first in the events only if Init returned before the warning was logged.
        log.Mark("Init returned");
        // Said while the notifier lives: its wait for the bus has a bound of its own.
        EXPECT_TRUE(log.WaitForRecords(1));
        VSleepNotifier second;
        EXPECT_EQ(second.Init(), VE_OK);
        // Both let the bus go, having heard nothing; the second said nothing more.
        EXPECT_TRUE(bus.WaitUntilClosed(2));
        std::vector<std::string> events = log.Events();
        // The events are exactly the mark and one warning; the second notifier, started after the
        // first warning, adds nothing.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], "Init returned");
        EXPECT_NE(events[1].find("sleep and wake-up are not reported"), std::string::npos) << events[1];
    }
    SetProcessLogger(former);
}

// The login manager as the notifier sees it: owns its name, hands out delay locks on sleep (pipes whose other
// end it keeps) and announces sleep and wake-up.
class StandInLoginManager {
public:
    explicit StandInLoginManager(const std::string& address) {
        // The vtable is static and shared. Each instance passes itself as userdata, which sd-bus
        // hands to Inhibit as self.
        static const sd_bus_vtable kVTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &StandInLoginManager::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0), SD_BUS_VTABLE_END};
        // Connects as a bus client to the given address, exports the manager interface at the
        // login1 path and takes the login1 name. fReady is set only if every step succeeds, and
        // the chain stops at the first failure.
        fReady = sd_bus_new(&fBus) >= 0 && sd_bus_set_address(fBus, address.c_str()) >= 0 &&
                 sd_bus_set_bus_client(fBus, 1) >= 0 && sd_bus_start(fBus) >= 0 &&
                 sd_bus_add_object_vtable(fBus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                          kVTable, this) >= 0 &&
                 sd_bus_request_name(fBus, "org.freedesktop.login1", 0) >= 0;
    }
    ~StandInLoginManager() {
        for (int held : fHeld)
            close(held);
        sd_bus_flush_close_unref(fBus);
    }
    StandInLoginManager(const StandInLoginManager&) = delete;
    StandInLoginManager& operator=(const StandInLoginManager&) = delete;

    bool IsReady() const { return fReady; }
    // True announces sleep and false announces wake-up; the flush sends the signal before Emit
    // returns.
    bool Emit(bool sleeping) {
        return sd_bus_emit_signal(fBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  "b", int(sleeping)) >= 0 &&
               sd_bus_flush(fBus) >= 0;
    }
    // Serves the bus until condition holds (bounded).
    template <class Condition> bool ServeUntil(Condition condition) {
        // sd_bus_process returns a positive value while it handled something, so the inner loop
        // drains every pending message before each check.
        return vela::test::WaitUntil([&] {
            while (sd_bus_process(fBus, nullptr) > 0) {
            }
            return condition();
        });
    }
    size_t Requests() const { return fHeld.size(); }
    // Whether the lock handed out as request index is released: the client closed every copy of its end.
    bool Released(size_t index) const {
        // Requires index < Requests(). A zero-timeout poll reports POLLHUP on the read end only
        // once every write end is closed.
        pollfd fd{fHeld[index], POLLIN, 0};
        return poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP) != 0;
    }

private:
    // Records "what mode" from the first and fourth strings, then replies with the write end of a
    // new pipe.
    static int Inhibit(sd_bus_message* call, void* self, sd_bus_error*) {
        auto* manager = static_cast<StandInLoginManager*>(self);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        manager->fModes.push_back(std::string(what) + " " + mode);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
        // sd-bus duplicates the descriptor into the reply, so the local write end is closed and
        // only the client's copies keep the pipe open.
        int replied = sd_bus_reply_method_return(call, "h", ends[1]);
        close(ends[1]);
        // The read end is kept to watch for the lock's release.
        manager->fHeld.push_back(ends[0]);
        return replied;
    }

    sd_bus* fBus = nullptr;
    bool fReady = false;
    std::vector<int> fHeld;

public:
    // Public so the test can check the requested modes directly.
    std::vector<std::string> fModes;
};

// Checks from the handler, while it runs, that the sleep still waits for it.
class LockCheckingHandler : public VSleepNotifier::ISleepHandler {
public:
    explicit LockCheckingHandler(StandInLoginManager& manager) : fManager(manager) {}
    void OnSystemWillSleep() override {
        // True only if exactly one lock has been handed out and it is still held, which shows that
        // the sleep is still waiting while the handler runs.
        fHeldWhileSleeping = fManager.Requests() == 1 && !fManager.Released(0);
        ++fSleeps;
    }
    void OnSystemDidWake() override { ++fWakes; }
    VString GetHandlerName() override { return VString("lock check"); }

    StandInLoginManager& fManager;
    // Atomic, because the test reads these in its ServeUntil conditions.
    std::atomic<bool> fHeldWhileSleeping{false};
    std::atomic<int> fSleeps{0};
    std::atomic<int> fWakes{0};
};

TEST(VSleepNotifierBus, TheLoginManagersSignalReachesHandlersAndLog) {
    PrivateBus bus;
    // With no daemon, the test fails in continuous integration and is skipped elsewhere.
    if (bus.Address().empty()) {
        if (vela::test::RunsInContinuousIntegration()) FAIL() << "no dbus-daemon could be started";
        GTEST_SKIP() << "no dbus-daemon could be started: the sleep signal needs a bus";
    }
    StandInLoginManager manager(bus.Address());
    ASSERT_TRUE(manager.IsReady());
    StEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    RecordingLogger log;
    LockCheckingHandler handler(manager);
    {
        VSleepNotifier notifier;
        notifier.SetLogger(&log);
        // Here the handler is registered before Init.
        ASSERT_EQ(notifier.RegisterSleepHandler(&handler), VE_OK);
        ASSERT_EQ(notifier.Init(), VE_OK);
        // The source holds a delay lock before anything happens.
        ASSERT_TRUE(manager.ServeUntil([&] { return manager.Requests() == 1; }));
        // The single lock is asked for as "sleep" in "delay" mode.
        EXPECT_EQ(manager.fModes, std::vector<std::string>{"sleep delay"});
        ASSERT_TRUE(manager.Emit(true));
        // The handler runs after the signal, and its check records whether the lock was still held
        // at that moment.
        ASSERT_TRUE(manager.ServeUntil([&] { return handler.fSleeps == 1; }));
        EXPECT_TRUE(handler.fHeldWhileSleeping);
        // Acknowledged once the handler returned.
        EXPECT_TRUE(manager.ServeUntil([&] { return manager.Released(0); }));
        ASSERT_TRUE(manager.Emit(false));
        ASSERT_TRUE(manager.ServeUntil([&] { return handler.fWakes == 1; }));
        // A new lock for the next sleep.
        EXPECT_TRUE(manager.ServeUntil([&] { return manager.Requests() == 2; }));
        // Handlers are removed before the notifier goes, while the handler and the manager still
        // live.
        notifier.UnregisterSleepHandlers();
    }
    using Record = std::pair<EMessageLevel, std::string>;
    // Only the first and last records are checked, so other records may come between them.
    ASSERT_GE(log.fRecords.size(), 2u);
    EXPECT_EQ(log.fRecords.front(), (Record{EML_Information, "sleepNotifications: System is going to sleep"}));
    EXPECT_EQ(log.fRecords.back(), (Record{EML_Information, "sleepNotifications: System woke up from sleep"}));
    EXPECT_EQ(handler.fWakes, 1);
}

} // namespace
