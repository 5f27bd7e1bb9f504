#include "single_run.h"

#include <windows.h>

namespace {
// Global\ reaches every session (a service's, and each user's); systems without sessions know
// no such prefix and refuse the backslash, and their one namespace is the whole machine's.
const char GlobalLockName[] = "Global\\Wavelo Setup";
const char LocalLockName[] = "Wavelo Setup";

HANDLE Lock;
}  // namespace

int TakeInstallationLock()
{
    HANDLE mutex = CreateMutexA(NULL, FALSE, GlobalLockName);
    // Denied: another account's run made it (SYSTEM's, say), and it is held.
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        return 0;
    if (!mutex)
        mutex = CreateMutexA(NULL, FALSE, LocalLockName);
    if (!mutex)
        return 1;  // no lock to be had: nothing tells that another run holds one either
    // Abandoned: the run that held it was killed; its journal is undone by this one.
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return 0;
    }
    Lock = mutex;
    return 1;
}

void ReleaseInstallationLock()
{
    if (!Lock)
        return;
    ReleaseMutex(Lock);
    CloseHandle(Lock);
    Lock = NULL;
}
