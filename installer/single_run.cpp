#include "single_run.h"

#include <windows.h>
#include <sddl.h>

#include "common/accounts.h"
#include "common/system_function.h"
#include "common/trace.h"

namespace {
// Owned by Administrators; SYSTEM and Administrators alone may use it: whichever of them runs
// the installation, every other run may open it, and no other account can.
const char LockSddl[] = "O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)";

// Where the system has private namespaces: one that only a token holding Administrators may
// create or open, and that no other program's namespace can be mistaken for.
const char BoundaryName[] = "Wavelo Setup";
const char NamespaceAlias[] = "Wavelo Setup";
const char NamespacedLockName[] = "Wavelo Setup\\Installation";
// Elsewhere the whole machine's names: Global\ reaches every session (a service's, and each
// user's); systems without sessions know no such prefix and refuse the backslash, and their
// one namespace is the whole machine's. Any account may create a name there first.
const char GlobalLockName[] = "Global\\Wavelo Setup";
const char LocalLockName[] = "Wavelo Setup";

// A namespace that is being closed by the run that made it can be neither created nor opened
// for a moment.
const int NamespaceAttempts = 3;

typedef HANDLE(WINAPI* CreateBoundaryDescriptorFunction)(LPCSTR, ULONG);
typedef BOOL(WINAPI* AddSidToBoundaryDescriptorFunction)(HANDLE*, PSID);
typedef VOID(WINAPI* DeleteBoundaryDescriptorFunction)(HANDLE);
typedef HANDLE(WINAPI* CreatePrivateNamespaceFunction)(LPSECURITY_ATTRIBUTES, LPVOID, LPCSTR);
typedef HANDLE(WINAPI* OpenPrivateNamespaceFunction)(LPVOID, LPCSTR);

HANDLE Lock;
HANDLE Namespace;

bool IsTrustedOwner(PSID owner)
{
    return owner && (EqualSid(owner, LocalSystemSid()) || EqualSid(owner, AdministratorsSid()));
}

// The namespace bounded by Administrators, created or opened; NULL where the system has none
// (before Vista, and under Wine) or where this process is not within its boundary.
HANDLE OpenLockNamespace(SECURITY_ATTRIBUTES* security)
{
    CreateBoundaryDescriptorFunction createBoundary =
        SystemFunction<CreateBoundaryDescriptorFunction>("kernel32.dll", "CreateBoundaryDescriptorA");
    AddSidToBoundaryDescriptorFunction addSid =
        SystemFunction<AddSidToBoundaryDescriptorFunction>("kernel32.dll", "AddSIDToBoundaryDescriptor");
    DeleteBoundaryDescriptorFunction deleteBoundary =
        SystemFunction<DeleteBoundaryDescriptorFunction>("kernel32.dll", "DeleteBoundaryDescriptor");
    CreatePrivateNamespaceFunction createNamespace =
        SystemFunction<CreatePrivateNamespaceFunction>("kernel32.dll", "CreatePrivateNamespaceA");
    OpenPrivateNamespaceFunction openNamespace =
        SystemFunction<OpenPrivateNamespaceFunction>("kernel32.dll", "OpenPrivateNamespaceA");
    if (!createBoundary || !addSid || !deleteBoundary || !createNamespace || !openNamespace)
        return NULL;
    HANDLE boundary = createBoundary(BoundaryName, 0);
    if (!boundary)
        return NULL;
    HANDLE opened = NULL;
    if (addSid(&boundary, AdministratorsSid())) {
        for (int attempt = 0; attempt < NamespaceAttempts && !opened; attempt++) {
            opened = createNamespace(security, boundary, NamespaceAlias);
            if (!opened && GetLastError() == ERROR_ALREADY_EXISTS)
                opened = openNamespace(boundary, NamespaceAlias);
        }
    }
    deleteBoundary(boundary);
    return opened;
}

// The namespace goes with the last handle to it, once no run uses it. (ClosePrivateNamespace
// without its flag to destroy it only closes the handle.)
void CloseNamespace()
{
    if (Namespace)
        CloseHandle(Namespace);
    Namespace = NULL;
}

// Whether mutex, a lock of the name that existed before, was made by a run of this program:
// one owned by SYSTEM or Administrators, which no other account can give an object.
bool IsRealLock(HANDLE mutex)
{
    // The descriptor's head and its owner's SID, with room to spare.
    union {
        SECURITY_DESCRIPTOR_RELATIVE head;
        BYTE bytes[sizeof(SECURITY_DESCRIPTOR_RELATIVE) + 2 * SECURITY_MAX_SID_SIZE];
    } descriptor;
    DWORD needed = 0;
    PSID owner = NULL;
    BOOL defaulted = FALSE;
    return GetKernelObjectSecurity(mutex, OWNER_SECURITY_INFORMATION, &descriptor, sizeof descriptor, &needed) &&
           GetSecurityDescriptorOwner(&descriptor, &owner, &defaulted) && IsTrustedOwner(owner);
}

// The mutex of the machine-wide name, made or opened; NULL when another account holds the
// name first (squatted), or when there is no lock to be had.
HANDLE OpenGlobalLock(SECURITY_ATTRIBUTES* security, bool* squatted)
{
    HANDLE mutex = CreateMutexA(security, FALSE, GlobalLockName);
    DWORD error = GetLastError();
    // Denied: every run of this program lets administrators and SYSTEM in, so another account made it.
    if (!mutex && error == ERROR_ACCESS_DENIED) {
        *squatted = true;
        return NULL;
    }
    if (!mutex) {
        mutex = CreateMutexA(security, FALSE, LocalLockName);
        error = GetLastError();
    }
    if (mutex && error == ERROR_ALREADY_EXISTS && !IsRealLock(mutex)) {
        CloseHandle(mutex);
        *squatted = true;
        return NULL;
    }
    return mutex;
}
}  // namespace

int TakeInstallationLock()
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    // Without it the objects get the default descriptor: a run still excludes another.
    (void)ConvertStringSecurityDescriptorToSecurityDescriptorA(LockSddl, SDDL_REVISION_1, &descriptor, NULL);
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    HANDLE mutex = NULL;
    bool squatted = false;
    Namespace = OpenLockNamespace(&security);
    if (Namespace)
        mutex = CreateMutexA(&security, FALSE, NamespacedLockName);
    if (!mutex) {
        CloseNamespace();
        mutex = OpenGlobalLock(&security, &squatted);
    }
    LocalFree(descriptor);
    if (squatted)
        Trace("Another account holds the name of the installation lock: going on without it\n");
    if (!mutex)
        return 1;  // no lock to be had: nothing tells that another run holds one either
    // Abandoned: the run that held it was killed; its journal is undone by this one.
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        CloseNamespace();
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
    CloseNamespace();
}

const char AnotherInstallation[] = "\n\nAnother installation of Wavelo is running.\nPlease wait until it has finished.";
