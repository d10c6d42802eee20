/*
 * Exercises VURL with gtest. The areas covered are splitting a text into six parts by start and
 * length, percent encoding and decoding, reading ports, walking up and down the path, setting
 * single parts, and converting between file URLs and paths in POSIX, Windows and HFS styles. Utf8
 * and Text convert between VString and UTF-8 std::string so that expectations can be written as C
 * literals. ExpectAroundPlainRuns repeats a transform with padding of many lengths around the
 * input. The VURLFilePathTest fixture installs fake mounted volumes, and every file-path
 * expectation depends on them.
 */
#include "files/VURL.h"

#include "VolumesFixture.h"
#include "core/VRefPtr.h"
#include "files/VFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace vela {
namespace {

// Converts through a 4096-byte stack buffer and takes the byte count ToBlock returns as the
// length, so no terminator is needed in the buffer.
std::string Utf8(const VString& text) {
    char buffer[4096];
    const size_t n = text.ToBlock(buffer, sizeof buffer, VTC_UTF_8, false, false);
    return std::string(buffer, n);
}

// Reads the bytes explicitly as VTC_UTF_8, which is why it is used wherever a literal may hold
// non-ASCII bytes.
VString Text(const char* utf8) {
    VString out;
    out.FromBlock(utf8, strlen(utf8), VTC_UTF_8);
    return out;
}

// A part's decoded text, read through its position in the whole text.
std::string PartText(const VURL& url, EURLParts part) {
    VString whole, text;
    // The offsets from GetPartStart are applied to the whole text that GetAbsoluteURL gives with
    // encoded false, so the part is cut from that decoded text.
    url.GetAbsoluteURL(whole, false);
    // An empty part skips GetSubString, and text then stays empty.
    if (url.GetPartLength(part) != 0) whole.GetSubString(url.GetPartStart(part), url.GetPartLength(part), text);
    return Utf8(text);
}

// One row of the split table: the input, the expected IsParsed result, and the expected text of
// each part, indexed by EURLParts and empty for an absent part.
struct PartsCase {
    const char* url;
    bool parsed;
    const char* parts[e_PartCount];
};

TEST(VURLTest, SplitsIntoSixPartsWithoutOverlap) {
    const PartsCase cases[] = {
        {"http://host", false, {"http", "host", "", "", "", ""}},
        {"http://host/", true, {"http", "host", "", "", "", ""}},
        {"http://u:p@host:80/a/b;p=1?q=2#frag", true, {"http", "u:p@host:80", "a/b", "p=1", "q=2", "frag"}},
        {"http://host?q", true, {"http", "host", "", "", "q", ""}},
        {"http://host/p#f?x;y", true, {"http", "host", "p", "", "", "f?x;y"}},
        {"http://host/p?q;r#f", true, {"http", "host", "p", "", "q;r", "f"}},
        {"http://host#f/g", false, {"http", "host", "", "", "", "f/g"}},
        {"file:///tmp/x", true, {"file", "", "tmp/x", "", "", ""}},
        {"a/b://c", false, {"", "", "a/b://c", "", "", ""}},
        {"plain/path;x", false, {"", "", "plain/path", "x", "", ""}},
        {"", true, {"", "", "", "", "", ""}},
    };
    for (const PartsCase& c : cases) {
        VURL url(VString(c.url), false);
        EXPECT_EQ(url.IsParsed(), c.parsed) << c.url;
        for (int part = e_Scheme; part < e_PartCount; ++part) {
            VString text;
            // Each start and length must index the input string itself, not a rebuilt text. A part
            // of length zero is compared as empty without calling GetSubString.
            if (url.GetPartLength(EURLParts(part)) != 0)
                VString(c.url).GetSubString(url.GetPartStart(EURLParts(part)), url.GetPartLength(EURLParts(part)),
                                            text);
            EXPECT_EQ(Utf8(text), c.parts[part]) << c.url << " part " << part;
        }
    }
}

TEST(VURLTest, EncodedTextIsDecodedPartByPartOnce) {
    // Read with encoded true, so each part is decoded on its own: %3D becomes a mark inside the
    // parameters and %3F%3B inside the fragment, without splitting anything.
    VURL url("http://host/a%20b;p%3D?q%2541#f%3F%3B", true);
    VString text;
    url.GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Utf8(text), "a b");
    url.GetParameters(text, false);
    EXPECT_EQ(Utf8(text), "p=");
    url.GetQuery(text, false);
    EXPECT_EQ(Utf8(text), "q%41"); // decoded once, not twice
    url.GetFragment(text, false);
    EXPECT_EQ(Utf8(text), "f?;");
    // The text was read as encoded and holds only URI characters, so the encoded absolute form is
    // the input unchanged.
    url.GetAbsoluteURL(text, true);
    EXPECT_EQ(Utf8(text), "http://host/a%20b;p%3D?q%2541#f%3F%3B");
}

