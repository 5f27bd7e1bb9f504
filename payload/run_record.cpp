#include "run_record.h"

#include <windows.h>
#include <sddl.h>
#include <stdlib.h>
#include <string.h>

#include "common/directories.h"
#include "common/directory_safety.h"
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

// Enters the recorded directory dir as the folder judged: held against renaming, judged as an
// installation directory is, and found to be the current directory once entered, so that
// what is mended is never a folder that another account put in its place. INVALID_HANDLE_VALUE
// (traced) when it is not to be entered; the caller closes the hold.
HANDLE EnterRecordedDirectory(const char* dir)
{
    HANDLE held = PinFolder(dir);
    DirectoryRefusal refusal;
    bool entered = held != INVALID_HANDLE_VALUE && JudgeInstallationDirectory(dir, &refusal) &&
                   SetCurrentDirectoryA(dir) && IsCurrentDirectory(held);
    if (entered)
        return held;
    Trace("Cant enter %s\n", dir);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    return INVALID_HANDLE_VALUE;
}

// Mends the directory dir that the record names; false when it could not be mended.
bool Mend(const char* dir)
{
    Trace("An installation into %s did not end: mending it first\n", dir);
    if (LookAtPath(dir) == PATH_ABSENT)
        return true;
    HANDLE held = EnterRecordedDirectory(dir);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    char topmost[MAX_PATH];
    // Mended, or nothing there is provably a run's to mend: either way the record has served.
    bool mended = RecoverInterruptedRun(dir, topmost, sizeof topmost, false) != RECOVERY_FAILED;
    CloseHandle(held);  // before the folders the undone run made go, this one among them
    if (mended)
        RemoveCreatedDirectories(dir, topmost);
    return mended;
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

void RecoverRecordedRuns(const char* thisDir)
{
    HKEY key = OpenRecordKey(false);
    DWORD size = 0;
    char* list = key ? ReadRecord(key, &size) : NULL;
    if (key)
        RegCloseKey(key);
    for (const char* dir = list; dir && *dir != '\0'; dir += lstrlenA(dir) + 1)
        if (lstrcmpiA(dir, thisDir) != 0 && lstrlenA(dir) < MAX_PATH && Mend(dir))
            ClearRunRecord(dir);
    free(list);
}
