/*
 * Tests the binary form of JSON values by writing values with VJSONBinaryWriter into a memory
 * buffer and reading the bytes back with VJSONBinaryImporter. Each test either compares the
 * written bytes with a layout spelled out by hand through Data, or checks that what is read back
 * is deep-equal and writes the same bytes again. Write keeps the writer's output even when the
 * writer fails, and Read gives the importer a private copy of the bytes. The fixture creates the
 * process class store before each test and drops its reference before releasing the store
 * afterwards. The cases cover scalar layouts, shared and cyclic nodes written once and then
 * referred to by pointer strings, class instances, blobs and signed extensions, kinds that are
 * skipped, malformed or cut input, and the limits on nesting and name length.
 */
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"

#include "core/VErrorContext.h"
#include "core/VMemoryBuffer.h"
#include "support/RecordingRaiser.h"
#include "values/VCompareOptions.h"
#include "values/VTime.h"
#include "json/IJSONObject.h"
#include "json/VJSONBlob.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONErrors.h"
#include "json/VJSONObjectFactory.h"
#include "json/VJSONText.h"

#include "JSONTestSupport.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::RecordingRaiser;
using test::StLiveCounters;
using test::Units;
using Bytes = std::vector<uint8>;

// Binary data put together field by field, in host order.
struct Data {
    // The bytes built up so far. Tests compare them directly with Write's output or pass them to
    // Read.
    Bytes fBytes;

    // Appends the object representation of field, so a multi-byte field comes out in host byte
    // order. sizeof field sets the width, which is why the typed wrappers below cast first:
    // U16(0xFFFF) adds two bytes and F64(1) adds eight.
    template <class T> Data& Put(T field) {
        const auto* p = reinterpret_cast<const uint8*>(&field);
        fBytes.insert(fBytes.end(), p, p + sizeof field);
        return *this;
    }
    Data& U8(uint8 v) { return Put(v); }
    Data& U16(uint16 v) { return Put(v); }
    Data& U32(uint32 v) { return Put(v); }
    Data& I32(int32 v) { return Put(v); }
    Data& U64(uint64 v) { return Put(v); }
    Data& I64(int64 v) { return Put(v); }
    Data& F64(double v) { return Put(v); }
    // Adds each UTF-16 unit as a two-byte field with no length in front; Name and Text add the
    // length prefix. A character outside the BMP counts as two units, as the u16string holds it.
    Data& Units(const std::u16string& text) {
        for (char16_t c : text)
            U16(uint16(c));
        return *this;
    }
    // A name: its uint16 length and units.
    Data& Name(const std::u16string& text) { return U16(uint16(text.size())).Units(text); }
    // A string or reference: type byte, uint32 length, units.
    Data& Text(uint8 type, const std::u16string& text) { return U8(type).U32(uint32(text.size())).Units(text); }
};

// Returns whatever bytes the writer produced, whether or not it failed. Tests that check for a
// failure pass error to get the code back; with error null the code is dropped.
Bytes Write(const VJSONValue& value, VError* error = nullptr) {
    VMemoryBuffer<1024, 2, 1048576> buffer;
    VJSONBinaryWriter writer(64);
    VError err = writer.StreamValue(value, buffer);
    if (error != nullptr) *error = err;
    const auto* data = static_cast<const uint8*>(buffer.GetDataPtr());
    return Bytes(data, data + buffer.GetDataSize());
}

