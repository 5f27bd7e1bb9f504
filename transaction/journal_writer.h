// This run's journal as it is written (the records: journal_reader.h): the file, the records
// queued until they are written to it, what of the user's the run puts at stake, and the
// numbers of the asides the records give. One journal at a time, on one thread.
#pragma once
#include <stddef.h>

#include "journal_reader.h"

// Creates the journal anew in the rollback folder, open for reading and writing; false when it
// cannot be. Closing it, and reading it back (then closed), end the run's use of it.
[[nodiscard]] bool CreateJournalFile();
void CloseJournalFile();
// The journal read back from its start (as LoadJournal), then closed.
[[nodiscard]] JournalText ReadJournalBack(char** text, char** end);

// Queues the journal's first line (JournalHeader).
void QueueHeader();
// Queues a record: its kind, the name of an aside (null for none), the path (null for none).
void QueueRecord(char kind, const char* name, const char* path);
// Queues a record naming the aside of number.
void QueueAsideRecord(char kind, unsigned number, const char* path);
// Marks the queue as one that must not be written: memory ran out, a path did not fit or led
// through a link.
void SpoilQueue();
[[nodiscard]] bool QueueSpoiled();
// The queued records' text (length bytes), for the caller to walk; null when none.
[[nodiscard]] char* QueuedRecords(size_t* length);
// Writes the queued records to the journal as it stands, without waiting for the disk (its
// first lines, before anything is at stake); false when they cannot be written. No trace.
[[nodiscard]] bool WriteQueueUnflushed();
// Writes the queued records (WriteToJournal); the queue stays until ForgetQueue.
[[nodiscard]] bool WriteQueue();
// Writes the queued records and waits for the disk whatever is at stake (traced when they
// cannot be written): the records that undo the uninstall entry and the shortcut, which say
// that the installation is there.
[[nodiscard]] bool WriteQueueToDisk();
void ForgetQueue();

// Writes to the journal. Where something of the user's is at stake, the bytes also reach the
// disk before this returns, lest a power cut leave a change that no journal finds; a run that
// only adds files leaves nothing of the user's at stake, and skips the wait. False when they
// cannot be written (traced).
[[nodiscard]] bool WriteToJournal(const void* data, size_t length);
// Writes the record that commits the run; false when it cannot be written whole, and then not
// even a part of it stays, lest the undo of the run read as its end.
[[nodiscard]] bool WriteCommitRecord();

// What of the user's the run puts at stake, each making the records reach the disk first.
enum Stake {
    STAKE_OLD_FILES = 1,      // the plan moves old files aside
    STAKE_ENTRY_ELSEWHERE = 2,  // the uninstall entry names another installation, which it must not lose
    STAKE_SHELL = 4,          // an uninstall entry or a shortcut stood there before
};
void ClearStakes();
void PutAtStake(Stake stake);
// The stakes put so far (Stake bits); none: nothing of the user's is at stake.
[[nodiscard]] unsigned Stakes();

// The numbers of the asides: from first (the machine-wide count, run_record.h) up, each taken
// once.
void StartAsideNumbers(unsigned first);
[[nodiscard]] unsigned TakeAsideNumber();
// The number the next aside would take: all below it are this run's.
[[nodiscard]] unsigned NextAsideNumber();
