/*
 * Tests for XPosixBundleInfo covering three jobs: finding an app bundle folder from an executable
 * path, reading Info.plist text into a flat dictionary of top-level string values, and reading
 * that text from a file. The parser keeps string, boolean and integer values of the top
 * dictionary. It skips nested containers and other value types, decodes entities in one pass and
 * drops XML comments. It answers no value for any text it cannot fully account for. ReadInfoPlist
 * adds a size bound checked before reading, with an optional refusal text. MainBundlePath and
 * GetMainBundleValue give nothing for a test binary that lies outside any bundle.
 */
#include "core/platform/XPosixBundleInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vela {
namespace {

using Dictionary = XPosixBundleInfo::Dictionary;

// A bundle is found only when the path ends in ".app/Contents/MacOS/<name>", matched case by case,
// with exactly one component after MacOS and a bundle folder before Contents. "MacOSX", a deeper
// "sub/x" or lower-case "contents/macos" all give "".
TEST(XPosixBundleInfo, BundlePathOfExecutable) {
    struct Case {
        const char* executable;
        const char* bundle;
    };
    const Case cases[] = {
        {"/Applications/Zo.app/Contents/MacOS/Zo", "/Applications/Zo.app"},
        {"/a/b c/X.app/Contents/MacOS/x", "/a/b c/X.app"},
        {"X.app/Contents/MacOS/x", "X.app"},
        {"/usr/bin/updater", ""},
        {"updater", ""},
        {"", ""},
        {"/Contents/MacOS/x", ""},
        {"/a/X.app/Contents/MacOSX/x", ""},
        {"/a/X.app/Contents/MacOS/sub/x", ""},
        {"/a/X.app/contents/macos/x", ""},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT, so the trace names the executable path whose answer was
        // wrong.
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(XPosixBundleInfo::BundlePathOfExecutable(c.executable), c.bundle);
    }
}

// Booleans become the texts "true" and "false" whether the tag is written "<true/>" or "<false
// />". Integers keep their text with the sign. Both empty string forms give "".
TEST(XPosixBundleInfo, ParsesStringsBooleansAndIntegers) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>MemoryAllocator</key>
	<string>vela</string>
	<key>CFBundleShortVersionString</key>
	<string>2.4.1</string>
	<key>LSUIElement</key>
	<true/>
	<key>NSHighResolutionCapable</key>
	<false />
	<key>Build</key>
	<integer>-42</integer>
	<key>Empty</key>
	<string/>
	<key>AlsoEmpty</key>
	<string></string>
</dict>
</plist>
)";
    std::optional<Dictionary> info = XPosixBundleInfo::ParseInfoPlist(text);
    ASSERT_TRUE(info.has_value());
    const Dictionary expected = {
        {"MemoryAllocator", "vela"},
        {"CFBundleShortVersionString", "2.4.1"},
        {"LSUIElement", "true"},
        {"NSHighResolutionCapable", "false"},
        {"Build", "-42"},
        {"Empty", ""},
        {"AlsoEmpty", ""},
    };
    // The whole dictionary is compared, so any extra key, such as one from the XML header or the
    // doctype, would fail the test.
    EXPECT_EQ(*info, expected);
}

// Keys whose values are arrays, dictionaries, reals, dates or data are dropped with their values.
// Keys inside nested dictionaries never surface at the top. "After" is still read, which shows
// that skipping a value consumes exactly that value, nested empties included.
TEST(XPosixBundleInfo, SkipsNestedAndOtherValues) {
    const std::string text = R"(<plist version="1.0"><dict>
<key>UTExportedTypeDeclarations</key>
<array>
  <dict>
    <key>UTTypeIdentifier</key><string>com.example.zolink</string>
    <key>UTTypeConformsTo</key><array><string>public.data</string><array/></array>
  </dict>
</array>
<key>Nested</key><dict><key>Inner</key><dict><key>Deep</key><true/></dict></dict>
<key>EmptyDict</key><dict/>
<key>Ratio</key><real>1.5</real>
<key>When</key><date>2024-01-01T00:00:00Z</date>
<key>Blob</key><data>AAEC</data>
<key>After</key><string>kept</string>
</dict></plist>)";
    std::optional<Dictionary> info = XPosixBundleInfo::ParseInfoPlist(text);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Dictionary{{"After", "kept"}}));
}

// Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and not "<". An unknown entity or a bare
// "&" is kept as written, and keys are decoded like values.
TEST(XPosixBundleInfo, DecodesEntities) {
    const std::string text = "<plist><dict><key>A&amp;B</key><string>&lt;x&gt; &quot;y&quot; &apos;z&apos; "
                             "&amp;lt; &unknown; &</string></dict></plist>";
    std::optional<Dictionary> info = XPosixBundleInfo::ParseInfoPlist(text);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Dictionary{{"A&B", "<x> \"y\" 'z' &lt; &unknown; &"}}));
}

// Comments are ignored wherever they fall, even when they hold tags that would otherwise form a
// dictionary or a key. The empty comment "<!---->" between a key and its value is ignored too.
TEST(XPosixBundleInfo, IgnoresComments) {
    const std::string text = "<plist><!-- <dict><key>Fake</key><string>no</string></dict> -->"
                             "<dict><!-- a <key>note</key> --><key>Real</key><!----><string>yes</string></dict>"
                             "</plist>";
    std::optional<Dictionary> info = XPosixBundleInfo::ParseInfoPlist(text);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Dictionary{{"Real", "yes"}}));
}

