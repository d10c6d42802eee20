#include "updater/VUpdateEngine.h"

#include "app/VCommandLineParser.h"
#include "app/VComponentManager.h"
#include "app/VLog4jMsgFileLogger.h"
#include "core/ILoggerBagKeys.h"
#include "core/StStringConverter.h"
#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VTask.h"
#include "core/VTaskMgr.h"
#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"
#include "files/platform/XPosixFolder.h"
#include "intl/VLocalizationManager.h"
#include "intl/VUTIManager.h"
#include "system/VProcessLauncher.h"
#include "system/VSystem.h"
#include "system/platform/XPosixProcessLauncher.h"
#include "updater/UpdaterToolbox.h"
#include "updater/platform/XPosixBundle.h"
#include "updater/platform/XPosixFolderSwap.h"
#include "updater/platform/XPosixInstallLock.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vela;

namespace {

// The components whose error texts come from the updater's localization files.
constexpr uint32 kLocalizedSignatures[] = {FourCC("vela"), FourCC("xmlc"), FourCC("PW32"), kComponentUpdater};

// Text content, not a name: names go through PosixBytesFromText.
std::string UTF8Text(const VString& text) {
    StStringConverter<char> utf8(text, VTC_UTF_8);
    return std::string(utf8.GetCPointer() != nullptr ? utf8.GetCPointer() : "", utf8.GetSize());
}

VString PosixText(const VFilePath& path) {
    VString out;
    path.GetPosixPath(out);
    return out;
}

void PushError(VErrorBase* error) {
    _PushRetainedError(error);
}

// Local date and time for the start and end lines.
void DateAndTime(VString& date, VString& time) {
    VTime now;
    now.FromSystemTime();
    now.FormatByOS(date, time, false);
}

// Puts '\' before '\' and '"' so that the launcher's splitter hands the text on as it stands.
VString EscapeForQuotes(const VString& text) {
    VString out;
    for (int32 i = 0; i < text.GetLength(); ++i) {
        const UniChar c = text.GetUniChar(i + 1);
        if (c == u'\\' || c == u'"') out.AppendUniChar(u'\\');
        out.AppendUniChar(c);
    }
    return out;
}

VString QuotedPosixPath(const VFilePath& path) {
    VString out("\"");
    out += EscapeForQuotes(PosixText(path));
    out += VString("\"");
    return out;
}

// The folder's POSIX path without its final '/', as the system calls take it.
std::string PosixBytes(const VFolder& folder) {
    std::string path = folder.GetPosixPathBytes();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The POSIX path of a folder path, without its final '/'.
std::string PosixPath(const VFilePath& path) {
    std::string text = PosixBytesFromText(PosixText(path));
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The POSIX path of a folder path as the user reads it, without its final '/'.
VString UserText(const VFilePath& path) {
    const std::string bytes = PosixPath(path);
    VString text;
    PosixBytesToText(bytes.data(), bytes.size(), text);
    return text;
}

VFilePath FolderPathOf(const std::string& posix) {
    VString text;
    PosixBytesToText(posix.data(), posix.size(), text);
    return VFilePath(text + VString("/"), FPS_POSIX);
}

// Whether the names the updater makes beside the application ("<Name>_oldNNNN", ".<Name>.lock", ".<Name>.swap"
// and ".<Name>.swap.new", ".<Name>.updating") fit in a file name; when they do not, says so and pushes why.
bool SideNamesFit(const VFilePath& install) {
    VString name;
    install.GetFolderName(name, true);
    // The longest: ".<Name>.updating" and ".<Name>.swap.new".
    constexpr size_t kLongestAddition = 10;
    if (PosixBytesFromText(name).size() + kLongestAddition <= NAME_MAX) return true;
    const VString where = UserText(install);
    LogError("The name of %S is too long: the update needs names %d bytes longer beside it, of at most %d bytes",
             &where, int(kLongestAddition), NAME_MAX);
    WrapFileError(install, VE_FILE_BAD_NAME, MakePosixError(ENAMETOOLONG));
    return false;
}

// Sleeps ms in all: a quit request, which ends a task's sleep early, matters only while waiting for the caller.
void SleepWhole(int32 ms) {
    if (ms <= 0) return;
    const uint32 start = VSystem::GetCurrentTime();
    for (uint32 elapsed = 0; elapsed < uint32(ms); elapsed = VSystem::GetCurrentTime() - start)
        VTask::Sleep(int32(uint32(ms) - elapsed));
}

// Removes a copy this run made, the errors of a failed removal left out: the failure being reported is another.
void DeleteQuietly(const VFolder& folder) {
    StErrorContextInstaller quiet(false, true);
    (void)folder.DeleteForced();
}

void PushCopyFailed(const VFolder& from, const VFolder& to) {
    auto* error = new VErrorBase(VE_UPD_COPY_FAILED);
    error->SetString("from", from.GetPathRef().GetPath());
    error->SetString("to", to.GetPathRef().GetPath());
    PushError(error);
}

// inner is outer, or lies inside it: each folder on inner's real path compared with outer by device and inode,
// links followed.
bool IsSameOrInside(const VFolder& inner, const VFolder& outer) {
    struct stat top {};
    if (::stat(PosixBytes(outer).c_str(), &top) != 0) return false;
    char* real = ::realpath(PosixBytes(inner).c_str(), nullptr);
    if (real == nullptr) return false;
    std::string path(real);
    std::free(real);
    for (;;) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && status.st_dev == top.st_dev && status.st_ino == top.st_ino)
            return true;
        if (path.size() <= 1) return false;
        const size_t slash = path.rfind('/');
        path.resize(slash == 0 ? 1 : slash);
    }
}

// The record of a swap at install: ".<Name>.<ext>.swap" beside it.
std::string SwapRecordOf(const VFilePath& install) {
    const std::string path = PosixPath(install);
    VString name;
    install.GetFolderName(name, true);
    return path.substr(0, path.rfind('/') + 1) + "." + PosixBytesFromText(name) + ".swap";
}

// The hidden name of the copy made beside install: ".<Name>.<ext>.updating".
VString StagingNameOf(const VFilePath& install) {
    VString name;
    install.GetFolderName(name, true);
    VString staging(".");
    staging += name;
    staging += VString(".updating");
    return staging;
}

// The name is one that the rename aside gives beside install: "<Name>_oldNNNN.<ext>", NNNN four digits. Never the
// application's own name, which has no such part.
bool IsOwnAsideName(const VFilePath& install, const std::string& name) {
    VString base;
    install.GetFolderName(base, false);
    VFilePath model(install);
    model.SetFolderName(base + VString("_old0000"), false);
    VString modelName;
    model.GetFolderName(modelName, true);
    const std::string prefix = PosixBytesFromText(base) + "_old", text = PosixBytesFromText(modelName);
    if (text.size() < prefix.size() + 4 || text.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string suffix = text.substr(prefix.size() + 4);
    return name.size() == text.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(prefix.size() + 4, std::string::npos, suffix) == 0 &&
           std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.begin() + ptrdiff_t(prefix.size() + 4),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// An application bundle, as the relaunch needs one: its Contents/Info.plist names an executable that is a file
// in Contents/MacOS. An Info.plist refused for what it is or for its size is said in words, below the caller's
// error.
bool IsApplicationBundle(const VFilePath& bundle) {
    std::string executable, refusal;
    struct stat status {};
    if (XPosixBundle::GetExecutablePath(PosixBytesFromText(PosixText(bundle)), executable, &refusal))
        return ::stat(executable.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (!refusal.empty()) {
        VFilePath plist(bundle);
        plist.ToSubFolder("Contents").ToSubFile("Info.plist");
        ThrowFileError(plist, VE_FILE_CANNOT_OPEN, [&](VFileError& error) {
            VString description;
            PosixBytesToText(refusal.data(), refusal.size(), description);
            error.SetDescription(description);
        });
    }
    return false;
}

// The errors of a block, newest first, as the user reads them, one after the other.
VString InWords(const std::vector<VRefPtr<VErrorBase>>& errors) {
    VString text;
    for (auto error = errors.rbegin(); error != errors.rend(); ++error) {
        VString description;
        GetUserDescription(**error, description);
        if (!text.IsEmpty() && !description.IsEmpty()) text.AppendUniChar(u' ');
        text += description;
    }
    return text;
}

// Sends an outdated bundle (or what an interrupted run left aside), named what in the log, to the Trash, else
// deletes it. The update is done either way: a Trash that refuses it is a warning with its cause, never an error
// left on the task's context. Only when the deletion fails too do both failures go on the context, the Trash's
// first. True when it is gone.
bool TrashOrDelete(const VFolder& aside, const VString& what) {
    std::vector<VRefPtr<VErrorBase>> refusal, failure;
    {
        StErrorContextInstaller quiet(false, true);
        if (aside.MoveToTrash() == VE_OK) {
            LogInfo("Moved %S to the Trash", &what);
            return true;
        }
        refusal = quiet.GetContext()->GetErrors();
    }
    {
        StErrorContextInstaller quiet(false, true);
        if (aside.DeleteForced() == VE_OK) {
            const VString cause = InWords(refusal);
            LogWarning("Could not move %S to the Trash, so it was deleted: %S", &what, &cause);
            return true;
        }
        failure = quiet.GetContext()->GetErrors();
    }
    for (const std::vector<VRefPtr<VErrorBase>>* errors : {&refusal, &failure}) {
        for (const VRefPtr<VErrorBase>& error : *errors) {
            error->Retain();
            PushError(error.Get());
        }
    }
    return false;
}

} // namespace

void DumpErrorStack(VErrorContext* context, bool inReverse) {
    if (context == nullptr || context->IsEmpty()) return;
    std::vector<VRefPtr<VErrorBase>> errors = context->GetErrors();
    if (inReverse) std::reverse(errors.begin(), errors.end());
    for (const VRefPtr<VErrorBase>& error : errors)
        _LogError(error);
}

void FixFolderPathSpec(const VString& text, FilePathStyle, VFilePath& path) {
    if (text.IsEmpty()) {
        path.Clear();
        return;
    }
    VString folder(text);
    if (folder.GetUniChar(folder.GetLength()) != u'/') folder.AppendUniChar(u'/');
    path.FromFullPath(folder, FPS_POSIX, false);
}

VUpdateEngine::VUpdateEngine() = default;

VUpdateEngine::~VUpdateEngine() {
    DoQuit();
    _ReleaseLocalizationManager();
}

bool VUpdateEngine::Init(uint32 flags) {
    const bool result = VProcessIPC::Init(flags);
    if (result && fLocalizationManager.Get() == nullptr) _InitLocalizationManager();
    return result;
}

bool VUpdateEngine::_InitLocalizationManager() {
    VRefPtr<VFolder> bundle = VRefPtr<VFolder>::Adopt(RetainFolder(kFolderBundle));
    // A bundle without .lproj folders gives no language: the manager then holds only language-free files, and
    // every lookup falls back to the caller's default text.
    const uint32 language = VComponentManager::GetLocalizationLanguage(bundle.Get(), true, 0);
    _ReleaseLocalizationManager();
    fLocalizationManager = VRefPtr<VLocalizationManager>::Adopt(new VLocalizationManager(language));
    VLocalizationManager* manager = fLocalizationManager.Get();
    manager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get());
    SetLocalizer(manager);
    SetProcessLocalizer(manager);
    if (VUTIManager* types = VUTIManager::GetUTIManager()) types->SetLocalizationManager(manager);
    for (uint32 signature : kLocalizedSignatures)
        VErrorBase::RegisterLocalizer(signature, manager);
    return true;
}

void VUpdateEngine::_ReleaseLocalizationManager() {
    VLocalizationManager* manager = fLocalizationManager.Get();
    if (manager == nullptr) return;
    // The registries do not own it: none may keep it once it goes.
    for (uint32 signature : kLocalizedSignatures)
        if (VErrorBase::GetLocalizer(signature) == manager) VErrorBase::UnregisterLocalizer(signature);
    if (VUTIManager* types = VUTIManager::GetExistingUTIManager()) types->SetLocalizationManager(nullptr);
    if (GetProcessLocalizer() == manager) SetProcessLocalizer(nullptr);
    if (GetLocalizer() == manager) SetLocalizer(nullptr);
    fLocalizationManager = nullptr;
}

bool VUpdateEngine::_QuitRequested() {
    VTask* main = VTaskMgr::Get()->GetMainTask();
    return main != nullptr && main->IsDying();
}

void VUpdateEngine::DoQuit() {
    if (ILogger* logger = GetProcessLogger()) logger->Flush();
    if (fFileLogger != nullptr) {
        fFileLogger->Stop();
        fFileLogger.reset();
    }
}

void VUpdateEngine::DoRun() {
    fHasRun = true;
    StErrorContextInstaller errors(true, true);
    VErrorContext* context = errors.GetContext();
    _InitLog();
    if (context != nullptr && !context->IsEmpty()) fSilent = false;

    VString date, time;
    DateAndTime(date, time);
    LogInfo("Updater starting - %S - %S", &date, &time);
    if (context == nullptr || context->IsEmpty()) _ApplyUpdate();
    DumpErrorStack(context, true);

    DateAndTime(date, time);
    if (context == nullptr || context->IsEmpty()) {
        LogInfo("Update successful - %S - %S", &date, &time);
        return;
    }
    LogInfo("Update failed - %S - %S", &date, &time);
    // Asked to quit: no alert that would wait for an answer.
    if (!fSilent && !_QuitRequested()) _NotifyFailure(*context);
}

void VUpdateEngine::_NotifyFailure(VErrorContext& context) {
    VString message;
    if (VErrorBase* last = context.GetLast()) {
        last->GetErrorDescription(message);
        if (message.IsEmpty()) last->GetErrorString(message);
    }
    VString logPath;
    // Only a logger that started has a file to point to.
    if (fFileLogger != nullptr && fFileLogger->IsStarted()) {
        VFilePath folder;
        fFileLogger->GetLogFolderPath(folder);
        VString name;
        fFileLogger->GetLogName(name);
        name += VString("_1.txt");
        VFilePath file(folder, name, FPS_POSIX);
        logPath = PosixText(file);
        VString more = LocalizeString(VString("MoreInformationsAvailableInLogFile"),
                                      "More information is available in the log file '{LogFilePath}'");
        auto bag = VRefPtr<VValueBag>::Adopt(new VValueBag);
        bag->SetString(StPackedDictionaryKey("LogFilePath"), logPath);
        more.Format(bag.Get());
        if (!more.IsEmpty()) message.AppendPrintf("\r\n%S", &more);
    }
    ENotificationResponse response = eNotificationResponse_None;
    VSystem::DisplayNotification(VString(), message, eNotificationButtons_YesNo, &response);
    // The desktop's opener from PATH, by its full path; none found, nothing opens.
    std::string opener("xdg-open");
    if (response == eNotificationResponse_Yes && !logPath.IsEmpty() &&
        XPosixProcessLauncher::ResolveProgramPath(opener)) {
        VString openerText;
        PosixBytesToText(opener.data(), opener.size(), openerText);
        VString command = QuotedPosixPath(VFilePath(openerText, FPS_POSIX));
        command += VString(" ");
        command += QuotedPosixPath(VFilePath(logPath, FPS_POSIX));
        VProcessLauncher::ExecuteCommandLine(command, VProcessLauncher::kDoNotWait, nullptr, nullptr, nullptr);
    }
}

bool VUpdateEngine::_InitLog() {
    if (fLogFolder.IsEmpty() || !fLogFolder.IsFolder()) return false;
    VFolder folder(fLogFolder);
    if (!folder.Exists() && folder.CreateRecursive(false) != VE_OK) return false;
    VTime now;
    now.FromSystemTime();
    int16 year, month, day, hour, minute, second, ms;
    now.GetLocalTime(year, month, day, hour, minute, second, ms);
    VString name;
    name.Printf("%04d-%02d-%02d_%02d-%02d-%02d_log", year, month, day, hour, minute, second);
    fFileLogger = std::make_unique<VLog4jMsgFileLogger>(fLogFolder, name);
    fFileLogger->Start();
    if (!fFileLogger->IsStarted()) PushError(new VErrorBase(VE_UPD_LOG_NOT_STARTED));
    return fFileLogger->IsStarted();
}

void VUpdateEngine::_ApplyUpdate() {
    StErrorContextInstaller errors(true, true);
    VErrorContext* context = errors.GetContext();
    auto failed = [context] { return context != nullptr && !context->IsEmpty(); };
    // Held from before the first change to after the last; a second updater on the same path waits for it.
    struct StLockRelease {
        VUpdateEngine& engine;
        ~StLockRelease() { engine._ReleaseInstallLock(); }
    } release{*this};
    {
        // Refused before anything is made, the install path's folder included.
        if (!SideNamesFit(fInstallPath)) return;
        // Without the install path's folder there is nothing to lock yet: the swap makes it, then locks.
        VRefPtr<VFolder> parent = VRefPtr<VFolder>::Adopt(VFolder(fInstallPath).RetainParentFolder(false));
        if (parent.Get() != nullptr && parent->Exists() && !_LockAndFinishRecordedSwap(*parent, fInstallPath)) return;
    }
    {
        VFolder outdated(fOutdatedApp);
        VFolder upToDate(fUpToDateApp);
        // A folder that is no application bundle is not taken for one: it would be swapped out and trashed.
        if (!outdated.Exists() || !IsApplicationBundle(fOutdatedApp))
            ThrowErrorWithPath(VE_UPD_OUTDATED_MISSING, fOutdatedApp);
        if (!upToDate.Exists() || !IsApplicationBundle(fUpToDateApp))
            ThrowErrorWithPath(VE_UPD_UPTODATE_MISSING, fUpToDateApp);
        if (failed()) return;
    }
    if (!fClientInfoFile.IsEmpty() && fClientInfoFile.IsFile() && VFile(fClientInfoFile).Exists()) {
        _FinishClientCustomization();
        if (failed()) return;
    }
    if (fCallerLog) {
        // A caller that closed its end of the pipe must not kill us with SIGPIPE before the update.
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
        std::fprintf(stdout, "%s,%d\n", "waitquit", -1);
        std::fflush(stdout);
        sigaction(SIGPIPE, &previous, nullptr);
        // Reopened rather than closed: the caller sees end of file, and descriptors 0-2 never go to files we
        // open later.
        (void)std::freopen("/dev/null", "r", stdin);
        (void)std::freopen("/dev/null", "w", stdout);
        (void)std::freopen("/dev/null", "w", stderr);
        fCallerLog = false;
    }
    LogInfo("Waiting for external process to quit");
    _WaitForPidToQuit();
    if (failed()) {
        LogError("External process wait failed");
        PushError(new VErrorBase(VE_UPD_CALLER_STILL_RUNNING));
        return;
    }
    LogInfo("Proceeding with up-to-date application install...");
    VFolder outdated(fOutdatedApp);
    VFolder upToDate(fUpToDateApp);
    VFolder install(fInstallPath);
    VRefPtr<VFolder> old = VRefPtr<VFolder>::Adopt(_SwapApplications(outdated, upToDate, install));
    if (failed()) {
        LogError("Up-to-date application install failed");
        PushError(new VErrorBase(VE_UPD_INSTALL_FAILED));
        return;
    }
    LogInfo("Proceeding with up-to-date application restart...");
    const std::string record = SwapRecordOf(fInstallPath);
    _LaunchApplication(fInstallPath);
    if (failed()) {
        LogError("Up-to-date application restart failed");
        // The outdated bundle stays aside for the user, not for the next run to trash.
        (void)XPosixFolderSwap::RemoveSwapRecord(record);
        return;
    }
    LogInfo("Up-to-date application restarted");
    // What interrupted runs left aside, and the outdated bundle, whose record goes only once it is gone: a run
    // stopped on the way leaves it for the next run to finish.
    bool oldGone = true;
    if (old.Get() != nullptr) fStrays.push_back(old);
    for (const VRefPtr<VFolder>& aside : fStrays) {
        const VString what =
            VString(aside.Get() == old.Get() ? "the outdated application at " : "what an interrupted update left at ") +
            UserText(aside->GetPathRef());
        const bool gone = TrashOrDelete(*aside, what);
        if (aside.Get() == old.Get()) oldGone = gone;
    }
    fStrays.clear();
    if (oldGone) (void)XPosixFolderSwap::RemoveSwapRecord(record);
}

bool VUpdateEngine::_WaitForPidToQuit() {
    if (fCallerPid < 0) {
        LogInfo("Skipping process wait (negative pid)");
        return true;
    }
    LogInfo("Waiting for process %d to quit", fCallerPid);
    const uint32 start = VSystem::GetCurrentTime();
    bool present = true;
    uint32 elapsed = 0;
    std::vector<int> pids;
    while (present && elapsed < fMaxWaitMs && !_QuitRequested()) {
        // The list is appended to: cleared each round, or a pid once seen would stay present for ever.
        pids.clear();
        VSystem::GetProcessList(pids);
        if (!pids.empty()) present = std::find(pids.begin(), pids.end(), fCallerPid) != pids.end();
        if (!present) break;
        // A quit request ends the sleep early.
        VTask::Sleep(fPollDelayMs);
        elapsed = VSystem::GetCurrentTime() - start;
    }
    if (present && !_QuitRequested()) {
        LogError("Process %d still exists after maximum wait time. Giving up.", fCallerPid);
        PushError(new VErrorBase(VE_UPD_CALLER_STILL_RUNNING));
        return false;
    }
    if (!present) VTask::Sleep(fGraceDelayMs);
    // Nothing has changed on disk yet: a quit request stops the update here.
    if (_QuitRequested()) {
        LogError("Quit requested while waiting for process %d. Giving up.", fCallerPid);
        PushError(new VErrorBase(VE_UPD_CALLER_STILL_RUNNING));
        return false;
    }
    LogInfo("Process %d has quit. Proceeding.", fCallerPid);
    return true;
}

bool VUpdateEngine::_ComputeTempFolderPath(const VFilePath& source, VFilePath& result, const VString* suffix) {
    VString base;
    source.GetFolderName(base, false);
    for (int32 n = 1;; ++n) {
        result = source;
        VString name(base);
        if (suffix != nullptr && !suffix->IsEmpty())
            name.AppendPrintf("_%S%04d", suffix, n);
        else
            name.AppendPrintf("%04d", n);
        result.SetFolderName(name, false);
        // Any entry takes a name, a file or a link as well as a folder.
        if (!XPosixFolder::IsPresent(PosixPath(result).c_str())) return true;
        if (n >= 9999) return false;
    }
}

VError VUpdateEngine::_RenameAside(const std::string& from, const VFilePath& beside, VFilePath& aside,
                                   const std::function<VError(const VFilePath&)>& beforeRename) {
    const VString suffix("old");
    // A name taken between the choice and the rename (the rename says so) is no failure: the next free one is.
    VError result = MakePosixError(EEXIST);
    for (int taken = 0; taken < 100 && result == MakePosixError(EEXIST); ++taken) {
        if (!_ComputeTempFolderPath(beside, aside, &suffix)) return MakePosixError(EEXIST);
        if (beforeRename) result = beforeRename(aside);
        if (result == VE_OK || result == MakePosixError(EEXIST))
            result = XPosixFolder::RenameExclusive(from.c_str(), PosixPath(aside).c_str());
    }
    return result;
}

bool VUpdateEngine::_LockAndFinishRecordedSwap(const VFolder& parent, const VFilePath& install) {
    if (!_LockInstallPath(parent, install)) return false;
    const std::string folder = PosixBytes(parent) + "/";
    const std::string record = SwapRecordOf(install);
    // What a run killed while writing its record left beside it goes; the record itself is whole when there is one.
    XPosixFolderSwap::DiscardUnfinishedSwapRecord(record);
    std::string asideName, stagedName;
    const XPosixFolderSwap::ESwapRecord found = XPosixFolderSwap::ReadSwapRecord(record, asideName, stagedName);
    if (found == XPosixFolderSwap::eSwapRecord_None) return true;
    // Anything else than this updater's own names for this application (read from the disk, so anyone's text) would
    // move or trash what the record names: it stops the update, and the record stays for its owner to see.
    if (found != XPosixFolderSwap::eSwapRecord_Read || !IsOwnAsideName(install, asideName) ||
        stagedName != PosixBytesFromText(StagingNameOf(install))) {
        VString where;
        PosixBytesToText(record.data(), record.size(), where);
        ThrowErrorWithPath(VE_UPD_UNKNOWN_SWAP_RECORD, VFilePath(where, FPS_POSIX));
        return false;
    }
    // A run writes the record before its rename aside; the staged copy it names was whole and flushed by then. A swap
    // that stopped between its renames is completed, or undone when the copy is gone.
    const std::string target = PosixPath(install), aside = folder + asideName, staged = folder + stagedName;
    if (!XPosixFolder::IsPresent(target.c_str())) {
        const bool complete = XPosixFolder::IsPresent(staged.c_str());
        const std::string& from = complete ? staged : aside;
        if (const VError result = XPosixFolder::RenameExclusive(from.c_str(), target.c_str()); result != VE_OK) {
            const VFilePath fromPath = FolderPathOf(from);
            WrapFileError(fromPath, VE_FOLDER_CANNOT_RENAME, result);
            ThrowErrorWithPaths(VE_UPD_ROLLBACK_FAILED, fromPath, install);
            return false;
        }
        const VString where = PosixText(install);
        LogInfo(complete ? "Completed the interrupted swap at %S" : "Undid the interrupted swap at %S", &where);
    }
    // The outdated bundle that the swap left aside goes now, as the interrupted run would have sent it (the Trash,
    // else deleted): this run may stop before its own last step. A Trash that refuses it is logged, not raised: the
    // earlier run's last step is no reason to stop this update. The record goes only with the bundle, so that a
    // later run tries again.
    if (XPosixFolder::IsPresent(aside.c_str())) {
        const VFolder old(FolderPathOf(aside));
        const VString what =
            VString("the outdated application that an interrupted update left at ") + UserText(old.GetPathRef());
        if (!TrashOrDelete(old, what)) return false;
    }
    (void)XPosixFolderSwap::RemoveSwapRecord(record);
    return true;
}

VFolder* VUpdateEngine::_SwapApplications(const VFolder& outdated, const VFolder& upToDate, const VFolder& install) {
    if (IsSameOrInside(upToDate, outdated) || upToDate.GetPathRef().IsChildOf(outdated.GetPathRef())) {
        ThrowErrorWithPath(VE_UPD_SAME_OR_NESTED, outdated.GetPathRef());
        return nullptr;
    }
    VRefPtr<VFolder> parent = VRefPtr<VFolder>::Adopt(install.RetainParentFolder(false));
    if (parent.Get() == nullptr || (!parent->Exists() && parent->CreateRecursive(false) != VE_OK)) {
        ThrowErrorWithPath(VE_UPD_CANNOT_CREATE_PARENT, parent.Get() != nullptr ? parent->GetPathRef() : VFilePath());
        return nullptr;
    }
    if (!fInstallLock.IsHeld() && !_LockAndFinishRecordedSwap(*parent, install.GetPathRef())) return nullptr;
    // The whole copy is made and flushed beside the install path while the outdated bundle stays where it is.
    VRefPtr<VFolder> staging;
    if (_CopyBeside(upToDate, *parent, install.GetPathRef(), staging) != VE_OK) {
        PushCopyFailed(upToDate, install);
        LogInfo("Rolling back up-to-date application install");
        if (staging.Get() != nullptr) DeleteQuietly(*staging);
        return nullptr;
    }
    return _PutInPlace(*staging, outdated, upToDate, install);
}

VError VUpdateEngine::_CopyBeside(const VFolder& upToDate, const VFolder& parent, const VFilePath& install,
                                  VRefPtr<VFolder>& staging) {
    const VFolder target(parent, StagingNameOf(install), FPS_POSIX);
    const std::string stagingPath = PosixBytes(target);
    // What stands under the hidden name was left by an interrupted run: a partial copy, or the outdated bundle
    // of a swap that stopped before its rename aside. It is set aside like an outdated bundle, never removed.
    if (XPosixFolder::IsPresent(stagingPath.c_str())) {
        VFilePath aside;
        if (const VError result = _RenameAside(stagingPath, install, aside, nullptr); result != VE_OK)
            return WrapFileError(target.GetPathRef(), VE_FOLDER_CANNOT_RENAME, result);
        const VString where = PosixText(aside);
        LogInfo("Moved what an interrupted update left aside to %S", &where);
        fStrays.push_back(VRefPtr<VFolder>::Adopt(new VFolder(aside)));
    }
    // The copies that copy retries left beside the hidden name are this updater's own.
    for (const std::string& copy : XPosixFolderSwap::RetryCopiesOf(stagingPath))
        (void)XPosixFolder::DeleteForced(copy.c_str());
    // staging names the copy only once this run made its folder: what else stands there is not ours to remove.
    VError result = XPosixFolder::CopyToNonExistingFolder(PosixBytes(upToDate).c_str(), stagingPath.c_str());
    if (result == VE_OK) staging = VRefPtr<VFolder>::Adopt(new VFolder(target.GetPathRef()));
    // A full disk stays full: one attempt, its partial copy already removed. A name taken meanwhile is someone
    // else's folder, never merged into. Another failure may pass: the copy is made once more item by item into a
    // folder made for it, which names what failed.
    if (result == MakePosixError(ENOSPC) || result == MakePosixError(EDQUOT) || result == MakePosixError(EEXIST))
        return WrapFileError(target.GetPathRef(), VE_FOLDER_CANNOT_COPY, result);
    if (result != VE_OK) {
        if (const VError made = XPosixFolder::Create(stagingPath.c_str(), 0700); made != VE_OK)
            return WrapFileError(target.GetPathRef(), VE_FOLDER_CANNOT_CREATE, made);
        staging = VRefPtr<VFolder>::Adopt(new VFolder(target.GetPathRef()));
        result = upToDate.CopyContentsTo(*staging, FOLDER_COPY_DEFAULT);
        if (result == VE_OK)
            result =
                WrapFileError(target.GetPathRef(), VE_FOLDER_CANNOT_COPY,
                              XPosixFolder::KeepFolderAttributes(PosixBytes(upToDate).c_str(), stagingPath.c_str()));
        if (result != VE_OK) return result;
    }
    // On disk before the swap makes it the only copy of the application.
    return WrapFileError(target.GetPathRef(), VE_FILE_CANNOT_FLUSH, XPosixFolder::Flush(stagingPath.c_str()));
}

VFolder* VUpdateEngine::_PutInPlace(const VFolder& staging, const VFolder& outdated, const VFolder& upToDate,
                                    const VFolder& install) {
    const std::string stagingPath = PosixBytes(staging), installPath = PosixBytes(install);
    VString installName;
    install.GetPathRef().GetFolderName(installName, true);
    const std::string record = SwapRecordOf(install.GetPathRef());
    const std::string stagingName = stagingPath.substr(stagingPath.rfind('/') + 1);
    // One exchange puts the copy at the install path and the outdated bundle under the hidden name, which is
    // then renamed aside. A file system without exchange gets the two renames, the install path empty between.
    // Either way the rename aside is recorded first, so that a later run can finish the swap and send the aside to
    // the Trash; the record stays until the aside is gone. The aside is named beside the install path, in the
    // folder of the copy and of the record, which names it by that folder.
    bool twoRenames = !install.GetPathRef().GetPath().EqualToStringRaw(outdated.GetPathRef().GetPath());
    bool exchanged = false;
    auto writeRecord = [&](const VFilePath& aside) {
        VString asideName;
        aside.GetFolderName(asideName, true);
        return XPosixFolderSwap::WriteSwapRecord(record, PosixBytesFromText(asideName), stagingName);
    };
    VFilePath temp;
    VRefPtr<VFolder> old;
    VRefPtr<VErrorBase> fileError;
    // Each attempt runs in a context of its own: a retry that succeeds leaves nothing behind, and only when the
    // last attempt fails too does its file error go on, under error 11.
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts && old.Get() == nullptr; ++attempt) {
        if (attempt > 1) SleepWhole(fRenameRetryDelayMs);
        StErrorContextInstaller attemptErrors(false, true);
        if (!exchanged && !twoRenames) {
            const VError result = XPosixFolderSwap::Exchange(stagingPath.c_str(), installPath.c_str());
            exchanged = result == VE_OK;
            twoRenames = XPosixFolderSwap::IsExchangeRefused(result);
            if (!exchanged && !twoRenames) WrapFileError(install.GetPathRef(), VE_FOLDER_CANNOT_RENAME, result);
        }
        if (exchanged || twoRenames) {
            const VFolder& from = exchanged ? staging : outdated;
            const VError result = _RenameAside(PosixBytes(from), install.GetPathRef(), temp, writeRecord);
            if (result == VE_OK)
                old = VRefPtr<VFolder>::Adopt(new VFolder(temp));
            else
                WrapFileError(from.GetPathRef(), VE_FOLDER_CANNOT_RENAME, result);
        }
        if (old.Get() == nullptr && attemptErrors.GetContext() != nullptr)
            fileError = attemptErrors.GetContext()->GetLast();
    }
    if (old.Get() == nullptr) {
        (void)XPosixFolderSwap::RemoveSwapRecord(record);
        if (fileError.Get() != nullptr) {
            fileError->Retain();
            PushError(fileError.Get());
        }
        ThrowErrorWithPaths(VE_UPD_RENAME_ASIDE_FAILED, outdated.GetPathRef(), temp);
        LogInfo("Rolling back up-to-date application install");
        if (exchanged && XPosixFolderSwap::Exchange(stagingPath.c_str(), installPath.c_str()) != VE_OK) {
            _ReportFailedRollBack(staging, outdated);
            return nullptr;
        }
        DeleteQuietly(staging);
        return nullptr;
    }
    if (twoRenames) {
        if (staging.Rename(installName) != VE_OK) {
            PushCopyFailed(upToDate, install);
            LogInfo("Rolling back up-to-date application install");
            VString outdatedName;
            outdated.GetPathRef().GetFolderName(outdatedName, true);
            // The record stays when the outdated bundle cannot go back: the next run finishes the swap.
            if (old->Rename(outdatedName) != VE_OK) {
                _ReportFailedRollBack(*old, outdated);
                return nullptr;
            }
            (void)XPosixFolderSwap::RemoveSwapRecord(record);
            DeleteQuietly(staging);
            return nullptr;
        }
    }
    return old.Forget();
}

bool VUpdateEngine::_LockInstallPath(const VFolder& parent, const VFilePath& install) {
    VString name;
    install.GetFolderName(name, true);
    const VString lockName = VString(".") + name + VString(".lock");
    const VFile lockFile(parent, lockName, FPS_POSIX);
    const std::string lockPath = PosixBytes(parent) + "/" + PosixBytesFromText(lockName);
    const VString where = PosixText(install);
    const uint32 start = VSystem::GetCurrentTime();
    bool logged = false;
    for (;;) {
        const VError result = fInstallLock.TryLock(lockPath);
        if (result == VE_OK) {
            // From here the run changes the disk: the hang-up of the terminal it was started from must not end it
            // midway (the quit signals are heeded only while nothing has changed).
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGHUP, &ignore, nullptr);
            return true;
        }
        // Only a lock another run holds is worth the wait; any other failure is said as it is, at once.
        if (result != MakePosixError(EWOULDBLOCK)) {
            const VString lockText = PosixText(lockFile.GetPath());
            const VString cause = VString(std::strerror(int(NumberOfVError(result))));
            LogError("The lock of the update could not be taken: %S: %S", &lockText, &cause);
            WrapFileError(lockFile.GetPath(), VE_FILE_CANNOT_OPEN, result);
            return false;
        }
        const uint32 elapsed = VSystem::GetCurrentTime() - start;
        if (elapsed >= fMaxWaitMs || _QuitRequested()) {
            LogError("Another update of %S is still in progress. Giving up.", &where);
            break;
        }
        if (!logged) LogInfo("Waiting for another update of %S to end", &where);
        logged = true;
        VTask::Sleep(int32(std::min<uint32>(uint32(std::max(fPollDelayMs, 1)), fMaxWaitMs - elapsed)));
    }
    ThrowErrorWithPath(VE_UPD_INSTALL_LOCKED, install);
    return false;
}

