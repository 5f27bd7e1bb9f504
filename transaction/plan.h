// The plan of the file phase, written to the journal (journal_writer.h) before anything of it
// is changed: every folder it will create, every file it will write where none was, every file
// it will replace, and every file of the earlier installation that the new one lacks. An old
// file is replaced, or removed, by first moving it aside into the rollback folder, a rename
// within the volume, where it stays until the outcome is known (journal.h).
//
// Every path here is relative to the installation directory, the current directory. The
// existing folders on the plan's paths, and those it makes, are held until the journal ends:
// while a handle without delete sharing is open, Windows lets nobody swap a folder for a link.
#pragma once

// A file's plan: PLAN_KEEP, PLAN_CREATE, or above 0, the number of this run's aside that the
// old file there is moved aside as. Extraction follows it.
#include <stddef.h>

#include "payload/extraction_plan.h"

// Starts a plan, for a directory that this run created (freshDirectory: nothing can stand in
// it) or not; and ends it, releasing its folders.
void StartPlan(bool freshDirectory);
void EndPlan();

// Plans one file (queued, until WritePlan): the folders its path needs, and what stands at the
// path now; a file there, read-only or not, is replaced. Returns the file's plan. A link at its
// place, or what cannot be looked at, refuses the plan (traced): WritePlan fails.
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
// The path of the aside that PrepareFile moves the file of this plan to; 0 when the plan moves
// nothing aside, or the path does not fit.
[[nodiscard]] int AsideOfPlan(int plan, char* aside, size_t size);
// Moves a file that PrepareFile moved aside back to path; 0 when it cannot.
[[nodiscard]] int PutBackFile(const char* path, int plan);
