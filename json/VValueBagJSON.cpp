// The exchange between bags and the JSON model (VValueBag::FromJSONValue and GetJSONValue), and bags read from
// JSON text (FromJSONString).
#include "values/VValueBag.h"

#include "core/VRefPtr.h"
#include "core/VString.h"
#include "values/VBagArray.h"
#include "values/VBagMarkers.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VStoredData.h"
#include "json/VJSONArray.h"
#include "json/VJSONBagBudget.h"
#include "json/VJSONErrors.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONPropertyIterator.h"
#include "json/VJSONValue.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace vela {

std::atomic<uint64> VJSONBagBudget::sFixedBags{0};
std::atomic<uint64> VJSONBagBudget::sFixedBytes{0};

namespace {

using namespace VBagMarkers;

constexpr uint32 kSingleChildAsObject = 32;
// The options the bag writer gives its values.
constexpr uint32 kValueJSONOptions = 513;
// The bag option that selects the marked date form.
constexpr uint32 kBagAnyDate = 4096;

// Integral numbers that a double holds exactly become 64-bit integers, as the importer reads "42".
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

// Two bytes per unit of a string's text (VJSONBagBudget); other scalars count nothing beyond their entry.
uint64 TextBytes(const VJSONValue& value) {
    if (!value.IsString()) return 0;
    VString text;
    value.GetString(text);
    return 2 * uint64(text.GetLength());
}

// A name a bag cannot hold would become the empty name, where two such names would be one: refused in words. Only a
// name of more units than a third of a bag name's bytes can be too long, whatever its characters.
VError CheckName(const VString& name) {
    if (size_t(name.GetLength()) <= StPackedDictionaryKey::kMaxLength / 3) return VE_OK;
    const StPackedDictionaryKey key(name);
    return key.IsTooLongName(size_t(name.GetLength())) ? StPackedDictionaryKey::RefuseName(name) : VE_OK;
}

// What a member's name counts, whatever it becomes: its entry and two bytes per unit.
uint64 NameBytes(const VString& name) noexcept {
    return VJSONBagBudget::kEntryBytes + 2 * uint64(name.GetLength());
}

void SetScalar(VValueBag& bag, const StPackedDictionaryKey& key, const VJSONValue& value) {
    switch (value.GetType()) {
    case JSON_false:
    case JSON_true:
        bag.SetBool(key, value.GetBool());
        return;
    case JSON_number: {
        double number = value.GetNumber();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= kExactIntegerLimit) {
            bag.SetLong8(key, int64(number));
        } else {
            bag.SetReal(key, number);
        }
        return;
    }
    case JSON_null:
        bag.SetString(key, VString::sEmpty); // stored values keep no null flag
        return;
    default: { // strings, and dates as their text
        VString text;
        value.GetString(text);
        bag.SetString(key, text);
        return;
    }
    }
}

VError Refuse(VError error) {
    _ThrowError(error);
    return error;
}

// Makes the tree of bags of an object graph. The graph is measured first, every object and array once (the tree
// of one met again is taken as measured), so that a cycle, a tree too deep or larger than the budget allows is
// refused before anything is added. The making counts again, as the objects of a shared graph may change in
// between.
class GraphToBags {
public:
    // A null budget: what VJSONBagBudget::ForGraph allows the graph.
    explicit GraphToBags(VJSONBagBudget* budget) noexcept : fBudget(budget) {}

    VError Fill(VValueBag& bag, const VJSONObject* root);

private:
    // The tree a part of the graph becomes (counts saturate): its bags, their bytes of names and values
    // (VJSONBagBudget), and its height in objects.
    struct Tree {
        uint64 fBags = 0;
        uint64 fBytes = 0;
        int32 fHeight = 0;

        void Add(const Tree& other) noexcept {
            fBags = VJSONBagBudget::Sum(fBags, other.fBags);
            fBytes = VJSONBagBudget::Sum(fBytes, other.fBytes);
        }
    };
    // The height of an object whose measure is under way: it lies on the current path.
    static constexpr int32 kOnPath = -1;

