// Parses arbitrary text as a path in every style: never crashes; a full path read back from its stored text is
// the same path; the path helpers take any text. The bytes read as a POSIX path (a name is any bytes) come back
// from their text byte for byte, and an absolute path made from them gives, written back, bytes that make the same
// path again.
#include "files/VFilePath.h"
#include "files/VPathConversion.h"
#include "files/platform/XPosixFilePaths.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace vela;

void CheckStable(const VString& text, FilePathStyle style) {
    VFilePath first(text, style);
    VFilePath second(first.GetPath(), FPS_SYSTEM);
    if (second.IsValid() != first.IsValid()) __builtin_trap();
    if (!second.GetPath().EqualToStringRaw(first.GetPath())) __builtin_trap();
    if (!first.IsValid()) return;

    VString out;
    first.GetPosixPath(out);
    first.GetName(out);
    first.GetFileName(out, false);
    first.GetFolderName(out, false);
    first.GetExtension(out);
    first.GetDepth();
    VFilePath parent;
    if (first.GetParent(parent) && !first.IsChildOf(parent)) __builtin_trap();
    if (first.GetRelativePosixPath(parent, out) != parent.IsValid()) __builtin_trap();
    VFilePath relative(parent, text, style, (text.GetLength() & 1) != 0);
}

void CheckPosixBytes(const uint8_t* data, size_t size) {
    // A path on disk holds no zero byte: the bytes up to the first one.
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::string posix(bytes, strnlen(bytes, size));
    VString text;
    PosixBytesToText(posix.data(), posix.size(), text);
    if (PosixBytesFromText(text) != posix) __builtin_trap();
    if (posix.empty() || posix[0] != '/') return;
    VFilePath path;
    XPosixFile::GetFilePathFromPosixPath(posix.c_str(), false, path);
    if (!path.IsValid()) return;
    const std::string back = XPosixFile::PosixPathFromFilePath(path);
    VFilePath again;
    XPosixFile::GetFilePathFromPosixPath(back.c_str(), path.IsFolder(), again);
    if (!again.GetPath().EqualToStringRaw(path.GetPath())) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VString decoded;
    decoded.FromBlock(data, size, VTC_UTF_8);

    // The same bytes one unit each, NUL and lone surrogates included.
    VString raw;
    UniChar* units = raw.GetCPointerForWrite(int32(size / 2));
    if (units != nullptr) {
        for (size_t i = 0; i + 1 < size; i += 2)
            units[i / 2] = UniChar(data[i] | (data[i + 1] << 8));
        raw.Validate(int32(size / 2));
    }

    for (const VString* text : {&decoded, &raw}) {
        CheckStable(*text, FPS_SYSTEM);
        CheckStable(*text, FPS_POSIX);
        VString copy(*text);
        VFilePath::ResolveRelativePosix(copy);
        copy = *text;
        SystemToPosixPath(copy, true);
        copy = *text;
        PosixToSystemPath(copy);
    }
    CheckPosixBytes(data, size);
    return 0;
}
