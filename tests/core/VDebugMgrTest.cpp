/*
 * Exercises the process-wide debug manager: how it reports thrown errors and failed assertions to
 * the process logger and to an installed message handler, and how its switches, low-level mode and
 * ignore lists filter those reports. Each test runs in a test process with a FakeHandler installed
 * by SetUp. The handler records the error codes and assertion lines it is shown and returns
 * answers the test chooses. TearDown uninstalls the handler, clears the ignore lists, turns
 * breaking and debugger logging off and flushes the task's errors, so a test that changes this
 * shared manager state does not leak into the next one.
 */
#include "core/VDebugMgr.h"

#include "core/VDebugContext.h"
#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "core/VTask.h"
#include "support/RecordingLogger.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vela;

namespace {

// Two distinct library error codes, so a test can tell which report was filtered, ignored or
// logged.
constexpr VError kNotFound = MakeLibraryError(600);
constexpr VError kNotFound2 = MakeLibraryError(601);

// Answers fixed values and records what it was asked.
class FakeHandler : public IDebugMessageHandler {
public:
    // Answers returned to the manager; a test sets them before raising an error or assertion to
    // choose what the manager does next.
    int fErrorAnswer = eDebugAnswer_Continue;
    int fAssertAnswer = eDebugAnswer_Continue;
    std::vector<VError> fErrors;
    std::vector<int> fAssertLines;

    // The manager must call the handler with the task's debug context marked as reentered; the
    // test fails otherwise.
    int AssertFailed(VDebugContext& context, const char*, const char*, int line) override {
        EXPECT_TRUE(context.IsReentered());
        fAssertLines.push_back(line);
        return fAssertAnswer;
    }
    // Records only the error code, so tests compare plain code lists rather than error objects.
    int ErrorThrown(VDebugContext& context, VErrorBase* error) override {
        EXPECT_TRUE(context.IsReentered());
        fErrors.push_back(error->GetError());
        return fErrorAnswer;
    }
};

// A debug-manager test: a test process, a fake handler installed, and the manager's switches and ignore lists
// restored at the end.
class VDebugMgrTest : public test::TestProcessFixture {
protected:
    void SetUp() override {
        // Reports are made only on a task (ReportsAreDroppedOffTaskAndWhenDisabled shows off-task
        // reports are dropped), so the fixture requires the current thread to be one.
        ASSERT_NE(VTask::GetCurrent(), nullptr);
        // Adopt takes the single reference created by new, and installing adds the manager's,
        // which is why HandlerIsRetainedUntilReplaced expects a count of 2.
        fHandler = VRefPtr<FakeHandler>::Adopt(new FakeHandler);
        VDebugMgr::Get()->SetDebugMessageHandler(fHandler.Get());
    }
    void TearDown() override {
        VDebugMgr* manager = VDebugMgr::Get();
        manager->SetDebugMessageHandler(nullptr);
        // The ignore lists belong to the manager, not to the test, so they survive into later
        // tests unless cleared here.
        manager->ClearIgnoreLists();
        manager->SetBreakOnAssert(false);
        manager->SetLogInDebugger(false);
        // Errors thrown by a test stay on the task's error context; flushing keeps them from being
        // counted by the next test.
        VTask::FlushErrors();
    }

    VRefPtr<FakeHandler> fHandler;
};

} // namespace

// Each setter returns the switch's previous value: break-on-assert starts false, so the first call
// returns false and the second returns the true it just set.
TEST_F(VDebugMgrTest, SwitchesAnswerTheirPreviousValue) {
    VDebugMgr* manager = VDebugMgr::Get();
    EXPECT_TRUE(manager->GetMessagesEnabled());
    EXPECT_FALSE(manager->SetBreakOnAssert(true));
    EXPECT_TRUE(manager->SetBreakOnAssert(false));
    EXPECT_FALSE(manager->SetBreakOnDebugMsg(false));
    EXPECT_FALSE(manager->SetLogInDebugger(true));
    EXPECT_TRUE(manager->GetLogInDebugger());
    EXPECT_TRUE(manager->SetMessagesEnabled(true));
}

