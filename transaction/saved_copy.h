// Saved copies in the rollback folder (rollback_folder.h): the uninstall entry's values and the
// desktop shortcut's file as they were before the run changed them, for the undo to put back.
// A copy holds its bytes' length and CRC-32, so that one that a kill or a power cut cut short,
// or that was damaged since, is known for none.
#pragma once
#include <stddef.h>

// Saves bytes as the aside name; with reachDisk, on the disk before this returns. 0 when it
// cannot be written whole.
[[nodiscard]] int SaveAside(const char* name, const void* bytes, size_t size, bool reachDisk);
// The bytes saved as name (malloc'ed, *size of them); null when there is no whole copy.
[[nodiscard]] unsigned char* ReadSavedAside(const char* name, size_t* size);
