// Internal to the text converters: the generated tables of the Mac sets that ICU does not carry.
#pragma once

#include "core/VTypes.h"

namespace vela {

struct MacTextTable {
    // What one byte of the upper half decodes to: one character, or a short sequence.
    struct Decoding {
        UniChar units[3];
        uint8 count;
    };
    // A character beyond ASCII and the byte that writes it.
    struct Encoding {
        UniChar unit;
        uint8 byte;
    };
    Decoding high[128];
    // Sorted by unit; the unused slots at the end hold unit 0.
    Encoding encodings[128];
};

extern const MacTextTable kMacArabicTable;
extern const MacTextTable kMacHebrewTable;

} // namespace vela
