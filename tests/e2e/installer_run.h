// One run of the real wavelo-setup.exe, driven from outside as a user would drive it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/window_driver.h"

const DWORD StepTimeoutMs = 60000;

struct InstallerRun {
    std::string workDir;    // the installer's current directory (on drive C:)
    std::string traceFile;  // its redirected standard output
    DrivenProcess process;
    HWND dialog = NULL;     // the installation dialog
    bool watchWindows = false;  // record every window Start's run creates (StartSilent's always)

    InstallerRun() = default;
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;
    // A run that a failed check left behind is ended, so that it cannot take a later test's
    // keys, and its folder removed.
    ~InstallerRun();

    // Starts the installer (WAVELO_SETUP_EXE, or exe) with these arguments and waits for its
    // installation dialog.
    bool Start(const std::string& extraEnvironment = std::string(), const std::string& exe = std::string(),
               const std::string& arguments = std::string());
    // Starts the installer with these arguments (a silent run's) and waits for nothing.
    bool StartSilent(const std::string& arguments, const std::string& extraEnvironment = std::string(),
                     const std::string& exe = std::string());
    // The classes of the windows the run created that could ever be on the screen: all but
    // the message-only window COM keeps for its apartment. Read after Finish.
    std::vector<std::string> ScreenWindows() const;
    // Accept, type the directory, Install Now.
    void Install(const std::string& directory);
    // Waits for a message box and presses button; false when none came.
    bool AnswerBox(const char* caption, int button, std::string* text = nullptr);
    HWND StatusDialog(DWORD timeoutMs = StepTimeoutMs);
    DWORD Finish(DWORD timeoutMs = StepTimeoutMs);  // exit code
    std::string Trace() const;

private:
    bool Launch(const std::string& arguments, const std::string& extraEnvironment, const std::string& exe, bool watch);
};

// Waits for the application that a successful run started from dir (ending with a
// backslash) to write its start marker and to end, so that dir can be removed; the marker's
// text, empty when none came.
std::string StartedApplication(const std::string& dir);

// A value of the uninstall entry; empty when absent.
std::string UninstallValue(const char* name);
// The desktop folder the installer puts its shortcut into.
std::string DesktopFolder();

// What a run may change outside its files: every value of the uninstall entry (name, type and
// data; empty when there is no entry) and the desktop shortcut's bytes (empty when there is none).
struct ShellState {
    std::string entry;
    std::string shortcut;
    bool operator==(const ShellState& other) const { return entry == other.entry && shortcut == other.shortcut; }
};
ShellState ShellNow();

// Removes what an installation leaves outside its directory (uninstall entry, driver marker
// key, desktop shortcut, the record of a run that was killed), so that tests do not see each
// other's traces.
void RemoveInstallationTraces();

// The system's list of files to delete or rename at the next restart, as one text; and that
// list put back as it was.
std::string PendingRenames();
void RestorePendingRenames(const std::string& saved);

// The installed application in dir (ending with a backslash), started as a user would and
// left running until the end of the scope.
struct RunningApplication {
    PROCESS_INFORMATION process = {};

    explicit RunningApplication(const std::string& dir);
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;
    bool Running() const;
    ~RunningApplication();
};

// Unix path from the environment as a Windows path.
std::string BuildArtefact(const char* variable);

// Makes Wine report this Windows version (win98, win7...) to wavelo-setup.exe while in scope.
struct EmulatedVersion {
    explicit EmulatedVersion(const char* version);
    ~EmulatedVersion();
};
