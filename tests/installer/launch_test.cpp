// The application started at the end of a dialog run, never with the installer's elevated
// rights: with the desktop shell's token where there is a shell, through the shell itself
// (Wine's explorer serves the shell's windows, as Explorer does) where its token cannot be
// had, with the installer's token stripped of every administrator right where there is no
// shell, and not at all when that fails too. This test program stands in for the shell (its
// window is the shell window, its token the desktop user's); a child process stands in for the
// installer, its calls hooked to show which way the application was started and with which
// token. (Wine's CreateProcessWithTokenW starts the program with the caller's token, so that
// token is read where it is handed over; CreateProcessAsUserA gives the program the token.)
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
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
const char NoShell[] = "\nNo desktop shell to take the user's rights from: ";
const char ThroughShell[] = "wavelo.exe starts with the desktop user's rights, through the desktop shell\n";
const char AsNormalUser[] = "wavelo.exe starts with a normal user's rights\n";
// What the child reads in the token of an application started with a normal user's rights:
// Administrators for denying only, no privilege but passing through folders, and the
// integrity level the token was given (Wine keeps its own, so it is read where it is set).
const char NormalUsersToken[] = "Administrators deny-only, privileges: SeChangeNotifyPrivilege, integrity S-1-16-8192";
const char NotStarted[] = "none started, integrity S-1-16-8192";
// The same where the system has no integrity levels (Windows XP): none is set.
const char NormalUsersTokenWithoutLevels[] =
    "Administrators deny-only, privileges: SeChangeNotifyPrivilege, integrity none set";

typedef BOOL(WINAPI* CreateProcessWithTokenFunction)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// The child's record: each start, and what the token handed over was.
std::string Fault;
int TokenStarts, InstallerStarts, NormalUserStarts;
bool ShellsToken;
std::string NormalToken, IntegritySet;
HANDLE Started;  // the application's process where this process started it
decltype(&GetProcAddress) RealGetProcAddress;
decltype(&CreateProcessA) RealCreateProcessA;
decltype(&CreateProcessAsUserA) RealCreateProcessAsUserA;
decltype(&OpenProcessToken) RealOpenProcessToken;
decltype(&SetTokenInformation) RealSetTokenInformation;
decltype(&GetTokenInformation) RealGetTokenInformation;

bool Faulted(const char* fault)
{
    return ("," + Fault + ",").find(std::string(",") + fault + ",") != std::string::npos;
}

std::string Environment(const char* name)
{
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value) : std::string();
}

std::string SidText(PSID sid)
{
    char* text = NULL;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string copy = text;
    LocalFree(text);
    return copy;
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

// How the token holds Administrators, and the names of every privilege it holds at all.
std::string AdministratorsAndPrivileges(HANDLE token)
{
    union {
        TOKEN_GROUPS list;
        BYTE bytes[16384];
    } groups;
    union {
        TOKEN_PRIVILEGES list;
        BYTE bytes[4096];
    } privileges;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenGroups, &groups, sizeof groups, &size) ||
        !GetTokenInformation(token, TokenPrivileges, &privileges, sizeof privileges, &size))
        return "unreadable";
    std::string administrators = "absent";
    for (DWORD i = 0; i < groups.list.GroupCount; i++)
        if (SidText(groups.list.Groups[i].Sid) == "S-1-5-32-544")
            administrators = (groups.list.Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) &&
                                     !(groups.list.Groups[i].Attributes & SE_GROUP_ENABLED)
                                 ? "deny-only"
                                 : "held";
    std::string names;
    for (DWORD i = 0; i < privileges.list.PrivilegeCount; i++) {
        char name[64];
        DWORD length = sizeof name;
        if (LookupPrivilegeNameA(NULL, &privileges.list.Privileges[i].Luid, name, &length))
            names += std::string(names.empty() ? "" : " ") + name;
    }
    return "Administrators " + administrators + ", privileges: " + names;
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
    if (Faulted("start")) {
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
        return Faulted("xp") ? NULL : reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordingCreateProcessWithTokenW));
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

// Starts the application suspended, reads the token it was given, and lets it run.
BOOL WINAPI RecordingCreateProcessAsUserA(HANDLE token, LPCSTR program, LPSTR commandLine,
                                          LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                                          BOOL inherit, DWORD flags, LPVOID environment, LPCSTR folder,
                                          LPSTARTUPINFOA startup, LPPROCESS_INFORMATION process)
{
    NormalUserStarts++;
    if (Faulted("refused")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    BOOL started = RealCreateProcessAsUserA(token, program, commandLine, processSecurity, threadSecurity, inherit,
                                            flags | CREATE_SUSPENDED, environment, folder, startup, process);
    if (!started)
        return FALSE;
    HANDLE given;
    NormalToken = RealOpenProcessToken(process->hProcess, TOKEN_QUERY, &given) ? AdministratorsAndPrivileges(given) : "";
    if (NormalToken.empty())
        NormalToken = "unreadable";
    else
        CloseHandle(given);
    KeepStarted(process);
    ResumeThread(process->hThread);
    return TRUE;
}

BOOL WINAPI RecordingSetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID information, DWORD size)
{
    if (what == TokenIntegrityLevel)
        IntegritySet = SidText(static_cast<TOKEN_MANDATORY_LABEL*>(information)->Label.Sid);
    return RealSetTokenInformation(token, what, information, size);
}

