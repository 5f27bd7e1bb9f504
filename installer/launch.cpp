#include "launch.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shobjidl.h>
#include <string.h>

#include "common/accounts.h"
#include "common/folder_security.h"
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

// The shell's windows, a collection that Explorer's process serves, and the service of a shell
// window that leads to its browser.
const CLSID ShellWindowsClass = {0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
const GUID TopLevelBrowserService = {0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

// S-1-5-114: local accounts that are members of Administrators (Windows 8.1 and later).
const DWORD LocalAdministratorAccountsRid = 114;
// The integrity level of a normal user's programs, S-1-16-8192.
SID MediumIntegrity = {SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {SECURITY_MANDATORY_MEDIUM_RID}};

// The application's full path and its folder, and the command line it always had, as the
// wide strings CreateProcessWithTokenW and the shell take.
struct WideLaunch {
    WCHAR program[MAX_PATH];
    WCHAR folder[MAX_PATH];
    WCHAR commandLine[sizeof ApplicationName];
};

bool ToWide(const char* text, WCHAR* wide, int size)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, size) != 0;
}

// A block of one class of a token's information, from the process heap; NULL when it cannot
// be read.
void* TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD size = 0;
    (void)GetTokenInformation(token, what, NULL, 0, &size);  // fails, and says the size
    void* block = size ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
    if (block && !GetTokenInformation(token, what, block, size, &size)) {
        HeapFree(GetProcessHeap(), 0, block);
        return NULL;
    }
    return block;
}

// Whether a group gives administrator rights, which a program started for the desktop user
// must not hold: Administrators, and with it every other built-in group but Users (Power
// Users and the operators' groups administer parts of the machine), the group of the local
// accounts that are administrators, and a domain's administrators.
bool GivesAdministratorRights(PSID group)
{
    const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!IsValidSid(group) || *GetSidSubAuthorityCount(group) == 0 ||
        memcmp(GetSidIdentifierAuthority(group), &nt, sizeof nt) != 0)
        return false;
    DWORD count = *GetSidSubAuthorityCount(group);
    DWORD first = *GetSidSubAuthority(group, 0);
    DWORD last = *GetSidSubAuthority(group, count - 1);
    if (first == SECURITY_BUILTIN_DOMAIN_RID)
        return count == 2 && last != DOMAIN_ALIAS_RID_USERS;
    if (first == LocalAdministratorAccountsRid)
        return count == 1;
    return first == SECURITY_NT_NON_UNIQUE && count == 5 &&
           (last == DOMAIN_GROUP_RID_ADMINS || last == DOMAIN_GROUP_RID_SCHEMA_ADMINS ||
            last == DOMAIN_GROUP_RID_ENTERPRISE_ADMINS || last == DOMAIN_GROUP_RID_POLICY_ADMINS);
}

// Whether this process holds an administrator right to give up: an enabled group that gives
// one. Windows 9x keeps no rights at all; a run that is not elevated holds an administrator's
// groups for denying only. A token that cannot be read counts as holding them.
bool HoldsAdministratorRights()
{
    if (SystemKeepsNoSecurity())
        return false;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_GROUPS* groups = static_cast<TOKEN_GROUPS*>(TokenInformation(token, TokenGroups));
    CloseHandle(token);
    if (!groups)
        return true;
    bool holds = false;
    for (DWORD i = 0; i < groups->GroupCount; i++)
        holds |= (groups->Groups[i].Attributes & SE_GROUP_ENABLED) && GivesAdministratorRights(groups->Groups[i].Sid);
    HeapFree(GetProcessHeap(), 0, groups);
    return holds;
}

