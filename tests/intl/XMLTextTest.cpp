#include "intl/XMLText.h"

#include "core/VErrorContext.h"
#include "core/VString.h"
#include "support/RecordingXMLHandler.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace vela {
namespace {

using test::Utf8;

class XMLTextTest : public test::TestProcessFixture {};

// Only the first case, a real declaration naming a usable encoding, changes the reading. An
// encoding attribute outside a declaration, an invalid name such as "9x", or a processing
// instruction other than xml all leave UTF-8. A leading byte order mark is also read as UTF-8 and
// does not appear in the text.
TEST_F(XMLTextTest, TheDeclarationNamesTheEncodingOfUnmarkedBytes) {
    // Text read as UTF-8 keeps the one character that the Latin-1 reading makes two: each case tells which.
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"quotes, spaces and a standalone declaration",
         "<?xml version='1.0' encoding = 'latin1' standalone='yes' ?>\xC3\xA9",
         "<?xml version='1.0' encoding = 'latin1' standalone='yes' ?>\\u00C3\\u00A9"},
        {"no encoding named", "<?xml version=\"1.0\"?>\xC3\xA9", "<?xml version=\"1.0\"?>\\u00E9"},
        {"no declaration", "<a encoding=\"latin1\">\xC3\xA9</a>", "<a encoding=\"latin1\">\\u00E9</a>"},
        {"no encoding name (the parser refuses it)", "<?xml version=\"1.0\" encoding=\"9x\"?>\xC3\xA9",
         "<?xml version=\"1.0\" encoding=\"9x\"?>\\u00E9"},
        {"a byte order mark first", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"latin1\"?>\xC3\xA9",
         "<?xml version=\"1.0\" encoding=\"latin1\"?>\\u00E9"},
        {"a processing instruction of another name", "<?xml-stylesheet encoding=\"latin1\"?>\xC3\xA9",
         "<?xml-stylesheet encoding=\"latin1\"?>\\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false);
        VString text;
        // Seeded with a value so the check below proves the call clears it.
        VString problem("untouched");
        EXPECT_EQ(DecodeXMLText(c.bytes.data(), c.bytes.size(), text, problem), VE_OK);
        EXPECT_EQ(Utf8(text), c.text);
        EXPECT_TRUE(problem.IsEmpty()) << Utf8(problem);
        EXPECT_EQ(errors.GetLastError(), VE_OK);
    }
}

// These rows cover an unknown name (no converter) and a name whose encoding does not match how the
// declaration is written. They also cover a known encoding holding a byte, E9, that ASCII cannot
// map.
TEST_F(XMLTextTest, AnEncodingThatCannotBeReadIsSaidInWords) {
    const struct {
        std::string bytes;
        VError error;
        const char* problem;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"KOI-9\"?><a/>", VE_STREAM_NO_TEXT_CONVERTER,
         "declares the encoding \"KOI-9\", which is not known"},
        {"<?xml version=\"1.0\" encoding=\"UTF-32\"?><a/>", VE_STREAM_TEXT_CONVERSION_FAILURE,
         "declares the encoding \"UTF-32\", in which its declaration is not written"},
        {"<?xml version=\"1.0\" encoding=\"ASCII\"?><a>\xE9</a>", VE_STREAM_TEXT_CONVERSION_FAILURE,
         "declares the encoding \"ASCII\", of which it holds bytes that are no characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        StErrorContextInstaller errors(false);
        // Seeded so the emptiness check proves the call clears the output on failure.
        VString text("untouched");
        VString problem;
        EXPECT_EQ(DecodeXMLText(c.bytes.data(), c.bytes.size(), text, problem), c.error);
        EXPECT_EQ(Utf8(problem), c.problem);
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(errors.GetLastError(), VE_OK); // said, not raised
    }
}

} // namespace
} // namespace vela
