#include "journal.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "bundle.h"
#include "common/directories.h"
#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/key_values.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/whole_file.h"
#include "common/trace.h"
#include "journal_undo.h"
#include "rollback_folder.h"
#include "run_record.h"

namespace {
// Far beyond any shortcut; a larger file at the shortcut's name is not saved but refused.
const DWORD LargestShortcut = 1u << 20;

HANDLE Journal = INVALID_HANDLE_VALUE;

// The plan until it is written: its text, and what planning learned about the folders.
char* Plan;
size_t PlanLength;
size_t PlanCapacity;
bool PlanIncomplete;  // memory ran out, a path did not fit or led through a link: the plan must not be used
bool FreshDirectory;  // the run created the installation directory: nothing stands in it
unsigned NextAside = 1;
char LastFolder[MAX_PATH];  // the folder of the file planned last, with its backslash
bool LastFolderAbsent;      // ... and whether it is yet to be made
bool ReplacesFiles;         // the plan moves old files aside
bool EntryElsewhere;        // the uninstall entry names another installation, which it must not lose
bool ShellAtStake;          // an uninstall entry or a shortcut stood there before
bool ShellSaved;
char ShortcutFile[MAX_PATH];  // the shortcut saved, or empty

// The existing folders on the plan's paths, and those it makes, held until the journal ends:
// while a handle without delete sharing is open, Windows lets nobody swap a folder for a link.
HANDLE* Pins;
size_t PinCount;
size_t PinCapacity;

// Old files of an earlier run, still in use, that this journal names again.
Leftovers HandedOn;

bool WriteAll(HANDLE file, const void* data, DWORD length)
{
    DWORD written = 0;
    return WriteFile(file, data, length, &written, NULL) && written == length;
}

bool AtStake()
{
    return ReplacesFiles || EntryElsewhere || ShellAtStake;
}

// Whether the uninstall entry names an installation directory other than this run's.
bool EntryNamesAnotherDirectory()
{
    HKEY key;
    char entry[sizeof UninstallKeyPath + sizeof UninstallEntryName];
    if (!JoinPath(entry, sizeof entry, UninstallKeyPath, "\\") || !JoinPath(entry, sizeof entry, entry, UninstallEntryName) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char location[MAX_PATH] = "";
    DWORD size = sizeof location - 1, type = 0;
    LONG read = RegQueryValueExA(key, "InstallLocation", NULL, &type, (BYTE*)location, &size);
    RegCloseKey(key);
    // An entry whose location cannot be read is taken for another installation's.
    return read != ERROR_SUCCESS || type != REG_SZ || lstrcmpiA(location, InstallDir) != 0;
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

// One record: its kind, the name of an aside (null for none), the path (null for none).
void AppendRecord(char kind, const char* name, const char* path)
{
    char head[4] = {kind, '\0'};
    AppendPlan(head);
    if (name) {
        AppendPlan(" ");
        AppendPlan(name);
    }
    if (path) {
        AppendPlan(" ");
        AppendPlan(path);
    }
    AppendPlan("\n");
}

void AppendAsideRecord(char kind, unsigned number, const char* path)
{
    char name[AsideNameSize];
    FormatAsideName(number, name);
    AppendRecord(kind, name, path);
}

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
        PlanIncomplete = true;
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
            AppendRecord('D', NULL, folder);
        if (separated)
            end[-1] = '\\';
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

// Writes to the journal. Where something of the user's is at stake, the record must also reach
// the disk before what it describes happens, lest a power cut leave a change that no journal
// finds; a run that only adds files leaves nothing of the user's at stake, and skips the wait.
bool WriteJournal(const void* data, size_t length)
{
    if (length <= 0xFFFFFFFFu && WriteAll(Journal, data, (DWORD)length) && (!AtStake() || FlushFileBuffers(Journal)))
        return true;
    Trace("Cant write file %s\n", JournalFileName);
    return false;
}

// Reads this run's journal back and closes it. Null when it cannot be read: it then stays
// for the next run to try, or when it is empty (nothing was planned, nothing changed).
char* EndJournal(char** end, bool* empty)
{
    ReleasePins();
    char* text = NULL;
    JournalText read = Journal != INVALID_HANDLE_VALUE ? LoadJournal(Journal, &text, end) : JOURNAL_UNREADABLE;
    CloseJournal();
    ForgetPlan();
    *empty = read == JOURNAL_EMPTY;
    if (read == JOURNAL_UNREADABLE)
        Trace("Cant read %s\n", JournalFileName);
    return text;
}

// Ends the journal by deleting what it moved aside; what is still in use is named by a
// journal of its own for the next run. The record of the run in progress goes with it.
void FinishRecords(char* text, char* end, bool committed)
{
    Leftovers left;
    EndRecords(text, end, committed, &left);
    KeepLeftovers(&left);
    FreeLeftovers(&left);
    ClearRunRecord(InstallDir);
}

// The shortcut's bytes as they are; null when there is no file, and *foreign when something
// else stands at its name.
unsigned char* ReadShortcut(const char* path, DWORD* size, bool* foreign)
{
    *size = 0;
    PathKind kind = LookAtPath(path);
    unsigned char* bytes = kind == PATH_FILE ? (unsigned char*)ReadWholeFile(path, LargestShortcut, size) : NULL;
    *foreign = kind != PATH_ABSENT && !bytes;
    return bytes;
}

// The entry and the shortcut as written, on the disk before the record that commits them.
void FlushShellState()
{
    FlushKeys(HKEY_LOCAL_MACHINE, UninstallKeyPath);
    HANDLE file = ShortcutFile[0] != '\0' ? CreateFileA(ShortcutFile, GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL)
                                          : INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE) {
        (void)FlushFileBuffers(file);  // likewise
        CloseHandle(file);
    }
}

// Whether a file is one to move aside: the user's mark that a file is not to be changed is
// respected, as a folder is; a link is left as it stands too, and the check of what it leads
// to decides.
bool Movable(DWORD attributes)
{
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Plans moving the file at path aside: kind R for one replaced, X for one removed.
int PlanAside(char kind, const char* path)
{
    unsigned number = NextAside++;
    AppendAsideRecord(kind, number, path);
    ReplacesFiles = true;
    return (int)number;
}
}  // namespace

Recovery RecoverInterruptedRun(const char* installDir, char* topmostCreated, size_t topmostSize, bool handOn)
{
    if (topmostSize > 0)
        topmostCreated[0] = '\0';
    const char* why = NULL;
    switch (LookAtRollbackFolder(&why)) {
    case ROLLBACK_ABSENT:
        return RECOVERY_DONE;
    case ROLLBACK_FOREIGN:
        Trace("Cant trust %s: %s\n", RollbackFolderName, why);
        return RECOVERY_REFUSED;
    default:
        break;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!OpenOwnJournal(&file))
        return RECOVERY_REFUSED;
    if (file == INVALID_HANDLE_VALUE) {
        // No journal: nothing to undo; what it holds waits for the restart that deletes it.
        RemoveRollbackFolder();
        return RECOVERY_DONE;
    }
    char* text = NULL;
    char* end = NULL;
    JournalText read = LoadJournal(file, &text, &end);
    bool committed = read == JOURNAL_READ && Committed(text, end);
    // What the run read may still be the system's alone: on the disk before old files go by it.
    if (committed)
        (void)FlushFileBuffers(file);  // where it cannot be flushed, it was flushed when written
    CloseHandle(file);
    if (read == JOURNAL_UNREADABLE) {
        Trace("Cant read %s\n", JournalFileName);
        return RECOVERY_FAILED;
    }
    bool recovered = true;
    const char* topmost = "";
    if (read == JOURNAL_READ && !committed) {
        Trace("Undoing an interrupted installation...");
        recovered = UndoRecords(text, end, &topmost);
        Trace(recovered ? "done\n" : "FAILED!\n");
    }
    if (recovered) {
        if (OwnsInstallFolders(installDir, topmost))
            (void)CopyPath(topmostCreated, topmostSize, topmost);  // a prefix of installDir: it fits
        Leftovers left;
        EndRecords(text, end, committed, &left);
        KeepLeftovers(&left);
        if (handOn)
            HandedOn = left;
        else
            FreeLeftovers(&left);
    }
    free(text);
    return recovered ? RECOVERY_DONE : RECOVERY_FAILED;
}

int BeginJournal(const char* topmostCreated, bool freshDirectory)
{
    CloseJournal();
    ForgetPlan();
    ReleasePins();
    FreshDirectory = freshDirectory;
    ReplacesFiles = ShellAtStake = ShellSaved = false;
    EntryElsewhere = EntryNamesAnotherDirectory();
    ShortcutFile[0] = '\0';
    NextAside = FirstAsideNumber();
    bool folderMade = false;
    HANDLE existing = INVALID_HANDLE_VALUE;
    // A journal there is the one a recovery left to name old files still in use, or none of ours.
    if (!MakeRollbackFolder(&folderMade) || !OpenOwnJournal(&existing)) {
        FreeLeftovers(&HandedOn);
        return 0;
    }
    if (existing != INVALID_HANDLE_VALUE)
        CloseHandle(existing);
    Journal = CreateFileA(JournalFileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (Journal == INVALID_HANDLE_VALUE) {
        Trace("Cant write file %s\n", JournalFileName);
        if (folderMade)
            RemoveRollbackFolder();
        FreeLeftovers(&HandedOn);
        return 0;
    }
    // At once, so that a run killed from here on can tell the next one what it created.
    AppendPlan(JournalHeader);
    AppendPlan("\n");
    if (topmostCreated[0] != '\0')
        AppendRecord('T', NULL, topmostCreated);
    for (char* name = HandedOn.names; name && *name != '\0';) {
        char* next = strchr(name, '\n');
        *next = '\0';
        AppendRecord('P', name, NULL);
        name = next + 1;
    }
    FreeLeftovers(&HandedOn);
    bool begun = !PlanIncomplete && WriteAll(Journal, Plan, (DWORD)PlanLength);
    PlanLength = 0;
    if (!begun)
        Trace("Cant write file %s\n", JournalFileName);
    return begun;
}

int PlanFile(const char* path)
{
    if (PlanFolders(path) || FreshDirectory) {
        AppendRecord('F', NULL, path);
        return PLAN_CREATE;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!IsMissingError(GetLastError()))
            return PLAN_KEEP;  // what cannot be looked at cannot be moved aside either
        AppendRecord('F', NULL, path);
        return PLAN_CREATE;
    }
    return Movable(attributes) ? PlanAside('R', path) : PLAN_KEEP;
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
    AppendRecord('O', NULL, folder);
}

int WritePlan()
{
    if (PlanIncomplete) {
        Trace("Cant write file %s\n", JournalFileName);
        return 0;
    }
    // The numbers of the asides taken (two more for the entry and the shortcut), and the record
    // of the run in progress, before the plan; the plan before what it describes.
    ReserveAsideNumbers(NextAside + 2);
    if (AtStake())
        MakeRunRecordDurable();
    if (!WriteJournal(Plan, PlanLength))
        return 0;
    for (char* line = Plan; line < Plan + PlanLength;) {
        char* next = (char*)memchr(line, '\n', Plan + PlanLength - line) + 1;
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
    return ReplacesFiles || EntryElsewhere;
}

int PrepareFile(const char* path, int plan)
{
    if (plan <= 0)
        return 1;
    char name[AsideNameSize];
    char aside[MAX_PATH];
    FormatAsideName((unsigned)plan, name);
    return AsidePath(name, aside, sizeof aside) && MoveFileA(path, aside);
}

int SaveShellState(const char* shortcutFile)
{
    size_t entrySize = 0;
    bool entryAbsent = false;
    unsigned char* entry = SaveKeyValues(HKEY_LOCAL_MACHINE, UninstallKeyPath, UninstallEntryName, &entrySize, &entryAbsent);
    DWORD shortcutSize = 0;
    bool foreign = false;
    unsigned char* shortcut = shortcutFile ? ReadShortcut(shortcutFile, &shortcutSize, &foreign) : NULL;
    bool saved = (entry || entryAbsent) && !foreign;
    ShellAtStake |= entry || shortcut;
    char entryName[AsideNameSize] = "-";
    char shortcutName[AsideNameSize] = "-";
    if (entry)
        FormatAsideName(NextAside++, entryName);
    if (shortcut)
        FormatAsideName(NextAside++, shortcutName);
    // The records first, so that a kill leaves no copy that no record names; a copy that a
    // kill cut short is known for none, and what it saved was not changed yet. Whatever the
    // run, the journal that undoes the entry and the shortcut, and the record that leads the
    // next run to it, are on the disk before they change: they say the installation is there,
    // and a power cut must not leave them over files that never reached the disk, unmended.
    if (saved)
        MakeRunRecordDurable();
    AppendRecord('U', entryName, NULL);
    if (shortcutFile)
        AppendRecord('L', shortcutName, shortcutFile);
    saved = saved && !PlanIncomplete && WriteJournal(Plan, PlanLength) && (AtStake() || FlushFileBuffers(Journal)) &&
            (!entry || SaveAside(entryName, entry, entrySize, AtStake())) &&
            (!shortcut || SaveAside(shortcutName, shortcut, shortcutSize, AtStake()));
    ForgetPlan();
    free(entry);
    free(shortcut);
    if (!saved) {
        Trace("Cant save the uninstall entry and the shortcut\n");
        return 0;
    }
    ShellSaved = true;
    if (shortcutFile)
        (void)CopyPath(ShortcutFile, sizeof ShortcutFile, shortcutFile);  // as large a buffer
    return 1;
}

int CommitJournal()
{
    // The new state on the disk before the record that commits it, the record before any old
    // file goes: from here on a run killed before the end is finished, not undone, by the next.
    if (ShellSaved && AtStake())
        FlushShellState();
    static const char committed[] = "C\n";
    DWORD before = SetFilePointer(Journal, 0, NULL, FILE_CURRENT);
    if (!WriteJournal(committed, sizeof committed - 1)) {
        // Not even part of the record may stay, or the undo of the run would read as its end.
        if (before != INVALID_SET_FILE_POINTER && SetFilePointer(Journal, (LONG)before, NULL, FILE_BEGIN) == before)
            (void)(SetEndOfFile(Journal) && FlushFileBuffers(Journal));  // the undo follows either way
        return 0;
    }
    char* end = NULL;
    bool empty = false;
    char* text = EndJournal(&end, &empty);
    if (text || empty)
        FinishRecords(text, end, true);
    free(text);
    return 1;
}

void RollBackJournal(const char* installDir, const char* topmostCreated)
{
    char* end = NULL;
    bool empty = false;
    char* text = EndJournal(&end, &empty);
    const char* recorded = "";
    // An undo that fails leaves the journal, and the record of the run, for the next run to finish.
    if ((text && UndoRecords(text, end, &recorded)) || empty) {
        FinishRecords(text, end, false);
        RemoveCreatedDirectories(installDir, topmostCreated);
    }
    free(text);
}
