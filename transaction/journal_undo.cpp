#include "journal_undo.h"

#include <stdlib.h>
#include <string.h>

#include "common/accounts.h"
#include "common/install_names.h"
#include "common/key_values.h"
#include "common/links.h"
#include "common/trace.h"
#include "held_folders.h"
#include "journal_reader.h"
#include "rollback_folder.h"
#include "saved_copy.h"
#include "shell/integration.h"

namespace {
// The line before the one at line (which is past the first), in text.
char* PreviousLine(char* text, char* line)
{
    char* at = line - 1;  // the terminator of the line before
    while (at > text && at[-1] != '\0')
        at--;
    return at;
}

bool ReportBlocked(const char* action, const char* path)
{
    Trace("Cant %s %s: a link or file stands on the way\n", action, path);
    return false;
}

bool DeleteWrittenFile(const char* path)
{
    HeldFolders held;
    Way way = HoldFoldersOf(path, &held);
    if (way == WAY_BLOCKED)
        return ReportBlocked("delete", path);
    PathKind kind = way == WAY_ABSENT ? PATH_ABSENT : LookAtPath(path);
    bool deleted = kind == PATH_ABSENT || (kind == PATH_FILE && (DeleteFileA(path) || IsMissingError(GetLastError())));
    ReleaseFolders(&held);
    if (!deleted)
        Trace("Cant delete %s\n", path);
    return deleted;
}

// Moves the old file back over whatever the run wrote there. One whose aside is not there was
// never moved (the run ended before), as long as it is where it was; with both gone, the old
// file is lost, and that is said, never taken for done.
bool RestoreFile(const char* name, const char* path)
{
    char aside[MAX_PATH];
    if (!AsidePath(name, aside, sizeof aside))
        return false;
    HeldFolders held;
    Way way = HoldFoldersOf(path, &held);
    if (way == WAY_BLOCKED)
        return ReportBlocked("restore", path);
    bool restored = false;
    if (LookAtPath(aside) != PATH_FILE) {
        restored = way == WAY_PLAIN && LookAtPath(path) == PATH_FILE;
        if (!restored)
            Trace("Cant restore %s: its old copy is gone\n", path);
    } else {
        // Windows 9x has no MoveFileExA.
        restored = MoveFileExA(aside, path, MOVEFILE_REPLACE_EXISTING) ||
                   ((DeleteFileA(path) || IsMissingError(GetLastError())) && MoveFileA(aside, path));
        if (!restored)
            Trace("Cant restore %s\n", path);
    }
    ReleaseFolders(&held);
    return restored;
}

// Puts the uninstall entry back as it was saved. Without a whole saved copy, the run never
// changed it: the copy was written, and reached the disk, before the entry changed.
bool RestoreUninstallEntry(const char* name)
{
    size_t size = 0;
    bool none = strcmp(name, "-") == 0;
    unsigned char* saved = none ? NULL : ReadSavedAside(name, &size);
    bool restored = (!none && !saved) ||
                    RestoreKeyValues(HKEY_LOCAL_MACHINE, UninstallKeyPath, UninstallEntryName, saved, size);
    free(saved);
    // On the disk before the journal that could put it back again goes.
    if (restored)
        FlushKeys(HKEY_LOCAL_MACHINE, UninstallKeyPath);
    if (!restored)
        Trace("Cant restore the uninstall entry\n");
    return restored;
}

// Whether path is the shortcut's file on a desktop this program writes to: the all-users one,
// or that of the account running it, found as the shortcut's is. A journal written for another
// account's desktop, or while this one's was elsewhere, has no say over any other folder.
bool IsShortcutOfThisRun(const char* path)
{
    char own[MAX_PATH];
    char common[MAX_PATH];
    return (DesktopShortcutPath(own, sizeof own) && lstrcmpiA(own, path) == 0) ||
           (DesktopShortcutPathFor(LocalSystemSid(), common, sizeof common) && lstrcmpiA(common, path) == 0);
}

// Puts the shortcut back as it was saved, or removes the one the run made; likewise. One on a
// desktop that this run does not write to is left alone, and the undo fails: the journal
// stays for a run of the account it was written for.
bool RestoreShortcut(const char* name, const char* path)
{
    if (!IsShortcutOfThisRun(path)) {
        Trace("Cant restore %s: it is on no desktop of this run\n", path);
        return false;
    }
    bool restored = true;
    if (strcmp(name, "-") == 0) {
        restored = DeleteFileA(path) || IsMissingError(GetLastError());
    } else {
        size_t size = 0;
        unsigned char* saved = ReadSavedAside(name, &size);
        HANDLE file = saved ? CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL)
                            : INVALID_HANDLE_VALUE;
        DWORD written = 0;
        if (saved)
            restored = file != INVALID_HANDLE_VALUE && WriteFile(file, saved, (DWORD)size, &written, NULL) &&
                       written == size && FlushFileBuffers(file);
        if (file != INVALID_HANDLE_VALUE)
            restored &= CloseHandle(file) != 0;
        free(saved);
    }
    if (!restored)
        Trace("Cant restore %s\n", path);
    return restored;
}
}  // namespace

bool UndoRecords(char* text, char* end, const char** topmost)
{
    bool undone = true;
    *topmost = "";
    for (char* line = end; line > text;) {
        line = PreviousLine(text, line);
        Record record = ParseRecord(line);
        switch (record.kind) {
        case 'D':
            RemoveEmptyFolder(record.path);
            break;
        case 'F':
            undone &= DeleteWrittenFile(record.path);
            break;
        case 'R':
        case 'X':
            undone &= RestoreFile(record.name, record.path);
            break;
        case 'U':
            undone &= RestoreUninstallEntry(record.name);
            break;
        case 'L':
            undone &= RestoreShortcut(record.name, record.path);
            break;
        case 'T':
            *topmost = record.path;
            break;
        }
    }
    return undone;
}
