// Files of the earlier installation that the new one no longer has. The manifest copy in the
// installation directory lists what the earlier installation wrote, each file with its CRC-32:
// a listed file that the new payload lacks, and that still holds what was installed, is removed
// within the transaction (moved aside like a replaced file, deleted when the run succeeds, put
// back when it fails); one that the user changed, or that another program replaced, stays, and
// the trace names it. Folders of the earlier installation that this leaves empty go too.
#pragma once

struct ManifestEntry;

// Plans the removals (journal.h) before the plan is written, from the manifest copy as it stands
// before this run replaces it; freshDirectory: the run created the directory, which holds no
// earlier installation. A copy that is missing, cannot be read or parsed, or names anything
// outside the directory removes nothing, and the trace says why. 0 when memory ran out.
[[nodiscard]] int PlanStaleFiles(ManifestEntry* const* list, bool freshDirectory);
// Once the new files are written: moves the planned files aside (traced). One that cannot be
// moved stays where it is, and the trace says so; one that was changed after it was planned is
// put back and kept. 0 when such a file cannot be put back: the run must be undone, lest it go;
// with everyFile (an uninstall, which removes all or nothing), also when one cannot be moved.
// An uninstall plans with an empty list: every file the copy lists is one the new payload lacks.
[[nodiscard]] int RemoveStaleFiles(bool everyFile);
