/*
 * Keeps an object's properties in insertion order in a vector and, once there are more than
 * kIndexThreshold of them, adds an open-addressed hash index whose slots hold position + 1 and are
 * probed linearly. Removal either erases at once and refills the index, or leaves an
 * undefined-valued gap that is taken out of the index by moving later entries back, until
 * CompactGaps erases all gaps and refills it. The hash keys are made once per process.
 */
#include "json/VJSONPropertyMap.h"

#include "core/VString.h"

#include <chrono>
#include <random>

namespace vela {

// Each word joins two 32-bit draws; if the random device throws, a mix of the clock and a stack
// address, stepped per word, gives four different words instead.
VJSONPropertyMap::HashKeys VJSONPropertyMap::_MakeHashKeys() noexcept {
    uint64 words[4] = {};
    try {
        std::random_device source;
        for (uint64& word : words)
            word = (uint64(source()) << 32) ^ uint64(source());
    } catch (...) {
        // No random source: the clock and the address layout still differ from run to run.
        uint64 mixed = uint64(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       uint64(reinterpret_cast<uintptr_t>(&words));
        for (uint64& word : words) {
            mixed = (mixed ^ (mixed >> 31)) * 0x9E3779B97F4A7C15ull + 0xBF58476D1CE4E5B9ull;
            word = mixed;
        }
    }
    return {words[0], words[1], words[2], words[3]};
}

VJSONPropertyMap::Property& VJSONPropertyMap::Append(VJSONPropertyName&& name, uint32 hash, VJSONValue&& value) {
    if (fProperties.size() == fProperties.capacity()) {
        // Small objects grow 4 properties at a time (little room left unused), larger ones by half.
        size_t size = fProperties.size();
        // Example: 0 reserves 4, 12 reserves 16, 20 reserves 30.
        fProperties.reserve(size < 16 ? size + 4 : size + size / 2);
    }
    size_t count = fProperties.size() + 1;
    // The index is built when the 17th property arrives, or grown when it would become more than
    // half full: for 64 slots, the 33rd property triggers a 128-slot rebuild.
    if (count > kIndexThreshold && (fIndex == nullptr || count * 2 > size_t(fIndexMask) + 1)) {
        fProperties.emplace_back(std::move(name), hash, std::move(value));
        try {
            _RebuildIndex();
        } catch (...) {
            Property& added = fProperties.back();
            name = std::move(added.fName);
            value = std::move(added.fValue);
            fProperties.pop_back();
            throw;
        }
        return fProperties.back();
    }
    fProperties.emplace_back(std::move(name), hash, std::move(value));
    if (fIndex != nullptr) _InsertIntoIndex(hash, uint32(count - 1));
    return fProperties.back();
}

void VJSONPropertyMap::RemoveAt(size_t index, VJSONValue& removed) {
    // Erasing shifts later positions, so every index entry after index is stale until the refill.
    removed = std::move(fProperties[index].fValue);
    fProperties.erase(fProperties.begin() + std::ptrdiff_t(index));
    // Positions after index moved.
    _RefillIndexAfterRemovals();
}

std::atomic<int64> VJSONPropertyMap::sIndexSlotWrites{0};

void VJSONPropertyMap::RemoveLeavingGap(size_t index, VJSONValue& removed) noexcept {
    removed = std::move(fProperties[index].fValue);
    // A moved-from value need not be undefined; setting it explicitly is what makes the place a
    // gap.
    fProperties[index].fValue = VJSONValue();
    if (fIndex != nullptr) _EraseFromIndex(uint32(index));
}

void VJSONPropertyMap::CompactGaps() noexcept {
    size_t before = fProperties.size();
    std::erase_if(fProperties, [](const Property& property) { return property.fValue.IsUndefined(); });
    if (fProperties.size() != before) _RefillIndexAfterRemovals();
}

void VJSONPropertyMap::_RefillIndexAfterRemovals() noexcept {
    if (fProperties.size() <= kIndexThreshold) {
        fIndex.reset();
        fIndexMask = 0;
        return;
    }
    // Fewer properties than the index was made for: refilling it at its size cannot fail.
    std::fill(fIndex.get(), fIndex.get() + fIndexMask + 1, 0u);
    _FillIndex();
}

void VJSONPropertyMap::TakeAll(std::vector<Property>& out) noexcept {
    out = std::move(fProperties);
    fProperties = std::vector<Property>();
    fIndex.reset();
    fIndexMask = 0;
}

void VJSONPropertyMap::_RebuildIndex() {
    // Example: 17 properties need 34 slots, so 16 doubles to 64.
    size_t slots = 16;
    while (slots < fProperties.size() * 2)
        slots *= 2;
    fIndex = std::make_unique<uint32[]>(slots); // zero-filled
    fIndexMask = uint32(slots - 1);
    _FillIndex();
}

void VJSONPropertyMap::_FillIndex() noexcept {
    for (size_t i = 0; i < fProperties.size(); ++i) {
        if (!_IsGap(fProperties[i])) _InsertIntoIndex(fProperties[i].fHash, uint32(i));
    }
}

void VJSONPropertyMap::_InsertIntoIndex(uint32 hash, uint32 position) noexcept {
    uint32 slot = hash & fIndexMask;
    while (fIndex[slot] != 0)
        slot = (slot + 1) & fIndexMask;
    fIndex[slot] = position + 1;
#ifdef VELA_TEST_SEAMS
    sIndexSlotWrites.fetch_add(1, std::memory_order_relaxed);
#endif
}

// Open addressing without markers of deleted slots: the entries after the freed slot that would no longer be
// reached move back into it.
void VJSONPropertyMap::_EraseFromIndex(uint32 position) noexcept {
    uint32 hole = fProperties[position].fHash & fIndexMask;
    // Starts at the home slot; the entry is always present, since only indexed non-gap positions
    // are erased.
    while (fIndex[hole] != position + 1)
        hole = (hole + 1) & fIndexMask;
    for (uint32 next = (hole + 1) & fIndexMask; fIndex[next] != 0; next = (next + 1) & fIndexMask) {
        uint32 home = fProperties[fIndex[next] - 1].fHash & fIndexMask;
        // An entry moves back only if its home slot is not cyclically between hole and next.
        // Example with mask 15, hole 3, next 5: home 4 gives 1 < 2 and it stays; home 2 gives 3 >=
        // 2 and it moves.
        if (((next - home) & fIndexMask) >= ((next - hole) & fIndexMask)) {
            fIndex[hole] = fIndex[next];
            hole = next;
        }
    }
    fIndex[hole] = 0;
#ifdef VELA_TEST_SEAMS
    sIndexSlotWrites.fetch_add(1, std::memory_order_relaxed);
#endif
}

} // namespace vela
