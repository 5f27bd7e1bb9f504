#include "uninstall_run.h"

#include <windows.h>

#include "common/directory_safety.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "command_line.h"
#include "install_dir.h"
#include "resources/resource.h"
#include "sequence.h"
#include "shell/earlier_installation.h"
#include "single_run.h"
#include "trace_log.h"
#include "transaction/recovery.h"
#include "uninstall_sequence.h"

namespace {
const char UninstallCaption[] = "Wavelo Uninstall";
const char ConfirmRemoval[] = "\nRemove Wavelo and the files it installed from\n\n";
const char ConfirmRemovalEnd[] = "?\n\nFiles you changed or added stay. The USB driver stays installed.";
const char UninstallWithoutLog[] = "\n\nUninstall without a log?";
const char NothingInstalled[] = "\n\nWavelo is not installed on this computer.";
const char DirectoryRefused[] = "\n\nThe installation directory cannot be used:\n\n";
// The status dialog's last words, by UninstallOutcome.
const char* const UninstallMessages[] = {
    "\n\n\nWavelo has been removed.",
    "\n\nWavelo has been removed.\nA file in use is deleted when Windows restarts.",
    NothingInstalled,
    "\nWavelo could not be removed: a file of it is in use\nor cannot be changed. "
    "Nothing has been changed.\nPlease close Wavelo and try again.",
    "\n\nWavelo could not be removed: its directory\ncannot be protected from other users.",
};

// Finds the installation to remove into InstallDir: /D=, or the one the uninstall entry names.
// Whatever a run that did not end left behind is mended first, so that an uninstall killed
// after its manifest copy went is found again. UNINSTALL_REMOVED when there is one to remove.
UninstallOutcome FindInstallation(DirectoryRefusal* refusal)
{
    RecoverRecordedRuns("");
    char earlier[MAX_PATH];
    const char* text = DirectoryArgument ? DirectoryArgument : FindEarlierInstallation(earlier) ? earlier : NULL;
    refusal->folder[0] = '\0';
    refusal->reason = "";
    if (!text) {
        Trace("No installation of Wavelo to remove\n");
        return UNINSTALL_NOT_INSTALLED;
    }
    // An empty or blank text is the drive's root, which the judgement refuses.
    if (!ReadInstallDir(text)) {
        (void)CopyPath(refusal->folder, sizeof refusal->folder, text);  // cut short, it still names it
        refusal->reason = "too long";
        return UNINSTALL_DIRECTORY_REFUSED;
    }
    return JudgeInstallationDirectory(InstallDir, refusal) ? UNINSTALL_REMOVED : UNINSTALL_DIRECTORY_REFUSED;
}

bool Confirmed()
{
    char text[sizeof ConfirmRemoval + MAX_PATH + sizeof ConfirmRemovalEnd];
    // The parts fit the buffer together.
    (void)(JoinPath(text, sizeof text, ConfirmRemoval, InstallDir) && JoinPath(text, sizeof text, text, ConfirmRemovalEnd));
    return MessageBoxA(NULL, text, UninstallCaption, MB_TASKMODAL | MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

void ShowRefusal(UninstallOutcome outcome, const DirectoryRefusal& refusal)
{
    char text[512];  // the texts, a folder of MAX_PATH and a reason of one line
    if (outcome == UNINSTALL_NOT_INSTALLED)
        (void)CopyPath(text, sizeof text, NothingInstalled);  // a constant that fits
    else  // each part fits; should one not, the box still says that the directory is refused
        (void)(JoinPath(text, sizeof text, DirectoryRefused, refusal.folder) && JoinPath(text, sizeof text, text, "\n") &&
               JoinPath(text, sizeof text, text, refusal.reason));
    MessageBoxA(NULL, text, UninstallCaption, MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
}

INT_PTR CALLBACK UninstallStatusProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND || LOWORD(wParam) != IDC_STATUS_OK)
        return FALSE;
    DestroyWindow(window);
    PostQuitMessage(0);
    return TRUE;
}

// The status dialog during the removal, then its outcome with OK, which ends the program.
void RemoveWithStatusDialog()
{
    StatusDialog = CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_STATUS), NULL, UninstallStatusProc, 0);
    if (!StatusDialog)
        return;
    SetWindowTextA(StatusDialog, UninstallCaption);
    ShowWindow(GetDlgItem(StatusDialog, IDC_PROGRESS), SW_HIDE);  // a removal measures no progress
    ShowWindow(StatusDialog, SW_SHOW);
    UpdateWindow(StatusDialog);
    UninstallOutcome outcome = UninstallSequence();
    ReleaseInstallationLock();
    SetDlgItemTextA(StatusDialog, IDC_STATUS_TEXT, UninstallMessages[outcome]);
    HWND ok = GetDlgItem(StatusDialog, IDC_STATUS_OK);
    ShowWindow(ok, SW_SHOW);
    SendMessageA(StatusDialog, WM_NEXTDLGCTL, (WPARAM)ok, TRUE);
    MSG message = {};
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        if (IsDialogMessageA(StatusDialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
}  // namespace

int UninstallSilently()
{
    // The lock first: a second run writes nothing, not even a log (which may be the first's).
    if (!TakeInstallationLock())
        return SILENT_EXIT_ANOTHER_RUN;
    if (!StartTraceLog(UninstallWithoutLog))
        return SILENT_EXIT_FATAL;
    DirectoryRefusal refusal;  // the trace says where and why
    UninstallOutcome found = FindInstallation(&refusal);
    return UninstallExitCode(found == UNINSTALL_REMOVED ? UninstallSequence() : found);
}

int UninstallWithDialogs()
{
    if (!TakeInstallationLock()) {
        MessageBoxA(NULL, AnotherInstallation, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
        return 0;
    }
    DirectoryRefusal refusal;
    UninstallOutcome found = StartTraceLog(UninstallWithoutLog) ? FindInstallation(&refusal) : UNINSTALL_FAILED;
    if (found == UNINSTALL_NOT_INSTALLED || found == UNINSTALL_DIRECTORY_REFUSED)
        ShowRefusal(found, refusal);
    if (found == UNINSTALL_REMOVED && Confirmed())
        RemoveWithStatusDialog();
    ReleaseInstallationLock();
    return 0;
}
