#pragma once

#include <string>

namespace vela {

// Bundles as this platform lays them out: "<bundle>/Contents/Info.plist" (a property list in XML) and the
// executable in "<bundle>/Contents/MacOS/".
class XPosixBundle {
public:
    // The POSIX path of the bundle's executable (bundlePath with or without its final '/'): the CFBundleExecutable
    // string of Info.plist's top dictionary, read as the library reads property lists (XPosixBundleInfo), as the
    // relaunch reads it. False when Info.plist is no property list or names no plain name ("", ".", ".." and
    // names with '/' are none). Whether the executable exists is the caller's question.
    static bool GetExecutablePath(const std::string& bundlePath, std::string& out);
};

} // namespace vela