TEST_F(VDebugMgrTest, DebuggerTypeIsStoredWhenAsked) {
    VDebuggerType type = -1;
    // The call succeeds and stores the type through the pointer; with a null pointer it still
    // succeeds and stores nothing.
    EXPECT_TRUE(VDebugMgr::_GetDebuggerType(&type));
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(VDebugMgr::_GetDebuggerType(nullptr));
}

TEST_F(VDebugMgrTest, UnfilteredErrorIsLoggedAndShownToTheHandler) {
    // With no filter in force, the error reaches the logger and the handler once each, and the
    // reentered mark is cleared once the report ends.
    _ThrowError(kNotFound);
    EXPECT_EQ(Logger().ErrorCodes(), (std::vector<VError>{kNotFound}));
    EXPECT_EQ(fHandler->fErrors, (std::vector<VError>{kNotFound}));
    EXPECT_FALSE(VTask::GetCurrent()->GetDebugContext().IsReentered());
}

TEST_F(VDebugMgrTest, LowLevelModeLogsNothing) {
    // Low-level mode nests: two starts need two stops, so the error thrown after the first stop is
    // still silent.
    VDebugMgr::StartLowLevelMode();
    VDebugMgr::StartLowLevelMode();
    _ThrowError(kNotFound);
    VDebugMgr::StopLowLevelMode();
    _ThrowError(kNotFound);
    EXPECT_TRUE(Logger().All().empty());
    VDebugMgr::StopLowLevelMode();
    VDebugMgr::StopLowLevelMode(); // unbalanced: ignored
    // The depth stays 0 after the extra stop instead of going below zero, so the next error is
    // logged again.
    EXPECT_EQ(VTask::GetCurrent()->GetDebugContext().GetLowLevelDepth(), 0u);
    _ThrowError(kNotFound);
    EXPECT_EQ(Logger().ErrorCodes(), (std::vector<VError>{kNotFound}));
}

TEST_F(VDebugMgrTest, IgnoreThisErrorCode) {
    // Answering IgnoreThis puts that error code on the ignore list: the second kNotFound is
    // neither logged nor shown, while kNotFound2 still is.
    fHandler->fErrorAnswer = eDebugAnswer_IgnoreThis;
    _ThrowError(kNotFound);
    _ThrowError(kNotFound);
    _ThrowError(kNotFound2);
    EXPECT_EQ(Logger().ErrorCodes(), (std::vector<VError>{kNotFound, kNotFound2}));
    EXPECT_EQ(fHandler->fErrors, (std::vector<VError>{kNotFound, kNotFound2}));
    // Ignored for reporting only: the errors are still on the task.
    EXPECT_EQ(VTask::GetErrorContext(false)->GetTopContext()->GetErrorCount(), 3u);
}

TEST_F(VDebugMgrTest, IgnoreAllErrorsOfEveryTask) {
    // IgnoreAll silences every later error on every task: after kNotFound is answered, kNotFound2
    // is dropped both on this task and on a new preemptive task.
    fHandler->fErrorAnswer = eDebugAnswer_IgnoreAll;
    _ThrowError(kNotFound);
    _ThrowError(kNotFound2);
    // The task runs the lambda on its own thread, and WaitForDeath waits for it to end, so its
    // error has been handled before the checks run.
    auto task = VRefPtr<VTask>::Adopt(new VTask(0, eTaskStylePreemptive, [] { _ThrowError(kNotFound2); }));
    ASSERT_TRUE(task->Run());
    ASSERT_TRUE(task->WaitForDeath(10000));
    EXPECT_EQ(Logger().ErrorCodes(), (std::vector<VError>{kNotFound}));
    EXPECT_EQ(fHandler->fErrors.size(), 1u);
}

