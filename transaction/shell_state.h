// What the run changes outside the installation directory, saved in the journal before it
// changes so that the undo puts it back (journal_undo.h): the uninstall entry's values and the
// desktop shortcut's file, each as a saved copy (saved_copy.h).
#pragma once

// Whether the uninstall entry names an installation directory other than this run's (one
// whose location cannot be read counts as another's): one the run must not lose.
[[nodiscard]] bool EntryNamesAnotherDirectory();
// Forgets what an earlier journal saved: this run has saved nothing yet.
void ForgetShellState();
// Saves the uninstall entry and the desktop shortcut (its file, absolute; null when there is
// none to write) as they are, before the run changes them. 0 when they cannot be saved (traced):
// they must not be changed then.
[[nodiscard]] int SaveShellState(const char* shortcutFile);
// Makes the entry and the shortcut as written reach the disk, where they were saved and
// something of the user's is at stake: before the record that commits them.
void FlushShellState();
