#include "journal.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "bundle.h"
#include "common/directories.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/trace.h"
#include "journal_undo.h"

namespace {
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
bool Replaces;              // the plan moves old files aside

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

// Writes to the journal. Where the run replaces files, the record must also reach the disk
// before the old files move, or go, lest a power cut leave them where no journal finds them;
// a run that only adds files leaves nothing of the user's at stake, and skips the wait.
bool WriteJournal(const void* data, size_t length)
{
    if (length <= 0xFFFFFFFFu && WriteAll(Journal, data, (DWORD)length) && (!Replaces || FlushFileBuffers(Journal)))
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
    Replaces = false;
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
    Replaces = true;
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
