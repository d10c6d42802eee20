/*
 * Exercises VJSONPointerResolver in three ways: resolving one "$ref" object against a document,
 * walking a whole tree so references are replaced in place, and following references into other
 * files through a folder, a file system namespace and a file cache. The helpers parse strict JSON,
 * write values as compact quoted text, build resolvers and read back the failures the resolver
 * keeps as a JSON array of records. Each test builds its own document and resolver, runs
 * ResolveOnePointer or ResolveRecursively, and then checks two things: which results share one
 * object, by comparing GetObjectPtr or GetArrayPtr, and which codes were recorded. The file
 * fixture writes documents and symbolic links under a temporary folder, so that relative paths,
 * links out of a file system and caching can be checked on disk.
 */
#include "json/VJSONPointerResolver.h"

#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "support/FileTestSupport.h"
#include "support/TestProcess.h"
#include "json/VJSONArray.h"
#include "json/VJSONErrors.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONText.h"
#include "json/VJSONWriter.h"

#include "JSONTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela {
namespace {

// Strict mode makes relaxed input such as unquoted keys fail, which the loose.json case relies on.
// A parse failure shows up as a test failure that names the text.
VJSONValue Parse(const std::string& text) {
    VJSONValue value;
    EXPECT_EQ(VJSONImporter::ParseString(VString(text.c_str()), value, VJSONImporter::kStrict), VE_OK) << text;
    return value;
}

// Compact text with quotes; an object met inside itself is written "[circular]".
std::u16string Json(const VJSONValue& value) {
    // Undefined has no JSON text, so it gets its own label; the case tables compare failed
    // resolutions against u"undefined".
    if (value.IsUndefined()) return u"undefined";
    VString text;
    // Writing circular values as text lets the cycle tests print documents that hold themselves.
    VJSONWriter writer(VJSONWriter::kQuoted | VJSONWriter::kCircularAsText);
    EXPECT_EQ(writer.StringifyValue(value, text), VE_OK);
    return test::Units(text);
}

// The folder is what relative file names resolve against, and the namespace is what absolute paths
// resolve against. The tests pass a cache only when later resolvers must share it.
VRefPtr<VJSONPointerResolver> Resolver(const VJSONValue& root, IFolder* folder = nullptr,
                                       VFileSystemNamespace* ns = nullptr, VJSONFileCache* cache = nullptr) {
    return VRefPtr<VJSONPointerResolver>::Adopt(new VJSONPointerResolver(root, folder, ns, cache));
}

// The codes of the recorded failures, in order.
std::vector<VError> RecordedCodes(const VJSONPointerResolver& resolver) {
    // GetErrors gives null when nothing was recorded, so an empty vector means no failure.
    std::vector<VError> codes;
    if (VJSONArray* errors = resolver.GetErrors(); errors != nullptr) {
        for (size_t i = 0; i < errors->GetCount(); ++i) {
            VJSONValue record = errors->GetAt(i);
            VString component;
            record.GetProperty(VString("component")).GetString(component);
            // Every record must name the library as its component.
            EXPECT_EQ(test::Units(component), u"vela");
            // The code is stored as a JSON number and turned back through MakeLibraryError, so it
            // compares equal to the VE_ constants.
            codes.push_back(MakeLibraryError(int32(record.GetProperty(VString("code")).GetNumber())));
        }
    }
    return codes;
}

// Reads the string parameter called name from the failure record at index. It dereferences
// GetErrors, so callers must first know that a record exists.
std::u16string Parameter(const VJSONPointerResolver& resolver, size_t index, const char* name) {
    VString text;
    resolver.GetErrors()->GetAt(index).GetProperty(VString(name)).GetString(text);
    return test::Units(text);
}

// One reference object resolved on its own against a document.
struct OneCase {
    // The text given as the "$ref" value of a new reference object.
    const char* reference;
    const char16_t* expected; // the result's text, or undefined
    VError error;             // the one failure recorded, or VE_OK
};

// Each case uses a fresh resolver so that records never carry over between cases. An index with a
// leading zero, an empty index, a non-digit or a sign is malformed, while "-" is refused as
// unsupported. An index at or past the end of the array is not found, even one too large for any
// integer. An empty segment under an object is an ordinary, absent property name, so "#/a/" is not
// found rather than malformed.
TEST(JSONPointerResolverTest, OnePointerFollowsStepsEscapesAndRefusesWhatNamesNothing) {
    test::StTestProcess process;
    // Keys holding "/", "~" and a space let the cases check the "~1" and "~0" escapes and percent
    // decoding.
    const VJSONValue root = Parse(R"({"a": {"b": [10, 20, 30]}, "a/b": "slash", "m~n": "tilde", "m~1n": "tilde one",
        "list": [1, 2, 3], "s": "text", "sp ace": 5, "holes": [null]})");
    const OneCase cases[] = {
        {"#/a/b/1", u"20", VE_OK},
        {"#/a~1b", u"\"slash\"", VE_OK},
        {"#/m~0n", u"\"tilde\"", VE_OK},
        {"#/m~01n", u"\"tilde one\"", VE_OK}, // "~01" is "~1" taken literally, not "/"
        {"#/sp%20ace", u"5", VE_OK},
        {"#/holes/0", u"null", VE_OK},
        {"#/list/0", u"1", VE_OK},
        {"#/list/01", u"undefined", VE_JSON_POINTER_MALFORMED},
        {"#/list/", u"undefined", VE_JSON_POINTER_MALFORMED},
        {"#/list/1x", u"undefined", VE_JSON_POINTER_MALFORMED},
        {"#/list/-1", u"undefined", VE_JSON_POINTER_MALFORMED},
        {"#/list/-", u"undefined", VE_JSON_POINTER_UNSUPPORTED},
        {"#/list/7", u"undefined", VE_JSON_POINTER_NOT_FOUND},
        {"#/list/3", u"undefined", VE_JSON_POINTER_NOT_FOUND},
        {"#/list/99999999999999999999999999999", u"undefined", VE_JSON_POINTER_NOT_FOUND},
        {"#/nothing", u"undefined", VE_JSON_POINTER_NOT_FOUND},
        {"#/a/", u"undefined", VE_JSON_POINTER_NOT_FOUND},
        {"#/s/x", u"undefined", VE_JSON_POINTER_INTO_SCALAR},
        {"#/list/0/x", u"undefined", VE_JSON_POINTER_INTO_SCALAR},
        {"#a", u"undefined", VE_JSON_POINTER_MALFORMED},
        {"https://example.com/doc.json#/a", u"undefined", VE_JSON_POINTER_UNSUPPORTED},
        {"  HTTP:doc.json", u"undefined", VE_JSON_POINTER_UNSUPPORTED},
        {"file:///tmp/doc.json", u"undefined", VE_JSON_POINTER_UNSUPPORTED},
        {"http.json#/a", u"undefined", VE_JSON_REFERRED_FILE_MISSING}, // a file name, but no folder to find it in
    };
    // Each iteration builds a fresh reference object holding only "$ref", so nothing else can
    // affect the result.
    for (const OneCase& c : cases) {
        VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
        VRefPtr<VJSONObject> reference = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
        reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(c.reference)));
        VJSONValue result;
        // ResolveOnePointer reports true for any object whose "$ref" is text, even when resolution
        // then fails and the result is undefined.
        EXPECT_TRUE(resolver->ResolveOnePointer(reference.Get(), true, result)) << c.reference;
        EXPECT_EQ(Json(result), c.expected) << c.reference;
        std::vector<VError> expected;
        if (c.error != VE_OK) expected.push_back(c.error);
        EXPECT_EQ(RecordedCodes(*resolver), expected) << c.reference;
        if (c.error != VE_OK) {
            // The first record carries the reference exactly as written, including leading spaces
            // and scheme text.
            EXPECT_EQ(Parameter(*resolver, 0, "pointerURI"), test::Units(VString(c.reference)));
        }
    }
}

