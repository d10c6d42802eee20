/*
 * Holds the process-wide state and its start-up and shut-down order. Init runs _Init once and
 * keeps its result; _Init publishes the instance, brings up the subsystems in order and can create
 * and publish a logger, and the destructor and _DeInit undo what was done. Folder and file lookups
 * all derive from the executable's POSIX path, and version queries parse the bundle's short
 * version string. Activity tokens register in a shared set through sInstance and hold that set
 * themselves, so they can unregister after the process object is gone.
 */
#include "app/VProcess.h"

#include "app/VLogger.h"
#include "app/platform/XPosixProcess.h"
#include "core/ILogger.h"
#include "core/VDebugMgr.h"
#include "core/VError.h"
#include "core/VErrorContext.h"
#include "core/VTask.h"
#include "core/VTaskMgr.h"
#include "core/platform/XPosixBundleInfo.h"
#include "files/VFile.h"
#include "files/VFileSystem.h"
#include "files/VPathConversion.h"
#include "files/VResourceFile.h"
#include "intl/VFileKind.h"
#include "intl/VIntlMgr.h"
#include "system/VProgressManager.h"
#include "json/VJSONClassStore.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace vela {

// Stored by _Init before any step can fail and cleared by _DeInit; activity tokens read it when
// they are made.
std::atomic<VProcess*> VProcess::sInstance{nullptr};

namespace {

VString FromUTF8(const std::string& text) {
    return VString(text.data(), text.size(), VTC_UTF_8);
}

VString BundleValue(const char* key) {
    std::optional<std::string> value = XPosixBundleInfo::GetMainBundleValue(key);
    return value ? FromUTF8(*value) : VString();
}

// Cuts at the last slash: "/a/b" gives "/a", "/a" gives "/" and a name with no slash gives an
// empty string, so "/a/b/" gives "/a/b".
std::string ParentPosixPath(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : std::string();
    return path.substr(0, slash);
}

// An empty path gives null; otherwise a trailing slash is ensured and the new folder's reference
// goes to the caller.
VFolder* NewFolder(const std::string& posixPath) {
    if (posixPath.empty()) return nullptr;
    std::string path = posixPath.back() == '/' ? posixPath : posixPath + '/';
    VString text;
    PosixBytesToText(path.data(), path.size(), text);
    return new VFolder(text, FPS_POSIX);
}

// Consumes the folder's reference, so NewFolder's result can be passed straight in.
bool FolderExists(VFolder* folder) {
    bool exists = folder != nullptr && folder->Exists();
    if (folder != nullptr) folder->Release();
    return exists;
}

void NotifyInitializationFailed(const char* message) {
    VSystem::DisplayNotification(VString("Initialization failed"), VString(message), 0, nullptr);
}

constexpr VError kDoInitFailed = MakeLibraryError(4);

} // namespace

// The product name and short version come from the main bundle, or are empty when the key is
// absent; the product folder name starts equal to the product name.
VProcess::VProcess() : fTokens(std::make_shared<VActivityTokenSet>()) {
    fProductName = BundleValue("CFBundleName");
    fShortVersion = BundleValue("CFBundleShortVersionString");
    fProductFolderName = fProductName;
}

// The logger is released here, before _DeInit stops the task manager, so its reader task is
// stopped while tasks still run; the _ReleaseLogger inside _DeInit then finds no logger.
VProcess::~VProcess() {
    ReleaseRefCountable(&fResourceFile);
    _ReleaseFileSystems();
    _ReleaseLogger();
    // Also after a failed Init: every step of the shut-down is harmless for what never started.
    if (fInited) _DeInit();
    if (fClassStore) {
        fClassStore = nullptr;
        VJSONClassStore::ReleaseProcessStore();
    }
}

VResourceFile* VProcess::RetainResourceFile() {
    return RetainRefCountable(fResourceFile);
}

VRefPtr<VJSONObject> VProcess::GetClassObject(const VString& storeName, const VString& className) const {
    if (!fClassStore || fClassStore->GetName() != storeName) return VRefPtr<VJSONObject>();
    return fClassStore->GetClassObject(className, false);
}

