/*
 * Tests VFilePath, the path type that stores a volume name and its elements joined by colons, with
 * a trailing colon marking a folder. Most tests run a table of cases through one loop and tag each
 * expectation with the input text. Construction resolves runs of extra colons as parent steps and
 * reports validity. Readers give kind, depth, parent, names and extensions, and setters and movers
 * change the last element. POSIX text is turned to and from the internal form through the volumes
 * the fixture mounts, so those cases depend on its fake mounts being in place.
 */
#include "files/VFilePath.h"

#include "VolumesFixture.h"
#include "files/VFileError.h"
#include "files/VPathConversion.h"
#include "files/platform/XPosixFilePaths.h"
#include "support/RecordingRaiser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela {
namespace {

using test::U8;

// Wraps a C string in a VString so table rows can hold plain literals.
VString V(const char* text) {
    return VString(text);
}

class VFilePathTest : public ::testing::Test {
protected:
    // Held for the whole test. The POSIX cases below expect "/" to read as Root:, "/Volumes/Disk2"
    // as Disk2:, and the mounts under /media, /srv and /mnt as volumes of their own, so these fake
    // mounts must match those rows.
    test::StFakeVolumes fVolumes{test::StandardMounts()};
};

// ---- validity and parent steps

struct ValidityCase {
    const char* text;
    const char* stored; // nullptr: as given
    // When false, the row checks only IsValid and the stored text is not compared.
    bool valid;
};

// Each colon after the first in a run climbs one folder. In "Vol:a:b::c" the run after b has one
// extra colon, which drops b and gives Vol:a:c; in "Vol:a:b:::c" two extra colons drop b and a and
// give Vol:c. A path climbing above its volume, such as "Vol::" or "Vol:a:::b", is invalid, as are
// a leading colon and an empty text, while a slash is an ordinary character inside an element.
TEST_F(VFilePathTest, FullPathsResolveParentStepsAndTellValidity) {
    const ValidityCase cases[] = {
        {"Vol:a:b::c", "Vol:a:c", true},
        {"Vol:a:b:::c", "Vol:c", true},
        {"Vol:a::", "Vol:", true},
        {"Vol:", nullptr, true},
        {"Vol", nullptr, true},
        {"Vol:a:b", nullptr, true},
        {"Vol:a/b:c", nullptr, true},
        {"", nullptr, false},
        {":Vol:", nullptr, false},
        {"Vol:::x", nullptr, false},
        {"Vol::", nullptr, false},
        {"Vol:a::::b", nullptr, false},
        // One step more than there are folders climbs above the volume, however the colons are grouped.
        {"Vol:a:b::::c", nullptr, false},
        {"Vol:a:::b", nullptr, false},
    };
    for (const ValidityCase& c : cases) {
        VFilePath path(V(c.text));
        EXPECT_EQ(path.IsValid(), c.valid) << c.text;
        if (c.valid) {
            // Only valid rows are compared, since the table gives no stored text for an invalid
            // path.
            EXPECT_EQ(U8(path.GetPath()), c.stored ? c.stored : c.text) << c.text;
        }
    }
}

TEST_F(VFilePathTest, AnEmbeddedNulMakesThePathInvalid) {
    const UniChar units[] = {u'V', u'o', u'l', u':', u'a', 0, u'b'};
    VString text;
    // The explicit length keeps the zero unit inside the string, so the path holds a NUL between
    // "a" and "b" instead of ending there.
    text.FromUniString(units, 7);
    EXPECT_FALSE(VFilePath(text).IsValid());
}

// Builds paths long enough that resolving them one level per nested call would run very deep, and
// checks that both still come out right.
TEST_F(VFilePathTest, AHundredThousandParentStepsResolveWithoutRecursion) {
    const int count = 100000;
    std::string deep = "Vol:";
    for (int i = 0; i < count; ++i)
        deep += "a:";
    // After 100000 folders named a, the last "a:" colon plus these 99999 make one separator and
    // 99999 climbs, which leave exactly one a: the expected text is Vol:a:x.
    deep += std::string(size_t(count) - 1, ':') + "x";
    VFilePath path(V(deep.c_str()));
    EXPECT_TRUE(path.IsValid());
    EXPECT_EQ(U8(path.GetPath()), "Vol:a:x");

    std::string flat = "Vol:";
    // Each "a::" enters a and climbs straight out again, so all 100000 pairs cancel and only x
    // remains under the volume.
    for (int i = 0; i < count; ++i)
        flat += "a::";
    flat += "x";
    VFilePath resolved(V(flat.c_str()));
    EXPECT_EQ(U8(resolved.GetPath()), "Vol:x");
}

// ---- readers

TEST_F(VFilePathTest, KindDepthAndParentOfEachShape) {
    struct Case {
        const char* text;
        bool folder;
        bool hasParent;
        // Depth counts the volume as 1 and each element after it as one more. A trailing colon
        // changes the kind but not the depth, so "Vol:a:b" and "Vol:a:b:" are both 3.
        int depth;
        const char* parent; // "" when there is none
    } const cases[] = {
        {"Vol:", true, false, 1, ""},          {"Vol:a", false, true, 2, "Vol:"},     {"Vol:a:", true, true, 2, "Vol:"},
        {"Vol:a:b", false, true, 3, "Vol:a:"}, {"Vol:a:b:", true, true, 3, "Vol:a:"},
    };
    for (const auto& c : cases) {
        VFilePath path(V(c.text));
        EXPECT_EQ(path.IsFolder(), c.folder) << c.text;
        EXPECT_EQ(path.IsFile(), !c.folder) << c.text;
        EXPECT_EQ(path.HasParent(), c.hasParent) << c.text;
        EXPECT_EQ(path.GetDepth(), c.depth) << c.text;
        // Starts empty, so the checks below show what GetParent leaves when there is no parent:
        // for "Vol:" it answers false, and the parent stays empty and invalid.
        VFilePath parent;
        // The expected answer is true exactly when the row gives a nonempty parent text.
        EXPECT_EQ(path.GetParent(parent), *c.parent != 0) << c.text;
        EXPECT_EQ(U8(parent.GetPath()), c.parent) << c.text;
        EXPECT_EQ(parent.IsValid(), *c.parent != 0) << c.text;
    }
}

// Uses "Vol:::x", which climbs above its volume, and checks that every reader gives an empty or
// false answer.
TEST_F(VFilePathTest, InvalidPathsAnswerNothing) {
    VFilePath path(V("Vol:::x"));
    // Filled first, so the check below shows that GetPosixPath empties its output instead of
    // leaving the old text there.
    VString out(V("stale"));
    EXPECT_FALSE(path.IsFolder());
    EXPECT_FALSE(path.IsFile());
    EXPECT_EQ(path.GetDepth(), 0);
    path.GetPosixPath(out);
    EXPECT_TRUE(out.IsEmpty());
    // Starts valid, so the check below shows that GetParent empties the output it was given.
    VFilePath parent(V("Vol:a:"));
    EXPECT_FALSE(path.GetParent(parent));
    EXPECT_TRUE(parent.GetPath().IsEmpty());
    EXPECT_TRUE(path.GetPath(FPS_POSIX).IsEmpty());
}

// The extension is the text after the last dot of the last element only. A dot in a parent folder
// ("Vol:x.d:a") yields none, and a trailing dot ("Vol:a.") gives an empty extension with base "a".
// File readers answer empty for folders and folder readers answer empty for files. The volume
// alone reads as a folder whose folder name keeps its colon ("Vol:"), while GetName gives "Vol".
TEST_F(VFilePathTest, NamesAndExtensions) {
    struct Case {
        const char* text;
        const char* name;
        const char* fileName;
        const char* fileBase;
        const char* folderName;
        const char* folderBase;
        const char* extension;
    } const cases[] = {
        {"Vol:", "Vol", "", "", "Vol:", "Vol:", ""},
        {"Vol:a.b.c", "a.b.c", "a.b.c", "a.b", "", "", "c"},
        {"Vol:a.", "a.", "a.", "a", "", "", ""},
        {"Vol:x.d:a", "a", "a", "a", "", "", ""},
        {"Vol:App.bundle:", "App.bundle", "", "", "App.bundle", "App", "bundle"},
        {"Vol:x.d:App:", "App", "", "", "App", "App", ""},
    };
    for (const auto& c : cases) {
        VFilePath path(V(c.text));
        VString out;
        path.GetName(out);
        EXPECT_EQ(U8(out), c.name) << c.text;
        // The flag chooses whether the extension stays in the name: true gives "a.b.c" and false
        // gives "a.b".
        path.GetFileName(out, true);
        EXPECT_EQ(U8(out), c.fileName) << c.text;
        path.GetFileName(out, false);
        EXPECT_EQ(U8(out), c.fileBase) << c.text;
        path.GetFolderName(out, true);
        EXPECT_EQ(U8(out), c.folderName) << c.text;
        path.GetFolderName(out, false);
        EXPECT_EQ(U8(out), c.folderBase) << c.text;
        path.GetExtension(out);
        EXPECT_EQ(U8(out), c.extension) << c.text;
    }
}

// ---- containment compares code units exactly

TEST_F(VFilePathTest, ContainmentIsExactOnCaseAndAccents) {
    // Paths are compared unit by unit with no case folding or normalizing, so a base that differs
    // only in letter case, or in one escaped unit, does not contain the path.
    struct Case {
        const char* path;
        const char* base;
        bool child;
        bool sameOrChild;
        bool relative;
        // When GetRelativePath answers false, the output holds the path's full text. When the path
        // equals the base, it answers true with empty text.
        const char* relativeText;
    } const cases[] = {
        {"Vol:Data:x", "Vol:Data:", true, true, true, "x"},
        {"Vol:Data:x", "Vol:data:", false, false, false, "Vol:Data:x"},
        {"Vol:Caf\xC3\xA9:x", "Vol:Cafe:", false, false, false, "Vol:Caf\xC3\xA9:x"},
        {"Vol:Data:", "Vol:Data:", false, true, true, ""},
        {"Vol:Data:x", "Vol:Data", false, false, false, "Vol:Data:x"}, // a file is no base
        {"Vol:Database", "Vol:Data:", false, false, false, "Vol:Database"},
    };
    // A path is a child only of a folder base whose elements lead its own. "Vol:Data" is a file,
    // and "Vol:Database" merely shares text with "Vol:Data:", so both rows answer false.
    for (const auto& c : cases) {
        VFilePath path(V(c.path));
        VFilePath base(V(c.base));
        EXPECT_EQ(path.IsChildOf(base), c.child) << c.path << " in " << c.base;
        // IsChildOfRawPath is held to the same answers as IsChildOf on every row.
        EXPECT_EQ(path.IsChildOfRawPath(base), c.child) << c.path << " in " << c.base;
        // IsSameOrChildOf differs from IsChildOf only on the row where the path equals the base.
        EXPECT_EQ(path.IsSameOrChildOf(base), c.sameOrChild) << c.path << " in " << c.base;
        VString out;
        EXPECT_EQ(path.GetRelativePath(base, out), c.relative) << c.path << " in " << c.base;
        EXPECT_EQ(U8(out), c.relativeText) << c.path << " in " << c.base;
    }
}

// Inside the base, the relative text uses slashes for the colon separators and turns the slash
// inside element "b/c" into a colon, giving "a/b:c". Outside the base it answers false but still
// fills the output, here with the full POSIX text, with Root: written as "/".
TEST_F(VFilePathTest, RelativePosixPathInsideAndOutsideTheBase) {
    VFilePath path(V("Root:tmp:a:b/c"));
    VString out;
    EXPECT_TRUE(path.GetRelativePosixPath(VFilePath(V("Root:tmp:")), out));
    EXPECT_EQ(U8(out), "a/b:c");
    EXPECT_FALSE(path.GetRelativePosixPath(VFilePath(V("Disk2:")), out));
    EXPECT_EQ(U8(out), "/tmp/a/b:c");
}

// ---- changing

TEST_F(VFilePathTest, NameSettersRefuseAColonAndLeaveThePath) {
    using Setter = bool (*)(VFilePath&, const VString&);
    // Each row names its setter through a captureless lambda, which converts to the plain function
    // pointer type Setter.
    struct Case {
        const char* what;
        const char* start;
        Setter set;
    } const cases[] = {
        {"SetName", "Vol:a:b", [](VFilePath& p, const VString& n) { return p.SetName(n); }},
        {"SetFileName", "Vol:a:b", [](VFilePath& p, const VString& n) { return p.SetFileName(n); }},
        // A folder named "x:y" would be two levels: the later operations would act on another folder.
        {"SetFolderName", "Vol:a:b:", [](VFilePath& p, const VString& n) { return p.SetFolderName(n); }},
    };
    for (const auto& c : cases) {
        VFilePath path(V(c.start));
        // The check below expects its Codes() to hold exactly one VE_FILE_BAD_NAME after the
        // refused call.
        test::RecordingRaiser raised;
        EXPECT_FALSE(c.set(path, V("x:y"))) << c.what;
        EXPECT_EQ(raised.Codes(), std::vector<VError>{VE_FILE_BAD_NAME}) << c.what;
        // A refused name leaves the path's text and validity as they were.
        EXPECT_EQ(U8(path.GetPath()), c.start) << c.what;
        EXPECT_TRUE(path.IsValid()) << c.what;
    }
}

// SetName keeps the kind of the last element, so a folder stays a folder. SetFileName with the
// flag false keeps the old extension ("b.txt" plus "c" gives "c.txt"); with true it replaces the
// whole name. On a folder, SetFileName adds a file inside it ("Vol:a:" plus "f" gives "Vol:a:f").
// SetFolderName acts the same way on folders, and on a file it answers false and leaves the path
// unchanged.
TEST_F(VFilePathTest, NameSettersReplaceTheLastElement) {
    struct Case {
        const char* start;
        int setter; // 0 SetName, 1 SetFileName, 2 SetFolderName
        bool withExtension;
        const char* name;
        const char* result;
        bool answer;
    } const cases[] = {
        {"Vol:a:b", 0, true, "c", "Vol:a:c", true},
        {"Vol:a:b:", 0, true, "c", "Vol:a:c:", true},
        {"Vol:a:b.txt", 1, false, "c", "Vol:a:c.txt", true},
        {"Vol:a:b.txt", 1, true, "c", "Vol:a:c", true},
        {"Vol:a:", 1, true, "f", "Vol:a:f", true},
        {"Vol:a:App.bundle:", 2, false, "New", "Vol:a:New.bundle:", true},
        {"Vol:a:App.bundle:", 2, true, "New", "Vol:a:New:", true},
        {"Vol:a:b", 2, true, "c", "Vol:a:b", false},
    };
    for (const auto& c : cases) {
        VFilePath path(V(c.start));
        // Picks the setter by the row's index; SetName takes no extension flag.
        bool answer = c.setter == 0   ? path.SetName(V(c.name))
                      : c.setter == 1 ? path.SetFileName(V(c.name), c.withExtension)
                                      : path.SetFolderName(V(c.name), c.withExtension);
        EXPECT_EQ(answer, c.answer) << c.start << " <- " << c.name;
        EXPECT_EQ(U8(path.GetPath()), c.result) << c.start << " <- " << c.name;
    }
}

// An empty extension removes only the last one ("a.b.c" becomes "a.b") and does nothing when there
// is none. A new extension replaces the old one or fills a trailing dot without doubling it ("a."
// plus "txt" gives "a.txt"). For a folder it goes before the trailing colon ("App:" plus "bundle"
// gives "App.bundle:"), and a dot in a parent folder is not taken as an extension.
TEST_F(VFilePathTest, ExtensionSetters) {
    struct Case {
        const char* start;
        const char* extension;
        const char* result;
    } const cases[] = {
        {"Vol:a.b.c", "", "Vol:a.b"},         {"Vol:a", "", "Vol:a"},
        {"Vol:a.", "txt", "Vol:a.txt"},       {"Vol:a.b", "c", "Vol:a.c"},
        {"Vol:x.d:a", "e", "Vol:x.d:a.e"},    {"Vol:App:", "bundle", "Vol:App.bundle:"},
        {"Vol:App.:", "app", "Vol:App.app:"}, {"Vol:App.old:", "new", "Vol:App.new:"},
        {"Vol:App.old:", "", "Vol:App:"},     {"Vol:x.d:App:", "", "Vol:x.d:App:"},
    };
    for (const auto& c : cases) {
        VFilePath path(V(c.start));
        path.SetExtension(V(c.extension));
        EXPECT_EQ(U8(path.GetPath()), c.result) << c.start << " + " << c.extension;
    }
}

TEST_F(VFilePathTest, MovingUpAndDown) {
    VFilePath path(V("Vol:a:f.txt"));
    // ToFolder on a file drops its name and leaves the folder that holds it.
    path.ToFolder();
    EXPECT_EQ(U8(path.GetPath()), "Vol:a:");
    // Each mover returns the path itself, so calls chain, here adding a file below the new folder.
    path.ToSubFolder(V("sub")).ToSubFile(V("g"));
    EXPECT_EQ(U8(path.GetPath()), "Vol:a:sub:g");
    // ToSubFolder on a file leaves the path as it was.
    path.ToSubFolder(V("ignored")); // a file has no sub-folder
    EXPECT_EQ(U8(path.GetPath()), "Vol:a:sub:g");
    // From "Vol:a:sub:g" the three steps give "Vol:a:sub:", "Vol:a:" and then "Vol:".
    path.ToParent().ToParent().ToParent();
    EXPECT_EQ(U8(path.GetPath()), "Vol:");
    // The volume has no parent, so one more step leaves the path invalid with empty text.
    path.ToParent();
    EXPECT_FALSE(path.IsValid());
    EXPECT_TRUE(path.GetPath().IsEmpty());
}

// Blanks are trimmed at both ends of every element, while the space inside "a b" stays.
TEST_F(VFilePathTest, RemoveBlanksAroundSeparators) {
    VFilePath path(V("  Vol : a b :  c  "));
    path.RemoveBlanks();
    EXPECT_EQ(U8(path.GetPath()), "Vol:a b:c");
}

// ---- POSIX text

TEST_F(VFilePathTest, AbsolutePosixPathsGoThroughTheMountedVolumes) {
    // "//" collapses, "." is dropped and ".." is resolved before the volume is chosen. So
    // "/Volumes/Disk2/../x" leaves Disk2 and lands under Root:, and "/.." stays at Root:. A mount
    // matches whole elements only, so "Disk2x" stays under Root:. A colon inside a POSIX name is
    // stored as a slash. A volume given without a trailing slash is stored without its colon but
    // comes back with the slash. The /srv/usb mount is expected under the volume name "usb 2".
    struct Case {
        const char* posix;
        const char* internal;
        const char* back;
    } const cases[] = {
        {"/", "Root:", "/"},
        {"/home/me/notes.txt", "Root:home:me:notes.txt", "/home/me/notes.txt"},
        {"/tmp/x/", "Root:tmp:x:", "/tmp/x/"},
        {"/tmp/a:b", "Root:tmp:a/b", "/tmp/a:b"},
        {"/tmp//x", "Root:tmp:x", "/tmp/x"},
        {"/Volumes/Disk2/", "Disk2:", "/Volumes/Disk2/"},
        {"/Volumes/Disk2/a/../b", "Disk2:b", "/Volumes/Disk2/b"},
        {"/Volumes/Disk2/a/./b", "Disk2:a:b", "/Volumes/Disk2/a/b"},
        {"/Volumes/Disk2/a/..", "Disk2:", "/Volumes/Disk2/"},
        {"/Volumes/Disk2/../x", "Root:Volumes:x", "/Volumes/x"},
        {"/Volumes/Disk2x/f", "Root:Volumes:Disk2x:f", "/Volumes/Disk2x/f"},
        {"/media/usb/f", "usb:f", "/media/usb/f"},
        {"/srv/usb/f", "usb 2:f", "/srv/usb/f"},
        {"/mnt/a:b/f", "a/b:f", "/mnt/a:b/f"},
        {"/mnt/with space/f", "with space:f", "/mnt/with space/f"},
        {"/..", "Root:", "/"},
        {"/tmp/.x", "Root:tmp:.x", "/tmp/.x"},
        {"/tmp/..x/...", "Root:tmp:..x:...", "/tmp/..x/..."},
        {"/tmp/x/.", "Root:tmp:x", "/tmp/x"},
        {"/Volumes/Disk2", "Disk2", "/Volumes/Disk2/"},
    };
    for (const auto& c : cases) {
        // FPS_POSIX makes the constructor read the text as POSIX instead of the internal form.
        VFilePath path(V(c.posix), FPS_POSIX);
        EXPECT_TRUE(path.IsValid()) << c.posix;
        EXPECT_EQ(U8(path.GetPath()), c.internal) << c.posix;
        VString back;
        path.GetPosixPath(back);
        EXPECT_EQ(U8(back), c.back) << c.posix;
        // GetPath with FPS_POSIX must give the same text as GetPosixPath.
        EXPECT_EQ(U8(path.GetPath(FPS_POSIX)), c.back) << c.posix;
    }
}

// Each kind of step, and each name that only looks like one, at every distance from the start and the end of the
// text: the scan that tells a normal path from one to resolve reads the units in blocks and the last ones alone.
TEST_F(VFilePathTest, StepsAreFoundWhereverTheyStand) {
    struct Case {
        const char* step;
        // False only for "..", which climbs out of the pad element instead of keeping it.
        bool keepsPad;
        const char* name; // the element the step leaves after the pad, "" when none
    } const cases[] = {
        {"//f", true, "f"},      {"/./f", true, "f"}, {"/../f", false, "f"}, {"/.", true, ""},
        {"/..", false, ""},      {"/.x", true, ".x"}, {"/..x", true, "..x"}, {"/...", true, "..."},
        {"/.../f", true, "..."}, {"/x.", true, "x."}, {"/x..", true, "x.."},
    };
    for (const auto& c : cases) {
        // Pad lengths from one to seven shift where the step starts, and the optional tail shifts
        // where it ends.
        for (int padLength = 1; padLength <= 7; ++padLength) {
            for (const bool followed : {false, true}) {
                const std::string pad(size_t(padLength), 'a');
                // For pad "aaa", step "/../f" and a tail, the text is "/tmp/aaa/../f/zzzzzz" and
                // the expected path is Root:tmp:f:zzzzzz.
                std::string posix = "/tmp/" + pad + c.step + (followed ? "/zzzzzz" : "");
                std::string expected = "Root:tmp";
                if (c.keepsPad) expected += ":" + pad;
                if (*c.name != 0) expected += std::string(":") + c.name;
                // "..." is an ordinary name, so the "f" after it stays as one more element.
                if (std::string(c.step) == "/.../f") expected += ":f";
                if (followed) expected += ":zzzzzz";
                // A trailing ".." ends on the folder it climbs to, so the result keeps a trailing
                // colon. A trailing "." instead leaves the pad as a file.
                if (!followed && std::string(c.step) == "/..") expected += ":";
                VFilePath path(V(posix.c_str()), FPS_POSIX);
                EXPECT_EQ(U8(path.GetPath()), expected) << posix;
            }
        }
    }
}

// A volume that is not mounted is written as a folder directly under "/": the call answers false
// but still writes the text. A mounted volume answers true, with its mount point in front.
TEST_F(VFilePathTest, UnmountedVolumesConvertUnderTheRoot) {
    VString out;
    EXPECT_FALSE(XPosixFile::HFSFullPathToPosix(V("Gone:a:b"), out));
    EXPECT_EQ(U8(out), "/Gone/a/b");
    EXPECT_TRUE(XPosixFile::HFSFullPathToPosix(V("Disk2:a"), out));
    EXPECT_EQ(U8(out), "/Volumes/Disk2/a");
}

TEST_F(VFilePathTest, WithoutAnyVolumeAnAbsolutePathIsInvalid) {
    // Built with no mounts for this test; the path made next is expected to be invalid because no
    // volume can take its absolute text.
    test::StFakeVolumes none({});
    VFilePath path(V("/tmp/x"), FPS_POSIX);
    EXPECT_FALSE(path.IsValid());
}

// Text only, with no volumes involved. Each slash becomes a colon and a colon inside a name
// becomes a slash. A leading "./" is dropped and a leading "../" becomes one leading colon. "a/./"
// collapses to "a:", while a trailing "." stays as an element and a doubled slash becomes a
// doubled colon.
TEST_F(VFilePathTest, RelativePosixTextIsConvertedTextually) {
    struct Case {
        const char* posix;
        const char* internal;
    } const cases[] = {
        {"a/b/", "a:b:"}, {"../x", ":x"}, {"./a", "a"},     {"a:b/c", "a/b:c"}, {"x/", "x:"},
        {"a/./", "a:"},   {"a/.", "a:."}, {"a//b", "a::b"}, {"", ""},
    };
    for (const auto& c : cases) {
        VString text(V(c.posix));
        PosixToSystemPath(text);
        EXPECT_EQ(U8(text), c.internal) << c.posix;
    }
}

// The reverse direction. A single leading colon is dropped, each further colon in a run becomes a
// "../" step ("a:::" gives "a/../../"), and a slash inside a name becomes a colon.
TEST_F(VFilePathTest, RelativeInternalTextToPosix) {
    struct Case {
        const char* internal;
        const char* posix;
    } const cases[] = {
        {"a:b", "a/b"},     {"sub:", "sub/"},     {":a", "a"},     {"a::b", "a/../b"},
        {"a/b:c", "a:b/c"}, {"a:::", "a/../../"}, {"::a", "../a"}, {":", ""},
    };
    for (const auto& c : cases) {
        VString text(V(c.internal));
        SystemToPosixPath(text, true);
        EXPECT_EQ(U8(text), c.posix) << c.internal;
    }
}

// A relative POSIX text given as a full path names its first element as the volume: callers make paths
// absolute first.
TEST_F(VFilePathTest, ARelativePosixFullPathIsRootedAtItsFirstElement) {
    // With no leading slash there is no mount to match, so the first element becomes the volume
    // name.
    VFilePath path(V("a/b"), FPS_POSIX);
    EXPECT_TRUE(path.IsValid());
    EXPECT_EQ(U8(path.GetPath()), "a:b");
}

// The results match appending the relative text to the base and then resolving. ":c" on "Vol:a:b:"
// gives "Vol:a:b::c", which climbs out of b to Vol:a:c, and "::c" climbs twice to Vol:c. An
// absolute POSIX text ignores the base. "../../../../c" climbs four levels from depth 3, above the
// volume, so its result is invalid.
TEST_F(VFilePathTest, RelativePathsOnABase) {
    VFilePath base(V("Vol:a:b:"));
    struct Case {
        const char* relative;
        FilePathStyle style;
        bool flag;
        const char* result; // "" when invalid
    } const cases[] = {
        {"../c", FPS_POSIX, false, "Vol:a:c"},      {"../c", FPS_POSIX, true, "Vol:a:c"},
        {"x/y/", FPS_POSIX, false, "Vol:a:b:x:y:"}, {"/tmp/x", FPS_POSIX, false, "Root:tmp:x"},
        {"c:d", FPS_SYSTEM, false, "Vol:a:b:c:d"},  {":c", FPS_SYSTEM, false, "Vol:a:c"},
        {"::c", FPS_SYSTEM, false, "Vol:c"},        {"../../../../c", FPS_POSIX, false, ""},
    };
    for (const auto& c : cases) {
        // Both values of the last argument give the same result for "../c".
        VFilePath path(base, V(c.relative), c.style, c.flag);
        EXPECT_EQ(path.IsValid(), *c.result != 0) << c.relative;
        if (*c.result != 0) {
            EXPECT_EQ(U8(path.GetPath()), c.result) << c.relative;
        }
    }
    // A file used as the base gives an invalid path with empty text.
    VFilePath onFile(VFilePath(V("Vol:a:f")), V("x"), FPS_POSIX, true);
    EXPECT_FALSE(onFile.IsValid());
    EXPECT_TRUE(onFile.GetPath().IsEmpty());
}

// A doubled slash makes the call return false, and those rows go unchecked. Otherwise "." is
// dropped and each ".." removes the element before it. A ".." with nothing left to remove stays in
// front ("a/../../b" gives "../b"), and a trailing slash is kept.
TEST_F(VFilePathTest, ResolveRelativePosixSteps) {
    struct Case {
        const char* text;
        bool ok;
        const char* result;
    } const cases[] = {
        {"a/./b/../c", true, "a/c"},    {"a//b", false, nullptr},    {"", true, ""},
        {"a/b/c/../../d", true, "a/d"}, {"a/b/./../c", true, "a/c"}, {"a/../../b", true, "../b"},
        {"a/b/", true, "a/b/"},
    };
    for (const auto& c : cases) {
        VString text(V(c.text));
        EXPECT_EQ(VFilePath::ResolveRelativePosix(text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(U8(text), c.result) << c.text;
        }
    }
}

// A name on disk is any bytes: each byte that is not part of valid UTF-8 stands as U+DC00 plus the byte, and every
// name comes back from its path byte for byte; valid UTF-8 reads as it always did.
TEST_F(VFilePathTest, EveryPosixNameComesBackByteForByte) {
    std::vector<std::string> names = {
        "report\xe9.txt", // a lead byte with no continuation
        "a\377b",         // bytes that never begin UTF-8
        "a\376b",
        "\xe2\x82",                 // cut short
        "\xf0\x9f\x98",             // cut short, four-byte form
        "x\xc3",                    // cut by the end of the name
        "\xc3(",                    // a lead byte before a byte that does not continue it
        "\xc0\xaf",                 // overlong '/'
        "\xe0\x80\xaf",             // overlong, three bytes
        "\xf0\x80\x80\xaf",         // overlong, four bytes
        "\xed\xa0\x80",             // an encoded high surrogate
        "\xed\xb2\x80",             // an encoded U+DC80, the text form of the byte 0x80
        "\xed\xa0\x80\xed\xb0\x80", // an encoded surrogate pair
        "\xf4\x90\x80\x80",         // above U+10FFFF
        "\xf8\x88\x80\x80\x80",     // five bytes
        "\x80\xbf",                 // continuation bytes alone
        "\xf0\x90\x82\x80\x80",     // U+10080, whose low surrogate is U+DC80, then the byte 0x80
    };
    // Adds every byte from 0x80 to 0xFF on its own, after an ASCII letter.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        names.push_back("n" + std::string(1, char(byte)));
    const std::vector<std::string> valid = {
        "plain",        "caf\xc3\xa9",     "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf0\x90\x82\x80",
        "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"};
    names.insert(names.end(), valid.begin(), valid.end());
    for (const std::string& name : names) {
        // Each name is tried as a file under /tmp, as a folder with a trailing slash, and as a
        // folder inside the Disk2 volume with one more element after it.
        for (const std::string& posix : {"/tmp/" + name, "/tmp/" + name + "/", "/Volumes/Disk2/" + name + "/in"}) {
            VFilePath path;
            // The folder flag follows the text's trailing slash.
            XPosixFile::GetFilePathFromPosixPath(posix.c_str(), posix.back() == '/', path);
            EXPECT_TRUE(path.IsValid()) << posix;
            // Converted back to POSIX, the text must match the original bytes exactly.
            EXPECT_EQ(XPosixFile::PosixPathFromFilePath(path), posix);
        }
    }
    // A valid UTF-8 name must read as the same code units that UTF-8 decoding gives, compared raw
    // with no folding.
    for (const std::string& name : valid) {
        VFilePath path;
        XPosixFile::GetFilePathFromPosixPath(("/tmp/" + name).c_str(), false, path);
        VString got;
        path.GetName(got);
        EXPECT_TRUE(got.EqualToStringRaw(VString(name.data(), name.size(), VTC_UTF_8))) << name;
    }
    VFilePath path;
    // By the rule above, the byte 0xFF becomes U+DCFF and the lone trailing 0xC3 becomes U+DCC3,
    // while the ASCII letters stay as they are.
    XPosixFile::GetFilePathFromPosixPath("/tmp/a\377b\xc3", false, path);
    VString got;
    path.GetName(got);
    EXPECT_EQ(std::u16string(got.GetCPointer(), size_t(got.GetLength())), u"a\xdcff"
                                                                          u"b\xdcc3");
}

// Rebuilding a path from its own stored text must give the same validity and text, whether the
// first path was read as internal or as POSIX text. The list mixes valid, invalid and relative
// inputs.
TEST_F(VFilePathTest, FullPathsAreStableThroughTheirText) {
    const char* const texts[] = {"Vol:a:b::c", "/Volumes/Disk2/a/../b", "a/b", "x/", "Vol:a:::b", "/tmp/a:b/", "../x",
                                 "a//b"};
    for (FilePathStyle style : {FPS_SYSTEM, FPS_POSIX}) {
        for (const char* text : texts) {
            VFilePath first(V(text), style);
            // GetPath gives internal text, which this constructor reads with its default style.
            VFilePath second(first.GetPath());
            EXPECT_EQ(second.IsValid(), first.IsValid()) << text;
            EXPECT_EQ(U8(second.GetPath()), U8(first.GetPath())) << text;
        }
    }
}

} // namespace
} // namespace vela
