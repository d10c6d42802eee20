// The "open" stand-in of the updater's bundle: open -a <bundle> [--args <argument>...]. Reads the executable's
// name from the bundle's Contents/Info.plist as the updater's bundle check does (the library's property-list
// reading) and starts Contents/MacOS/<name> detached from us (own session, standard streams on /dev/null), so
// that whoever waits for this command does not wait for the application. Exit status 0 once it is started, 1 when
// it cannot be, 2 for a command line it does not take.
#include "updater/platform/XPosixBundle.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Refuse(int status, const std::string& message) {
    std::fprintf(stderr, "open: %s\n", message.c_str());
    return status;
}

// The bundle's executable, or empty with why in reason.
std::string ExecutableOf(const std::string& bundle, std::string& reason) {
    std::string executable;
    // As the updater's bundle check reads it, so that a bundle it took is one we can start.
    if (!vela::XPosixBundle::GetExecutablePath(bundle, executable)) {
        reason = "no application at " + bundle + " (" + bundle +
                 "/Contents/Info.plist is no property list, or names no executable)";
        return {};
    }
    if (::access(executable.c_str(), X_OK) != 0) {
        reason = "cannot run " + executable + ": " + std::strerror(errno);
        return {};
    }
    return executable;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "-a") != 0) return Refuse(2, "usage: open -a <bundle> [--args <argument>...]");
    if (argc > 3 && std::strcmp(argv[3], "--args") != 0) return Refuse(2, std::string("unknown option ") + argv[3]);
    std::string bundle = argv[2];
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    std::string reason;
    const std::string executable = ExecutableOf(bundle, reason);
    if (executable.empty()) return Refuse(1, reason);

    std::vector<char*> arguments{const_cast<char*>(executable.c_str())};
    for (int i = 4; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int error = posix_spawn(&child, executable.c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return Refuse(1, "cannot run " + executable + ": " + std::strerror(error));
    // Not waited for: once we exit, the application belongs to the system's reaper.
    return 0;
}