// Imports one value from bytes into out and returns the importer's error. An empty input is passed
// as a null pointer with length zero.
VError Read(const Bytes& bytes, VJSONValue& out) {
    // A copy of exactly the bytes given, so that a read past the end shows under the address sanitizer.
    std::unique_ptr<uint8[]> copy(new uint8[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    VJSONBinaryImporter importer(bytes.empty() ? nullptr : copy.get(), bytes.size());
    return importer.GetValue(out);
}

// Records a non-fatal failure instead of stopping the test when the text does not parse.
VJSONValue Parse(const char16_t* text) {
    VJSONValue value;
    EXPECT_EQ(value.ParseFromString(VString(text)), VE_OK);
    return value;
}

// Deep comparison with default compare options, used wherever a round trip must give an equal
// value.
bool DeepEqual(const VJSONValue& a, const VJSONValue& b) {
    return a.DeepEqualTo(b, VCompareOptions());
}

// The object held under name. Tests compare these pointers to tell a shared or cyclic node from a
// copy.
VJSONObject* Member(const VJSONValue& value, const char* name) {
    return value.GetProperty(VString(name)).GetObjectPtr();
}

class VJSONBinaryTest : public ::testing::Test {
protected:
    void SetUp() override { fStore = VJSONClassStore::CreateProcessStore(); }
    // The fixture's reference is cleared before the process store is released.
    void TearDown() override {
        fStore.Clear();
        VJSONClassStore::ReleaseProcessStore();
    }

    VRefPtr<VJSONClassStore> fStore;
};

// Each case pins the exact bytes of one value and then reads those same bytes back, so both
// directions are checked against one table. For example, "hé" is type 3, a uint32 count of 2, then
// two units: 9 bytes. Objects are name-value pairs closed by 0xFFFF.
TEST_F(VJSONBinaryTest, ScalarsHaveTheirLayout) {
    VTime day;
    // Midnight UTC. The date is written as type 8 followed by its GetMilliseconds as an int64.
    day.FromUTCTime(2024, 5, 17, 0, 0, 0, 0);
    VJSONValue empty(JSON_array);
    VJSONValue one(JSON_array);
    one.GetArrayPtr()->Push(VJSONValue(JSON_true));
    struct Case {
        const char* label;
        VJSONValue value;
        Bytes expected;
    } cases[] = {
        {"null", VJSONValue(JSON_null), {0}},
        {"false", VJSONValue(JSON_false), {1}},
        {"true", VJSONValue(JSON_true), {2}},
        {"undefined", VJSONValue(JSON_undefined), {7}},
        {"empty string", VJSONValue(VString("")), {3, 0, 0, 0, 0}},
        {"string", VJSONValue(VString(u"h\u00e9")), Data().Text(3, u"h\u00e9").fBytes},
        {"number", VJSONValue(-2.5), Data().U8(4).F64(-2.5).fBytes},
        {"date", VJSONValue(day), Data().U8(8).I64(day.GetMilliseconds()).fBytes},
        {"empty object", VJSONValue(JSON_object), {5, 0xFF, 0xFF}},
        {"empty array", empty, {6, 0, 0, 0, 0}},
        {"array", one, {6, 1, 0, 0, 0, 2}},
        {"object", Parse(u"{\"a\":1}"), Data().U8(5).Name(u"a").U8(4).F64(1).U16(0xFFFF).fBytes},
    };
    // GetType is checked besides DeepEqual, so a date or undefined must come back as the same kind
    // and not only as an equal value.
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.value), c.expected) << c.label;
        VJSONValue back;
        EXPECT_EQ(Read(c.expected, back), VE_OK) << c.label;
        EXPECT_EQ(back.GetType(), c.value.GetType()) << c.label;
        EXPECT_TRUE(DeepEqual(back, c.value)) << c.label;
    }
}

// A document with a non-BMP character, extreme numbers, empty containers, a date and an undefined
// array item must read back deep-equal, keep those kinds, and write back byte for byte.
TEST_F(VJSONBinaryTest, DocumentsComeBackEqualAndWriteTheSameBytes) {
    VJSONValue value = Parse(u"{\"name\":\"caf\u00e9 \U0001F600\",\"n\":[1,-0.5,1e300,[],{}],\"deep\":{\"a\":{\"b\":"
                             u"[true,false,null,\"\"]}},\"long property name\":{\"x\":1}}");
    VTime day;
    day.FromUTCTime(1999, 12, 31, 0, 0, 0, 0);
    value.SetProperty(VString("when"), VJSONValue(day));
    // "n" already holds five items, so the undefined item lands at index 5, which is checked
    // below.
    value.GetProperty(VString("n")).GetArrayPtr()->Push(VJSONValue(JSON_undefined));
    Bytes bytes = Write(value);
    VJSONValue back;
    ASSERT_EQ(Read(bytes, back), VE_OK);
    EXPECT_TRUE(DeepEqual(back, value));
    EXPECT_TRUE(back.GetProperty(VString("when")).IsTime());
    EXPECT_TRUE(back.GetProperty(VString("n")).GetArrayPtr()->GetAt(5).IsUndefined());
    EXPECT_EQ(Write(back), bytes);
}

TEST_F(VJSONBinaryTest, ANodeMetTwiceIsWrittenOnceAndSharedWhenRead) {
    // Covers the inner block, which holds every value, so the counts checked after it show whether
    // all that was read has been released.
    StLiveCounters live;
    {
        VJSONValue list = Parse(u"[1]");
        VJSONValue value(JSON_object);
        value.SetProperty(VString("x"), list);
        value.SetProperty(VString("y"), list);
        Bytes bytes = Write(value);
        // The second meeting of list is written as type 255 with the pointer string "#/x", which
        // names where it was first written, and not as a second array.
        Bytes expected =
            Data().U8(5).Name(u"x").U8(6).U32(1).U8(4).F64(1).Name(u"y").Text(255, u"#/x").U16(0xFFFF).fBytes;
        EXPECT_EQ(bytes, expected);
        VJSONValue back;
        ASSERT_EQ(Read(bytes, back), VE_OK);
        VJSONArray* x = back.GetProperty(VString("x")).GetArrayPtr();
        ASSERT_NE(x, nullptr);
        // Reading resolves the reference to the same array, not to a copy of it.
        EXPECT_EQ(back.GetProperty(VString("y")).GetArrayPtr(), x);
        EXPECT_EQ(Write(back), bytes);
    }
    EXPECT_EQ(StLiveCounters::LiveObjects(), 0);
    EXPECT_EQ(StLiveCounters::LiveArrays(), 0);
}