void VProcess::SetVersionStrings(const VString& productName, const VString& shortVersion) {
    fProductName = productName;
    fShortVersion = shortVersion;
    fProductFolderName = productName;
}

// Later calls answer the first result, even a failure, and ignore their flags.
bool VProcess::Init(uint32 flags) {
    if (!fInited) {
        fInitResult = _Init(flags);
        fInited = true;
    }
    return fInitResult;
}

// The instance and the process-object flag are set before the first check, so the shut-down after
// a failure has them to undo.
bool VProcess::_Init(uint32 flags) {
    bool systemOK = DoCheckSystemVersion(eSystemVersion_10_12);
    sInstance.store(this);
    SetProcessObjectExists(true);
    fFlag02 = (flags & eProcessInit_Flag02) != 0;
    if (!systemOK) return false;
    if (!VFile::Init()) return false;
    fIntlMgr = VIntlMgr::Create(0, 0, true);
    if (fIntlMgr == nullptr) return false;
    if (!VFileKindManager::Init() || !VResourceFile::Init()) return false;
    if (!_CheckCaseInsensitiveInstallFolder()) return false;
    if (!VTaskMgr::Get()->Init(this)) return false;
    // Only set once the task manager's Init succeeded, so _DeInit stops only a task manager this
    // call started.
    fStartedTasks = true;
    if (!VDebugMgr::Get()->Init()) return false;
    if (!VProgressManager::Init()) return false;
    if (!_Init_FileSystems()) return false;
    VJSONClassStore::ReleaseProcessStore();
    fClassStore = VJSONClassStore::CreateProcessStore();
    // The identifier in force is saved so _DeInit can restore it.
    if (!fProductName.IsEmpty()) {
        vela::GetLogSourceIdentifier(fPreviousLogSource);
        SetLogSourceIdentifier(fProductName);
        fPublishedLogSource = true;
    }
    // The logger exists only with this flag; fPublishedLogger lets _ReleaseLogger unpublish only
    // what this process published.
    if ((flags & eProcessInit_Logger) != 0) {
        fLogger = new VLogger;
        fLogger->Start();
        SetProcessLogger(fLogger);
        fPublishedLogger = true;
    }
    return true;
}

void VProcess::_DeInit() {
    sInstance.store(nullptr);
    VDebugMgr::Get()->DeInit();
    // A task manager that someone else started (Init then fails) is theirs to stop.
    if (fStartedTasks) VTaskMgr::Get()->DeInit();
    fStartedTasks = false;
    VFileKindManager::DeInit();
    VProgressManager::Deinit();
    if (fIntlMgr != nullptr) {
        fIntlMgr->Release();
        fIntlMgr = nullptr;
    }
    _ReleaseLogger();
    if (fPublishedLogSource) SetLogSourceIdentifier(fPreviousLogSource);
    fPublishedLogSource = false;
    SetProcessObjectExists(false);
}

// The process logger is cleared only if it is still this one, so a logger someone else installed
// later stays in place.
void VProcess::_ReleaseLogger() {
    VLogger* logger = fLogger;
    if (logger == nullptr) return;
    fLogger = nullptr;
    if (fPublishedLogger && GetProcessLogger() == logger) SetProcessLogger(nullptr);
    fPublishedLogger = false;
    // Its reader task must end while the task manager still runs.
    logger->Stop();
    logger->Release();
}

bool VProcess::DoCheckSystemVersion(SystemVersion version) {
    bool ok = VSystem::IsSystemVersionOrAbove(version);
    if (!ok)
        NotifyInitializationFailed(version == eSystemVersion_10_12 ? "This application needs at least OS X 10.12"
                                                                   : "This application needs at least OS X 10.7");
    return ok;
}

