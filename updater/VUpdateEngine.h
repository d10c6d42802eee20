#pragma once

#include "app/VProcessIPC.h"
#include "core/ILogger.h"
#include "core/VError.h"
#include "core/VRefPtr.h"
#include "core/VString.h"
#include "files/VFilePath.h"
#include "updater/UpdaterErrors.h"
#include "updater/platform/XPosixInstallLock.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vela {
class VCommandLineParser;
class VErrorContext;
class VFolder;
class VJSONObject;
class VLocalizationManager;
class VLog4jMsgFileLogger;
} // namespace vela

// The updater: waits for its caller to quit, puts the up-to-date bundle in place of the outdated one with
// roll-back, relaunches it and trashes the old one, logging each step. It is the program's tool process: Init
// brings the library up, reads the command line and localizes its texts; Run does the update on the main task.
// Every failure is an error pushed on the current task's context; DoRun leaves the run's errors there for the
// exit status.
class VUpdateEngine : public vela::VProcessIPC {
public:
    VUpdateEngine();
    // Stops the file logger, withdraws the localization manager from every registry, then shuts the library down.
    ~VUpdateEngine() override;
    VUpdateEngine(const VUpdateEngine&) = delete;
    VUpdateEngine& operator=(const VUpdateEngine&) = delete;

    // The tool process's start-up, then, when it succeeded, the localization manager; answers the former.
    bool Init(vela::uint32 flags) override;

    // Declares the options, parses, fills the fields. 0: go on; 1: rejected (message printed); 2: the process's
    // short version printed; another code of Parse is passed on.
    vela::uint32 DoParseCommandLine(vela::VCommandLineParser& parser) override;

    // The whole update, inside a keeping silent context whose errors are merged into the caller's.
    void DoRun() override;
    // Flushes the process logger, stops and drops the file logger.
    void DoQuit() override;
    // Whether DoRun was entered.
    bool HasRun() const noexcept { return fHasRun; }

    // The manager of the bundle's user-interface language (none without .lproj folders: the default texts then
    // stand), made the process localizer, the type-identifier manager's, and that of the errors of 'vela',
    // 'xmlc', 'PW32' and 'UPZo'. True.
    bool _InitLocalizationManager();
    vela::VLocalizationManager* GetLocalizationManager() const noexcept { return fLocalizationManager.Get(); }
    // Whether the process was asked to quit (its main task is dying): the wait for the caller then gives up.
    static bool _QuitRequested();

    // ---- Steps, public for tests
    bool _InitLog();
    void _ApplyUpdate();
    // True at once for a negative pid, or once the caller's process is gone; false (error 1 raised) when it is
    // still there after fMaxWaitMs, or when the process is asked to quit meanwhile.
    bool _WaitForPidToQuit();
    // The renamed old bundle (retained), or null; on failure the outdated bundle is back under its name. Takes the
    // install path's lock when this run does not hold it yet; the lock stays held until _ReleaseInstallLock.
    vela::VFolder* _SwapApplications(const vela::VFolder& outdated, const vela::VFolder& upToDate,
                                     const vela::VFolder& install);
    // Lets the install path's lock go (its file removed); _ApplyUpdate does it when it ends.
    void _ReleaseInstallLock() noexcept { fInstallLock.Release(); }
    // result: source's sibling "<name>_<suffix>NNNN.<ext>" (or "<name>NNNN.<ext>") that does not exist yet.
    static bool _ComputeTempFolderPath(const vela::VFilePath& source, vela::VFilePath& result,
                                       const vela::VString* suffix);
    // The "open -a" command for bundle, "open" being the stand-in beside this executable by its full path, with '\'
    // and '"' escaped inside its quotes.
    vela::VString _BuildLaunchCommand(const vela::VFilePath& bundle) const;
    // Runs the command; false (error 120 raised) when it could not run or ended with a non-zero status.
    bool _LaunchApplication(const vela::VFilePath& bundle) const;
    void _LogProgressToCaller(const char* step, int value);
    bool _FinishClientCustomization();
    static bool _SetIPAdressOnClientPref(const vela::VJSONObject& clientInfo, const vela::VFilePath& upToDateBundle);
    bool _FinishMacClientCustomization(const vela::VJSONObject& clientInfo);

