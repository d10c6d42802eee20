/*
 * Answers questions about the running Linux system through libc and the text files under /proc,
 * /sys and /etc: clocks and time-zone offsets, the OS and kernel names, the user's account,
 * processor counts and tick counters, memory sizes, address-space regions, and the double-click
 * delay read by running gsettings through VProcessLauncher. Several readers take the file path as
 * an argument and parse whatever file they are given. The functions share only small helpers
 * (Trimmed, FirstLine, ReadKernelName, ReadAccount) and one process-wide version check held in an
 * atomic. IsVersionOrAbove answers true until SetVersionCheck installs a check.
 */
#include "system/platform/XPosixSystem.h"

#include "core/VErrorContext.h"
#include "files/platform/XPosixPrograms.h"
#include "system/VProcessLauncher.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

namespace vela {

// Wall-clock seconds since 1970 UTC; the optional nanosecond part (0 to 999999999) comes from the
// same reading, so both halves describe one instant.
int64 XPosixSystem::GetRealTime(int32* nanoseconds) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds != nullptr) *nanoseconds = int32(now.tv_nsec);
    return int64(now.tv_sec);
}

int64 XPosixSystem::GetSecondsSinceBoot() noexcept {
    timespec now{};
    // A failure answers the negated errno, or -1 when errno is 0, so any negative result is an
    // error and zero or more is a count of seconds that includes time spent suspended.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -int64(errno != 0 ? errno : 1);
    return int64(now.tv_sec);
}

bool XPosixSystem::SplitInstant(int64 seconds, bool utc, std::tm& fields) noexcept {
    time_t t = time_t(seconds);
    // False when libc cannot turn the value into calendar fields, for example a year beyond the
    // range of int.
    return (utc ? gmtime_r(&t, &fields) : localtime_r(&t, &fields)) != nullptr;
}

bool XPosixSystem::JoinInstant(const std::tm& fields, bool utc, int64& seconds) noexcept {
    std::tm copy = fields;
    // -1 lets mktime decide from the zone rules whether daylight time applies at that local time
    // instead of trusting the caller's flag; timegm ignores the flag.
    copy.tm_isdst = -1;
    // Cleared first because a successful call need not touch errno.
    errno = 0;
    time_t t = utc ? timegm(&copy) : mktime(&copy);
    // -1 is also the instant one second before 1970: only errno tells a failure.
    if (t == time_t(-1) && errno != 0) return false;
    seconds = int64(t);
    return true;
}

namespace {

// The offset and daylight flag in force at an instant; false when the system cannot split it.
bool OffsetAt(int64 instant, long& offset, int& daylight) noexcept {
    std::tm fields{};
    if (!XPosixSystem::SplitInstant(instant, false, fields)) return false;
    // tm_gmtoff is seconds east of UTC; tm_isdst is positive in daylight time, 0 outside it,
    // negative when unknown.
    offset = fields.tm_gmtoff;
    daylight = fields.tm_isdst;
    return true;
}

} // namespace

void XPosixSystem::GetZoneOffsets(int64 instant, int32& standard, int32& withDaylight, int64& nextChange) noexcept {
    constexpr int64 kDay = 86400;
    constexpr int64 kHorizon = 366 * kDay;
    long offset = 0;
    int daylight = 0;
    // A failed split leaves offset 0 and daylight 0, so both outputs then read as UTC.
    OffsetAt(instant, offset, daylight);
    withDaylight = int32(offset);
    // Assumes daylight time adds one hour: a zone at +7200 with daylight set reports standard
    // +3600.
    standard = daylight > 0 ? int32(offset - 3600) : int32(offset);
    // Probes a day at a time for the first day whose offset or daylight flag differs, then narrows it down to
    // the second: zones change at most a few times a year, and never twice within a day.
    nextChange = instant + kHorizon;
    // low always holds an instant known to carry the starting offset and flag; each matching probe
    // moves it forward, so the narrowing below covers at most one day.
    int64 low = instant;
    for (int64 probe = instant + kDay; probe <= instant + kHorizon; probe += kDay) {
        long probeOffset = 0;
        int probeDaylight = 0;
        // When a probe cannot be split, nextChange stays one year (366 days) ahead.
        if (!OffsetAt(probe, probeOffset, probeDaylight)) return;
        if (probeOffset == offset && probeDaylight == daylight) {
            low = probe;
            continue;
        }
        int64 high = probe;
        while (high - low > 1) {
            int64 middle = low + (high - low) / 2;
            long middleOffset = 0;
            int middleDaylight = 0;
            // A middle that cannot be split reads as offset 0 without daylight, which counts as a
            // change unless the start was also 0 and 0.
            OffsetAt(middle, middleOffset, middleDaylight);
            if (middleOffset == offset && middleDaylight == daylight)
                low = middle;
            else
                high = middle;
        }
        // The loop ends with high equal to low + 1, so high is the first second with a different
        // offset or flag: a change 3601 seconds after low lands exactly on low + 3601.
        nextChange = high;
        return;
    }
}

