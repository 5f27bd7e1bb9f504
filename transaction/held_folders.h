// The folders on the way to a path below the installation directory, held so that nobody swaps
// one for a link while the path is acted upon (Windows lets nobody rename a folder that is open
// without delete sharing): what the undo and the end of a journal act through.
#pragma once
#include <windows.h>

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

// Removes the folder at path when it is empty, and a plain folder reached through plain
// folders; one that holds something else, or is no plain folder any more, stays.
void RemoveEmptyFolder(const char* path);