void VUpdateEngine::_ReportFailedRollBack(const VFolder& aside, const VFolder& outdated) {
    VString where = PosixText(aside.GetPathRef());
    LogError("Rolling back up-to-date application install failed: the outdated application is at %S", &where);
    ThrowErrorWithPaths(VE_UPD_ROLLBACK_FAILED, aside.GetPathRef(), outdated.GetPathRef());
}

VString VUpdateEngine::_BuildLaunchCommand(const VFilePath& bundle) const {
    // The stand-in beside this executable, by its full path: a bare name could run another "open". Without
    // our own folder there is nothing safe to run (empty command).
    const VString folder = GetExecutableFolderPath();
    if (folder.IsEmpty()) return VString();
    VString command = QuotedPosixPath(VFilePath(folder + VString("open"), FPS_POSIX));
    command += VString(" -a ");
    command += QuotedPosixPath(bundle);
    if (!fRestartParamsFile.IsEmpty()) {
        command += VString(" --args ");
        command += QuotedPosixPath(fRestartParamsFile);
        if (fHeadless) command += VString(" --headless");
    } else if (fHeadless) {
        command += VString(" --args --headless");
    }
    return command;
}

bool VUpdateEngine::_LaunchApplication(const VFilePath& bundle) const {
    const VString command = _BuildLaunchCommand(bundle);
    LogInfo("Restarting installed application (%S)...", &command);
    VProcessOutputBuffer output, errors;
    int32 status = 0;
    const int32 result = command.IsEmpty()
                             ? int32(ENOENT)
                             : VProcessLauncher::ExecuteCommandLine(command, 0, nullptr, &output, &errors, nullptr,
                                                                    nullptr, &status, nullptr, nullptr, true, false);
    // An `open` that could not start the application exits non-zero: that is a failed relaunch too.
    if (result != 0 || status != 0) {
        LogError("Failed to restart updated application (returned error %d - exit status %d)", result, status);
        PushError(new VErrorBase(VE_UPD_RESTART_FAILED));
        return false;
    }
    LogInfo("Updated application restarted, returned %d", status);
    return true;
}