void XPosixSystem::ResetTimeZone() noexcept {
    // Rereads TZ and the zone data, so later localtime_r and mktime calls follow a changed zone.
    tzset();
}

// ---- System name and version

namespace {

// Strips spaces, tabs, CR and LF from both ends; an all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value part of an os-release line: quoted values lose their quotes (and, in double quotes, the backslash
// before an escaped character); an unclosed quote keeps what follows it.
std::string UnquotedValue(const std::string& raw) {
    std::string value = Trimmed(raw);
    if (value.empty() || (value[0] != '"' && value[0] != '\'')) return value;
    const char quote = value[0];
    std::string out;
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == quote) break;
        // Only double quotes take escapes: "x\"y" gives x"y, while a backslash that ends the text
        // is kept as it is.
        if (quote == '"' && c == '\\' && i + 1 < value.size()) c = value[++i];
        out += c;
    }
    return out;
}

struct KernelName {
    std::string sysname;
    std::string release;
};

KernelName ReadKernelName() {
    utsname names{};
    // Both names are empty when uname fails, and callers treat an empty name as absent.
    if (uname(&names) != 0) return {};
    return {names.sysname, names.release};
}

std::string Field(const std::map<std::string, std::string>& fields, const char* key) {
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

// Drops the separating space when either side is empty: ("Abc", "") gives "Abc".
std::string Joined(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

// Null until SetVersionCheck installs a check; atomic, so it can be swapped while other threads
// ask.
std::atomic<XPosixSystem::VersionCheck> sVersionCheck{nullptr};

} // namespace

const char* XPosixSystem::GetOSReleasePath() noexcept {
    // The fallback path is answered without being checked; when it is missing too, the readers
    // simply see no fields.
    return access("/etc/os-release", R_OK) == 0 ? "/etc/os-release" : "/usr/lib/os-release";
}

// Lines without '=' or with nothing before it are skipped, and a later duplicate key overwrites an
// earlier one. Entries already in fields stay unless a key replaces them. False only when the file
// cannot be opened.
bool XPosixSystem::ReadOSRelease(const char* path, std::map<std::string, std::string>& fields) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        size_t equal = text.find('=');
        if (equal == std::string::npos || equal == 0) continue;
        fields[Trimmed(text.substr(0, equal))] = UnquotedValue(text.substr(equal + 1));
    }
    return true;
}

std::string XPosixSystem::GetOSVersionText(const char* osReleasePath) {
    std::map<std::string, std::string> fields;
    // The result is ignored: a missing file leaves the map empty and the lookups below fall
    // through.
    ReadOSRelease(osReleasePath, fields);
    std::string pretty = Field(fields, "PRETTY_NAME");
    if (!pretty.empty()) return pretty;
    // Tried in order: PRETTY_NAME, then NAME and VERSION joined, then the kernel's sysname and
    // release.
    std::string named = Joined(Field(fields, "NAME"), Field(fields, "VERSION"));
    if (!named.empty()) return named;
    KernelName kernel = ReadKernelName();
    return Joined(kernel.sysname, kernel.release);
}

std::string XPosixSystem::GetFullOSName(const char* osReleasePath) {
    std::map<std::string, std::string> fields;
    ReadOSRelease(osReleasePath, fields);
    KernelName kernel = ReadKernelName();
    std::string name = Field(fields, "NAME");
    std::string version = Field(fields, "VERSION_ID");
    // NAME=Abc, VERSION_ID=1 and kernel release r give "Abc 1 (r)"; without NAME the release
    // appears twice, as in "Linux r (r)".
    std::string text = name.empty() ? Joined(kernel.sysname, kernel.release) : Joined(name, version);
    if (!kernel.release.empty()) text += " (" + kernel.release + ")";
    return text;
}