// A token without an integrity level, as Windows XP knows none.
BOOL WINAPI LevellessGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID information, DWORD size,
                                         PDWORD needed)
{
    if (what == TokenIntegrityLevel) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return RealGetTokenInformation(token, what, information, size, needed);
}

// The shell's process refuses to give its token; the child's own opens as ever.
BOOL WINAPI ShellRefusingOpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return RealOpenProcessToken(process, access, token);
}

// No shell's windows to be had: no Explorer serving them.
HRESULT WINAPI RefusingCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object)
{
    *object = NULL;
    return REGDB_E_CLASSNOTREG;
}

// The application's marker, once it has written it; empty when it does not come.
std::string WaitForMarker(const std::string& dir)
{
    std::string marker;
    for (int i = 0; i < 600 && (marker = ReadTextModeFile(dir + "wavelo-started.txt")).empty(); i++)
        Sleep(100);
    return marker;
}

// The first line of text.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}
}  // namespace

TEST_CASE("child: the application launched" * doctest::skip())
{
    Fault = Environment("WAVELO_LAUNCH_FAULT");
    std::string dir = Environment("WAVELO_LAUNCH_DIR");
    REQUIRE(!dir.empty());
    REQUIRE(SetOwnPrivilege(MarkerPrivilege, false));
    ImportReplaced getProcAddress("kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&StandInGetProcAddress));
    ImportReplaced createProcess("kernel32.dll", "CreateProcessA", reinterpret_cast<void*>(&RecordingCreateProcessA));
    ImportReplaced createProcessAsUser("advapi32.dll", "CreateProcessAsUserA",
                                       reinterpret_cast<void*>(&RecordingCreateProcessAsUserA));
    ImportReplaced setTokenInformation("advapi32.dll", "SetTokenInformation",
                                       reinterpret_cast<void*>(&RecordingSetTokenInformation));
    ImportReplaced openProcessToken("advapi32.dll", "OpenProcessToken",
                                    reinterpret_cast<void*>(Faulted("token") ? &ShellRefusingOpenProcessToken
                                                                             : &OpenProcessToken));
    ImportReplaced getTokenInformation("advapi32.dll", "GetTokenInformation",
                                       reinterpret_cast<void*>(Faulted("no-levels") ? &LevellessGetTokenInformation
                                                                                    : &GetTokenInformation));
    ImportReplaced coCreateInstance("ole32.dll", "CoCreateInstance",
                                    reinterpret_cast<void*>(Faulted("no-shell-windows") ? &RefusingCoCreateInstance
                                                                                        : &CoCreateInstance));
    REQUIRE(getProcAddress.Real() != nullptr);
    REQUIRE(createProcess.Real() != nullptr);
    REQUIRE(createProcessAsUser.Real() != nullptr);
    REQUIRE(setTokenInformation.Real() != nullptr);
    REQUIRE(openProcessToken.Real() != nullptr);
    REQUIRE(getTokenInformation.Real() != nullptr);
    REQUIRE(coCreateInstance.Real() != nullptr);
    RealGetProcAddress = reinterpret_cast<decltype(&GetProcAddress)>(getProcAddress.Real());
    RealCreateProcessA = reinterpret_cast<decltype(&CreateProcessA)>(createProcess.Real());
    RealCreateProcessAsUserA = reinterpret_cast<decltype(&CreateProcessAsUserA)>(createProcessAsUser.Real());
    RealSetTokenInformation = reinterpret_cast<decltype(&SetTokenInformation)>(setTokenInformation.Real());
    RealOpenProcessToken = reinterpret_cast<decltype(&OpenProcessToken)>(openProcessToken.Real());
    RealGetTokenInformation = reinterpret_cast<decltype(&GetTokenInformation)>(getTokenInformation.Real());
    lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
    TraceCapture capture;
    LaunchApplication();
    std::string trace = capture.Stop();
    // The shell starts it with no handle to wait on: its marker says it ran.
    std::string marker = trace.find("wavelo.exe starts") != std::string::npos ? WaitForMarker(dir) : "";
    if (Started)
        CHECK(WaitForSingleObject(Started, 60000) == WAIT_OBJECT_0);
    printf("starts: with a token %d, the shell's %d, with the installer's %d, with a normal user's %d\n", TokenStarts,
           ShellsToken ? 1 : 0, InstallerStarts, NormalUserStarts);
    if (NormalUserStarts > 0)
        printf("normal user's token: %s, integrity %s\n", NormalToken.empty() ? "none started" : NormalToken.c_str(),
               IntegritySet.empty() ? "none set" : IntegritySet.c_str());
    fputs(("trace[" + trace + "]\n").c_str(), stdout);
    fflush(stdout);
}

TEST_CASE("the application starts as the desktop user, else as a normal user, never with the installer's rights")
{
    std::string dir = MakeTempDir("launch");
    REQUIRE(CopyFileA((WinePathFromEnv("WAVELO_BUILD_DIR") + "\\sample\\wavelo.exe").c_str(), (dir + "wavelo.exe").c_str(),
                      FALSE));
    REQUIRE(SetOwnPrivilege(MarkerPrivilege, true));
    // The child without any administrator right: an installer that is not elevated.
    HANDLE own, notElevated = NULL;
    REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &own));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administratorsSize = sizeof administrators;
    REQUIRE(CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, administrators, &administratorsSize));
    SID_AND_ATTRIBUTES denied = {administrators, 0};
    REQUIRE(CreateRestrictedToken(own, 0, 1, &denied, 0, NULL, 0, NULL, &notElevated));
    CloseHandle(own);
    const std::string bareName = "wavelo.exe";
    const std::string fullPath = "\"" + dir + "wavelo.exe\"";
    struct Case {
        const char* name;
        bool shell;
        const char* fault;
        HANDLE token;
        const char* starts;
        const char* normalToken;  // what the child read of the normal user's token, where one is made
        std::string trace;
        std::string commandLine;  // the application's, empty when it must not start
    };
    const Case cases[] = {
        {"a desktop shell", true, "", NULL, "with a token 1, the shell's 1, with the installer's 0, with a normal user's 0",
         "", "wavelo.exe starts with the desktop user's rights\n", bareName},
        {"a shell whose token cannot be had: the shell starts it", true, "token", NULL,
         "with a token 0, the shell's 0, with the installer's 0, with a normal user's 0", "",
         std::string("\nThe desktop shell's rights cannot be had (error 5): ") + ThroughShell, fullPath},
        {"a system without CreateProcessWithTokenW, as Windows XP: the shell starts it", true, "xp", NULL,
         "with a token 0, the shell's 0, with the installer's 0, with a normal user's 0", "",
         std::string("\nNo CreateProcessWithTokenW on this system: ") + ThroughShell, fullPath},
        {"a start with the shell's token that fails: the shell starts it", true, "start", NULL,
         "with a token 1, the shell's 1, with the installer's 0, with a normal user's 0", "",
         std::string("\nThe application cannot be started with the desktop user's rights (error 1058): ") + ThroughShell,
         fullPath},
        {"no desktop shell", false, "", NULL, "with a token 0, the shell's 0, with the installer's 0, with a normal user's 1",
         NormalUsersToken, NoShell + std::string(AsNormalUser), bareName},
        {"Windows XP without a shell: no integrity level to lower", false, "xp,no-levels", NULL,
         "with a token 0, the shell's 0, with the installer's 0, with a normal user's 1", NormalUsersTokenWithoutLevels,
         NoShell + std::string(AsNormalUser), bareName},
        {"a shell that can neither give its token nor start it", true, "token,no-shell-windows", NULL,
         "with a token 0, the shell's 0, with the installer's 0, with a normal user's 1", NormalUsersToken,
         std::string("\nThe desktop shell's rights cannot be had (error 5): \nThe desktop shell cannot start the "
                     "application (error 0x80040154): ") +
             AsNormalUser,
         bareName},
        {"every way failing: nothing started", false, "refused", NULL,
         "with a token 0, the shell's 0, with the installer's 0, with a normal user's 1", NotStarted,
         NoShell + std::string("\nThe application cannot be started with a normal user's rights (error 1314): "
                               "wavelo.exe is not started\n"),
         ""},
        {"an installer without administrator rights starts it as before", true, "", notElevated,
         "with a token 0, the shell's 0, with the installer's 1, with a normal user's 0", "",
         "\nNo administrator rights to give up: wavelo.exe starts with the installer's rights\n", bareName},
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
            exitCode = RunCaseInChild(ThisProgramPath(), "child: the application launched", log, 120000, c.token);
        }
        std::string output = ReadTextModeFile(log);
        INFO("child:\n" << output);
        CHECK(exitCode == 0);
        size_t at = output.find("starts: ");
        REQUIRE(at != std::string::npos);
        CHECK(FirstLine(output.substr(at + 8)) == c.starts);
        at = output.find("normal user's token: ");
        CHECK(FirstLine(at == std::string::npos ? "" : output.substr(at + 21)) == c.normalToken);
        at = output.find("trace[");
        REQUIRE(at != std::string::npos);
        CHECK(output.substr(at + 6, output.find("]\n", at) - at - 6) == c.trace);
        // Started in the installation directory, by its bare name where the installer starts it.
        std::string marker = ReadTextModeFile(dir + "wavelo-started.txt");
        if (c.commandLine.empty())
            CHECK(marker.empty());
        else
            CHECK(marker.find(c.commandLine + "\n" + dir.substr(0, dir.size() - 1) + "\n") == 0);
        DeleteFileA(log.c_str());
    }
    CloseHandle(notElevated);
    RemoveTree(dir);
}
