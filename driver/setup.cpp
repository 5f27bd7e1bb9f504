// Installs the evaluation boards' USB driver: identifies the system, prepares the process token,
// then either leads the user through the New Hardware Wizard (Windows 9x family) or runs the
// driver vendor's installer and waits for it.
#include "driver/setup.h"

#include <windows.h>
#include <shellapi.h>

#include "common/dispatching_wait.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/privileges.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "driver/cleanup.h"
#include "shell/registry.h"


namespace {
// Module state: filled by DriverSetup and kept for the rest of the run.
HWND OwnerWindow;
char DriverDir[MAX_PATH];
int OsVersion;
bool RunsOn64BitWindows;

const int OsVersionWin95 = 0x400;
const int OsVersionWin98 = 0x40A;
const int OsVersionWinMe = 0x45A;
const int OsVersionWin2000 = 0x500;

const char SetupCaption[] = "Driver Installation";
const char Win98Caption[] = "Driver Install Win98";

const char UnplugText[] =
    "If the device is plugged in, please unplug it now and CANCEL any\n"
    "ongoing Hardware Wizard installation of the device before proceeding.";

const char SuccessText[] =
    "The driver has been successfully installed.\n\n"
    "If the New Hardware Wizard appears when you plug in the device,\n"
    "choose the option labeled \"Install the Software automatically\"\n"
    "and follow the instructions on the screen.";

const char FirstPlugInText[] =
    "Please plugin the device. When the New Hardware Wizard appears\n"
    "choose the recommended option: Search for the best driver for the device.\n\n"
    "After the Wizard completes the installation, click OK to continue.\n\n"
    "If the Wizard does not appear or you encounter some other problem,\n"
    "click Cancel to terminate installation\n";

const char RepeatedPlugInText[] =
    "Driver installation has not been completed.\n\n"
    "Please plugin the device. When the New Hardware Wizard appears\n"
    "choose the recommended option: Search for the best driver for the device.\n\n"
    "After the Wizard completes the installation, click OK to continue.\n\n"
    "If the Wizard does not appear or you encounter some other problem,\n"
    "click Cancel to terminate installation.\n";

const char WizardAdviceText[] =
    "NOTE: There is a known problem with Windows 98 USB driver\n"
    "installation which causes the \"Wizard\" to loose its magic\n"
    "and its cool and get confused if the device was plugged in\n"
    "at an earlier time, before the driver files were in place,\n"
    "and was therefore unable to locate them.\n\n"
    "If the Wizard does not appear when the device is plugged in,\n"
    " or is claiming that it is unable to copy files for the device,\n"
    "or is asking that you insert a diskette with the driver files,\n"
    "the problem can probably be corrected by taking the following\n"
    "steps:\n\n"
    "           1. Unplug the device from the USB cable.\n"
    "           2. Cancel the ongoing Wizard session.\n"
    "           3. Reboot the computer.\n"
    "           4. Rerun this installation program.\n"
    "           5. Do not plug in the device until asked to\n"
    "                do so by this program.\n\n"
    "Good luck!\n";

const char WizardSearchKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SysDM";
const DWORD WizardSearchFlags = 8;
// The driver package writes this key when it has been installed; the legacy cleanup removes it.
const char InstalledDriverMarkerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
const DWORD WizardPollPauseMs = 300;

typedef BOOL(WINAPI* IsWow64ProcessFunction)(HANDLE, PBOOL);

bool IsWindows9xVersion(int version)
{
    return version == OsVersionWin95 || version == OsVersionWin98 || version == OsVersionWinMe;
}

const char* const DriverPrivileges[] = {"SeLoadDriverPrivilege", "SeTakeOwnershipPrivilege", "SeSecurityPrivilege"};

void EnableDriverPrivileges()
{
    // Each failure is traced; setup goes on without the privilege.
    for (const char* name : DriverPrivileges)
        (void)EnablePrivilege(name);
}

int InstalledDriverMarkerExists()
{
    HKEY key;
    int exists = OpenRegKey(HKEY_LOCAL_MACHINE, InstalledDriverMarkerKey, KEY_READ, &key);
    if (exists)
        RegCloseKey(key);
    return exists;
}

// The codes with which Windows Installer, and the driver installers that follow it, report
// "installed, restart needed" and "installed, restart started".
bool ReportsRestart(DWORD exitCode)
{
    return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED || exitCode == ERROR_SUCCESS_REBOOT_INITIATED;
}

// An empty DriverDir (one that did not fit) must not turn into a path at the drive's root.
int BuildVendorInstallerPath(char* path, size_t pathSize)
{
    return DriverDir[0] != '\0' && JoinPath(path, pathSize, DriverDir, "\\") &&
           JoinPath(path, pathSize, path, VendorInstallerName);
}

}  // namespace

