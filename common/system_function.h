// Functions of the system DLLs looked up at run time: those newer than Windows XP, which the
// program must not import, and those a system may lack.
#pragma once
#include <windows.h>

// dll!name as a pointer of type Function; NULL where the DLL (one the program imports, so
// loaded already) has no such function.
template <typename Function>
Function SystemFunction(const char* dll, const char* name)
{
    FARPROC found = GetProcAddress(GetModuleHandleA(dll), name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}