std::string XPosixSystem::GetKernelRelease() {
    return ReadKernelName().release;
}

bool XPosixSystem::IsVersionOrAbove(int32 major, int32 minor) noexcept {
    VersionCheck check = sVersionCheck.load(std::memory_order_acquire);
    // With no check installed, every version counts as reached.
    return check == nullptr || check(major, minor);
}

XPosixSystem::VersionCheck XPosixSystem::SetVersionCheck(VersionCheck check) noexcept {
    // Answers the previous check, so a caller can put it back.
    return sVersionCheck.exchange(check, std::memory_order_acq_rel);
}

// ---- Machine and users

namespace {

std::string FirstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    // An unreadable or empty file gives an empty string.
    if (!file || !std::getline(file, line)) return {};
    return Trimmed(line);
}

// The effective user's account entry: its name and comment; false when it cannot be read.
bool ReadAccount(std::string& name, std::string& comment) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no hint, so 4096 bytes are used then.
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int status = 0;
    // ERANGE means the buffer is too small: it doubles until it reaches 1 MiB, after which the
    // still-ERANGE status makes the call fail.
    while ((status = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    // Status 0 with found null means the uid has no account entry.
    if (status != 0 || found == nullptr) return false;
    name = entry.pw_name != nullptr ? entry.pw_name : "";
    comment = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
    return true;
}

} // namespace

std::string XPosixSystem::GetMachineModel() {
    // Empty where sysfs has no DMI product name.
    return FirstLine("/sys/class/dmi/id/product_name");
}

std::string XPosixSystem::GetHostName() {
    // One byte longer than the length passed, and zeroed, so the name stays terminated even when
    // gethostname truncates it without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string XPosixSystem::GetUserName() {
    std::string name;
    std::string comment;
    ReadAccount(name, comment);
    return name;
}

std::string XPosixSystem::GetFullUserName() {
    std::string name;
    std::string comment;
    if (!ReadAccount(name, comment)) return {};
    // The first comma-separated field of the comment is the full name: "Full Name,Room,Phone"
    // gives "Full Name"; an empty one falls back to the login name.
    std::string full = Trimmed(comment.substr(0, comment.find(',')));
    return full.empty() ? name : full;
}

std::string XPosixSystem::ReadProcessorBrand(const char* cpuinfoPath) {
    std::ifstream file(cpuinfoPath);
    std::string line;
    while (file && std::getline(file, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != "model name") continue;
        // Answers the first "model name" line; a file without one gives an empty string.
        return Trimmed(line.substr(colon + 1));
    }
    return {};
}

// ---- Processors

namespace {

// The processor numbers of a list such as "0-3,8,10-11"; malformed parts are skipped.
std::set<int32> ParseProcessorList(const std::string& list) {
    std::set<int32> numbers;
    std::stringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        int first = 0;
        int last = 0;
        // "3" reads one number, "0-3" reads two; "5-2" yields an empty range, and a negative start
        // is skipped.
        int read = std::sscanf(part.c_str(), "%d-%d", &first, &last);
        if (read < 1 || first < 0) continue;
        if (read == 1) last = first;
        // A bound on the range keeps a damaged list from filling memory.
        for (int n = first; n <= last && n - first < 65536; ++n)
            numbers.insert(n);
    }
    return numbers;
}

} // namespace

int32 XPosixSystem::CountCores(const char* cpuRoot, bool onlineOnly) {
    const std::string root = cpuRoot;
    // Counts distinct (package, core) pairs, so logical processors sharing a core count once:
    // processors 0 to 3 with core_id 0, 1, 0, 1 on package 0 give 2.
    std::set<int32> processors = ParseProcessorList(FirstLine((root + (onlineOnly ? "/online" : "/possible")).c_str()));
    std::set<std::pair<std::string, std::string>> cores;
    for (int32 n : processors) {
        const std::string topology = root + "/cpu" + std::to_string(n) + "/topology/";
        std::string package = FirstLine((topology + "physical_package_id").c_str());
        std::string core = FirstLine((topology + "core_id").c_str());
        // A processor that is not present has no topology.
        if (core.empty()) continue;
        cores.emplace(package, core);
    }
    return int32(cores.size());
}