// Flips the case of the first letter of the resources folder's last name, e.g.
// "…/Contents/Resources" to "…/Contents/resources", and compares existence. Equal answers, both
// present or both absent, pass; one present and one absent means the names are told apart by case,
// which fails only when the platform refuses such installs.
bool VProcess::_CheckCaseInsensitiveInstallFolder() {
    VFolder* resources = RetainFolder(kFolderResources);
    // Without a known executable there is no install folder to judge.
    if (resources == nullptr) return true;
    std::string path = resources->GetPosixPathBytes();
    bool exists = resources->Exists();
    resources->Release();
    if (!path.empty() && path.back() == '/') path.pop_back();
    // With no slash, npos + 1 wraps to 0 and the first character is flipped; a name starting with
    // a non-letter stays unchanged, so both lookups agree and the check passes.
    size_t nameStart = path.find_last_of('/') + 1;
    if (nameStart >= path.size()) return true;
    char& first = path[nameStart];
    if (first >= 'a' && first <= 'z')
        first = char(first - 'a' + 'A');
    else if (first >= 'A' && first <= 'Z')
        first = char(first - 'A' + 'a');
    bool flippedExists = FolderExists(NewFolder(path));
    if (exists == flippedExists) return true;
    if (!XPosixProcess::RefusesCaseSensitiveInstall()) return true;
    NotifyInitializationFailed("Please install the application on a case insensitive file system.");
    return false;
}

// Any earlier namespace is released first, and the new one holds what it needs: the local folder
// references go after creation. Success is an error code of 0.
bool VProcess::_Init_FileSystems() {
    // Folders that are absent are left out of the namespace.
    auto existing = [](VFolder* folder) -> VFolder* {
        if (folder != nullptr && !folder->Exists()) {
            folder->Release();
            return nullptr;
        }
        return folder;
    };
    VFolder* home = existing(VFolder::RetainSystemFolder(eFK_UserDocuments, false));
    VFolder* resources = existing(RetainFolder(kFolderResources));
    VError error = 0;
    _ReleaseFileSystems();
    fFileSystemNamespace = VFileSystemNamespace::CreateProcessNamespace(home, resources, &error);
    if (home != nullptr) home->Release();
    if (resources != nullptr) resources->Release();
    return error == 0;
}

void VProcess::_ReleaseFileSystems() {
    VFileSystemNamespace* fileSystems = fFileSystemNamespace;
    fFileSystemNamespace = nullptr;
    if (fileSystems != nullptr) fileSystems->Release();
}

// Does nothing unless called on the main task while it runs. On success it flushes pending errors,
// runs and quits, then kills the main task before messaging stops.
void VProcess::Run() {
    VTask* main = VTaskMgr::Get()->GetMainTask();
    if (main == nullptr || VTask::GetCurrent() != main || main->GetState() != eTaskStateRunning) return;
    if (!Init(eProcessInit_Logger | eProcessInit_FileSystemNotifier)) {
        vThrowUserGeneratedError(kDoInitFailed, VString("VApplication::DoInit failed"));
        return;
    }
    VTask::FlushErrors();
    StartMessaging();
    DoRun();
    DoQuit();
    main->Kill();
    StopMessaging();
}

void VProcess::QuitAsynchronously(const VString*) {
    VTask* main = VTaskMgr::Get()->GetMainTask();
    if (main == nullptr) return;
    main->Kill();
    main->SetMessageQueueEvent();
}

bool VProcess::IsRunning() const {
    VTask* main = VTaskMgr::Get()->GetMainTask();
    return main != nullptr && !main->IsDying();
}

// Answers null both without a logger and when the level is filtered out, so callers can skip
// building the message.
VLogger* VProcess::GetLogger(EMessageLevel level) const noexcept {
    return fLogger != nullptr && fLogger->ShouldLog(level) ? fLogger : nullptr;
}

VString VProcess::GetExecutableFilePath() const {
    return FromUTF8(XPosixProcess::ExecutablePath());
}

// "/X/App.app/Contents/MacOS/App" gives "/X/App.app/Contents/MacOS/".
VString VProcess::GetExecutableFolderPath() const {
    std::string path = XPosixProcess::ExecutablePath();
    if (path.empty()) return VString();
    return FromUTF8(ParentPosixPath(path) + '/');
}

