// Internal header: unit helpers shared by the string sources; include core/VString.h.
#pragma once

#include "core/VString.h"
#include "core/VTypes.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vela::Private {

// True for the first unit of a surrogate pair.
constexpr bool IsHighSurrogate(UniChar c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}

// True for the ASCII digits 0-9.
constexpr bool IsDigit(UniChar c) noexcept {
    return c >= u'0' && c <= u'9';
}

// Copies n UTF-16 units (overlap allowed, unaligned sources too); nothing for n <= 0.
inline void CopyUnits(UniChar* destination, const void* source, int64 n) noexcept {
    if (n > 0) std::memmove(destination, source, size_t(n) * sizeof(UniChar));
}

// True when no byte of the zero-terminated text has its high bit set; length receives its byte count.
// From 16 bytes on, whole blocks and then the last 16 again (overlapping) in vector code: a byte-by-byte tail
// was a third of filling a string from a 46-byte literal (callgrind, log_file_write).
inline bool IsAscii(const char* text, size_t& length) noexcept {
    length = std::strlen(text);
#if defined(__SSE2__)
    if (length >= 16) {
        auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)); };
        __m128i seen = load(length - 16);
        for (size_t at = 0; at + 16 <= length; at += 16)
            seen = _mm_or_si128(seen, load(at));
        return _mm_movemask_epi8(seen) == 0;
    }
#endif
    uchar seen = 0;
    for (size_t i = 0; i < length; ++i)
        seen |= uchar(text[i]);
    return (seen & 0x80) == 0;
}

// Narrows count units to bytes in out (room for count bytes): ASCII as is, any other unit as 0, which stops every
// number reader as the character would. Eight units per step: the number readers spent about 5 instructions a
// unit in the one-by-one loop (callgrind, text_to_real), and byte stores read back 8 at a time by from_chars
// cannot be forwarded, where these 8-byte stores are.
inline void NarrowAsciiUnits(const UniChar* units, size_t count, char* out) noexcept {
#if defined(__SSE2__)
    if (count >= 8) {
        auto narrowEight = [&](size_t at) {
            const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
            const __m128i isAscii = _mm_cmpeq_epi16(_mm_and_si128(wide, _mm_set1_epi16(short(0xFF80))), __m128i{});
            const __m128i ascii = _mm_and_si128(wide, isAscii);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(ascii, ascii));
        };
        for (size_t at = 0; at + 8 < count; at += 8)
            narrowEight(at);
        narrowEight(count - 8); // the last eight, overlapping the step before
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        out[i] = units[i] < 0x80 ? char(units[i]) : 0;
}

// Widens n ASCII bytes to UTF-16 units at to (the two do not overlap). From 16 bytes on, whole blocks and then
// the last 16 again, overlapping, so that no byte goes one by one.
inline void WidenASCII(const char* text, size_t n, UniChar* to) noexcept {
#if defined(__SSE2__)
    if (n >= 16) {
        auto widenSixteen = [&](size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_unpacklo_epi8(bytes, __m128i{}));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 8), _mm_unpackhi_epi8(bytes, __m128i{}));
        };
        for (size_t at = 0; at + 16 < n; at += 16)
            widenSixteen(at);
        widenSixteen(n - 16);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        to[i] = UniChar(uchar(text[i]));
}

// The position of the first unit at or after from that is at least limit, or length. Eight units a step with
// SSE2, for scans that mostly pass over plain text.
inline int32 FindUnitFrom(const UniChar* units, int32 from, int32 length, UniChar limit) noexcept {
    int32 i = from;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi16(short(limit - 1));
    for (; length - i >= 8; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        // Units up to limit - 1 saturate to zero.
        const unsigned small = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(eight, below), __m128i{})));
        if (small != 0xFFFF) return i + std::countr_one(small) / 2;
    }
#endif
    while (i < length && units[i] < limit)
        ++i;
    return i;
}

// Counted buffers, which strings share with other holders: the units, a zero, and a 32-bit share count behind
// the terminator slot on a 4-byte boundary. Sized in 64 bits: a capacity near 2^31 units overflows 32.
// Where the count sits, in units from the start of a buffer of capacity units.
constexpr int64 CountedBufferCountOffset(int32 capacity) noexcept {
    return (int64(capacity) | 1) + 1;
}
// The size of a buffer of capacity units, in units.
constexpr int64 CountedBufferUnits(int32 capacity) noexcept {
    return CountedBufferCountOffset(capacity) + 2;
}

// Adds text[from, to) to pieces by the splitting rules: trimmed of U+0020 with trim, empty only with keepEmpty.
inline void AddPiece(std::vector<VString>& pieces, const UniChar* text, int32 from, int32 to, bool keepEmpty,
                     bool trim) {
    VString piece;
    piece.FromUniString(text + from, to - from);
    if (trim) piece.TrimUniChar(u' ');
    if (!piece.IsEmpty() || keepEmpty) pieces.push_back(std::move(piece));
}

} // namespace vela::Private
