#pragma once

// Internal to the library: finding the programs the layers run, by absolute path only.
#include <string>

namespace vela {

class XPosixPrograms {
public:
    // Whether path names a regular file this process may execute by its mode bits: the owner's bit when the
    // effective user owns it, else the group's bit when its group is the effective group, else the others' bit.
    static bool IsExecutableFile(const char* path) noexcept;
    // The full path of an executable: a name with '/' through realpath, else the first match in the absolute
    // folders of searchPath (':' separated; empty and relative entries skipped); empty when none.
    static std::string FindExecutable(const std::string& name, const char* searchPath);
};

} // namespace vela
