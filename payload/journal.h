// The journal of what a run changes, so that a run that fails, is killed or loses its power
// leaves the machine as it found it: the installation directory, the uninstall entry and the
// desktop shortcut.
//
// Before the file phase changes anything, its plan goes to the journal in the rollback folder
// (rollback_folder.h): every folder it will create, every file it will write where none was,
// every file it will replace, and every file of the earlier installation that the new one
// lacks. An old file is replaced, or removed, by first moving it aside into the rollback
// folder, a rename within the volume, where it stays until the outcome is known; the entry and
// the shortcut are saved there before they change. Success deletes the old files; failure
// undoes the plan in reverse order; and a journal left by a run that did not end is undone or
// finished by the next run, whichever directory it installs into (run_record.h).
//
// Write-ahead: each record reaches the disk before the change it describes, and the new files'
// data before the record that commits them, wherever something of the user's is at stake (a
// file replaced or removed, an entry or shortcut that was there); a run that only adds files
// to a new folder waits for the disk once: its journal and the record of the run reach it
// before the entry and the shortcut change, so that a power cut leaves them to be undone
// rather than over files that never reached the disk.
//
// Every path here is relative to the installation directory, which is the current directory
// throughout. One journal at a time, on one thread (PrepareFile excepted).
#pragma once
#include <stddef.h>

// What extraction does at an entry's path; above 0: the old file there is moved aside as this
// run's aside of that number, then the file is written.
enum {
    PLAN_KEEP = 0,     // a folder or a read-only file stands there: left as it is, the CRC check decides
    PLAN_CREATE = -1,  // nothing stands there: the file is written
};

// Ends what an earlier run into the current directory left behind: undoes its journal when it
// did not end (and traces so), or finishes deleting the old files of one that succeeded.
// topmostCreated receives the first folder of installDir that the undone run created (empty
// when none): those folders now belong to the caller's run. Old files still in use are named
// by a journal of their own, and, with handOn, by this run's journal too.
enum Recovery {
    RECOVERY_FAILED,   // something could not be read or undone: the journal stays for another attempt
    RECOVERY_DONE,     // nothing was left, or everything is mended
    RECOVERY_REFUSED   // the rollback folder or journal is not provably this program's: never read
};
[[nodiscard]] Recovery RecoverInterruptedRun(const char* installDir, char* topmostCreated, size_t topmostSize,
                                             bool handOn = true);

// Starts this run's journal. topmostCreated: the first folder of the installation directory
// that this run created (or took over from a recovered one), empty when none; freshDirectory:
// this run created the directory itself, so that nothing can stand in it. 0 when the journal
// cannot be written (traced).
[[nodiscard]] int BeginJournal(const char* topmostCreated, bool freshDirectory);
// Plans one file (in memory, until WritePlan): the folders its path needs, and what stands at
// the path now. Returns the file's plan.
[[nodiscard]] int PlanFile(const char* path);
// Plans the removal of a file of the earlier installation: it is moved aside (PrepareFile with
// the plan returned) and deleted with the other old files. folder: a folder of the earlier
// installation, removed at the end when it is empty then (deepest first, in the order given).
[[nodiscard]] int PlanRemoval(const char* path);
void PlanEarlierFolder(const char* folder);
// Writes the plan to the disk, then creates the planned folders. Every existing folder the
// plan writes into, and every folder it makes, is held until the journal ends and, where others
// could change it, given the protected list, as the directory is. 0 when the journal cannot be
// written, a path of the plan leads through a link, or such a folder cannot be protected
// (traced): nothing beyond the journal (and the lists of folders protected) has been changed then.
[[nodiscard]] int WritePlan();
// Whether the files written now must reach the disk before they are closed: the run replaces
// or removes files, or an uninstall entry names an installation elsewhere, none of which may
// be lost with both versions.
[[nodiscard]] bool NewDataMustReachDisk();
// Makes way for writing a file according to its plan: moves the old one aside. 0 when it
// cannot be moved: the file must not be written. Files apart may be prepared on threads apart.
[[nodiscard]] int PrepareFile(const char* path, int plan);
// Saves the uninstall entry and the desktop shortcut (its file, absolute; null when there is
// none to write) as they are, before the run changes them. 0 when they cannot be saved (traced):
// they must not be changed then.
[[nodiscard]] int SaveShellState(const char* shortcutFile);

// The outcome, each ending the journal. Success deletes the old files (one still in use goes
// at the next restart, or stays on Windows 9x; traced); failure undoes the plan in reverse
// order, then removes the folders of installDir from topmostCreated down (as BeginJournal's).
// CommitJournal returns 0 when the record that commits the run cannot be written: the run must
// then be rolled back.
[[nodiscard]] int CommitJournal();
void RollBackJournal(const char* installDir, const char* topmostCreated);
