#include "run_record.h"

#include <windows.h>
#include <sddl.h>

#include "common/directories.h"
#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/links.h"
#include "common/trace.h"
#include "journal.h"

namespace {
const char NextAsideValueName[] = "NextAside";

// SYSTEM and Administrators full control, Users read, Administrators the owner.
const char RecordKeySddl[] = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// Opens the record's key, made if asked, when nobody but the system and administrators may
// change it: one that another account made first or opened up is never used.
HKEY OpenRecordKey(bool create)
{
    HKEY key = NULL;
    LONG opened;
    if (create) {
        PSECURITY_DESCRIPTOR descriptor = NULL;
        (void)ConvertStringSecurityDescriptorToSecurityDescriptorA(RecordKeySddl, SDDL_REVISION_1, &descriptor, NULL);
        SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
        opened = RegCreateKeyExA(HKEY_LOCAL_MACHINE, RunRecordKeyPath, 0, NULL, 0, KEY_ALL_ACCESS | READ_CONTROL,
                                 descriptor ? &security : NULL, &key, NULL);
        LocalFree(descriptor);
    } else {
        opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunRecordKeyPath, 0, KEY_ALL_ACCESS | READ_CONTROL, &key);
    }
    if (opened != ERROR_SUCCESS)
        return NULL;
    if (ObjectLetsOthersModify((HANDLE)key, SE_REGISTRY_KEY)) {
        Trace("Cant trust HKLM\\%s: others can change it\n", RunRecordKeyPath);
        RegCloseKey(key);
        return NULL;
    }
    return key;
}

// The recorded directory into dir (MAX_PATH bytes); 0 when there is none.
int ReadRecord(char* dir)
{
    HKEY key = OpenRecordKey(false);
    if (!key)
        return 0;
    DWORD type = 0, size = MAX_PATH - 1;
    LONG read = RegQueryValueExA(key, RunRecordValueName, NULL, &type, (BYTE*)dir, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ || size == 0)
        return 0;
    dir[size] = '\0';  // a value stored without its terminator
    return dir[0] != '\0';
}
}  // namespace

unsigned FirstAsideNumber()
{
    HKEY key = OpenRecordKey(false);
    DWORD next = 0, type = 0, size = sizeof next;
    bool read = key && RegQueryValueExA(key, NextAsideValueName, NULL, &type, (BYTE*)&next, &size) == ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof next && next != 0;
    if (key)
        RegCloseKey(key);
    if (read)
        return next;
    // No count yet (or none to be had): from the seconds since 2000, far above the numbers an
    // earlier version gave from 1 in each run, whose deletions may still wait for a restart.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long seconds = ((((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime) / 10000000u);
    const unsigned long long year2000 = 12591158400ull;  // since 1601
    return seconds > year2000 ? (unsigned)(seconds - year2000) : 1u;
}

void ReserveAsideNumbers(unsigned next)
{
    HKEY key = OpenRecordKey(true);
    DWORD value = next;
    if (!key || RegSetValueExA(key, NextAsideValueName, 0, REG_DWORD, (const BYTE*)&value, sizeof value) != ERROR_SUCCESS)
        Trace("Cant record the installation in progress\n");
    if (key)
        RegCloseKey(key);
}

void RecordRun(const char* dir)
{
    HKEY key = OpenRecordKey(true);
    if (!key || RegSetValueExA(key, RunRecordValueName, 0, REG_SZ, (const BYTE*)dir, lstrlenA(dir) + 1) != ERROR_SUCCESS)
        Trace("Cant record the installation in progress\n");
    if (key)
        RegCloseKey(key);
}

void MakeRunRecordDurable()
{
    HKEY key = OpenRecordKey(false);
    if (!key)
        return;
    (void)RegFlushKey(key);  // what it cannot flush, a restart may lose: the run itself still goes on
    RegCloseKey(key);
}

void ClearRunRecord()
{
    HKEY key = OpenRecordKey(false);
    if (!key)
        return;
    (void)RegDeleteValueA(key, RunRecordValueName);  // absent already is as good
    RegCloseKey(key);
}

int RecoverRecordedRun(const char* thisDir)
{
    char dir[MAX_PATH];
    if (!ReadRecord(dir) || lstrcmpiA(dir, thisDir) == 0)
        return 1;
    Trace("An installation into %s did not end: mending it first\n", dir);
    PathKind kind = LookAtPath(dir);
    if (kind == PATH_ABSENT) {
        ClearRunRecord();
        return 1;
    }
    if (kind != PATH_FOLDER || !SetCurrentDirectoryA(dir)) {
        Trace("Cant enter %s\n", dir);
        return 0;
    }
    char topmost[MAX_PATH];
    if (!RecoverInterruptedRun(dir, topmost, sizeof topmost, false))
        return 0;
    RemoveCreatedDirectories(dir, topmost);
    ClearRunRecord();
    return 1;
}
