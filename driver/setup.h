// USB driver installation: the Windows 9x road and the vendor installer road.
#pragma once
#include <windows.h>

// DriverSetup's result: 0 when the driver could not be installed, 1 when it was installed (or
// left out at the user's word), DRIVER_RESTART_NEEDED when the vendor installer installed it
// and reported that a restart must finish the job.
enum : int { DRIVER_RESTART_NEEDED = 2 };

[[nodiscard]] int DriverSetup(HWND owner, const char* driverDir);
int GetOsVersion();
bool Is64BitWindows();
[[nodiscard]] int EnablePrivilege(const char* name);
[[nodiscard]] int InstallDriverWin9x();
[[nodiscard]] int RunCdmInstaller();
// Starts file through the shell and waits for it to end: 1 when it ended, its exit code then in
// exitCode (when given).
[[nodiscard]] int RunProgram(const char* file, const char* parameters, HWND owner, DWORD* exitCode);
[[nodiscard]] int WriteRegDword(HKEY root, const char* subkey, const char* name, DWORD number);

// The parts of GetOsVersion and DriverSetup below the system call, so that every version,
// a failed identification too, can be taken through them.
int OsVersionFrom(BOOL ok, const OSVERSIONINFOA& info);
[[nodiscard]] int DriverSetupOnVersion(HWND owner, const char* driverDir, int osVersion);
