// Keeps DLLs out of the installer's own folder and the current directory: an installer runs
// elevated from a downloads folder that anybody may have dropped a DLL into.
#pragma once
#include <windows.h>

// Call first in WinMain, before anything can load a DLL.
void RestrictDllSearch();
// Before the first window: loads from the system directory the DLLs that drawing windows
// makes the system load. A silent run draws none; under Wine, loading them at all starts the
// desktop process, which the null graphics driver lets it wait for in vain.
void PreloadWindowLibraries();
// Loads name from the system directory by its full path; NULL when absent.
[[nodiscard]] HMODULE LoadSystemLibrary(const char* name);
// Loads the common controls of the version the application manifest asks for; NULL when absent.
[[nodiscard]] HMODULE LoadCommonControls();
