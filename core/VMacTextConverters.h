// Internal to the text converters: Mac Arabic and Mac Hebrew, built on our own tables since ICU has none.
#pragma once

#include "core/VTextConverter.h"

namespace vela {

struct MacTextTable;

// ASCII below 0x80, the table above; a byte never fails to decode.
class VToUnicodeConverter_MacTable : public VToUnicodeConverter {
public:
    explicit VToUnicodeConverter_MacTable(const MacTextTable& table) noexcept : fTable(table) {}
    bool Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed, UniChar* destination,
                 int32 destinationUnits, int32* unitsProduced) override;
    int32 GetCharSize() const override { return 1; }

private:
    const MacTextTable& fTable;
};

// A sequence that a byte decodes to is written back as that byte; a character the set lacks becomes '?', as
// the other converters substitute.
class VFromUnicodeConverter_MacTable : public VFromUnicodeConverter {
public:
    explicit VFromUnicodeConverter_MacTable(const MacTextTable& table) noexcept;
    bool Convert(const UniChar* source, int32 sourceUnits, int32* unitsConsumed, void* destination,
                 size_t destinationBytes, size_t* bytesProduced) override;
    int32 GetCharSize() const override { return 1; }

private:
    // The byte for the text at source (*units long on entry, the units it takes on return).
    uint8 _Encode(const UniChar* source, int32* units) const noexcept;

    const MacTextTable& fTable;
    size_t fEncodingCount = 0;
};

} // namespace vela
