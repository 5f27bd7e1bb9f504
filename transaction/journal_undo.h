// The undo of a journal read back (journal_reader.h): what a run that failed, or did not end,
// changed is put back as it was, the uninstall entry and the shortcut from their saved copies
// (saved_copy.h).
#pragma once

// Undoes every record from the last to the first; false when something could not be put back
// or removed (traced). topmost receives the folder from which the run created the installation
// directory.
[[nodiscard]] bool UndoRecords(char* text, char* end, const char** topmost);