void VUpdateEngine::_LogProgressToCaller(const char* step, int value) {
    if (!fCallerLog) return;
    std::fprintf(stdout, "%s,%d\n", step, value);
    std::fflush(stdout);
}

// ---- Client customisation

namespace {

const VString BABuildServerPlatform("ServerPlatform");
const VString BABuildInfoIPAdress("BuildIPAdress");
const VString BABuildInfoIPPort("BuildIPPort");
const VString BABuildInfoPublishName("PublishName");
const VString BABuildCacheFolderNameClient("BuildCacheFolderNameClient");

namespace StartupParametersBagKeys {
const StPackedDictionaryKey is_remote("is_remote");
const StPackedDictionaryKey server_database_name("server_database_name");
const StPackedDictionaryKey server_path("server_path");
const StPackedDictionaryKey cache_folder_name("cache_folder_name");
const StPackedDictionaryKey remote_shared_resources("remote_shared_resources");
} // namespace StartupParametersBagKeys

// A change inside the up-to-date bundle that failed at failedAt; a link there, which is not followed, is said in words.
void PushErrorInBundle(const std::string& failedAt, VError code, VError result) {
    VString where;
    PosixBytesToText(failedAt.data(), failedAt.size(), where);
    const VFilePath path(where, FPS_POSIX);
    if (result != MakePosixError(ELOOP)) {
        WrapFileError(path, code, result);
        return;
    }
    ThrowFileError(path, code, [&](VFileError& error) {
        VString text(where);
        text.AppendCString(" is a symbolic link inside the up-to-date application: the client customisation does not "
                           "follow it, and nothing was changed through it.");
        error.SetDescription(text);
    });
}

// The property's text when it is a string; another type counts as absent.
bool GetStringProperty(const VJSONObject& object, const VString& name, VString& out) {
    VJSONValue value = object.GetProperty(name);
    return value.IsString() && value.GetString(out) == VE_OK;
}

} // namespace