VFile* VProcess::RetainExecutableFile() const {
    std::string path = XPosixProcess::ExecutablePath();
    return path.empty() ? nullptr : new VFile(FromUTF8(path), FPS_POSIX);
}

// From "/X/App.app/Contents/MacOS/App": the executable folder is "/X/App.app/Contents/MacOS",
// contents is "/X/App.app/Contents" and the bundle is "/X/App.app". Resources is
// "/X/App.app/Contents/Resources/" once NewFolder adds the slash. Unknown kinds give null; the
// caller owns the result.
VFolder* VProcess::RetainFolder(uint32 kind) const {
    std::string executable = XPosixProcess::ExecutablePath();
    if (executable.empty()) return nullptr;
    std::string executableFolder = ParentPosixPath(executable);
    std::string contents = ParentPosixPath(executableFolder);
    switch (kind) {
    case kFolderBundle:
        return NewFolder(ParentPosixPath(contents));
    case kFolderExecutable:
        return NewFolder(executableFolder);
    case kFolderContents:
        return NewFolder(contents);
    case kFolderResources:
        return NewFolder(contents + "/Resources");
    case kFolderNativeComponents:
        return NewFolder(contents + "/Native Components");
    case kFolderDTDs:
        return NewFolder(contents + "/Resources/DTD");
    case kFolderXSDs:
        return NewFolder(contents + "/Resources/XSD");
    case kFolderXSLs:
        return NewFolder(contents + "/Resources/XSL");
    case kFolderJSONSchemas:
        return NewFolder(contents + "/Resources/JSONSchemas");
    default:
        return nullptr;
    }
}

// Tries folderKind, then alternateFolderKind, skipping 0 and missing folders; only a file that
// exists is returned, with its reference for the caller.
VFile* VProcess::RetainFile(uint32 folderKind, const VString& name, uint32 alternateFolderKind) const {
    for (uint32 kind : {folderKind, alternateFolderKind}) {
        if (kind == 0) continue;
        VFolder* folder = RetainFolder(kind);
        if (folder == nullptr) continue;
        VFile* file = folder->Exists() ? new VFile(*folder, name, FPS_POSIX) : nullptr;
        folder->Release();
        if (file != nullptr && file->Exists()) return file;
        if (file != nullptr) file->Release();
    }
    return nullptr;
}

// Kinds outside 1..13 and the four listed ones answer the system folder itself. Other kinds answer
// the product-named folder inside it, made when create is set. If making it fails and a user-level
// fallback kind is set, the fallback is tried with create on; kinds without a fallback answer
// null.
VFolder* VProcess::RetainProductSystemFolder(ESystemFolderKind kind, bool create) const {
    if (kind < 1 || kind > 13 || kind == eFK_None || kind == eFK_Desktop || kind == eFK_Applications ||
        kind == eFK_Library)
        return VFolder::RetainSystemFolder(kind, create);
    ESystemFolderKind fallback = eFK_None;
    if (kind == eFK_UserDocuments || kind == eFK_Temporary || kind == eFK_CommonPreferences)
        fallback = eFK_UserPreferences;
    else if (kind == eFK_CommonApplicationData)
        fallback = eFK_UserApplicationData;
    else if (kind == eFK_CommonCache)
        fallback = eFK_UserCache;
    VFolder* system = VFolder::RetainSystemFolder(kind, create);
    if (system == nullptr) return nullptr;
    VFolder* folder = VFolder::CreateAndResolveAlias(*system, fProductFolderName);
    system->Release();
    if (folder == nullptr) return nullptr;
    if (folder->Exists()) return folder;
    if (!create) {
        folder->Release();
        return nullptr;
    }
    VError error = VE_OK;
    if (fallback != eFK_None) {
        StErrorContextInstaller silent(false, true);
        error = folder->CreateRecursive(true);
    } else {
        error = folder->CreateRecursive(false);
    }
    if (error == VE_OK) return folder;
    folder->Release();
    return fallback != eFK_None ? RetainProductSystemFolder(fallback, true) : nullptr;
}