// An empty pointer, a bare "#" and a "#" after spaces all give the root object itself, not a copy.
// One resolver serves all three, and none of them records anything.
TEST(JSONPointerResolverTest, EmptyReferenceAndHashGiveTheRootItselfAndOtherObjectsStayAsTheyAre) {
    const VJSONValue root = Parse(R"({"x": 1})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    for (const char* text : {"", "#", "  #"}) {
        VRefPtr<VJSONObject> reference = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
        reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(text)));
        VJSONValue result;
        EXPECT_TRUE(resolver->ResolveOnePointer(reference.Get(), true, result)) << text;
        EXPECT_EQ(result.GetObjectPtr(), root.GetObjectPtr()) << text;
    }
    // "$ref" that is no text makes no reference.
    VJSONValue notReference = Parse(R"({"$ref": 7})");
    VJSONValue result;
    // A "$ref" whose value is a number makes the call report false, hand back the object unchanged
    // and record nothing.
    EXPECT_FALSE(resolver->ResolveOnePointer(notReference.GetObjectPtr(), true, result));
    EXPECT_EQ(result.GetObjectPtr(), notReference.GetObjectPtr());
    EXPECT_EQ(resolver->GetErrors(), nullptr);
}

// The boolean argument decides whether references met along the path are followed. With false,
// "#/alias/v/1" stops at the reference object under "alias", which has no "v".
TEST(JSONPointerResolverTest, OnePointerResolvesReferencesAlongItsPathOnlyWhenAsked) {
    const VJSONValue root = Parse(R"({"alias": {"$ref": "#/target"}, "target": {"v": [1, 2]}})");
    const OneCase cases[] = {
        {"#/alias/v/1", u"undefined", VE_JSON_POINTER_NOT_FOUND}, // "alias" is taken as it stands
        {"#/alias", u"{\"$ref\":\"#/target\"}", VE_OK},
    };
    for (const OneCase& c : cases) {
        VRefPtr<VJSONObject> reference = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
        reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString(c.reference)));
        VJSONValue result;
        VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
        // The return value is ignored here; only the result and the records matter.
        resolver->ResolveOnePointer(reference.Get(), false, result);
        EXPECT_EQ(Json(result), c.expected) << c.reference;
        EXPECT_EQ(RecordedCodes(*resolver), c.error == VE_OK ? std::vector<VError>{} : std::vector<VError>{c.error});
    }
    VRefPtr<VJSONObject> reference = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
    reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString("#/alias/v/1")));
    VJSONValue result;
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    // With true, "alias" is followed to "target", so "#/alias/v/1" reaches v[1], which is 2.
    resolver->ResolveOnePointer(reference.Get(), true, result);
    EXPECT_EQ(Json(result), u"2");
    // A reference that designates a reference goes on to its target.
    reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(VString("#/alias")));
    resolver->ResolveOnePointer(reference.Get(), true, result);
    EXPECT_EQ(result.GetObjectPtr(), root.GetProperty(VString("target")).GetObjectPtr());
}