TEST_F(VDebugMgrTest, ReportsAreDroppedOffTaskAndWhenDisabled) {
    // A plain std::thread is not a task, so the manager drops its error, message and assertion,
    // and the assertion answers false, meaning do not break.
    std::thread foreign([] {
        auto error = VRefPtr<VErrorBase>::Adopt(new VErrorBase(kNotFound));
        VDebugMgr::Get()->ErrorThrown(error.Get());
        VDebugMgr::Get()->DebugMsg(VString("off task"));
        EXPECT_FALSE(VDebugMgr::Get()->AssertFailed("x", "file.cpp", 1));
    });
    foreign.join();
    // With messages disabled, an error on the task is dropped too; the switch is turned back on
    // before the checks.
    VDebugMgr::Get()->SetMessagesEnabled(false);
    _ThrowError(kNotFound);
    VDebugMgr::Get()->SetMessagesEnabled(true);
    EXPECT_TRUE(Logger().All().empty());
    EXPECT_TRUE(fHandler->fErrors.empty());
}

TEST_F(VDebugMgrTest, ErrorRaisedWhileReportingIsDropped) {
    // A logger that fails while logging: the nested report must not recurse.
    class FailingLogger : public test::RecordingLogger {
    public:
        // Logs the record, then throws kNotFound2 from inside the report of kNotFound, which tests
        // the manager's reentry guard.
        void LogBag(const VValueBag* bag) override {
            RecordingLogger::LogBag(bag);
            if (ILoggerBagKeys::error_code.Get(*bag) == kNotFound) _ThrowError(kNotFound2);
        }
    };
    auto logger = VRefPtr<FailingLogger>::Adopt(new FailingLogger);
    // SetProcessLogger returns the logger it replaces, which is put back right after the throw.
    ILogger* previous = SetProcessLogger(logger.Get());
    _ThrowError(kNotFound);
    SetProcessLogger(previous);
    // Only one code was recorded, so the nested throw produced no second log entry.
    EXPECT_EQ(logger->ErrorCodes(), (std::vector<VError>{kNotFound}));
    EXPECT_EQ(VTask::GetLastError(), kNotFound2); // still pushed, just not reported
}

TEST_F(VDebugMgrTest, DebugMessageIsLoggedAtDebugLevelWithoutItsLineFeed) {
    VDebugMgr::Get()->DebugMsg(VString("done\n"));
    EXPECT_TRUE(Logger().All().empty()); // the default mask does not take debug
    Logger().SetMask(0xFF);
    // With the mask 0xFF the message is logged at debug level, and its trailing line feed is
    // removed.
    VDebugMgr::Get()->DebugMsg(VString("done\n"));
    auto records = Logger().All();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, EML_Debug);
    EXPECT_EQ(records[0].text, u"done");

    // Low-level mode silences debug messages as well, so the record count stays at 1.
    VDebugMgr::StartLowLevelMode();
    VDebugMgr::Get()->DebugMsg(VString("hidden"));
    VDebugMgr::StopLowLevelMode();
    EXPECT_EQ(Logger().All().size(), 1u);
}

TEST_F(VDebugMgrTest, FormattedDebugMessage) {
    Logger().SetMask(0xFF);
    VString name("disk");
    // A variadic lambda turns its arguments into a va_list, so the va_list overload of DebugMsg is
    // the one being tested.
    auto send = [](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        VDebugMgr::Get()->DebugMsg(format, arguments);
        va_end(arguments);
    };
    // %S takes a pointer to a VString and inserts its text.
    send("%d on %S", 3, &name);
    auto records = Logger().All();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, u"3 on disk");
}