// Positions are 1-based, as the start of 1 and the >0 test show: "2.1 build 2.345" finds "build "
// at 5, Truncate(4) keeps "2.1 ", and trimming gives "2.1".
void VProcess::GetShortProductVersion(VString& out) const {
    out = fShortVersion;
    int32 build = fShortVersion.Find(VString("build "), 1, false);
    if (build > 0) out.Truncate(build - 1);
    out.RemoveWhiteSpaces();
}

// "2.1" has its dot at 2 and is cut to "2"; with no dot, or a dot first, the short version stays
// whole.
void VProcess::GetMainProductVersion(VString& out) const {
    GetShortProductVersion(out);
    int32 dot = out.FindUniChar(u'.');
    if (dot > 0) out.Truncate(dot - 1);
}

// For "2.1 build 2.345" (15 characters), "build " is at 5, so the copy starts at 11 and takes 15 -
// 5 - 5 = 5 characters: "2.345".
void VProcess::GetBuildNumber(VString& out) const {
    out.Clear();
    int32 build = fShortVersion.Find(VString("build "), 1, false);
    if (build <= 0) return;
    fShortVersion.GetSubString(build + 6, fShortVersion.GetLength() - build - 5, out);
    out.RemoveWhiteSpaces();
}

// "2.345" has its dot at 2, so the copy starts at 3 and takes 3 characters, giving 345; no build
// number or no dot gives 0.
int64 VProcess::GetChangeListNumber() const {
    VString build;
    GetBuildNumber(build);
    int32 dot = build.FindUniChar(u'.');
    if (dot <= 0) return 0;
    VString rest;
    build.GetSubString(dot + 1, build.GetLength() - dot, rest);
    return rest.GetLong8();
}

int VProcess::GetSystemID() noexcept {
    return int(getpid());
}

// Signal 0 only probes: any error other than ESRCH, such as a missing permission, still means the
// process exists.
bool VProcess::IsProcessRunning(int pid) noexcept {
    return kill(pid, 0) == 0 || errno != ESRCH;
}

IRefCountable* VProcess::CreateActivityToken(const VString& reason) {
    return new VActivityToken(reason);
}

VString VProcess::GetExistingFilePath(uint32 folderKind, const VString& name) const {
    VString path;
    if (VFile* file = RetainFile(folderKind, name, 0)) {
        file->GetPath().GetPosixPath(path);
        file->Release();
    }
    return path;
}

void VProcess::RegisterActivityToken(VActivityToken* token) {
    fTokens->Register(token);
}

void VProcess::UnregisterActivityToken(VActivityToken* token) {
    fTokens->Unregister(token);
}

bool VProcess::HasSomeActivityTokens(uint32 delayMs) const {
    return fTokens->HasSome(delayMs);
}

void VActivityTokenSet::Register(VActivityToken* token) {
    std::lock_guard<std::mutex> guard(fLock);
    fTokens.insert(token);
}

// The idle time is stamped only when the last token leaves, not on removal of an unknown token.
void VActivityTokenSet::Unregister(VActivityToken* token) {
    std::lock_guard<std::mutex> guard(fLock);
    if (fTokens.erase(token) != 0 && fTokens.empty()) fIdleSince = VSystem::GetCurrentTime();
}

// True while any token is registered, and for delayMs after the last one left.
bool VActivityTokenSet::HasSome(uint32 delayMs) const {
    std::lock_guard<std::mutex> guard(fLock);
    return !fTokens.empty() || VSystem::GetCurrentTime() - fIdleSince < delayMs;
}

// The token shares ownership of the set, so its destructor can unregister even after the process
// object is gone.
VActivityToken::VActivityToken(const VString& name) : fName(name) {
    // Before start-up and after shut-down there is no process to tell.
    if (VProcess* process = VProcess::sInstance.load()) {
        fSet = process->fTokens;
        fSet->Register(this);
    }
}

VActivityToken::~VActivityToken() {
    if (fSet) fSet->Unregister(this);
}

} // namespace vela