// Self-references and mutual references must be written without looping and read back as the same
// cycles. What is read must still be freed once the outside references go.
TEST_F(VJSONBinaryTest, CyclesComeBackAndAreFreed) {
    StLiveCounters live;
    {
        VJSONValue root(JSON_object);
        VJSONValue child(JSON_object);
        VJSONValue items(JSON_array);
        // root holds itself, child points back up to root, and items holds itself and child: three
        // kinds of cycle in one graph.
        root.SetProperty(VString("self"), root);
        root.SetProperty(VString("child"), child);
        child.SetProperty(VString("up"), root);
        child.SetProperty(VString("items"), items);
        items.GetArrayPtr()->Push(items);
        items.GetArrayPtr()->Push(child);
        Bytes bytes = Write(root);
        VJSONValue back;
        ASSERT_EQ(Read(bytes, back), VE_OK);
        VJSONObject* top = back.GetObjectPtr();
        EXPECT_EQ(Member(back, "self"), top);
        VJSONObject* inner = Member(back, "child");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->GetProperty(VString("up")).GetObjectPtr(), top);
        VJSONArray* list = inner->GetProperty(VString("items")).GetArrayPtr();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetAt(0).GetArrayPtr(), list);
        EXPECT_EQ(list->GetAt(1).GetObjectPtr(), inner);
        EXPECT_EQ(Write(back), bytes);
        // The values read are not cleared by hand; the counts after the block check that they are
        // released anyway.
        root.GetObjectPtr()->Clear(); // the original's cycles, broken by hand
        child.GetObjectPtr()->Clear();
        items.GetArrayPtr()->Clear();
    }
    // What was read is freed with its last outside reference, cycles and all.
    EXPECT_EQ(StLiveCounters::LiveObjects(), 0);
    EXPECT_EQ(StLiveCounters::LiveArrays(), 0);
}

// A name's "~" is escaped as ~0 and its "/" as ~1. Escaping "~" first is what keeps the name "~1"
// (written ~01) from reading back as "/". Reading takes the escaped name literally, with no URI
// decoding or Unicode normalization.
TEST_F(VJSONBinaryTest, PointersEscapeNamesAndResolveThemAsTheyAre) {
    struct Case {
        std::u16string name;
        std::u16string pointer;
    } cases[] = {
        {u"a/b", u"#/a~1b"},        {u"~", u"#/~0"}, {u"~1", u"#/~01"}, {u"", u"#/"},
        {u"100%25", u"#/100%25"},   // no URI decoding
        {u"e\u0301", u"#/e\u0301"}, // no composition
        {u"\u00e9", u"#/\u00e9"},
    };
    for (const Case& c : cases) {
        // Narrows each unit to a char; used only to label failures.
        std::string label(c.name.begin(), c.name.end());
        VJSONValue shared(JSON_object);
        VJSONValue value(JSON_object);
        VString name;
        name.FromUniString(c.name.data(), int32(c.name.size()));
        value.SetProperty(name, shared);
        value.SetProperty(VString("again"), shared);
        Bytes bytes = Write(value);
        // The reference is the last member before the closing marker, so only the tail of the
        // bytes is compared.
        Bytes tail = Data().Name(u"again").Text(255, c.pointer).U16(0xFFFF).fBytes;
        // Makes sure the iterator arithmetic below stays within the bytes.
        ASSERT_GE(bytes.size(), tail.size()) << label;
        EXPECT_EQ(Bytes(bytes.end() - tail.size(), bytes.end()), tail) << label;
        VJSONValue back;
        ASSERT_EQ(Read(bytes, back), VE_OK) << label;
        VJSONObject* first = back.GetProperty(name).GetObjectPtr();
        ASSERT_NE(first, nullptr) << label;
        EXPECT_EQ(Member(back, "again"), first) << label;
    }

    // The path of an array item, and one built from path parts.
    VJSONValue list = Parse(u"[0,{}]");
    VJSONValue value(JSON_object);
    value.SetProperty(VString("a/b"), list);
    value.SetProperty(VString("z"), list.GetArrayPtr()->GetAt(1));
    Bytes bytes = Write(value);
    Bytes tail = Data().Name(u"z").Text(255, u"#/a~1b/1").U16(0xFFFF).fBytes;
    EXPECT_EQ(Bytes(bytes.end() - tail.size(), bytes.end()), tail);
    VString ab("a/b");
    // Builds a path by hand, from the root to the name "a/b" to index 3. The result shows that a
    // part with a name adds its escaped name and a part without one adds its index.
    VJSONBinaryWriter::PathPart root;
    VJSONBinaryWriter::PathPart named{&root, &ab, 0};
    VJSONBinaryWriter::PathPart indexed{&named, nullptr, 3};
    VString pointer;
    VJSONBinaryWriter::BuildPathPointerString(&indexed, pointer);
    EXPECT_EQ(Units(pointer), u"#/a~1b/3");
}

// An implementation that hands a new object to write in its place each time.
class FreshCopy : public IJSONObject {
public:
    explicit FreshCopy(double n) : fN(n) {}
    // Hands out a newly allocated object each time. The VRefPtr is dropped on return, so value is
    // left holding the object.
    void IJSON_GetValueToWriteToBuffer(VJSONValue& value) override {
        auto fresh = VRefPtr<VJSONObject>::Adopt(new VJSONObject);
        fresh->SetProperty(VString("n"), VJSONValue(fN));
        value = VJSONValue(fresh.Get());
    }

private:
    double fN;
};

