#pragma once

#include "core/VString.h"

#include <cstddef>
#include <string>

namespace vela {

// The bytes of a POSIX path or name to text and back. A name on disk is any bytes: valid UTF-8 is decoded as
// such, and each byte that is not part of valid UTF-8 (no overlong forms, encoded surrogates or values above
// U+10FFFF) becomes the lone surrogate U+DC00 + byte (U+DC80-U+DCFF), which PosixBytesFromText turns back into
// that byte. PosixBytesFromText(PosixBytesToText(b)) is b for any bytes b. Other text is encoded as UTF-8.
void PosixBytesToText(const char* bytes, size_t length, VString& out);
std::string PosixBytesFromText(const VString& text);

// The two path directions between POSIX text and the internal form, shared by paths and URLs.

// POSIX to internal. A text beginning with '/' is converted through the mounted volumes; when no volume holds
// it, or for a relative text, textually: "./" steps vanish, each "../" and each '/' add one ':', ':' inside a
// name becomes '/'. "a/b/" gives "a:b:", "../x" gives ":x", "./a" gives "a".
void PosixToSystemPath(VString& text);

// Internal to POSIX. Absolute: the volume name is replaced by its mount path. Relative: a run of k ':' before
// a name becomes '/' and k-1 times "../" (a run at the very start gives only the "../" steps), '/' inside a
// name becomes ':', a final run of k ':' becomes '/' and k-1 times "../" (a lone ":" gives ""). "a:b" gives
// "a/b", "sub:" gives "sub/", ":a" gives "a".
void SystemToPosixPath(VString& text, bool relative);

} // namespace vela
