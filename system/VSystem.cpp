/*
 * Implements VSystem on POSIX by forwarding to XPosixRuntime and XPosixSystem. It covers clocks,
 * date parts converted between UTC and local time, the zone offset, processor and memory figures,
 * virtual memory, random numbers and a few system queries. The zone offsets are cached in atomics
 * and stay valid until an instant that the zone lookup reports. Processor and application load
 * keep the previous sample in mutex-guarded statics, so each reading measures the span since the
 * last call. Several descriptive strings and counts are read once and kept in function statics.
 */
#include "system/VSystem.h"

#include "core/StStringConverter.h"
#include "core/VString.h"
#include "core/platform/XPosixRuntime.h"
#include "files/VFilePath.h"
#include "files/VPathConversion.h"
#include "system/platform/XPosixSystem.h"
#include "values/TimeParts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vela {

namespace {

// The cached offsets (standard in the high half, with daylight saving in the low half), the instant from which
// they may be stale, and whether GetGMTOffset may use them. Offsets are stored before the instant, which is
// stored before the flag, so a reader that sees the flag sees offsets at least as new.
std::atomic<uint64> sGMTOffsets{0};
std::atomic<int64> sGMTOffsetsUntil{0};
std::atomic<bool> sGMTOffsetValid{false};
std::atomic<int16> sCenturyPivotYear{0};

// Reads both offsets for the current instant, plus the instant until which they hold. standard
// goes into the high 32 bits and withDaylight into the low 32, each through uint32 so a negative
// offset survives. For example, 3600 and 7200 pack as 3600 << 32 | 7200, and shifting right by 32
// or truncating gives each back. The valid flag is never stored here.
void ComputeGMTOffsets(int32& standard, int32& withDaylight) noexcept {
    int64 now = XPosixSystem::GetRealTime(nullptr);
    int64 until = 0;
    XPosixSystem::GetZoneOffsets(now, standard, withDaylight, until);
    sGMTOffsets.store(uint64(uint32(standard)) << 32 | uint32(withDaylight), std::memory_order_release);
    sGMTOffsetsUntil.store(until, std::memory_order_release);
}

void CurrentParts(int16* parts, bool utc) noexcept {
    int32 nanoseconds = 0;
    int64 now = XPosixSystem::GetRealTime(&nanoseconds);
    std::tm fields{};
    XPosixSystem::SplitInstant(now, utc, fields);
    FieldsToParts(fields, parts);
    // The nanoseconds of the same reading become milliseconds in part 6; for example, 123456789 ns
    // gives 123.
    parts[6] = int16(nanoseconds / 1000000);
}

// Parts 0-5 read in one zone and written in the other; unchanged when there is no date or no conversion.
void ConvertParts(int16* parts, bool toLocal) noexcept {
    if (parts[0] == 0 && (parts[1] == 0 || parts[3] == 0)) return;
    std::tm fields{};
    PartsToFields(parts, fields);
    int64 instant = 0;
    // The parts are joined into an instant in one zone and split in the other. If either step
    // fails, the function returns before parts 0 to 5 are written.
    if (!XPosixSystem::JoinInstant(fields, toLocal, instant)) return;
    if (!XPosixSystem::SplitInstant(instant, !toLocal, fields)) return;
    FieldsToParts(fields, parts);
}

} // namespace

uint32 VSystem::GetCurrentTime() noexcept {
    return XPosixRuntime::GetMilliseconds();
}

uint64 VSystem::GetCurrentTimeMs64() noexcept {
    // Monotonic nanoseconds divided down to milliseconds, as a 64-bit count.
    return XPosixRuntime::GetMonotonicNanoseconds() / 1000000u;
}

uint64 VSystem::GetCurrentTicks() noexcept {
    return XPosixRuntime::GetTicks();
}

uint32 VSystem::GetCurrentDeltaTicks(uint32 then) noexcept {
    uint32 now = uint32(GetCurrentTicks());
    return now >= then ? now - then : then - now;
}

uint64 VSystem::GetProfilingFrequency() noexcept {
    // Matches GetProfilingCounter, which counts nanoseconds.
    return 1000000000u;
}

int64 VSystem::GetProfilingCounter(int64& counter) noexcept {
    counter = int64(XPosixRuntime::GetMonotonicNanoseconds());
    return counter;
}

uint64 VSystem::GetMicrosecFromProfilingCounter() noexcept {
    return XPosixRuntime::GetMonotonicNanoseconds() / 1000u;
}

