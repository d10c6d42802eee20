/*
 * Exercises VValueBag, a container of typed attributes and of named lists of child bags, through
 * gtest cases that each build small bags and check what the public calls return. The helpers name
 * bags by a "name" attribute and render attribute, element or child names as comma-joined text, so
 * that assertions compare plain strings. The cases cover typed get and set with conversion,
 * character data, emptiness rules, element lists and their reference counts, slash-separated key
 * paths, cloning, equality, merging by UnionClone and Override, sorting by a rule table, IBaggable
 * saving and debug dumps. Reference counts checked here include the hold of the local BagRef,
 * which starts at one for a fresh bag.
 */
#include "values/VValueBag.h"

#include "core/VRefPtr.h"
#include "core/VString.h"
#include "support/BagTestSupport.h"
#include "support/TestProcess.h"
#include "values/IBaggable.h"
#include "values/VBagArray.h"
#include "values/VDuration.h"
#include "values/VReal.h"
#include "values/VScalar.h"
#include "values/VTime.h"
#include "values/VUUID.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace vela {
namespace {

using test::BagRef;
using test::NewBag;

// A bag whose attribute "name" holds the text.
BagRef NamedBag(const char* name) {
    BagRef bag = NewBag();
    bag->SetString("name", VString(name));
    return bag;
}

std::string NameOf(const VValueBag* bag) {
    VString name;
    if (bag == nullptr || !bag->GetString("name", name)) return "<none>";
    std::string out;
    for (int32 i = 1; i <= name.GetLength(); ++i)
        out += char(name.GetUniChar(i));
    return out;
}

// The element names of bag in order, joined with ",".
std::string ElementNames(const VValueBag& bag) {
    std::string names;
    // Element names are also read one-based. The comma goes before every name but the first.
    for (int32 n = 1; n <= bag.GetElementNamesCount(); ++n) {
        VString name;
        bag.GetNthElementName(n, &name);
        if (!names.empty()) names += ",";
        for (int32 i = 1; i <= name.GetLength(); ++i)
            names += char(name.GetUniChar(i));
    }
    return names;
}

// The names of the children under key, joined with ",".
std::string ChildNames(const VValueBag& bag, const char* key) {
    std::string names;
    // GetElements gives null for a name that is absent or has no list. The null test in the loop
    // condition then leaves the result empty instead of dereferencing.
    const VBagArray* array = bag.GetElements(key);
    for (int32 n = 1; array != nullptr && n <= array->GetCount(); ++n) {
        if (!names.empty()) names += ",";
        names += NameOf(array->GetNth(n));
    }
    return names;
}

TEST(VValueBag, IsAValueOfKind200) {
    BagRef bag = NewBag();
    EXPECT_EQ(bag->GetValueKind(), VValueBag::kKind);
    EXPECT_FALSE(bag->IsNull());
    EXPECT_EQ(bag->GetRefCount(), 1);
    // The factory result belongs to the test, hence the Release at the end. IsVValueSingle
    // returning null marks the object as not a single value, so it is cast to a bag and checked as
    // a fresh, empty one with one reference.
    VValue* made = VValue::NewValueFromValueKind(200);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetValueKind(), 200);
    EXPECT_EQ(made->IsVValueSingle(), nullptr);
    auto* madeBag = static_cast<VValueBag*>(made);
    EXPECT_TRUE(madeBag->IsEmpty());
    EXPECT_EQ(madeBag->GetRefCount(), 1);
    madeBag->Release();
}