TEST_F(VDebugMgrTest, AssertFailedAnswers) {
    VDebugMgr* manager = VDebugMgr::Get();
    // With no handler, a failed assertion answers with the break-on-assert switch: false, then
    // true once the switch is set.
    manager->SetDebugMessageHandler(nullptr);
    EXPECT_FALSE(manager->AssertFailed("a > 0", "x.cpp", 10));
    manager->SetBreakOnAssert(true);
    EXPECT_TRUE(manager->AssertFailed("a > 0", "x.cpp", 10));

    // With a handler installed, its answer decides: Break returns true, while Continue and any
    // unknown value return false.
    manager->SetDebugMessageHandler(fHandler.Get());
    fHandler->fAssertAnswer = eDebugAnswer_Continue;
    EXPECT_FALSE(manager->AssertFailed("a > 0", "x.cpp", 10));
    fHandler->fAssertAnswer = eDebugAnswer_Break;
    EXPECT_TRUE(manager->AssertFailed("a > 0", "x.cpp", 10));
    fHandler->fAssertAnswer = 17; // unknown answers go on
    EXPECT_FALSE(manager->AssertFailed("a > 0", "x.cpp", 10));
    // Not logged with the default mask (assert level is off).
    EXPECT_TRUE(Logger().All().empty());
}

// Ignored assertions are keyed by file and line: the second report at y.cpp:7 is skipped, but
// y.cpp:8 is shown because its key differs.
TEST_F(VDebugMgrTest, IgnoredAssertionKeyIsFileAndLine) {
    Logger().SetMask(0xFF);
    fHandler->fAssertAnswer = eDebugAnswer_IgnoreThis;
    VDebugMgr* manager = VDebugMgr::Get();
    EXPECT_FALSE(manager->AssertFailed("c", "y.cpp", 7));
    EXPECT_FALSE(manager->AssertFailed("c", "y.cpp", 7));
    EXPECT_FALSE(manager->AssertFailed("c", "y.cpp", 8));
    EXPECT_EQ(fHandler->fAssertLines, (std::vector<int>{7, 8}));
    auto records = Logger().All();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, EML_Assert);
    // The logged text joins the condition and the file as condition@file.
    EXPECT_EQ(records[0].text, u"c@y.cpp");

    // IgnoreAll for assertions silences later ones even with break-on-assert set: z.cpp:2 is not
    // shown to the handler and answers false.
    fHandler->fAssertAnswer = eDebugAnswer_IgnoreAll;
    manager->AssertFailed("c", "z.cpp", 1);
    manager->SetBreakOnAssert(true);
    EXPECT_FALSE(manager->AssertFailed("c", "z.cpp", 2));
    EXPECT_EQ(fHandler->fAssertLines.size(), 3u);
}

TEST_F(VDebugMgrTest, HandlerIsRetainedUntilReplaced) {
    VDebugMgr* manager = VDebugMgr::Get();
    // One reference is held by the fixture's VRefPtr and one by the manager.
    EXPECT_EQ(fHandler->GetRefCount(), 2);
    manager->SetDebugMessageHandler(fHandler.Get()); // the same: nothing changes
    EXPECT_EQ(fHandler->GetRefCount(), 2);
    auto other = VRefPtr<FakeHandler>::Adopt(new FakeHandler);
    manager->SetDebugMessageHandler(other.Get());
    // Replacing the handler releases the old one and retains the new one.
    EXPECT_EQ(fHandler->GetRefCount(), 1);
    EXPECT_EQ(other->GetRefCount(), 2);
    // DeInit releases the handler and disables messages, so the error below is not logged; Init
    // re-enables the manager for later tests.
    manager->DeInit();
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_FALSE(manager->GetMessagesEnabled());
    _ThrowError(kNotFound);
    EXPECT_TRUE(Logger().All().empty());
    EXPECT_TRUE(manager->Init());
}

TEST_F(VDebugMgrTest, LogInDebuggerEchoesOnStandardError) {
    VDebugMgr::Get()->SetLogInDebugger(true);
    testing::internal::CaptureStderr();
    _ThrowError(kNotFound);
    std::string echoed = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix: the echoed text must begin with this line.
    EXPECT_EQ(echoed.rfind("Error: Error code: 600 (vela)\n", 0), 0u) << echoed;
}

using VDebugMgrDeathTest = VDebugMgrTest;

