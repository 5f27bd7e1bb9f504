// The journal of what a run changes in the installation directory, so that a run that fails,
// or one that is killed, leaves the directory as it found it.
//
// Before the file phase changes anything, its plan goes to the journal in the rollback folder
// (RollbackFolderName): every folder it will create, every file it will write where none was,
// and every file it will replace. An old file is replaced by first moving it aside into the
// rollback folder, a rename within the volume, where it stays until the outcome is known.
// Success deletes the old files; failure undoes the plan in reverse order; and a journal left
// by a run that was killed is undone by the next run into the directory before it installs.
//
// Every path here is relative to the installation directory, which is the current directory
// throughout. One journal at a time, on one thread (PrepareFile excepted).
#pragma once
#include <stddef.h>

// What extraction does at an entry's path; above 0: the old file there is moved aside as this
// number, then the file is written.
enum {
    PLAN_KEEP = 0,     // a folder or a read-only file stands there: left as it is, the CRC check decides
    PLAN_CREATE = -1,  // nothing stands there: the file is written
};

// Ends what an earlier run into the current directory left behind: undoes its journal when it
// did not end (and traces so), or finishes deleting the old files of one that succeeded.
// topmostCreated receives the first folder of installDir that the undone run created (empty
// when none): those folders now belong to the caller's run. 0 when something could not be
// undone; the journal then stays for another attempt.
[[nodiscard]] int RecoverInterruptedRun(const char* installDir, char* topmostCreated, size_t topmostSize);

// Starts this run's journal. topmostCreated: the first folder of the installation directory
// that this run created (or took over from a recovered one), empty when none. 0 when the
// journal cannot be written (traced).
[[nodiscard]] int BeginJournal(const char* topmostCreated);
// Plans one file (in memory, until WritePlan): the folders its path needs, and what stands at
// the path now. Returns the file's plan.
[[nodiscard]] int PlanFile(const char* path);
// Writes the plan to the disk, then creates the planned folders. 0 when the journal cannot be
// written (traced): nothing beyond the journal has been changed then.
[[nodiscard]] int WritePlan();
// Makes way for writing a file according to its plan: moves the old one aside. 0 when it
// cannot be moved: the file must not be written. Files apart may be prepared on threads apart.
[[nodiscard]] int PrepareFile(const char* path, int plan);

// The outcome, each ending the journal. Success deletes the old files (one still in use goes
// at the next restart, or stays on Windows 9x; traced); failure undoes the plan in reverse
// order, then removes the folders of installDir from topmostCreated down (as BeginJournal's).
void CommitJournal();
void RollBackJournal(const char* installDir, const char* topmostCreated);
