#pragma once
// Internal to the library and its updater: names made from other names, within what a folder entry may be named.

#include <cstddef>
#include <string>
#include <string_view>

namespace vela {

// The longest name of a folder entry, in bytes.
inline constexpr size_t kMaxNameBytes = 255;
// The bytes of the longest UTF-8 character.
inline constexpr size_t kMaxCharacterBytes = 4;

// How many bytes of name a cut to at most size bytes keeps: never up to the middle of a UTF-8 sequence, judged by
// the bytes before the cut alone, so that bytes that are not UTF-8 are cut where they must be.
size_t CutNameLength(std::string_view name, size_t size) noexcept;

// before, then as much of borrowed as leaves room for after within kMaxNameBytes (cut by CutNameLength), then after:
// a name made from another (a hidden copy, an aside, a temporary name) fits whatever it borrows, and after (a
// counter, a process id) keeps it unique. before and after are kept whole.
std::string MakeNameFrom(std::string_view before, std::string_view borrowed, std::string_view after);

} // namespace vela
