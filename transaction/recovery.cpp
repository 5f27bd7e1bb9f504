#include "recovery.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/directories.h"
#include "common/directory_safety.h"
#include "common/install_names.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/trace.h"
#include "journal_end.h"
#include "journal_reader.h"
#include "journal_undo.h"
#include "rollback_folder.h"
#include "run_record.h"

namespace {
// Old files of an earlier run, still in use, that this run's journal names again.
Leftovers HandedOn;

// Whether topmost is one of installDir's own folders (the part of it up to a backslash).
bool OwnsInstallFolders(const char* installDir, const char* topmost)
{
    size_t length = strlen(topmost);
    char prefix[MAX_PATH];
    return length > 0 && length <= strlen(installDir) && topmost[length - 1] == '\\' &&
           CopyPath(prefix, sizeof prefix, installDir) && (prefix[length] = '\0', lstrcmpiA(prefix, topmost) == 0) &&
           installDir[length - 1] == '\\';
}

// Enters the recorded directory dir as the folder judged: held against renaming (each folder
// from the root down held before the one below it is looked at), judged as an
// installation directory is before and once held, and found to be the current directory once entered, so that
// what is mended is never a folder that another account put in its place. INVALID_HANDLE_VALUE
// (traced) when it is not to be entered; the caller closes the hold.
HANDLE EnterRecordedDirectory(const char* dir)
{
    // Judged, then held from the root down and judged again as held: a folder put in its place
    // between the two is the one judged the second time.
    DirectoryRefusal refusal;
    HANDLE held = JudgeInstallationDirectory(dir, &refusal) ? PinFolderWithoutLinks(dir) : INVALID_HANDLE_VALUE;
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

void TakeHandedOn(Leftovers* left)
{
    *left = HandedOn;
    HandedOn.names = NULL;
    HandedOn.length = 0;
}

void RecoverRecordedRuns(const char* thisDir)
{
    char* list = RecordedRuns();
    for (const char* dir = list; dir && *dir != '\0'; dir += lstrlenA(dir) + 1)
        if (lstrcmpiA(dir, thisDir) != 0 && lstrlenA(dir) < MAX_PATH && Mend(dir))
            ClearRunRecord(dir);
    free(list);
}
