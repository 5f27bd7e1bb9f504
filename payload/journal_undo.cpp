#include "journal_undo.h"

#include <stdlib.h>
#include <string.h>

#include "common/accounts.h"
#include "common/install_names.h"
#include "common/key_values.h"
#include "common/links.h"
#include "common/name_rules.h"
#include "common/paths.h"
#include "common/trace.h"
#include "rollback_folder.h"
#include "shell/integration.h"

const char JournalHeader[] = "Wavelo setup journal 2";

namespace {
const char EarlierJournalHeader[] = "Wavelo setup journal 1";  // the same records, aside names all digits
// Far beyond what a plan of the largest payload takes; a larger file is no journal of ours.
const DWORD LargestJournal = 256u << 20;

bool IsWindows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

struct Record {
    char kind;               // 0 for a line that is no record of ours
    char name[AsideNameSize];  // of an aside; "-" for none
    const char* path;        // or null
};

bool HasName(char kind)
{
    return kind != '\0' && strchr("PRXUL", kind) != NULL;
}

bool HasPath(char kind)
{
    return kind != '\0' && strchr("TDFRXOL", kind) != NULL;
}

// Takes the aside name at *text (ended by a blank or the line's end) into name; false when
// there is none. "-" (none) only where allowed.
bool TakeName(const char** text, char* name, bool noneAllowed)
{
    size_t length = 0;
    while ((*text)[length] != '\0' && (*text)[length] != ' ')
        length++;
    bool none = length == 1 && (*text)[0] == '-';
    if (!(none ? noneAllowed : IsAsideName(*text, length)))
        return false;
    memcpy(name, *text, length);
    name[length] = '\0';
    *text += length;
    return true;
}

// Whether path's first folder is the rollback folder: what lies there is the journal's own.
bool InRollbackFolder(const char* path)
{
    if (path[0] == '.' && path[1] == '\\')
        path += 2;
    size_t length = sizeof RollbackFolderName - 1;
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, (int)length, RollbackFolderName, (int)length) ==
               CSTR_EQUAL &&
           (path[length] == '\0' || path[length] == '\\');
}

// The shortcut a record may name: an absolute path (a drive's, or a share's where the desktop
// is redirected to one) ending in the shortcut's own file name.
bool IsShortcutPath(const char* path)
{
    size_t length = strlen(path);
    size_t nameLength = sizeof ShortcutFileName - 1;
    bool absolute = (path[0] != '\0' && path[1] == ':' && path[2] == '\\') || (path[0] == '\\' && path[1] == '\\');
    return absolute && length > nameLength + 3 && path[length - nameLength - 1] == '\\' &&
           lstrcmpiA(path + length - nameLength, ShortcutFileName) == 0 && !strstr(path, "\\..\\") &&
           !strchr(path, '/');
}

Record ParseRecord(const char* line)
{
    Record record = {0, "", NULL};
    if (line[0] == 'C' && line[1] == '\0') {
        record.kind = 'C';
        return record;
    }
    char kind = line[0];
    if (kind == '\0' || line[1] != ' ' || !strchr("TPDFRXOUL", kind))
        return record;
    const char* at = line + 2;
    if (HasName(kind) && !TakeName(&at, record.name, kind == 'U' || kind == 'L'))
        return record;
    if (HasPath(kind) == (*at == '\0'))
        return record;  // a path where none belongs, or none where one does
    if (HasPath(kind) && HasName(kind) && *at++ != ' ')
        return record;
    if (HasPath(kind)) {
        record.path = at;
        // T names an absolute folder, checked against the installation directory where used.
        bool fits = kind == 'T' || (kind == 'L' ? IsShortcutPath(at)
                                                : IsPlainlySpelledPath(at, AnsiNameCodePage()) && !InRollbackFolder(at));
        if (!fits)
            return record;
    }
    record.kind = kind;
    return record;
}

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

void RemoveFolder(const char* path)
{
    HeldFolders held;
    // One that holds something else, or is no plain folder any more, stays.
    if (HoldFoldersOf(path, &held) == WAY_PLAIN && LookAtPath(path) == PATH_FOLDER)
        (void)RemoveDirectoryA(path);
    ReleaseFolders(&held);
}

void AddLeftover(Leftovers* left, const char* name)
{
    size_t length = strlen(name);
    char* grown = (char*)realloc(left->names, left->length + length + 2);
    if (!grown)
        return;  // the file stays where it is, named by nothing: no harm beyond its room
    memcpy(grown + left->length, name, length);
    grown[left->length + length] = '\n';
    grown[left->length + length + 1] = '\0';
    left->names = grown;
    left->length += length + 1;
}

// Deletes an aside of the journal; one in use goes at the next restart (Windows 9x: stays) and
// is handed on to whichever run comes next. shownName: what the trace calls it.
void DeleteAside(const char* name, const char* shownName, Leftovers* left)
{
    char aside[MAX_PATH];
    if (!AsidePath(name, aside, sizeof aside) || LookAtPath(aside) != PATH_FILE || DeleteFileA(aside))
        return;
    if (IsWindows9x() || !MoveFileExA(aside, NULL, MOVEFILE_DELAY_UNTIL_REBOOT))
        Trace("Old %s in use: left as %s\n", shownName, aside);
    else
        Trace("Old %s in use: deleted at the next restart\n", shownName);
    AddLeftover(left, name);
}
}  // namespace

