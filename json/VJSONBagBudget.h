// Internal header: the bound on the bags made from JSON object graphs, used by the bag readers of JSON.
#pragma once

#include "core/VError.h"
#include "core/VTypes.h"

#include <algorithm>
#include <cstdint>

namespace vela {

class VJSONValue;
class VValueBag;

// A graph may hold one object in several places (a binary JSON text shares objects by reference), and a bag tree
// holds a copy in each: a chain of objects each holding the next twice is a few bytes per link and doubles the
// tree at every link. What may still be made: bags, and bytes of names and values (for each member of an object,
// whether it becomes an attribute, a child or a list, kEntryBytes and two per unit of its name; two per unit of
// each string).
struct VJSONBagBudget {
    // The bags that the binary objects of one JSON text make: 2 per unit of the text, or kMinBags when more, and 8
    // bytes per unit, or kMinBytes when more. Without sharing a text makes at most 3 bags per 4 units and 2 bytes
    // per unit (the Base64 of one-byte array items, of members of three bytes).
    static constexpr uint64 kMinBags = uint64(4) * 1024;
    static constexpr uint64 kBagsPerUnit = 2;
    static constexpr uint64 kMinBytes = uint64(1) * 1024 * 1024;
    static constexpr uint64 kBytesPerUnit = 8;
    // A graph given as such (VValueBag::FromJSONValue) makes at most kGraphCopies times its own tree, where each
    // object and array counts once, or the minimums when more.
    static constexpr uint64 kGraphCopies = 4;
    static constexpr uint64 kEntryBytes = 8;

    static VJSONBagBudget ForText(uint64 units) noexcept {
        return {Scaled(units, kBagsPerUnit, kMinBags), Scaled(units, kBytesPerUnit, kMinBytes)};
    }
    static VJSONBagBudget ForGraph(uint64 ownBags, uint64 ownBytes) noexcept {
        return {Scaled(ownBags, kGraphCopies, kMinBags), Scaled(ownBytes, kGraphCopies, kMinBytes)};
    }
    // count times factor, or least when more; saturates.
    static uint64 Scaled(uint64 count, uint64 factor, uint64 least) noexcept {
        return std::max(least, count > UINT64_MAX / factor ? UINT64_MAX : count * factor);
    }

    uint64 fBags;
    uint64 fBytes;
};

// Fills bag from the object json as VValueBag::FromJSONValue does, the tree counted against budget first and what
// is made taken from it: a tree past what is left is refused before anything is added (100, raised with a message
// that says so). A null budget allows what VJSONBagBudget::ForGraph gives the graph.
VError FillBagFromJSONGraph(VValueBag& bag, const VJSONValue& json, VJSONBagBudget* budget);

} // namespace vela