    // ---- Fields, set by the command line (tests set them directly)
    vela::VFilePath fLogFolder;
    vela::VFilePath fClientInfoFile;
    vela::VFilePath fOutdatedApp;
    vela::VFilePath fUpToDateApp;
    vela::VFilePath fInstallPath;
    std::unique_ptr<vela::VLog4jMsgFileLogger> fFileLogger;
    vela::int32 fCallerPid = -1;
    bool fCallerLog = false;
    bool fSilent = false;
    vela::VFilePath fRestartParamsFile;
    bool fHeadless = false;

    // ---- Waits in ms (tests shorten them): between rename attempts, between process polls, the wait's limit,
    // the grace after the caller quit.
    vela::int32 fRenameRetryDelayMs = 3000;
    vela::int32 fPollDelayMs = 500;
    vela::uint32 fMaxWaitMs = 60000;
    vela::int32 fGraceDelayMs = 1000;

private:
    void _ReleaseLocalizationManager();
    void _NotifyFailure(vela::VErrorContext& context);
    // Copies upToDate as the hidden sibling ".<name>.updating" of install in parent and flushes it; staging
    // receives the copy once this run made its folder (a partial one after a failure), else stays null. What an
    // interrupted run left under that name is set aside (kept for the Trash), the copies of its copy retries
    // removed; a name taken again before the copy fails it, the folder there left alone. A full disk is not tried
    // twice.
    vela::VError _CopyBeside(const vela::VFolder& upToDate, const vela::VFolder& parent, const vela::VFilePath& install,
                             vela::VRefPtr<vela::VFolder>& staging);
    // Swaps the flushed copy in at the install path and renames the outdated bundle aside (retried);
    // the renamed old bundle (retained), or null with the outdated bundle back in place and the copy removed.
    vela::VFolder* _PutInPlace(const vela::VFolder& staging, const vela::VFolder& outdated,
                               const vela::VFolder& upToDate, const vela::VFolder& install);
    // Renames the object at from to the first free aside name of beside (in aside), the next free one when the
    // name is taken meanwhile; beforeRename, when given, runs before each rename. 0 or the native code.
    static vela::VError _RenameAside(const std::string& from, const vela::VFilePath& beside, vela::VFilePath& aside,
                                     const std::function<vela::VError(const vela::VFilePath&)>& beforeRename);
    void _ReportFailedRollBack(const vela::VFolder& aside, const vela::VFolder& outdated);
    // Takes the lock of the install path install, in parent (".<name>.lock"), waiting for another updater that
    // holds it as long as for the caller (fMaxWaitMs, a quit request ending the wait); false with error 15 raised
    // (after the file error when the lock file cannot be made).
    bool _LockInstallPath(const vela::VFolder& parent, const vela::VFilePath& install);
    // The lock, then a swap by two renames that an interrupted run recorded is completed (or undone when its copy
    // is gone), so that a whole bundle stands at install before anything else, and the outdated bundle it left
    // aside goes to the Trash (else is deleted); the record goes with it. False with the error raised.
    bool _LockAndFinishRecordedSwap(const vela::VFolder& parent, const vela::VFilePath& install);

    vela::VRefPtr<vela::VLocalizationManager> fLocalizationManager;
    vela::XPosixInstallLock fInstallLock;
    // What interrupted runs left aside, for the Trash with the outdated bundle.
    std::vector<vela::VRefPtr<vela::VFolder>> fStrays;
    bool fHasRun = false;
};

void DumpErrorStack(vela::VErrorContext* context, bool inReverse);

// The folder path for a POSIX folder text (a final '/' added when missing); an empty text clears path.
void FixFolderPathSpec(const vela::VString& text, vela::FilePathStyle style, vela::VFilePath& path);