bool XPosixSystem::ReadProcessorTicks(const char* statPath, std::vector<ProcessorTicks>& ticks) {
    ticks.clear();
    std::ifstream file(statPath);
    std::string line;
    while (file && std::getline(file, line)) {
        // "cpu" alone is the sum over all processors; each "cpuN" is one of them.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        // The processor number is read and discarded: entries follow the file's order, not the
        // number.
        std::istringstream fields(line.substr(3));
        int32 number = 0;
        ProcessorTicks one;
        // A line missing any of the four counters is dropped.
        if (fields >> number >> one.fUser >> one.fNice >> one.fSystem >> one.fIdle) ticks.push_back(one);
    }
    return !ticks.empty();
}

double XPosixSystem::ComputeProcessorUse(const std::vector<ProcessorTicks>& before,
                                         const std::vector<ProcessorTicks>& after) noexcept {
    // Counters only grow; one that went back (a processor replaced) counts as no change.
    auto delta = [](uint64 then, uint64 now) { return now > then ? now - then : 0; };
    uint64 busy = 0;
    uint64 idle = 0;
    // Entries are paired by position, so both lists should come from the same processor layout;
    // extra entries in the longer list are ignored.
    const size_t count = std::min(before.size(), after.size());
    for (size_t i = 0; i < count; ++i) {
        busy += delta(before[i].fUser, after[i].fUser) + delta(before[i].fSystem, after[i].fSystem) +
                delta(before[i].fNice, after[i].fNice);
        idle += delta(before[i].fIdle, after[i].fIdle);
    }
    uint64 total = busy + idle;
    // A result between 0 and 1: busy deltas of 30 with idle deltas of 70 give 0.3; an interval
    // with no ticks gives 0.
    return double(busy) / double(total == 0 ? 1 : total);
}

bool XPosixSystem::GetProcessTimes(uint64& cpuNs, uint64& runningNs) noexcept {
    timespec cpu{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) != 0) return false;
    // CPU time consumed by all threads of the process.
    cpuNs = uint64(cpu.tv_sec) * 1000000000u + uint64(cpu.tv_nsec);
    // The start, in clock ticks since boot, is field 22 of /proc/self/stat; the name (field 2) may hold blanks
    // and parentheses, so the fields are counted after its last ')'.
    std::ifstream file("/proc/self/stat");
    std::string stat;
    if (!std::getline(file, stat)) return false;
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Skips fields 3 to 21, so the next read is field 22.
    for (int n = 3; n < 22 && (fields >> field); ++n) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return false;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec boot{};
    if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return false;
    uint64 nowNs = uint64(boot.tv_sec) * 1000000000u + uint64(boot.tv_nsec);
    // With 100 ticks a second each tick is 10000000 ns, so a start at 12345 ticks lies 123.45 s
    // after boot.
    uint64 startNs = uint64(startTicks) * (1000000000u / uint64(ticksPerSecond));
    // Clamped to 0 when the start lies after now.
    runningNs = nowNs > startNs ? nowNs - startNs : 0;
    return true;
}

// ---- Memory

namespace {

uint64 Pages(int name) noexcept {
    long pages = sysconf(name);
    long size = sysconf(_SC_PAGESIZE);
    // 0 when either count is unknown to sysconf.
    return pages > 0 && size > 0 ? uint64(pages) * uint64(size) : 0;
}

// The first two fields of /proc/self/statm (virtual and resident pages), as bytes.
bool ReadStatm(uint64& virtualSize, uint64& residentSize) noexcept {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return false;
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    int read = std::fscanf(file, "%llu %llu", &pages, &resident);
    std::fclose(file);
    long size = sysconf(_SC_PAGESIZE);
    // Both numbers must have been read; a short or unreadable file fails.
    if (read != 2 || size <= 0) return false;
    virtualSize = uint64(pages) * uint64(size);
    residentSize = uint64(resident) * uint64(size);
    return true;
}

} // namespace

uint64 XPosixSystem::GetPhysicalMemory() noexcept {
    return Pages(_SC_PHYS_PAGES);
}

uint64 XPosixSystem::GetFreePhysicalMemory() noexcept {
    return Pages(_SC_AVPHYS_PAGES);
}

uint64 XPosixSystem::GetResidentSize() noexcept {
    uint64 virtualSize = 0;
    uint64 residentSize = 0;
    return ReadStatm(virtualSize, residentSize) ? residentSize : 0;
}

