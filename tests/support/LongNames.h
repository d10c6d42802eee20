// Test support: names as long as a name may be, to meet the names made beside them.
#pragma once

#include <string>
#include <string_view>

namespace vela::test {

// A valid UTF-8 name of exactly length bytes ending with ending: three-byte characters ("€"), then as many 'a' as
// the rest takes, so that a cut at most places would split a character.
inline std::string LongName(size_t length, std::string_view ending = {}) {
    const size_t body = length - ending.size();
    std::string name;
    for (size_t i = 0; i < body / 3; ++i)
        name += "\xe2\x82\xac";
    name.append(body % 3, 'a');
    name += ending;
    return name;
}

// The lengths that take a name made beside it past 255 bytes: where the process id and the counters make it pass,
// and the longest a name may be.
inline constexpr size_t kLongNameLengths[] = {244, 255};

} // namespace vela::test
