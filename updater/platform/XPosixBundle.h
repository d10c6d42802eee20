#pragma once

#include "core/VError.h"

#include <string>
#include <vector>

namespace vela {

// Bundles as this platform lays them out: "<bundle>/Contents/Info.plist" (a property list in XML) and the
// executable in "<bundle>/Contents/MacOS/".
class XPosixBundle {
public:
    // The POSIX path of the bundle's executable (bundlePath with or without its final '/'): the CFBundleExecutable
    // string of Info.plist's top dictionary, read as the library reads property lists (XPosixBundleInfo), as the
    // relaunch reads it. False when Info.plist is no property list or names no plain name ("", ".", ".." and
    // names with '/' are none). An Info.plist that the reader refuses for what it is (a FIFO...) or for its size
    // gives false too, and *refusal (when given) the sentence that says so. Whether the executable exists is the
    // caller's question.
    static bool GetExecutablePath(const std::string& bundlePath, std::string& out, std::string* refusal = nullptr);

    // The writes inside a bundle, which never follow a link below bundlePath itself, so that nothing lands outside
    // it. Each answers 0 or a native code ('POSX' errno: ELOOP for a link where a folder or the file is expected) and
    // pushes nothing; failedAt receives the path of the step that failed.
    // Writes data as the file bundlePath/folders.../name, each folder made (0755) when missing: the file is written
    // and flushed beside under a hidden name, then renamed over name (a link there is replaced, not followed).
    static VError WriteFileBeneath(const std::string& bundlePath, const std::vector<std::string>& folders,
                                   const std::string& name, const std::string& data, std::string& failedAt);
    // Adds every execute bit to the regular file bundlePath/folders.../name, its other bits kept.
    static VError AddExecuteBitsBeneath(const std::string& bundlePath, const std::vector<std::string>& folders,
                                        const std::string& name, std::string& failedAt);
};

} // namespace vela