TEST(VURLTest, KeepsTheEncodedFormOnlyForURICharacters) {
    // The raw space is not a URI character, so the encoded form has to be rebuilt with %20 instead
    // of being kept.
    VURL spaced("http://h/a b", true);
    VString text;
    spaced.GetAbsoluteURL(text, true);
    EXPECT_EQ(Utf8(text), "http://h/a%20b"); // rebuilt, not kept
    VURL kept("a%20b", true);
    kept.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "a b");
}

TEST(VURLTest, RebuildsTheQueryBeforeTheParameters) {
    // Read with encoded false. The absolute form is expected to write the query before the
    // parameters, while the relative form keeps the input order path;params?query#fragment, and
    // both escape spaces as %20.
    VURL url("http://h/p;a b?c d#e f", false);
    VString text;
    url.GetAbsoluteURL(text, true);
    EXPECT_EQ(Utf8(text), "http://h/p?c%20d;a%20b#e%20f");
    url.GetRelativeURL(text, true);
    EXPECT_EQ(Utf8(text), "http://h/p;a%20b?c%20d#e%20f");
}

// Checks transform on text alone and between plain runs of every length around the steps of several units in which
// plain runs are copied.
template <class Transform> void ExpectAroundPlainRuns(const char* text, const char* expected, Transform transform) {
    // Zero to 17 'a's move the text's start across more than one copy step, and 0, 1 or 9 'z's
    // move its end. The padding is plain ASCII that both transforms leave alone, so the
    // expectation is simply the padding around the expected text.
    for (size_t before = 0; before <= 17; ++before) {
        for (size_t after : {0, 1, 9}) {
            const std::string head(before, 'a'), tail(after, 'z');
            VString value = Text((head + text + tail).c_str());
            transform(value);
            EXPECT_EQ(Utf8(value), head + expected + tail) << text << " after " << before << " before " << after;
        }
    }
}

TEST(VURLTest, EncodeEscapesUnsafeBytes) {
    struct Case {
        const char* text;
        bool brackets;
        bool keepBackslashU;
        const char* encoded;
    };
    // With brackets true, '[' and ']' are escaped; with false they pass through. ':', '/' and '?'
    // pass through, and every byte of a multibyte UTF-8 character becomes '%' with upper-case hex.
    // With keepBackslashU set, a backslash followed by 'u' is kept even with nothing after the
    // 'u', while any other backslash becomes %5C.
    const Case cases[] = {
        {"a b[1]", true, false, "a%20b%5B1%5D"},
        {"a b[1]", false, false, "a%20b[1]"},
        {"x:y/z?", true, false, "x:y/z?"},
        {"\xC3\xA9", true, false, "%C3%A9"},
        {"\xF0\x9F\x98\x80", true, false, "%F0%9F%98%80"},
        {"<\"#%{}|\\^`>", true, false, "%3C%22%23%25%7B%7D%7C%5C%5E%60%3E"},
        {"\\u00e9\\x", true, true, "\\u00e9%5Cx"},
        {"\x7F\t", true, false, "%7F%09"},
        {"\xE6\x97\xA5", true, false, "%E6%97%A5"},
        {"\\u", true, true, "\\u"},
        {"", true, false, ""},
    };
    for (const Case& c : cases) {
        ExpectAroundPlainRuns(c.text, c.encoded,
                              [&](VString& text) { VURL::Encode(text, false, false, c.brackets, c.keepBackslashU); });
    }
}

