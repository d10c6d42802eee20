/*
 * Keeps a process-wide table that maps each 16-bit true kind to the descriptor of that kind, and
 * gives VValue, VValueSingle and VValueInfo their base behaviour. Each descriptor registers itself
 * when constructed and unregisters when destroyed. Readers look kinds up in a table of atomic
 * pointers without a lock, while writers take turns through a mutex-guarded list of the live
 * descriptors for each kind. NewValueFromValueKind and ConvertTo build values from a kind through
 * that table. The base comparison and storage hooks answer neutral results (equal, zero bytes,
 * data unchanged) for concrete kinds to override, and the JSON helpers turn singles into values a
 * JSON scalar can carry.
 */
#include "values/VValue.h"

#include "core/VError.h"
#include "core/VString.h"
#include "values/VArrayBlob.h"
#include "values/VArrayImage.h"
#include "values/VArrayString.h"
#include "values/VArrayValues.h"
#include "values/VBlob.h"
#include "values/VDuration.h"
#include "values/VEmpty.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"
#include "values/VValueInfo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace vela {

namespace {

// One slot per 16-bit kind: lookups from any task never meet a container being changed.
std::array<std::atomic<const VValueInfo*>, 65536>& Registry() noexcept {
    // Value-initialised, so every slot starts null and a kind nobody registered answers null; the
    // index is the 16-bit true kind, so every kind has a slot and no bounds check is needed.
    static std::array<std::atomic<const VValueInfo*>, 65536> sRegistry{};
    return sRegistry;
}

// Kind of the descriptor the base VValue answers; ValueInfoFromValueKind makes sure that
// descriptor exists before reading its slot.
constexpr uint16 kDefaultKind = 65535;

// Kinds register as their descriptors are constructed; a static link keeps only the objects something names, so
// the registry names every built-in descriptor: a value read by kind alone (from a stream or a bag) is then
// always known.
[[gnu::used]] const VValueInfo* const kBuiltInKinds[] = {
    &VBoolean::sInfo,    &VByte::sInfo,         &VWord::sInfo,      &VLong::sInfo,          &VLong8::sInfo,
    &VReal::sInfo,       &VTime::sInfo,         &VDuration::sInfo,  &VBlob::sInfo,          &VUUID::sInfo,
    &VValueBag::sInfo,   &VArrayBoolean::sInfo, &VArrayByte::sInfo, &VArrayWord::sInfo,     &VArrayLong::sInfo,
    &VArrayLong8::sInfo, &VArrayReal::sInfo,    &VArrayTime::sInfo, &VArrayDuration::sInfo, &VArrayString::sInfo,
    &VArrayBlob::sInfo,  &VArrayImage::sInfo,
};

// Descriptor answered by VEmpty::GetValueInfo, built with the other statics of this file.
const VEmpty_info sEmptyInfo;

} // namespace

// ---- VValue

void VValue::_ChangeNull(bool null) {
    // Only the null bit changes, and the hook runs after it is set, so DoNullChanged sees the new
    // state.
    fFlags = null ? (fFlags | kNullFlag) : (fFlags & ~kNullFlag);
    DoNullChanged();
    // Any null change dirties the value, but DoDirtyChanged runs only when the dirty bit actually
    // flips, so a value that is already dirty gets one hook call, not two.
    if (!IsDirty()) {
        fFlags |= kDirtyFlag;
        DoDirtyChanged();
    }
}

void VValue::SetDirty(bool dirty) {
    // Setting the current state does nothing, so DoDirtyChanged fires only on a real change.
    if (IsDirty() == dirty) return;
    fFlags = dirty ? (fFlags | kDirtyFlag) : (fFlags & ~kDirtyFlag);
    DoDirtyChanged();
}

namespace {
// The descriptor of kind 65535, made and registered by the first call that needs it.
const VValueInfo* DefaultValueInfo() {
    // A function-local static, so the descriptor exists before first use whatever the order of
    // static construction; its constructor registers kind 65535.
    static const VValueInfo_default<VEmpty, kDefaultKind> sDefaultInfo;
    return &sDefaultInfo;
}
} // namespace

// Concrete kinds override this; a class that does not answers the default descriptor.
const VValueInfo* VValue::GetValueInfo() const {
    return DefaultValueInfo();
}

// Both kind getters read the descriptor; the registry is keyed by the true kind, and the plain
// kind can differ when a descriptor was built with two kinds.
uint16 VValue::GetValueKind() const {
    return GetValueInfo()->GetKind();
}

uint16 VValue::GetTrueValueKind() const {
    return GetValueInfo()->GetTrueKind();
}

