#include "journal.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "bundle.h"
#include "common/install_names.h"
#include "common/name_rules.h"
#include "common/directories.h"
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

namespace {
const char JournalHeader[] = "Wavelo setup journal 1";
// Far beyond what a plan of the largest payload takes; a larger file is no journal of ours.
const DWORD LargestJournal = 256u << 20;

HANDLE Journal = INVALID_HANDLE_VALUE;

// The plan until it is written: its text, and what planning learned about the folders.
char* Plan;
size_t PlanLength;
size_t PlanCapacity;
bool PlanIncomplete;       // memory ran out, or a path did not fit: the plan must not be used
bool FreshDirectory;       // the run created the installation directory: nothing stands in it
unsigned NextAside = 1;
char LastFolder[MAX_PATH];  // the folder of the file planned last, with its backslash
bool LastFolderAbsent;      // ... and whether it is yet to be made

bool IsWindows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

// Decimal digits of number into text (at least 11 bytes).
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

// The rollback folder's name for the n-th file moved aside; 0 when it does not fit.
int AsideName(unsigned number, char* name, size_t size)
{
    char digits[11];
    FormatNumber(number, digits);
    char folder[sizeof RollbackFolderName + 1];
    return JoinPath(folder, sizeof folder, RollbackFolderName, "\\") && JoinPath(name, size, folder, digits);
}

bool WriteAll(HANDLE file, const void* data, DWORD length)
{
    DWORD written = 0;
    return WriteFile(file, data, length, &written, NULL) && written == length;
}

void AppendPlan(const char* text)
{
    size_t length = strlen(text);
    if (PlanIncomplete)
        return;
    if (PlanLength + length > PlanCapacity) {
        size_t capacity = PlanCapacity ? PlanCapacity : 4096;
        while (capacity < PlanLength + length)
            capacity *= 2;
        char* grown = (char*)realloc(Plan, capacity);
        if (!grown) {
            PlanIncomplete = true;
            return;
        }
        Plan = grown;
        PlanCapacity = capacity;
    }
    memcpy(Plan + PlanLength, text, length);
    PlanLength += length;
}

// One record: its kind, the aside number for R, the path.
void AppendRecord(char kind, unsigned number, const char* path)
{
    char head[16] = {kind, ' ', '\0'};
    if (kind == 'R') {
        FormatNumber(number, head + 2);
        size_t length = strlen(head);
        head[length] = ' ';
        head[length + 1] = '\0';
    }
    AppendPlan(head);
    AppendPlan(path);
    AppendPlan("\n");
}

// The end of the next folder of path from at: just after the next backslash, or the end.
// Walked by characters: the second byte of a double-byte character may be 0x5C.
char* NextFolderEnd(char* at)
{
    while (*at != '\0' && *at != '\\')
        at = CharNextA(at);
    return *at == '\\' ? at + 1 : at;
}

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Plans the folders on the way to path that do not exist yet, each checked once for a run of
// files in the same folder; returns whether the file's own folder is yet to be made.
bool PlanFolders(const char* path)
{
    char folder[MAX_PATH];
    if (!CopyPath(folder, sizeof folder, path)) {
        PlanIncomplete = true;
        return false;
    }
    DirectoryOfPath(folder);
    if (strcmp(folder, LastFolder) == 0)
        return LastFolderAbsent;
    bool absent = false;
    for (char* end = folder; *end != '\0';) {
        end = NextFolderEnd(end);
        char saved = *end;
        *end = '\0';
        // The installation directory itself, and folders seen with the file before, are known.
        bool known = strcmp(folder, ".\\") == 0 || StartsWith(LastFolder, folder);
        if (!known && !absent)
            absent = FreshDirectory || GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES;
        if (!known && absent) {
            // Recorded and made without its backslash: a path that ends in one is no file's.
            bool separated = end[-1] == '\\';
            if (separated)
                end[-1] = '\0';
            AppendRecord('D', 0, folder);
            if (separated)
                end[-1] = '\\';
        }
        *end = saved;
    }
    (void)CopyPath(LastFolder, sizeof LastFolder, folder);  // as long as path, which fit
    // A folder met before keeps what was learned of it; one met now is absent if any of it was.
    LastFolderAbsent = absent;
    return absent;
}

// --- reading a journal back --------------------------------------------------------------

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

enum JournalText { JOURNAL_READ, JOURNAL_EMPTY, JOURNAL_UNREADABLE };

// The whole journal as lines ended by NULs into *text, up to *end. A last line without its
// line feed is dropped, as one the run was killed in the middle of; a journal without a whole
// first line is empty: its run was killed before it planned anything.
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

bool Committed(char* text, char* end)
{
    for (char* line = text; line < end; line += strlen(line) + 1)
        if (ParseRecord(line).kind == 'C')
            return true;
    return false;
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

// --- undoing and finishing ---------------------------------------------------------------

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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

// Undoes every record from the last to the first; false when a file could not be restored or
// removed. topmost receives the T record's folder.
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

// Deletes every file in the rollback folder but the journal, then the journal and the folder;
// text (may be null) names the files for the trace.
void ClearRollbackFolder(char* text, char* end)
{
    char pattern[sizeof RollbackFolderName + 2];
    bool scheduled = false;
    WIN32_FIND_DATAA found;
    HANDLE search = JoinPath(pattern, sizeof pattern, RollbackFolderName, "\\*")
                        ? FindFirstFileA(pattern, &found)
                        : INVALID_HANDLE_VALUE;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
        char folder[sizeof RollbackFolderName + 1];
        char aside[MAX_PATH];
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !JoinPath(folder, sizeof folder, RollbackFolderName, "\\") ||
            !JoinPath(aside, sizeof aside, folder, found.cFileName) || strcmp(aside, JournalFileName) == 0)
            continue;
        unsigned number = AsideNumber(found.cFileName);
        const char* name = text && number ? ReplacedFileName(text, end, number) : NULL;
        scheduled |= DeleteOldFile(aside, name ? name : aside);
    }
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    (void)DeleteFileA(JournalFileName);  // the folder goes only without it
    if (!RemoveDirectoryA(RollbackFolderName) && scheduled)
        (void)MoveFileExA(RollbackFolderName, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);  // after its files
}