uint64 XPosixSystem::GetVirtualSize() noexcept {
    uint64 virtualSize = 0;
    uint64 residentSize = 0;
    return ReadStatm(virtualSize, residentSize) ? virtualSize : 0;
}

// Lines look like "1000-2000 ..." in hex. With mappings 1000-2000 and 3000-4000, address 0x1800
// gives mapped, start 0x1000, size 0x1000; address 0x2800 gives unmapped, start 0x2800, size 0x800
// up to the next mapping; an address past every mapping gives false.
bool XPosixSystem::QueryRegion(const char* mapsPath, uintptr_t address, uintptr_t& start, uint64& size, bool& mapped) {
    std::ifstream file(mapsPath);
    std::string line;
    while (file && std::getline(file, line)) {
        unsigned long long low = 0;
        unsigned long long high = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &low, &high) != 2 || high <= low) continue;
        if (address >= high) continue;
        // Mappings are listed in address order: the first one ending after address holds it or follows it.
        mapped = address >= low;
        start = mapped ? uintptr_t(low) : address;
        size = mapped ? uint64(high - low) : uint64(low - address);
        return true;
    }
    return false;
}

// ---- Executables and links

bool XPosixSystem::IsExecutableFile(const char* path) noexcept {
    return XPosixPrograms::IsExecutableFile(path);
}

std::string XPosixSystem::FindExecutable(const std::string& name, const char* searchPath) {
    return XPosixPrograms::FindExecutable(name, searchPath);
}

int32 XPosixSystem::CreateSymbolicLink(const char* target, const char* link) noexcept {
    // 0 on success, otherwise errno, or EIO when errno was left at 0.
    return symlink(target, link) == 0 ? 0 : int32(errno != 0 ? errno : EIO);
}

uint32 XPosixSystem::DoubleClickTicksFromSetting(const std::string& printed) noexcept {
    // GVariant text: the number, after a type word for types other than int32 ("uint32 400").
    const char* text = printed.c_str();
    const char* space = std::strchr(text, ' ');
    if (space != nullptr && std::isalpha(static_cast<unsigned char>(text[0])) != 0) text = space + 1;
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    // Anything after the number other than a newline, a non-positive value or an overflow gives
    // the default.
    if (end == text || errno != 0 || ms <= 0 || (*end != '\0' && *end != '\n')) return kDefaultDoubleClickTicks;
    // Milliseconds to sixtieths of a second: "uint32 400" and "400" both give 400 * 60 / 1000 =
    // 24. The cap before multiplying keeps the product within long long.
    return uint32(std::min<long long>(ms, 0xFFFFFFFFLL) * 60 / 1000);
}

uint32 XPosixSystem::ReadDoubleClickTicks(const std::string& gsettings) {
    // Only an absolute path is run, so no PATH lookup picks the program.
    if (gsettings.empty() || gsettings.front() != '/') return kDefaultDoubleClickTicks;
    // A setting that cannot be read is no error of the caller's.
    StErrorContextInstaller quiet(false, true);
    VProcessLauncher launcher;
    launcher.SetBinaryPath(VString(gsettings.data(), gsettings.size(), VTC_UTF_8));
    for (const char* argument : {"get", "org.gnome.desktop.peripherals.mouse", "double-click"})
        launcher.AddArgument(VString(argument));
    launcher.SetRedirectStandardInput(false);
    // Bounds how long the child may run before it is ended.
    launcher.SetWaitClosingChildProcess(kSettingWaitMs);
    if (launcher.Start() != 0) return kDefaultDoubleClickTicks;
    // The answer is one short line: more is not the setting.
    std::string printed;
    launcher.ReadFromChildAndShutdown(
        [&printed](const void* data, size_t size) {
            // Stops appending once 64 bytes are held, so at most 127 bytes are kept however much
            // the child prints.
            if (printed.size() < 64) printed.append(static_cast<const char*>(data), std::min<size_t>(size, 64));
        },
        {});
    // Any error collected while running the child, or a non-zero exit, gives the default.
    if (quiet.GetLastError() != VE_OK || launcher.GetExitStatus() != 0) return kDefaultDoubleClickTicks;
    return DoubleClickTicksFromSetting(printed);
}

} // namespace vela