// Walks the whole tree without patching. "chain" leads to "one", which leads to "base".
// "inner/deep/0" reaches list[2], which is 3. Two references fail: list[1] and "bad", one record
// each.
TEST(JSONPointerResolverTest, WalkReplacesReferencesSharingTheirTargetsAndKeepsFailuresAsDocumented) {
    test::StTestProcess process;
    VJSONValue root = Parse(R"({"base": {"n": 1}, "one": {"$ref": "#/base"}, "two": {"$ref": "#/base"},
        "list": [{"$ref": "#/base/n"}, {"$ref": "#/missing"}, 3], "bad": {"$ref": "#/missing"},
        "chain": {"$ref": "#/one"}, "inner": {"deep": [{"$ref": "#/list/2"}]}})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    // The second argument is false, so a reference object's other properties are never merged in.
    resolver->ResolveRecursively(root, false);

    VJSONObject* object = root.GetObjectPtr();
    VJSONObject* base = object->GetProperty(VString("base")).GetObjectPtr();
    EXPECT_EQ(object->GetProperty(VString("one")).GetObjectPtr(), base);
    EXPECT_EQ(object->GetProperty(VString("two")).GetObjectPtr(), base);
    // A reference to a reference goes on to the final target.
    EXPECT_EQ(object->GetProperty(VString("chain")).GetObjectPtr(), base);
    // Unresolved: an array item becomes undefined, a property keeps its reference object.
    EXPECT_EQ(Json(object->GetProperty(VString("list"))), u"[1,null,3]");
    // The writer shows the undefined item as null, so this line checks that it is really
    // undefined.
    EXPECT_TRUE(object->GetProperty(VString("list")).GetArrayPtr()->GetAt(1).IsUndefined());
    EXPECT_EQ(Json(object->GetProperty(VString("bad"))), u"{\"$ref\":\"#/missing\"}");
    EXPECT_EQ(Json(object->GetProperty(VString("inner"))), u"{\"deep\":[3]}");
    EXPECT_EQ(RecordedCodes(*resolver), (std::vector<VError>{VE_JSON_POINTER_NOT_FOUND, VE_JSON_POINTER_NOT_FOUND}));
}