void CloseJournal()
{
    if (Journal != INVALID_HANDLE_VALUE)
        CloseHandle(Journal);
    Journal = INVALID_HANDLE_VALUE;
}

void ForgetPlan()
{
    free(Plan);
    Plan = NULL;
    PlanLength = PlanCapacity = 0;
    PlanIncomplete = false;
    LastFolder[0] = '\0';
    LastFolderAbsent = false;
}

// The T record's folder, if it is one of installDir's own (the part of it up to a backslash).
bool OwnsInstallFolders(const char* installDir, const char* topmost)
{
    size_t length = strlen(topmost);
    char prefix[MAX_PATH];
    return length > 0 && length <= strlen(installDir) && topmost[length - 1] == '\\' &&
           CopyPath(prefix, sizeof prefix, installDir) && (prefix[length] = '\0', lstrcmpiA(prefix, topmost) == 0) &&
           installDir[length - 1] == '\\';
}

// The highest number among the files moved aside that the folder still holds.
unsigned HighestAsideNumber()
{
    char pattern[sizeof RollbackFolderName + 2];
    unsigned highest = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = JoinPath(pattern, sizeof pattern, RollbackFolderName, "\\*") ? FindFirstFileA(pattern, &found)
                                                                                : INVALID_HANDLE_VALUE;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
        unsigned number = AsideNumber(found.cFileName);
        if (number > highest)
            highest = number;
    }
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    return highest;
}

bool WriteJournal(const void* data, size_t length)
{
    if (length <= 0xFFFFFFFFu && WriteAll(Journal, data, (DWORD)length) && FlushFileBuffers(Journal))
        return true;
    Trace("Cant write file %s\n", JournalFileName);
    return false;
}

// Reads this run's journal back and closes it. Null when it cannot be read: it then stays
// for the next run to try, or when it is empty (nothing was planned, nothing changed).
char* EndJournal(char** end, bool* empty)
{
    char* text = NULL;
    JournalText read = Journal != INVALID_HANDLE_VALUE ? LoadJournal(Journal, &text, end) : JOURNAL_UNREADABLE;
    CloseJournal();
    ForgetPlan();
    *empty = read == JOURNAL_EMPTY;
    if (read == JOURNAL_UNREADABLE)
        Trace("Cant read %s\n", JournalFileName);
    return text;
}
}  // namespace