// Raises the error and also returns it, so callers that only check the result still see the
// failure.
VError VValue::FromJSONString(const VString&, uint32) {
    _ThrowError(VE_UNIMPLEMENTED);
    return VE_UNIMPLEMENTED;
}

VError VValue::GetJSONString(VString&, uint32) const {
    _ThrowError(VE_UNIMPLEMENTED);
    return VE_UNIMPLEMENTED;
}

// Base comparisons find any two values equal; the Equal variants are derived from Compare, so a
// kind that overrides only Compare gets a matching Equal.
CompareResult VValue::CompareToSameKindWithOptions(const VValue*, const VCompareOptions&) const {
    return CR_EQUAL;
}
bool VValue::EqualToSameKindWithOptions(const VValue* other, const VCompareOptions& options) const {
    return CompareToSameKindWithOptions(other, options) == CR_EQUAL;
}
CompareResult VValue::CompareToSameKindPtrWithOptions(const void*, const VCompareOptions&) const {
    return CR_EQUAL;
}
bool VValue::EqualToSameKindPtrWithOptions(const void* data, const VCompareOptions& options) const {
    return CompareToSameKindPtrWithOptions(data, options) == CR_EQUAL;
}
// Inverts this-against-data into data-against-this: CR_SMALLER becomes CR_BIGGER, and CR_EQUAL
// stays.
CompareResult VValue::Swap_CompareToSameKindPtrWithOptions(const void* data, const VCompareOptions& options) const {
    return InvertCompResult(CompareToSameKindPtrWithOptions(data, options));
}

CompareResult VValue::CompareToSameKind(const VValue*, bool) const {
    return CR_EQUAL;
}
// Without a kind-specific begins-with rule, the prefix comparison is the full comparison.
CompareResult VValue::CompareBeginingToSameKind(const VValue* other, bool diacritical) const {
    return CompareToSameKind(other, diacritical);
}
bool VValue::EqualToSameKind(const VValue* other, bool diacritical) const {
    return CompareToSameKind(other, diacritical) == CR_EQUAL;
}
bool VValue::FromValueSameKind(const VValue*) {
    return false;
}
CompareResult VValue::CompareToSameKindPtr(const void*, bool) const {
    return CR_EQUAL;
}
CompareResult VValue::Swap_CompareToSameKindPtr(const void* data, bool diacritical) const {
    return InvertCompResult(CompareToSameKindPtr(data, diacritical));
}
CompareResult VValue::CompareBeginingToSameKindPtr(const void* data, bool diacritical) const {
    return CompareToSameKindPtr(data, diacritical);
}
CompareResult VValue::IsTheBeginingToSameKindPtr(const void* data, bool diacritical) const {
    return CompareToSameKindPtr(data, diacritical);
}
bool VValue::EqualToSameKindPtr(const void* data, bool diacritical) const {
    return CompareToSameKindPtr(data, diacritical) == CR_EQUAL;
}
// The _Like forms fall back to the plain comparisons until a kind defines its own pattern rule.
CompareResult VValue::CompareToSameKind_Like(const VValue* other, bool diacritical) const {
    return CompareToSameKind(other, diacritical);
}
CompareResult VValue::CompareBeginingToSameKind_Like(const VValue* other, bool diacritical) const {
    return CompareBeginingToSameKind(other, diacritical);
}
bool VValue::EqualToSameKind_Like(const VValue* other, bool diacritical) const {
    return EqualToSameKind(other, diacritical);
}
CompareResult VValue::CompareToSameKindPtr_Like(const void* data, bool diacritical) const {
    return CompareToSameKindPtr(data, diacritical);
}
CompareResult VValue::Swap_CompareToSameKindPtr_Like(const void* data, bool diacritical) const {
    return InvertCompResult(CompareToSameKindPtr(data, diacritical));
}
CompareResult VValue::CompareBeginingToSameKindPtr_Like(const void* data, bool diacritical) const {
    return CompareBeginingToSameKindPtr(data, diacritical);
}
CompareResult VValue::IsTheBeginingToSameKindPtr_Like(const void* data, bool diacritical) const {
    return IsTheBeginingToSameKindPtr(data, diacritical);
}
bool VValue::EqualToSameKindPtr_Like(const void* data, bool diacritical) const {
    return EqualToSameKindPtr(data, diacritical);
}
bool VValue::Swap_EqualToSameKindPtr_Like(const void* data, bool diacritical) const {
    return EqualToSameKindPtr(data, diacritical);
}