TEST(VURLTest, DecodeTakesOnlyEscapesOfTwoHexDigits) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    // A '%' with fewer than two hex digits after it is copied as it stands and decoding resumes
    // right after it, so "%%41" gives "%A". "%00" is left as text. Escaped bytes that form valid
    // UTF-8 give that character; otherwise each byte is taken as a one-byte character, as the
    // "%E9" and "%C3%28" rows show.
    const Case cases[] = {
        {"%C3%A9", "\xC3\xA9"},
        {"%E9", "\xC3\xA9"},    // one byte: ISO-8859-1
        {"%c3%a9", "\xC3\xA9"}, // lower-case digits
        {"50%", "50%"},
        {"5%4", "5%4"},
        {"%zz", "%zz"}, // never a NUL
        {"%00", "%00"},
        {"a%0zb", "a%0zb"},
        {"%41%zz%42", "A%zzB"},
        {"%%41", "%A"},
        {"%C3%28", "\xC3\x83("}, // not UTF-8: bytes stand for themselves
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"no escapes", "no escapes"},
    };
    for (const Case& c : cases) {
        VString text(c.text);
        VURL::Decode(text);
        EXPECT_EQ(Utf8(text), c.decoded) << c.text;
        // FindUniChar(0) returning 0 checks that no row leaves a NUL unit in the result, "%00"
        // included.
        EXPECT_EQ(text.FindUniChar(0), 0) << c.text;
    }
}

// Each '%' that starts an escape or none, and units that only look like one, wherever they fall around the plain runs
// that Decode copies in steps; and the text composed, whether a mark was escaped or not.
TEST(VURLTest, DecodeWhateverFallsAroundPlainRuns) {
    // These rows put a '%' and its lookalikes at every offset relative to the copy steps. The
    // combining-mark rows expect the composed result whether the mark arrived escaped or raw.
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"%41", "A"},
        {"%C3%A9", "\xC3\xA9"},
        {"%E9", "\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"%zz", "%zz"},
        {"%", "%"},
        {"%C3%28", "\xC3\x83("},
        {"\xE2\x94\xA5\xC4\xA5", "\xE2\x94\xA5\xC4\xA5"}, // units whose low byte is '%'
        {"e%CC%81", "\xC3\xA9"},
        {"e\xCC\x81%41", "\xC3\xA9\x41"},
        {"%E6%97%A5%F0%9F%98%80", "\xE6\x97\xA5\xF0\x9F\x98\x80"}, // nothing to compose
    };
    for (const auto& c : cases)
        ExpectAroundPlainRuns(c.text, c.decoded, [](VString& text) { VURL::Decode(text); });
}

TEST(VURLTest, EncodeThenDecodeGivesTheTextBack) {
    // Encode escapes every '%' to %25, so the literal "%zz", "%00" and "%41" in the last sample
    // are not seen as escapes when decoded and come back unchanged.
    for (const char* sample : {"a b/c?d#e%f", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "[x]{y}", "%zz %00 %41"}) {
        VString text = Text(sample);
        VURL::Encode(text, false, false, true, false);
        VURL::Decode(text);
        EXPECT_EQ(Utf8(text), sample);
    }
}

