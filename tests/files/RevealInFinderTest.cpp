#include "files/VFile.h"
#include "files/VFolder.h"

#include "support/FileTestSupport.h"
#include "support/PrivateBus.h"
#include "support/StEnvironment.h"

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>

namespace vela {
namespace {

using test::PrivateBus;
using test::StEnvironment;

// The desktop's file manager as the file layer sees it: owns its name on the bus and records each call
// ("ShowItems file:///..."), served on a thread of its own while the test calls.
class StandInFileManager {
public:
    explicit StandInFileManager(const std::string& address) {
        static const sd_bus_vtable kVTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", &StandInFileManager::Show, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("ShowFolders", "ass", "", &StandInFileManager::Show, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        fReady = sd_bus_new(&fBus) >= 0 && sd_bus_set_address(fBus, address.c_str()) >= 0 &&
                 sd_bus_set_bus_client(fBus, 1) >= 0 && sd_bus_start(fBus) >= 0 &&
                 sd_bus_add_object_vtable(fBus, nullptr, "/org/freedesktop/FileManager1",
                                          "org.freedesktop.FileManager1", kVTable, this) >= 0 &&
                 sd_bus_request_name(fBus, "org.freedesktop.FileManager1", 0) >= 0;
        if (fReady) fServer = std::thread([this] { Serve(); });
    }
    ~StandInFileManager() {
        fStop = true;
        if (fServer.joinable()) fServer.join();
        sd_bus_flush_close_unref(fBus);
    }
    StandInFileManager(const StandInFileManager&) = delete;
    StandInFileManager& operator=(const StandInFileManager&) = delete;

    bool IsReady() const { return fReady; }
    std::vector<std::string> TakeCalls() {
        std::lock_guard<std::mutex> lock(fMutex);
        return std::exchange(fCalls, {});
    }

private:
    void Serve() {
        while (!fStop) {
            while (sd_bus_process(fBus, nullptr) > 0) {
            }
            sd_bus_wait(fBus, 20000); // wakes for a call, or to see the stop flag
        }
    }
    static int Show(sd_bus_message* call, void* self, sd_bus_error*) {
        auto* manager = static_cast<StandInFileManager*>(self);
        char** urls = nullptr;
        const char* startup = nullptr;
        if (sd_bus_message_read_strv(call, &urls) < 0 || sd_bus_message_read(call, "s", &startup) < 0) return -EINVAL;
        std::string record = sd_bus_message_get_member(call);
        for (char** url = urls; *url != nullptr; ++url) {
            record += " ";
            record += *url;
            free(*url);
        }
        free(urls);
        {
            std::lock_guard<std::mutex> lock(manager->fMutex);
            manager->fCalls.push_back(record);
        }
        return sd_bus_reply_method_return(call, "");
    }

    sd_bus* fBus = nullptr;
    bool fReady = false;
    std::atomic<bool> fStop{false};
    std::thread fServer;
    std::mutex fMutex;
    std::vector<std::string> fCalls;
};

// A file manager that owns its name on the bus and never answers.
class SilentFileManager {
public:
    explicit SilentFileManager(const std::string& address) {
        fReady = sd_bus_new(&fBus) >= 0 && sd_bus_set_address(fBus, address.c_str()) >= 0 &&
                 sd_bus_set_bus_client(fBus, 1) >= 0 && sd_bus_start(fBus) >= 0 &&
                 sd_bus_request_name(fBus, "org.freedesktop.FileManager1", 0) >= 0;
    }
    ~SilentFileManager() { sd_bus_flush_close_unref(fBus); }
    SilentFileManager(const SilentFileManager&) = delete;
    SilentFileManager& operator=(const SilentFileManager&) = delete;
    bool IsReady() const { return fReady; }

private:
    sd_bus* fBus = nullptr;
    bool fReady = false;
};

class RevealInFinderTest : public test::TempFolderFixture {
protected:
    void SetUp() override {
        TempFolderFixture::SetUp();
        std::filesystem::create_directories(Posix("shown/inner"));
        std::filesystem::create_directories(Posix("empty"));
        std::filesystem::create_directories(Posix("bin"));
        WriteBytes(Posix("shown/a b.txt"), "a");
    }
    VRefPtr<VFolder> Folder(const std::string& name) const {
        return VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(Text(Posix(name) + "/"), FPS_POSIX)));
    }
    std::string Url(const std::string& name) const { return "file://" + Posix(name); }
    // A stand-in xdg-open in bin/ that records its arguments and exits with status.
    void InstallOpener(int status) const {
        const std::string path = Posix("bin/xdg-open");
        WriteBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Posix("opened") + "'\nexit " +
                             std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
    }
    std::string Opened() const { return ReadBytes(Posix("opened")); }
    // A stand-in xdg-open that records its arguments and then keeps running, as one that runs the file manager
    // itself does, until a line is written to the FIFO "window" (Close).
    void InstallLastingOpener() const {
        ASSERT_EQ(::mkfifo(Posix("window").c_str(), 0600), 0);
        const std::string path = Posix("bin/xdg-open");
        WriteBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Posix("opened") + "'\nread line < '" +
                             Posix("window") + "'\n");
        ::chmod(path.c_str(), 0755);
    }
    // Lets the lasting opener end; false when none was waiting.
    bool Close() const {
        const int fd = ::open(Posix("window").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        const bool written = ::write(fd, "\n", 1) == 1;
        ::close(fd);
        return written;
    }
    // Reveals the file on another thread; false when that is still at work after a bounded wait (then release
    // is called to let it end).
    bool RevealsInTime(VError& result, const std::function<void()>& release) {
        auto done = std::async(std::launch::async, [&] { return File("shown/a b.txt")->RevealInFinder(); });
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            result = done.get();
            return true;
        }
        release();
        result = done.get();
        return false;
    }
};