// Reads nothing and returns data unchanged, so a caller walking a buffer by the returned pointer
// does not advance past a kind that keeps this.
const void* VValue::LoadFromPtr(const void* data, bool) {
    return data;
}
void* VValue::WriteToPtr(void* data, bool, size_t) const {
    return data;
}
// Zero bytes means the base has no stored form; the two sizes below ask with limit 0, meaning no
// limit.
size_t VValue::GetSpace(size_t) const {
    return 0;
}
size_t VValue::GetFullSpaceOnDisk() const {
    return GetSpace(0);
}

size_t VValue::GetStreamSpace() const {
    return GetSpace(0);
}

// Ignores the flag and makes a plain Clone.
VValue* VValue::FullyClone(bool) const {
    return Clone();
}

// ---- Registry

namespace {
// The descriptors alive for each kind, oldest first: when the newest goes, the kind falls back to the one before
// it, so a short-lived second descriptor never leaves a built-in kind unknown. Readers use the atomic table only.
struct LiveDescriptors {
    // Guards byKind and orders every store into the registry, so registering and unregistering
    // never interleave on one kind.
    std::mutex mutex;
    std::unordered_map<uint16, std::vector<const VValueInfo*>> byKind;
};

LiveDescriptors& Live() noexcept {
    // Never destroyed: static descriptors unregister during exit, after ordinary statics may be gone.
    alignas(LiveDescriptors) static unsigned char storage[sizeof(LiveDescriptors)];
    // Built in raw static storage and never destroyed, so it stays usable while static descriptors
    // unregister during exit.
    static LiveDescriptors* live = new (storage) LiveDescriptors;
    return *live;
}
} // namespace

void VValue::RegisterValueInfo(const VValueInfo* info) noexcept {
    if (info == nullptr) return;
    LiveDescriptors& live = Live();
    std::lock_guard lock(live.mutex);
    try {
        // Appended last, so the newest registration sits at the back, ready to be restored when a
        // newer one goes.
        live.byKind[info->GetTrueKind()].push_back(info);
    } catch (...) {
        // Without memory the kind still answers this descriptor; only the fall-back is lost.
    }
    // Stored even if the append failed; release pairs with the acquire load in
    // ValueInfoFromValueKind so a reader sees a fully built descriptor. Example: registering A,
    // then B for one kind leaves the slot at B and the list at A, B.
    Registry()[info->GetTrueKind()].store(info, std::memory_order_release);
}

void VValue::UnregisterValueInfo(const VValueInfo* info) noexcept {
    if (info == nullptr) return;
    LiveDescriptors& live = Live();
    std::lock_guard lock(live.mutex);
    const VValueInfo* previous = nullptr;
    if (auto found = live.byKind.find(info->GetTrueKind()); found != live.byKind.end()) {
        // Removes every entry equal to info; whatever remains at the back is the newest descriptor
        // still alive.
        std::erase(found->second, info);
        if (!found->second.empty()) previous = found->second.back();
    }
    // Only while the kind still names this descriptor: a newer one stays in place.
    const VValueInfo* expected = info;
    // Continuing the example: removing B restores A, while removing A first leaves the list at B
    // and the exchange fails because the slot still holds B, so B stays.
    Registry()[info->GetTrueKind()].compare_exchange_strong(expected, previous, std::memory_order_acq_rel);
}

const VValueInfo* VValue::ValueInfoFromValueKind(uint16 kind) noexcept {
    // Touches the lazy default descriptor first so its slot is filled before it is read.
    if (kind == kDefaultKind) DefaultValueInfo();
    return Registry()[kind].load(std::memory_order_acquire);
}

VValue* VValue::NewValueFromValueKind(uint16 kind) {
    const VValueInfo* info = ValueInfoFromValueKind(kind);
    // Generate is asked only of a registered kind; an unknown kind answers null without raising.
    return info != nullptr ? info->Generate() : nullptr;
}

// ---- VValueInfo

VValueInfo::VValueInfo(uint16 kind) : VValueInfo(kind, kind) {}

// The kind fields are set in the initialiser list, before the body registers this descriptor under
// its true kind; the one-argument constructor uses the same kind for both.
VValueInfo::VValueInfo(uint16 kind, uint16 trueKind) : fKind(kind), fTrueKind(trueKind) {
    VValue::RegisterValueInfo(this);
}

// Unregistering here keeps the registry from naming a destroyed descriptor, unless a newer one for
// the kind has already taken the slot.
VValueInfo::~VValueInfo() {
    VValue::UnregisterValueInfo(this);
}

