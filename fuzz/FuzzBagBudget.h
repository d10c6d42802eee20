// Fuzz targets only: the bags made from shared JSON objects, bounded for a fuzz target's time limit.
#pragma once

#include "json/VJSONBagBudget.h"

#ifndef VELA_TEST_SEAMS
#error "the fuzz targets lower the bag budget through a test seam: configure with -DVELA_TEST_SEAMS=ON"
#endif

namespace vela {

// The instrumented targets write and read back what they fill: a 2 KB text of a chain of 13 links, within 64 Ki
// bags, took 7 s there, near the 10 s limit of a run. 4 Ki bags and 1 MiB, for a text and for a graph's copies,
// keep every run far from it.
inline void LowerBagBudgetForFuzzing() {
    VJSONBagBudget::sFixedBags.store(uint64(4) * 1024);
    VJSONBagBudget::sFixedBytes.store(uint64(1) * 1024 * 1024);
}

} // namespace vela
