// Arbitrary bytes as the Info.plist of a bundle, read by the updater's bundle reader: never crashes, never reads out
// of bounds. The executable it finds is the plain CFBundleExecutable name that the library's property-list parser
// reads from the same bytes (the relaunch reads them that way), in the bundle's Contents/MacOS folder; it finds
// none exactly when the parser reads no plain name.
#include "FuzzScratch.h"

#include "core/platform/XPosixBundleInfo.h"
#include "updater/platform/XPosixBundle.h"

#include <cstdint>
#include <string>

namespace {

// The executable name that the parser reads from text, or "" when it reads none that is a plain name.
std::string ParsedName(const std::string& text) {
    const auto info = vela::XPosixBundleInfo::ParseInfoPlist(text);
    if (!info) return {};
    const auto named = info->find("CFBundleExecutable");
    if (named == info->end()) return {};
    const std::string& name = named->second;
    return name == "." || name == ".." || name.find('/') != std::string::npos ? std::string() : name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bundle = vela::fuzz::ScratchFolder() + "/Fuzzed.app";
    vela::fuzz::WriteScratchFile("Fuzzed.app/Contents/Info.plist", data, size);
    std::string executable;
    const bool found = vela::XPosixBundle::GetExecutablePath(bundle + "/", executable);
    const std::string expected = ParsedName(std::string(reinterpret_cast<const char*>(data), size));
    if (found != !expected.empty()) __builtin_trap();
    if (found && executable != bundle + "/Contents/MacOS/" + expected) __builtin_trap();
    return 0;
}
