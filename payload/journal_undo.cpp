#include "journal_undo.h"

#include <stdlib.h>
#include <string.h>

#include "common/install_names.h"
#include "common/name_rules.h"
#include "common/paths.h"
#include "common/trace.h"

// The journal is text, one record a line, in the order of the plan:
//   Wavelo setup journal 1     the first line
//   T <folder>                 the run created the installation directory from this folder down (absolute)
//   D <folder>                 a folder the run creates
//   F <file>                   a file the run writes where there was none
//   R <n> <file>               a file the run replaces; the old one is moved aside as <n>
//   C                          the run succeeded: the old files are to be deleted, nothing undone
// A line is acted upon only when it is whole and names a path inside the installation
// directory; a journal that another program changed can move nothing elsewhere.

const char JournalHeader[] = "Wavelo setup journal 1";

namespace {
// Far beyond what a plan of the largest payload takes; a larger file is no journal of ours.
const DWORD LargestJournal = 256u << 20;

bool IsWindows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

struct Record {
    char kind;  // 0 for a line that is no record of ours
    unsigned number;
    const char* path;
};

// Parses the number of an R record; 0 when there is none.
unsigned ParseNumber(const char** text)
{
    unsigned number = 0;
    int digits = 0;
    for (; **text >= '0' && **text <= '9' && digits < 9; (*text)++, digits++)
        number = number * 10 + (unsigned)(**text - '0');
    return digits > 0 && **text == ' ' ? number : 0;
}

Record ParseRecord(const char* line)
{
    Record record = {0, 0, NULL};
    if (line[0] == 'C' && line[1] == '\0') {
        record.kind = 'C';
        return record;
    }
    if (line[0] == '\0' || line[1] != ' ' || !strchr("TDFR", line[0]))
        return record;
    const char* path = line + 2;
    if (line[0] == 'R' && (record.number = ParseNumber(&path)) == 0)
        return record;
    if (line[0] == 'R')
        path++;  // the blank after the number
    // T names an absolute folder, checked against the installation directory where used.
    if (line[0] != 'T' && !IsContainedPath(path, AnsiNameCodePage()))
        return record;
    record.kind = line[0];
    record.path = path;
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

// The number of a file moved aside, from its name in the rollback folder; 0 for another name.
unsigned AsideNumber(const char* name)
{
    char probe[16];
    const char* digits = probe;
    return JoinPath(probe, sizeof probe, name, " ") ? ParseNumber(&digits) : 0;  // the blank ends the number
}

// The path of the file that was moved aside as number, for what the trace says of it.
const char* ReplacedFileName(char* text, char* end, unsigned number)
{
    for (char* line = text; line < end; line += strlen(line) + 1) {
        Record record = ParseRecord(line);
        if (record.kind == 'R' && record.number == number)
            return record.path;
    }
    return NULL;
}

bool DeleteWrittenFile(const char* path)
{
    if (DeleteFileA(path) || IsMissing(GetLastError()))
        return true;
    Trace("Cant delete %s\n", path);
    return false;
}

// Moves the old file back over whatever the run wrote there. One that was never moved aside
// (the run ended before) is where it was.
bool RestoreFile(unsigned number, const char* path)
{
    char aside[MAX_PATH];
    if (!AsideName(number, aside, sizeof aside))
        return false;
    if (GetFileAttributesA(aside) == INVALID_FILE_ATTRIBUTES)
        return true;
    if (MoveFileExA(aside, path, MOVEFILE_REPLACE_EXISTING))
        return true;
    // Windows 9x has no MoveFileExA.
    if ((DeleteFileA(path) || IsMissing(GetLastError())) && MoveFileA(aside, path))
        return true;
    Trace("Cant restore %s\n", path);
    return false;
}

// Deletes an old file that was moved aside; one in use goes at the next restart (Windows 9x:
// stays). Returns whether it was scheduled so.
bool DeleteOldFile(const char* aside, const char* shownName)
{
    if (DeleteFileA(aside))
        return false;
    if (IsWindows9x() || !MoveFileExA(aside, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        Trace("Old %s in use: left as %s\n", shownName, aside);
        return false;
    }
    Trace("Old %s in use: deleted at the next restart\n", shownName);
    return true;
}

}  // namespace

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
    while (size > 0 && lines[size - 1] != '\n')
        size--;
    for (DWORD i = 0; i < size; i++)
        if (lines[i] == '\n')
            lines[i] = '\0';
    lines[size] = '\0';
    if (size == 0) {
        free(lines);
        return JOURNAL_EMPTY;
    }
    if (strcmp(lines, JournalHeader) != 0) {
        free(lines);
        return JOURNAL_UNREADABLE;
    }
    *text = lines;
    *end = lines + size;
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
            (void)RemoveDirectoryA(record.path);  // one that holds something else stays
            break;
        case 'F':
            undone &= DeleteWrittenFile(record.path);
            break;
        case 'R':
            undone &= RestoreFile(record.number, record.path);
            break;
        case 'T':
            *topmost = record.path;
            break;
        }
    }
    return undone;
}

namespace {
// name in the rollback folder; 0 when it does not fit.
int InRollbackFolder(const char* name, char* path, size_t size)
{
    char folder[sizeof RollbackFolderName + 1];
    return JoinPath(folder, sizeof folder, RollbackFolderName, "\\") && JoinPath(path, size, folder, name);
}

// Calls visit with the name of every file in the rollback folder.
template <typename Visit>
void ForEachRollbackFile(Visit visit)
{
    char pattern[sizeof RollbackFolderName + 2];
    WIN32_FIND_DATAA found;
    HANDLE search = InRollbackFolder("*", pattern, sizeof pattern) ? FindFirstFileA(pattern, &found)
                                                                   : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            visit(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}
}  // namespace

void ClearRollbackFolder(char* text, char* end)
{
    bool scheduled = false;
    ForEachRollbackFile([&](const char* name) {
        char aside[MAX_PATH];
        if (!InRollbackFolder(name, aside, sizeof aside) || strcmp(aside, JournalFileName) == 0)
            return;
        unsigned number = AsideNumber(name);
        const char* replaced = text && number ? ReplacedFileName(text, end, number) : NULL;
        scheduled |= DeleteOldFile(aside, replaced ? replaced : aside);
    });
    (void)DeleteFileA(JournalFileName);  // the folder goes only without it
    if (!RemoveDirectoryA(RollbackFolderName) && scheduled)
        (void)MoveFileExA(RollbackFolderName, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);  // after its files
}

void FormatNumber(unsigned number, char* text)
{
    char digits[11];
    int count = 0;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (int i = 0; i < count; i++)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
}

int AsideName(unsigned number, char* name, size_t size)
{
    char digits[11];
    FormatNumber(number, digits);
    return InRollbackFolder(digits, name, size);
}

bool OwnsInstallFolders(const char* installDir, const char* topmost)
{
    size_t length = strlen(topmost);
    char prefix[MAX_PATH];
    return length > 0 && length <= strlen(installDir) && topmost[length - 1] == '\\' &&
           CopyPath(prefix, sizeof prefix, installDir) && (prefix[length] = '\0', lstrcmpiA(prefix, topmost) == 0) &&
           installDir[length - 1] == '\\';
}

unsigned HighestAsideNumber()
{
    unsigned highest = 0;
    ForEachRollbackFile([&](const char* name) {
        unsigned number = AsideNumber(name);
        if (number > highest)
            highest = number;
    });
    return highest;
}
