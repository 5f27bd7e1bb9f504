// A journal read back (journal.h), and what it records undone, or finished: the part of the
// journal that a failed run, a run that succeeded and the run after a killed one share.
// Paths are relative to the installation directory, the current directory.
#pragma once
#include <windows.h>
#include <stddef.h>

extern const char JournalHeader[];  // the journal's first line

// Decimal digits of number into text (at least 11 bytes).
void FormatNumber(unsigned number, char* text);
// The rollback folder's name for the n-th file moved aside; 0 when it does not fit.
[[nodiscard]] int AsideName(unsigned number, char* name, size_t size);
// The highest number among the files moved aside that the rollback folder still holds.
unsigned HighestAsideNumber();
bool IsMissing(DWORD error);  // the error of a file or path that is not there

enum JournalText { JOURNAL_READ, JOURNAL_EMPTY, JOURNAL_UNREADABLE };
// The whole journal as lines ended by NULs into *text (freed by the caller), up to *end. A
// last line without its line feed is dropped, as one the run was killed in the middle of; a
// journal without a whole first line is empty: its run was killed before it planned anything.
JournalText LoadJournal(HANDLE file, char** text, char** end);
// Whether the run that wrote text succeeded (its old files are then to go, nothing undone).
bool Committed(char* text, char* end);
// Undoes every record from the last to the first; false when a file could not be restored or
// removed. topmost receives the folder from which the run created the installation directory.
bool UndoRecords(char* text, char* end, const char** topmost);
// Deletes every file in the rollback folder but the journal (one in use goes at the next
// restart, or stays on Windows 9x; traced), then the journal and the folder. text (may be
// null) names the old files for the trace.
void ClearRollbackFolder(char* text, char* end);
// Whether topmost is one of installDir's own folders (the part of it up to a backslash).
bool OwnsInstallFolders(const char* installDir, const char* topmost);
