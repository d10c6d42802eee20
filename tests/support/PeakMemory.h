#pragma once
// Test support: how much resident memory a piece of work needed at its peak.

#include "support/Require.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vela::test {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline uint64_t ProcessStatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        return std::stoull(line.substr(field.size() + 1)) * 1024; // the figures are in kB
    }
    return 0;
}

// The peak resident size reached while work ran, above the resident size before it. The peak is reset first
// (writing 5 to /proc/self/clear_refs); false when the kernel cannot reset it, the figure then means nothing.
template <class Work> bool PeakResidentGrowth(Work&& work, uint64_t& growth) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        if (!reset) return false;
    }
    const uint64_t before = ProcessStatusBytes("VmRSS");
    work();
    const uint64_t peak = ProcessStatusBytes("VmHWM");
    growth = peak > before ? peak - before : 0;
    return before != 0;
}

// Why the peak resident size cannot be measured here. Under continuous integration, where the kernel must allow
// it, this is a failure; the caller skips what needs the figure.
inline std::string UnmeasuredPeak() {
    const std::string why = "the kernel does not let the peak resident size be reset (/proc/self/clear_refs)";
    if (RunsInContinuousIntegration()) ADD_FAILURE() << why;
    return why;
}

} // namespace vela::test