int RecoverInterruptedRun(const char* installDir, char* topmostCreated, size_t topmostSize)
{
    if (topmostSize > 0)
        topmostCreated[0] = '\0';
    if (GetFileAttributesA(JournalFileName) == INVALID_FILE_ATTRIBUTES) {
        // A run that succeeded, whose old files were still in use then.
        if (GetFileAttributesA(RollbackFolderName) != INVALID_FILE_ATTRIBUTES)
            ClearRollbackFolder(NULL, NULL);
        return 1;
    }
    HANDLE file = CreateFileA(JournalFileName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    char* text = NULL;
    char* end = NULL;
    JournalText read = file != INVALID_HANDLE_VALUE ? LoadJournal(file, &text, &end) : JOURNAL_UNREADABLE;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (read == JOURNAL_UNREADABLE) {
        Trace("Cant read %s\n", JournalFileName);
        return 0;
    }
    int recovered = 1;
    if (read == JOURNAL_EMPTY || Committed(text, end)) {
        ClearRollbackFolder(text, end);
    } else {
        Trace("Undoing an interrupted installation...");
        const char* topmost = "";
        recovered = UndoRecords(text, end, &topmost);
        if (recovered) {
            ClearRollbackFolder(text, end);
            if (OwnsInstallFolders(installDir, topmost))
                (void)CopyPath(topmostCreated, topmostSize, topmost);  // a prefix of installDir: it fits
        }
        Trace(recovered ? "done\n" : "FAILED!\n");
    }
    free(text);
    return recovered;
}

int BeginJournal(const char* topmostCreated)
{
    CloseJournal();
    ForgetPlan();
    FreshDirectory = topmostCreated[0] != '\0';
    bool folderMade = CreateDirectoryA(RollbackFolderName, NULL) != 0;
    if (folderMade)
        (void)SetFileAttributesA(RollbackFolderName, FILE_ATTRIBUTE_HIDDEN);  // out of sight, and no more
    // Old files of an earlier run that were still in use keep their numbers.
    NextAside = folderMade ? 1 : HighestAsideNumber() + 1;
    Journal = CreateFileA(JournalFileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (Journal == INVALID_HANDLE_VALUE) {
        Trace("Cant write file %s\n", JournalFileName);
        if (folderMade)
            (void)RemoveDirectoryA(RollbackFolderName);
        return 0;
    }
    // At once, so that a run killed from here on can tell the next one what it created.
    AppendPlan(JournalHeader);
    AppendPlan("\n");
    if (FreshDirectory) {
        AppendPlan("T ");
        AppendPlan(topmostCreated);
        AppendPlan("\n");
    }
    bool begun = !PlanIncomplete && WriteAll(Journal, Plan, (DWORD)PlanLength);
    PlanLength = 0;
    if (!begun)
        Trace("Cant write file %s\n", JournalFileName);
    return begun;
}

int PlanFile(const char* path)
{
    if (PlanFolders(path) || FreshDirectory) {
        AppendRecord('F', 0, path);
        return PLAN_CREATE;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!IsMissing(GetLastError()))
            return PLAN_KEEP;  // what cannot be looked at cannot be moved aside either
        AppendRecord('F', 0, path);
        return PLAN_CREATE;
    }
    // The user's mark that a file is not to be changed is respected, as a folder is.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return PLAN_KEEP;
    unsigned number = NextAside++;
    AppendRecord('R', number, path);
    return (int)number;
}

int WritePlan()
{
    if (PlanIncomplete || !WriteJournal(Plan, PlanLength)) {
        if (PlanIncomplete)
            Trace("Cant write file %s\n", JournalFileName);
        return 0;
    }
    for (char* line = Plan; line < Plan + PlanLength;) {
        char* next = (char*)memchr(line, '\n', Plan + PlanLength - line) + 1;
        next[-1] = '\0';
        // An existing folder, or one that cannot be made, fails harmlessly here: the files
        // in it fail or succeed at their own turn.
        if (line[0] == 'D')
            (void)CreateDirectoryA(line + 2, NULL);
        line = next;
    }
    ForgetPlan();
    return 1;
}

int PrepareFile(const char* path, int plan)
{
    char aside[MAX_PATH];
    return plan <= 0 || (AsideName((unsigned)plan, aside, sizeof aside) && MoveFileA(path, aside));
}

void CommitJournal()
{
    // From here on a run killed before the end is finished, not undone, by the next one.
    static const char committed[] = "C\n";
    (void)WriteJournal(committed, sizeof committed - 1);  // traced; the old files go all the same
    char* end = NULL;
    bool empty = false;
    char* text = EndJournal(&end, &empty);
    if (text || empty)
        ClearRollbackFolder(text, end);
    free(text);
}

void RollBackJournal(const char* installDir, const char* topmostCreated)
{
    char* end = NULL;
    bool empty = false;
    char* text = EndJournal(&end, &empty);
    const char* recorded = "";
    // An undo that fails leaves the journal for the next run to finish.
    if ((text && UndoRecords(text, end, &recorded)) || empty) {
        ClearRollbackFolder(text, end);
        RemoveCreatedDirectories(installDir, topmostCreated);
    }
    free(text);
}
