#include "directories.h"

#include <windows.h>

#include "paths.h"

int PathExists(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}

int MakeDirectory(const char* path)
{
    char prefix[MAX_PATH];
    if (!CopyPath(prefix, sizeof prefix, path))
        return 0;
    // Each prefix up to and including a backslash is created in turn; existing ones and
    // drive roots fail harmlessly, and only the final existence of the whole path counts.
    for (char* end = prefix; *end != '\0';) {
        char* separator = end;
        while (*separator != '\0' && *separator != '\\')
            separator++;
        end = (*separator == '\\') ? separator + 1 : separator;
        char saved = *end;
        *end = '\0';
        CreateDirectoryA(prefix, NULL);
        *end = saved;
    }
    return PathExists(path);
}
