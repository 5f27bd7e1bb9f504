#include "installer_run.h"

#include <tlhelp32.h>

#include <doctest/doctest.h>

#include "resources/resource.h"
#include "support/temp_dir.h"
#include "support/wine_paths.h"

namespace {
const char Caption[] = "Wavelo Installation";
const char AppDefaultsKey[] = "Software\\Wine\\AppDefaults\\wavelo-setup.exe";
const char SessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";

std::string RegistryText(HKEY root, const char* key, const char* name)
{
    char data[1024] = "";
    DWORD size = sizeof data;
    if (RegGetValueA(root, key, name, RRF_RT_REG_SZ, NULL, data, &size) != ERROR_SUCCESS)
        return std::string();
    return data;
}
}  // namespace

EmulatedVersion::EmulatedVersion(const char* version)
{
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, AppDefaultsKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
    RegSetValueExA(key, "Version", 0, REG_SZ, (const BYTE*)version, lstrlenA(version) + 1);
    RegCloseKey(key);
}

EmulatedVersion::~EmulatedVersion()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, AppDefaultsKey);
}

std::string StartedApplication(const std::string& dir)
{
    std::string started;
    for (int i = 0; i < 400 && (started = ReadFileText(dir + "wavelo-started.txt")).empty(); i++)
        PumpMessages(25);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        HANDLE application = lstrcmpiA(entry.szExeFile, "wavelo.exe") == 0
                                 ? OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)
                                 : NULL;
        if (application) {
            WaitForSingleObject(application, StepTimeoutMs);
            CloseHandle(application);
        }
    }
    CloseHandle(snapshot);
    return started;
}

std::string UninstallValue(const char* name)
{
    return RegistryText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD", name);
}

std::string DesktopFolder()
{
    return RegistryText(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop");
}

ShellState ShellNow()
{
    ShellState state;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; index++) {
            char name[1024];
            unsigned char data[8192];
            DWORD nameLength = sizeof name, dataLength = sizeof data, type = 0;
            if (RegEnumValueA(key, index, name, &nameLength, NULL, &type, data, &dataLength) != ERROR_SUCCESS)
                break;
            state.entry += std::string(name, nameLength) + "=" + std::to_string(type) + ":" +
                           std::string((const char*)data, dataLength) + "\n";
        }
        RegCloseKey(key);
    }
    state.shortcut = ReadFileText(DesktopFolder() + "\\Shortcut to Wavelo.lnk");
    return state;
}

void RemoveInstallationTraces()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO");
    // The record of an installation in progress that a killed run left.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Korvel Technology\\Wavelo Setup");
    std::string desktop = DesktopFolder();
    if (!desktop.empty())
        DeleteFileA((desktop + "\\Shortcut to Wavelo.lnk").c_str());
}

std::string BuildArtefact(const char* variable)
{
    return WinePathFromEnv(variable);
}

InstallerRun::~InstallerRun()
{
    if (process.process)
        WaitForExit(&process, 0);
    if (!workDir.empty())
        RemoveTree(workDir);
}

bool InstallerRun::Start(const std::string& extraEnvironment, const std::string& exe, const std::string& arguments)
{
    if (!Launch(arguments, extraEnvironment, exe, watchWindows))
        return false;
    dialog = WaitForDialog(process.id, Caption, IDC_LICENCE, StepTimeoutMs);
    return dialog != NULL;
}

bool InstallerRun::StartSilent(const std::string& arguments, const std::string& extraEnvironment,
                               const std::string& exe)
{
    return Launch(arguments, extraEnvironment, exe, true);
}

bool InstallerRun::Launch(const std::string& arguments, const std::string& extraEnvironment, const std::string& exe,
                          bool watch)
{
    workDir = MakeTempDir("e2e");
    traceFile = workDir + "trace.txt";
    std::string program = exe.empty() ? BuildArtefact("WAVELO_SETUP_EXE") : exe;
    return StartProgram(program, workDir, traceFile, &process, extraEnvironment, arguments, watch);
}

std::vector<std::string> InstallerRun::ScreenWindows() const
{
    std::vector<std::string> seen;
    for (const std::string& name : WindowsCreated(process))
        if (name != "OleMainThreadWndClass")
            seen.push_back(name.empty() ? "(destroyed before it was looked at)" : name);
    return seen;
}

void InstallerRun::Install(const std::string& directory)
{
    Click(dialog, IDC_ACCEPT);
    SetControlText(dialog, IDC_DIRECTORY, directory);
    // The click is posted: Accept's enabling happens first, in queue order.
    Click(dialog, IDC_INSTALL_NOW);
}

bool InstallerRun::AnswerBox(const char* caption, int button, std::string* text)
{
    HWND box = WaitForMessageBox(process.id, caption, StepTimeoutMs);
    if (!box)
        return false;
    if (text)
        *text = MessageBoxText(box);
    Click(box, button);
    // Wait for the box to go, so that a following box of the same caption is a new one.
    for (int i = 0; i < 2000 && IsWindow(box) && IsWindowVisible(box); i++)
        Sleep(5);
    return true;
}

HWND InstallerRun::StatusDialog(DWORD timeoutMs)
{
    return WaitForDialog(process.id, Caption, IDC_STATUS_TEXT, timeoutMs);
}

DWORD InstallerRun::Finish(DWORD timeoutMs)
{
    return process.process ? WaitForExit(&process, timeoutMs) : STILL_ACTIVE;
}

std::string InstallerRun::Trace() const
{
    // Standard output is in text mode: each line feed reaches the file as CR LF.
    return ReadTextModeFile(traceFile);
}

std::string PendingRenames()
{
    char data[32768] = "";
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, SessionManagerKey, "PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, NULL,
                     data, &size) != ERROR_SUCCESS)
        return std::string();
    return std::string(data, size);
}

void RestorePendingRenames(const std::string& saved)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (saved.empty())
        RegDeleteValueA(key, "PendingFileRenameOperations");
    else
        RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ, (const BYTE*)saved.data(),
                       (DWORD)saved.size());
    RegCloseKey(key);
}

RunningApplication::RunningApplication(const std::string& dir)
{
    std::string program = dir + "wavelo.exe";
    std::string commandLine = "\"" + program + "\" /window";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    REQUIRE(CreateProcessA(program.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, dir.c_str(), &startup,
                           &process));
    for (int i = 0; i < 400 && !FileExists(dir + "wavelo-started.txt"); i++)
        Sleep(25);
    REQUIRE(FileExists(dir + "wavelo-started.txt"));
}

bool RunningApplication::Running() const
{
    return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
}

RunningApplication::~RunningApplication()
{
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