// Long texts are encoded in blocks into a buffer that grows: every byte comes out as a plain loop would write it,
// whatever falls on a block's edge (a surrogate pair included) and however much the text grows.
TEST(VURLTest, LongTextsEncodeByteForByte) {
    const char* pieces[] = {"\xF0\x9F\x98\x80", "a", "\xC3\xA9", " ", "\xE6\x97\xA5", "[", "%"};
    // Pieces are picked by (i * density) % 7. Density 1 cycles through them in order, 2 visits all
    // of them in the order 0,2,4,6,1,3,5, and 7 always picks piece 0, giving a text of four-byte
    // characters only.
    for (int density : {1, 2, 7}) {
        std::string utf8;
        // Stops at 6000 bytes or more; the last piece may push the size a few bytes past that.
        for (int i = 0; utf8.size() < 6000; ++i)
            utf8 += pieces[(i * density) % 7];
        // The expected output is built the plain way: bytes of 0x80 or above, space, '[' and '%'
        // become '%' with two upper-case hex digits. These are the only bytes in the pieces that
        // need escaping, and every other byte is copied.
        std::string expected;
        for (unsigned char b : utf8) {
            if (b >= 0x80 || b == ' ' || b == '[' || b == '%') {
                expected += '%';
                expected += "0123456789ABCDEF"[b >> 4];
                expected += "0123456789ABCDEF"[b & 0xF];
            } else {
                expected += char(b);
            }
        }
        VString text = Text(utf8.c_str());
        VURL::Encode(text, false, false, true, false);
        // The text is read unit by unit because its encoded form is far longer than the 4096-byte
        // Utf8 buffer. GetUniChar counts from 1, hence i + 1.
        std::string encoded(size_t(text.GetLength()), '\0');
        for (int32 i = 0; i < text.GetLength(); ++i)
            encoded[size_t(i)] = char(text.GetUniChar(i + 1));
        EXPECT_EQ(encoded, expected) << density;
        VURL::Decode(text);
        // A fresh conversion of the same bytes serves as the reference, again avoiding the Utf8
        // buffer for this long text.
        EXPECT_TRUE(text.EqualToStringRaw(Text(utf8.c_str()))) << density;
    }
}

TEST(VURLTest, ParseNetLocation) {
    struct Case {
        const char* netloc;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
    };
    // Brackets around the host are dropped, and a lone '[' with no ']' still gives the rest as the
    // host with no port. An empty user or password before ':' or '@' stays empty, and a ':' with
    // nothing after it gives an empty port.
    const Case cases[] = {
        {"u:p@[::1]:8080", "u", "p", "::1", "8080"}, {"host", "", "", "host", ""}, {"host:81", "", "", "host", "81"},
        {"user@host", "user", "", "host", ""},       {":p@h:", "", "p", "h", ""},  {"@", "", "", "", ""},
        {"[fe80::1", "", "", "fe80::1", ""},         {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        VString user, password, host, port;
        VURL::ParseNetLocation(VString(c.netloc), &user, &password, &host, &port);
        EXPECT_EQ(Utf8(user), c.user) << c.netloc;
        EXPECT_EQ(Utf8(password), c.password) << c.netloc;
        EXPECT_EQ(Utf8(host), c.host) << c.netloc;
        EXPECT_EQ(Utf8(port), c.port) << c.netloc;
    }
    // Every output pointer is null here, and the call only has to return without failing.
    VURL::ParseNetLocation("u@h:1", nullptr, nullptr, nullptr, nullptr);
}

TEST(VURLTest, PortNumbers) {
    struct Case {
        const char* url;
        int port;
    };
    // No port gives 0, and -1 marks a refused one. 65536 is still expected back, while 65537, a
    // number too large to fit, and a space inside the port give -1. A letter between digits is
    // dropped, so "9x9" reads as 99.
    const Case cases[] = {
        {"http://h:80/", 80},    {"http://h/", 0},      {"http://h:65535/", 65535}, {"http://h:65536/", 65536},
        {"http://h:65537/", -1}, {"http://h:8 0/", -1}, {"http://h:9x9/", 99},      {"http://h:99999999999/", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VURL(VString(c.url), false).GetPortNumber(), c.port) << c.url;
}

TEST(VURLTest, PathSteps) {
    VURL url("file:///a/b/c", false);
    EXPECT_FALSE(url.IsRoot());
    VString text;
    url.GetLastPathComponent(text, false);
    EXPECT_EQ(Utf8(text), "c");
    ASSERT_TRUE(url.ToParent());
    url.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "file:///a/b/");
    url.GetLastPathComponent(text, false);
    // A folder's last component keeps its trailing '/'.
    EXPECT_EQ(Utf8(text), "b/");
    EXPECT_TRUE(url.ToSubFolder("d e"));
    url.GetAbsoluteURL(text, true);
    EXPECT_EQ(Utf8(text), "file:///a/b/d%20e");
    // After the step above, the path is "a/b/d e" with no trailing '/', and a further ToSubFolder
    // is expected to fail.
    EXPECT_FALSE(url.ToSubFolder("f"));
    ASSERT_TRUE(url.ToParent());
    // Two steps up from "a/b/d e" reach "a/", which IsRoot already reports as the root. The next
    // ToParent refuses, and RetainParent gives null.
    ASSERT_TRUE(url.ToParent());
    url.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "file:///a/");
    EXPECT_TRUE(url.IsRoot());
    EXPECT_FALSE(url.ToParent());
    EXPECT_EQ(url.RetainParent(), nullptr);
    VURL schemeless("a/b/c", false); // parts cannot be rebuilt: nothing changes, and no endless walk up
    EXPECT_FALSE(schemeless.ToParent());
    EXPECT_TRUE(url.IsScheme("file"));
    // The scheme comparison is case-sensitive.
    EXPECT_FALSE(url.IsScheme("File"));
}

