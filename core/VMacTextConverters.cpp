/*
 * Converts between UTF-16 and single-byte Mac sets described by a MacTextTable. Bytes below 0x80
 * pass through as ASCII, and each upper byte maps to up to three UTF-16 units taken from the
 * table's high half. Decoding copies a byte's units whole or stops. Encoding first tries the
 * multi-unit decodings as sequences, then a binary search over the sorted single-unit encodings,
 * and writes '?' for anything else. Both Convert members report what they consumed and produced,
 * and answer true.
 */
#include "core/VMacTextConverters.h"

#include "core/VMacTextTables.h"

#include <algorithm>
#include <cstring>

namespace vela {

namespace {
constexpr uint8 kSubstitute = '?';
}

bool VToUnicodeConverter_MacTable::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                           UniChar* destination, int32 destinationUnits, int32* unitsProduced) {
    const auto* in = static_cast<const uint8*>(source);
    size_t read = 0;
    int32 written = 0;
    // A null source consumes nothing. The loop stops at the first byte whose units do not all fit,
    // so a sequence is never split and bytesConsumed tells where to resume.
    for (; in != nullptr && read < sourceBytes; ++read) {
        uint8 byte = in[read];
        if (byte < 0x80) {
            if (written == destinationUnits) break;
            destination[written++] = UniChar(byte);
            continue;
        }
        const MacTextTable::Decoding& decoding = fTable.high[byte - 0x80];
        if (destinationUnits - written < decoding.count) break;
        std::copy_n(decoding.units, decoding.count, destination + written);
        written += decoding.count;
    }
    if (bytesConsumed != nullptr) *bytesConsumed = read;
    if (unitsProduced != nullptr) *unitsProduced = written;
    return true;
}

VFromUnicodeConverter_MacTable::VFromUnicodeConverter_MacTable(const MacTextTable& table) noexcept : fTable(table) {
    // Counts the used encodings. The table is sorted with unit-0 slots at the end, so the binary
    // search in _Encode covers only the used prefix.
    while (fEncodingCount < std::size(table.encodings) && table.encodings[fEncodingCount].unit != 0)
        ++fEncodingCount;
}

uint8 VFromUnicodeConverter_MacTable::_Encode(const UniChar* source, int32* units) const noexcept {
    if (source[0] < 0x80) {
        *units = 1;
        return uint8(source[0]);
    }
    // Multi-unit decodings are tried first, and only those that fit within the *units left, so
    // such a sequence is written back as its single byte; the lowest byte wins when two match.
    // One-unit characters are looked up in the encodings instead.
    for (size_t index = 0; index < std::size(fTable.high); ++index) {
        const MacTextTable::Decoding& decoding = fTable.high[index];
        if (decoding.count > 1 && decoding.count <= *units &&
            std::equal(decoding.units, decoding.units + decoding.count, source)) {
            *units = decoding.count;
            return uint8(0x80 + index);
        }
    }
    *units = 1;
    const MacTextTable::Encoding* end = fTable.encodings + fEncodingCount;
    const MacTextTable::Encoding* found =
        std::lower_bound(fTable.encodings, end, source[0],
                         [](const MacTextTable::Encoding& encoding, UniChar unit) { return encoding.unit < unit; });
    return found != end && found->unit == source[0] ? found->byte : kSubstitute;
}

bool VFromUnicodeConverter_MacTable::Convert(const UniChar* source, int32 sourceUnits, int32* unitsConsumed,
                                             void* destination, size_t destinationBytes, size_t* bytesProduced) {
    auto* out = static_cast<uint8*>(destination);
    int32 read = 0;
    size_t written = 0;
    // A null destination only counts: each byte is computed but not stored, so bytesProduced gives
    // the size the text needs.
    while (source != nullptr && read < sourceUnits && (out == nullptr || written < destinationBytes)) {
        int32 units = sourceUnits - read;
        uint8 byte = _Encode(source + read, &units);
        if (out != nullptr) out[written] = byte;
        ++written;
        read += units;
    }
    if (unitsConsumed != nullptr) *unitsConsumed = read;
    if (bytesProduced != nullptr) *bytesProduced = written;
    return true;
}

} // namespace vela