// Three wrapped objects each write a separate new object in their own place. The writer must not
// take a later one for an earlier node, which would turn it into a reference and give the wrong n
// when read back.
TEST_F(VJSONBinaryTest, ValuesWrittenInPlaceOfObjectsAreNeverTakenForEachOther) {
    VJSONValue list(JSON_array);
    for (double n : {1.0, 2.0, 3.0}) {
        auto* impl = new FreshCopy(n);
        // The object holds the implementation from here on, so the reference from new is released.
        auto object = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, impl));
        impl->Release();
        list.GetArrayPtr()->Push(VJSONValue(object.Get()));
    }
    VJSONValue back;
    ASSERT_EQ(Read(Write(list), back), VE_OK);
    VJSONArray* items = back.GetArrayPtr();
    ASSERT_EQ(items->GetCount(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(items->GetAt(i).GetProperty(VString("n")).GetNumber(), double(i + 1)) << i;
}

// An implementation whose hook drops a property of another object (freeing what only that property held) and
// hands a new object to write in its place.
class Dropper : public IJSONObject {
public:
    Dropper(VJSONObject* owner, const char* name) : fOwner(owner), fName(name) {}
    // In each pair, "a" is written before "d", so removing it here frees that object while the
    // writer is still running. The new object that follows can then take up the freed memory.
    void IJSON_GetValueToWriteToBuffer(VJSONValue& value) override {
        fOwner->RemoveOwnProperty(fName);
        auto fresh = VRefPtr<VJSONObject>::Adopt(new VJSONObject);
        value = VJSONValue(fresh.Get());
    }

private:
    VJSONObject* fOwner;
    VString fName;
};

TEST_F(VJSONBinaryTest, ANodeFreedWhileWritingLendsItsAddressToNoOther) {
    // Each "d" frees the "a" written before it, then hands a new object of the same size to write.
    VJSONValue root(JSON_array);
    for (int32 i = 0; i < 8; ++i) {
        VJSONValue pair(JSON_object);
        // The pair is the only holder of this empty object, so removing the property frees it.
        pair.SetProperty(VString("a"), VJSONValue(JSON_object));
        auto* impl = new Dropper(pair.GetObjectPtr(), "a");
        auto dropper = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, impl));
        impl->Release();
        pair.SetProperty(VString("d"), VJSONValue(dropper.Get()));
        root.GetArrayPtr()->Push(pair);
    }
    VJSONValue back;
    ASSERT_EQ(Read(Write(root), back), VE_OK);
    // Sixteen objects, none of them a reference to one freed before.
    std::set<const VJSONObject*> objects;
    for (size_t i = 0; i < 8; ++i) {
        VJSONValue pair = back.GetArrayPtr()->GetAt(i);
        objects.insert(Member(pair, "a"));
        objects.insert(Member(pair, "d"));
    }
    // Drops null in case a member is missing, so that only distinct objects are counted: 8 pairs
    // with 2 each should give 16.
    objects.erase(nullptr);
    EXPECT_EQ(objects.size(), 16u);
}