int OsVersionFrom(BOOL ok, const OSVERSIONINFOA& info)
{
    if (!ok)
        return -1;
    DWORD major = info.dwMajorVersion;
    // NT 4.0 must not be mistaken for Windows 95, which also reports 4.0.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && major == 4)
        major = 2;
    return (int)(major * 256 + info.dwMinorVersion);
}

int GetOsVersion()
{
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    BOOL ok = GetVersionExA(&info);
    return OsVersionFrom(ok, info);
}

bool Is64BitWindows()
{
    FARPROC found = GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process");
    if (!found)
        return false;
    IsWow64ProcessFunction isWow64Process =
        reinterpret_cast<IsWow64ProcessFunction>(reinterpret_cast<void*>(found));
    BOOL wow64 = FALSE;
    isWow64Process(GetCurrentProcess(), &wow64);
    return wow64 != FALSE;
}

int EnablePrivilege(const char* name)
{
    HANDLE token;
    BOOL opened = OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token);
    if (!opened) {
        Trace("Cant open process token, 0x%x\n", (unsigned)opened);
        return 0;
    }
    TOKEN_PRIVILEGES privileges;
    ZeroMemory(&privileges, sizeof privileges);
    BOOL found = LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid);
    if (!found) {
        Trace("Cant read priviledge, 0x%x\n", (unsigned)found);
        CloseHandle(token);
        return 0;
    }
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds even when the token lacks the privilege; only the error code tells.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
    DWORD error = GetLastError();
    CloseHandle(token);
    if (error != ERROR_SUCCESS) {
        Trace("Cant adjust priviledge, 0x%x\n", (unsigned)error);
        return 0;
    }
    return 1;
}

int WriteRegDword(HKEY root, const char* subkey, const char* name, DWORD number)
{
    HKEY key;
    if (!OpenRegKey(root, subkey, KEY_SET_VALUE, &key))
        return 0;
    LONG written = RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&number, sizeof number);
    RegCloseKey(key);
    return written == ERROR_SUCCESS;
}

int RunProgram(const char* file, const char* parameters, HWND owner, DWORD* exitCode)
{
    SHELLEXECUTEINFOA execute;
    ZeroMemory(&execute, sizeof execute);
    execute.cbSize = sizeof execute;
    // Silent, a file that cannot be started must not raise the shell's own error box.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | (SilentRun ? SEE_MASK_FLAG_NO_UI : 0);
    execute.hwnd = owner;
    execute.lpVerb = "open";
    execute.lpFile = file;
    execute.lpParameters = parameters ? parameters : "";
    execute.lpDirectory = NULL;
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&execute))
        return 0;
    // A launch that hands back no process cannot be waited for: a failure too.
    if (!execute.hProcess)
        return 0;
    DWORD waited = WaitDispatchingMessages(execute.hProcess);
    // A process that has just been waited for answers; should it not, its code reads as still running.
    if (waited == WAIT_OBJECT_0 && exitCode && !GetExitCodeProcess(execute.hProcess, exitCode))
        *exitCode = STILL_ACTIVE;
    CloseHandle(execute.hProcess);
    return waited == WAIT_OBJECT_0;
}