// With patching on, a reference that has properties of its own gets a new object. The target's
// properties come first, then the reference's properties override them: base {"a":1,"x":0} patched
// with "x":1 and "y":2 gives {"a":1,"x":1,"y":2}, and base keeps its own values. A reference with
// no extra properties still shares the target.
TEST(JSONPointerResolverTest, PatchMergesTheReferenceObjectsOwnPropertiesIntoANewObject) {
    VJSONValue root = Parse(R"({"base": {"a": 1, "x": 0}, "plain": {"$ref": "#/base"},
        "patched": {"$ref": "#/base", "x": 1, "y": 2}, "scalar": {"$ref": "#/base/a", "z": 3}})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    resolver->ResolveRecursively(root, true);
    VJSONObject* object = root.GetObjectPtr();
    VJSONObject* base = object->GetProperty(VString("base")).GetObjectPtr();
    EXPECT_EQ(object->GetProperty(VString("plain")).GetObjectPtr(), base);
    VJSONValue patched = object->GetProperty(VString("patched"));
    EXPECT_NE(patched.GetObjectPtr(), base);
    EXPECT_EQ(Json(patched), u"{\"a\":1,\"x\":1,\"y\":2}");
    EXPECT_EQ(Json(object->GetProperty(VString("base"))), u"{\"a\":1,\"x\":0}");
    // Only objects are patched: a scalar target replaces the reference whole.
    EXPECT_EQ(Json(object->GetProperty(VString("scalar"))), u"1");
    // Patching records no failure, even though the extra "z" on a scalar target is dropped.
    EXPECT_EQ(resolver->GetErrors(), nullptr);
}

// Gives undefined for anything that is not an array, so chained calls in the cycle test never
// dereference a null array pointer.
VJSONValue At(const VJSONValue& value, size_t index) {
    return value.IsArray() ? value.GetArrayPtr()->GetAt(index) : VJSONValue(JSON_undefined);
}

