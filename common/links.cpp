#include "links.h"

#include <aclapi.h>
#include <winioctl.h>

#include "paths.h"

namespace {
// Opens path itself: a reparse point is opened, not followed.
HANDLE OpenUnfollowed(const char* path, DWORD share)
{
    // READ_CONTROL: a folder held is looked at for its owner and access list too.
    return CreateFileA(path, FILE_READ_ATTRIBUTES | READ_CONTROL, share, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

// Whether the reparse point open at file mounts a volume: a mount-point tag whose target is a
// volume's name (\??\Volume{GUID}\). A junction carries the same tag with a folder's path.
bool MountsVolume(HANDLE file)
{
    // The head of REPARSE_DATA_BUFFER for its mount-point form; a volume's name fits in far less.
    struct {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD targetOffset;
        WORD targetLength;
        WORD shownOffset;
        WORD shownLength;
        WCHAR names[240];
    } data;
    DWORD got = 0;
    if (!DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, NULL, 0, &data, sizeof data, &got, NULL) ||
        data.tag != IO_REPARSE_TAG_MOUNT_POINT)
        return false;
    static const WCHAR volume[] = L"\\??\\Volume{";
    const size_t prefix = sizeof volume / sizeof volume[0] - 1;
    size_t start = data.targetOffset / sizeof(WCHAR);
    if (data.targetLength / sizeof(WCHAR) < prefix || start + prefix > sizeof data.names / sizeof data.names[0])
        return false;
    for (size_t i = 0; i < prefix; i++)
        if (data.names[start + i] != volume[i])
            return false;
    return true;
}
}  // namespace

bool IsMissingError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

PathKind LookAtPath(const char* path)
{
    char itself[MAX_PATH];
    if (!CopyFolderWithoutBackslash(itself, path))
        return PATH_UNKNOWN;
    path = itself;
    // Windows reports a link's own attributes here; Wine reports the target's, but marks a
    // link to a folder as a reparse point.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return IsMissingError(GetLastError()) ? PATH_ABSENT : PATH_UNKNOWN;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? PATH_FOLDER : PATH_FILE;
    HANDLE file = OpenUnfollowed(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    bool mounted = file != INVALID_HANDLE_VALUE && MountsVolume(file);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return mounted ? PATH_MOUNT_POINT : PATH_LINK;
}

PathKind LookAtFolderSecurity(const char* path, PSECURITY_DESCRIPTOR* descriptor)
{
    *descriptor = NULL;
    char itself[MAX_PATH];
    if (!CopyFolderWithoutBackslash(itself, path))
        return PATH_UNKNOWN;
    HANDLE folder = OpenUnfollowed(itself, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    // What the path names while the handle holds what was opened.
    PathKind kind = LookAtPath(itself);
    if (folder == INVALID_HANDLE_VALUE)
        return kind == PATH_FOLDER || kind == PATH_MOUNT_POINT ? PATH_UNKNOWN : kind;
    BY_HANDLE_FILE_INFORMATION opened;
    if (!GetFileInformationByHandle(folder, &opened))
        kind = PATH_UNKNOWN;
    else if (kind == PATH_FOLDER && (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        kind = PATH_LINK;
    if ((kind == PATH_FOLDER || kind == PATH_MOUNT_POINT || kind == PATH_LINK) &&
        GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL, NULL,
                        NULL, NULL, descriptor) != ERROR_SUCCESS)
        *descriptor = NULL;
    CloseHandle(folder);
    return kind;
}

HANDLE PinFolder(const char* path)
{
    char itself[MAX_PATH];
    if (!CopyFolderWithoutBackslash(itself, path))
        return INVALID_HANDLE_VALUE;
    path = itself;
    HANDLE folder = OpenUnfollowed(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (folder == INVALID_HANDLE_VALUE)
        return folder;
    // What was opened, and what the path names now that it is held: both a plain folder.
    BY_HANDLE_FILE_INFORMATION opened;
    bool plain = GetFileInformationByHandle(folder, &opened) &&
                 (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                     FILE_ATTRIBUTE_DIRECTORY &&
                 LookAtPath(path) == PATH_FOLDER;
    if (plain)
        return folder;
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
}

bool IsCurrentDirectory(HANDLE folder)
{
    HANDLE current = OpenUnfollowed(".", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (current == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION held, entered;
    bool same = GetFileInformationByHandle(folder, &held) && GetFileInformationByHandle(current, &entered) &&
                held.dwVolumeSerialNumber == entered.dwVolumeSerialNumber &&
                held.nFileIndexHigh == entered.nFileIndexHigh && held.nFileIndexLow == entered.nFileIndexLow;
    CloseHandle(current);
    return same;
}

HANDLE PinFolderWithoutLinks(const char* path)
{
    int root = RootLength(path);
    char above[MAX_PATH];
    if (root == 0 || !CopyPath(above, sizeof above, path))
        return INVALID_HANDLE_VALUE;
    // Pinned first: what is looked at above it can no longer change.
    HANDLE folder = PinFolder(path);
    if (folder == INVALID_HANDLE_VALUE)
        return folder;
    while (CutToParentFolder(above) && lstrlenA(above) > root) {
        PathKind kind = LookAtPath(above);
        if (kind != PATH_FOLDER && kind != PATH_MOUNT_POINT) {
            CloseHandle(folder);
            return INVALID_HANDLE_VALUE;
        }
    }
    return folder;
}
