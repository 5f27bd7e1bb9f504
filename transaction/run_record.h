// The machine-wide record of the installation in progress. Before its first change a run
// writes its installation directory where only the system and administrators may change it,
// and clears it when its journal ends; a run that was killed, or lost its power, leaves it, and
// every later run mends that directory first, wherever it installs itself (recovery.h).
#pragma once

// The numbers of the files a run moves aside come from one count for the machine, kept with
// the record, so that no two runs ever give the same one. FirstAsideNumber: where this run
// starts counting; ReserveAsideNumbers: the count reaches next before any of them is used (and
// the disk with the record: MakeRunRecordDurable).
[[nodiscard]] unsigned FirstAsideNumber();
void ReserveAsideNumbers(unsigned next);

// Records dir among the installations in progress (traced when it cannot be: the run goes
// on, and only a run into dir mends it), and clears it again.
void RecordRun(const char* dir);
void ClearRunRecord(const char* dir);
// Removes the record's key, the count of asides with it, when no run is recorded in it and the
// system holds no deletion for the next restart in any rollback folder: once the installation
// is gone and no old file of a run waits for the restart (a count made anew starts from the
// clock, above the numbers given before); then the publisher's key above it too, when that
// holds nothing more.
void RemoveRunRecordKey();
// Makes the record reach the disk: needed once the run puts something of the user's at stake.
void MakeRunRecordDurable();
// The directories recorded (recovery.h mends them), each ended by a NUL and the list by
// another (malloc'ed); null when there are none or the record cannot be used.
[[nodiscard]] char* RecordedRuns();
