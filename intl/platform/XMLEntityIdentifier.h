#pragma once
// Internal to intl/: how the system identifier an entity declaration writes reads against the entity it stands in.

#include "core/VString.h"

namespace vela {

// What ResolveEntityIdentifier made of an identifier.
enum class EEntityIdentifier {
    // It names itself: it has a scheme ("http:", "file:", ...), or nothing to read it against.
    kAsWritten,
    // A reference read against its base: a path relative to the base's folder, or to the top of its host.
    kResolved,
    // It climbs above the top of its base ("/" of a path, or of a web address's host) and names nothing.
    kAboveTop,
};

// The identifier that reference (a system identifier as written) names when it stands in the entity whose
// identifier is base, as XML reads a relative identifier (against the resource in which its declaration stands)
// and as a relative web address reads against its page: "x.ent" in "http://h/a/b.dtd" is "http://h/a/x.ent", "/x"
// is "http://h/x", "//g/x" is "http://g/x"; in "/docs/book.xml" "ch/1.xml" is "/docs/ch/1.xml". "." and ".." parts
// are taken away, and a ".." above the top refuses the identifier (kAboveTop). A reference with a scheme is
// taken as written; so is any reference when base is neither a web address (a scheme and "//") nor an absolute
// path ("frommem", empty). A query or fragment stays as written.
EEntityIdentifier ResolveEntityIdentifier(const VString& base, const VString& reference, VString& resolved);

} // namespace vela