    VError _MeasureObject(const VJSONObject* object, int32 depth, Tree& outTree);
    // The items of an array held at depth: what they add to the object that holds it.
    VError _MeasureItems(const VJSONArray* array, int32 depth, Tree& outTree);
    // Raises 100 with a message: the tree would hold needed bags (or bytes), past the allowed.
    VError _Refuse(bool bags, uint64 needed, uint64 allowed) const;
    VError _Fill(VValueBag& bag, const VJSONObject* object, int32 depth);
    VError _AddObjectChild(VValueBag& bag, const StPackedDictionaryKey& key, const VJSONObject* object, bool unique,
                           int32 depth);
    VError _AddScalarChild(VValueBag& bag, const StPackedDictionaryKey& key, const VJSONValue& item);
    VError _Spend(uint64 bags, uint64 bytes);

    VJSONBagBudget* fBudget;
    std::unordered_map<const VJSONObject*, Tree> fObjects;
    std::unordered_map<const VJSONArray*, Tree> fArrays;
    Tree fOwn;                     // the tree were every object and array held once
    VJSONBagBudget fAllowed{0, 0}; // what the making may take
    VJSONBagBudget fLeft{0, 0};    // what it may still take
};

VError GraphToBags::Fill(VValueBag& bag, const VJSONObject* root) {
    Tree tree;
    VError error = _MeasureObject(root, 0, tree);
    if (error != VE_OK) return error;
    fAllowed = fBudget != nullptr ? *fBudget : VJSONBagBudget::ForGraph(fOwn.fBags, fOwn.fBytes);
    if (tree.fBags > fAllowed.fBags) return _Refuse(true, tree.fBags, fAllowed.fBags);
    if (tree.fBytes > fAllowed.fBytes) return _Refuse(false, tree.fBytes, fAllowed.fBytes);
    fLeft = fAllowed;
    error = _Fill(bag, root, 0);
    if (fBudget != nullptr) *fBudget = fLeft;
    return error;
}

VError GraphToBags::_Refuse(bool bags, uint64 needed, uint64 allowed) const {
    const uint64 own = bags ? fOwn.fBags : fOwn.fBytes;
    const std::string message =
        "the bags made from a JSON object graph, a copy of each shared object in every place that holds it, would " +
        (bags ? "number " + std::to_string(needed) + ", more than the "
              : "hold " + std::to_string(needed) + " bytes of names and values, more than the ") +
        std::to_string(allowed) +
        (fBudget != nullptr
             ? " that the length of the JSON text allows"
             : " allowed: the " + std::to_string(own) + " of the graph with each object and array once, and " +
                   std::to_string(allowed - own) + " more for the copies of what it shares");
    _ThrowErrorWithParam(VE_MEMORY_FULL, "message", VString(message.c_str()));
    return VE_MEMORY_FULL;
}

VError GraphToBags::_MeasureObject(const VJSONObject* object, int32 depth, Tree& outTree) {
    auto [entry, added] = fObjects.try_emplace(object, Tree{0, 0, kOnPath});
    Tree& measured = entry->second; // stays in place while the table grows
    if (!added) {
        if (measured.fHeight == kOnPath) return Refuse(VE_JSON_CYCLE);
        outTree = measured;
        return depth + outTree.fHeight > kStoredDataMaxDepth ? VE_INVALID_PARAMETER : VE_OK;
    }
    if (depth > kStoredDataMaxDepth) return VE_INVALID_PARAMETER;
    Tree tree{1, 0, 0};
    Tree own{1, 0, 0}; // the bag, its names and its scalars' texts
    for (VJSONPropertyConstOrderedIterator it(object); it.IsValid(); ++it) {
        const VJSONValue value = it.GetValue();
        if (value.IsUndefined()) continue;
        if (VError error = CheckName(it.GetName()); error != VE_OK) return error;
        Tree part{0, NameBytes(it.GetName()), 0};
        own.fBytes = VJSONBagBudget::Sum(own.fBytes, part.fBytes);
        VError error = VE_OK;
        if (value.IsObject()) {
            Tree child;
            error = _MeasureObject(value.GetObjectPtr(), depth + 1, child);
            part.Add(child);
            part.fHeight = child.fHeight + 1;
        } else if (value.IsArray()) {
            Tree items;
            error = _MeasureItems(value.GetArrayPtr(), depth, items);
            part.Add(items);
            part.fHeight = items.fHeight;
        } else {
            const uint64 text = TextBytes(value);
            part.fBytes = VJSONBagBudget::Sum(part.fBytes, text);
            own.fBytes = VJSONBagBudget::Sum(own.fBytes, text);
        }
        if (error != VE_OK) return error;
        tree.Add(part);
        tree.fHeight = std::max(tree.fHeight, part.fHeight);
    }
    fOwn.Add(own);
    measured = tree;
    outTree = tree;
    return VE_OK;
}

