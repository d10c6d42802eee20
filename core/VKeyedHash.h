#pragma once

#include "core/VTypes.h"

#include <cstddef>

namespace vela {

// A 64-bit hash of length bytes, keyed by a secret drawn once per process from the system's random source, so
// that keys chosen from outside cannot be made to collide in advance. For indexes kept in memory only: it
// changes from run to run.
uint64 KeyedHash(const void* bytes, size_t length) noexcept;

} // namespace vela
