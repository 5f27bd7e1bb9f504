// The rollback folder at the top of the installation directory (RollbackFolderName), where a
// run keeps its journal, the old files it moves aside and the saved copies (saved_copy.h) until
// its outcome is known.
//
// An elevated run deletes and puts back what the journal there names, so only a folder that is
// provably this program's is used: a plain folder (no link, no file in its place) whose owner
// and access list let nobody but the system and administrators change it, holding a journal
// that is a plain file of one name, as private. The run makes it so: SYSTEM and Administrators
// only. Anything else standing at its name is never read, followed or emptied.
//
// Paths are relative to the installation directory, the current directory.
#pragma once
#include <windows.h>
#include <stddef.h>

enum RollbackFolderState { ROLLBACK_ABSENT, ROLLBACK_OURS, ROLLBACK_FOREIGN };

// Looks at the rollback folder; for a foreign one, *why says what makes it so (for the trace).
[[nodiscard]] RollbackFolderState LookAtRollbackFolder(const char** why);
// Makes the rollback folder (hidden, SYSTEM and Administrators only) unless ours stands there
// already; *made tells which. 0 when it can be neither made nor trusted (traced).
[[nodiscard]] int MakeRollbackFolder(bool* made);
// Removes the rollback folder when it holds nothing more.
void RemoveRollbackFolder();

// Opens the journal in our rollback folder for reading (and flushing), when it is provably ours too: *handle
// receives it (INVALID_HANDLE_VALUE when there is no journal). 0 when something else stands
// at its name (traced).
[[nodiscard]] int OpenOwnJournal(HANDLE* handle);

// Aside names: a file moved aside takes a number that no other run has given or will give (the
// machine-wide count in run_record.h), so that a deletion an earlier run left pending for the
// next restart can never take a later run's file; its name is the number's decimal digits, as
// short as an earlier version's. "-" stands for none.
[[nodiscard]] bool IsAsideName(const char* name, size_t length);
enum { AsideNameSize = 11 };
// The name of the number-th aside into name (AsideNameSize bytes).
void FormatAsideName(unsigned number, char* name);
// The path in the rollback folder of an aside name; 0 when it does not fit.
[[nodiscard]] int AsidePath(const char* name, char* path, size_t size);
