// Internal header: the bound on the bags made from JSON object graphs, used by the bag readers of JSON.
#pragma once

#include "core/VError.h"
#include "core/VTypes.h"

#include <algorithm>
#include <atomic>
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
    static constexpr uint64 kMinBags = uint64(64) * 1024;
    static constexpr uint64 kBagsPerUnit = 2;
    static constexpr uint64 kMinBytes = uint64(16) * 1024 * 1024;
    static constexpr uint64 kBytesPerUnit = 8;
    // A graph given as such (VValueBag::FromJSONValue) makes its own tree, where each object and array counts
    // once, and at most kCopyBags bags and kCopyBytes bytes more in the copies of what it shares. Its own tree is
    // as large as the graph its caller already holds, and reads whatever its size, as its text does; the copies are
    // what a few shared objects multiply. A bag of one member takes some 850 bytes, so the ceiling stays within
    // hundreds of MB, and holds an ordinary document in hundreds of places: a timeline of 100 statuses (600 KB of
    // text, 1,600 bags, 2.2 MB as bags) in more than 300.
    static constexpr uint64 kCopyBags = uint64(512) * 1024;
    static constexpr uint64 kCopyBytes = uint64(256) * 1024 * 1024;
    static constexpr uint64 kEntryBytes = 8;

    // Test builds only (VELA_TEST_SEAMS): while not 0, they stand for kMinBags and kCopyBags, and for kMinBytes and
    // kCopyBytes, so that a fuzz target's runs keep within its time limit.
    static std::atomic<uint64> sFixedBags;
    static std::atomic<uint64> sFixedBytes;

    static VJSONBagBudget ForText(uint64 units) noexcept {
        return {Scaled(units, kBagsPerUnit, Fixed(sFixedBags, kMinBags)),
                Scaled(units, kBytesPerUnit, Fixed(sFixedBytes, kMinBytes))};
    }
    static VJSONBagBudget ForGraph(uint64 ownBags, uint64 ownBytes) noexcept {
        return {Sum(ownBags, Fixed(sFixedBags, kCopyBags)), Sum(ownBytes, Fixed(sFixedBytes, kCopyBytes))};
    }
    // count times factor, or least when more; saturates.
    static uint64 Scaled(uint64 count, uint64 factor, uint64 least) noexcept {
        return std::max(least, count > UINT64_MAX / factor ? UINT64_MAX : count * factor);
    }
    // a + b; saturates.
    static uint64 Sum(uint64 a, uint64 b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
    // The fixed allowance, or what a test set in its place.
    static uint64 Fixed([[maybe_unused]] const std::atomic<uint64>& forTests, uint64 allowance) noexcept {
#ifdef VELA_TEST_SEAMS
        if (const uint64 set = forTests.load(std::memory_order_relaxed); set != 0) return set;
#endif
        return allowance;
    }

    uint64 fBags;
    uint64 fBytes;
};

// Fills bag from the object json as VValueBag::FromJSONValue does, the tree counted against budget first and what
// is made taken from it: a tree past what is left is refused before anything is added (100, raised with a message
// that says so). A null budget allows what VJSONBagBudget::ForGraph gives the graph.
VError FillBagFromJSONGraph(VValueBag& bag, const VJSONValue& json, VJSONBagBudget* budget);

} // namespace vela
