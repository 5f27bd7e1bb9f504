// The end of a journal read back (journal_reader.h), once its run has succeeded or been undone:
// the files its records moved or saved aside are deleted, and the journal and the rollback
// folder go, unless an old file still in use is left to name.
#pragma once
#include <stddef.h>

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
