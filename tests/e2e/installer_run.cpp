#include "installer_run.h"

#include "resources/resource.h"
#include "support/temp_dir.h"
#include "support/wine_paths.h"

namespace {
const char Caption[] = "Wavelo Installation";
}

void RemoveInstallationTraces()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO");
    char desktop[MAX_PATH] = "";
    DWORD size = sizeof desktop;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExA(key, "Desktop", NULL, NULL, (BYTE*)desktop, &size) == ERROR_SUCCESS)
            DeleteFileA((std::string(desktop) + "\\Shortcut to Wavelo.lnk").c_str());
        RegCloseKey(key);
    }
}

std::string BuildArtefact(const char* variable)
{
    return WinePathFromEnv(variable);
}

bool InstallerRun::Start(const std::string& extraEnvironment, const std::string& exe)
{
    workDir = MakeTempDir("e2e");
    traceFile = workDir + "trace.txt";
    std::string program = exe.empty() ? BuildArtefact("WAVELO_SETUP_EXE") : exe;
    if (!StartProgram(program, workDir, traceFile, &process, extraEnvironment))
        return false;
    dialog = WaitForDialog(process.id, Caption, IDC_LICENCE, StepTimeoutMs);
    return dialog != NULL;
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
    std::string text = ReadFileText(traceFile);
    std::string lines;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}
