// The application started at the end of a dialog run: with the desktop shell's token where
// there is a shell, with the installer's own as before where there is none to take. This test
// program stands in for the shell (its window is the shell window, its token the desktop
// user's); a child process stands in for the installer, its calls hooked to show which way the
// application was started and with which token. (Wine's CreateProcessWithTokenW starts the
// program with the caller's token, so the token is read where it is handed over.)
#include <doctest/doctest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/process_state.h"
#include "installer/launch.h"
#include "support/child_case.h"
#include "support/import_hook.h"
#include "support/stand_in_shell.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wine_paths.h"

namespace {
// Switched on in the shell's token, off in the installer's: it tells the two apart.
const char MarkerPrivilege[] = "SeCreateGlobalPrivilege";
const char FallbackEnd[] = "wavelo.exe starts with the installer's rights\n";

typedef BOOL(WINAPI* CreateProcessWithTokenFunction)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);
typedef FARPROC(WINAPI* GetProcAddressFunction)(HMODULE, LPCSTR);
typedef BOOL(WINAPI* CreateProcessFunction)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                             LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION);

// The child's record: each start, and whether the token handed over was the shell's.
std::string Fault;
int TokenStarts, InstallerStarts;
bool ShellsToken;
HANDLE Started;  // the application's process, waited for before the child ends
GetProcAddressFunction RealGetProcAddress;
CreateProcessFunction RealCreateProcessA;

std::string Environment(const char* name)
{
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value) : std::string();
}

bool PrivilegeEnabled(HANDLE token, const char* name)
{
    union {
        TOKEN_PRIVILEGES list;
        BYTE bytes[4096];
    } held;
    DWORD size = 0;
    LUID luid;
    if (!LookupPrivilegeValueA(NULL, name, &luid) || !GetTokenInformation(token, TokenPrivileges, &held, sizeof held, &size))
        return false;
    for (DWORD i = 0; i < held.list.PrivilegeCount; i++)
        if (held.list.Privileges[i].Luid.LowPart == luid.LowPart && held.list.Privileges[i].Luid.HighPart == luid.HighPart)
            return (held.list.Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

bool SetOwnPrivilege(const char* name, bool enabled)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    bool set = LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid) &&
               AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL) && GetLastError() == ERROR_SUCCESS &&
               PrivilegeEnabled(token, name) == enabled;
    CloseHandle(token);
    return set;
}

void KeepStarted(const PROCESS_INFORMATION* process)
{
    DuplicateHandle(GetCurrentProcess(), process->hProcess, GetCurrentProcess(), &Started, SYNCHRONIZE, FALSE, 0);
}

BOOL WINAPI RecordingCreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR program, LPWSTR commandLine,
                                             DWORD flags, LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                             LPPROCESS_INFORMATION process)
{
    TokenStarts++;
    ShellsToken = PrivilegeEnabled(token, MarkerPrivilege);
    if (Fault == "start") {
        SetLastError(ERROR_SERVICE_DISABLED);  // the secondary logon service switched off
        return FALSE;
    }
    CreateProcessWithTokenFunction real = reinterpret_cast<CreateProcessWithTokenFunction>(
        reinterpret_cast<void*>(RealGetProcAddress(GetModuleHandleA("advapi32.dll"), "CreateProcessWithTokenW")));
    BOOL started = real(token, logonFlags, program, commandLine, flags, environment, folder, startup, process);
    if (started)
        KeepStarted(process);
    return started;
}

FARPROC WINAPI StandInGetProcAddress(HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0 && strcmp(name, "CreateProcessWithTokenW") == 0)
        return Fault == "xp" ? NULL : reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingCreateProcessWithTokenW));
    return RealGetProcAddress(module, name);
}

BOOL WINAPI RecordingCreateProcessA(LPCSTR program, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                                    LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags, LPVOID environment,
                                    LPCSTR folder, LPSTARTUPINFOA startup, LPPROCESS_INFORMATION process)
{
    InstallerStarts++;
    BOOL started = RealCreateProcessA(program, commandLine, processSecurity, threadSecurity, inherit, flags,
                                      environment, folder, startup, process);
    if (started)
        KeepStarted(process);
    return started;
}