bool VUpdateEngine::_FinishClientCustomization() {
    StErrorContextInstaller errors(true, true);
    VJSONValue info;
    VError loaded = VE_OK;
    {
        VFile file(fClientInfoFile);
        loaded = info.LoadFromFile(&file, false);
    }
    VString platform;
    // A file cut short parses into a partial object: nothing of it may be used.
    if (loaded != VE_OK || !info.IsObject() || info.GetObjectPtr() == nullptr ||
        !GetStringProperty(*info.GetObjectPtr(), BABuildServerPlatform, platform)) {
        PushError(new VErrorBase(VE_UPD_BAD_CLIENT_INFO));
        return false;
    }
    _SetIPAdressOnClientPref(*info.GetObjectPtr(), fUpToDateApp);
    _FinishMacClientCustomization(*info.GetObjectPtr());
    return errors.GetContext() == nullptr || errors.GetContext()->IsEmpty();
}

bool VUpdateEngine::_SetIPAdressOnClientPref(const VJSONObject& clientInfo, const VFilePath& upToDateBundle) {
    VString serverPath;
    if (!GetStringProperty(clientInfo, BABuildInfoIPAdress, serverPath)) return true;
    VString port;
    if (GetStringProperty(clientInfo, BABuildInfoIPPort, port)) serverPath.AppendPrintf(":%S", &port);
    VString databaseName, cacheName;
    if (!GetStringProperty(clientInfo, BABuildInfoPublishName, databaseName)) databaseName.Clear();
    if (!GetStringProperty(clientInfo, BABuildCacheFolderNameClient, cacheName)) cacheName.Clear();

    auto bag = VRefPtr<VValueBag>::Adopt(new VValueBag);
    bag->SetBool(StartupParametersBagKeys::is_remote, true);
    bag->SetString(StartupParametersBagKeys::server_database_name, databaseName);
    bag->SetString(StartupParametersBagKeys::server_path, serverPath);
    bag->SetString(StartupParametersBagKeys::cache_folder_name, cacheName);
    bag->SetBool(StartupParametersBagKeys::remote_shared_resources, false);
    VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // A bag that has no XML form writes nothing.
    if (bag->DumpXML(xml, VString("database_shortcut"), false) != VE_OK) return true;
    std::string failedAt;
    const VError result =
        XPosixBundle::WriteFileBeneath(PosixBytesFromText(PosixText(upToDateBundle)), {"Contents", "Database"},
                                       "ZiduvozServer.Zolink", UTF8Text(xml), failedAt);
    if (result != VE_OK) PushErrorInBundle(failedAt, VE_FILE_CANNOT_WRITE, result);
    return true;
}