TEST_F(VJSONBinaryTest, ClassInstancesKeepTheirClassWhenTheStoreHasIt) {
    // Adds the class to this test's store. Its instances are written with the store and class
    // names, so they can find the class again when read.
    VRefPtr<VJSONObject> point = fStore->AddClass("Point", {}, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(point);
    VJSONClass* cls = VJSONClass::FromClassObject(point.Get());
    auto instance = VRefPtr<VJSONObject>::Adopt(new VJSONObject(point.Get()));
    instance->SetProperty(VString("x"), VJSONValue(3));
    Bytes bytes = Write(VJSONValue(instance.Get()));
    const std::u16string store = Units(fStore->GetName());
    // After the members comes the 0xFFFD marker, then a four-byte signature, a uint64 payload
    // length and the payload: the store name and the class name, each as a Name. The length is two
    // bytes per unit of both names plus the two uint16 length fields. For a store name of 7 units
    // that is 2 * (7 + 5) + 4 = 28.
    Bytes expected = Data()
                         .U8(5)
                         .Name(u"x")
                         .U8(4)
                         .F64(3)
                         .U16(0xFFFD)
                         .U32(0x2A2A2A2A)
                         .U64(2 * (store.size() + 5) + 4)
                         .Name(store)
                         .Name(u"Point")
                         .fBytes;
    EXPECT_EQ(bytes, expected);

    VJSONValue back;
    ASSERT_EQ(Read(bytes, back), VE_OK);
    // The instance gets back the same class object and a class level equal to the class's depth.
    EXPECT_EQ(back.GetObjectPtr()->GetClass(), cls);
    EXPECT_EQ(back.GetObjectPtr()->GetClassLevel(), cls->GetDepth());
    EXPECT_EQ(back.GetProperty(VString("x")).GetNumber(), 3.0);
    EXPECT_EQ(Write(back), bytes);

    // Without the class (another store's name, an unknown class, a payload cut short) the object stays plain.
    for (const auto& [storeName, className] :
         {std::pair<std::u16string, std::u16string>{u"other", u"Point"}, {store, u"Nowhere"}, {store, u""}}) {
        // The member x is true here, so the check below shows that the members still read even
        // when the class cannot be found.
        Bytes other = Data()
                          .U8(5)
                          .Name(u"x")
                          .U8(2)
                          .U16(0xFFFD)
                          .U32(0x2A2A2A2A)
                          .U64(2 * (storeName.size() + className.size()) + 4)
                          .Name(storeName)
                          .Name(className)
                          .fBytes;
        VJSONValue plain;
        ASSERT_EQ(Read(other, plain), VE_OK);
        EXPECT_TRUE(plain.GetObjectPtr()->IsGenericObject());
        EXPECT_TRUE(plain.GetProperty(VString("x")).GetBool());
    }
}

TEST_F(VJSONBinaryTest, BlobsKeepTheirBytes) {
    const uint8 bytes[] = {0, 1, 0xFE, 0xFF, 42};
    VRefPtr<VJSONObject> blob = VJSONBlob::Create(bytes, sizeof bytes);
    VJSONValue value(JSON_object);
    value.SetProperty(VString("b"), VJSONValue(blob.Get()));
    Bytes written = Write(value);
    Data expected;
    // A blob uses the same extension layout as a class instance: the marker,
    // VJSONBlob::kBinarySignature, a uint64 length of 5 and then the raw bytes.
    expected.U8(5).Name(u"b").U8(5).U16(0xFFFD).U32(VJSONBlob::kBinarySignature).U64(sizeof bytes);
    for (uint8 b : bytes)
        expected.U8(b);
    expected.U16(0xFFFF);
    EXPECT_EQ(written, expected.fBytes);
    // The signature's bytes are those of the four characters from the last.
    EXPECT_EQ(std::string(written.begin() + 8, written.begin() + 12), "blBJ");

    VJSONValue back;
    ASSERT_EQ(Read(written, back), VE_OK);
    const VJSONBlob* read = VJSONBlob::CastJSONObject(Member(back, "b"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetSize(), sizeof bytes);
    EXPECT_EQ(std::memcmp(read->GetData(), bytes, sizeof bytes), 0);
    // The object read back is a blob of the blob class, not a plain object holding the bytes.
    EXPECT_EQ(Member(back, "b")->GetClassObject(), VJSONBlob::GetClass().Get());
    EXPECT_EQ(Write(back), written);
}

// A signature with a creator registered for the test's duration.
constexpr uint32 kTestSignature = FourCC("Tst1");

class Signed : public IJSONObject {
public:
    uint32 IJSON_GetBinarySignature() override { return kTestSignature; }
    // Writes a uint64 length of 1 followed by the single payload byte 7, the same
    // length-then-bytes shape that the blob layout shows after a signature.
    EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>& buffer, VError*) override {
        uint64 size = 1;
        uint8 payload = 7;
        buffer.AddData(&size, sizeof size);
        buffer.AddData(&payload, 1);
        return EJSONStatus_done;
    }
};

// Makes a Signed only for the exact payload that Signed writes, one byte of value 7; any other
// payload gets null. The other arguments are ignored.
IJSONObject* CreateSigned(VJSONObject*, uint32, const void* data, size_t length, VRefPtr<VJSONObject>&, uint64*) {
    return length == 1 && *static_cast<const uint8*>(data) == 7 ? new Signed : nullptr;
}

TEST_F(VJSONBinaryTest, TheFactoryMakesImplementationsBySignature) {
    VJSONObjectFactory* factory = VJSONObjectFactory::Get();
    EXPECT_TRUE(factory->IsSignatureSupported(VJSONBlob::kBinarySignature));
    // The test signature must not be registered at the start, or the plain read below would not be
    // tested.
    EXPECT_FALSE(factory->IsSignatureSupported(kTestSignature));

    auto* impl = new Signed;
    auto object = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, impl));
    impl->Release();
    Bytes bytes = Write(VJSONValue(object.Get()));

    // Without a creator the object is read plain, without error.
    VJSONValue back;
    // With no creator for the signature, the extension is skipped and the object keeps no
    // implementation.
    ASSERT_EQ(Read(bytes, back), VE_OK);
    EXPECT_EQ(back.GetObjectPtr()->GetImplementation(), nullptr);

    factory->RegisterSignature(kTestSignature, CreateSigned);
    EXPECT_TRUE(factory->IsSignatureSupported(kTestSignature));
    ASSERT_EQ(Read(bytes, back), VE_OK);
    EXPECT_NE(dynamic_cast<Signed*>(back.GetObjectPtr()->GetImplementation()), nullptr);
    // Once a creator is registered, the object is rebuilt with its implementation and writes the
    // same bytes again.
    EXPECT_EQ(Write(back), bytes);
    // Unregistering puts the process-wide factory back as it was before the test.
    factory->UnRegisterSignature(kTestSignature);
    EXPECT_FALSE(factory->IsSignatureSupported(kTestSignature));
}