// Lets go of what a start gave (nothing waits for the application) and traces how it went:
// with whose rights it starts, or why it cannot. Whether it started.
bool Started(BOOL started, const PROCESS_INFORMATION& process, DWORD error, const char* whose)
{
    if (!started) {
        Trace("\nThe application cannot be started with %s rights (error %lu): ", whose, error);
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Trace("wavelo.exe starts with %s rights\n", whose);
    return true;
}

// A primary token copied from the desktop shell's process; NULL when there is none to take,
// with the reason in the trace.
HANDLE ShellToken(HWND shell)
{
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

// Starts the application with the desktop shell's token, by its bare name in its folder as it
// always was; false, with the reason in the trace, when that cannot be done.
bool StartWithShellToken(HWND shell, WideLaunch* wide)
{
    // Looked up: Windows XP has no such call.
    CreateProcessWithTokenFunction createWithToken =
        SystemFunction<CreateProcessWithTokenFunction>("advapi32.dll", "CreateProcessWithTokenW");
    if (!createWithToken) {
        Trace("\nNo CreateProcessWithTokenW on this system: ");
        return false;
    }
    HANDLE token = ShellToken(shell);
    if (!token)
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started =
        createWithToken(token, 0, wide->program, wide->commandLine, 0, NULL, wide->folder, &startup, &process);
    DWORD error = GetLastError();
    CloseHandle(token);
    return Started(started, process, error, "the desktop user's");
}

// A step's result, where a success that left no object in *object counts as a failure (read
// here, after the step that fills it).
template <typename Interface>
HRESULT Gave(HRESULT result, Interface* const* object)
{
    return SUCCEEDED(result) && !*object ? E_POINTER : result;
}

// The automation object of the desktop's folder view, reached as documented: the desktop
// among the shell's windows, its browser, the browser's view, the view's background object.
// Each step lets go of the one before.
HRESULT DesktopViewObject(IDispatch** viewObject)
{
    IShellWindows* windows = NULL;
    // Explorer's own collection, never one made in this process: what this process starts
    // would be elevated.
    HRESULT result = Gave(CoCreateInstance(ShellWindowsClass, NULL, CLSCTX_LOCAL_SERVER, __uuidof(IShellWindows),
                                           reinterpret_cast<void**>(&windows)),
                          &windows);
    if (FAILED(result))
        return result;
    VARIANT anywhere = {};  // VT_EMPTY: the desktop has no location
    LONG window = 0;
    IDispatch* desktop = NULL;
    result = windows->FindWindowSW(&anywhere, &anywhere, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop);
    windows->Release();
    // S_FALSE: no desktop among the shell's windows.
    result = Gave(result == S_FALSE ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : result, &desktop);
    if (FAILED(result))
        return result;
    IServiceProvider* services = NULL;
    result = Gave(desktop->QueryInterface(__uuidof(IServiceProvider), reinterpret_cast<void**>(&services)), &services);
    desktop->Release();
    if (FAILED(result))
        return result;
    IShellBrowser* browser = NULL;
    result = Gave(services->QueryService(TopLevelBrowserService, __uuidof(IShellBrowser),
                                         reinterpret_cast<void**>(&browser)),
                  &browser);
    services->Release();
    if (FAILED(result))
        return result;
    IShellView* view = NULL;
    result = Gave(browser->QueryActiveShellView(&view), &view);
    browser->Release();
    if (FAILED(result))
        return result;
    result = view->GetItemObject(SVGIO_BACKGROUND, __uuidof(IDispatch), reinterpret_cast<void**>(viewObject));
    view->Release();
    return Gave(result, viewObject);
}

// The desktop shell's own automation object, in Explorer's process.
HRESULT DesktopShell(IShellDispatch2** shell)
{
    IDispatch* viewObject = NULL;
    HRESULT result = DesktopViewObject(&viewObject);
    if (FAILED(result))
        return result;
    IShellFolderViewDual* folderView = NULL;
    result = Gave(viewObject->QueryInterface(__uuidof(IShellFolderViewDual), reinterpret_cast<void**>(&folderView)),
                  &folderView);
    viewObject->Release();
    if (FAILED(result))
        return result;
    IDispatch* application = NULL;
    result = Gave(folderView->get_Application(&application), &application);
    folderView->Release();
    if (FAILED(result))
        return result;
    result = application->QueryInterface(__uuidof(IShellDispatch2), reinterpret_cast<void**>(shell));
    application->Release();
    return Gave(result, shell);
}

// Has the shell start the program file with the installation directory as its working folder,
// the way a double click on it would. S_OK when it was started.
HRESULT ShellStarts(IShellDispatch2* shell, WideLaunch* wide)
{
    BSTR file = SysAllocString(wide->program);
    BSTR folder = SysAllocString(wide->folder);
    HRESULT result = E_OUTOFMEMORY;
    if (file && folder) {
        VARIANT unset = {};  // VT_EMPTY: no arguments, the default verb and window
        VARIANT directory = {};
        V_VT(&directory) = VT_BSTR;
        V_BSTR(&directory) = folder;
        result = shell->ShellExecute(file, unset, directory, unset, unset);
    }
    SysFreeString(file);
    SysFreeString(folder);
    return result;
}

// Has the desktop shell start the application, as the user it runs for; false, with the
// reason in the trace, when it does not.
bool StartThroughShell(WideLaunch* wide)
{
    HRESULT initialised = CoInitialize(NULL);
    IShellDispatch2* shell = NULL;
    HRESULT result = DesktopShell(&shell);
    if (SUCCEEDED(result)) {
        result = ShellStarts(shell, wide);
        shell->Release();
    }
    if (SUCCEEDED(initialised))
        CoUninitialize();
    if (result != S_OK) {
        Trace("\nThe desktop shell cannot start the application (error 0x%08lx): ", static_cast<unsigned long>(result));
        return false;
    }
    Trace("wavelo.exe starts with the desktop user's rights, through the desktop shell\n");
    return true;
}

// The first two ways: with the desktop user's rights, from the desktop shell.
bool StartAsDesktopUser(const char* program)
{
    HWND shell = GetShellWindow();
    if (!shell) {
        Trace("\nNo desktop shell to take the user's rights from: ");
        return false;
    }
    WideLaunch wide;
    if (!ToWide(program, wide.program, MAX_PATH) || !ToWide(InstallDir, wide.folder, MAX_PATH) ||
        !ToWide(ApplicationName, wide.commandLine, sizeof ApplicationName)) {
        Trace("\nThe application's path cannot be passed on: ");
        return false;
    }
    return StartWithShellToken(shell, &wide) || StartThroughShell(&wide);
}

// Moves the groups that give administrator rights to the front of groups; returns how many.
DWORD AdministratorGroupsFirst(TOKEN_GROUPS* groups)
{
    DWORD count = 0;
    for (DWORD i = 0; i < groups->GroupCount; i++)
        if (GivesAdministratorRights(groups->Groups[i].Sid))
            groups->Groups[count++] = groups->Groups[i];
    return count;
}

// Moves every privilege but SeChangeNotifyPrivilege (passing through folders, which every user
// holds) to the front of privileges, and counts them into count; false when that privilege
// cannot be named.
bool RemovablePrivilegesFirst(TOKEN_PRIVILEGES* privileges, DWORD* count)
{
    LUID changeNotify;
    if (!LookupPrivilegeValueA(NULL, SE_CHANGE_NOTIFY_NAME, &changeNotify))
        return false;
    *count = 0;
    for (DWORD i = 0; i < privileges->PrivilegeCount; i++) {
        const LUID& luid = privileges->Privileges[i].Luid;
        if (luid.LowPart != changeNotify.LowPart || luid.HighPart != changeNotify.HighPart)
            privileges->Privileges[(*count)++] = privileges->Privileges[i];
    }
    return true;
}

// A copy of token whose administrator groups only deny and that holds no privilege but
// SeChangeNotifyPrivilege (CreateRestrictedToken: a restricted version of this process's own
// token, which CreateProcessAsUser takes without SeAssignPrimaryTokenPrivilege); NULL when it
// cannot be made.
HANDLE WithoutAdministratorRights(HANDLE token)
{
    TOKEN_GROUPS* groups = static_cast<TOKEN_GROUPS*>(TokenInformation(token, TokenGroups));
    TOKEN_PRIVILEGES* privileges = static_cast<TOKEN_PRIVILEGES*>(TokenInformation(token, TokenPrivileges));
    HANDLE restricted = NULL;
    DWORD removed = 0;
    // Privileges are deleted one by one: DISABLE_MAX_PRIVILEGE says the same to Windows, but
    // Wine ignores it.
    if (groups && privileges && RemovablePrivilegesFirst(privileges, &removed))
        (void)CreateRestrictedToken(token, 0, AdministratorGroupsFirst(groups), groups->Groups, removed,
                                    privileges->Privileges, 0, NULL, &restricted);  // stays NULL on a failure
    DWORD error = GetLastError();
    if (groups)
        HeapFree(GetProcessHeap(), 0, groups);
    if (privileges)
        HeapFree(GetProcessHeap(), 0, privileges);
    SetLastError(error);
    return restricted;
}

// Makes what a process of token creates its user's: the user its default owner where that was
// a group that now only denies (an elevated administrator's objects belong to Administrators),
// and a default access list of the user and the system alone.
bool OwnedByItsUser(HANDLE token)
{
    AccountBuffer account;
    PSID user = ProcessAccount(&account);
    TOKEN_OWNER* owner = static_cast<TOKEN_OWNER*>(TokenInformation(token, TokenOwner));
    bool owned = user && owner;
    if (owned && GivesAdministratorRights(owner->Owner)) {
        TOKEN_OWNER itsUser = {user};
        owned = SetTokenInformation(token, TokenOwner, &itsUser, sizeof itsUser);
    }
    if (owner)
        HeapFree(GetProcessHeap(), 0, owner);
    union {
        ACL list;
        BYTE bytes[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    } access;
    TOKEN_DEFAULT_DACL defaultAccess = {&access.list};
    return owned && InitializeAcl(&access.list, sizeof access, ACL_REVISION) &&
           AddAccessAllowedAce(&access.list, ACL_REVISION, GENERIC_ALL, user) &&
           AddAccessAllowedAce(&access.list, ACL_REVISION, GENERIC_ALL, LocalSystemSid()) &&
           SetTokenInformation(token, TokenDefaultDacl, &defaultAccess, sizeof defaultAccess);
}

// Lowers token to medium integrity, a normal user's, where its level is higher: from then on
// it cannot write to the installer or any other elevated program. A system without integrity
// levels (before Windows Vista) knows no such token information, and has nothing to lower.
bool AtMediumIntegrity(HANDLE token)
{
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } level;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, &level, sizeof level, &size))
        return GetLastError() == ERROR_INVALID_PARAMETER;
    PSID current = level.label.Label.Sid;
    DWORD count = *GetSidSubAuthorityCount(current);
    if (count > 0 && *GetSidSubAuthority(current, count - 1) <= SECURITY_MANDATORY_MEDIUM_RID)
        return true;
    TOKEN_MANDATORY_LABEL medium = {{&MediumIntegrity, SE_GROUP_INTEGRITY}};
    return SetTokenInformation(token, TokenIntegrityLevel, &medium, sizeof medium + GetLengthSid(&MediumIntegrity));
}