// An escaped '/', '?', '#' or ';' is part of a name: walking up, rebuilding and analysing again keep it so.
TEST(VURLTest, EscapedMarksKeepTheirMeaningWhenWalkingUp) {
    struct Case {
        const char* url;
        const char* parents[3]; // encoded, until ToParent refuses
    };
    const Case cases[] = {
        {"s://h/a%23b/c", {"s://h/a%23b/", nullptr}},
        {"s://h/a%2Fb", {nullptr}},
        {"s://h/x/a%3Fb%3Bc/d", {"s://h/x/a%3Fb%3Bc/", "s://h/x/", nullptr}},
        {"file:///a/b%2Fc/d?q#f", {"file:///a/b%2Fc/?q#f", "file:///a/?q#f", nullptr}},
        {"s://h/a/b%23/", {"s://h/a/", nullptr}},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.url), true);
        for (const char* parent : c.parents) {
            if (parent == nullptr) {
                EXPECT_FALSE(url.ToParent()) << c.url;
                break;
            }
            ASSERT_TRUE(url.ToParent()) << c.url << " to " << parent;
            VString text;
            url.GetRelativeURL(text, true);
            EXPECT_EQ(Utf8(text), parent) << c.url;
        }
    }
}

TEST(VURLTest, EncodedFormRoundTripsThroughItsParts) {
    struct Case {
        const char* url;
        const char* path; // decoded
        const char* query;
        const char* fragment;
        const char* encoded; // GetRelativeURL(encoded), which analyses back to the same parts
    };
    // Rebuilt escapes are upper case and in UTF-8, so a lone "%e9" comes out as two escaped bytes.
    // Unreserved characters such as 'A' and '~' are written plainly, and a stray '%' and the
    // literal "%00" become %25.
    const Case cases[] = {
        {"s://h/a%23b/c", "a#b/c", "", "", "s://h/a%23b/c"},
        {"s://h/p%3Bx;a%3Fb?q%23r#f%23", "p;x", "q#r", "f#", "s://h/p%3Bx;a%3Fb?q%23r#f%23"},
        {"s://u%40x:p@h/a", "a", "", "", "s://u%40x:p@h/a"},
        {"s://h/%e9%2f", "\xC3\xA9/", "", "", "s://h/%C3%A9%2F"},
        {"s://h/50%zz a", "50%zz a", "", "", "s://h/50%25zz%20a"},
        {"s://h/%41%7e", "A~", "", "", "s://h/A~"},
        {"s:///x%00y", "x%00y", "", "", "s:///x%2500y"},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.url), true);
        VString text;
        url.GetPath(text, eURL_POSIX_STYLE, false);
        EXPECT_EQ(Utf8(text), c.path) << c.url;
        url.GetQuery(text, false);
        EXPECT_EQ(Utf8(text), c.query) << c.url;
        url.GetFragment(text, false);
        EXPECT_EQ(Utf8(text), c.fragment) << c.url;
        VString encoded;
        url.GetRelativeURL(encoded, true);
        EXPECT_EQ(Utf8(encoded), c.encoded) << c.url;
        VURL again(encoded, true);
        // Parts are compared by their decoded text, not by start and length, because the encoded
        // forms of the two URLs differ in length.
        for (int part = e_Scheme; part < e_PartCount; ++part)
            EXPECT_EQ(PartText(url, EURLParts(part)), PartText(again, EURLParts(part))) << c.url << " part " << part;
        url.GetAbsoluteURL(text, false);
        again.GetAbsoluteURL(encoded, false);
        EXPECT_EQ(Utf8(text), Utf8(encoded)) << c.url;
    }
}

