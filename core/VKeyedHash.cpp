#include "core/VKeyedHash.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace vela {

namespace {

uint64 DrawHashSeed() noexcept {
    try {
        std::random_device device;
        return (uint64(device()) << 32) ^ device();
    } catch (...) {
        // No entropy source: the clock and an address still differ from run to run.
        static const char tag = 0;
        return uint64(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               uint64(reinterpret_cast<uintptr_t>(&tag));
    }
}

// The high and low halves of a 64 × 64 product folded together: every input bit reaches every output bit.
uint64 Fold(uint64 a, uint64 b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return uint64(product) ^ uint64(product >> 64);
}

} // namespace

uint64 KeyedHash(const void* bytes, size_t length) noexcept {
    static const uint64 seed = DrawHashSeed();
    constexpr uint64 kOdd1 = 0xa0761d6478bd642full, kOdd2 = 0xe7037ed1a0b428dbull;
    const uint8* data = static_cast<const uint8*>(bytes);
    uint64 hash = Fold(seed ^ kOdd1, uint64(length) ^ kOdd2);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64 chunk;
        std::memcpy(&chunk, data + i, sizeof chunk);
        hash = Fold(chunk ^ seed ^ kOdd1, hash ^ kOdd2);
    }
    uint64 tail = 0;
    for (; i < length; ++i)
        tail = (tail << 8) | data[i];
    return Fold(tail ^ seed ^ kOdd2, hash ^ kOdd1);
}

} // namespace vela