// Kinds and markers the reader does not know are skipped, not refused. The uint32 after an unknown
// kind counts itself and its payload: kind 9 with length 6 skips four bytes of length plus the two
// bytes 0xABCD, and length 4 means there is no payload. A skipped array item reads as null, and a
// skipped member leaves no member behind.
TEST_F(VJSONBinaryTest, UnknownKindsAndMarkersAreSkipped) {
    struct Case {
        const char* label;
        Bytes bytes;
        const char16_t* expected; // compact text of what is read
    } cases[] = {
        {"a kind of its own length", Data().U8(6).U32(2).U8(9).U32(6).U16(0xABCD).U8(2).fBytes, u"[null,true]"},
        {"a kind with no payload", Data().U8(6).U32(2).U8(200).U32(4).U8(1).fBytes, u"[null,false]"},
        {"an undefined object", Data().U8(6).U32(2).U8(5).U16(0xFFFE).U8(2).fBytes, u"[null,true]"},
        {"an undefined array", Data().U8(6).U32(2).U8(6).I32(-2).U8(2).fBytes, u"[null,true]"},
        {"an unknown marker", Data().U8(5).U16(0x8001).Name(u"a").U8(2).U16(0xFFFF).fBytes, u"{\"a\":true}"},
        {"an undefined member", Data().U8(5).Name(u"a").U8(7).Name(u"b").U8(2).U16(0xFFFF).fBytes, u"{\"b\":true}"},
        {"a null reference", Data().U8(0).fBytes, u"null"},
    };
    for (const Case& c : cases) {
        VJSONValue back;
        ASSERT_EQ(Read(c.bytes, back), VE_OK) << c.label;
        VString text;
        ASSERT_EQ(back.Stringify(text), VE_OK) << c.label;
        EXPECT_EQ(Units(text), c.expected) << c.label;
    }
    VJSONValue none(JSON_null);
    // none starts out null, so the check below shows that an empty input sets the value to
    // undefined instead of leaving it as it was.
    EXPECT_EQ(Read({}, none), VE_OK);
    EXPECT_TRUE(none.IsUndefined());
}

// An object that defines names, undefines every other one, then defines some again.
Bytes NamesUndone(int count) {
    // With count 2000, the 2000 names set to true lose the 1000 even ones, and name0 comes back
    // set to false, which leaves 1001 members.
    Data data;
    data.U8(5);
    auto name = [](int i) {
        std::string digits = std::to_string(i);
        return u"name" + std::u16string(digits.begin(), digits.end());
    };
    for (int i = 0; i < count; ++i)
        data.Name(name(i)).U8(2);
    for (int i = 0; i < count; i += 2)
        data.Name(name(i)).U8(7);
    data.Name(name(0)).U8(1);
    return data.U16(0xFFFF).fBytes;
}

// Four times as many names must cost fewer than six times the index slot writes. Linear work gives
// about four times as many writes, while work that grows with the square of the count would give
// about sixteen.
TEST_F(VJSONBinaryTest, UndefinedMembersCostWorkInProportionToTheirNumber) {
    auto slotWrites = [](int count) {
        VJSONValue back;
        // The counter is global and only grows, so the difference measures this one read.
        int64 before = VJSONPropertyMap::sIndexSlotWrites.load();
        EXPECT_EQ(Read(NamesUndone(count), back), VE_OK);
        int64 writes = VJSONPropertyMap::sIndexSlotWrites.load() - before;
        VString text;
        EXPECT_EQ(back.Stringify(text), VE_OK);
        // Every other name went, and name0 came back last.
        std::u16string expected = u"{\"name1\":true,\"name3\":true,\"name5\":true";
        EXPECT_EQ(Units(text).substr(0, expected.size()), expected);
        // The last 14 units are "name0":false}, showing that the name set again was appended at
        // the end.
        EXPECT_EQ(Units(text).substr(Units(text).size() - 14), u"\"name0\":false}");
        EXPECT_EQ(back.GetObjectPtr()->GetPropertyCount(), size_t(count / 2 + 1));
        return writes;
    };
    int64 small = slotWrites(2000);
    int64 large = slotWrites(8000);
    EXPECT_LT(large, small * 6) << small << " then " << large;
}

// A member of a binary object in the order written: a number, or undefined where value is negative.
struct Step {
    std::u16string name;
    int value;
};
using Steps = std::vector<Step>;

// Joins two step lists into one, keeping their order.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// prefix0 ... prefix<count-1>, each set to 1.
Steps Named(const std::u16string& prefix, int count) {
    // prefix0 up to prefix<count-1>, all set to 1.
    Steps steps;
    for (int i = 0; i < count; ++i) {
        std::string digits = std::to_string(i);
        steps.push_back({prefix + std::u16string(digits.begin(), digits.end()), 1});
    }
    return steps;
}

