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

#include "JSONTestSupport.h"
#include "JSONTextTestSupport.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vela {
namespace {

using test::SeenError;
using test::Units;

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

// A quoted JSON string.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The members of an object, each name with its JSON value.
std::string Members(std::initializer_list<std::pair<const char*, std::string>> members) {
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? "," : "") + Quoted(name) + ":" + value;
    return text + "}";
}

// An item of a status's entities: its fields and where it stands in the text.
std::string Entity(const std::string& fields, int at) {
    return "{" + fields + ",\"indices\":[" + std::to_string(at) + "," + std::to_string(at + 9) + "]}";
}

// A status of a microblog's timeline as its search answers it, some 6 KB of text: its texts, a user with their
// own entities, and the entities of the status, arrays of small objects that give their place in the text. 16
// bags.
std::string Status(int n) {
    const std::string id = std::to_string(505874924095815681LL + n);
    const std::string userId = std::to_string(1186275104 + n);
    const std::string said = "\\u3042\\u306a\\u305f\\u306f\\u3069\\u3053\\u306b\\u4f4f\\u3093\\u3067 ";
    std::string text;
    for (int i = 0; i < 48; ++i)
        text += said;
    std::string description;
    for (int i = 0; i < 64; ++i)
        description += "about me " + std::to_string(i) + " ";
    const std::string image = "http://pbs.twimg.com/profile_images/" + std::to_string(500000000000000000LL + n) +
                              "/a_long_and_descriptive_image_name_for_a_profile_normal.jpeg";
    const std::string user = Members({
        {"id", userId},
        {"id_str", Quoted(userId)},
        {"name", Quoted("Someone of the timeline number " + std::to_string(n))},
        {"screen_name", Quoted("someone_" + std::to_string(n))},
        {"location", Quoted("\\u6771\\u4eac somewhere on the coast")},
        {"description", Quoted(description)},
        {"url", "null"},
        {"entities", Members({{"url", Members({{"urls", "[]"}})}, {"description", Members({{"urls", "[]"}})}})},
        {"protected", "false"},
        {"followers_count", std::to_string(262 + n)},
        {"friends_count", std::to_string(252 + n)},
        {"listed_count", "0"},
        {"created_at", Quoted("Sun Feb 10 13:50:49 +0000 2013")},
        {"favourites_count", "235"},
        {"utc_offset", "null"},
        {"time_zone", "null"},
        {"geo_enabled", "false"},
        {"verified", "false"},
        {"statuses_count", "1769"},
        {"lang", Quoted("en")},
        {"contributors_enabled", "false"},
        {"is_translator", "false"},
        {"is_translation_enabled", "false"},
        {"profile_background_color", Quoted("C0DEED")},
        {"profile_background_image_url", Quoted("http://abs.twimg.com/images/themes/theme1/bg.png")},
        {"profile_background_image_url_https", Quoted("https://abs.twimg.com/images/themes/theme1/bg.png")},
        {"profile_background_tile", "false"},
        {"profile_image_url", Quoted(image)},
        {"profile_image_url_https", Quoted(image)},
        {"profile_banner_url", Quoted("https://pbs.twimg.com/profile_banners/" + userId + "/1409318784")},
        {"profile_link_color", Quoted("0084B4")},
        {"profile_sidebar_border_color", Quoted("C0DEED")},
        {"profile_sidebar_fill_color", Quoted("DDEEF6")},
        {"profile_text_color", Quoted("333333")},
        {"profile_use_background_image", "true"},
        {"default_profile", "true"},
        {"default_profile_image", "false"},
        {"following", "false"},
        {"follow_request_sent", "false"},
        {"notifications", "false"},
    });
    const std::string mention =
        "\"screen_name\":\"friend_of_someone\",\"name\":\"A friend of someone\",\"id\":" + userId +
        ",\"id_str\":" + Quoted(userId);
    const std::string entities = Members({
        {"hashtags", "[" + Entity("\"text\":\"\\u30ea\\u30d7\\u30e9\\u30a4\"", 20) + "]"},
        {"symbols", "[]"},
        {"urls", "[]"},
        {"user_mentions", "[" + Entity(mention, 3) + "," + Entity(mention, 40) + "]"},
    });
    return Members({
        {"metadata", Members({{"result_type", Quoted("recent")}, {"iso_language_code", Quoted("ja")}})},
        {"created_at", Quoted("Sun Aug 31 00:29:15 +0000 2014")},
        {"id", id},
        {"id_str", Quoted(id)},
        {"text", Quoted(text)},
        {"source", Quoted("<a href=\\\"http://twitter.com/download/iphone\\\" rel=\\\"nofollow\\\">Twitter for "
                          "iPhone</a>")},
        {"truncated", "false"},
        {"in_reply_to_status_id", "null"},
        {"in_reply_to_status_id_str", "null"},
        {"in_reply_to_user_id", "null"},
        {"in_reply_to_user_id_str", "null"},
        {"in_reply_to_screen_name", "null"},
        {"user", user},
        {"geo", "null"},
        {"coordinates", "null"},
        {"place", "null"},
        {"contributors", "null"},
        {"retweet_count", "0"},
        {"favorite_count", "0"},
        {"entities", entities},
        {"favorited", "false"},
        {"retweeted", "false"},
        {"lang", Quoted("ja")},
    });
}

