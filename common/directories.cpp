#include "directories.h"

#include <windows.h>

#include "folder_security.h"
#include "paths.h"

namespace {
// Each prefix up to and including a backslash is created in turn; existing ones and drive
// roots fail harmlessly, and only the final existence of the whole path counts. The first
// folder this call creates gets topmostSecurity (null: the default); the ones below it get the
// default, so that they inherit from it.
int MakeDirectories(const char* path, SECURITY_ATTRIBUTES* topmostSecurity)
{
    char prefix[MAX_PATH];
    if (!CopyPath(prefix, sizeof prefix, path))
        return 0;
    for (char* end = prefix; *end != '\0';) {
        // Walked character by character: the second byte of a double-byte character may be 0x5C.
        char* separator = end;
        while (*separator != '\0' && *separator != '\\')
            separator = CharNextA(separator);
        end = (*separator == '\\') ? separator + 1 : separator;
        char saved = *end;
        *end = '\0';
        if (CreateDirectoryA(prefix, topmostSecurity))
            topmostSecurity = NULL;
        *end = saved;
    }
    return PathExists(path);
}
}  // namespace

int PathExists(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}

int MakeDirectory(const char* path)
{
    return MakeDirectories(path, NULL);
}

int MakeProtectedDirectory(const char* path)
{
    SECURITY_ATTRIBUTES security = {sizeof security, NewProtectedFolderSecurity(), FALSE};
    int made = MakeDirectories(path, security.lpSecurityDescriptor ? &security : NULL);
    LocalFree(security.lpSecurityDescriptor);
    return made;
}

int PrepareInstallationDirectory(const char* path)
{
    if (!PathExists(path))
        return MakeProtectedDirectory(path);
    ProtectExistingFolder(path);
    return 1;
}
