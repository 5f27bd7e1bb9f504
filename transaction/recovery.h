// What runs that did not end left behind, mended before this run changes anything: the
// journal in the installation directory (undone, or finished), and the directories of the
// machine-wide record (run_record.h), wherever they are.
#pragma once
#include <stddef.h>

// Ends what an earlier run into the current directory left behind: undoes its journal when it
// did not end (and traces so), or finishes deleting the old files of one that succeeded.
// topmostCreated receives the first folder of installDir that the undone run created (empty
// when none): those folders now belong to the caller's run. Old files still in use are named
// by a journal of their own, and, with handOn, by this run's journal too (TakeHandedOn).
enum Recovery {
    RECOVERY_FAILED,   // something could not be read or undone: the journal stays for another attempt
    RECOVERY_DONE,     // nothing was left, or everything is mended
    RECOVERY_REFUSED   // the rollback folder or journal is not provably this program's: never read
};
[[nodiscard]] Recovery RecoverInterruptedRun(const char* installDir, char* topmostCreated, size_t topmostSize,
                                             bool handOn = true);
struct Leftovers;
// Takes the old files still in use that the last recovery handed on (none: names null).
void TakeHandedOn(Leftovers* left);

// Mends each directory the record names but thisDir (whose journal the file phase mends itself),
// and says so in the trace. One that cannot be mended stays recorded for a later run to try
// again, and holds up no run into another directory.
void RecoverRecordedRuns(const char* thisDir);
