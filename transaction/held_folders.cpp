#include "held_folders.h"

#include "common/links.h"
#include "common/paths.h"

void ReleaseFolders(HeldFolders* held)
{
    while (held->count > 0)
        CloseHandle(held->pins[--held->count]);
}

Way HoldFoldersOf(const char* path, HeldFolders* held)
{
    held->count = 0;
    char prefix[MAX_PATH];
    if (!CopyPath(prefix, sizeof prefix, path))
        return WAY_BLOCKED;
    for (char* at = prefix; *at != '\0'; at = CharNextA(at)) {
        if (*at != '\\' || (at == prefix + 1 && prefix[0] == '.'))
            continue;  // the installation directory itself is the caller's to trust
        *at = '\0';
        HANDLE pin = PinFolder(prefix);
        Way way = pin != INVALID_HANDLE_VALUE ? WAY_PLAIN : LookAtPath(prefix) == PATH_ABSENT ? WAY_ABSENT : WAY_BLOCKED;
        *at = '\\';
        if (way != WAY_PLAIN || held->count == (int)(sizeof held->pins / sizeof held->pins[0])) {
            if (pin != INVALID_HANDLE_VALUE)
                CloseHandle(pin);
            ReleaseFolders(held);
            return way == WAY_PLAIN ? WAY_BLOCKED : way;
        }
        held->pins[held->count++] = pin;
    }
    return WAY_PLAIN;
}

void RemoveEmptyFolder(const char* path)
{
    HeldFolders held;
    // One that holds something else, or is no plain folder any more, stays.
    if (HoldFoldersOf(path, &held) == WAY_PLAIN && LookAtPath(path) == PATH_FOLDER)
        (void)RemoveDirectoryA(path);
    ReleaseFolders(&held);
}
