/*
 * Wraps process listing, naming, killing and waiting, and user alerts, for the system layer. The
 * process calls turn the POSIX helpers' byte results into VString text. DisplayNotification fills
 * a VAlert whose button titles and answers come from ChooseButtons, then hands it to the current
 * alert presenter. The presenter is retained for each call and released afterwards, whether or not
 * it was found.
 */
#include "core/VString.h"
#include "files/VPathConversion.h"
#include "system/VAlertPresenter.h"
#include "system/VSystem.h"
#include "system/platform/XPosixProcesses.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace vela {

namespace {

// The buttons of a set, the default first, with their answers.
void ChooseButtons(uint32 flags, VAlert& alert) {
    // Appends the titles to the alert's buttons but replaces its answers, so the position of each
    // answer matches the button at the same index.
    auto set = [&alert](std::initializer_list<const char*> titles,
                        std::initializer_list<ENotificationResponse> answers) {
        for (const char* title : titles)
            alert.buttons.emplace_back(title);
        alert.answers.assign(answers);
    };
    // For the two-button sets, only the first-default bit decides the order; the second-default
    // bit is not looked at.
    bool first = (flags & eNotificationDefault_First) != 0;
    uint32 defaults = flags & (eNotificationDefault_First | eNotificationDefault_Second);
    switch (flags & eNotificationButtons_Mask) {
    case eNotificationButtons_OKCancel:
        if (first)
            set({"OK", "Cancel"}, {eNotificationResponse_OK, eNotificationResponse_Cancel});
        else
            set({"Cancel", "OK"}, {eNotificationResponse_Cancel, eNotificationResponse_OK});
        break;
    case eNotificationButtons_YesNo:
        if (first)
            set({"Yes", "No"}, {eNotificationResponse_Yes, eNotificationResponse_No});
        else
            set({"No", "Yes"}, {eNotificationResponse_No, eNotificationResponse_Yes});
        break;
    case eNotificationButtons_YesNoCancel:
        // Both default bits set, or neither, fall through to the last branch, which puts Cancel
        // first.
        if (defaults == eNotificationDefault_First)
            set({"Yes", "No", "Cancel"},
                {eNotificationResponse_Yes, eNotificationResponse_No, eNotificationResponse_Cancel});
        else if (defaults == eNotificationDefault_Second)
            set({"No", "Yes", "Cancel"},
                {eNotificationResponse_No, eNotificationResponse_Yes, eNotificationResponse_Cancel});
        else
            set({"Cancel", "No", "Yes"},
                {eNotificationResponse_Cancel, eNotificationResponse_No, eNotificationResponse_Yes});
        break;
    // This set has one fixed order, whatever default bits are given.
    case eNotificationButtons_RetryIgnoreAbort:
        set({"Retry", "Ignore", "Abort"},
            {eNotificationResponse_Retry, eNotificationResponse_Ignore, eNotificationResponse_Abort});
        break;
    // An unknown button kind adds no buttons and no answers.
    default:
        break;
    }
}

} // namespace

void VSystem::GetProcessList(std::vector<int>& pids) {
    XPosixProcesses::ListProcesses(pids);
}

// Answers true whenever the lookup itself succeeds, even when no process was found; name is left
// untouched in that case.
bool VSystem::GetProcessName(int pid, VString& name) {
    std::string shortName;
    bool found = false;
    if (!XPosixProcesses::ReadProcessName(pid, shortName, found)) return false;
    if (found) name.FromBlock(shortName.data(), shortName.size(), VTC_UTF_8);
    return true;
}

bool VSystem::GetProcessPath(int pid, VString& path) {
    std::string target;
    if (!XPosixProcesses::ReadProcessPath(pid, target)) return false;
    PosixBytesToText(target.data(), target.size(), path);
    return true;
}

// Requiring a positive pid keeps kill from signalling a process group (0) or every process it may
// (-1).
bool VSystem::KillProcess(int pid) {
    return pid > 0 && kill(pid, SIGKILL) == 0;
}

bool VSystem::WaitForProcess(int pid, int wait, EWFP_Reason* reason) {
    // si_pid starts at 0 because, with WNOHANG, waitid can succeed without a child having exited
    // and leaves si_pid at 0, which is how the running case is told apart below.
    siginfo_t info{};
    info.si_pid = 0;
    // A negative wait blocks until the child exits; any other value polls once. WEXITED reaps the
    // child when it has ended.
    int options = wait < 0 ? WEXITED : WEXITED | WNOHANG;
    int result;
    do {
        // Retried while a signal interrupts the call.
        result = waitid(P_PID, id_t(pid), &info, options);
    } while (result != 0 && errno == EINTR);
    if (result == 0 && info.si_pid == pid) return true;
    // Only a still-running child or a pid that is not this process's child sets a reason.
    if (reason != nullptr) {
        if (result == 0)
            *reason = eWFP_StillRunning;
        else if (errno == ECHILD)
            *reason = eWFP_NotAChild;
    }
    return false;
}

bool VSystem::DisplayNotification(const VString& title, const VString& message, uint32 flags,
                                  ENotificationResponse* response) {
    VAlert alert;
    alert.title = title;
    alert.message = message;
    alert.caution = (flags & eNotificationLevel_Caution) != 0;
    // Asking for a response is what makes the alert wait for an answer.
    alert.wait = response != nullptr;
    ChooseButtons(flags, alert);
    ENotificationResponse answer = eNotificationResponse_None;
    IAlertPresenter* presenter = IAlertPresenter::RetainCurrent();
    // With no presenter, nothing is shown and the response stays eNotificationResponse_None.
    bool shown = presenter != nullptr && presenter->Present(alert, answer);
    ReleaseRefCountable(&presenter);
    if (response != nullptr) *response = answer;
    return shown;
}

void VSystem::CancelAllPendingUserNotifications() {
    IAlertPresenter* presenter = IAlertPresenter::RetainCurrent();
    if (presenter != nullptr) presenter->CancelPending();
    ReleaseRefCountable(&presenter);
}

} // namespace vela
