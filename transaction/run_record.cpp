#include "run_record.h"

#include <windows.h>
#include <sddl.h>
#include <stdlib.h>
#include <string.h>

#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/trace.h"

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

// The recorded directories, each ended by a NUL and the list by another (malloc'ed); null
// when there are none or the record cannot be used.
char* ReadRecord(HKEY key, DWORD* size)
{
    DWORD type = 0;
    *size = 0;
    if (RegQueryValueExA(key, RunRecordValueName, NULL, &type, NULL, size) != ERROR_SUCCESS || type != REG_MULTI_SZ ||
        *size > 64 * MAX_PATH)
        return NULL;
    char* list = (char*)malloc(*size + 2);
    if (!list || RegQueryValueExA(key, RunRecordValueName, NULL, &type, (BYTE*)list, size) != ERROR_SUCCESS) {
        free(list);
        return NULL;
    }
    list[*size] = list[*size + 1] = '\0';  // ended, however it was stored
    return list;
}

// Writes the record as list (size bytes) less the directory without, plus the directory with
// (either may be null); the value goes when nothing is left.
void RewriteRecord(const char* without, const char* with)
{
    HKEY key = OpenRecordKey(with != NULL);
    if (!key)
        return;
    DWORD size = 0;
    char* list = ReadRecord(key, &size);
    size_t room = size + (with ? lstrlenA(with) + 1 : 0) + 2;
    char* kept = (char*)malloc(room);
    size_t length = 0;
    for (const char* dir = list; kept && dir && *dir != '\0'; dir += lstrlenA(dir) + 1) {
        if ((without && lstrcmpiA(dir, without) == 0) || (with && lstrcmpiA(dir, with) == 0))
            continue;
        memcpy(kept + length, dir, lstrlenA(dir) + 1);
        length += lstrlenA(dir) + 1;
    }
    if (kept && with) {
        memcpy(kept + length, with, lstrlenA(with) + 1);
        length += lstrlenA(with) + 1;
    }
    bool written = false;
    if (kept && length > 0) {
        kept[length++] = '\0';
        written = RegSetValueExA(key, RunRecordValueName, 0, REG_MULTI_SZ, (const BYTE*)kept, (DWORD)length) == ERROR_SUCCESS;
    } else if (kept) {
        LONG deleted = RegDeleteValueA(key, RunRecordValueName);
        written = deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    if (!written && with)
        Trace("Cant record the installation in progress\n");
    free(kept);
    free(list);
    RegCloseKey(key);
}

// Deletes the key path when it has no subkeys (Windows 9x would delete them with it); what
// cannot be deleted stays, harmless. Whether it is gone.
bool RemoveEmptyKey(HKEY root, const char* path)
{
    HKEY key = NULL;
    DWORD subkeys = 0;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    LONG queried = RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return queried == ERROR_SUCCESS && subkeys == 0 && RegDeleteKeyA(root, path) == ERROR_SUCCESS;
}
// Whether the system holds a deletion for the next restart in a rollback folder, wherever it is:
// the aside of some run's file still in use, whose number the count must never give again.
bool DeletionPendingInRollbackFolder()
{
    const char sessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";
    HKEY key = NULL;
    DWORD type = 0, size = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char* list = NULL;
    bool read = RegQueryValueExA(key, "PendingFileRenameOperations", NULL, &type, NULL, &size) == ERROR_SUCCESS &&
                (list = (char*)malloc(size + 2)) != NULL &&
                RegQueryValueExA(key, "PendingFileRenameOperations", NULL, &type, (BYTE*)list, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    char folder[sizeof RollbackFolderName + 2];  // the folder's name between backslashes, in lower case
    bool pending = false;
    if (read && JoinPath(folder, sizeof folder, "\\", RollbackFolderName) && JoinPath(folder, sizeof folder, folder, "\\")) {
        CharLowerA(folder);
        list[size] = list[size + 1] = '\0';  // ended, however it was stored
        for (char* name = list; *name != '\0' && !pending; name += strlen(name) + 1)
            pending = strstr(CharLowerA(name), folder) != NULL;
    }
    free(list);
    return pending;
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
    RewriteRecord(NULL, dir);
}

void ClearRunRecord(const char* dir)
{
    RewriteRecord(dir, NULL);
}

void MakeRunRecordDurable()
{
    HKEY key = OpenRecordKey(false);
    if (!key)
        return;
    (void)RegFlushKey(key);  // what it cannot flush, a restart may lose: the run itself still goes on
    RegCloseKey(key);
}

char* RecordedRuns()
{
    HKEY key = OpenRecordKey(false);
    DWORD size = 0;
    char* list = key ? ReadRecord(key, &size) : NULL;
    if (key)
        RegCloseKey(key);
    return list;
}

void RemoveRunRecordKey()
{
    char* list = RecordedRuns();
    bool recorded = list && *list != '\0';
    free(list);
    HKEY key = recorded || DeletionPendingInRollbackFolder() ? NULL : OpenRecordKey(false);
    if (!key)
        return;
    RegCloseKey(key);
    char publisher[sizeof RunRecordKeyPath];
    memcpy(publisher, RunRecordKeyPath, sizeof publisher);
    *strrchr(publisher, '\\') = '\0';
    // A key that stays holds no run: the next run counts on from it.
    (void)(RemoveEmptyKey(HKEY_LOCAL_MACHINE, RunRecordKeyPath) && RemoveEmptyKey(HKEY_LOCAL_MACHINE, publisher));
}
