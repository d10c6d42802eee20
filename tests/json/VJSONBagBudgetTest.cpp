#include "json/VJSONBagBudget.h"

#include "core/VErrorContext.h"
#include "core/VMemoryBuffer.h"
#include "core/VRefPtr.h"
#include "values/VBagArray.h"
#include "values/VValueBag.h"
#include "json/VJSONArray.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include "JSONTextTestSupport.h"

#include <string>
#include <vector>

namespace vela {
namespace {

using test::SeenError;

// An object holding leaf under "v", then levels objects, each holding the one before twice ("a" and "b").
VJSONValue Chain(int levels, const VJSONValue& leaf) {
    VJSONValue next(JSON_object);
    next.GetObjectPtr()->SetProperty(VString("v"), leaf);
    for (int i = 0; i < levels; ++i) {
        VJSONValue link(JSON_object);
        link.GetObjectPtr()->SetProperty(VString("a"), next);
        link.GetObjectPtr()->SetProperty(VString("b"), next);
        next = link;
    }
    return next;
}

// value's binary JSON in the wrapper that JSON text reads back: each object is written once and referred to
// afterwards, so a chain of levels links takes a few bytes per link.
std::string Wrapper(const VJSONValue& value) {
    VMemoryBuffer<1024, 2, 1048576> buffer;
    VJSONBinaryWriter writer;
    EXPECT_EQ(writer.StreamValue(value, buffer), VE_OK);
    VString encoded;
    EXPECT_TRUE(encoded.EncodeBase64(buffer.GetDataPtr(), buffer.GetDataSize(), false));
    return "{\"__PRIVATE_BINARY_OBJECT\":\"" + to_string(encoded) + "\"}";
}

// A refusal in words: error 100 whose message says what was refused.
bool RefusedInWords(const std::vector<SeenError>& errors) {
    for (const SeenError& error : errors) {
        auto message = error.params.find("message");
        if (error.code == VE_MEMORY_FULL && message != error.params.end() && message->second.size() > 20) return true;
    }
    return false;
}

class VJSONBagBudgetTest : public test::JSONTextFixture {
protected:
    VError Read(const std::string& text, VRefPtr<VValueBag>& bag) {
        bag = VRefPtr<VValueBag>::Adopt(new VValueBag);
        StErrorContextInstaller errors(false, true);
        VError err = bag->FromJSONString(VString(text.c_str()));
        fErrors = test::ErrorsOf(*errors.GetContext());
        return err;
    }

    VError Fill(const VJSONValue& graph, VRefPtr<VValueBag>& bag) {
        bag = VRefPtr<VValueBag>::Adopt(new VValueBag);
        StErrorContextInstaller errors(false, true);
        VError err = bag->FromJSONValue(graph);
        fErrors = test::ErrorsOf(*errors.GetContext());
        return err;
    }
};

// A bag holds a copy of a shared object in every place: the bags one text makes from its binary objects are
// bounded by the text's length (2 bags and 8 bytes of names and values per unit, or 4 Ki bags and 1 MiB), and
// past that bound the read is refused in words before anything is copied. A text's own objects, unshared, make
// fewer bags than its units however many they are.
TEST_F(VJSONBagBudgetTest, TheBagsOfOneTextAreBoundedByItsLength) {
    VJSONValue bools(JSON_object);
    VJSONValue items(JSON_array);
    for (int i = 0; i < 10000; ++i)
        items.GetArrayPtr()->Push(VJSONValue(JSON_true));
    bools.GetObjectPtr()->SetProperty(VString("l"), items);
    const std::string longText(16 * 1024, 'x');
    struct Case {
        const char* what;
        std::string text;
        VError expected;
        int32 elementNames; // of the bag read
    };
    const Case cases[] = {
        {"4 links: 31 bags", Wrapper(Chain(4, VJSONValue(1.0))), VE_OK, 2},
        {"10,000 items held once", Wrapper(bools), VE_OK, 1},
        {"16 links: 2^17 bags", Wrapper(Chain(16, VJSONValue(1.0))), VE_MEMORY_FULL, 0},
        {"6 links to 16 Ki units: 2 MiB", Wrapper(Chain(6, VJSONValue(VString(longText.c_str())))), VE_MEMORY_FULL, 0},
        // 2^12 - 1 bags each: the first is made, the second refused.
        {"two wrappers of 11 links",
         "{\"x\":" + Wrapper(Chain(11, VJSONValue(1.0))) + ",\"y\":" + Wrapper(Chain(11, VJSONValue(1.0))) + "}",
         VE_MEMORY_FULL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VRefPtr<VValueBag> bag;
        EXPECT_EQ(Read(c.text, bag), c.expected);
        EXPECT_EQ(RefusedInWords(fErrors), c.expected != VE_OK) << testing::PrintToString(fErrors);
        EXPECT_EQ(bag->GetElementNamesCount(), c.elementNames);
    }
    VRefPtr<VValueBag> bag;
    ASSERT_EQ(Read(Wrapper(Chain(4, VJSONValue(1.0))), bag), VE_OK);
    const VValueBag* first = bag->GetUniqueElementByPath(VString("a/a/a/a"));
    const VValueBag* second = bag->GetUniqueElementByPath(VString("b/b/b/b"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    ASSERT_EQ(Read(Wrapper(bools), bag), VE_OK);
    ASSERT_NE(bag->GetElements(StPackedDictionaryKey("l")), nullptr);
    EXPECT_EQ(bag->GetElements(StPackedDictionaryKey("l"))->GetCount(), 10000);
}

// A graph given as such makes at most 4 times its own tree (each object and array once), or 4 Ki bags: an
// object of 5,000 items held in 4 places makes 20,005 bags of the 20,008 allowed, in 5 places it is refused, and
// so is a chain of 16 links, 17 objects that make 2^17 bags.
TEST_F(VJSONBagBudgetTest, AGraphMakesAtMostFourTimesItsOwnTree) {
    VJSONValue shared(JSON_object);
    VJSONValue items(JSON_array);
    for (int i = 0; i < 5000; ++i)
        items.GetArrayPtr()->Push(VJSONValue(double(i)));
    shared.GetObjectPtr()->SetProperty(VString("l"), items);
    auto holding = [&](int places) {
        VJSONValue root(JSON_object);
        for (int i = 0; i < places; ++i)
            root.GetObjectPtr()->SetProperty(VString(("c" + std::to_string(i)).c_str()), shared);
        return root;
    };
    struct Case {
        const char* what;
        VJSONValue graph;
        VError expected;
    };
    const Case cases[] = {
        {"4 places", holding(4), VE_OK},
        {"5 places", holding(5), VE_MEMORY_FULL},
        {"16 links", Chain(16, VJSONValue(1.0)), VE_MEMORY_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VRefPtr<VValueBag> bag;
        EXPECT_EQ(Fill(c.graph, bag), c.expected);
        EXPECT_EQ(RefusedInWords(fErrors), c.expected != VE_OK) << testing::PrintToString(fErrors);
        EXPECT_EQ(bag->IsEmpty(), c.expected != VE_OK);
    }
}

} // namespace
} // namespace vela
