#include "directories.h"

#include <windows.h>

#include "folder_security.h"
#include "links.h"
#include "paths.h"

#include <string.h>

namespace {
// Each prefix up to and including a backslash is created in turn; existing ones and drive
// roots fail harmlessly, and only the final existence of the whole path counts. The first
// folder this call creates gets topmostSecurity (null: the default); the ones below it get the
// default, so that they inherit from it. That first folder's path goes to topmost, when given.
int MakeDirectories(const char* path, SECURITY_ATTRIBUTES* topmostSecurity, char* topmost, size_t topmostSize)
{
    char prefix[MAX_PATH];
    if (topmost && topmostSize > 0)
        topmost[0] = '\0';
    if (!CopyPath(prefix, sizeof prefix, path))
        return 0;
    bool created = false;
    for (char* end = prefix; *end != '\0';) {
        end = NextPrefixEnd(end);
        char saved = *end;
        *end = '\0';
        if (CreateDirectoryA(prefix, created ? NULL : topmostSecurity) && !created) {
            created = true;
            // A prefix of a path that fit, into a buffer as large: it fits too.
            if (topmost && !CopyPath(topmost, topmostSize, prefix))
                topmost[0] = '\0';
        }
        *end = saved;
    }
    return PathExists(path);
}

// Removes every folder of path below and including topmost, deepest first, while they are empty.
void RemoveDirectoriesUpTo(char* path, size_t topmostLength)
{
    for (;;) {
        size_t length = strlen(path);
        if (length < topmostLength || !RemoveDirectoryA(path) || !CutToParentFolder(path))
            return;
    }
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
    return MakeDirectories(path, NULL, NULL, 0);
}

// The installation directory's folders as they are made: the first one gets the protected security.
struct ProtectedFolders {
    SECURITY_ATTRIBUTES* security;
    char* topmost;
    size_t topmostSize;
    bool made;
};

bool MakeProtectedFolder(const char* folder, void* context)
{
    ProtectedFolders* folders = (ProtectedFolders*)context;
    if (!CreateDirectoryA(folder, folders->made ? NULL : folders->security))
        return GetLastError() == ERROR_ALREADY_EXISTS;  // put there meanwhile: looked at as it is
    if (!folders->made && !CopyPath(folders->topmost, folders->topmostSize, folder))
        folders->topmost[0] = '\0';  // a prefix of a path that fitted, into a buffer as large: it fits
    folders->made = true;
    return true;
}

int MakeProtectedDirectory(const char* path, char* topmostCreated, size_t topmostSize, HANDLE* held)
{
    if (held)
        *held = INVALID_HANDLE_VALUE;
    if (topmostSize > 0)
        topmostCreated[0] = '\0';
    // No account is kept apart from another there, and no folder can be opened as a file.
    if (SystemKeepsNoSecurity())
        return MakeDirectories(path, NULL, topmostCreated, topmostSize);
    SECURITY_ATTRIBUTES security = {sizeof security, NewProtectedFolderSecurity(), FALSE};
    if (!security.lpSecurityDescriptor || topmostSize == 0)
        return 0;
    ProtectedFolders folders = {&security, topmostCreated, topmostSize, false};
    HANDLE directory = PinFolderWithoutLinks(path, MakeProtectedFolder, &folders);
    LocalFree(security.lpSecurityDescriptor);
    if (directory == INVALID_HANDLE_VALUE)
        return 0;
    if (held)
        *held = directory;
    else
        CloseHandle(directory);
    return 1;
}

void RemoveCreatedDirectories(const char* path, const char* topmostCreated)
{
    size_t topmostLength = strlen(topmostCreated);
    char folder[MAX_PATH];
    if (topmostLength == 0 || !CopyPath(folder, sizeof folder, path) || strlen(folder) < topmostLength)
        return;
    // Windows names folders without regard to letter case; a journal may have spelled it otherwise.
    char saved = folder[topmostLength];
    folder[topmostLength] = '\0';
    bool below = lstrcmpiA(folder, topmostCreated) == 0;
    folder[topmostLength] = saved;
    if (!below)
        return;
    // The folder above the topmost one existed before: a current directory that will stay.
    char above[MAX_PATH];
    if (CopyPath(above, sizeof above, topmostCreated) && CutToParentFolder(above))
        (void)SetCurrentDirectoryA(above);  // failing, the removal below fails harmlessly
    RemoveDirectoriesUpTo(folder, topmostLength);
}