// This process's token stripped of every administrator right, for starting the application;
// NULL, with the reason in the trace, when it cannot be made.
HANDLE NormalUserToken()
{
    // The restricted copy's handle has these rights too: to adjust its defaults, and to start
    // a process with it.
    const DWORD rights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT;
    HANDLE own = NULL;
    HANDLE token = NULL;
    DWORD error = OpenProcessToken(GetCurrentProcess(), rights, &own) ? ERROR_SUCCESS : GetLastError();
    if (own) {
        token = WithoutAdministratorRights(own);
        error = GetLastError();
        CloseHandle(own);
    }
    if (token && (!OwnedByItsUser(token) || !AtMediumIntegrity(token))) {
        error = GetLastError();
        CloseHandle(token);
        token = NULL;
    }
    if (!token)
        Trace("\nNo token without administrator rights can be made (error %lu): ", error);
    return token;
}

// The command line the application was always started with: its bare name.
struct AnsiCommandLine {
    char text[sizeof ApplicationName];
};

AnsiCommandLine ApplicationCommandLine()
{
    AnsiCommandLine line;
    (void)CopyPath(line.text, sizeof line.text, ApplicationName);  // sized to fit
    return line;
}

// Starts the application with this process's token stripped of every administrator right;
// false, with the reason in the trace, when that cannot be done.
bool StartAsNormalUser(const char* program)
{
    HANDLE token = NormalUserToken();
    if (!token)
        return false;
    AnsiCommandLine commandLine = ApplicationCommandLine();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessAsUserA(token, program, commandLine.text, NULL, NULL, FALSE, 0, NULL, InstallDir,
                                        &startup, &process);
    DWORD error = GetLastError();
    CloseHandle(token);
    return Started(started, process, error, "a normal user's");
}

// Starts the application as it always was started: with this process's token. False, with
// the reason in the trace, when it cannot be.
bool StartAsInstaller(const char* program)
{
    AnsiCommandLine commandLine = ApplicationCommandLine();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessA(program, commandLine.text, NULL, NULL, FALSE, 0, NULL, InstallDir, &startup, &process);
    return Started(started, process, GetLastError(), "the installer's");
}
}  // namespace

void LaunchApplication()
{
    char program[MAX_PATH];
    if (!JoinPath(program, sizeof program, InstallDir, ApplicationName))
        return;  // InstallDir was checked to leave room for it
    if (!HoldsAdministratorRights()) {
        Trace("\nNo administrator rights to give up: ");
        if (StartAsInstaller(program))
            return;
    } else if (StartAsDesktopUser(program) || StartAsNormalUser(program)) {
        return;
    }
    Trace("wavelo.exe is not started\n");
}