int64 VSystem::GetUptime() noexcept {
    return XPosixSystem::GetSecondsSinceBoot();
}

void VSystem::GetSystemUTCTime(int16* parts) noexcept {
    CurrentParts(parts, true);
}

void VSystem::GetSystemLocalTime(int16* parts) noexcept {
    CurrentParts(parts, false);
}

void VSystem::UTCToLocalTime(int16* parts) noexcept {
    ConvertParts(parts, true);
}

void VSystem::LocalToUTCTime(int16* parts) noexcept {
    ConvertParts(parts, false);
}

int32 VSystem::GetGMTOffset(bool withDaylight) noexcept {
    int32 standard = 0;
    int32 daylight = 0;
    // There is no run loop to wake us at a transition: the cache knows when its offsets stop holding.
    if (sGMTOffsetValid.load(std::memory_order_acquire) &&
        XPosixSystem::GetRealTime(nullptr) < sGMTOffsetsUntil.load(std::memory_order_acquire)) {
        // Unpacked the same way ComputeGMTOffsets packed them.
        uint64 packed = sGMTOffsets.load(std::memory_order_acquire);
        standard = int32(uint32(packed >> 32));
        daylight = int32(uint32(packed));
    } else {
        // A stale or never-filled cache is refilled here. Only this path sets the flag, so
        // UpdateGMTOffset alone never makes the cache usable.
        ComputeGMTOffsets(standard, daylight);
        sGMTOffsetValid.store(true, std::memory_order_release);
    }
    return withDaylight ? daylight : standard;
}

void VSystem::UpdateGMTOffset() noexcept {
    int32 standard = 0;
    int32 daylight = 0;
    // Refreshes the stored offsets and their expiry, while the valid flag stays as it was.
    ComputeGMTOffsets(standard, daylight);
}

void VSystem::SystemDateTimeChanged() noexcept {
    // The zone is reset first, so the new offsets reflect the current zone settings.
    XPosixSystem::ResetTimeZone();
    UpdateGMTOffset();
}

void VSystem::SetCenturyPivotYear(int16 year) noexcept {
    // Relaxed ordering suffices: the year is a lone value, read on its own.
    sCenturyPivotYear.store(year, std::memory_order_relaxed);
}

int16 VSystem::GetCenturyPivotYear() noexcept {
    return sCenturyPivotYear.load(std::memory_order_relaxed);
}

int32 VSystem::GetNumberOfLogicalProcessors() noexcept {
    return XPosixRuntime::GetLogicalProcessorCount();
}

size_t VSystem::GetVMPageSize() noexcept {
    return XPosixRuntime::GetPageSize();
}

size_t VSystem::RoundUpVMPageSize(size_t size) noexcept {
    return XPosixRuntime::RoundUpToPages(size);
}

void* VSystem::VirtualAlloc(size_t size, const void* address) noexcept {
    return XPosixRuntime::MapPages(size, address);
}

void* VSystem::VirtualAllocPhysicalMemory(size_t size, const void* address, bool* physical) noexcept {
    void* pages = VirtualAlloc(size, address);
    // *physical reports whether the first mapping succeeded.
    if (physical != nullptr) *physical = pages != nullptr;
    if (pages == nullptr) pages = VirtualAlloc(size, address);
    return pages;
}

int32 VSystem::VirtualFree(void* address, size_t size, bool) noexcept {
    return XPosixRuntime::UnmapPages(address, size);
}