// Cycles end, through the in-progress check (908) or the visited set. A document that refers to itself through an
// array used to recurse into the array without end.
TEST(JSONPointerResolverTest, CyclesThroughArraysEndWithTheArrayHoldingItself) {
    // The pointer "#" names the root array, so item 1 becomes that very array.
    VJSONValue root = Parse(R"(["x", {"$ref": "#"}])");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    resolver->ResolveRecursively(root, false);
    EXPECT_EQ(At(root, 1).GetArrayPtr(), root.GetArrayPtr());

    // Item 0's inner array refers to itself through "#/0". Item 1, "#/0/0", passes through that
    // same item and so ends at the inner array. Item 2's "a" names item 2 itself.
    root = Parse(R"([[{"$ref": "#/0"}], {"$ref": "#/0/0"}, {"a": {"$ref": "#/2"}}])");
    resolver = Resolver(root);
    resolver->ResolveRecursively(root, false);
    VJSONArray* inner = At(root, 0).GetArrayPtr();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(At(At(root, 0), 0).GetArrayPtr(), inner);
    EXPECT_EQ(At(root, 1).GetArrayPtr(), inner);
    EXPECT_EQ(At(root, 2).GetProperty(VString("a")).GetObjectPtr(), At(root, 2).GetObjectPtr());
    EXPECT_EQ(resolver->GetErrors(), nullptr);
}

// References that lead only to each other cannot be resolved. The walk leaves every reference
// object as written and records a single cycle failure per document.
TEST(JSONPointerResolverTest, ReferenceCyclesThroughObjectsFailWith908AndKeepTheirObjects) {
    // A document and its expected text after the walk.
    struct Case {
        const char* document;
        const char16_t* expected;
    };
    // The three shapes are a reference naming itself, two references whose paths pass through each
    // other, and a reference "c" that only leads into an a–b cycle.
    const Case cases[] = {
        {R"({"self": {"$ref": "#/self"}})", u"{\"self\":{\"$ref\":\"#/self\"}}"},
        {R"({"a": {"$ref": "#/b/x"}, "b": {"$ref": "#/a/x"}})",
         u"{\"a\":{\"$ref\":\"#/b/x\"},\"b\":{\"$ref\":\"#/a/x\"}}"},
        {R"({"a": {"$ref": "#/b"}, "b": {"$ref": "#/a"}, "c": {"$ref": "#/a"}})",
         u"{\"a\":{\"$ref\":\"#/b\"},\"b\":{\"$ref\":\"#/a\"},\"c\":{\"$ref\":\"#/a\"}}"},
    };
    for (const Case& c : cases) {
        VJSONValue root = Parse(c.document);
        VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
        resolver->ResolveRecursively(root, false);
        EXPECT_EQ(Json(root), c.expected) << c.document;
        // One record for the cycle: the references that lead into it fail with it.
        EXPECT_EQ(RecordedCodes(*resolver), std::vector<VError>{VE_JSON_POINTER_CYCLE}) << c.document;
    }
}

// A pointer passing twice through a reference whose own pointer does the same doubles the work per link: each
// reference is resolved once per run, so a long such chain ends at once.
TEST(JSONPointerResolverTest, ReferencesMetManyTimesAlongPointersAreResolvedOnce) {
    // "a" and "r40" both name the root. Each r_k's pointer is "#/r(k+1)/a/r(k+1)/a". For example,
    // r39 is root→r40→root→a→root→r40→root→a→root, so every r_k, r0 included, ends at the root
    // object.
    std::string text = R"({"a": {"$ref": "#"}, "r40": {"$ref": "#"})";
    for (int k = 0; k < 40; ++k)
        text += ", \"r" + std::to_string(k) + "\": {\"$ref\": \"#/r" + std::to_string(k + 1) + "/a/r" +
                std::to_string(k + 1) + "/a\"}";
    text += "}";
    VJSONValue root = Parse(text);
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    // Without reuse, r_k would resolve r_(k+1) twice, and r0 would take on the order of 2^40
    // steps.
    resolver->ResolveRecursively(root, false);
    EXPECT_EQ(root.GetProperty(VString("r0")).GetObjectPtr(), root.GetObjectPtr());
    EXPECT_EQ(resolver->GetErrors(), nullptr);
}

TEST(JSONPointerResolverTest, ChainsOfReferencesDeeperThanTheNestingLimitFailWith108) {
    // Twenty links past the nesting limit, so the chain cannot finish within it.
    const int links = kJSONTextMaxDepth + 20;
    std::string text = "{\"end\": {\"x\": 1}";
    // r_k points at "#/r(k+1)/x", so resolving r0 needs r1 resolved first, then r2, and so on down
    // to r(links). Only the last link, added after the loop, reaches "end".
    for (int k = 0; k < links; ++k)
        text += ", \"r" + std::to_string(k) + "\": {\"$ref\": \"#/r" + std::to_string(k + 1) + "/x\"}";
    text += ", \"r" + std::to_string(links) + "\": {\"$ref\": \"#/end\"}}";
    VJSONValue root = Parse(text);
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    VJSONValue result;
    // Only r0 is resolved, with references followed, so the whole chain is walked from its head.
    resolver->ResolveOnePointer(root.GetProperty(VString("r0")).GetObjectPtr(), true, result);
    EXPECT_TRUE(result.IsUndefined());
    const std::vector<VError> codes = RecordedCodes(*resolver);
    ASSERT_FALSE(codes.empty());
    // Other records may follow the depth failure, so only the first code is checked.
    EXPECT_EQ(codes.front(), VE_JSON_TOO_DEEP);
}

class JSONPointerFileTest : public test::TempFolderFixture {
protected:
    // Every test in this fixture may write into "sub". An ASSERT here stops the test if the folder
    // cannot be made.
    void SetUp() override {
        TempFolderFixture::SetUp();
        ASSERT_EQ(::mkdir(Posix("sub").c_str(), 0755), 0);
    }
    // Writes content to a file named relative to the temporary tree; rewriting a file replaces its
    // content, which the cache test relies on.
    void File(const std::string& name, const std::string& content) const { WriteBytes(Posix(name), content); }
    std::string P(const std::string& name) const { return Posix(name); }
    // An empty name gives the tree's root folder. The trailing "/" marks the path as a folder
    // path.
    VRefPtr<VFolder> Dir(const std::string& name) const {
        return VRefPtr<VFolder>::Adopt(
            new VFolder(VFilePath(Text((name.empty() ? fRoot : Posix(name)) + "/"), FPS_POSIX)));
    }
    // Builds the full path that cache entries are looked up by.
    VFilePath PathOf(const std::string& name) const { return VFilePath(Text(Posix(name)), FPS_POSIX); }
    // Collects the file names only, in list order, for comparing read order.
    static std::vector<std::u16string> Names(const std::vector<VRefPtr<IFile>>& files) {
        std::vector<std::u16string> names;
        for (const VRefPtr<IFile>& file : files) {
            VString name;
            file->GetName(name);
            names.push_back(test::Units(name));
        }
        return names;
    }
};

// Each reference in a file is resolved against that file's own folder. "y" reaches other.json's
// "b", whose "#/a" means other.json's "a". "w" goes through sub/inner.json's "back", whose
// "../other.json#/a" leads back to the same object. "z" takes in the whole inner document, whose
// own references are resolved too.
TEST_F(JSONPointerFileTest, ReferencesAcrossFilesAreTakenRelativeToTheirOwnDocument) {
    File("other.json", R"({"a": {"v": 1}, "b": {"$ref": "#/a"}, "c": {"$ref": "sub/inner.json#/back"}})");
    File("sub/inner.json", R"({"back": {"$ref": "../other.json#/a"}, "own": {"$ref": "#/back"}, "n": 2})");
    VJSONValue root = Parse(R"({"x": {"$ref": "other.json#/a"}, "y": {"$ref": "other.json#/b"},
        "z": {"$ref": "sub/inner.json"}, "w": {"$ref": "other.json#/c"}})");
    // Only a folder is given, so file names are taken relative to the tree root.
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root, Dir("").Get());
    std::vector<VRefPtr<IFile>> files;
    // The list receives every file the walk reads.
    resolver->ResolveRecursively(root, false, &files);

    VJSONObject* object = root.GetObjectPtr();
    VJSONObject* a = object->GetProperty(VString("x")).GetObjectPtr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Json(VJSONValue(a)), u"{\"v\":1}");
    EXPECT_EQ(object->GetProperty(VString("y")).GetObjectPtr(), a);
    EXPECT_EQ(object->GetProperty(VString("w")).GetObjectPtr(), a);
    VJSONValue inner = object->GetProperty(VString("z"));
    EXPECT_EQ(inner.GetProperty(VString("back")).GetObjectPtr(), a);
    EXPECT_EQ(inner.GetProperty(VString("own")).GetObjectPtr(), a);
    EXPECT_EQ(resolver->GetErrors(), nullptr);
    // Each file is parsed once and listed once, in the order first read.
    EXPECT_EQ(Names(files), (std::vector<std::u16string>{u"other.json", u"inner.json"}));
    // The cache holds the very document the references now share, whatever path led to it.
    EXPECT_EQ(resolver->GetFileCache()->GetValue(PathOf("other.json")).GetProperty(VString("a")).GetObjectPtr(), a);
    EXPECT_EQ(resolver->GetFileCache()->GetValue(PathOf("sub/inner.json")).GetObjectPtr(), inner.GetObjectPtr());
}

// One record per case, carrying the reference as written, the path that was tried and a non-empty
// message.
TEST_F(JSONPointerFileTest, FilesThatCannotBeFoundOrReadAreRecordedWithTheirPath) {
    File("broken.json", "{\"a\": ");
    File("loose.json", "{a: 1}"); // read strictly
    struct Case {
        const char* reference;
        VError error;
        // For a file found by its relative name, the expected path is the full path under the
        // tree. For an absolute path with no namespace, or for a folder name, the path is the text
        // as written.
        std::string referredPath; // relative to the tree, or "=" followed by the text as given
    };
    const Case cases[] = {
        {"missing.json#/a", VE_JSON_REFERRED_FILE_MISSING, "missing.json"},
        {"broken.json#/a", VE_JSON_REFERRED_FILE_INVALID, "broken.json"},
        {"loose.json", VE_JSON_REFERRED_FILE_INVALID, "loose.json"},
        {"/etc/hostname", VE_JSON_REFERRED_FILE_MISSING, "=/etc/hostname"}, // absolute needs a namespace
        {"sub/", VE_JSON_REFERRED_FILE_MISSING, "=sub/"},
    };
    for (const Case& c : cases) {
        VJSONValue root = Parse(std::string("{\"r\": {\"$ref\": \"") + c.reference + "\"}}");
        VRefPtr<VJSONPointerResolver> resolver = Resolver(root, Dir("").Get());
        resolver->ResolveRecursively(root, false);
        EXPECT_EQ(RecordedCodes(*resolver), std::vector<VError>{c.error}) << c.reference;
        // Skips the parameter checks when no record exists, since Parameter would otherwise
        // dereference null.
        if (resolver->GetErrors() == nullptr) continue;
        EXPECT_EQ(Parameter(*resolver, 0, "pointerURI"), test::Units(VString(c.reference)));
        // A leading "=" marks text to take as written.
        const std::string expected = c.referredPath.starts_with("=") ? c.referredPath.substr(1) : P(c.referredPath);
        EXPECT_EQ(Parameter(*resolver, 0, "referredPath"), test::Units(Text(expected))) << c.reference;
        EXPECT_FALSE(Parameter(*resolver, 0, "message").empty());
    }
}

// With neither folder nor namespace, a relative file name cannot be found, and the array item that
// held the reference becomes undefined, written as null.
TEST_F(JSONPointerFileTest, RelativeDocumentWithoutFolderFailsWith913) {
    File("other.json", R"({"a": 1})");
    VJSONValue root = Parse(R"([{"$ref": "other.json#/a"}])");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root);
    resolver->ResolveRecursively(root, false);
    EXPECT_EQ(RecordedCodes(*resolver), std::vector<VError>{VE_JSON_REFERRED_FILE_MISSING});
    EXPECT_EQ(Json(root), u"[null]");
}

// "/data/..." resolves under the registered folder "sub". Inside that file, "#/up" leads on to
// "n", which is 2. "/nofs/..." names no registered file system, so it is the one failure.
TEST_F(JSONPointerFileTest, NamespacePathsReachFilesThroughTheirFileSystem) {
    File("sub/inner.json", R"({"n": 2, "up": {"$ref": "#/n"}})");
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("data"), Dir("sub").Get(), 0), VE_OK);
    VJSONValue root = Parse(R"({"n": {"$ref": "/data/inner.json#/up"}, "none": {"$ref": "/nofs/inner.json"}})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root, nullptr, ns.Get());
    resolver->ResolveRecursively(root, false);
    EXPECT_EQ(Json(root.GetProperty(VString("n"))), u"2");
    EXPECT_EQ(RecordedCodes(*resolver), std::vector<VError>{VE_JSON_REFERRED_FILE_MISSING});
}

// A document read through a file system pulls in nothing from outside its root, by its own path or by a relative
// reference from inside; a link that stays inside still leads to its document.
TEST_F(JSONPointerFileTest, LinksOutOfAFileSystemCannotBringInOutsideDocuments) {
    File("secret.json", R"({"s": "secret"})");
    File("sub/inner.json", R"({"n": 2, "leak": {"$ref": "up/secret.json#/s"}})");
    ASSERT_EQ(::symlink("..", P("sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("/", P("sub/top").c_str()), 0);
    ASSERT_EQ(::symlink(".", P("sub/here").c_str()), 0);
    VRefPtr<VFileSystemNamespace> ns = VRefPtr<VFileSystemNamespace>::Adopt(new VFileSystemNamespace(nullptr));
    ASSERT_EQ(ns->RegisterFileSystem(VString("data"), Dir("sub").Get(), 0), VE_OK);
    // The leading "/" is dropped so the absolute path can follow "/data/top/".
    const std::string top = P("secret.json").substr(1);
    VJSONValue root =
        Parse(R"({"a": {"$ref": "/data/up/secret.json#/s"}, "b": {"$ref": "/data/top/)" + top +
              R"(#/s"}, "c": {"$ref": "/data/here/inner.json#/leak"}, "d": {"$ref": "/data/here/inner.json#/n"}})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root, nullptr, ns.Get());
    resolver->ResolveRecursively(root, false);
    for (const char* name : {"a", "b", "c"})
        EXPECT_NE(Json(root.GetProperty(VString(name))), u"\"secret\"") << name;
    EXPECT_EQ(Json(root.GetProperty(VString("d"))), u"2");
    EXPECT_EQ(RecordedCodes(*resolver), std::vector<VError>(3, VE_JSON_REFERRED_FILE_MISSING));
}

// One cache is shared by three resolvers in turn. An entry keeps answering after the file on disk
// changes, until it is set to undefined. A value stored by hand is used in place of the file.
TEST_F(JSONPointerFileTest, CacheServesLaterResolversUntilItsEntryIsRemoved) {
    File("other.json", R"({"a": 1})");
    VRefPtr<VJSONFileCache> cache = VRefPtr<VJSONFileCache>::Adopt(new VJSONFileCache());
    // Each call parses a new document and makes a new resolver, so only the cache carries over
    // between calls.
    auto resolveA = [&]() {
        VJSONValue root = Parse(R"({"r": {"$ref": "other.json#/a"}})");
        VRefPtr<VJSONPointerResolver> resolver = Resolver(root, Dir("").Get(), nullptr, cache.Get());
        std::vector<VRefPtr<IFile>> files;
        resolver->ResolveRecursively(root, false, &files);
        // The file is listed even when the cache answered.
        EXPECT_EQ(files.size(), 1u); // listed even when the cache answered
        return Json(root.GetProperty(VString("r")));
    };
    EXPECT_EQ(resolveA(), u"1");
    File("other.json", R"({"a": 2})");
    EXPECT_EQ(resolveA(), u"1"); // the cached document, not the file
    // Setting the entry to undefined empties it, so the next resolver reads the file again.
    cache->SetValue(PathOf("other.json"), VJSONValue(JSON_undefined));
    EXPECT_TRUE(cache->GetValue(PathOf("other.json")).IsUndefined());
    EXPECT_EQ(resolveA(), u"2"); // read again
    // A value stored by hand stands for the file; names differ by case on this system.
    cache->SetValue(PathOf("other.json"), Parse(R"({"a": 3})"));
    EXPECT_EQ(resolveA(), u"3");
    // The upper-case name misses the entry stored under the lower-case path.
    EXPECT_TRUE(cache->GetValue(PathOf("OTHER.json")).IsUndefined());
}

// a.json and b.json each take in the other as a whole. Since each target is a plain document
// object, this ends without a cycle failure: b's "to" becomes the same object that "start" holds.
// Each file is listed once, in the order it was first read.
TEST_F(JSONPointerFileTest, FilesReferringToEachOtherEnd) {
    File("a.json", R"({"to": {"$ref": "b.json"}, "name": "a"})");
    File("b.json", R"({"to": {"$ref": "a.json"}, "name": "b"})");
    VJSONValue root = Parse(R"({"start": {"$ref": "a.json"}})");
    VRefPtr<VJSONPointerResolver> resolver = Resolver(root, Dir("").Get());
    std::vector<VRefPtr<IFile>> files;
    resolver->ResolveRecursively(root, false, &files);
    VJSONValue a = root.GetProperty(VString("start"));
    VJSONValue b = a.GetProperty(VString("to"));
    EXPECT_EQ(Json(b.GetProperty(VString("name"))), u"\"b\"");
    EXPECT_EQ(b.GetProperty(VString("to")).GetObjectPtr(), a.GetObjectPtr());
    EXPECT_EQ(Names(files), (std::vector<std::u16string>{u"a.json", u"b.json"}));
    EXPECT_EQ(resolver->GetErrors(), nullptr);
}

} // namespace
} // namespace vela
