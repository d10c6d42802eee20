/*
 * Checks ResolveEntityIdentifier against a table of base identifiers and references, comparing the
 * returned EEntityIdentifier and, where one is produced, the resolved string. In the table, a
 * relative reference under a base with a scheme, or under a plain path, is resolved with its dot
 * segments removed. A reference that climbs above the root gives kAboveTop. A reference with its
 * own scheme, or a base that is neither a URL nor a path, leaves the reference as written.
 */
#include "intl/platform/XMLEntityIdentifier.h"

#include "support/RecordingXMLHandler.h"

#include <gtest/gtest.h>

namespace vela {
namespace {

TEST(XMLEntityIdentifier, ReadsAgainstTheEntityThatWritesIt) {
    using enum EEntityIdentifier;
    // Worked case: "../../y/./c.mod" against ".../TR/x/DTD/a.dtd" starts from the directory
    // /TR/x/DTD/, climbs two levels to /TR/, then drops "./" to give /TR/y/c.mod.
    struct Case {
        const char* base;
        const char* reference;
        EEntityIdentifier read;
        const char* resolved; // for kResolved and kAsWritten
    } cases[] = {
        {"http://w3.org/TR/x/DTD/a.dtd", "b.ent", kResolved, "http://w3.org/TR/x/DTD/b.ent"},
        {"http://w3.org/TR/x/DTD/a.dtd", "../../y/./c.mod", kResolved, "http://w3.org/TR/y/c.mod"},
        {"http://w3.org/TR/x/DTD/a.dtd", "/top.ent", kResolved, "http://w3.org/top.ent"},
        {"http://w3.org/TR/x/DTD/a.dtd", "//other.org/x/../y.ent", kResolved, "http://other.org/y.ent"},
        {"http://w3.org/a.dtd?v=1#f", "sub/b.ent?q#g", kResolved, "http://w3.org/sub/b.ent?q#g"},
        {"http://w3.org", "b.ent", kResolved, "http://w3.org/b.ent"},
        {"http://w3.org/a/b.dtd", "../../b.ent", kAboveTop, ""},
        {"/docs/book.xml", "ch/../ch/1.xml", kResolved, "/docs/ch/1.xml"},
        {"/docs/book.xml", "../../../etc/passwd", kAboveTop, ""},
        {"/docs/book.xml", "file:///etc/passwd", kAsWritten, "file:///etc/passwd"},
        {"/docs/book.xml", "http://w3.org/../x", kAsWritten, "http://w3.org/../x"},
        {"frommem", "b.ent", kAsWritten, "b.ent"},
        {"", "../b.ent", kAsWritten, "../b.ent"},
        {"urn:isbn:123", "b.ent", kAsWritten, "b.ent"},
    };
    for (const Case& c : cases) {
        // Labels any failure with the pair under test, since all rows share one loop.
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        VString resolved;
        EXPECT_EQ(ResolveEntityIdentifier(VString(c.base), VString(c.reference), resolved), c.read);
        // A kAboveTop result is expected to carry no usable string, so the output is not compared.
        if (c.read != kAboveTop) {
            EXPECT_EQ(test::Utf8(resolved), c.resolved);
        }
    }
}

} // namespace
} // namespace vela