TEST(VValueBag, TypedAttributesReplaceWhateverKindTheNameHeld) {
    BagRef bag = NewBag();
    bag->SetLong("n", 42);
    bag->SetReal("r", 2.5);
    bag->SetBool("b", true);
    bag->SetLong8("l", int64(1) << 40);
    bag->SetString("s", VString("text"));
    // Five distinct names give five attributes.
    EXPECT_EQ(bag->GetAttributesCount(), 5);

    int32 n = 0;
    double r = 0;
    bool b = false;
    int64 l = 0;
    VString s;
    EXPECT_TRUE(bag->GetLong("n", n));
    EXPECT_TRUE(bag->GetReal("r", r));
    EXPECT_TRUE(bag->GetBool("b", b));
    EXPECT_TRUE(bag->GetLong8("l", l));
    EXPECT_TRUE(bag->GetString("s", s));
    EXPECT_EQ(n, 42);
    EXPECT_EQ(r, 2.5);
    EXPECT_TRUE(b);
    EXPECT_EQ(l, int64(1) << 40);
    EXPECT_TRUE(s.EqualToStringRaw(VString("text")));

    // Conversions between kinds, and replacement by another kind.
    EXPECT_TRUE(bag->GetString("n", s));
    EXPECT_TRUE(s.EqualToStringRaw(VString("42")));
    bag->SetString("n", VString("17"));
    EXPECT_TRUE(bag->GetLong("n", n));
    EXPECT_EQ(n, 17);
    EXPECT_EQ(bag->GetAttributesCount(), 5);

    // Absent names clear the output.
    EXPECT_FALSE(bag->GetLong("absent", n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(bag->GetString("absent", s));
    EXPECT_TRUE(s.IsEmpty());

    // After "r" is removed the four left keep insertion order n, b, l, s, so the one-based index 4
    // yields "s". Index 5 is past the end, returns null and clears the name.
    bag->RemoveAttribute("r");
    EXPECT_FALSE(bag->AttributeExists("r"));
    VString name;
    const VValueSingle* last = bag->GetNthAttribute(4, &name);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(name.EqualToStringRaw(VString("s")));
    EXPECT_EQ(bag->GetNthAttribute(5, &name), nullptr);
    EXPECT_TRUE(name.IsEmpty());
}

// SetString writes a string's record itself: the bag holds what setting the string as any value stores, for
// new names past the index threshold and the block's growth, and for names already there.
TEST(VValueBag, StringsAreStoredAsAnyValueIs) {
    // The texts cover empty, one unit, 300 units, a non-ASCII character next to one outside the
    // BMP, and a VString built from true. Read back, that last one is empty but not null.
    const std::u16string longText(300, u'x');
    const VString texts[] = {VString(""), VString("a"), VString(longText.c_str()), VString(u"\u00e9\U0001F600"),
                             VString(true)};
    BagRef typed = NewBag();
    BagRef general = NewBag();
    // Names change with each round ("s0_0" to "s4_2"), so the bags grow to 15 string attributes
    // instead of overwriting.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(texts); ++i) {
            const std::string name = "s" + std::to_string(i) + "_" + std::to_string(round);
            typed->SetString(name.c_str(), texts[i]);
            VString notNull(texts[i]);
            // The general side clears the null flag before storing, so the comparison expects
            // SetString to store every text as non-null.
            notNull.SetNull(false);
            general->SetAttribute(name.c_str(), notNull);
        }
    }
    // Over a long, a string of the same stored size and one of another.
    for (VValueBag* bag : {typed.Get(), general.Get()}) {
        bag->SetLong("n", 7);
        bag->SetLong8("l", 7);
    }
    typed->SetString("n", VString("a"));
    typed->SetString("l", VString("longer"));
    general->SetAttribute("n", VString("a"));
    general->SetAttribute("l", VString("longer"));

    // EqualTo alone could pass despite differing records, so each attribute is also compared
    // stored-form against stored-form. NthEqualsStored is indexed from 0 here, unlike
    // GetNthAttribute.
    EXPECT_TRUE(typed->EqualTo(*general));
    const auto& attributes = typed->GetAttributes();
    ASSERT_EQ(attributes.GetCount(), general->GetAttributes().GetCount());
    for (size_t i = 0; i < attributes.GetCount(); ++i)
        EXPECT_TRUE(attributes.NthEqualsStored(i, general->GetAttributes(), i)) << i;
    VString read;
    ASSERT_TRUE(typed->GetString("s3_2", read));
    EXPECT_TRUE(read.EqualToStringRaw(texts[3]));
    ASSERT_TRUE(typed->GetString("s4_0", read));
    EXPECT_TRUE(read.IsEmpty());
    EXPECT_FALSE(read.IsNull());
    ASSERT_TRUE(typed->GetString("l", read));
    EXPECT_TRUE(read.EqualToStringRaw(VString("longer")));
}

TEST(VValueBag, IdentifiersAreAttributesToo) {
    VUUIDBuffer buffer;
    // Bytes 1 through 16 form a known identifier to compare after the round trip.
    for (int i = 0; i < 16; ++i)
        buffer.fBytes[i] = uint8(i + 1);
    VUUID id(buffer);
    BagRef bag = NewBag();
    bag->SetVUUID("uuid", id);
    VUUID back;
    EXPECT_TRUE(bag->GetVUUID("uuid", back));
    EXPECT_TRUE(back.EqualTo(id));
}

