#include "plan.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/trace.h"
#include "held_folders.h"
#include "journal_writer.h"
#include "rollback_folder.h"
#include "run_record.h"

namespace {
bool FreshDirectory;        // the run created the installation directory: nothing stands in it
char LastFolder[MAX_PATH];  // the folder of the file planned last, with its backslash
bool LastFolderAbsent;      // ... and whether it is yet to be made

// The folders held until the journal ends.
HANDLE* Pins;
size_t PinCount;
size_t PinCapacity;

void HoldPin(HANDLE pin)
{
    if (PinCount == PinCapacity) {
        size_t capacity = PinCapacity ? PinCapacity * 2 : 32;
        HANDLE* grown = (HANDLE*)realloc(Pins, capacity * sizeof *Pins);
        if (!grown) {
            CloseHandle(pin);  // the folder was looked at; only the hold against a later swap is lost
            return;
        }
        Pins = grown;
        PinCapacity = capacity;
    }
    Pins[PinCount++] = pin;
}

void ReleasePins()
{
    while (PinCount > 0)
        CloseHandle(Pins[--PinCount]);
    free(Pins);
    Pins = NULL;
    PinCapacity = 0;
}

// The plan's text goes with the queue; what planning learned of its folders with it.
void ForgetPlan()
{
    ForgetQueue();
    LastFolder[0] = '\0';
    LastFolderAbsent = false;
}

// Holds a folder of an existing directory that the run writes into, the protected list given
// to it where others could change it, as the directory itself has it. false (traced) when it is
// no plain folder, or its list cannot be set: nothing may be written there.
bool HoldFolderWrittenInto(const char* folder)
{
    HANDLE pin = PinFolder(folder);
    if (pin == INVALID_HANDLE_VALUE) {
        Trace("Cant write %s: a link or file stands on the way\n", folder);
        return false;
    }
    HoldPin(pin);  // first: held, it is the folder judged and protected
    if (ProtectHeldFolder(pin, folder))
        return true;
    Trace("Cant write %s: other users can change it\n", folder);
    return false;
}

// Looks at a folder of the plan in an existing directory: one not there yet is the plan's to
// make (*absent); one that is must be a plain folder, held and protected from now on, or the
// plan is refused.
void LookAtPlannedFolder(const char* folder, bool* absent)
{
    *absent = LookAtPath(folder) == PATH_ABSENT;
    if (!*absent && !HoldFolderWrittenInto(folder))
        SpoilQueue();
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
// files in the same folder; those that exist must be plain folders, and are held. Returns
// whether the file's own folder is yet to be made.
bool PlanFolders(const char* path)
{
    char folder[MAX_PATH];
    if (!CopyPath(folder, sizeof folder, path)) {
        SpoilQueue();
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
        // Recorded, made and looked at without its backslash: a path that ends in one is no file's.
        bool separated = end[-1] == '\\';
        if (separated)
            end[-1] = '\0';
        if (!known && !absent) {
            if (FreshDirectory)
                absent = true;
            else
                LookAtPlannedFolder(folder, &absent);
        }
        if (!known && absent)
            QueueRecord('D', NULL, folder);
        if (separated)
            end[-1] = '\\';
        *end = saved;
    }
    (void)CopyPath(LastFolder, sizeof LastFolder, folder);  // as long as path, which fit
    // A folder met before keeps what was learned of it; one met now is absent if any of it was.
    LastFolderAbsent = absent;
    return absent;
}

// Whether a file of the earlier installation is one to remove: the user's mark that a file is
// not to be changed is respected, as a folder is; a link is left as it stands too.
bool Movable(DWORD attributes)
{
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Refuses the plan for a file whose place holds a link (or what cannot be looked at, which may
// be one): moving it aside could move what it leads to, and keeping it would let it stand for
// the file.
int RefuseFilePlace(const char* path)
{
    Trace("Cant write %s: a link or file stands on the way\n", path);
    SpoilQueue();
    return PLAN_KEEP;
}

// Plans moving the file at path aside: kind R for one replaced, X for one removed.
int PlanAside(char kind, const char* path)
{
    unsigned number = TakeAsideNumber();
    QueueAsideRecord(kind, number, path);
    PutAtStake(STAKE_OLD_FILES);
    return (int)number;
}
}  // namespace

void StartPlan(bool freshDirectory)
{
    ForgetPlan();
    ReleasePins();
    FreshDirectory = freshDirectory;
}

void EndPlan()
{
    ReleasePins();
    ForgetPlan();
}

int PlanFile(const char* path)
{
    if (PlanFolders(path) || FreshDirectory) {
        QueueRecord('F', NULL, path);
        return PLAN_CREATE;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!IsMissingError(GetLastError()))
            return RefuseFilePlace(path);
        QueueRecord('F', NULL, path);
        return PLAN_CREATE;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return RefuseFilePlace(path);
    // Whatever a file holds, and whatever its marks, it is replaced: only what this run writes
    // and reads back stays. A folder there fails its entry.
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? PLAN_KEEP : PlanAside('R', path);
}

int PlanRemoval(const char* path)
{
    HeldFolders held;
    if (HoldFoldersOf(path, &held) != WAY_PLAIN)
        return PLAN_KEEP;
    // Held until the journal ends, as the plan's other folders are.
    for (int i = 0; i < held.count; i++)
        HoldPin(held.pins[i]);
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && Movable(attributes) ? PlanAside('X', path) : PLAN_KEEP;
}

void PlanEarlierFolder(const char* folder)
{
    QueueRecord('O', NULL, folder);
}

int WritePlan()
{
    if (QueueSpoiled()) {
        Trace("Cant write file %s\n", JournalFileName);
        return 0;
    }
    // The numbers of the asides taken (two more for the entry and the shortcut), and the record
    // of the run in progress, before the plan; the plan before what it describes.
    ReserveAsideNumbers(NextAsideNumber() + 2);
    if (Stakes() != 0)
        MakeRunRecordDurable();
    if (!WriteQueue())
        return 0;
    size_t length = 0;
    char* plan = QueuedRecords(&length);
    for (char* line = plan; line < plan + length;) {
        char* next = (char*)memchr(line, '\n', plan + length - line) + 1;
        next[-1] = '\0';
        // A folder that cannot be made fails harmlessly here: the files in it fail at their own
        // turn. In an existing directory each must be the plain folder made, held and protected
        // from now on, as must one that appeared since it was planned: a link or another
        // account's folder put there instead would lead the files elsewhere, or to its owner.
        bool there = line[0] == 'D' && (CreateDirectoryA(line + 2, NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        if (there && !FreshDirectory && !HoldFolderWrittenInto(line + 2)) {
            ForgetPlan();
            return 0;
        }
        line = next;
    }
    ForgetPlan();
    return 1;
}

bool NewDataMustReachDisk()
{
    return (Stakes() & (STAKE_OLD_FILES | STAKE_ENTRY_ELSEWHERE)) != 0;
}

int PrepareFile(const char* path, int plan)
{
    if (plan <= 0)
        return 1;
    char aside[MAX_PATH];
    return AsideOfPlan(plan, aside, sizeof aside) && MoveFileA(path, aside);
}

int AsideOfPlan(int plan, char* aside, size_t size)
{
    char name[AsideNameSize];
    if (plan <= 0)
        return 0;
    FormatAsideName((unsigned)plan, name);
    return AsidePath(name, aside, size);
}

int PutBackFile(const char* path, int plan)
{
    char aside[MAX_PATH];
    return AsideOfPlan(plan, aside, sizeof aside) && MoveFileA(aside, path);
}
