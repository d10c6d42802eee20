/*
 * Runs a private message bus daemon for a test, in a fresh temporary folder holding its config
 * file and socket. The constructor writes the config, finds dbus-daemon on PATH and starts it. It
 * then waits for the socket to appear. Any failed step leaves Address empty. The destructor shuts
 * the daemon down and removes the folder.
 */
#pragma once

// A private session-style message bus for tests, started by the test and ended with it.
#include "files/platform/XPosixPrograms.h"
#include "support/TaskTestSupport.h"
#include "system/VProcessLauncher.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vela::test {

class PrivateBus {
public:
    PrivateBus() {
        // mkdtemp rewrites the XXXXXX in fFolder in place; on failure Address stays empty.
        if (mkdtemp(fFolder) == nullptr) return;
        const std::string socket = std::string(fFolder) + "/bus";
        const std::string config = std::string(fFolder) + "/bus.conf";
        // The bus listens only on a socket inside the folder, uses EXTERNAL authentication, and
        // allows any name to be owned and any message to be sent or received.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><listen>unix:path="
                              << socket
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        const std::string daemon = XPosixPrograms::FindExecutable("dbus-daemon", std::getenv("PATH"));
        if (daemon.empty()) return;
        fDaemon.SetBinaryPath(VString(daemon.c_str()));
        fDaemon.AddArgument(VString(("--config-file=" + config).c_str()));
        fDaemon.AddArgument(VString("--nofork"));
        fDaemon.SetRedirectStandardInput(false);
        fDaemon.SetRedirectStandardOutput(false);
        // Ended by the test, not awaited.
        fDaemon.SetWaitClosingChildProcess(0);
        // A nonzero result from Start is taken as failure.
        if (fDaemon.Start() != 0) return;
        // Stops waiting once the socket exists or the daemon has exited. The address is published
        // only if the daemon is still running.
        if (WaitUntil([&] { return access(socket.c_str(), F_OK) == 0 || !fDaemon.IsRunning(); }) && fDaemon.IsRunning())
            fAddress = "unix:path=" + socket;
    }
    ~PrivateBus() {
        fDaemon.Shutdown(true, false);
        std::filesystem::remove_all(fFolder);
    }
    // Copies are deleted because each object owns one daemon and one folder.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& Address() const { return fAddress; }

private:
    // A writable array, because mkdtemp fills in the template in place.
    char fFolder[32] = "/tmp/vela-bus-XXXXXX";
    VProcessLauncher fDaemon;
    std::string fAddress;
};

} // namespace vela::test