VError GraphToBags::_MeasureItems(const VJSONArray* array, int32 depth, Tree& outTree) {
    if (auto found = fArrays.find(array); found != fArrays.end()) {
        outTree = found->second;
        return depth + outTree.fHeight > kStoredDataMaxDepth ? VE_INVALID_PARAMETER : VE_OK;
    }
    Tree tree;
    Tree own; // the scalar items' bags and texts
    for (size_t i = 0; i < array->GetCount(); ++i) {
        const VJSONValue item = array->GetAt(i);
        if (item.IsObject()) {
            Tree child;
            if (VError error = _MeasureObject(item.GetObjectPtr(), depth + 1, child); error != VE_OK) return error;
            tree.Add(child);
            tree.fHeight = std::max(tree.fHeight, child.fHeight + 1);
        } else if (!item.IsArray() && !item.IsUndefined()) { // no arrays inside arrays
            const Tree scalar{1, TextBytes(item), 0};
            tree.Add(scalar);
            own.Add(scalar);
        }
    }
    fOwn.Add(own);
    fArrays.emplace(array, tree);
    outTree = tree;
    return VE_OK;
}

VError GraphToBags::_Spend(uint64 bags, uint64 bytes) {
    // Past what was measured only when the graph changed meanwhile.
    if (bags > fLeft.fBags) return _Refuse(true, fAllowed.fBags - fLeft.fBags + bags, fAllowed.fBags);
    if (bytes > fLeft.fBytes) return _Refuse(false, fAllowed.fBytes - fLeft.fBytes + bytes, fAllowed.fBytes);
    fLeft.fBags -= bags;
    fLeft.fBytes -= bytes;
    return VE_OK;
}

// A new child bag for an object item.
VError GraphToBags::_AddObjectChild(VValueBag& bag, const StPackedDictionaryKey& key, const VJSONObject* object,
                                    bool unique, int32 depth) {
    VRefPtr<VValueBag> child = VRefPtr<VValueBag>::Adopt(new VValueBag);
    if (unique) child->SetBool(kObjectUnicName, true);
    VError error = _Fill(*child, object, depth + 1);
    if (error == VE_OK) bag.AddElement(key, child.Get());
    return error;
}

// A new child bag holding a scalar array item.
VError GraphToBags::_AddScalarChild(VValueBag& bag, const StPackedDictionaryKey& key, const VJSONValue& item) {
    VError error = _Spend(1, TextBytes(item));
    if (error != VE_OK) return error;
    VRefPtr<VValueBag> child = VRefPtr<VValueBag>::Adopt(new VValueBag);
    SetScalar(*child, kFakeArrayElementName, item);
    bag.AddElement(key, child.Get());
    return VE_OK;
}

VError GraphToBags::_Fill(VValueBag& bag, const VJSONObject* object, int32 depth) {
    if (depth > kStoredDataMaxDepth) return VE_INVALID_PARAMETER;
    VError error = _Spend(1, 0);
    for (VJSONPropertyConstOrderedIterator it(object); it.IsValid() && error == VE_OK; ++it) {
        const VString& name = it.GetName();
        const VJSONValue value = it.GetValue();
        if (value.IsUndefined()) continue;
        error = _Spend(0, NameBytes(name));
        if (error != VE_OK) break;
        const StPackedDictionaryKey key(name);
        if (value.IsObject()) {
            error = _AddObjectChild(bag, key, value.GetObjectPtr(), true, depth);
        } else if (value.IsArray()) {
            const VJSONArray* array = value.GetArrayPtr();
            for (size_t i = 0; i < array->GetCount() && error == VE_OK; ++i) {
                VJSONValue item = array->GetAt(i);
                if (item.IsObject()) {
                    error = _AddObjectChild(bag, key, item.GetObjectPtr(), false, depth);
                } else if (!item.IsArray() && !item.IsUndefined()) { // no arrays inside arrays
                    error = _AddScalarChild(bag, key, item);
                }
            }
        } else if ((error = _Spend(0, TextBytes(value))) != VE_OK) {
            break;
        } else if (name.EqualToStringRaw(VString(kCDataJSONName))) {
            VString text;
            value.GetString(text);
            bag.SetString(VValueBag::CDataAttributeName(), text);
        } else {
            SetScalar(bag, key, value);
        }
    }
    return error;
}