void ReleaseFolders(HeldFolders* held)
{
    while (held->count > 0)
        CloseHandle(held->pins[--held->count]);
}

Way HoldFoldersOf(const char* path, HeldFolders* held)
{
    held->count = 0;
    char prefix[MAX_PATH];
    if (!CopyPath(prefix, sizeof prefix, path))
        return WAY_BLOCKED;
    for (char* at = prefix; *at != '\0'; at = CharNextA(at)) {
        if (*at != '\\' || (at == prefix + 1 && prefix[0] == '.'))
            continue;  // the installation directory itself is the caller's to trust
        *at = '\0';
        HANDLE pin = PinFolder(prefix);
        Way way = pin != INVALID_HANDLE_VALUE ? WAY_PLAIN : LookAtPath(prefix) == PATH_ABSENT ? WAY_ABSENT : WAY_BLOCKED;
        *at = '\\';
        if (way != WAY_PLAIN || held->count == (int)(sizeof held->pins / sizeof held->pins[0])) {
            if (pin != INVALID_HANDLE_VALUE)
                CloseHandle(pin);
            ReleaseFolders(held);
            return way == WAY_PLAIN ? WAY_BLOCKED : way;
        }
        held->pins[held->count++] = pin;
    }
    return WAY_PLAIN;
}

JournalText LoadJournal(HANDLE file, char** text, char** end)
{
    *text = NULL;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (size == INVALID_FILE_SIZE || high != 0 || size > LargestJournal ||
        SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return JOURNAL_UNREADABLE;
    char* lines = (char*)malloc(size + 1);
    DWORD read = 0;
    if (!lines || !ReadFile(file, lines, size, &read, NULL) || read != size) {
        free(lines);
        return JOURNAL_UNREADABLE;
    }
    // What a power cut may leave of a write that never reached the disk reads as NULs.
    DWORD whole = (DWORD)(memchr(lines, '\0', size) ? (char*)memchr(lines, '\0', size) - lines : size);
    while (whole > 0 && lines[whole - 1] != '\n')
        whole--;
    for (DWORD i = 0; i < whole; i++)
        if (lines[i] == '\n')
            lines[i] = '\0';
    lines[whole] = '\0';
    if (whole == 0) {
        free(lines);
        return JOURNAL_EMPTY;
    }
    if (strcmp(lines, JournalHeader) != 0 && strcmp(lines, EarlierJournalHeader) != 0) {
        free(lines);
        return JOURNAL_UNREADABLE;
    }
    *text = lines;
    *end = lines + whole;
    return JOURNAL_READ;
}

bool Committed(char* text, char* end)
{
    for (char* line = text; line < end; line += strlen(line) + 1)
        if (ParseRecord(line).kind == 'C')
            return true;
    return false;
}

bool UndoRecords(char* text, char* end, const char** topmost)
{
    bool undone = true;
    *topmost = "";
    for (char* line = end; line > text;) {
        line = PreviousLine(text, line);
        Record record = ParseRecord(line);
        switch (record.kind) {
        case 'D':
            RemoveFolder(record.path);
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

void EndRecords(char* text, char* end, bool committed, Leftovers* left)
{
    left->names = NULL;
    left->length = 0;
    for (char* line = text; text && line < end; line += strlen(line) + 1) {
        Record record = ParseRecord(line);
        if (HasName(record.kind) && strcmp(record.name, "-") != 0)
            DeleteAside(record.name, record.path && record.kind != 'L' ? record.path : record.name, left);
    }
    // The earlier installation's folders, deepest first as planned: those left empty go.
    for (char* line = text; text && committed && line < end; line += strlen(line) + 1) {
        Record record = ParseRecord(line);
        if (record.kind == 'O')
            RemoveFolder(record.path);
    }
    if (left->names)
        return;  // the journal stays to name them
    (void)DeleteFileA(JournalFileName);  // the folder goes only without it
    RemoveRollbackFolder();
}

void KeepLeftovers(const Leftovers* left)
{
    if (!left->names)
        return;
    HANDLE journal = CreateFileA(JournalFileName, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (journal == INVALID_HANDLE_VALUE)
        return;  // the files stay, named by nothing: no harm beyond their room
    DWORD written = 0;
    bool kept = WriteFile(journal, JournalHeader, sizeof JournalHeader - 1, &written, NULL) &&
                WriteFile(journal, "\nC\n", 3, &written, NULL);
    for (const char* name = left->names; kept && *name != '\0';) {
        const char* next = strchr(name, '\n') + 1;
        kept = WriteFile(journal, "P ", 2, &written, NULL) && WriteFile(journal, name, (DWORD)(next - name), &written, NULL);
        name = next;
    }
    (void)FlushFileBuffers(journal);  // a file the next restart deletes must not be named by a journal lost
    CloseHandle(journal);
}

void FreeLeftovers(Leftovers* left)
{
    free(left->names);
    left->names = NULL;
    left->length = 0;
}

bool OwnsInstallFolders(const char* installDir, const char* topmost)
{
    size_t length = strlen(topmost);
    char prefix[MAX_PATH];
    return length > 0 && length <= strlen(installDir) && topmost[length - 1] == '\\' &&
           CopyPath(prefix, sizeof prefix, installDir) && (prefix[length] = '\0', lstrcmpiA(prefix, topmost) == 0) &&
           installDir[length - 1] == '\\';
}
