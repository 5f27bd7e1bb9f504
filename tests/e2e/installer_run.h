// One run of the real wavelo-setup.exe, driven from outside as a user would drive it.
#pragma once
#include <windows.h>

#include <string>

#include "support/window_driver.h"

const DWORD StepTimeoutMs = 60000;

struct InstallerRun {
    std::string workDir;    // the installer's current directory (on drive C:)
    std::string traceFile;  // its redirected standard output
    DrivenProcess process;
    HWND dialog = NULL;     // the installation dialog

    // Starts the installer (WAVELO_SETUP_EXE, or exe) and waits for its installation dialog.
    bool Start(const std::string& extraEnvironment = std::string(), const std::string& exe = std::string());
    // Accept, type the directory, Install Now.
    void Install(const std::string& directory);
    // Waits for a message box and presses button; false when none came.
    bool AnswerBox(const char* caption, int button, std::string* text = nullptr);
    HWND StatusDialog(DWORD timeoutMs = StepTimeoutMs);
    DWORD Finish(DWORD timeoutMs = StepTimeoutMs);  // exit code
    std::string Trace() const;
};

// Removes what an installation leaves outside its directory (uninstall entry, driver marker
// key, desktop shortcut), so that tests do not see each other's traces.
void RemoveInstallationTraces();

// Unix path from the environment as a Windows path.
std::string BuildArtefact(const char* variable);