int RunCdmInstaller()
{
    Trace("\nInstalling via CDM DRIVER...");
    char installer[MAX_PATH];
    DWORD exitCode = 0;
    // Arguments cut short could mean anything to the vendor's installer: a value that filled
    // its copy (command_line.h) is too long, and the installer is not started with it.
    bool argumentsWhole = !DriverArguments || lstrlenA(DriverArguments) < MAX_PATH;
    if (!argumentsWhole)
        Trace("***the driver arguments are too long!\n");
    if (argumentsWhole && BuildVendorInstallerPath(installer, sizeof installer) &&
        RunProgram(installer, DriverArguments, OwnerWindow, &exitCode)) {
        Trace("CDM installer AOK!\n");
        // Vendor installers report success in several ways, so an installer that ran and ended
        // has done its part whatever its code; only a restart it asks for is passed on.
        Trace("CDM installer exit code %lu (0x%lx)\n", exitCode, exitCode);
        return ReportsRestart(exitCode) ? DRIVER_RESTART_NEEDED : 1;
    }
    Trace("***error running CDM installer!\n");
    return 0;
}

int InstallDriverWin9x()
{
    if (SilentRun) {
        Trace("\n***silent run: the New Hardware Wizard needs a person at the board!\n");
        return 0;
    }
    RemoveLegacyDriver();
    // Without the wizard's key nothing is written; the wizard then searches where it likes.
    (void)WriteRegString(HKEY_LOCAL_MACHINE, WizardSearchKey, "SearchLocation", DriverDir);
    (void)WriteRegDword(HKEY_LOCAL_MACHINE, WizardSearchKey, "SearchFlags", WizardSearchFlags);

    int answer = MessageBoxA(OwnerWindow, FirstPlugInText, Win98Caption, MB_TASKMODAL | MB_OKCANCEL);
    while (answer == IDOK && !InstalledDriverMarkerExists()) {
        Sleep(WizardPollPauseMs);
        answer = MessageBoxA(OwnerWindow, RepeatedPlugInText, Win98Caption,
                             MB_TASKMODAL | MB_ICONWARNING | MB_OKCANCEL);
    }
    // Asked again after Cancel too: the wizard may have finished after all.
    if (InstalledDriverMarkerExists())
        return 1;
    MessageBoxA(OwnerWindow, WizardAdviceText, Win98Caption, MB_TASKMODAL | MB_ICONERROR);
    return 0;
}

namespace {
// The prompt, the road and the outcome box, once the token is prepared.
int InstallOnRoad(HWND owner)
{
    // A silent run has nobody to unplug the board or to read the outcome.
    if (!SilentRun && MessageBoxA(owner, UnplugText, SetupCaption, MB_TASKMODAL | MB_OKCANCEL) == IDCANCEL)
        return 1;
    int result = IsWindows9xVersion(OsVersion) ? InstallDriverWin9x() : RunCdmInstaller();
    if (result && !SilentRun)
        MessageBoxA(owner, SuccessText, SetupCaption, MB_TASKMODAL);
    return result;
}
}  // namespace

// Everything after identifying the system, for a given OsVersion (a failed identification too).
int DriverSetupOnVersion(HWND owner, const char* driverDir, int osVersion)
{
    OwnerWindow = owner;
    // A directory that does not fit leaves DriverDir empty, which the vendor road refuses.
    (void)CopyPath(DriverDir, sizeof DriverDir, driverDir);
    OsVersion = osVersion;
    RunsOn64BitWindows = Is64BitWindows();
    Trace("\nOS VERSION %x, %d bits\n\n", (unsigned)OsVersion, RunsOn64BitWindows ? 64 : 32);

    PrivilegeStates before = {};
    if (OsVersion >= OsVersionWin2000) {
        // Not recorded, not given back: the privileges are then switched on all the same.
        (void)SavePrivilegeStates(DriverPrivileges, sizeof DriverPrivileges / sizeof DriverPrivileges[0], &before);
        EnableDriverPrivileges();
    }
    ReportAccessToken();
    int result = InstallOnRoad(owner);
    // The vendor installer has inherited them; the application started at the end, and anything
    // else this process starts, must not.
    if (!RestorePrivilegeStates(&before))
        Trace("Could not give back the driver privileges\n");
    return result;
}

int DriverSetup(HWND owner, const char* driverDir)
{
    return DriverSetupOnVersion(owner, driverDir, GetOsVersion());
}
