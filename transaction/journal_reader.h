// A journal read back (journal.h): its lines, and the records they hold.
//
// The journal is text, one record a line, in the order in which the run planned and did things:
//   Wavelo setup journal 2     the first line (1: an earlier version's, read the same way)
//   T <folder>                 the run created the installation directory from this folder down (absolute)
//   P <name>                   an old file of an earlier run, still in use when it ended: deleted when this journal ends
//   D <folder>                 a folder the run creates
//   F <file>                   a file the run writes where there was none
//   R <name> <file>            a file the run replaces; the old one is moved aside as <name>
//   X <name> <file>            a file of the earlier installation that the new one lacks, moved aside as <name>
//   O <folder>                 a folder of the earlier installation, removed at the end if it is empty then
//   U <name>                   the uninstall entry's values before the run, saved as <name> ("-": there was no entry)
//   L <name> <file>            the desktop shortcut (absolute) before the run, saved as <name> ("-": there was none)
//   C                          the run succeeded: the old files are to be deleted, nothing undone
// Names are files in the rollback folder (rollback_folder.h). A line is acted upon only when it
// is whole and names a path inside the installation directory (a shortcut: the shortcut's
// file on the all-users desktop or the running account's), reached through plain folders
// only (held_folders.h): a journal that
// another program changed, or a link put on the way, can move nothing elsewhere.
//
// Paths are relative to the installation directory, the current directory.
#pragma once
#include <windows.h>

#include "rollback_folder.h"

extern const char JournalHeader[];  // the first line this version writes

enum JournalText { JOURNAL_READ, JOURNAL_EMPTY, JOURNAL_UNREADABLE };
// The whole journal as lines ended by NULs into *text (freed by the caller), up to *end. A
// last line without its line feed is dropped, as one the run was killed in the middle of, and
// so is everything from a line that holds a NUL (data a power cut left out); a journal without
// a whole first line is empty: its run was killed before it planned anything.
[[nodiscard]] JournalText LoadJournal(HANDLE file, char** text, char** end);

// One line of the journal as a record.
struct Record {
    char kind;               // 0 for a line that is no record of ours
    char name[AsideNameSize];  // of an aside; "-" for none
    const char* path;        // or null
};

// The record of line; of kind 0 unless it is whole, of a kind above, and names only what its
// kind may name.
[[nodiscard]] Record ParseRecord(const char* line);
// Whether a record of kind names an aside.
[[nodiscard]] bool HasName(char kind);
// Whether the run that wrote text succeeded (its old files are then to go, nothing undone).
[[nodiscard]] bool Committed(char* text, char* end);
