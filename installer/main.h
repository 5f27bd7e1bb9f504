// The dialogs' procedures and handlers (also driven directly by the tests).
#pragma once
#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL OnInitMainDialog(HWND window);
BOOL OnMainCommand(HWND window, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK StatusDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL OnStatusOk();
BOOL BrowseForFolder(HWND owner, char* path);

// Shared with the uninstall run (uninstall_run.h).
extern const char AnotherInstallation[];  // the box's text when another run holds the lock
// Makes text an absolute directory in InstallDir with its trailing backslash; 0 when the text
// leaves no room for the paths the installation derives from it.
[[nodiscard]] int ReadInstallDir(const char* text);
// Opens the log of /LOG=; when it cannot be created, a silent run stops, and a person is asked
// withoutLog (a line of a few words) below the log's name. Whether to go on.
[[nodiscard]] bool StartTraceLog(const char* withoutLog);
