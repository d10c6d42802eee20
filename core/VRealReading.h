// Internal header: a decimal significand and exponent read into the nearest double, for the number readers of
// strings and JSON text.
#pragma once

#include "core/VTypes.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstring>

namespace vela::Private {

// What the 64-bit significand of long double reads exactly: the powers of ten it holds computed in few enough
// roundings that a result within kExtendedMargin units of its last place can be told on which side of every midpoint
// between two doubles the exact value lies.
inline constexpr int32 kExtendedLowest = -300;
inline constexpr int32 kExtendedHighest = 280;
inline constexpr uint64 kExtendedMargin = 32;

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
// False where long double arithmetic keeps 53 bits only (under an emulator such as a memory checker), which closes
// the long double way; set when the library loads, so that the check costs no guard on each reading.
inline const bool gLongDoubleHas64Bits = [] {
    volatile long double big = 9223372036854775808.0L; // 2^63
    volatile long double one = 1;
    return big + one - big == one;
}();
#endif

// A significand of up to 19 digits times a power of ten, read through long double: the result rounds once to 64
// bits, the power of ten carries at most a dozen roundings (exact up to 10^27, then products by 10^27), so it is
// within 16 units of the 64-bit last place of the exact value. Rounding it to 53 bits then gives the correctly
// rounded double unless it lies within the margin of a midpoint, which is left to from_chars. The 17-digit texts
// of shortest output take this way (half the values of text_to_real, which the exact short path alone left to
// from_chars).
inline bool ReadExtendedReal(uint64 significand, int32 exponent, bool negative, double& value) noexcept {
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    if (!gLongDoubleHas64Bits || exponent < kExtendedLowest || exponent > kExtendedHighest) return false;
    static constexpr auto kPowers = [] {
        constexpr size_t kCount = size_t(kExtendedHighest - kExtendedLowest + 1);
        std::array<long double, kCount> powers{};
        long double positive[std::max(-kExtendedLowest, kExtendedHighest) + 1] = {};
        for (int32 k = 0; k <= std::max(-kExtendedLowest, kExtendedHighest); ++k)
            positive[k] = k == 0 ? 1.0L : k <= 27 ? positive[k - 1] * 10 : positive[k - 27] * positive[27];
        for (int32 e = kExtendedLowest; e <= kExtendedHighest; ++e)
            powers[size_t(e - kExtendedLowest)] = e >= 0 ? positive[e] : 1.0L / positive[-e];
        return powers;
    }();
    const long double wide = (long double)significand * kPowers[size_t(exponent - kExtendedLowest)];
    uint64 bits = 0; // the x87 format's explicit 64-bit significand comes first
    std::memcpy(&bits, &wide, sizeof(bits));
    if ((bits & 0x7FF) - (0x400 - kExtendedMargin) <= 2 * kExtendedMargin) return false;
    const double magnitude = double(wide);
    value = negative ? -magnitude : magnitude;
    return true;
#else
    (void)significand, (void)exponent, (void)negative, (void)value;
    return false;
#endif
}

} // namespace vela::Private