TEST_F(VDebugMgrDeathTest, QuitAnswerEndsTheProcessWithFailure) {
    // The threadsafe style re-runs the test binary for each death test, which suits a process that
    // already runs other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fHandler->fErrorAnswer = eDebugAnswer_Quit;
    // Answering Quit makes the manager exit with status 1, for errors and for assertions alike.
    EXPECT_EXIT(_ThrowError(kNotFound), testing::ExitedWithCode(1), "");
    fHandler->fAssertAnswer = eDebugAnswer_Quit;
    EXPECT_EXIT(VDebugMgr::Get()->AssertFailed("c", "q.cpp", 1), testing::ExitedWithCode(1), "");
}

TEST_F(VDebugMgrDeathTest, AbortIsAbnormal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Abort ends the process by SIGABRT rather than by a normal exit.
    EXPECT_EXIT(VDebugMgr::Abort(), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(VDebugMgrTest, HandlerReplacedWhileAnsweringStaysAliveForTheCall) {
    // Held by the manager only: the handler uninstalls itself while it answers.
    class SelfRemovingHandler : public FakeHandler {
    public:
        int ErrorThrown(VDebugContext& context, VErrorBase* error) override {
            VDebugMgr::Get()->SetDebugMessageHandler(nullptr);
            return FakeHandler::ErrorThrown(context, error);
        }
    };
    // Created with one reference and released once installed, so the manager holds the only
    // reference; the handler removes itself during ErrorThrown, and the test expects it to stay
    // alive until the call returns.
    auto* handler = new SelfRemovingHandler;
    VDebugMgr::Get()->SetDebugMessageHandler(handler);
    handler->Release();
    _ThrowError(kNotFound);
    // The second error finds no handler installed and is still logged.
    _ThrowError(kNotFound2);
    EXPECT_EQ(Logger().ErrorCodes(), (std::vector<VError>{kNotFound, kNotFound2}));
}

TEST_F(VDebugMgrTest, TasksShareTheIgnoreListsSafely) {
    class CountingHandler : public IDebugMessageHandler {
    public:
        std::atomic<int> fCalls{0};
        // Answering IgnoreThis puts each code on the shared list the first time any task reports
        // it.
        int AssertFailed(VDebugContext&, const char*, const char*, int) override { return eDebugAnswer_IgnoreThis; }
        int ErrorThrown(VDebugContext&, VErrorBase*) override {
            ++fCalls;
            return eDebugAnswer_IgnoreThis;
        }
    };
    auto handler = VRefPtr<CountingHandler>::Adopt(new CountingHandler);
    VDebugMgr::Get()->SetDebugMessageHandler(handler.Get());
    constexpr int kTasks = 4;
    constexpr int kCodes = 20;
    std::vector<VRefPtr<VTask>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        // Each of the four preemptive tasks throws the same twenty codes and reports one assertion
        // per code, so all of them race on the shared ignore lists.
        tasks.push_back(VRefPtr<VTask>::Adopt(new VTask(0, eTaskStylePreemptive, [] {
            for (int code = 1; code <= kCodes; ++code) {
                _ThrowError(MakeLibraryError(1000 + code));
                VDebugMgr::Get()->AssertFailed("shared", "t.cpp", code);
            }
        })));
        ASSERT_TRUE(tasks.back()->Run());
    }
    for (auto& task : tasks)
        ASSERT_TRUE(task->WaitForDeath(10000));
    // Each code is answered at least once, and by each task at most once.
    EXPECT_GE(handler->fCalls.load(), kCodes);
    // Upper bound: a task may report a code before another task's answer has put it on the list,
    // but never twice itself.
    EXPECT_LE(handler->fCalls.load(), kCodes * kTasks);
    int before = handler->fCalls.load();
    // Code 1001 was ignored by the tasks, so raising it again here on the test's task does not
    // call the handler.
    _ThrowError(MakeLibraryError(1001));
    EXPECT_EQ(handler->fCalls.load(), before);
}