// An empty top dictionary in any of its three spellings parses to an empty dictionary rather than
// to no value.
TEST(XPosixBundleInfo, AnEmptyTopDictionary) {
    for (const char* text : {"<plist><dict></dict></plist>", "<plist><dict/></plist>", "<plist><dict /></plist>"}) {
        SCOPED_TRACE(text);
        std::optional<Dictionary> info = XPosixBundleInfo::ParseInfoPlist(text);
        ASSERT_TRUE(info.has_value());
        EXPECT_TRUE(info->empty());
    }
}

// Each text must give no value. "<plist></plist>" fails for lack of a top dictionary, and the
// later cases cover cuts, unbalanced tags and tags without a name.
TEST(XPosixBundleInfo, RejectsBrokenText) {
    const char* cases[] = {
        "",
        "not a property list",
        "<plist></plist>",
        "<plist><dict><key>A</key><string>x</string>",                                  // no end of dict
        "<plist><dict><key>A</key><string>x</dict></plist>",                            // unterminated string
        "<plist><dict><key>A</key></dict></plist>",                                     // key without value
        "<plist><dict><key>A</key><string>x</string><string>y</string></dict></plist>", // value without key
        "<plist><dict><key>A</key><array><string>x</string></dict></plist>",            // unbalanced array
        "<plist><dict><key>A",                                                          // cut in a key
        "<plist><dict><!-- <key>A</key><string>x</string></dict></plist>",              // unterminated comment
        "<plist><dict><key>A</key><string>x</string></dict",                            // cut in a tag
        "< />",                                                                         // nameless tags
        "<>",
        "<plist>< /><dict/></plist>",
        "<plist><dict><key>A</key>< /></dict></plist>",
        "<plist><dict><key>A</key><array>< /></array></dict></plist>",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(XPosixBundleInfo::ParseInfoPlist(text).has_value());
    }
}

// Each test gets a fresh folder. TearDown removes only Info.plist and then the folder, so a test
// that leaves any other file there leaves the folder behind.
class XPosixBundleInfoFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "bundleinfoXXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's
        // writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
    }
    void TearDown() override {
        std::remove((fFolder + "/Info.plist").c_str());
        rmdir(fFolder.c_str());
    }
    std::string fFolder;
};

TEST_F(XPosixBundleInfoFile, ReadsAFile) {
    std::string path = fFolder + "/Info.plist";
    {
        // The inner block closes the stream, so the content is flushed before ReadInfoPlist opens
        // the file.
        std::ofstream file(path, std::ios::binary);
        file << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>MemoryAllocator</key>\n\t<string>STDLIB</string>\n"
                "\t<key>Count</key>\n\t<integer>3</integer>\n</dict>\n</plist>\n";
    }
    std::optional<Dictionary> info = XPosixBundleInfo::ReadInfoPlist(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (Dictionary{{"MemoryAllocator", "STDLIB"}, {"Count", "3"}}));
}

TEST_F(XPosixBundleInfoFile, MissingOrBrokenFile) {
    // A missing file, a folder passed as the path, and a file whose text breaks off inside the
    // dictionary all give no value.
    EXPECT_FALSE(XPosixBundleInfo::ReadInfoPlist(fFolder + "/Info.plist").has_value());
    EXPECT_FALSE(XPosixBundleInfo::ReadInfoPlist(fFolder).has_value()); // a folder
    {
        std::ofstream file(fFolder + "/Info.plist", std::ios::binary);
        file << "<plist><dict><key>A</key>";
    }
    EXPECT_FALSE(XPosixBundleInfo::ReadInfoPlist(fFolder + "/Info.plist").has_value());
}

// Refused before anything is read, and said so: a file far larger than any property list would take its size in
// memory. Sparse, so that the test takes no room on the disk.
TEST_F(XPosixBundleInfoFile, AnOversizedFileIsRefusedInWords) {
    const std::string path = fFolder + "/Info.plist";
    const std::string text = "<plist><dict><key>A</key><string>b</string></dict></plist>";
    // Both sizes are over the bound: 8 MiB plus one byte (8388609) and 512 MiB. truncate extends
    // the file with zero bytes after the text.
    for (const off_t size : {(off_t(8) << 20) + 1, off_t(512) << 20}) {
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << text;
        }
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        std::string refusal;
        EXPECT_FALSE(XPosixBundleInfo::ReadInfoPlist(path, &refusal).has_value()) << size;
        // The refusal text must say "larger than", showing that the size was refused rather than
        // the content.
        EXPECT_NE(refusal.find("larger than"), std::string::npos) << refusal;
    }
    // Just within the bound it is read; text followed by zero bytes is still the property list it was.
    ASSERT_EQ(truncate(path.c_str(), off_t(8) << 20), 0);
    std::string refusal;
    EXPECT_TRUE(XPosixBundleInfo::ReadInfoPlist(path, &refusal).has_value());
    // On success the refusal text stays empty, and exactly 8 MiB is accepted, so the bound is
    // inclusive.
    EXPECT_EQ(refusal, "");
}

// The test binary is not inside a .app bundle, so there is no bundle path and no value for any
// key.
TEST(XPosixBundleInfo, TheTestExecutableIsNotInABundle) {
    EXPECT_EQ(XPosixBundleInfo::MainBundlePath(), "");
    EXPECT_FALSE(XPosixBundleInfo::GetMainBundleValue("MemoryAllocator").has_value());
}

} // namespace
} // namespace vela
