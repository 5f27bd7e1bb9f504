// The transaction of a run: the journal of what it changes, so that a run that fails, is
// killed or loses its power leaves the machine as it found it: the installation directory,
// the uninstall entry and the desktop shortcut.
//
// Before the file phase changes anything, its plan goes to the journal in the rollback folder
// (plan.h, rollback_folder.h); the entry and the shortcut are saved there before they change
// (shell_state.h). Success deletes the old files; failure undoes the plan in reverse order
// (journal_undo.h); and a journal left by a run that did not end is undone or finished by the
// next run, whichever directory it installs into (recovery.h, run_record.h).
//
// Write-ahead: each record reaches the disk before the change it describes, and the new files'
// data before the record that commits them, wherever something of the user's is at stake (a
// file replaced or removed, an entry or shortcut that was there); a run that only adds files
// to a new folder waits for the disk once (journal_writer.h): its journal and the record of
// the run reach it before the entry and the shortcut change, so that a power cut leaves them
// to be undone rather than over files that never reached the disk.
//
// Every path here is relative to the installation directory, which is the current directory
// throughout. One journal at a time, on one thread (PrepareFile excepted).
#pragma once

// Starts this run's journal. topmostCreated: the first folder of the installation directory
// that this run created (or took over from a recovered one), empty when none; freshDirectory:
// this run created the directory itself, so that nothing can stand in it. 0 when the journal
// cannot be written (traced).
[[nodiscard]] int BeginJournal(const char* topmostCreated, bool freshDirectory);

// The outcome, each ending the journal. Success deletes the old files (one still in use goes
// at the next restart, or stays on Windows 9x; traced); failure undoes the plan in reverse
// order, then removes the folders of installDir from topmostCreated down (as BeginJournal's).
// CommitJournal returns 0 when the record that commits the run cannot be written: the run must
// then be rolled back.
[[nodiscard]] int CommitJournal();
void RollBackJournal(const char* installDir, const char* topmostCreated);
