// Process-wide state shared by the subsystems. Defined once, in installer/ (main.cpp, and
// command_line.cpp for the switches).
#pragma once
#include <windows.h>

extern HINSTANCE AppInstance;  // the program's own module
extern HWND MainDialog;        // installation dialog; owner of every message box
extern HWND StatusDialog;      // status dialog: IDC_STATUS_TEXT and IDC_PROGRESS
extern char InstallDir[MAX_PATH];  // ends with a backslash while the install sequence runs
extern bool SilentRun;             // /S: no window, no message box, nobody to ask
extern const char* DriverArguments;  // /DRIVERARGS=: for the vendor's driver installer, or NULL