TEST_F(RevealInFinderTest, TheFileManagerOnTheSessionBusShowsItemsOrOpensAnEmptyFolder) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon could be started: the file manager needs a bus";
    StandInFileManager manager(bus.Address());
    ASSERT_TRUE(manager.IsReady());
    StEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    StEnvironment path("PATH", Posix("bin"));
    InstallOpener(0);

    EXPECT_EQ(File("shown/a b.txt")->RevealInFinder(), VE_OK);
    EXPECT_EQ(manager.TakeCalls(), std::vector<std::string>{"ShowItems " + Url("shown/a%20b.txt")});
    struct Case {
        const char* folder;
        bool selectInside;
        std::string call;
    };
    const Case cases[] = {
        {"shown", false, "ShowItems " + Url("shown/")},
        {"shown", true, "ShowItems " + Url("shown/a%20b.txt")},
        {"shown/inner", true, "ShowFolders " + Url("shown/inner/")},
        {"empty", true, "ShowFolders " + Url("empty/")},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Folder(c.folder)->RevealInFinder(c.selectInside)) << c.folder;
        EXPECT_EQ(manager.TakeCalls(), std::vector<std::string>{c.call}) << c.folder;
    }
    EXPECT_FALSE(Present(Posix("opened"))) << "no fallback while the file manager answers";
}

TEST_F(RevealInFinderTest, WithoutAFileManagerXdgOpenFromPathOpensTheFolder) {
    PrivateBus bus; // a bus without the service, else none at all
    StEnvironment session("DBUS_SESSION_BUS_ADDRESS",
                          bus.Address().empty() ? "unix:path=" + Posix("no-bus") : bus.Address());
    StEnvironment path("PATH", Posix("bin"));
    InstallOpener(0);
    struct Case {
        std::function<bool()> reveal;
        std::string opened;
    };
    const Case cases[] = {
        {[&] { return File("shown/a b.txt")->RevealInFinder() == VE_OK; }, Posix("shown/")},
        {[&] { return Folder("shown/inner")->RevealInFinder(false); }, Posix("shown/")},
        {[&] { return Folder("empty")->RevealInFinder(true); }, Posix("empty/")},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Posix("opened"));
        StErrorContextInstaller errors(false, true);
        EXPECT_TRUE(c.reveal()) << c.opened;
        EXPECT_EQ(Opened(), c.opened + "\n");
        EXPECT_TRUE(errors.GetContext()->GetErrors().empty());
    }
}

// A file manager that never answers is given up after a bounded wait, for the opener.
TEST_F(RevealInFinderTest, AFileManagerThatNeverAnswersIsGivenUp) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon could be started: the file manager needs a bus";
    SilentFileManager manager(bus.Address());
    ASSERT_TRUE(manager.IsReady());
    StEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    StEnvironment path("PATH", Posix("bin"));
    InstallOpener(0);
    VError result = VE_OK;
    EXPECT_TRUE(RevealsInTime(result, [] {})) << "the reveal waits on the silent file manager";
    EXPECT_EQ(result, VE_OK);
    EXPECT_EQ(Opened(), Posix("shown/") + "\n");
}

// An opener that keeps running (the file manager it started is showing the folder) is left to run: the reveal
// answers after a bounded wait, as a success.
TEST_F(RevealInFinderTest, AnOpenerThatKeepsRunningIsLeftToShowTheFolder) {
    StEnvironment session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Posix("no-bus"));
    StEnvironment path("PATH", Posix("bin"));
    InstallLastingOpener();
    VError result = VE_OK;
    EXPECT_TRUE(RevealsInTime(result, [&] { Close(); })) << "the reveal waits for the opener to end";
    EXPECT_EQ(result, VE_OK);
    EXPECT_EQ(Opened(), Posix("shown/") + "\n");
    EXPECT_TRUE(Close()) << "the opener was left running";
}

TEST_F(RevealInFinderTest, NothingToShowItIsTheRevealError) {
    StEnvironment session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Posix("no-bus"));
    // xdg-open only in the working folder and behind a relative PATH entry: never run from there.
    InstallOpener(0);
    const std::string former = std::filesystem::current_path();
    std::filesystem::current_path(Posix("bin"));
    {
        StEnvironment path("PATH", ".:");
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(File("shown/a b.txt")->RevealInFinder(), VE_FILE_CANNOT_REVEAL);
        EXPECT_FALSE(Folder("shown")->RevealInFinder(false));
        EXPECT_EQ(errors.GetLastError(), VE_FOLDER_CANNOT_REVEAL);
    }
    std::filesystem::current_path(former);
    EXPECT_FALSE(Present(Posix("opened")));
    StEnvironment path("PATH", Posix("bin"));
    // An opener that fails, and an item that is not there.
    InstallOpener(4);
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(File("shown/a b.txt")->RevealInFinder(), VE_FILE_CANNOT_REVEAL);
    {
        // Where the kernel cannot watch the opener end, it is still waited for, and its failure told.
        StPosixFault noPidfd("pidfd_open", ENOSYS);
        EXPECT_EQ(File("shown/a b.txt")->RevealInFinder(), VE_FILE_CANNOT_REVEAL);
    }
    EXPECT_EQ(File("shown/missing")->RevealInFinder(), VE_FILE_NOT_FOUND);
    EXPECT_FALSE(Folder("missing")->RevealInFinder(true));
    EXPECT_EQ(errors.GetLastError(), VE_FILE_NOT_FOUND);
}

} // namespace
} // namespace vela
