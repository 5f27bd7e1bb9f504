// Drives another process's windows the way a user would: finds them by title and control
// id, reads their texts, clicks buttons, answers message boxes, waits for the exit.
#pragma once
#include <windows.h>
#include <string>

struct DrivenProcess {
    HANDLE process = NULL;
    DWORD id = 0;
};

// Starts program (a Windows path) in workingDir with standard output going to stdoutFile
// (none when empty). Extra environment lines "NAME=value" are added to the inherited ones.
bool StartProgram(const std::string& program, const std::string& workingDir,
                  const std::string& stdoutFile, DrivenProcess* started,
                  const std::string& extraEnvironment = std::string());
// Exit code, or STILL_ACTIVE when it did not end within timeoutMs (the process is then killed).
DWORD WaitForExit(DrivenProcess* process, DWORD timeoutMs);

// A visible top-level dialog of the process with this caption that holds control id
// (0 = any); NULL after timeoutMs.
HWND WaitForDialog(DWORD processId, const char* caption, int controlId, DWORD timeoutMs);
// A message box of the process with this caption (any caption when NULL); NULL after timeoutMs.
HWND WaitForMessageBox(DWORD processId, const char* caption, DWORD timeoutMs);
// Waits until the control's text equals text, or timeoutMs passes.
bool WaitForControlText(HWND dialog, int controlId, const char* text, DWORD timeoutMs);
bool WaitForControlVisible(HWND dialog, int controlId, DWORD timeoutMs);

std::string ControlText(HWND dialog, int controlId);
std::string MessageBoxText(HWND box);
bool SetControlText(HWND dialog, int controlId, const std::string& text);
bool IsControlEnabled(HWND dialog, int controlId);
bool IsControlVisible(HWND dialog, int controlId);
void Click(HWND dialog, int controlId);  // posted: the target may sit in a modal loop