// Base comparisons of raw data answer equal for any input.
CompareResult VValueInfo::CompareTwoPtrToData(const void*, const void*, bool) const {
    return CR_EQUAL;
}
CompareResult VValueInfo::CompareTwoPtrToDataBegining(const void*, const void*, bool) const {
    return CR_EQUAL;
}
CompareResult VValueInfo::CompareTwoPtrToDataWithOptions(const void*, const void*, const VCompareOptions&) const {
    return CR_EQUAL;
}

// ---- VValueSingle

VError VValueSingle::FromJSONString(const VString& json, uint32) {
    // Goes through the text form and always answers VE_OK, whether or not FromString could use the
    // text.
    FromString(json);
    return VE_OK;
}

VError VValueSingle::GetJSONString(VString& json, uint32) const {
    GetString(json);
    return VE_OK;
}

// length is in bytes on entry and on exit; nothing is written when the buffer is missing or empty,
// or the process object is gone.
CharSet VValueSingle::DebugDump(char* buffer, int& length) const {
    if (buffer == nullptr || length <= 0 || !ProcessObjectExists()) {
        length = 0;
        return VTC_UTF_16;
    }
    VString text;
    GetString(text);
    // Copies whole UTF-16 units only, with no terminator: with length 9 and a 10-unit text, 4
    // units are copied and length becomes 8.
    const int units = std::min(text.GetLength(), length / int(sizeof(UniChar)));
    if (units > 0) std::memcpy(buffer, text.GetCPointer(), size_t(units) * sizeof(UniChar));
    length = units * int(sizeof(UniChar));
    return VTC_UTF_16;
}

void VValueSingle::GetString(VString& out) const {
    // The base getters clear out, so kinds without a text form produce empty JSON and XML text.
    out.Clear();
}
void VValueSingle::GetVUUID(VUUID& out) const {
    out.Clear();
}
void VValueSingle::GetValue(VValueSingle& out) const {
    out.Clear();
}
void VValueSingle::GetXMLString(VString& out, uint32) const {
    GetString(out);
}
bool VValueSingle::FromXMLString(const VString& xml) {
    FromString(xml);
    return true;
}

VValueSingle* VValueSingle::ConvertTo(uint16 kind) const {
    VValue* value = NewValueFromValueKind(kind);
    if (value == nullptr) return nullptr;
    // A kind that exists but does not hold one datum is deleted here, so the caller never receives
    // it.
    VValueSingle* single = value->IsVValueSingle();
    if (single == nullptr) {
        delete value;
        return nullptr;
    }
    // The null flag is copied after filling because concrete setters end with _SetValueChanged,
    // which clears it.
    GetValue(*single);
    single->SetNull(IsNull());
    return single;
}

int32 VValueSingle::ValueKindToJsonType(uint16 kind) noexcept {
    // Kinds not listed here, the integer kinds among them, map to 0.
    switch (kind) {
    case 1:
        return 2; // true
    case 6:
        return 4; // number
    case 8:
        return 8; // time
    case 10:
        return 3; // string
    default:
        return 0; // null, the integer kinds included
    }
}

VValueSingle* VValueSingle::ConvertVValueToJSONScalar(const VValueSingle& value, bool durationInMilliseconds) {
    switch (value.GetValueKind()) {
    // The integer kinds and the other numeric kinds (7, 16): JSON knows numbers only.
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 16: {
        // The number is read through GetReal and the null flag is carried over, so a null integer
        // gives a null number.
        auto* real = new VReal(value.GetReal());
        real->SetNull(value.IsNull());
        return real;
    }
    // Identifiers (13) and the other kinds that JSON carries as text.
    case 13:
    case 14:
    case 17:
    case 19:
    case 20: {
        auto* text = new VString;
        // The text comes from the string's own FromValue conversion of the value.
        text->FromValue(value);
        return text;
    }
    case VDuration::kKind: {
        auto* real = new VReal;
        // Read as milliseconds; without durationInMilliseconds it is divided by 1000, so 1500
        // gives 1.5.
        const double milliseconds = double(value.GetLong8OrMilliSeconds());
        // A null duration gives a null number rather than zero.
        if (value.IsNull())
            real->SetNull(true);
        else
            real->FromReal(durationInMilliseconds ? milliseconds : milliseconds / 1000.0);
        return real;
    }
    default: {
        // Any other kind is copied as it stands; a clone that is not a single datum is deleted and
        // null is answered.
        VValue* clone = value.Clone();
        if (clone == nullptr) return nullptr;
        VValueSingle* single = clone->IsVValueSingle();
        if (single == nullptr) delete clone;
        return single;
    }
    }
}

// ---- VEmpty

const VValueInfo* VEmpty::GetValueInfo() const {
    return &sEmptyInfo;
}

} // namespace vela