// Undefining a member removes it, and setting it again appends it at the end. In
// undoneGrownThenSet, n1 to n19 and x0 to x13 take places 0 to 32, so n0 comes back at 33.
TEST_F(VJSONBinaryTest, ANameUndefinedAndSetAgainIsOneMemberInTheOrderAssignmentGives) {
    // 20 names, n0 undefined and set again, then 13 more: the 34 places (the gap included) pass the index's
    // growth at 33.
    const Steps undoneThenGrown = Named(u"n", 20) + Steps{{u"n0", -1}, {u"n0", 2}} + Named(u"x", 13);
    const Steps undoneGrownThenSet = Named(u"n", 20) + Steps{{u"n0", -1}} + Named(u"x", 14) + Steps{{u"n0", 5}};
    struct Case {
        const char* label;
        Steps steps;
        const char16_t* name;
        int position; // of the one member named name, -1 for none
        double value;
    } cases[] = {
        {"small: set again", {{u"a", 1}, {u"b", 2}, {u"a", -1}, {u"a", 3}}, u"a", 1, 3},
        {"small: set again twice", {{u"a", 1}, {u"b", 2}, {u"a", -1}, {u"a", 3}, {u"a", 4}}, u"a", 1, 4},
        {"small: set again, undefined again", {{u"a", 1}, {u"b", 2}, {u"a", -1}, {u"a", 3}, {u"a", -1}}, u"a", -1, 0},
        {"large: set again, grown", undoneThenGrown, u"n0", 19, 2},
        {"large: set again, grown, undefined", undoneThenGrown + Steps{{u"n0", -1}}, u"n0", -1, 0},
        {"large: set again, grown, set", undoneThenGrown + Steps{{u"n0", 7}}, u"n0", 19, 7},
        {"large: undefined, grown, set", undoneGrownThenSet, u"n0", 33, 5},
        {"large: undefined, grown, set, undefined", undoneGrownThenSet + Steps{{u"n0", -1}}, u"n0", -1, 0},
    };
    // The same steps are encoded as bytes and applied with SetProperty. The text of the object
    // built by SetProperty is what the read must match.
    for (const Case& c : cases) {
        // What assigning the same members one after another gives.
        Data data;
        data.U8(5);
        VJSONValue assigned(JSON_object);
        for (const Step& step : c.steps) {
            data.Name(step.name);
            if (step.value < 0)
                data.U8(7);
            else
                data.U8(4).F64(step.value);
            assigned.SetProperty(VString(step.name.c_str()),
                                 step.value < 0 ? VJSONValue(JSON_undefined) : VJSONValue(step.value));
        }
        VJSONValue back;
        ASSERT_EQ(Read(data.U16(0xFFFF).fBytes, back), VE_OK) << c.label;
        std::vector<size_t> found;
        VJSONObject* object = back.GetObjectPtr();
        // Every index holding c.name is collected, so a duplicate member would show up as more
        // than one position.
        for (size_t i = 0; i < object->GetPropertyCount(); ++i) {
            VString name;
            object->GetPropertyNameAt(i, name);
            if (name == VString(c.name)) found.push_back(i);
        }
        if (c.position < 0) {
            EXPECT_TRUE(found.empty()) << c.label;
            EXPECT_FALSE(object->HasOwnProperty(VString(c.name))) << c.label;
        } else {
            EXPECT_EQ(found, std::vector<size_t>{size_t(c.position)}) << c.label;
            EXPECT_EQ(object->GetOwnProperty(VString(c.name)).GetNumber(), c.value) << c.label;
        }
        VString text, expected;
        ASSERT_EQ(back.Stringify(text), VE_OK) << c.label;
        ASSERT_EQ(assigned.Stringify(expected), VE_OK) << c.label;
        EXPECT_EQ(Units(text), Units(expected)) << c.label;
    }
}

// Each malformed input must fail with VE_STREAM_EOF and raise exactly that one error. For example,
// "a count beyond the bytes left" asks for 3 items when only 2 follow.
TEST_F(VJSONBinaryTest, MalformedDataFailsWith200) {
    // The day after 31 December of year 32767, as a day number times 86,400,000 ms a day.
    const int64 kFarFuture = (VTime::ComputeJulianDay(32767, 12, 31) + 1) * 86400000;
    struct Case {
        const char* label;
        Bytes bytes;
    } cases[] = {
        {"a negative count", Data().U8(6).I32(-1).fBytes},
        {"the smallest count", Data().U8(6).I32(INT32_MIN).fBytes},
        {"a count beyond the bytes left", Data().U8(6).I32(3).U8(2).U8(2).fBytes},
        {"a huge count", Data().U8(6).I32(0x7FFFFFFF).U8(2).fBytes},
        {"a cut number", Data().U8(6).U32(2).U8(4).U32(0).U8(2).fBytes},
        {"a cut date", Data().U8(6).U32(2).U8(8).U32(0).U8(2).fBytes},
        {"a date past the last year", Data().U8(8).I64(kFarFuture).fBytes},
        {"a date before the first year", Data().U8(8).I64(-86400000LL * 1000000000).fBytes},
        {"a cut string", Data().U8(3).U32(3).Units(u"ab").fBytes},
        {"a string longer than any", Data().U8(3).U32(0xFFFFFFFF).Units(u"ab").fBytes},
        {"a cut extension signature", Data().U8(5).U16(0xFFFD).U16(0).fBytes},
        {"a cut extension length", Data().U8(5).U16(0xFFFD).U32(kTestSignature).U32(0).fBytes},
        {"an extension longer than the data", Data().U8(5).U16(0xFFFD).U32(kTestSignature).U64(2).U8(1).fBytes},
        {"an extension of the largest length", Data().U8(5).U16(0xFFFD).U32(kTestSignature).U64(~0ull).fBytes},
        {"a kind whose length is below its own", Data().U8(6).U32(2).U8(9).U32(3).U8(2).U8(2).fBytes},
        {"a kind longer than the data", Data().U8(9).U32(9).U8(2).fBytes},
        {"an object without end", Data().U8(5).Name(u"a").U8(2).fBytes},
        {"a reference at the root", Data().Text(255, u"#").fBytes},
        {"a reference to nothing", Data().U8(5).Name(u"a").Text(255, u"#/b").U16(0xFFFF).fBytes},
        {"a reference to a scalar", Data().U8(5).Name(u"a").U8(2).Name(u"b").Text(255, u"#/a").U16(0xFFFF).fBytes},
        {"a reference past an array", Data().U8(6).U32(2).U8(6).U32(0).Text(255, u"#/2").fBytes},
        {"a reference with a leading zero", Data().U8(6).U32(2).U8(6).U32(0).Text(255, u"#/01").fBytes},
        {"a reference with a huge index",
         Data().U8(6).U32(2).U8(6).U32(0).Text(255, u"#/99999999999999999999999").fBytes},
        {"a reference with a bad escape", Data().U8(5).Name(u"a").Text(255, u"#/~2").U16(0xFFFF).fBytes},
        {"a reference without #", Data().U8(5).Name(u"a").Text(255, u"/").U16(0xFFFF).fBytes},
        {"a cut reference", Data().U8(5).Name(u"a").U8(255).U32(5).Units(u"#").fBytes},
        {"no type byte", Data().U8(6).U32(1).fBytes},
    };
    for (const Case& c : cases) {
        RecordingRaiser raised;
        VJSONValue back;
        EXPECT_EQ(Read(c.bytes, back), VE_STREAM_EOF) << c.label;
        EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_STREAM_EOF}) << c.label;
    }
}

