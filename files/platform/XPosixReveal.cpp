#include "files/platform/XPosixReveal.h"

#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFolder.h"
#include "files/platform/XPosixPrograms.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vela {

namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Long enough for the bus to start a file manager that is not running yet, far below sd-bus's own 25 s: past it the
// desktop's opener shows the folder instead.
constexpr uint64_t kFileManagerTimeoutUs = 5'000'000;
// How long the opener's answer is waited for. Where the desktop offers no file-manager service, xdg-open may run
// the file manager itself and last as long as its window: one still running then is showing the folder.
constexpr int kOpenerWaitMs = 2000;

// Whether the child ends within kOpenerWaitMs; status receives its status when it does.
bool EndsInTime(pid_t child, int& status) {
    const int pidfd = int(PosixCall("pidfd_open", [&] { return ::syscall(SYS_pidfd_open, child, 0); }));
    if (pidfd < 0) {
        // Without pidfd_open (an older kernel, a sandbox): asked in short steps.
        constexpr int kStepMs = 20;
        for (int waited = 0; waited < kOpenerWaitMs; waited += kStepMs) {
            if (::waitpid(child, &status, WNOHANG) == child) return true;
            (void)::poll(nullptr, 0, kStepMs);
        }
        return ::waitpid(child, &status, WNOHANG) == child;
    }
    struct pollfd entry = {pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, kOpenerWaitMs);
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready > 0 && ::waitpid(child, &status, WNOHANG) == child;
}

} // namespace

VError XPosixReveal::Show(const std::string& url, bool openFolder, const std::string& fallbackFolder) {
    if (_AskFileManager(url, openFolder)) return VE_OK;
    return _OpenWithDesktop(fallbackFolder);
}

bool XPosixReveal::_AskFileManager(const std::string& url, bool openFolder) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The last argument is the startup notification ID, which a library call has none of. A bus without the
    // service answers at once; one that starts it, or a service that does not answer, is waited for a bounded time.
    int result = sd_bus_message_new_method_call(bus, &call, kFileManagerService, kFileManagerPath, kFileManagerService,
                                                openFolder ? "ShowFolders" : "ShowItems");
    if (result >= 0) result = sd_bus_message_append(call, "ass", 1, url.c_str(), "");
    if (result >= 0) result = sd_bus_call(bus, call, kFileManagerTimeoutUs, &error, nullptr);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

VError XPosixReveal::_OpenWithDesktop(const std::string& folder) {
    const std::string program = XPosixPrograms::FindExecutable("xdg-open", std::getenv("PATH"));
    if (program.empty()) return MakePosixError(ENOTSUP);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ);
    if (spawned != 0) return MakePosixError(spawned);
    int status = 0;
    if (!EndsInTime(child, status)) {
        // Left to show the folder, and reaped whenever it ends; without a thread for that, it stays a zombie until
        // this process ends, which harms nothing.
        try {
            std::thread([child] {
                int ignored = 0;
                while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
        }
        return VE_OK;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? VE_OK : MakePosixError(EIO);
}

} // namespace vela
