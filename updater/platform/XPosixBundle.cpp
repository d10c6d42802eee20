#include "updater/platform/XPosixBundle.h"

#include "core/platform/XPosixBundleInfo.h"

namespace vela {

bool XPosixBundle::GetExecutablePath(const std::string& bundlePath, std::string& out) {
    std::string root = bundlePath;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const auto info = XPosixBundleInfo::ReadInfoPlist(root + "/Contents/Info.plist");
    if (!info) return false;
    const auto found = info->find("CFBundleExecutable");
    // A name only: a path would lead out of the bundle's executable folder.
    if (found == info->end()) return false;
    const std::string& name = found->second;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    out = root + "/Contents/MacOS/" + name;
    return true;
}

} // namespace vela
