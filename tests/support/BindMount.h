// Test support: a folder seen at another path through a bind mount, to meet one file system under two mounts.
#pragma once

#include "support/RequireMount.h"

#include <string>
#include <sys/mount.h>

namespace vela::test {

// The folder source bound at the folder target for a scope: the same device, another mount.
class StBindMount : public StScopedMount {
public:
    StBindMount(const std::string& source, const std::string& target)
        : StScopedMount(target, ErrorOf(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)),
                        "cannot bind " + source + " at " + target) {}
};

} // namespace vela::test
