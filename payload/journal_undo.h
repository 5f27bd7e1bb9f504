// A journal read back (journal.h), and what it records undone, or finished: the part of the
// journal that a failed run, a run that succeeded and any later run share.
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
// only: a journal that another program changed, or a link put on the way, can move nothing
// elsewhere.
//
// Paths are relative to the installation directory, the current directory.
#pragma once
#include <windows.h>
#include <stddef.h>

extern const char JournalHeader[];  // the first line this version writes

enum JournalText { JOURNAL_READ, JOURNAL_EMPTY, JOURNAL_UNREADABLE };
// The whole journal as lines ended by NULs into *text (freed by the caller), up to *end. A
// last line without its line feed is dropped, as one the run was killed in the middle of, and
// so is everything from a line that holds a NUL (data a power cut left out); a journal without
// a whole first line is empty: its run was killed before it planned anything.
[[nodiscard]] JournalText LoadJournal(HANDLE file, char** text, char** end);
// Whether the run that wrote text succeeded (its old files are then to go, nothing undone).
[[nodiscard]] bool Committed(char* text, char* end);
// Undoes every record from the last to the first; false when something could not be put back
// or removed (traced). topmost receives the folder from which the run created the installation
// directory.
[[nodiscard]] bool UndoRecords(char* text, char* end, const char** topmost);

// What ending a journal left behind: old files still in use, by their aside names, one a line.
struct Leftovers {
    char* names;  // malloc'ed, null when none
    size_t length;
};
// Ends the journal of text (null: there is none, or it is empty): deletes the files that its
// records moved or saved aside (one still in use goes at the next restart, or stays on Windows
// 9x, traced, and is handed to *left), and, for a run that succeeded, the emptied folders of
// the earlier installation; then the journal and the rollback folder, unless something is left.
void EndRecords(char* text, char* end, bool committed, Leftovers* left);
// Writes a journal that holds only what was left (committed, nothing to undo), for whichever
// run comes next; nothing when nothing was left.
void KeepLeftovers(const Leftovers* left);
void FreeLeftovers(Leftovers* left);

// The folders on the way to a path below the installation directory, held so that nobody swaps
// one for a link while the path is acted upon (Windows lets nobody rename a folder that is open
// without delete sharing).
struct HeldFolders {
    HANDLE pins[MAX_PATH / 2];  // a path of MAX_PATH has fewer folders
    int count;
};
enum Way {
    WAY_PLAIN,   // each a plain folder, now held
    WAY_ABSENT,  // one is not there (nor, then, the path); nothing held
    WAY_BLOCKED  // one is a link or a file; nothing held
};
[[nodiscard]] Way HoldFoldersOf(const char* path, HeldFolders* held);
void ReleaseFolders(HeldFolders* held);

// Whether topmost is one of installDir's own folders (the part of it up to a backslash).
[[nodiscard]] bool OwnsInstallFolders(const char* installDir, const char* topmost);
