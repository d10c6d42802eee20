/*
 * Builds folder-entry names that borrow from another name, cutting only the borrowed part so the
 * name fits 255 bytes without splitting a UTF-8 character.
 */
#include "files/NameFrom.h"

namespace vela {

size_t CutNameLength(std::string_view name, size_t size) noexcept {
    if (name.size() <= size) return name.size();
    // Looks back at most 3 bytes for a lead byte. With bytes 0xE2 0x82 0xAC at 3 to 5 and size 5,
    // back 2 finds 0xE2, which needs 3 bytes, so 3 are kept.
    for (size_t back = 1; back < kMaxCharacterBytes && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(name[size - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

std::string MakeNameFrom(std::string_view before, std::string_view borrowed, std::string_view after) {
    const size_t fixed = before.size() + after.size();
    // When before and after fill 255 bytes or more, there is no room and borrowed is dropped
    // whole.
    const size_t room = fixed < kMaxNameBytes ? kMaxNameBytes - fixed : 0;
    const std::string_view kept = borrowed.substr(0, CutNameLength(borrowed, room));
    // Built by appends, which the optimiser does not mistake for an overlapping copy.
    std::string name;
    name.reserve(fixed + kept.size());
    name.append(before).append(kept).append(after);
    return name;
}

} // namespace vela