bool VUpdateEngine::_FinishMacClientCustomization(const VJSONObject&) {
    StErrorContextInstaller errors(true, true);
    const std::string bundle = PosixBytesFromText(PosixText(fUpToDateApp));
    std::string executable, failedAt;
    if (!XPosixBundle::GetExecutablePath(bundle, executable)) return true;
    const VError result = XPosixBundle::AddExecuteBitsBeneath(bundle, {"Contents", "MacOS"},
                                                              executable.substr(executable.rfind('/') + 1), failedAt);
    if (result != VE_OK) PushErrorInBundle(failedAt, VE_FILE_CANNOT_SET_ATTRIBUTES, result);
    return errors.GetContext() == nullptr || errors.GetContext()->IsEmpty();
}

// ---- Command line

uint32 VUpdateEngine::DoParseCommandLine(VCommandLineParser& parser) {
    parser.AddParagraph("\nZo Updater\n\t\tUpdates an existing Zo application residing at <path of app to update> "
                        "using \t\tnewer versions tored <path of update>\n\n");
    fCallerPid = -1;
    parser.AddOption("pid", "Wait for the caller's pid", fCallerPid);
    fSilent = false;
    parser.AddFlag("silent", "ensure that no message is displayed in case of error. Errors are still logged though",
                   fSilent);
    VString installPath;
    parser.AddOption("install-path",
                     "indicates where the updated app should be installed instead of <path of app to update>.",
                     installPath);
    VString restartParams;
    parser.AddOption("restart-params",
                     "indicates the full path to the ZoLink \t\tfile that will be passed back to the restarted "
                     "application. This does not \t\tapply if the application is started as a service",
                     restartParams);
    VString callerLog;
    parser.AddOption("caller-log", "Restart params", callerLog);
    VString logDir;
    parser.AddOption("log-dir", "specifies a folder for the updater where log file should be written", logDir);
    VString clientInfo;
    parser.AddOption("client-info",
                     "path of the client customization file. Using this \t\toption IMPLIES that application is a "
                     "Zo-based client, which incurs special processing.",
                     clientInfo);
    VString outdated;
    parser.AddOption("outdated-app", "Outdated application bundle path", outdated);
    VString upToDate;
    parser.AddOption("uptodate-app", "Up-to-date application bundle path", upToDate);
    std::vector<VString> positionals;
    parser.AddRemainingArguments(positionals);
    fHeadless = false;
    parser.AddFlag("restart-headless", "Restart the application in headless mode.", fHeadless);
    parser.AddParagraph("\nHelp:\n");
    bool printVersion = false;
    parser.AddFlag("version", "Print the version and exits", printVersion);

    const int result = parser.Parse();
    if (printVersion && result == 0) {
        VString version;
        GetRawShortVersion(version);
        VCommandLineParser::Print(version);
        return 2;
    }
    if (result != 0) return uint32(result);

    if (positionals.size() == 1) {
        VCommandLineParser::PrintArgumentError("not enough arguments from the command line (required <dest> <src>)\n");
        return 1;
    }
    if (positionals.size() > 2) {
        VCommandLineParser::PrintArgumentError("two many arguments from the command line");
        return 1;
    }
    if (positionals.size() == 2) {
        bool outdatedMismatch = false;
        if (!outdated.IsEmpty()) {
            if (!outdated.EqualToString(positionals[0], false)) {
                VCommandLineParser::PrintArgumentError("mismatched value for option --outdated-app\n");
                outdatedMismatch = true;
            }
        } else {
            outdated = positionals[0];
        }
        if (!upToDate.IsEmpty()) {
            if (!upToDate.EqualToString(positionals[1], false)) {
                VCommandLineParser::PrintArgumentError("mismatched value for option --uptodate-app\n");
                return 1;
            }
        } else {
            upToDate = positionals[1];
        }
        if (outdatedMismatch) return 1;
    }
    bool upToDateMissing = false;
    if (upToDate.IsEmpty()) {
        VCommandLineParser::PrintArgumentError("mismatched value for option --uptodate-app\n");
        upToDateMissing = true;
    }
    if (outdated.IsEmpty()) {
        VCommandLineParser::PrintArgumentError("mismatched value for option --outdated-app\n");
        return 1;
    }
    if (upToDateMissing) return 1;

    // Relative paths are taken from the working directory, as the shell that ran us takes them.
    using Extension::CommandLineParser::AbsolutePathText;
    FixFolderPathSpec(AbsolutePathText(outdated), FPS_POSIX, fOutdatedApp);
    FixFolderPathSpec(AbsolutePathText(upToDate), FPS_POSIX, fUpToDateApp);
    fInstallPath = fOutdatedApp;
    if (restartParams.IsEmpty())
        fRestartParamsFile.Clear();
    else
        fRestartParamsFile.FromFullPath(AbsolutePathText(restartParams), FPS_POSIX, false);
    fCallerLog = !callerLog.IsEmpty();
    FixFolderPathSpec(AbsolutePathText(logDir), FPS_POSIX, fLogFolder);
    if (!clientInfo.IsEmpty()) fClientInfoFile.FromFullPath(AbsolutePathText(clientInfo), FPS_POSIX, false);
    return 0;
}