TEST(VURLTest, DecodedMarksSetInAPartStayInIt) {
    VURL url("http://h/p?q#f", false);
    // Set in decoded form, so '?', '#' and ';' become path characters. The existing query and
    // fragment must survive, and the encoded path escapes all three marks.
    url.SetRelativePath("a?b#c;d", eURL_POSIX_STYLE, false);
    VString text;
    url.GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Utf8(text), "a?b#c;d");
    url.GetQuery(text, false);
    EXPECT_EQ(Utf8(text), "q");
    url.GetFragment(text, false);
    EXPECT_EQ(Utf8(text), "f");
    url.GetPath(text, eURL_POSIX_STYLE, true);
    EXPECT_EQ(Utf8(text), "a%3Fb%23c%3Bd");
    url.SetQuery("x#y", false);
    url.GetQuery(text, false);
    EXPECT_EQ(Utf8(text), "x#y");
    url.GetFragment(text, false);
    EXPECT_EQ(Utf8(text), "f");

    VURL folder("s://h/d/", false);
    // A name holding '#' and '?' must come back whole as the last component and be removed whole
    // by ToParent.
    ASSERT_TRUE(folder.ToSubFolder("n#1?"));
    folder.GetLastPathComponent(text, false);
    EXPECT_EQ(Utf8(text), "n#1?");
    folder.GetLastPathComponent(text, true);
    EXPECT_EQ(Utf8(text), "n%231%3F");
    ASSERT_TRUE(folder.ToParent());
    folder.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "s://h/d/");

    // Builds a file URL from a POSIX path and a base. Marks in the path are names here too, so the
    // encoded form escapes them and ToParent goes up by one real step.
    VURL file(VString("/tmp/a#b?c;d"), eURL_POSIX_STYLE, VString("file://"));
    file.GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Utf8(text), "tmp/a#b?c;d");
    file.GetAbsoluteURL(text, true);
    EXPECT_EQ(Utf8(text), "file:///tmp/a%23b%3Fc%3Bd");
    ASSERT_TRUE(file.ToParent());
    file.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "file:///tmp/");
}

TEST(VURLTest, TextAfterABaseKeepsEscapedMarks) {
    struct Case {
        const char* base;
        const char* text;
        const char* path;
        const char* last;
        const char* lastEncoded;
    };
    const Case cases[] = {
        {"s://h/a%2Fb", "c%23d", "a/b/c#d", "c#d", "c%23d"},
        {"s://h/", "%3F", "?", "?", "%3F"},
        {"s://h", "x%2Fy/z", "x/y/z", "z", "z"},
    };
    for (const Case& c : cases) {
        VURL url;
        url.FromString(VString(c.text), VString(c.base), true);
        VString text;
        url.GetPath(text, eURL_POSIX_STYLE, false);
        EXPECT_EQ(Utf8(text), c.path) << c.base << " + " << c.text;
        url.GetLastPathComponent(text, false);
        EXPECT_EQ(Utf8(text), c.last) << c.base << " + " << c.text;
        url.GetLastPathComponent(text, true);
        EXPECT_EQ(Utf8(text), c.lastEncoded) << c.base << " + " << c.text;
    }
}

TEST(VURLTest, SettingAPartRebuildsTheText) {
    VURL url("http://h/p?q#f", false);
    // Set as encoded, so "a%20b" is stored decoded. Setting an empty fragment then removes the '#'
    // as well.
    url.SetQuery("a%20b", true);
    VString text;
    url.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "http://h/p?a b#f");
    url.SetFragment("", false);
    url.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "http://h/p?a b");
    // The path is stored once and rendered in each style: '/' for POSIX, '\\' for Windows, ':' for
    // HFS.
    url.SetRelativePath("x\\y", eURL_WIN_STYLE, false);
    url.GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Utf8(text), "x/y");
    url.GetPath(text, eURL_WIN_STYLE, false);
    EXPECT_EQ(Utf8(text), "x\\y");
    url.GetPath(text, eURL_HFS_STYLE, false);
    EXPECT_EQ(Utf8(text), "x:y");
}

