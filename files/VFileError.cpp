/*
 * Builds the file layer's errors and the text that goes with them. Each VFileError constructor
 * stores a path (from the path itself, or from the file or folder when one is given) and then
 * calls _Init, which sets the "name" and "path" parameters from it. IsNativeError sorts codes by
 * their component so that native results can be wrapped into file errors.
 * EncodeReservedFileCharacters and DecodeReservedFileCharacters turn reserved units into "%XX"
 * escapes and back.
 */
#include "files/VFileError.h"

#include "files/HexDigits.h"
#include "files/VFile.h"
#include "files/VFolder.h"

#include <algorithm>

namespace vela {

namespace {

// Units 0..128 that a file name may not hold.
constexpr bool IsReservedFileCharacter(UniChar c) noexcept {
    if (c < 0x20) return true;
    switch (c) {
    case '"':
    case '%':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

VFileError::VFileError(const VFilePath& path, VError code) : VErrorBase(code), fPath(path) {
    _Init();
}

// A null file leaves fPath empty, so _Init reports "n/a" for both parameters.
VFileError::VFileError(const VFile* file, VError code) : VErrorBase(code) {
    if (file != nullptr) fPath = file->GetPath();
    _Init();
}

VFileError::VFileError(const VFolder* folder, VError code) : VErrorBase(code) {
    if (folder != nullptr) fPath = folder->GetPath();
    _Init();
}

void VFileError::_Init() {
    const VString& text = fPath.GetPath();
    // An empty path text means no object was named; an invalid but non-empty path is still
    // reported as it stands.
    if (text.IsEmpty()) {
        SetString("name", "n/a");
        SetString("path", "n/a");
        return;
    }
    VString name;
    fPath.GetName(name);
    SetString("name", name);
    SetString("path", text);
}

void VFileError::GetErrorDescription(VString& out) const {
    VErrorBase::GetErrorDescription(out);
}

bool IsNativeError(VError code) noexcept {
    switch (ComponentOfVError(code)) {
    case kComponentPosix:
    case kComponentCarbon:
    case kComponentCocoa:
    case kComponentMach:
        return true;
    default:
        return false;
    }
}

VString RefusedTransferText(const VFilePath& source, const char* action, const VFilePath& destination,
                            const char* why) {
    VString from, to;
    source.GetPosixPath(from);
    destination.GetPosixPath(to);
    VString text("\"");
    text.AppendString(from);
    text.AppendCString("\" cannot be ");
    text.AppendCString(action);
    text.AppendCString(" \"");
    text.AppendString(to);
    text.AppendCString("\": ");
    text.AppendCString(why);
    text.AppendCString(". Nothing was changed.");
    return text;
}

VString EncodeReservedFileCharacters(const VString& text) {
    const UniChar* units = text.GetCPointer();
    const int32 length = text.GetLength();
    int32 reserved = 0;
    for (int32 i = 0; i < length; ++i)
        if (IsReservedFileCharacter(units[i])) ++reserved;
    // With no reserved unit, the input comes back unchanged.
    if (reserved == 0) return text;

    VString out;
    // Each reserved unit grows by two units, so "a:b" (length 3, one reserved) needs 5. The
    // capacity is capped at kMaxLength.
    out.EnsureSize(int32(std::min<int64>(int64(length) + 2 * int64(reserved), VString::kMaxLength)), false);
    for (int32 i = 0; i < length; ++i) {
        const UniChar c = units[i];
        if (!IsReservedFileCharacter(c)) {
            out.AppendUniChar(c);
            continue;
        }
        out.AppendUniChar('%');
        // The high nibble comes first, then the low one: ':' (0x3A) becomes "%3A", so "a:b"
        // encodes to "a%3Ab".
        out.AppendUniChar(UniChar(Private::kUpperHexDigits[c >> 4]));
        out.AppendUniChar(UniChar(Private::kUpperHexDigits[c & 0xF]));
    }
    return out;
}

VString DecodeReservedFileCharacters(const VString& text) {
    if (text.FindUniChar('%') == 0) return text;
    const UniChar* units = text.GetCPointer();
    const int32 length = text.GetLength();
    VString out;
    out.EnsureSize(length, false);
    for (int32 i = 0; i < length; ++i) {
        const UniChar c = units[i];
        // A negative value means no escape starts at i, so the unit is copied. Otherwise the unit
        // the escape names is appended, and i += 2, together with the loop's ++i, skips the two
        // digits. For "a%3Ab", i=1 gives ':' and the loop resumes at 'b'.
        const int value = Private::EscapedByteAt(units, i, length);
        if (value < 0) {
            out.AppendUniChar(c);
            continue;
        }
        out.AppendUniChar(UniChar(value));
        i += 2;
    }
    return out;
}

} // namespace vela
