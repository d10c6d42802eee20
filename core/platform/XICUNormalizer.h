#pragma once

#include "core/VString.h"

#include <array>

namespace vela {

// Rewrites text in Unicode canonical composition (NFC, compose true) or decomposition (NFD) through ICU. Text
// already in that form is left as it is; when ICU fails or memory runs out the text is unchanged.
void XICUNormalizeCanonical(VString& text, bool compose) noexcept;

// Tells which code points NFC leaves alone. Code points below kFirstComposing are in NFC and compose with nothing
// before them; from there up, a code point is asked about through ICU (NFC-inert: unchanged, and no neighbour
// changes with it), and the last ones found inert are remembered, since a text repeats few. Text whose every code
// point is either kind is in NFC.
class XICUInertCodePoints {
public:
    static constexpr UniChar kFirstComposing = 0x300;

    bool IsInert(char32_t c) noexcept {
        if ((c < kFirstComposing) | (fKnown[c % fKnown.size()] == c)) [[likely]]
            return true;
        return _Ask(c);
    }

private:
    bool _Ask(char32_t c) noexcept;

    std::array<char32_t, 64> fKnown{}; // by the low bits; 0, below kFirstComposing, marks a free place
};

} // namespace vela