// Every strict prefix of a document that holds a reference, a date, a blob and a class instance
// must fail with VE_STREAM_EOF. None may read as a shorter whole document.
TEST_F(VJSONBinaryTest, NoCutOfADocumentReadsAsAWhole) {
    VRefPtr<VJSONObject> point = fStore->AddClass("Point", {}, nullptr, nullptr, nullptr, 0);
    auto instance = VRefPtr<VJSONObject>::Adopt(new VJSONObject(point.Get()));
    instance->SetProperty(VString("x"), VJSONValue(1));
    const uint8 raw[] = {1, 2, 3};
    VJSONValue value = Parse(u"{\"s\":\"text\",\"n\":[1,2.5,{\"deep\":[null,true]}],\"e\":{},\"l\":[]}");
    VTime day;
    day.FromUTCTime(2001, 2, 3, 0, 0, 0, 0);
    value.SetProperty(VString("d"), VJSONValue(day));
    value.SetProperty(VString("again"), value.GetProperty(VString("n")));
    value.SetProperty(VString("blob"), VJSONValue(VJSONBlob::Create(raw, sizeof raw).Get()));
    value.SetProperty(VString("point"), VJSONValue(instance.Get()));
    Bytes bytes = Write(value);
    VJSONValue whole;
    ASSERT_EQ(Read(bytes, whole), VE_OK);
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        // An error context is installed for each cut, since every failed read raises an error.
        StErrorContextInstaller quiet(false, true);
        VJSONValue back;
        EXPECT_EQ(Read(Bytes(bytes.begin(), bytes.begin() + cut), back), VE_STREAM_EOF) << cut;
    }
}

TEST_F(VJSONBinaryTest, NestingBeyondTheLimitFailsWith108) {
    // Reading: arrays of one array each, one level too many.
    Data deep;
    // Runs for the limit plus one levels, each adding type 6 and a count of 1: five bytes a level.
    for (int32 i = 0; i <= kJSONTextMaxDepth; ++i)
        deep.U8(6).U32(1);
    deep.U8(2);
    VJSONValue back;
    {
        RecordingRaiser raised;
        EXPECT_EQ(Read(deep.fBytes, back), VE_JSON_TOO_DEEP);
        EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_JSON_TOO_DEEP});
    }
    // At the limit the same nesting reads and writes back.
    Bytes atLimit(deep.fBytes.begin() + 5, deep.fBytes.end());
    ASSERT_EQ(Read(atLimit, back), VE_OK);
    EXPECT_EQ(Write(back), atLimit);

    // Writing: one object more than the limit.
    VJSONValue root(JSON_object);
    VJSONValue current = root;
    for (int32 i = 0; i < kJSONTextMaxDepth; ++i) {
        VJSONValue next(JSON_object);
        current.SetProperty(VString("o"), next);
        current = next;
    }
    RecordingRaiser raised;
    VError err = VE_OK;
    Write(root, &err);
    EXPECT_EQ(err, VE_JSON_TOO_DEEP);
    EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_JSON_TOO_DEEP});
}

// A name of 0x8000 units is refused and one of 0x7FFF is accepted. Name lengths therefore stay
// below the top-bit values that these tests use as markers, 0x8001 up to 0xFFFF.
TEST_F(VJSONBinaryTest, NamesTooLongForTheirFieldAreRefused) {
    VString longName;
    for (int32 i = 0; i < 0x8000; ++i)
        longName.AppendUniChar(u'n');
    VJSONValue value(JSON_object);
    value.SetProperty(longName, VJSONValue(1));
    RecordingRaiser raised;
    VError err = VE_OK;
    Write(value, &err);
    EXPECT_EQ(err, VE_JSON_NO_BINARY_FORM);
    EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_JSON_NO_BINARY_FORM});

    // One unit shorter fits, and reads back.
    VJSONValue fits(JSON_object);
    // Cut to 0x7FFF units, the largest length that is still accepted.
    longName.Truncate(0x7FFF);
    fits.SetProperty(longName, VJSONValue(1));
    VJSONValue back;
    ASSERT_EQ(Read(Write(fits), back), VE_OK);
    EXPECT_EQ(back.GetProperty(longName).GetNumber(), 1.0);
}

} // namespace
} // namespace vela