BOOL WINAPI DeniedOpenProcessToken(HANDLE, DWORD, PHANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

TEST_CASE("child: the application launched" * doctest::skip())
{
    Fault = Environment("WAVELO_LAUNCH_FAULT");
    std::string dir = Environment("WAVELO_LAUNCH_DIR");
    REQUIRE(!dir.empty());
    REQUIRE(SetOwnPrivilege(MarkerPrivilege, false));
    void* getProcAddress = ReplaceImport("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&StandInGetProcAddress));
    void* createProcess = ReplaceImport("kernel32.dll", "CreateProcessA", reinterpret_cast<void*>(&RecordingCreateProcessA));
    REQUIRE(getProcAddress != nullptr);
    REQUIRE(createProcess != nullptr);
    RealGetProcAddress = reinterpret_cast<GetProcAddressFunction>(getProcAddress);
    RealCreateProcessA = reinterpret_cast<CreateProcessFunction>(createProcess);
    if (Fault == "token")
        REQUIRE(ReplaceImport("advapi32.dll", "OpenProcessToken", reinterpret_cast<void*>(&DeniedOpenProcessToken)) != nullptr);
    lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
    TraceCapture capture;
    LaunchApplication();
    std::string trace = capture.Stop();
    REQUIRE(Started != NULL);
    CHECK(WaitForSingleObject(Started, 60000) == WAIT_OBJECT_0);
    printf("starts: with a token %d, the shell's %d, with the installer's %d\n", TokenStarts, ShellsToken ? 1 : 0,
           InstallerStarts);
    fputs(("trace[" + trace + "]\n").c_str(), stdout);
    fflush(stdout);
}

TEST_CASE("the application starts with the desktop shell's token; without one to take, as before")
{
    std::string dir = MakeTempDir("launch");
    REQUIRE(CopyFileA((WinePathFromEnv("WAVELO_BUILD_DIR") + "\\sample\\wavelo.exe").c_str(), (dir + "wavelo.exe").c_str(),
                      FALSE));
    REQUIRE(SetOwnPrivilege(MarkerPrivilege, true));
    struct Case {
        const char* name;
        bool shell;
        const char* fault;
        const char* starts;
        std::string trace;
    };
    const Case cases[] = {
        {"a desktop shell", true, "", "with a token 1, the shell's 1, with the installer's 0", ""},
        {"no desktop shell", false, "", "with a token 0, the shell's 0, with the installer's 1",
         std::string("\nNo desktop shell to take the user's rights from: ") + FallbackEnd},
        {"a shell whose token cannot be had", true, "token", "with a token 0, the shell's 0, with the installer's 1",
         std::string("\nThe desktop shell's rights cannot be had (error 5): ") + FallbackEnd},
        {"a system without CreateProcessWithTokenW, as Windows XP", true, "xp",
         "with a token 0, the shell's 0, with the installer's 1",
         std::string("\nNo CreateProcessWithTokenW on this system: ") + FallbackEnd},
        {"a start with the shell's token that fails", true, "start",
         "with a token 1, the shell's 1, with the installer's 1",
         std::string("\nThe application cannot be started with the desktop user's rights (error 1058): ") + FallbackEnd},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        DeleteFileA((dir + "wavelo-started.txt").c_str());
        SetEnvironmentVariableA("WAVELO_LAUNCH_DIR", dir.c_str());
        SetEnvironmentVariableA("WAVELO_LAUNCH_FAULT", c.fault);
        std::string log = dir + "..\\launch-child.log";
        DWORD exitCode;
        {
            StandInShell shell(c.shell);
            exitCode = RunCaseInChild(ThisProgramPath(), "child: the application launched", log, 120000);
        }
        std::string output = ReadTextModeFile(log);
        INFO("child:\n" << output);
        CHECK(exitCode == 0);
        size_t at = output.find("starts: ");
        REQUIRE(at != std::string::npos);
        CHECK(output.substr(at + 8, output.find('\n', at) - at - 8) == std::string(c.starts));
        at = output.find("trace[");
        REQUIRE(at != std::string::npos);
        CHECK(output.substr(at + 6, output.find("]\n", at) - at - 6) == c.trace);
        // Started as always: in the installation directory, by its bare name.
        std::string marker = ReadTextModeFile(dir + "wavelo-started.txt");
        CHECK(marker.find("wavelo.exe\n" + dir.substr(0, dir.size() - 1) + "\n") == 0);
        DeleteFileA(log.c_str());
    }
    RemoveTree(dir);
}
