// The parser against a public conformance corpus (kept beside the project, not in it): every document that must
// be accepted gives the tree a reference parser gives; every document that must be rejected is rejected, except
// those that one of the parser's stated leniencies accepts (listed below with the rule); nothing crashes.

#include "json/VJSONImporter.h"

#include "files/VFile.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"

#include "JSONTextTestSupport.h"
#include "support/Require.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vela {
namespace {

namespace fs = std::filesystem;

// Files are told apart by name prefix: "y_" must be accepted and "n_" must be rejected. Files with
// any other prefix only go through the crash test.
const fs::path kCorpus = fs::path(VELA_TEST_DATA_DIR) / "jsontestsuite" / "test_parsing";

// The rejected documents that strict mode accepts, each with the rule that accepts it.
const char* const kTrailingText = "only the first value is read: text after it is not examined";
const char* const kBlanks = "every unit below U+0021 is a blank (form feed, vertical tab and NUL included)";
const char* const kRawControls = "strings keep raw control characters and line breaks";
const char* const kAnyEscape = "a backslash before any other unit gives that unit";
const char* const kHexSkip = "in \\u escapes, units that are no hexadecimal digit are skipped";
const char* const kNumberWord = "a number may have no digit before its point, or be a minus sign alone";

// Keyed by file name. The rejection test compares only this key set with the set of files strict
// mode accepts, so a rule's text is never checked. A leniency that starts accepting a new file
// needs that file added here. A listed file that strict mode now rejects fails the test as well.
const std::map<std::string, const char*> kAcceptedAnyway = {
    {"n_array_comma_after_close.json", kTrailingText},
    {"n_array_extra_close.json", kTrailingText},
    {"n_number_neg_real_without_int_part.json", kNumberWord},
    {"n_array_just_minus.json", kNumberWord},
    {"n_multidigit_number_then_00.json", kBlanks},
    {"n_string_escape_x.json", kAnyEscape},
    {"n_string_escaped_ctrl_char_tab.json", kAnyEscape},
    {"n_string_escaped_emoji.json", kAnyEscape},
    {"n_string_invalid_backslash_esc.json", kAnyEscape},
    {"n_string_backslash_00.json", kAnyEscape},
    {"n_string_incomplete_surrogate_escape_invalid.json", kAnyEscape},
    {"n_string_invalid_unicode_escape.json", kHexSkip},
    {"n_string_unicode_CapitalU.json", kAnyEscape},
    {"n_string_unescaped_ctrl_char.json", kRawControls},
    {"n_string_unescaped_newline.json", kRawControls},
    {"n_string_unescaped_tab.json", kRawControls},
    {"n_string_with_trailing_garbage.json", kTrailingText},
    {"n_structure_array_trailing_garbage.json", kTrailingText},
    {"n_structure_array_with_extra_array_close.json", kTrailingText},
    {"n_structure_close_unopened_array.json", kTrailingText},
    {"n_structure_double_array.json", kTrailingText},
    {"n_structure_null-byte-outside-string.json", kBlanks},
    {"n_structure_object_followed_by_closing_object.json", kTrailingText},
    {"n_structure_object_with_trailing_garbage.json", kTrailingText},
    {"n_structure_trailing_#.json", kTrailingText},
    {"n_structure_whitespace_formfeed.json", kBlanks},
    {"n_object_trailing_comment.json", kTrailingText},
    {"n_object_trailing_comment_open.json", kTrailingText},
    {"n_object_trailing_comment_slash_open.json", kTrailingText},
    {"n_object_trailing_comment_slash_open_incomplete.json", kTrailingText},
    {"n_object_with_trailing_garbage.json", kTrailingText},
};

// Reads in binary mode so the reference parser sees the bytes untranslated, byte-order mark and
// line breaks included.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Turns the UTF-16 units of a VString into UTF-8 so they can be compared with the std::string the
// reference parser gives.
std::string ToUTF8(const VString& text) {
    std::string out;
    const UniChar* units = text.GetCPointer();
    int32 length = text.GetLength();
    for (int32 i = 0; i < length; ++i) {
        uint32 c = units[i];
        // A high surrogate is combined only when a low one follows inside the text; the ++i then
        // consumes the low unit. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, written as F0 9F 98 80. A lone surrogate falls through and is written as three
        // bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Empty when both trees are the same; otherwise where they differ.
std::string Difference(const VJSONValue& ours, const nlohmann::json& theirs, const std::string& at = "$") {
    switch (ours.GetType()) {
    case JSON_null:
        return theirs.is_null() ? "" : at + ": null";
    case JSON_true:
    case JSON_false:
        return theirs.is_boolean() && theirs.get<bool>() == ours.GetBool() ? "" : at + ": boolean";
    case JSON_number:
        return theirs.is_number() && theirs.get<double>() == ours.GetNumber() ? "" : at + ": number";
    case JSON_string: {
        VString text;
        ours.GetString(text);
        return theirs.is_string() && theirs.get<std::string>() == ToUTF8(text) ? "" : at + ": string";
    }
    case JSON_array: {
        if (!theirs.is_array()) return at + ": array";
        VJSONArray* array = ours.GetArrayPtr();
        // The sizes are compared first, so theirs[i] stays in range in the loop.
        if (array->GetCount() != theirs.size()) return at + ": array size";
        for (size_t i = 0; i < array->GetCount(); ++i) {
            std::string difference = Difference(array->GetAt(i), theirs[i], at + "[" + std::to_string(i) + "]");
            if (!difference.empty()) return difference;
        }
        return "";
    }
    case JSON_object: {
        if (!theirs.is_object()) return at + ": object";
        VJSONObject* object = ours.GetObjectPtr();
        if (object->GetPropertyCount() != theirs.size()) return at + ": property count";
        for (size_t i = 0; i < object->GetPropertyCount(); ++i) {
            VString name;
            object->GetPropertyNameAt(i, name);
            std::string key = ToUTF8(name);
            // Keys are looked up by their UTF-8 form, so a name is only found if ToUTF8 spells it
            // the way the reference parser decoded it.
            auto found = theirs.find(key);
            if (found == theirs.end()) return at + "." + key + ": missing";
            std::string difference = Difference(object->GetProperty(name), *found, at + "." + key);
            if (!difference.empty()) return difference;
        }
        return "";
    }
    // Any kind not handled above reports a difference, so a tree holding such a value never
    // passes.
    default:
        return at + ": unexpected kind";
    }
}

class VJSONConformanceTest : public test::JSONTextFixture {
protected:
    void SetUp() override {
        test::JSONTextFixture::SetUp();
        // Without the corpus, fFiles stays empty and every test is skipped, unless the run is in
        // continuous integration, where it fails instead.
        if (!fs::is_directory(kCorpus)) {
            // A user's clone may lack the corpus and skips; continuous integration must not pass without it.
            if (test::RunsInContinuousIntegration())
                FAIL() << "conformance corpus not found at " << kCorpus << " while CI=true";
            GTEST_SKIP() << "conformance corpus not found at " << kCorpus << ": nothing checked";
        }
        // Not recursive: only files directly in the corpus directory with a .json extension are
        // taken.
        for (const fs::directory_entry& entry : fs::directory_iterator(kCorpus)) {
            if (entry.path().extension() == ".json") fFiles.push_back(entry.path());
        }
        // directory_iterator yields files in no set order, so sorting keeps the run order and the
        // failure messages the same from run to run.
        std::sort(fFiles.begin(), fFiles.end());
    }

    // Parses the file as the file entry point does (UTF-8, a byte-order mark skipped), errors kept quiet.
    VError ParseFile(const fs::path& path, VJSONValue& value, uint32 options) {
        StErrorContextInstaller errors(false, true);
        const VFile file(VFilePath(VString(path.c_str()), FPS_POSIX));
        return VJSONImporter::ParseFile(&file, value, options);
    }

    std::vector<fs::path> fFiles;
};

TEST_F(VJSONConformanceTest, AcceptedDocumentsGiveTheReferenceTree) {
    int checked = 0;
    for (const fs::path& path : fFiles) {
        std::string name = path.filename().string();
        if (name.rfind("y_", 0) != 0) continue;
        // nlohmann::json::parse throws on text it rejects, so a y_ file that the reference parser
        // refuses fails the test by exception.
        nlohmann::json reference = nlohmann::json::parse(ReadBytes(path));
        // Each accepted document must pass in both the default mode and strict mode. ASSERT_EQ
        // ends the whole test at the first document that fails to parse.
        for (uint32 options : {0u, uint32(VJSONImporter::kStrict)}) {
            VJSONValue value;
            ASSERT_EQ(ParseFile(path, value, options), VE_OK) << name << " options " << options;
            EXPECT_EQ(Difference(value, reference), "") << name;
        }
        ++checked;
    }
    // Guards against a corpus directory with no y_ files passing without checking anything.
    EXPECT_GT(checked, 0);
}

// Only strict mode is checked here. The set comparison fails both when an accepted file is missing
// from kAcceptedAnyway and when a listed file is rejected.
TEST_F(VJSONConformanceTest, RejectedDocumentsAreRejectedUnlessALeniencyAcceptsThem) {
    std::set<std::string> acceptedAnyway;
    for (const fs::path& path : fFiles) {
        std::string name = path.filename().string();
        if (name.rfind("n_", 0) != 0) continue;
        VJSONValue value;
        if (ParseFile(path, value, VJSONImporter::kStrict) == VE_OK) acceptedAnyway.insert(name);
    }
    std::set<std::string> listed;
    for (const auto& [name, rule] : kAcceptedAnyway)
        listed.insert(name);
    EXPECT_EQ(acceptedAnyway, listed) << "an accepted document must be listed with its rule, and only those";
}

// Runs every file, whatever its prefix, with no options and with the ten low option bits set
// together. Each tree that parses is also written back, so the writer is exercised on it too.
TEST_F(VJSONConformanceTest, NoDocumentCrashesInAnyMode) {
    for (const fs::path& path : fFiles) {
        for (uint32 options : {0u, 0x3FFu}) {
            VJSONValue value;
            VError err = ParseFile(path, value, options);
            if (err == VE_OK) {
                VString text;
                VJSONWriter writer(1);
                EXPECT_EQ(writer.StringifyValue(value, text), VE_OK) << path.filename();
            }
        }
    }
}

} // namespace
} // namespace vela
