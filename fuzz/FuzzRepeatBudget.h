// Fuzz targets only: the text repeated for shared JSON nodes, bounded for a fuzz target's time limit.
#pragma once

#include "json/VJSONRepeatBudget.h"

#ifndef VELA_TEST_SEAMS
#error "the fuzz targets lower the repeat budget through a test seam: configure with -DVELA_TEST_SEAMS=ON"
#endif

namespace vela {

// The instrumented targets write a binary chain's shared arrays as text compact, indented and joined, each up to
// the floor: at 1 Mi units, a 5 KB chain of 40 links took 1.3 s a run there. At 64 Ki units each text still goes
// past the floor, in a tenth of that.
inline void LowerRepeatBudgetForFuzzing() {
    VJSONRepeatBudget::sFixedFloor.store(int64(64) * 1024);
}

} // namespace vela