TEST(VValueBag, TimesAndDurationsAreAttributesToo) {
    BagRef bag = NewBag();
    VTime when;
    when.FromUTCTime(2024, 5, 17, 13, 45, 10, 250);
    bag->SetTime("when", when);
    bag->SetDuration("span", VDuration(90061001));
    VTime timeBack;
    EXPECT_TRUE(bag->GetTime("when", timeBack));
    // Stamps are compared, so the whole stored time must survive, milliseconds included.
    EXPECT_EQ(timeBack.GetStamp(), when.GetStamp());
    VDuration spanBack;
    EXPECT_TRUE(bag->GetDuration("span", spanBack));
    EXPECT_EQ(spanBack.ConvertToMilliseconds(), 90061001);
    // A text attribute converts by the target's own reader; an absent one clears the output.
    bag->SetString("text", VString("2020-03-04T05:06:07.089Z"));
    EXPECT_TRUE(bag->GetTime("text", timeBack));
    // The remainder by 86400000 ms keeps only the time of day: ((5 * 60 + 6) * 60 + 7) * 1000 + 89
    // = 18367089, so the check does not depend on the day part of the parse.
    EXPECT_EQ(timeBack.GetMilliseconds() % 86400000, ((5 * 60 + 6) * 60 + 7) * 1000 + 89);
    // A failing GetDuration resets the output to 0 ms.
    EXPECT_FALSE(bag->GetDuration("absent", spanBack));
    EXPECT_EQ(spanBack.ConvertToMilliseconds(), 0);
}

TEST(VValueBag, CharacterDataGrows) {
    BagRef bag = NewBag();
    bag->AppendToCData(VString("ab"));
    bag->AppendToCData(VString("cd"));
    VString text;
    // CDataAttributeName names the attribute that AppendToCData extends, so the two appends
    // concatenate to "abcd".
    EXPECT_TRUE(bag->GetString(VValueBag::CDataAttributeName(), text));
    EXPECT_TRUE(text.EqualToStringRaw(VString("abcd")));

    BagRef number = NewBag();
    // Setting "<>" directly and then reading it after AppendToCData shows that both calls touch
    // the same attribute. Appending to a long first turns 5 into text, giving "5 apples", and the
    // stored kind at zero-based index 0 becomes VString's.
    number->SetLong("<>", 5);
    number->AppendToCData(VString(" apples"));
    EXPECT_TRUE(number->GetString("<>", text));
    EXPECT_TRUE(text.EqualToStringRaw(VString("5 apples")));
    EXPECT_EQ(number->GetAttributes().GetNthKind(0), VString::kKind);
}

TEST(VValueBag, EmptinessAndJSONMarkers) {
    BagRef bag = NewBag();
    EXPECT_TRUE(bag->IsEmpty());
    // IsEmpty(false) counts these marker attributes and IsEmpty(true) skips them; only the
    // ordinary attribute "x" makes the bag non-empty in the second mode.
    bag->SetBool("____objectunic", true);
    EXPECT_FALSE(bag->IsEmpty(false));
    EXPECT_TRUE(bag->IsEmpty(true));
    bag->SetBool("____property_name_in_jsarray", true);
    EXPECT_TRUE(bag->IsEmpty(true));
    bag->SetLong("x", 1);
    EXPECT_FALSE(bag->IsEmpty(true));

    BagRef parent = NewBag();
    VRefPtr<VBagArray> empty = VRefPtr<VBagArray>::Adopt(new VBagArray);
    parent->SetElements("list", empty.Get());
    EXPECT_FALSE(parent->IsEmpty()); // a name with an empty list counts
    // Destroy clears the bag and releases the list, so its count drops back to 1, the VRefPtr's
    // own hold.
    parent->Destroy();
    EXPECT_TRUE(parent->IsEmpty());
    EXPECT_EQ(empty->GetRefCount(), 1);
}

TEST(VValueBag, AddingUnderOneNameKeepsOrder) {
    BagRef bag = NewBag();
    BagRef first = NamedBag("first");
    BagRef second = NamedBag("second");
    bag->AddElement("item", first.Get());
    bag->AddElement("item", second.Get());
    // Adding null is ignored: there is still one name holding two children.
    bag->AddElement("item", nullptr);
    EXPECT_EQ(bag->GetElementNamesCount(), 1);
    EXPECT_EQ(ChildNames(*bag, "item"), "first,second");
    // The count is 2: the BagRef plus the list.
    EXPECT_EQ(first->GetRefCount(), 2);

    VString name("stale");
    // An index past the end returns null and clears a stale name. A valid index returns the same
    // list that GetElements gives for that name.
    EXPECT_EQ(bag->GetNthElementName(2, &name), nullptr);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(bag->GetNthElementName(1, &name), bag->GetElements("item"));
    EXPECT_TRUE(name.EqualToStringRaw(VString("item")));

    bag->RemoveElements("item");
    EXPECT_EQ(bag->GetElementNamesCount(), 0);
    // RemoveElements releases the children, so first is back to its single BagRef hold.
    EXPECT_EQ(first->GetRefCount(), 1);
}