TEST(VURLTest, FilePathsWithABase) {
    struct Case {
        const char* path;
        EURLPathStyle style;
        const char* url;
    };
    // A POSIX "//net/x" is expected to collapse its leading slashes instead of taking "net" as a
    // host, and Windows and HFS separators become '/'.
    const Case cases[] = {
        {"/tmp/a b", eURL_POSIX_STYLE, "file:///tmp/a b"},
        {"//net/x", eURL_POSIX_STYLE, "file:///net/x"},
        {"sub\\f.txt", eURL_WIN_STYLE, "file:///sub/f.txt"},
        {"sub:f.txt", eURL_HFS_STYLE, "file:///sub/f.txt"},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.path), c.style, "file://");
        VString text;
        url.GetAbsoluteURL(text, false);
        EXPECT_EQ(Utf8(text), c.url) << c.path;
    }
    VURL joined;
    joined.FromString("x/y", "http://h", false);
    VString text;
    joined.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "http://h/x/y");
    joined.FromString("x", "http://h/", false); // no "//" when the base ends with '/'
    joined.GetAbsoluteURL(text, false);
    EXPECT_EQ(Utf8(text), "http://h/x");
}

// File URLs and paths meet through the mounted volumes.
class VURLFilePathTest : public ::testing::Test {
protected:
    // Built from StandardMounts for each test. The expectations assume Root at '/', Disk2 under
    // /Volumes, "usb 2" at /srv/usb and usb at /media/usb.
    test::StFakeVolumes fVolumes{test::StandardMounts()};
};

TEST_F(VURLFilePathTest, FileURLsRoundTripThroughPaths) {
    struct Case {
        const char* path; // internal form
        const char* url;  // decoded
        const char* encoded;
    };
    // Internal paths name a volume, then components split by ':', with a trailing ':' for a
    // folder. A '/' inside a name shows as ':' in the URL and turns back on the way in. Marks and
    // '%' in names are escaped only in the encoded form.
    const Case cases[] = {
        {"Root:tmp:a b:c.txt", "file:///tmp/a b/c.txt", "file:///tmp/a%20b/c.txt"},
        {"Disk2:x:", "file:///Volumes/Disk2/x/", "file:///Volumes/Disk2/x/"},
        {"Root:", "file:///", "file:///"},
        {"Root:tmp:a#b?c;d%e", "file:///tmp/a#b?c;d%e", "file:///tmp/a%23b%3Fc%3Bd%25e"},
        {"Root:tmp:a/b", "file:///tmp/a:b", "file:///tmp/a:b"},
        {"usb 2:\xC3\xA9", "file:///srv/usb/\xC3\xA9", "file:///srv/usb/%C3%A9"},
    };
    for (const Case& c : cases) {
        const VFilePath path(Text(c.path));
        ASSERT_TRUE(path.IsValid()) << c.path;
        VURL url(path);
        VString text;
        url.GetAbsoluteURL(text, false);
        EXPECT_EQ(Utf8(text), c.url) << c.path;
        url.GetAbsoluteURL(text, true);
        EXPECT_EQ(Utf8(text), c.encoded) << c.path;
        VFilePath back;
        EXPECT_TRUE(url.GetFilePath(back)) << c.path;
        EXPECT_EQ(Utf8(back.GetPath()), c.path);
        VURL reread(text, true); // the encoded text read again names the same file
        EXPECT_TRUE(reread.GetFilePath(back)) << c.path;
        EXPECT_EQ(Utf8(back.GetPath()), c.path);
    }
}

