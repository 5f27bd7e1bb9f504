#include "journal.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/directories.h"
#include "common/install_names.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "journal_end.h"
#include "journal_undo.h"
#include "journal_writer.h"
#include "plan.h"
#include "recovery.h"
#include "rollback_folder.h"
#include "run_record.h"
#include "shell_state.h"

namespace {
// Reads this run's journal back and closes it. Null when it cannot be read: it then stays
// for the next run to try, or when it is empty (nothing was planned, nothing changed).
char* EndJournal(char** end, bool* empty)
{
    EndPlan();
    char* text = NULL;
    JournalText read = ReadJournalBack(&text, end);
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
}  // namespace

int BeginJournal(const char* topmostCreated, bool freshDirectory)
{
    CloseJournalFile();
    StartPlan(freshDirectory);
    ClearStakes();
    ForgetShellState();
    if (EntryNamesAnotherDirectory())
        PutAtStake(STAKE_ENTRY_ELSEWHERE);
    StartAsideNumbers(FirstAsideNumber());
    Leftovers handedOn;
    TakeHandedOn(&handedOn);
    bool folderMade = false;
    HANDLE existing = INVALID_HANDLE_VALUE;
    // A journal there is the one a recovery left to name old files still in use, or none of ours.
    if (!MakeRollbackFolder(&folderMade) || !OpenOwnJournal(&existing)) {
        FreeLeftovers(&handedOn);
        return 0;
    }
    if (existing != INVALID_HANDLE_VALUE)
        CloseHandle(existing);
    if (!CreateJournalFile()) {
        Trace("Cant write file %s\n", JournalFileName);
        if (folderMade)
            RemoveRollbackFolder();
        FreeLeftovers(&handedOn);
        return 0;
    }
    // At once, so that a run killed from here on can tell the next one what it created.
    QueueHeader();
    if (topmostCreated[0] != '\0')
        QueueRecord('T', NULL, topmostCreated);
    for (char* name = handedOn.names; name && *name != '\0';) {
        char* next = strchr(name, '\n');
        *next = '\0';
        QueueRecord('P', name, NULL);
        name = next + 1;
    }
    FreeLeftovers(&handedOn);
    bool begun = !QueueSpoiled() && WriteQueueUnflushed();
    ForgetQueue();
    if (!begun)
        Trace("Cant write file %s\n", JournalFileName);
    return begun;
}

int CommitJournal()
{
    // The new state on the disk before the record that commits it, the record before any old
    // file goes: from here on a run killed before the end is finished, not undone, by the next.
    FlushShellState();
    if (!WriteCommitRecord())
        return 0;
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