TEST(VValueBag, ReplaceElement) {
    BagRef bag = NewBag();
    BagRef only = NamedBag("only");
    // ReplaceElement returns true when the list under the name changed. For an absent name it
    // creates the list and retains the bag. Replacing with the bag that is already the only
    // element reports false and takes no extra reference.
    EXPECT_TRUE(bag->ReplaceElement("x", only.Get()));
    EXPECT_EQ(only->GetRefCount(), 2);
    EXPECT_FALSE(bag->ReplaceElement("x", only.Get()));
    EXPECT_EQ(only->GetRefCount(), 2);

    BagRef other = NamedBag("other");
    bag->AddElement("x", other.Get());
    BagRef last = NamedBag("last");
    // The list held only and other. Replacing leaves just last and releases both, so each is back
    // to one reference.
    EXPECT_TRUE(bag->ReplaceElement("x", last.Get()));
    EXPECT_EQ(ChildNames(*bag, "x"), "last");
    EXPECT_EQ(only->GetRefCount(), 1);
    EXPECT_EQ(other->GetRefCount(), 1);

    // A bag held only by the list survives its own replacement.
    VValueBag* held = bag->GetElements("x")->GetNth(1);
    last = nullptr;
    BagRef extra = NamedBag("extra");
    bag->AddElement("x", extra.Get());
    EXPECT_TRUE(bag->ReplaceElement("x", held));
    EXPECT_EQ(ChildNames(*bag, "x"), "last");

    // Replacing with null removes the name and its list, and the call reports false.
    EXPECT_FALSE(bag->ReplaceElement("x", nullptr));
    EXPECT_EQ(bag->GetElements("x"), nullptr);
    EXPECT_EQ(bag->GetElementNamesCount(), 0);
}

TEST(VValueBag, NamesWithoutListTakeANewOne) {
    BagRef bag = NewBag();
    // SetElements with null records a name without a list: the count is 1 while GetElements gives
    // null. AddElement then builds a list under that same name rather than adding a second one.
    bag->SetElements("x", nullptr);
    EXPECT_EQ(bag->GetElementNamesCount(), 1);
    EXPECT_EQ(bag->GetElements("x"), nullptr);
    BagRef child = NamedBag("child");
    bag->AddElement("x", child.Get());
    EXPECT_EQ(bag->GetElementNamesCount(), 1);
    EXPECT_EQ(ChildNames(*bag, "x"), "child");
}

TEST(VValueBag, UniqueElements) {
    BagRef bag = NewBag();
    VString name("stale");
    // On failure the name output is cleared as well as null returned.
    EXPECT_EQ(bag->GetUniqueElementAnyKind(name), nullptr);
    EXPECT_TRUE(name.IsEmpty());
    BagRef child = NamedBag("one");
    bag->AddElement("kid", child.Get());
    EXPECT_EQ(bag->GetUniqueElementAnyKind(name), child.Get());
    EXPECT_TRUE(name.EqualToStringRaw(VString("kid")));
    bag->AddElement("kid", NamedBag("two").Get());
    // With two children under the only name there is no unique element, so the result is null.
    EXPECT_EQ(bag->GetUniqueElementAnyKind(name), nullptr);
}

