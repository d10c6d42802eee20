/*
 * Tests how file errors are built, mapped and pushed. VFileError takes a path, file or folder and
 * records its last element as "name" and the path as "path", both "n/a" when there is none.
 * WrapFileError, ThrowFileError and the StThrowError guard push into the error context installed
 * by each test: the native error first, then the file error carrying the mapped library code. The
 * tests also check that the reserved-character encoding round-trips and that decoding never makes
 * a NUL.
 */
#include "files/VFileError.h"

#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "core/VTask.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "support/TestProcess.h"
#include "json/VJSONObject.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

namespace vela {
namespace {

// Reads the named parameter into a fresh VString, so tests can compare it with a VString built
// from a literal.
VString ParameterOf(const VErrorBase& error, const char* name) {
    VString out;
    error.GetParameters()->GetProperty(name).GetString(out);
    return out;
}

// Indexes from 1 to GetLength and narrows each character to one byte. That matches the expected
// text only because every case in these tests is ASCII.
std::string Utf8(const VString& text) {
    std::string out;
    for (int32 i = 1; i <= text.GetLength(); ++i)
        out += char(text.GetUniChar(i));
    return out;
}

// The name is the last path element, and for a folder path ending in ':' that is the folder itself
// ("Vol:Users:me:" gives "me"). "Vol:a:b::c" gives "Vol:a:c", so the path parameter is the path
// object's own form, not the input text.
TEST(VFileErrorTest, NamesTheObjectByItsLastElement) {
    struct Case {
        const char* path;
        const char* name;
        const char* pathParameter;
    };
    const Case cases[] = {
        {"", "n/a", "n/a"},
        {"Vol:Users:me:notes.txt", "notes.txt", "Vol:Users:me:notes.txt"},
        {"Vol:Users:me:", "me", "Vol:Users:me:"},
        {"Vol:", "Vol", "Vol:"},
        {"Vol:a:b::c", "c", "Vol:a:c"}, // the path as the path object keeps it
    };
    for (const Case& c : cases) {
        const VFilePath path{VString(c.path)};
        auto error = VRefPtr<VFileError>::Adopt(new VFileError(path, VE_FILE_CANNOT_OPEN));
        EXPECT_EQ(ParameterOf(*error, "name"), VString(c.name)) << c.path;
        EXPECT_EQ(ParameterOf(*error, "path"), VString(c.pathParameter)) << c.path;
        // The error keeps the same path object state, validity included, not just its text.
        EXPECT_EQ(error->GetPath().GetPath(), path.GetPath()) << c.path;
        EXPECT_EQ(error->GetPath().IsValid(), path.IsValid()) << c.path;
    }
}

// A file, a folder or a null pointer of either type; a null pointer names nothing, so both
// parameters read "n/a".
TEST(VFileErrorTest, AFileOrFolderIsNamedByItsPath) {
    const VFile file{VFilePath(VString("Vol:Users:me:notes.txt"))};
    const VFolder folder{VFilePath(VString("Vol:Users:me:"))};
    struct Case {
        VRefPtr<VFileError> error;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {VRefPtr<VFileError>::Adopt(new VFileError(&file, VE_FILE_CANNOT_OPEN)), "notes.txt", "Vol:Users:me:notes.txt"},
        {VRefPtr<VFileError>::Adopt(new VFileError(&folder, VE_FILE_CANNOT_OPEN)), "me", "Vol:Users:me:"},
        {VRefPtr<VFileError>::Adopt(new VFileError(static_cast<const VFile*>(nullptr), VE_FILE_CANNOT_OPEN)), "n/a",
         "n/a"},
        {VRefPtr<VFileError>::Adopt(new VFileError(static_cast<const VFolder*>(nullptr), VE_FILE_CANNOT_OPEN)), "n/a",
         "n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.error->GetError(), VE_FILE_CANNOT_OPEN);
        EXPECT_EQ(ParameterOf(*c.error, "name"), VString(c.name));
        EXPECT_EQ(ParameterOf(*c.error, "path"), VString(c.path));
    }
    // The kept path stays typed: a file, a folder, or empty for the null pointer.
    EXPECT_TRUE(cases[0].error->GetPath().IsFile());
    EXPECT_TRUE(cases[1].error->GetPath().IsFolder());
    EXPECT_TRUE(cases[2].error->GetPath().IsEmpty());
}

class FileErrorWrapTest : public test::TestProcessFixture {};

// ENOENT and EACCES have their own library codes; a native code without a mapping, such as EIO
// here, falls back to the library code passed in (VE_FILE_CANNOT_OPEN). The callback adds extra
// parameters to the file error before it is pushed.
TEST_F(FileErrorWrapTest, NativeCodesBecomeFileErrorsWithTheOperationsParameters) {
    struct Case {
        VError native;
        VError expected;
    };
    const Case cases[] = {
        {MakeVError(kComponentPosix, ENOENT), VE_FILE_NOT_FOUND},
        {MakeVError(kComponentPosix, EACCES), VE_ACCESS_DENIED},
        {MakeVError(kComponentPosix, EIO), VE_FILE_CANNOT_OPEN},
        {MakeVError(kComponentCarbon, -43), VE_FILE_NOT_FOUND},
        {MakeVError(kComponentCocoa, 4), VE_FILE_CANNOT_OPEN},
        {MakeVError(kComponentMach, 5), VE_FILE_CANNOT_OPEN},
    };
    for (const Case& c : cases) {
        // Installed per case, so each case starts with an empty error list.
        StErrorContextInstaller errors(false, true);
        const VError code = WrapFileError(VFilePath("Vol:a.txt"), VE_FILE_CANNOT_OPEN, c.native, [](VFileError& error) {
            error.SetLong("access", 1);
            error.SetLong("options", 2);
        });
        EXPECT_EQ(code, c.expected);
        const auto& pushed = errors.GetContext()->GetErrors();
        ASSERT_EQ(pushed.size(), 2u);
        // Order matters: the native error is pushed first, then the file error on top of it.
        EXPECT_EQ(pushed[0]->GetError(), c.native);
        auto* fileError = dynamic_cast<VFileError*>(pushed[1].Get());
        ASSERT_NE(fileError, nullptr);
        EXPECT_EQ(fileError->GetError(), c.expected);
        EXPECT_EQ(ParameterOf(*fileError, "name"), VString("a.txt"));
        EXPECT_EQ(fileError->GetParameters()->GetProperty("access").GetNumber(), 1);
        EXPECT_EQ(fileError->GetParameters()->GetProperty("options").GetNumber(), 2);
    }
}

// A result that is already a library code, or VE_OK, is returned unchanged. The callback never
// runs and nothing is pushed, even for VE_FILE_NOT_FOUND.
TEST_F(FileErrorWrapTest, SuccessAndLibraryCodesPassThroughWithNothingPushed) {
    for (VError result : {VE_OK, VE_FILE_NOT_FOUND, VE_MEMORY_FULL}) {
        StErrorContextInstaller errors(false, true);
        bool called = false;
        EXPECT_EQ(WrapFileError(VFilePath("Vol:a"), VE_FILE_CANNOT_OPEN, result, [&](VFileError&) { called = true; }),
                  result);
        EXPECT_FALSE(called);
        EXPECT_TRUE(errors.GetContext()->GetErrors().empty());
    }
}

// With no native code, only the file error is pushed, and an empty path gives "n/a".
TEST_F(FileErrorWrapTest, FailuresBeforeThePlatformPushOnlyTheFileError) {
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(ThrowFileError(VFilePath(), VE_FILE_CANNOT_DELETE), VE_FILE_CANNOT_DELETE);
    const auto& pushed = errors.GetContext()->GetErrors();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]->GetError(), VE_FILE_CANNOT_DELETE);
    EXPECT_EQ(ParameterOf(*pushed[0], "path"), VString("n/a"));
}

class StThrowErrorTest : public test::TestProcessFixture {};

// The guard collects parameters through operator-> while alive and pushes a single error only when
// it is destroyed, which is why the check inside the block expects nothing yet.
TEST_F(StThrowErrorTest, PushesTheObjectsErrorWithTheCallersParametersWhenItGoes) {
    const VFile file{VFilePath(VString("Vol:Users:me:notes.txt"))};
    const VFolder folder{VFilePath(VString("Vol:Users:me:"))};
    struct Case {
        const VFile* file;
        const VFolder* folder;
        const char* name;
    };
    const Case cases[] = {
        {&file, nullptr, "notes.txt"},
        {nullptr, &folder, "me"},
        {static_cast<const VFile*>(nullptr), nullptr, "n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false, true);
        {
            // Both arms yield the same unique_ptr type, so the conditional picks the folder or
            // file constructor at run time.
            auto guard = c.folder != nullptr ? std::make_unique<StThrowError<VFileError>>(c.folder, VE_FILE_CANNOT_COPY)
                                             : std::make_unique<StThrowError<VFileError>>(c.file, VE_FILE_CANNOT_COPY);
            (*guard)->SetString("destination", "Vol:elsewhere:");
            (*guard)->SetLong("options", 3);
            EXPECT_EQ(guard->GetCode(), VE_FILE_CANNOT_COPY);
            EXPECT_TRUE(errors.GetContext()->GetErrors().empty()) << "nothing is pushed before the guard goes";
        }
        const auto& pushed = errors.GetContext()->GetErrors();
        ASSERT_EQ(pushed.size(), 1u);
        auto* error = dynamic_cast<VFileError*>(pushed[0].Get());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->GetError(), VE_FILE_CANNOT_COPY);
        EXPECT_EQ(ParameterOf(*error, "name"), VString(c.name));
        EXPECT_EQ(ParameterOf(*error, "destination"), VString("Vol:elsewhere:"));
        EXPECT_EQ(error->GetParameters()->GetProperty("options").GetNumber(), 3);
    }
}

// The guard maps the native code at construction, so GetCode already answers the library code
// before anything is pushed.
TEST_F(StThrowErrorTest, ANativeCodeIsMappedAndPushedBelowTheFileError) {
    const VFile file{VFilePath(VString("Vol:a.txt"))};
    struct Case {
        VError native;
        VError expected;
    };
    const Case cases[] = {
        {MakeVError(kComponentPosix, ENOENT), VE_FILE_NOT_FOUND},
        {MakeVError(kComponentPosix, EACCES), VE_ACCESS_DENIED},
        {MakeVError(kComponentPosix, EIO), VE_FILE_CANNOT_OPEN}, // not in the native table: the library code
        {MakeVError(kComponentCarbon, -34), VE_DISK_FULL},
    };
    for (const Case& c : cases) {
        StErrorContextInstaller errors(false, true);
        {
            StThrowError<VFileError> error(&file, VE_FILE_CANNOT_OPEN, c.native);
            EXPECT_EQ(error.GetCode(), c.expected) << std::hex << c.native;
        }
        const auto& pushed = errors.GetContext()->GetErrors();
        ASSERT_EQ(pushed.size(), 2u);
        EXPECT_EQ(pushed[0]->GetError(), c.native);
        EXPECT_EQ(pushed[1]->GetError(), c.expected);
        EXPECT_EQ(ParameterOf(*pushed[1], "name"), VString("a.txt"));
    }
}

// The installer here is built from a code and 0, not from the two booleans used elsewhere. The
// test only checks that the native error is absent from what was pushed.
TEST_F(StThrowErrorTest, AContextThatFiltersTheCodeGetsNoNativeError) {
    const VFile file{VFilePath(VString("Vol:a.txt"))};
    const VError native = MakeVError(kComponentPosix, ENOENT);
    StErrorContextInstaller errors(VE_FILE_NOT_FOUND, 0);
    { StThrowError<VFileError> error(&file, VE_FILE_CANNOT_OPEN, native); }
    const auto& pushed = errors.GetContext()->GetErrors();
    EXPECT_TRUE(std::none_of(pushed.begin(), pushed.end(), [&](const auto& e) { return e->GetError() == native; }));
}

// Reserved characters and the tab become '%' plus two uppercase hex digits, and '%' itself becomes
// "%25", so decoding can invert every case. Spaces and other plain characters are kept.
TEST(ReservedFileCharactersTest, EncodeAndDecode) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""},           {"plain name.txt", "plain name.txt"},   {"a:b/c", "a%3Ab%2Fc"},
        {"100%", "100%25"}, {"\"*<>?\\|", "%22%2A%3C%3E%3F%5C%7C"}, {"tab\there", "tab%09here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(EncodeReservedFileCharacters(VString(c.plain))), c.encoded);
        EXPECT_EQ(Utf8(DecodeReservedFileCharacters(VString(c.encoded))), c.plain);
    }
}

// An escape that is cut short or not hex is kept literally, and so is "%00". Lowercase hex is
// accepted ("x%3a" gives "x:"). In "%%3A" the first '%' stays, and the scan resumes at the next
// character, which decodes the "%3A" to ':'.
TEST(ReservedFileCharactersTest, DecodingNeverMakesANul) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {"100%", "100%"}, {"5%a", "5%a"}, {"%zz", "%zz"}, {"%00", "%00"},
        {"%0g", "%0g"},   {"x%3a", "x:"}, {"%%3A", "%:"}, {"%2", "%2"},
    };
    for (const Case& c : cases) {
        const VString decoded = DecodeReservedFileCharacters(VString(c.text));
        EXPECT_EQ(Utf8(decoded), c.decoded) << c.text;
        // The test expects FindUniChar to answer 0 when searching for character 0, meaning no NUL
        // appears in the decoded text.
        EXPECT_EQ(decoded.FindUniChar(0), 0) << c.text;
    }
}

} // namespace
} // namespace vela
