#include "files/VFile.h"
#include "files/VFolder.h"

#include "support/FileTestSupport.h"
#include "support/PrivateBus.h"
#include "support/StEnvironment.h"

#include <atomic>
#include <functional>
#include <mutex>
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
    EXPECT_EQ(File("shown/missing")->RevealInFinder(), VE_FILE_NOT_FOUND);
    EXPECT_FALSE(Folder("missing")->RevealInFinder(true));
    EXPECT_EQ(errors.GetLastError(), VE_FILE_NOT_FOUND);
}

} // namespace
} // namespace vela
