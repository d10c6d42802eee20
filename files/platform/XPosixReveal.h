#pragma once

// Internal to the file layer: showing files and folders in the desktop's file manager.
#include "core/VError.h"

#include <string>

namespace vela {

class XPosixReveal {
public:
    // Asks the file manager of the session bus (org.freedesktop.FileManager1) to show the item at the "file://"
    // URL url selected in its folder or, with openFolder, to open the folder at url. Without a session bus or that
    // service, or when it does not answer within 5 s, runs xdg-open (from PATH's absolute entries) on
    // fallbackFolder, a POSIX path, and waits 2 s for its answer: one still running then is taken to show the
    // folder and is left to run (reaped when it ends). 0, or a 'POSX' code: ENOTSUP when nothing could show it, EIO
    // when xdg-open failed.
    static VError Show(const std::string& url, bool openFolder, const std::string& fallbackFolder);

private:
    static bool _AskFileManager(const std::string& url, bool openFolder);
    static VError _OpenWithDesktop(const std::string& folder);
};

} // namespace vela
