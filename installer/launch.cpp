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
#include "normal_user_token.h"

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
