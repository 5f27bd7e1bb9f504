#include "launch.h"

#include <windows.h>

#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/system_function.h"
#include "common/trace.h"

namespace {
typedef BOOL(WINAPI* CreateProcessWithTokenFunction)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// What a primary token needs to start a process through the secondary logon service.
const DWORD StartingTokenRights =
    TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// The application's full path and its folder, and the command line it always had, as the
// wide strings CreateProcessWithTokenW takes.
struct WideLaunch {
    WCHAR program[MAX_PATH];
    WCHAR folder[MAX_PATH];
    WCHAR commandLine[sizeof ApplicationName];
};

bool ToWide(const char* text, WCHAR* wide, int size)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, size) != 0;
}

// A primary token copied from the desktop shell's process; NULL when there is none to take,
// with the reason in the trace.
HANDLE ShellToken()
{
    HWND shell = GetShellWindow();
    if (!shell) {
        Trace("\nNo desktop shell to take the user's rights from: ");
        return NULL;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(shell, &processId);
    HANDLE process = processId ? OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId) : NULL;
    HANDLE token = NULL;
    HANDLE primary = NULL;
    // A failure at any step leaves primary NULL, and its error for the trace.
    if (process && OpenProcessToken(process, TOKEN_DUPLICATE, &token))
        (void)DuplicateTokenEx(token, StartingTokenRights, NULL, SecurityImpersonation, TokenPrimary, &primary);
    DWORD error = GetLastError();
    if (token)
        CloseHandle(token);
    if (process)
        CloseHandle(process);
    if (!primary)
        Trace("\nThe desktop shell's rights cannot be had (error %lu): ", error);
    return primary;
}

// Starts the application with the desktop shell's token; false, with the reason in the trace,
// when that cannot be done.
bool StartAsDesktopUser(const char* program, CreateProcessWithTokenFunction createWithToken)
{
    WideLaunch wide;
    if (!ToWide(program, wide.program, MAX_PATH) || !ToWide(InstallDir, wide.folder, MAX_PATH) ||
        !ToWide(ApplicationName, wide.commandLine, sizeof ApplicationName)) {
        Trace("\nThe application's path cannot be passed on: ");
        return false;
    }
    HANDLE token = ShellToken();
    if (!token)
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = createWithToken(token, 0, wide.program, wide.commandLine, 0, NULL, wide.folder, &startup, &process);
    DWORD error = GetLastError();
    CloseHandle(token);
    if (!started) {
        Trace("\nThe application cannot be started with the desktop user's rights (error %lu): ", error);
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// How the application was always started: with this process's token, which is elevated.
void StartAsInstaller(const char* program)
{
    char commandLine[sizeof ApplicationName];
    (void)CopyPath(commandLine, sizeof commandLine, ApplicationName);  // sized to fit
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(program, commandLine, NULL, NULL, FALSE, 0, NULL, InstallDir, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
}  // namespace

void LaunchApplication()
{
    char program[MAX_PATH];
    if (!JoinPath(program, sizeof program, InstallDir, ApplicationName))
        return;  // InstallDir was checked to leave room for it
    // Looked up: Windows XP has no such call, and no elevation to give up.
    CreateProcessWithTokenFunction createWithToken =
        SystemFunction<CreateProcessWithTokenFunction>("advapi32.dll", "CreateProcessWithTokenW");
    if (!createWithToken)
        Trace("\nNo CreateProcessWithTokenW on this system: ");
    if (createWithToken && StartAsDesktopUser(program, createWithToken))
        return;
    Trace("wavelo.exe starts with the installer's rights\n");
    StartAsInstaller(program);
}
