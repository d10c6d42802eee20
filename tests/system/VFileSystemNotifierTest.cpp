/*
 * Tests VFileSystemNotifier against a real temporary folder. Each test starts a watch with a
 * RecordingHandler, changes files on disk, then runs the current task's messages until the handler
 * has heard the expected batches, comparing each batch whole. A marker file created last proves
 * that earlier changes produced no batch. Faults injected into inotify_add_watch drive the
 * failed-watch paths, and a recording process logger checks what is logged for folders made during
 * a watch.
 */
#include "system/VFileSystemNotifier.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "core/VTask.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/platform/XPosixFaults.h"
#include "support/RecordingLogger.h"
#include "support/TaskTestSupport.h"
#include "system/platform/XPosixFileSystemNotification.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vela;
using vela::test::TaskTest;
using vela::test::WaitUntil;

namespace {

using Kind = VFileSystemNotifier::EventKind;
// Every kind the notifier reports, for watches that should hear all changes.
constexpr Kind kAll = VFileSystemNotifier::eModified | VFileSystemNotifier::eCreated | VFileSystemNotifier::eDeleted;

// One delivery to a handler; equality compares the kind and every path in order, so an extra path
// or a wrong kind fails the test.
struct Batch {
    Kind kind;
    std::vector<std::string> paths;
    bool operator==(const Batch& other) const { return kind == other.kind && paths == other.paths; }
};

// Keeps each delivery as a Batch in the order it arrived; deliveries run as messages on the task,
// so fBatches is read on that same task.
class RecordingHandler : public VFileSystemNotifier::IEventHandler {
public:
    // Paths are kept as POSIX strings; folders come with a trailing "/", as the expectations for
    // "sub/" show.
    void HandleFileSystemChanges(const std::vector<VFilePath>& paths, Kind kind) override {
        Batch batch{kind, {}};
        for (const VFilePath& path : paths)
            batch.paths.push_back(to_string(path.GetPath(FPS_POSIX)));
        fBatches.push_back(std::move(batch));
    }
    std::vector<Batch> fBatches;
};

void WriteFile(const std::string& path, const char* text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
    ::close(fd);
}

// Writes the file elsewhere and moves it in whole, so no write can follow its creation as a change of its own.
void CreateFile(const std::string& path, const char* text) {
    // Staged under /tmp like fRoot, so rename stays on one file system and moves the whole file in
    // one step.
    char pattern[] = "/tmp/vela-fsstage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string staging = std::string(pattern) + "/file";
    WriteFile(staging, text);
    ASSERT_EQ(::rename(staging.c_str(), path.c_str()), 0) << path;
    // The staging folder is empty after the rename, which is why rmdir succeeds.
    ASSERT_EQ(::rmdir(pattern), 0);
}

// Sets the modification time to an explicit value, so the change never depends on clock granularity.
void SetModified(const std::string& path, time_t seconds) {
    // Access and modification times are both set, e.g. 1000 then 2000: a jump of 1000 seconds that
    // any timestamp granularity sees.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class VFileSystemNotifierTest : public TaskTest {
protected:
    void SetUp() override {
        TaskTest::SetUp();
        char pattern[] = "/tmp/vela-fsnotify-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // fRoot ends with "/" so paths are built by appending names, and they match the
        // slash-ended folder paths the notifier reports.
        fRoot = std::string(pattern) + "/";
    }
    void TearDown() override {
        // Handlers are locals of the test body and are already gone here, so the notifier goes
        // before rm -rf starts removing watched items.
        fNotifier.reset();
        std::string command = "rm -rf '" + fRoot + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    VFolder Folder(const std::string& posix) const { return VFolder(VString(posix.c_str()), FPS_POSIX); }

    VError Watch(RecordingHandler& handler, Kind kinds, const std::string& folder = {}) {
        // An empty folder means fRoot.
        return fNotifier->StartWatchingForChanges(Folder(folder.empty() ? fRoot : folder), kinds, &handler, 0);
    }

    // Executes the main task's messages until handler heard count batches (bounded).
    static bool WaitForBatches(const RecordingHandler& handler, size_t count) {
        // Each poll executes the messages pending on this task, where deliveries arrive, then
        // checks the count; WaitUntil bounds the number of polls.
        VTask* main = VTask::GetCurrent();
        return WaitUntil([&] {
            main->ExecuteMessagesWithTimeout(10, false);
            return handler.fBatches.size() >= count;
        });
    }

    // Changes delivered after a marker file, created last, prove that earlier changes were not reported.
    void ExpectOnlyMarkerAfter(RecordingHandler& handler, size_t before) {
        CreateFile(fRoot + "marker", "m");
        ASSERT_TRUE(WaitForBatches(handler, before + 1));
        // Deliveries come in order, so a batch from an earlier change would either sit last
        // instead of the marker or raise the count past before + 1.
        EXPECT_EQ(handler.fBatches.back(), (Batch{VFileSystemNotifier::eCreated, {fRoot + "marker"}}));
        EXPECT_EQ(handler.fBatches.size(), before + 1);
    }

    std::string fRoot;
    // Created per test and held by pointer, so a test can destroy it early and TearDown can
    // destroy it before cleanup.
    std::unique_ptr<VFileSystemNotifier> fNotifier = std::make_unique<VFileSystemNotifier>();
};

// Each change is waited for before the next, so every batch holds exactly one path.
TEST_F(VFileSystemNotifierTest, ReportsEachKindOfChange) {
    ::mkdir((fRoot + "sub").c_str(), 0755);
    WriteFile(fRoot + "old", "o");
    // Set before the watch starts, so only the later time of 2000 counts as a modification.
    SetModified(fRoot + "old", 1000);
    RecordingHandler handler;
    ASSERT_EQ(Watch(handler, kAll), VE_OK);

    CreateFile(fRoot + "new", "n");
    ASSERT_TRUE(WaitForBatches(handler, 1));
    EXPECT_EQ(handler.fBatches[0], (Batch{VFileSystemNotifier::eCreated, {fRoot + "new"}}));

    SetModified(fRoot + "old", 2000);
    ASSERT_TRUE(WaitForBatches(handler, 2));
    EXPECT_EQ(handler.fBatches[1], (Batch{VFileSystemNotifier::eModified, {fRoot + "old"}}));

    CreateFile(fRoot + "sub/inner", "i");
    ASSERT_TRUE(WaitForBatches(handler, 3));
    EXPECT_EQ(handler.fBatches[2], (Batch{VFileSystemNotifier::eCreated, {fRoot + "sub/inner"}}));

    ASSERT_EQ(::unlink((fRoot + "sub/inner").c_str()), 0);
    ASSERT_TRUE(WaitForBatches(handler, 4));
    // The folder's last item: its empty listing is still compared.
    EXPECT_EQ(handler.fBatches[3], (Batch{VFileSystemNotifier::eDeleted, {fRoot + "sub/inner"}}));

    ASSERT_EQ(::rmdir((fRoot + "sub").c_str()), 0);
    ASSERT_TRUE(WaitForBatches(handler, 5));
    // A deleted folder is reported with its trailing slash.
    EXPECT_EQ(handler.fBatches[4], (Batch{VFileSystemNotifier::eDeleted, {fRoot + "sub/"}}));
}

TEST_F(VFileSystemNotifierTest, ReportsOnlyTheKindsAsked) {
    WriteFile(fRoot + "gone", "g");
    RecordingHandler handler;
    // Only creations are asked for: the unlink below must produce no batch.
    ASSERT_EQ(Watch(handler, VFileSystemNotifier::eCreated), VE_OK);
    ASSERT_EQ(::unlink((fRoot + "gone").c_str()), 0);
    ExpectOnlyMarkerAfter(handler, 0);
}

TEST_F(VFileSystemNotifierTest, IgnoresFolderTimesAndHiddenFinderFiles) {
    ::mkdir((fRoot + "sub").c_str(), 0755);
    RecordingHandler handler;
    ASSERT_EQ(Watch(handler, kAll), VE_OK);
    // Neither a folder's time change nor a write to .DS_Store may produce a batch.
    SetModified(fRoot + "sub", 1234);
    WriteFile(fRoot + ".DS_Store", "d");
    ExpectOnlyMarkerAfter(handler, 0);
}

TEST_F(VFileSystemNotifierTest, KeepsOneWatchPerFolderAndHandler) {
    RecordingHandler first;
    RecordingHandler second;
    ASSERT_EQ(Watch(first, kAll), VE_OK);
    // The same folder and handler a second time is refused; a different handler on the same folder
    // is accepted.
    EXPECT_EQ(Watch(first, kAll), VE_FOLDER_CANNOT_WATCH);
    ASSERT_EQ(Watch(second, kAll), VE_OK);

    CreateFile(fRoot + "both", "b");
    ASSERT_TRUE(WaitForBatches(first, 1));
    ASSERT_TRUE(WaitForBatches(second, 1));
    // Both watches hear the same change as identical batches.
    EXPECT_EQ(first.fBatches[0], second.fBatches[0]);

    EXPECT_EQ(fNotifier->StopWatchingForChanges(Folder(fRoot), &first), VE_OK);
    // The watch is gone after the first stop, so a second stop finds nothing.
    EXPECT_EQ(fNotifier->StopWatchingForChanges(Folder(fRoot), &first), VE_FOLDER_NOT_FOUND);
    CreateFile(fRoot + "later", "l");
    ASSERT_TRUE(WaitForBatches(second, 2));
    // first heard nothing after its stop.
    EXPECT_EQ(first.fBatches.size(), 1u);
    // Stopped, the folder can be watched again by the same handler.
    EXPECT_EQ(Watch(first, kAll), VE_OK);
}

TEST_F(VFileSystemNotifierTest, AFailedWatchReportsItsErrorAndIsNotKept) {
    RecordingHandler handler;
    std::string missing = fRoot + "missing/";
    VError error = Watch(handler, kAll, missing);
    // The error is the POSIX errno itself, wrapped by MakeVError.
    EXPECT_EQ(error, MakeVError(kComponentPosix, ENOENT));
    EXPECT_EQ(fNotifier->StopWatchingForChanges(Folder(missing), &handler), VE_FOLDER_NOT_FOUND);
    ASSERT_EQ(::mkdir(missing.c_str(), 0755), 0);
    // The failed attempt left nothing behind that would refuse this watch as a duplicate.
    EXPECT_EQ(Watch(handler, kAll, missing), VE_OK);
}

TEST_F(VFileSystemNotifierTest, AHandlerMayStopItsOwnWatch) {
    struct Stopping : RecordingHandler {
        void HandleFileSystemChanges(const std::vector<VFilePath>& paths, Kind kind) override {
            RecordingHandler::HandleFileSystemChanges(paths, kind);
            // Stops the very watch that is delivering, from inside the delivery.
            stopped = notifier->StopWatchingForChanges(VFolder(VString(root.c_str()), FPS_POSIX), this);
        }
        VFileSystemNotifier* notifier = nullptr;
        std::string root;
        // Starts as an error, so VE_OK proves that the stop ran and succeeded.
        VError stopped = VE_UNKNOWN_ERROR;
    } handler;
    handler.notifier = fNotifier.get();
    handler.root = fRoot;
    ASSERT_EQ(Watch(handler, kAll), VE_OK);
    CreateFile(fRoot + "a", "a");
    ASSERT_TRUE(WaitForBatches(handler, 1));
    EXPECT_EQ(handler.stopped, VE_OK);
}

TEST_F(VFileSystemNotifierTest, AWatchStartedOutsideATaskIsRefused) {
    // Nothing would ever execute its deliveries: its changes would pile up for as long as it lives.
    RecordingHandler handler;
    VError error = VE_OK;
    // join completes before error is read; the thread runs no task of its own.
    std::thread([&] { error = Watch(handler, kAll); }).join();
    EXPECT_EQ(error, VE_FOLDER_CANNOT_WATCH);
    EXPECT_EQ(fNotifier->StopWatchingForChanges(Folder(fRoot), &handler), VE_FOLDER_NOT_FOUND);
}

TEST_F(VFileSystemNotifierTest, AChangeMessageOutlivingItsNotifierDeliversNothing) {
    RecordingHandler handler;
    // Builds the change data by hand: pushed to the notifier, given one change, then signalled,
    // which queues a message on this task.
    auto* data = new VFileSystemNotifier::VChangeData(Folder(fRoot).GetPathRef(), kAll, &handler, VTask::GetCurrent());
    fNotifier->PushChangeData(data);
    fNotifier->AddChange(data, VFilePath(VString((fRoot + "late").c_str()), FPS_POSIX), VFileSystemNotifier::eCreated);
    fNotifier->SignalChange(data);
    // Drops this test's reference; the notifier and the queued message may still hold theirs.
    data->Release();
    // The message is still queued on this task when its notifier goes.
    fNotifier.reset();
    // Runs the queued message after its notifier was destroyed: the handler must get nothing.
    VTask::GetCurrent()->ExecuteMessagesWithTimeout(10, false);
    EXPECT_TRUE(handler.fBatches.empty());
}

TEST_F(VFileSystemNotifierTest, AFolderBelowThatCannotBeWatchedFailsTheWatchAndIsNamed) {
    ASSERT_EQ(::mkdir((fRoot + "sub").c_str(), 0755), 0);
    // The user's watch limit and a folder the user may not read.
    for (int refusal : {ENOSPC, EACCES}) {
        RecordingHandler handler;
        StErrorContextInstaller errors(false, true);
        {
            // The watched folder takes the first watch, its subfolder the second.
            StPosixFault refused("inotify_add_watch", refusal, 2);
            // The watch as a whole fails with the refused errno.
            EXPECT_EQ(Watch(handler, kAll), MakeVError(kComponentPosix, refusal));
        }
        // The error context still holds a VE_FOLDER_CANNOT_WATCH error, a VFileError naming the
        // subfolder that could not be watched.
        VErrorBase* named = errors.GetContext()->Find(VE_FOLDER_CANNOT_WATCH);
        ASSERT_NE(named, nullptr);
        auto* fileError = dynamic_cast<VFileError*>(named);
        ASSERT_NE(fileError, nullptr);
        EXPECT_EQ(to_string(fileError->GetPath().GetPath(FPS_POSIX)), fRoot + "sub/");
        // A failed watch is not kept, so stopping it finds nothing.
        EXPECT_EQ(fNotifier->StopWatchingForChanges(Folder(fRoot), &handler), VE_FOLDER_NOT_FOUND);
    }
    RecordingHandler handler;
    // Outside the fault scope the same folder can be watched again.
    EXPECT_EQ(Watch(handler, kAll), VE_OK);
}

TEST_F(VFileSystemNotifierTest, AFolderMadeDuringTheWatchThatCannotBeWatchedIsLoggedOnce) {
    // No caller is left to hear it: the process log says that changes below it are not reported.
    test::StRecordingProcessLogger log;
    RecordingHandler handler;
    ASSERT_EQ(Watch(handler, kAll), VE_OK);
    {
        StPosixFault refused("inotify_add_watch", ENOSPC, 1, 2);
        ASSERT_EQ(::mkdir((fRoot + "sub").c_str(), 0755), 0);
        ASSERT_TRUE(WaitForBatches(handler, 1));
        // The new folder is still reported as created even though it could not be watched.
        EXPECT_EQ(handler.fBatches[0], (Batch{VFileSystemNotifier::eCreated, {fRoot + "sub/"}}));
        // Waits for the first log record before making the second folder, so the second refusal
        // comes after the first was logged.
        ASSERT_TRUE(WaitUntil([&] { return !log->All().empty(); }));
        // A second refusal in the same watch adds nothing: the marker comes once it was handled.
        ASSERT_EQ(::mkdir((fRoot + "other").c_str(), 0755), 0);
        ASSERT_TRUE(WaitForBatches(handler, 2));
        ExpectOnlyMarkerAfter(handler, 2);
    }
    // After the fault scope: exactly one record, at error level, naming the folder and the errno's
    // text.
    std::vector<test::RecordingLogger::Record> records = log->All();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, EML_Error);
    std::string text = to_string(VString(records[0].text.c_str()));
    EXPECT_NE(text.find(fRoot + "sub/"), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
}

TEST(XPosixFileSystemNotificationTest, ListsAnEmptyFolderButNotAMissingOne) {
    char pattern[] = "/tmp/vela-fslist-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string folder = std::string(pattern) + "/";
    // Starts with a stale entry, so an empty result shows that ListFolder replaced the listing
    // rather than just leaving it alone.
    XPosixFileSystemNotification::Listing listing{{"stale", {}}};
    EXPECT_TRUE(XPosixFileSystemNotification::ListFolder(folder, listing));
    EXPECT_TRUE(listing.empty());
    ASSERT_EQ(::rmdir(pattern), 0);
    // Once the folder is removed, listing it reports failure.
    EXPECT_FALSE(XPosixFileSystemNotification::ListFolder(folder, listing));
}

} // namespace
