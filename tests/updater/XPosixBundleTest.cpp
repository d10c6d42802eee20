/*
 * Checks, over a table of Info.plist texts, that XPosixBundle::GetExecutablePath and
 * XPosixBundleInfo::ParseInfoPlist agree on a bundle's executable. Each case overwrites the same
 * Foo.app/Contents/Info.plist before both readers run on it. An empty expected name means
 * GetExecutablePath must report none. Otherwise it must return the path under Contents/MacOS, and
 * the parsed dictionary's CFBundleExecutable entry must hold the same name.
 */
#include "updater/platform/XPosixBundle.h"

#include "core/platform/XPosixBundleInfo.h"
#include "support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vela;

namespace {

// Uses the temporary-folder fixture unchanged; every path the test builds goes through its Posix
// helper.
class XPosixBundleTest : public test::TempFolderFixture {};

TEST_F(XPosixBundleTest, TheExecutableIsTheOneThePropertyListReaderFinds) {
    // The relaunch reads Info.plist with the library's property-list reader: the bundle check must find the same
    // executable, or a bundle would pass the check and then fail to start. "" where neither finds one.
    struct Case {
        const char* what;
        const char* plist;
        // The bare name expected under Contents/MacOS; empty for the cases that must be refused,
        // including the path-like "../Demo" and "..".
        const char* executable;
    };
    const Case cases[] = {
        {"on one line",
         "<dict><key>CFBundleExecutable</key><string>Demo</string><key>CFBundleShortVersionString</key>"
         "<string>2.0</string></dict>",
         "Demo"},
        {"a key in a comment first",
         "<plist><!-- <key>CFBundleExecutable</key><string>old</string> --><dict><key>CFBundleExecutable</key>"
         "<string>Demo</string></dict></plist>",
         "Demo"},
        {"a key in a nested dictionary first",
         "<plist><dict><key>Helper</key><dict><key>CFBundleExecutable</key><string>helper</string></dict>"
         "<key>CFBundleExecutable</key><string>Demo</string></dict></plist>",
         "Demo"},
        {"a comment between key and value",
         "<plist><dict><key>CFBundleExecutable</key><!-- main --><string>Demo</string></dict></plist>", "Demo"},
        {"entities", "<plist><dict><key>CFBundleExecutable</key><string>A&amp;B</string></dict></plist>", "A&B"},
        {"only in a comment", "<plist><!-- <key>CFBundleExecutable</key><string>Demo</string> --><dict/></plist>", ""},
        {"a path", "<plist><dict><key>CFBundleExecutable</key><string>../Demo</string></dict></plist>", ""},
        {"the parent folder", "<plist><dict><key>CFBundleExecutable</key><string>..</string></dict></plist>", ""},
        {"empty", "<plist><dict><key>CFBundleExecutable</key><string></string></dict></plist>", ""},
        {"no property list", "CFBundleExecutable Demo", ""},
    };
    // MacOS is never created, so a case passes or fails on the property list alone, not on a file
    // being present.
    std::filesystem::create_directories(Posix("Foo.app/Contents"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Posix("Foo.app/Contents/Info.plist"), c.plist);
        std::string executable;
        // The bundle path ends in a slash, and the expected result joins it with Contents/MacOS/
        // and the name, e.g. Foo.app/Contents/MacOS/Demo.
        const bool found = XPosixBundle::GetExecutablePath(Posix("Foo.app/"), executable);
        // Comparing strings rather than the flag alone: a miss yields "" on both sides, and an
        // unexpected hit shows the path it found.
        EXPECT_EQ(found ? executable : "", *c.executable ? Posix("Foo.app/Contents/MacOS/") + c.executable : "");
        const auto info = XPosixBundleInfo::ParseInfoPlist(c.plist);
        // The two readers are compared only where the bundle found a name; for refused cases the
        // parser's view is not asserted.
        if (found) {
            EXPECT_EQ(info->at("CFBundleExecutable"), c.executable);
        }
    }
}

} // namespace