TEST(VValueBag, UniqueElementWithAttribute) {
    BagRef bag = NewBag();
    BagRef a = NamedBag("a");
    a->SetLong("id", 1);
    BagRef b = NamedBag("b");
    b->SetLong("id", 2);
    BagRef c = NamedBag("c"); // no id: matches the cleared value 0
    bag->AddElement("row", a.Get());
    bag->AddElement("row", b.Get());
    bag->AddElement("row", c.Get());

    VValueBag* found = bag->RetainUniqueElementWithAttribute("row", "id", VLong(2));
    EXPECT_EQ(found, b.Get());
    // The found child is returned retained: 3 is BagRef, list and the returned reference, so each
    // hit needs a Release.
    EXPECT_EQ(b->GetRefCount(), 3);
    found->Release();
    // c has no "id", and a missing attribute reads as the cleared value 0, so c matches VLong(0).
    found = bag->RetainUniqueElementWithAttribute("row", "id", VLong(0));
    EXPECT_EQ(found, c.Get());
    found->Release();
    EXPECT_EQ(bag->RetainUniqueElementWithAttribute("row", "id", VLong(9)), nullptr);
    EXPECT_EQ(bag->RetainUniqueElementWithAttribute("none", "id", VLong(1)), nullptr);

    b->SetLong("id", 1); // two matches
    // No match, an absent name and two matches all give null.
    EXPECT_EQ(bag->RetainUniqueElementWithAttribute("row", "id", VLong(1)), nullptr);
}

std::vector<std::string> KeyBytes(const VValueBag::StKeyPath& keys) {
    std::vector<std::string> out;
    for (const StPackedDictionaryKey& key : keys)
        out.emplace_back(key.GetKey(), key.GetKeyLength());
    return out;
}

TEST(VValueBag, PathsSplitAtSlashes) {
    struct Case {
        const char* path;
        std::vector<std::string> keys;
    } cases[] = {
        {"", {}},          {"a", {"a"}}, {"a/b/", {"a", "b"}},       {"a//b", {"a", "", "b"}},
        {"/a", {"", "a"}}, {"/", {""}},  {"a/b/c", {"a", "b", "c"}},
    };
    // An empty path yields no keys, a trailing slash adds none, while a leading or doubled slash,
    // or a lone "/", yields an empty key. Both splitters must agree.
    for (const Case& c : cases) {
        VValueBag::StKeyPath keys;
        VValueBag::GetKeysFromPath(VString(c.path), keys);
        EXPECT_EQ(KeyBytes(keys), c.keys) << c.path;
        VValueBag::GetKeysFromUTF8PathNoCopy(c.path, keys);
        EXPECT_EQ(KeyBytes(keys), c.keys) << c.path;
        // Keys from the no-copy splitter own no buffer, so they rely on c.path staying alive while
        // they are read.
        for (const StPackedDictionaryKey& key : keys)
            EXPECT_FALSE(key.OwnsBuffer());
    }
}

TEST(VValueBag, LongPathSegmentsAreCutToWholeCharacters) {
    std::string segment;
    for (int i = 0; i < 200; ++i)
        segment += "\xC3\xA9"; // 400 bytes of "é"
    // 200 two-byte sequences make a 400-byte middle segment.
    const std::string path = "a/" + segment + "/b";
    VValueBag::StKeyPath fromText;
    VValueBag::GetKeysFromPath(VString(path.c_str()), fromText);
    VValueBag::StKeyPath fromBytes;
    VValueBag::GetKeysFromUTF8PathNoCopy(path.c_str(), fromBytes);
    ASSERT_EQ(fromText.size(), 3u);
    EXPECT_EQ(KeyBytes(fromText), KeyBytes(fromBytes));
    // The middle key is cut to 254 bytes, an even count, so no two-byte character is split, and
    // both splitters cut it the same way.
    EXPECT_EQ(fromText[1].GetKeyLength(), 254u);
}

