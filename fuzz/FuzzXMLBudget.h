// Fuzz targets only: the text and memory an XML parse may take, bounded for a fuzz target's time limit.
#pragma once

#include "intl/platform/XercesSupport.h"

#ifndef VELA_TEST_SEAMS
#error "the fuzz targets lower the XML budget through a test seam: configure with -DVELA_TEST_SEAMS=ON"
#endif

namespace vela {

// A parse may hand on 4 Mi characters and hold 128 MiB at the least, which a document of a few KB reaches: an
// attribute of a thousand references to a 25 KB entity took 5 s a run in the instrumented targets, near the 10 s
// limit, most of it building the value in fresh memory. With 256 Ki characters (8 MiB) the same documents reach the
// same bounds in a fraction of that.
inline void LowerXMLBudgetForFuzzing() {
    XMLTextBudget::sFixedMinCharacters.store(uint64(256) * 1024);
}

} // namespace vela
