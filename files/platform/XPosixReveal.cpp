#include "files/platform/XPosixReveal.h"

#include "files/platform/XPosixFolder.h"
#include "files/platform/XPosixPrograms.h"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

extern char** environ;

namespace vela {

namespace {

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

} // namespace

VError XPosixReveal::Show(const std::string& url, bool openFolder, const std::string& fallbackFolder) {
    if (_AskFileManager(url, openFolder)) return VE_OK;
    return _OpenWithDesktop(fallbackFolder);
}

bool XPosixReveal::_AskFileManager(const std::string& url, bool openFolder) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The last argument is the startup notification ID, which a library call has none of. A bus without the
    // service answers at once; one that can start it waits for it (sd-bus's own time-out bounds the wait).
    const int called =
        sd_bus_call_method(bus, kFileManagerService, kFileManagerPath, kFileManagerService,
                           openFolder ? "ShowFolders" : "ShowItems", &error, nullptr, "ass", 1, url.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return called >= 0;
}

VError XPosixReveal::_OpenWithDesktop(const std::string& folder) {
    const std::string program = XPosixPrograms::FindExecutable("xdg-open", std::getenv("PATH"));
    if (program.empty()) return MakePosixError(ENOTSUP);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ);
    if (spawned != 0) return MakePosixError(spawned);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return LastPosixError();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? VE_OK : MakePosixError(EIO);
}

} // namespace vela