TEST(VValueBag, WalkingPaths) {
    BagRef root = NewBag();
    VValueBag::StKeyPath path;
    VValueBag::GetKeysFromPath(VString("a/b"), path);
    // An empty path resolves to the root itself, while a path with a missing step gives null.
    EXPECT_EQ(root->GetUniqueElementByPath(VValueBag::StKeyPath()), root.Get());
    EXPECT_EQ(root->GetUniqueElementByPath(path), nullptr);

    VValueBag* b = root->GetElementByPathAndCreateIfDontExists(path);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(root->GetUniqueElementByPath(VString("a/b")), b);
    EXPECT_EQ(root->GetElementByPathAndCreateIfDontExists(path), b); // found, not made again

    // A name whose list is empty is a missing step; creating fills it.
    VRefPtr<VBagArray> empty = VRefPtr<VBagArray>::Adopt(new VBagArray);
    root->SetElements("e", empty.Get());
    EXPECT_EQ(root->GetUniqueElementByPath(VString("e")), nullptr);
    // Splitting into the same path object replaces its previous keys.
    VValueBag::GetKeysFromPath(VString("e/f"), path);
    VValueBag* f = root->GetElementByPathAndCreateIfDontExists(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(root->GetUniqueElementByPath(VString("e/f")), f);
}

TEST(VValueBag, ReplacingByPath) {
    BagRef root = NewBag();
    VValueBag::StKeyPath path;
    // An empty path replaces nothing and reports false.
    EXPECT_FALSE(root->ReplaceElementByPath(path, NamedBag("x").Get()));

    VValueBag::GetKeysFromPath(VString("a/b/c"), path);
    BagRef c = NamedBag("c");
    // The missing levels a and b are created on the way; repeating with the same sole child then
    // reports false.
    EXPECT_TRUE(root->ReplaceElementByPath(path, c.Get()));
    EXPECT_EQ(root->GetUniqueElementByPath(VString("a/b/c")), c.Get());
    EXPECT_FALSE(root->ReplaceElementByPath(path, c.Get())); // already the only one

    // Null at the end removes c but keeps a and b. Null over a path that does not exist reports
    // true yet creates nothing.
    EXPECT_TRUE(root->ReplaceElementByPath(path, nullptr));
    EXPECT_EQ(root->GetUniqueElementByPath(VString("a/b/c")), nullptr);
    EXPECT_NE(root->GetUniqueElementByPath(VString("a/b")), nullptr);
    VValueBag::GetKeysFromPath(VString("x/y"), path);
    EXPECT_TRUE(root->ReplaceElementByPath(path, nullptr)); // nothing there: nothing made
    EXPECT_EQ(root->GetElements("x"), nullptr);

    VValueBag::GetKeysFromPath(VString("a"), path);
    // Null at "a" reports false, yet removes "a", leaving no element names.
    EXPECT_FALSE(root->ReplaceElementByPath(path, nullptr));
    EXPECT_EQ(root->GetElementNamesCount(), 0);
}

TEST(VValueBag, ClonesAreDeepAndEqual) {
    BagRef bag = NamedBag("root");
    bag->SetReal("r", 1.25);
    BagRef child = NamedBag("child");
    child->AddElement("grand", NamedBag("grandchild").Get());
    bag->AddElement("kid", child.Get());

    // Clone returns a new bag with one reference, which Adopt takes over without retaining again.
    BagRef copy = BagRef::Adopt(bag->Clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_TRUE(copy->EqualTo(*bag));
    // The clone compares equal and is marked dirty. Children are copied at every level, not
    // shared, so the child and the grandchild differ from the originals.
    EXPECT_TRUE(copy->IsDirty());
    VValueBag* copiedChild = copy->GetElements("kid")->GetNth(1);
    EXPECT_NE(copiedChild, child.Get());
    EXPECT_EQ(copiedChild->GetRefCount(), 1);
    EXPECT_NE(copy->GetUniqueElementByPath(VString("kid/grand")), bag->GetUniqueElementByPath(VString("kid/grand")));

    // Changing the copy's child breaks equality and leaves the original child untouched.
    copiedChild->SetLong("changed", 1);
    EXPECT_FALSE(copy->EqualTo(*bag));
    EXPECT_FALSE(child->AttributeExists("changed"));
}

TEST(VValueBag, EqualityLooksAtNamesKindsDataAndOrder) {
    // make builds a = value, b = 2, inserting b first when swapOrder is set.
    auto make = [](bool swapOrder, int32 value) {
        BagRef bag = NewBag();
        if (swapOrder) bag->SetLong("b", 2);
        bag->SetLong("a", value);
        if (!swapOrder) bag->SetLong("b", 2);
        return bag;
    };
    EXPECT_TRUE(make(false, 1)->EqualTo(*make(false, 1)));
    EXPECT_FALSE(make(false, 1)->EqualTo(*make(true, 1)));
    EXPECT_FALSE(make(false, 1)->EqualTo(*make(false, 3)));
    BagRef word = NewBag();
    word->SetWord("a", 1);
    word->SetLong("b", 2);
    // A word 1 against a long 1 differs by kind alone, so equality fails.
    EXPECT_FALSE(make(false, 1)->EqualTo(*word));

    BagRef x = make(false, 1);
    BagRef y = make(false, 1);
    // Element lists count too: one empty child makes x differ until y gets one as well.
    x->AddElement("k", NewBag().Get());
    EXPECT_FALSE(x->EqualTo(*y));
    y->AddElement("k", NewBag().Get());
    EXPECT_TRUE(x->EqualTo(*y));
}

TEST(VValueBag, UnionCloneSetsAttributesAndAppendsCopies) {
    BagRef bag = NamedBag("mine");
    bag->SetLong("keep", 1);
    bag->AddElement("item", NamedBag("a").Get());
    BagRef other = NamedBag("theirs");
    other->SetLong("new", 2);
    BagRef b = NamedBag("b");
    other->AddElement("item", b.Get());
    other->AddElement("more", NamedBag("c").Get());

    // UnionClone sets the other's attributes over this bag's, so "name" becomes "theirs" while
    // "keep" survives and "new" is added. The other's children are appended as copies per name,
    // with the new name "more" after "item". A null argument is accepted with true.
    EXPECT_TRUE(bag->UnionClone(other.Get()));
    EXPECT_TRUE(bag->UnionClone(nullptr));
    EXPECT_EQ(NameOf(bag.Get()), "theirs");
    int32 value = 0;
    EXPECT_TRUE(bag->GetLong("keep", value));
    EXPECT_TRUE(bag->GetLong("new", value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(ElementNames(*bag), "item,more");
    EXPECT_EQ(ChildNames(*bag, "item"), "a,b");
    EXPECT_NE(bag->GetElements("item")->GetNth(2), b.Get()); // a copy
    // b's count of 2 is its BagRef plus other's list; the appended child is a separate copy.
    EXPECT_EQ(b->GetRefCount(), 2);
}

TEST(VValueBag, MergingABagWithItselfEnds) {
    BagRef bag = NamedBag("self");
    bag->AddElement("item", NamedBag("a").Get());
    bag->AddElement("item", NamedBag("b").Get());
    bag->AddElement("single", NamedBag("s").Get());
    // Merging with itself doubles each list once and ends; setting the single attribute over
    // itself leaves one attribute.
    EXPECT_TRUE(bag->UnionClone(bag.Get()));
    EXPECT_EQ(ChildNames(*bag, "item"), "a,b,a,b");
    EXPECT_EQ(ChildNames(*bag, "single"), "s,s");
    EXPECT_EQ(bag->GetAttributesCount(), 1);

    BagRef other = NamedBag("o");
    other->AddElement("item", NamedBag("a").Get());
    other->AddElement("item", NamedBag("b").Get());
    other->AddElement("single", NamedBag("s").Get());
    // Override with itself keeps the single-child list at one child but appends copies to the list
    // that already had two.
    EXPECT_TRUE(other->Override(other.Get()));
    EXPECT_EQ(ChildNames(*other, "single"), "s"); // overridden by its own copy
    EXPECT_EQ(ChildNames(*other, "item"), "a,b,a,b");
}

TEST(VValueBag, OverrideRecursesIntoSingleChildren) {
    BagRef bag = NewBag();
    BagRef mine = NewBag();
    mine->SetLong("x", 1);
    bag->AddElement("item", mine.Get());
    BagRef other = NewBag();
    BagRef theirs = NewBag();
    theirs->SetLong("x", 2);
    theirs->SetLong("y", 3);
    other->AddElement("item", theirs.Get());

    // With exactly one child under "item" on each side, Override merges into the existing child:
    // mine stays in place and takes x = 2 from theirs and the new y = 3.
    EXPECT_TRUE(bag->Override(other.Get()));
    ASSERT_EQ(bag->GetElements("item")->GetCount(), 1);
    EXPECT_EQ(bag->GetElements("item")->GetNth(1), mine.Get());
    int32 x = 0;
    int32 y = 0;
    EXPECT_TRUE(mine->GetLong("x", x));
    EXPECT_TRUE(mine->GetLong("y", y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);

    // Two children on either side: the other's are appended.
    BagRef two = NewBag();
    two->AddElement("item", NamedBag("a").Get());
    two->AddElement("item", NamedBag("b").Get());
    BagRef otherTwo = NewBag();
    otherTwo->AddElement("item", NamedBag("c").Get());
    otherTwo->AddElement("item", NamedBag("d").Get());
    EXPECT_TRUE(two->Override(otherTwo.Get()));
    EXPECT_EQ(ChildNames(*two, "item"), "a,b,c,d");
}

TEST(VValueBag, SortingElementNames) {
    const StPackedDictionaryKey rowName("root");
    const StPackedDictionaryKey a("a");
    const StPackedDictionaryKey b("b");
    const StPackedDictionaryKey c("c");
    // Each row pairs an element name with the order its children's names should take, and the null
    // row ends the table. rowName's row applies to the top bag, ordering b before a.
    const VValueBag::StBagElementsOrdering table[] = {
        {&rowName, {&b, &a}},
        {&a, {&c, &b}},
        {nullptr, {}},
    };
    struct Case {
        std::vector<const char*> names;
        const char* sorted;
    } cases[] = {
        {{"a", "b"}, "b,a"},        {{"c", "a", "b"}, "c,b,a"}, // unlisted names rank 0 and come first
        {{"a", "c", "b"}, "a,c,b"},                             // b follows c (rank 0): nothing asks for sorting
        {{"b", "a"}, "b,a"},        {{"a"}, "a"},
    };
    for (const Case& test : cases) {
        BagRef bag = NewBag();
        for (const char* name : test.names)
            bag->AddElement(StPackedDictionaryKey(name), NamedBag(name).Get());
        bag->SortElements(rowName, table);
        EXPECT_EQ(ElementNames(*bag), test.sorted);
        // Each name keeps its own list, so the child named "a" stays under "a".
        EXPECT_EQ(ChildNames(*bag, "a"), "a"); // the lists move with their names
    }

    // Rows apply to children by their element names.
    BagRef bag = NewBag();
    BagRef child = NewBag();
    child->AddElement("b", NewBag().Get());
    child->AddElement("c", NewBag().Get());
    bag->AddElement("a", child.Get());
    bag->AddElement("b", NewBag().Get());
    // A child is sorted by the row keyed by its own element name: the bag under "a" takes the a
    // row, so its b and c become c, b.
    bag->SortElements(rowName, table);
    EXPECT_EQ(ElementNames(*bag), "b,a");
    EXPECT_EQ(ElementNames(*child), "c,b");

    BagRef untouched = NewBag();
    untouched->AddElement("a", NewBag().Get());
    untouched->AddElement("b", NewBag().Get());
    // A root name without a row, or a null table, leaves the order unchanged.
    untouched->SortElements(StPackedDictionaryKey("other"), table);
    untouched->SortElements(rowName, nullptr);
    EXPECT_EQ(ElementNames(*untouched), "a,b");
}

// An IBaggable whose save writes one attribute, names the kind "thing" and returns the error it
// was built with.
class Saved : public IBaggable {
public:
    explicit Saved(VError result) : fResult(result) {}
    VError SaveToBag(VValueBag& bag, VString& kind) const override {
        bag.SetLong("saved", 1);
        kind = VString("thing");
        return fResult;
    }

private:
    VError fResult;
};

TEST(VValueBag, AddingBaggableObjects) {
    BagRef bag = NewBag();
    // A null object adds nothing and reports VE_OK.
    EXPECT_EQ(bag->AddElement(static_cast<const IBaggable*>(nullptr)), VE_OK);
    Saved good(VE_OK);
    EXPECT_EQ(bag->AddElement(&good), VE_OK);
    Saved bad(VE_UNKNOWN_ERROR);
    EXPECT_EQ(bag->AddElement(&bad), VE_UNKNOWN_ERROR);
    ASSERT_NE(bag->GetElements("thing"), nullptr);
    // Two saves ran, yet only one element lies under "thing", and the list is its only holder.
    EXPECT_EQ(bag->GetElements("thing")->GetCount(), 1);
    EXPECT_EQ(bag->GetElements("thing")->GetNth(1)->GetRefCount(), 1);

    VValueBag loaded;
    // Saved does not override LoadFromBagWithLoader, so the IBaggable behavior runs and reports
    // VE_OK.
    EXPECT_EQ(good.LoadFromBagWithLoader(loaded, nullptr), VE_OK); // defaults: nothing to load
}

TEST(VValueBag, DebugDumpNeedsAProcess) {
    BagRef bag = NewBag();
    bag->SetLong("n", 3);
    bag->AddElement("kid", NamedBag("k").Get());
    char buffer[1024];
    int size = sizeof(buffer);
    // Without a process object the buffer dump writes nothing and sets size to 0.
    bag->DebugDump(buffer, size);
    EXPECT_EQ(size, 0);

    // With the process object alive, the text dump lists the attributes, a separator line, then
    // each element's index and name followed by the child's attributes.
    test::StProcessObject process;
    VString dump;
    bag->VObject::DebugDump(dump);
    EXPECT_TRUE(dump.EqualToStringRaw(VString("n = 3\n=======\n1 kid :\n--\nname = k\n")));
    size = 8; // 4 units
    // The buffer form reports VTC_UTF_16 as its encoding and leaves size at 8 bytes.
    EXPECT_EQ(bag->DebugDump(buffer, size), VTC_UTF_16);
    EXPECT_EQ(size, 8);
}

} // namespace
} // namespace vela
