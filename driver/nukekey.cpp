// Nukekey: removes a registry key with everything below it, children before their parent.
#include "driver/cleanup.h"

#include "common/trace.h"

enum {
    SUBKEY_NAME_BUFFER = 200,  // subkey names of 200 characters or more end the walk
    // The registry nests keys at most 512 levels deep; a walk that goes further is following
    // a symbolic link back into its own tree and would otherwise recurse until the stack ends.
    MAX_TREE_DEPTH = 512
};

// KEY_READ with WRITE_DAC and WRITE_OWNER: 0xE0019.
static const REGSAM EmptyingAccess = KEY_READ | WRITE_DAC | WRITE_OWNER;

static int RemoveKeyTree(HKEY parent, const char* subkeyPath, int depth);

// Removes every subkey of an open key, always taking the one left at index 0.
static int RemoveSubkeys(HKEY key, int depth)
{
    for (;;) {
        char name[SUBKEY_NAME_BUFFER];
        DWORD nameSize = sizeof name;
        LONG result = RegEnumKeyExA(key, 0, name, &nameSize, NULL, NULL, NULL, NULL);
        if (result == ERROR_NO_MORE_ITEMS)
            return 1;
        if (result != ERROR_SUCCESS) {
            Trace("Nukekey #3 err 0x%x\n", (unsigned)result);
            return 0;
        }
        if (!RemoveKeyTree(key, name, depth + 1)) {
            Trace("Nukekey #4 err\n");
            return 0;
        }
    }
}

// depth 0 is the key the caller named; deeper levels are subkeys the enumeration listed.
static int RemoveKeyTree(HKEY parent, const char* subkeyPath, int depth)
{
    HKEY key;
    if (RegOpenKeyExA(parent, subkeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // The named key counts as absent. A listed subkey that cannot be read is still there:
        // calling it removed would show it again at index 0 and the walk would never end.
        return depth == 0;
    }
    RegCloseKey(key);
    if (depth > MAX_TREE_DEPTH)
        return 0;

    if (RegOpenKeyExA(parent, subkeyPath, 0, EmptyingAccess, &key) != ERROR_SUCCESS) {
        Trace("Nukekey #1 err\n");
        return 0;
    }
    int emptied = RemoveSubkeys(key, depth);
    RegCloseKey(key);
    if (!emptied)
        return 0;

    LONG result = RegDeleteKeyA(parent, subkeyPath);
    if (result != ERROR_SUCCESS) {
        Trace("Nukekey #5 err 0x%x\n", (unsigned)result);
        return 0;
    }
    return 1;
}

int Nukekey(HKEY parent, const char* subkeyPath)
{
    return RemoveKeyTree(parent, subkeyPath, 0);
}