VJSONValue AttributeToJSON(const VValueSingle* value) {
    if (value == nullptr || value->IsNull()) return VJSONValue(JSON_null);
    if (value->GetTrueValueKind() == VString::kKind) return VJSONValue(*static_cast<const VString*>(value));
    VJSONValue json;
    if (value->GetJSONValue(json, kValueJSONOptions) == VE_OK) return json;
    VString text; // kinds without a JSON value of their own go as their text
    value->GetString(text);
    return VJSONValue(text);
}

VJSONValue BagToJSON(const VValueBag& bag, uint32 options);

VJSONValue ListToJSON(const VBagArray& list, uint32 options) {
    VRefPtr<VJSONArray> array = VRefPtr<VJSONArray>::Adopt(new VJSONArray);
    for (int32 n = 1; n <= list.GetCount(); ++n) {
        const VValueBag* child = list.GetNth(n);
        array->Push(child != nullptr ? BagToJSON(*child, options) : VJSONValue(JSON_null));
    }
    return VJSONValue(array.Get());
}

VJSONValue BagToJSON(const VValueBag& bag, uint32 options) {
    if (bag.AttributeExists(kFakeArrayElementName)) {
        for (int32 n = 1; n <= bag.GetAttributesCount(); ++n) {
            VString name;
            const VValueSingle* value = bag.GetNthAttribute(n, &name);
            if (StPackedDictionaryKey(name) == kFakeArrayElementName) return AttributeToJSON(value);
        }
    }
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(new VJSONObject);
    VString name;
    for (int32 n = 1; n <= bag.GetAttributesCount(); ++n) {
        const VValueSingle* value = bag.GetNthAttribute(n, &name);
        const StPackedDictionaryKey key(name);
        if (key == kObjectUnicName || key == kPropertyNameInArrayName) continue;
        if (key == VValueBag::CDataAttributeName()) name = kCDataJSONName;
        object->SetProperty(name, AttributeToJSON(value));
    }
    for (int32 n = 1; n <= bag.GetElementNamesCount(); ++n) {
        const VBagArray* list = bag.GetNthElementName(n, &name);
        if (list == nullptr) continue;
        const VValueBag* single = list->GetCount() == 1 ? list->GetNth(1) : nullptr;
        if (single != nullptr && ((options & kSingleChildAsObject) != 0 || single->AttributeExists(kObjectUnicName))) {
            object->SetProperty(name, BagToJSON(*single, options));
        } else {
            object->SetProperty(name, ListToJSON(*list, options));
        }
    }
    return VJSONValue(object.Get());
}

} // namespace

VError FillBagFromJSONGraph(VValueBag& bag, const VJSONValue& json, VJSONBagBudget* budget) {
    if (!json.IsObject()) return VE_UNIMPLEMENTED;
    try {
        return GraphToBags(budget).Fill(bag, json.GetObjectPtr());
    } catch (const std::bad_alloc&) {
        return VE_MEMORY_FULL;
    }
}

VError VValueBag::FromJSONValue(const VJSONValue& json) {
    return FillBagFromJSONGraph(*this, json, nullptr);
}

VError VValueBag::GetJSONValue(VJSONValue& json, uint32 options) const {
    try {
        json = BagToJSON(*this, options);
        if (!json.IsObject()) json.SetUndefined(); // a bag standing for a scalar array item is no object
    } catch (const std::bad_alloc&) {
        json.SetUndefined();
        return VE_MEMORY_FULL;
    }
    return VE_OK;
}

VError VValueBag::FromJSONString(const VString& text, uint32 options) {
    VJSONImporter importer(text, (options & kBagAnyDate) != 0 ? VJSONImporter::kAnyDate : 0);
    return importer.JSONObjectToBag(*this);
}

} // namespace vela
