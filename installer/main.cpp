// Entry point, the installation dialog and the status dialog.
#include <windows.h>
#include <shlobj.h>

#include "common/directories.h"
#include "common/directory_safety.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "command_line.h"
#include "disk_space.h"
#include "dll_search.h"
#include "install_dir.h"
#include "launch.h"
#include "main.h"
#include "resources/resource.h"
#include "shell/earlier_installation.h"
#include "sequence.h"
#include "single_run.h"
#include "trace_log.h"
#include "uninstall_run.h"

extern const char LicenceText[];

HINSTANCE AppInstance;
HWND MainDialog;
HWND StatusDialog;
char InstallDir[MAX_PATH];

namespace {
const char DialogCaption[] = "Wavelo Installation";
const char DefaultInstallDir[] = "C:\\Program Files\\KRD\\Wavelo";
const char VersionLabel[] = "Wavelo XD Z92";
const char ExistingDirectoryWarning[] =
    "\n\n\nWarning, the specified directory already exists.\nInstallation may cause existing files to be "
    "destroyed.\n\nAre you sure you want to proceed?";
const char DirectoryTooLong[] =
    "\n\nThe installation directory name is too long.\nPlease choose a shorter directory.";
const char DirectoryUnprotectable[] = "\n\nThe installation directory cannot be protected from other users:\n\n";
const char ChooseAnotherDirectory[] = ".\n\nPlease choose another directory.";
const char InstallWithoutLog[] = "\n\nInstall without a log?";
const int DirectoryControls[] = {IDC_DIRECTORY, IDC_INSTALL_NOW, IDC_BROWSE};

void InitCommonControlsFromSystem()
{
    HMODULE comctl32 = LoadCommonControls();
    FARPROC init = comctl32 ? GetProcAddress(comctl32, MAKEINTRESOURCEA(17)) : NULL;
    if (init)
        reinterpret_cast<void(WINAPI*)()>(reinterpret_cast<void*>(init))();
}

void EnableDirectoryControls(HWND window, BOOL enable)
{
    for (int id : DirectoryControls)
        EnableWindow(GetDlgItem(window, id), enable);
}

void EndProgram()
{
    DestroyWindow(MainDialog);
    PostQuitMessage(0);
}

void ShowOutcome()
{
    unsigned index = OutcomeCode & 0xFF;
    if (index >= sizeof OutcomeMessages / sizeof OutcomeMessages[0])
        index = OUTCOME_FATAL & 0xFF;
    SetDlgItemTextA(StatusDialog, IDC_STATUS_TEXT, OutcomeMessages[index]);
    HWND ok = GetDlgItem(StatusDialog, IDC_STATUS_OK);
    ShowWindow(ok, SW_SHOW);
    // The only thing left to do: Enter and the space bar press it.
    SendMessageA(StatusDialog, WM_NEXTDLGCTL, (WPARAM)ok, TRUE);
}

// Says what the drive lacks; 0 when the payload does not fit.
int CheckDiskSpace(HWND window)
{
    DiskSpace space;
    if (EnoughDiskSpace(InstallDir, &space))
        return 1;
    char needed[40], available[40], text[200] = "\n\nThere is not enough free space on the drive.\n\nSpace needed:\t";
    FormatKilobytes(space.needed, needed, sizeof needed);
    FormatKilobytes(space.free, available, sizeof available);
    // Texts of known lengths in a buffer that holds them all.
    (void)(JoinPath(text, sizeof text, text, needed) && JoinPath(text, sizeof text, text, "\nSpace free:\t") &&
           JoinPath(text, sizeof text, text, available) &&
           JoinPath(text, sizeof text, text, "\n\nPlease free some space or choose another directory."));
    MessageBoxA(window, text, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
    return 0;
}

// Runs check (JudgeInstallationDirectory, SecureInstallationDirectory) on InstallDir; when it
// refuses, says where and why and takes the user back to the directory field. 0 then.
int CheckDirectory(HWND window, bool (*check)(const char*, DirectoryRefusal*))
{
    DirectoryRefusal refusal;
    if (check(InstallDir, &refusal))
        return 1;
    char text[512];  // the texts, a folder of MAX_PATH and a reason of one line
    // Each part fits; should one not, the box still refuses.
    (void)(JoinPath(text, sizeof text, DirectoryUnprotectable, refusal.folder) &&
           JoinPath(text, sizeof text, text, "\n") && JoinPath(text, sizeof text, text, refusal.reason) &&
           JoinPath(text, sizeof text, text, ChooseAnotherDirectory));
    MessageBoxA(window, text, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
    SendMessageA(window, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(window, IDC_DIRECTORY), TRUE);
    return 0;
}

// What must hold before anything is written: the lock (without it the program ends), the
// space, a directory that no other account can swap (judged before the user is asked about
// an existing one, and again as it is protected), the user's word on an existing directory,
// and its protection. 0 when the installation does not start.
int ReadyToInstall(HWND window)
{
    if (!TakeInstallationLock()) {
        MessageBoxA(window, AnotherInstallation, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
        EndProgram();
        return 0;
    }
    if (CheckDiskSpace(window) && CheckDirectory(window, JudgeInstallationDirectory) &&
        (!PathExists(InstallDir) || MessageBoxA(window, ExistingDirectoryWarning, "Warning",
                                                MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OKCANCEL) != IDCANCEL) &&
        CheckDirectory(window, SecureInstallationDirectory))
        return 1;
    ReleaseInstallationLock();
    return 0;
}

void OnInstallNow(HWND window)
{
    char text[MAX_PATH];  // the field keeps the text as typed
    GetDlgItemTextA(window, IDC_DIRECTORY, text, sizeof text);
    if (!ReadInstallDir(text)) {
        MessageBoxA(window, DirectoryTooLong, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
        return;
    }
    if (!ReadyToInstall(window))
        return;
    ShowWindow(window, SW_HIDE);
    ShowWindow(StatusDialog, SW_SHOW);
    UpdateWindow(StatusDialog);
    (void)InstallSequence();  // its outcome stays in OutcomeCode
    ReleaseInstallationLock();
    if (OutcomeCode != OUTCOME_SUCCESS) {
        ShowOutcome();
        return;
    }
    LaunchApplication();
    EndProgram();
}

bool IsBlankText(const char* text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    return *text == '\0';
}

// The install sequence without a window: the directory from /D=, the earlier installation's or
// the default, used whether or not it exists; the application is not started (it would run as
// the deploying account). Returns the exit code.
int RunSilently()
{
    // The lock first: a second run writes nothing, not even a log (which may be the first's).
    if (!TakeInstallationLock())
        return SILENT_EXIT_ANOTHER_RUN;
    if (!StartTraceLog(InstallWithoutLog))
        return SILENT_EXIT_FATAL;
    // Without /D= an upgrade or a repair stays where the installation is.
    char earlier[MAX_PATH];
    const char* text = DirectoryArgument                  ? DirectoryArgument
                       : FindEarlierInstallation(earlier) ? earlier
                                                          : DefaultInstallDir;
    // Nobody is there to confirm that an empty or blank text meant the root of the drive.
    if (IsBlankText(text) || !ReadInstallDir(text))
        return SILENT_EXIT_CREATE_DIRECTORY;
    DiskSpace space;
    if (!EnoughDiskSpace(InstallDir, &space))
        return SILENT_EXIT_DISK_FULL;
    DirectoryRefusal refusal;  // the trace says where and why
    if (!SecureInstallationDirectory(InstallDir, &refusal))
        return SILENT_EXIT_CREATE_DIRECTORY;
    (void)InstallSequence();  // its outcome stays in OutcomeCode
    return SilentExitCode();
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int showCommand)
{
    RestrictDllSearch();
    AppInstance = instance;
    ReadCommandLine(arguments);
    if (SilentRun) {
        // Nobody would answer the system's boxes: a drive without its medium, a fault.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX | SEM_NOGPFAULTERRORBOX);
        return UninstallRequested ? UninstallSilently() : RunSilently();
    }
    PreloadWindowLibraries();  // before the first window, the log's warning box among them
    if (UninstallRequested) {
        InitCommonControlsFromSystem();  // the status dialog's progress bar
        return UninstallWithDialogs();
    }
    if (!StartTraceLog(InstallWithoutLog))
        return 0;
    InitCommonControlsFromSystem();
    CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_INSTALL), NULL, MainDialogProc, 0);
    ShowWindow(MainDialog, showCommand);
    MSG message = {};
    // GetMessageA returns -1 on an error: that ends the loop too, rather than spinning on it.
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        // The dialogs' keys: Tab and Shift+Tab move, Enter presses the default button, Esc Cancel.
        if (IsDialogMessageA(MainDialog, &message) || IsDialogMessageA(StatusDialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitMainDialog(window);
    case WM_COMMAND:
        return OnMainCommand(window, wParam, lParam);
    default:
        return FALSE;
    }
}

BOOL OnInitMainDialog(HWND window)
{
    MainDialog = window;
    SetWindowTextA(window, DialogCaption);
    HICON icon = LoadIconA(AppInstance, MAKEINTRESOURCEA(IDI_INSTALLER));
    SendMessageA(window, WM_SETICON, ICON_BIG, (LPARAM)icon);
    SendMessageA(window, WM_SETICON, ICON_SMALL, (LPARAM)icon);
    // /D= fills the field unless it is too long for it; else the installation the uninstall
    // entry names, which fits as it was installed there, or the default.
    if ((!DirectoryArgument || !CopyPath(InstallDir, MAX_PATH - 1, DirectoryArgument)) &&
        !FindEarlierInstallation(InstallDir))
        (void)CopyPath(InstallDir, MAX_PATH, DefaultInstallDir);  // a constant that fits
    SetDlgItemTextA(window, IDC_VERSION, VersionLabel);
    SetDlgItemTextA(window, IDC_LICENCE, LicenceText);
    // Typing stops where the appended backslash would no longer fit InstallDir.
    SendDlgItemMessageA(window, IDC_DIRECTORY, EM_LIMITTEXT, MAX_PATH - 2, 0);
    SetDlgItemTextA(window, IDC_DIRECTORY, InstallDir);
    // Enter in the directory field installs, whichever button had the focus before.
    SendMessageA(window, DM_SETDEFID, IDC_INSTALL_NOW, 0);
    StatusDialog = CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_STATUS), window, StatusDialogProc, 0);
    return TRUE;
}

BOOL OnMainCommand(HWND window, WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case IDC_ACCEPT:
        EnableDirectoryControls(window, TRUE);
        return TRUE;
    case IDC_DECLINE:
        EnableDirectoryControls(window, FALSE);
        return TRUE;
    case IDC_BROWSE: {
        char chosen[MAX_PATH] = "";
        BrowseForFolder(window, chosen);
        // Cancelled, the browser leaves the field as the user left it.
        if (chosen[0] != '\0')
            SetDlgItemTextA(window, IDC_DIRECTORY, chosen);
        return TRUE;
    }
    case IDCANCEL:
        EndProgram();
        return TRUE;
    case IDC_INSTALL_NOW:
        OnInstallNow(window);
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK StatusDialogProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_STATUS_OK)
        return OnStatusOk();
    return FALSE;
}

BOOL OnStatusOk()
{
    if (OutcomeCode == OUTCOME_SUCCESS)
        LaunchApplication();
    EndProgram();
    return TRUE;
}

BOOL BrowseForFolder(HWND owner, char* path)
{
    CoInitialize(NULL);
    BROWSEINFOA browse = {};
    browse.hwndOwner = owner;
    browse.lpszTitle = "Choose Project Directory";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&browse);
    if (chosen) {
        SHGetPathFromIDListA(chosen, path);
        IMalloc* allocator = NULL;
        if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
            allocator->Free(chosen);
            allocator->Release();
        }
    }
    CoUninitialize();
    return TRUE;
}