// A timeline of count statuses and what the search answered: 16 bags a status, and 2.
std::string Timeline(int count) {
    std::string statuses;
    for (int n = 0; n < count; ++n)
        statuses += (n == 0 ? "" : ",") + Status(n);
    const std::string search = Members({{"completed_in", "0.087"},
                                        {"max_id", "505874924095815681"},
                                        {"query", Quoted("%E4%B8%80")},
                                        {"count", std::to_string(count)}});
    return Members({{"statuses", "[" + statuses + "]"}, {"search_metadata", search}});
}

// The bags of a tree, bag itself included.
int64 BagsOf(const VValueBag& bag) {
    int64 count = 1;
    for (int32 n = 1; n <= bag.GetElementNamesCount(); ++n) {
        const VBagArray* list = bag.GetNthElementName(n, nullptr);
        for (int32 i = 1; list != nullptr && i <= list->GetCount(); ++i)
            count += BagsOf(*list->GetNth(i));
    }
    return count;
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
// bounded by the text's length (2 bags and 8 bytes of names and values per unit, or 64 Ki bags and 16 MiB), and
// past that bound the read is refused in words before anything is copied. A text's own objects, unshared, make
// fewer bags than its units however many they are.
TEST_F(VJSONBagBudgetTest, TheBagsOfOneTextAreBoundedByItsLength) {
    VJSONValue bools(JSON_object);
    VJSONValue items(JSON_array);
    for (int i = 0; i < 100000; ++i)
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
        {"100,000 items held once", Wrapper(bools), VE_OK, 1},
        {"16 links: 2^17 bags", Wrapper(Chain(16, VJSONValue(1.0))), VE_MEMORY_FULL, 0},
        {"10 links to 16 Ki units: 32 MiB", Wrapper(Chain(10, VJSONValue(VString(longText.c_str())))), VE_MEMORY_FULL,
         0},
        // 2^16 - 1 bags each: the first is made, the second refused.
        {"two wrappers of 15 links",
         "{\"x\":" + Wrapper(Chain(15, VJSONValue(1.0))) + ",\"y\":" + Wrapper(Chain(15, VJSONValue(1.0))) + "}",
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
    EXPECT_EQ(bag->GetElements(StPackedDictionaryKey("l"))->GetCount(), 100000);
}

// A graph reads as the text it stringifies to reads: a timeline of 100 statuses (some 600 KB of text) held in 5
// places of one root makes 5 copies of its 1,602 bags, from the graph as from its text, which holds it once.
TEST_F(VJSONBagBudgetTest, AGraphReadsAsTheTextItStringifiesTo) {
    const std::string timeline = Timeline(100);
    ASSERT_GT(timeline.size(), 550u * 1000);
    VJSONValue document;
    ASSERT_EQ(document.ParseFromString(VString(timeline.c_str())), VE_OK);
    VJSONValue root(JSON_object);
    for (const char* name : {"home", "mentions", "search", "list", "saved"})
        root.GetObjectPtr()->SetProperty(VString(name), document);

    VRefPtr<VValueBag> fromGraph;
    EXPECT_EQ(Fill(root, fromGraph), VE_OK) << testing::PrintToString(fErrors);
    VString text;
    ASSERT_EQ(root.Stringify(text, 1 | 0x800), VE_OK);
    EXPECT_EQ(Units(text).rfind(u"{\"__PRIVATE_BINARY_OBJECT\":", 0), 0u); // the timeline once
    VRefPtr<VValueBag> fromText = VRefPtr<VValueBag>::Adopt(new VValueBag);
    ASSERT_EQ(fromText->FromJSONString(text), VE_OK);
    EXPECT_EQ(BagsOf(*fromText), 5 * (16 * 100 + 2) + 1);
    EXPECT_EQ(BagsOf(*fromGraph), BagsOf(*fromText));
    EXPECT_TRUE(fromGraph->EqualTo(*fromText));
}

// What a graph's shared objects add is refused only past a fixed ceiling, whatever the graph's own size: a chain of
// 22 links each holding the next twice, 23 objects, would make 2^23 bags, and is refused in words before anything
// is made, as are 12 links to a text of 64 Ki units (512 MiB). An object of 5,000 items held in 5 places and a
// chain of 16 links (2^17 bags) are made.
TEST_F(VJSONBagBudgetTest, AGraphIsRefusedOnlyPastAFixedCeiling) {
    VJSONValue shared(JSON_object);
    VJSONValue items(JSON_array);
    for (int i = 0; i < 5000; ++i)
        items.GetArrayPtr()->Push(VJSONValue(double(i)));
    shared.GetObjectPtr()->SetProperty(VString("l"), items);
    VJSONValue root(JSON_object);
    for (int i = 0; i < 5; ++i)
        root.GetObjectPtr()->SetProperty(VString(("c" + std::to_string(i)).c_str()), shared);
    const std::string longText(64 * 1024, 'x');
    struct Case {
        const char* what;
        VJSONValue graph;
        VError expected;
        int64 bags; // made
    };
    const Case cases[] = {
        {"5,000 items in 5 places", root, VE_OK, 5 * 5001 + 1},
        {"16 links", Chain(16, VJSONValue(1.0)), VE_OK, (int64(1) << 17) - 1},
        {"22 links", Chain(22, VJSONValue(1.0)), VE_MEMORY_FULL, 1},
        {"12 links to 64 Ki units", Chain(12, VJSONValue(VString(longText.c_str()))), VE_MEMORY_FULL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VRefPtr<VValueBag> bag;
        EXPECT_EQ(Fill(c.graph, bag), c.expected);
        EXPECT_EQ(RefusedInWords(fErrors), c.expected != VE_OK) << testing::PrintToString(fErrors);
        EXPECT_EQ(BagsOf(*bag), c.bags);
    }
}

} // namespace
} // namespace vela