void VSystem::Delay(int32 ms) noexcept {
    if (ms <= 0) return;
    // ms is split into whole seconds and nanoseconds, so 1500 gives 1 s and 500000000 ns. After a
    // signal interrupts the sleep, it resumes with the time left, which nanosleep writes back into
    // remaining. Any other error ends the wait.
    timespec remaining{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void VSystem::DemangleSymbol(const char* symbol, VString& out) {
    XPosixRuntime::DemangleSymbol(symbol, out);
}

namespace {

VString FromUTF8(const std::string& text) {
    VString out;
    out.FromBlock(text.data(), text.size(), VTC_UTF_8);
    return out;
}

// out takes text unless it is empty.
void SetUnlessEmpty(VString& out, const std::string& text) {
    // out keeps its previous value when the system reports nothing.
    if (!text.empty()) out = FromUTF8(text);
}

// Blanks at both ends removed, then every double blank made one until none is left.
void CompactBlanks(VString& text) {
    text.TrimUniChar(' ');
    const VString doubled("  ");
    const VString single(" ");
    while (text.Find(doubled) > 0)
        text.Exchange(doubled, single);
}

struct ProcessorLoad {
    std::mutex lock;
    bool hasPrevious = false;
    // Per-processor counters from the previous reading; hasPrevious tells whether one exists yet.
    std::vector<XPosixSystem::ProcessorTicks> previous;
};

ProcessorLoad& SharedProcessorLoad() {
    static ProcessorLoad sLoad;
    return sLoad;
}

struct ApplicationLoad {
    std::mutex lock;
    bool hasPrevious = false;
    // Process CPU time and elapsed running time at the previous reading.
    uint64 cpuNs = 0;
    uint64 runningNs = 0;
};

ApplicationLoad& SharedApplicationLoad() {
    static ApplicationLoad sLoad;
    return sLoad;
}

} // namespace

bool VSystem::Init() {
    Random(false);
    return true;
}

bool VSystem::IsSystemVersionOrAbove(SystemVersion version) noexcept {
    // major and minor of each value, from 11 (10.9) to 22 (15.0).
    static constexpr int32 kVersions[][2] = {{10, 9},  {10, 10}, {10, 11}, {10, 12}, {10, 13}, {10, 14},
                                             {10, 15}, {11, 0},  {12, 0},  {13, 0},  {14, 0},  {15, 0}};
    // A value outside the table's range counts as reached.
    if (version < eSystemVersion_10_9 || version > eSystemVersion_15) return true;
    const int32* pair = kVersions[version - eSystemVersion_10_9];
    return XPosixSystem::IsVersionOrAbove(pair[0], pair[1]);
}

void VSystem::GetOSVersionString(VString& out) {
    // Read on the first call and reused afterwards, whereas GetFullOSName re-reads on every call.
    static const std::string sText = XPosixSystem::GetOSVersionText(XPosixSystem::GetOSReleasePath());
    out = FromUTF8(sText);
}

void VSystem::GetFullOSName(VString& out) {
    out = FromUTF8(XPosixSystem::GetFullOSName(XPosixSystem::GetOSReleasePath()));
}

void VSystem::GetSystemBuildNumber(VString& out) {
    SetUnlessEmpty(out, XPosixSystem::GetKernelRelease());
}

void VSystem::GetComputerManufacturer(VString& out) {
    SetUnlessEmpty(out, XPosixSystem::GetMachineModel());
}

void VSystem::GetHostName(VString& out) {
    SetUnlessEmpty(out, XPosixSystem::GetHostName());
}

void VSystem::GetLoginUserName(VString& out) {
    out = FromUTF8(XPosixSystem::GetFullUserName());
}

void VSystem::GetCurrentUserName(VString& out) {
    out = FromUTF8(XPosixSystem::GetUserName());
}

void VSystem::GetProcessorTypeString(VString& out, bool compact) {
    static const std::string sBrand = [] {
        std::string brand = XPosixSystem::ReadProcessorBrand("/proc/cpuinfo");
        // A brand that cannot be read is reported as "-".
        return brand.empty() ? std::string("-") : brand;
    }();
    out = FromUTF8(sBrand);
    // Text shorter than two characters is left as it is.
    if (compact && out.GetLength() >= 2) CompactBlanks(out);
}

int32 VSystem::GetNumberOfPhysicalProcessors() {
    // Counted once and never below 1. GetEnabledCoresNumber recounts the enabled cores on each
    // call, with the same floor.
    static const int32 sCount = std::max(XPosixSystem::CountCores("/sys/devices/system/cpu", false), 1);
    return sCount;
}

int32 VSystem::GetEnabledCoresNumber() {
    return std::max(XPosixSystem::CountCores("/sys/devices/system/cpu", true), 1);
}

bool VSystem::GetProcessorsPercentageUse(double& use) {
    use = 0;
    std::vector<XPosixSystem::ProcessorTicks> ticks;
    if (!XPosixSystem::ReadProcessorTicks("/proc/stat", ticks)) return false;
    ProcessorLoad& load = SharedProcessorLoad();
    std::lock_guard<std::mutex> guard(load.lock);
    // The first call only stores a baseline and returns false with use 0. Later calls measure from
    // the previous reading to this one and return true.
    bool hadPrevious = std::exchange(load.hasPrevious, true);
    // The counters already run over every processor: their ratio is the share of all of them.
    if (hadPrevious) use = XPosixSystem::ComputeProcessorUse(load.previous, ticks);
    load.previous = std::move(ticks);
    return hadPrevious;
}

double VSystem::GetApplicationProcessorsPercentageUse() {
    uint64 cpuNs = 0;
    uint64 runningNs = 0;
    if (!XPosixSystem::GetProcessTimes(cpuNs, runningNs)) return 0;
    ApplicationLoad& load = SharedApplicationLoad();
    std::lock_guard<std::mutex> guard(load.lock);
    uint64 usedNs = cpuNs;
    uint64 spanNs = runningNs;
    if (load.hasPrevious) {
        // The first call measures from process start; later calls count only the change since the
        // last reading. A counter that went backwards gives 0 rather than wrapping.
        usedNs = cpuNs > load.cpuNs ? cpuNs - load.cpuNs : 0;
        spanNs = runningNs > load.runningNs ? runningNs - load.runningNs : 0;
    }
    load.hasPrevious = true;
    load.cpuNs = cpuNs;
    load.runningNs = runningNs;
    if (spanNs == 0) return 0;
    // CPU time over elapsed time, spread across the logical processors and capped at 1. For
    // example, 2 s of CPU in a 1 s span on 4 processors gives 0.5.
    double use = double(usedNs) / double(spanNs) / double(GetNumberOfLogicalProcessors());
    return use > 1 ? 1 : use;
}

uint64 VSystem::GetPhysicalMemSize() noexcept {
    return XPosixSystem::GetPhysicalMemory();
}

uint64 VSystem::GetPhysicalFreeMemSize() noexcept {
    return XPosixSystem::GetFreePhysicalMemory();
}

uint64 VSystem::GetApplicationPhysicalMemSize() noexcept {
    return XPosixSystem::GetResidentSize();
}

uint64 VSystem::VirtualMemoryUsedSize() noexcept {
    return XPosixSystem::GetVirtualSize();
}

bool VSystem::VirtualQuery(const void* address, size_t* size, uint32* state, const void** base) {
    uintptr_t start = 0;
    uint64 length = 0;
    bool mapped = false;
    bool found =
        XPosixSystem::QueryRegion("/proc/self/maps", reinterpret_cast<uintptr_t>(address), start, length, mapped);
    if (size != nullptr) *size = found ? size_t(length) : 0;
    // state is 1 only for an address inside a region that was found but not mapped, and 0
    // otherwise. The result is true only when a region is found with a non-zero length.
    if (state != nullptr) *state = found && !mapped ? 1 : 0;
    if (base != nullptr) *base = found ? reinterpret_cast<const void*>(start) : nullptr;
    return found && length != 0;
}

int32 VSystem::Random(bool random) noexcept {
    // With random true, ::random is used. Otherwise getrandom is used, falling back to ::random on
    // a short read, and the top bit is cleared so the result is never negative.
    if (random) return int32(::random());
    uint32 value = 0;
    if (getrandom(&value, sizeof value, 0) != ssize_t(sizeof value)) value = uint32(::random());
    return int32(value & 0x7FFFFFFF);
}

void VSystem::Beep() noexcept {
    // The bell is written only when stderr is a terminal, and the write's result is ignored.
    if (isatty(STDERR_FILENO) == 1) {
        ssize_t written = write(STDERR_FILENO, "\a", 1);
        (void)written;
    }
}

uint32 VSystem::GetDoubleClicTicks() {
    // The path of gsettings found on PATH is handed to the reader.
    return XPosixSystem::ReadDoubleClickTicks(XPosixSystem::FindExecutable("gsettings", std::getenv("PATH")));
}

bool VSystem::SearchExecutablePath(const VString& name, VFilePath& path) {
    std::string found = XPosixSystem::FindExecutable(to_string(name), std::getenv("PATH"));
    // On failure path is cleared, so it never keeps an earlier value.
    if (found.empty()) {
        path.Clear();
        return false;
    }
    VString text;
    PosixBytesToText(found.data(), found.size(), text);
    return path.FromFullPath(text, FPS_POSIX);
}

VError VSystem::CreateSymbolicLink(const char* target, const char* link) {
    int32 code = XPosixSystem::CreateSymbolicLink(target, link);
    if (code == 0) return VE_OK;
    // A non-zero code becomes a POSIX-component error, which is raised and returned.
    VError error = MakeVError(kComponentPosix, code);
    _ThrowError(error);
    return error;
}

} // namespace vela