TEST_F(VURLFilePathTest, OnlyFileURLsGiveAPath) {
    struct Case {
        const char* url;
        bool encoded;
        const char* path; // empty: none
    };
    // The scheme test for a file path ignores case, unlike IsScheme, and a host in a file URL does
    // not change the path. A mount point reached with a trailing '/' gives the volume itself.
    const Case cases[] = {
        {"http://h/tmp/x", false, ""},
        {"FILE:///tmp/x", false, "Root:tmp:x"},
        {"file://host/Volumes/Disk2/a%20b", true, "Disk2:a b"},
        {"tmp/x", false, "Root:tmp:x"}, // no scheme: the text is the path
        {"file:///media/usb/", false, "usb:"},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.url), c.encoded);
        // Starting from "Root:old" shows that GetFilePath leaves the output empty when it refuses,
        // as in the http row.
        VFilePath path(VString("Root:old"));
        EXPECT_EQ(url.GetFilePath(path), *c.path != 0) << c.url;
        EXPECT_EQ(Utf8(path.GetPath()), c.path) << c.url;
    }
    // An empty VFilePath gives an unparsed URL whose absolute text is empty.
    VURL empty{VFilePath()};
    EXPECT_FALSE(empty.IsParsed());
    VString text;
    empty.GetAbsoluteURL(text, false);
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(VURLFilePathTest, RelativePathsFromAFolder) {
    struct Case {
        const char* relative;
        EURLPathStyle style;
        const char* url;
    };
    const Case cases[] = {
        {"sub/f.txt", eURL_POSIX_STYLE, "file:///Volumes/Disk2/d/sub/f.txt"},
        {"sub:f.txt", eURL_HFS_STYLE, "file:///Volumes/Disk2/d/sub/f.txt"},
        {"sub\\f.txt", eURL_WIN_STYLE, "file:///Volumes/Disk2/d/sub/f.txt"},
        {"../up/", eURL_POSIX_STYLE, "file:///Volumes/Disk2/up/"},
        {"/tmp/x", eURL_POSIX_STYLE, "file:///tmp/x"}, // a leading '/' makes it absolute
    };
    // The same folder is used both as a path for FromRelativePath and as a VFolder for the
    // constructor, and both routes must give the same URL. ".." goes up from the folder, and a
    // leading '/' ignores the folder entirely.
    const VFilePath folderPath(VString("Disk2:d:"));
    auto folder = VRefPtr<VFolder>::Adopt(new VFolder(folderPath));
    for (const Case& c : cases) {
        VURL url;
        url.FromRelativePath(folderPath, VString(c.relative), c.style);
        VString text;
        url.GetAbsoluteURL(text, false);
        EXPECT_EQ(Utf8(text), c.url) << c.relative;
        VURL fromFolder(*folder, VString(c.relative), c.style);
        fromFolder.GetAbsoluteURL(text, false);
        EXPECT_EQ(Utf8(text), c.url) << c.relative;
    }
}

// Absolute texts go through the mounted volumes, relative ones are converted textually.
TEST_F(VURLFilePathTest, PathStyleConversions) {
    struct Case {
        const char* text;
        EURLPathStyle from;
        EURLPathStyle to;
        bool relative;
        const char* converted;
    };
    // POSIX and HFS swap '/' and ':', so a ':' inside a POSIX name becomes '/' in HFS and back
    // again. A POSIX "../" becomes an empty HFS component (a leading ':' or "::"), and "./"
    // disappears. A Windows "a/b" keeps its '/' when converted to HFS. Absolute rows map through
    // the mounts, and ".." is resolved there.
    const Case cases[] = {
        {"a/b/", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a:b:"},
        {"../x", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, ":x"},
        {"./a", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a"},
        {"a:b/c", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a/b:c"},
        {"a/.", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a:."}, // a lone final '.' stays a name, as for paths
        {"a:b", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a/b"},
        {"sub:", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "sub/"},
        {":a", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a"},
        {"a::b", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a/../b"},
        {"a/b:c", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a:b/c"},
        {"a/b", eURL_POSIX_STYLE, eURL_WIN_STYLE, true, "a\\b"},
        {"a\\b", eURL_WIN_STYLE, eURL_POSIX_STYLE, true, "a/b"},
        {"a/b", eURL_WIN_STYLE, eURL_HFS_STYLE, true, "a/b"},
        {"Disk2:a:b", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, "/Volumes/Disk2/a/b"},
        {"usb 2:x/y:", eURL_HFS_STYLE, eURL_POSIX_STYLE, false, "/srv/usb/x:y/"},
        {"/media/usb/x", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, "usb:x"},
        {"/tmp/../etc/a:b", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, "Root:etc:a/b"},
    };
    for (const Case& c : cases) {
        VString text = Text(c.text);
        VURL::Convert(text, c.from, c.to, c.relative);
        EXPECT_EQ(Utf8(text), c.converted) << c.text;
    }
}

} // namespace
} // namespace vela
