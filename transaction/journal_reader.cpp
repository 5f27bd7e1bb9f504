#include "journal_reader.h"

#include <stdlib.h>
#include <string.h>

#include "common/install_names.h"
#include "common/name_rules.h"

const char JournalHeader[] = "Wavelo setup journal 2";

namespace {
const char EarlierJournalHeader[] = "Wavelo setup journal 1";  // the same records, aside names all digits
// Far beyond what a plan of the largest payload takes; a larger file is no journal of ours.
const DWORD LargestJournal = 256u << 20;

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
}  // namespace

bool HasName(char kind)
{
    return kind != '\0' && strchr("PRXUL", kind) != NULL;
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
