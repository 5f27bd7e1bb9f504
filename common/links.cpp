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

// The one name a mount point that mounts a volume leads to: the volume's root, its GUID's
// hexadecimal digits standing as '#'.
const char VolumeRoot[] = "\\??\\Volume{########-####-####-####-############}\\";
const size_t VolumeRootLength = sizeof VolumeRoot - 1;

bool IsHexDigit(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the reparse point open at file mounts a volume: the mount-point tag, and as its
// target exactly a volume's root, nothing after it. A junction carries the same tag with any
// folder's path (\??\C:\..., or a volume's name followed by a path): that is a link, which its
// maker may point wherever it likes.
bool MountsVolume(HANDLE file)
{
    // REPARSE_DATA_BUFFER in its mount-point form: the tag, the length of what follows the
    // first 8 bytes, the target's and the shown name's offsets and lengths in bytes (from the
    // start of the names), then the names. Read as bytes: the system says what it holds, and
    // nothing here is trusted beyond what it returned.
    const DWORD head = 16;
    BYTE data[head + 480];
    DWORD got = 0;
    if (!DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, NULL, 0, data, sizeof data, &got, NULL) || got < head ||
        got > sizeof data)
        return false;
    DWORD tag = data[0] | data[1] << 8 | data[2] << 16 | (DWORD)data[3] << 24;
    DWORD dataLength = data[4] | data[5] << 8;
    DWORD targetOffset = data[8] | data[9] << 8;
    DWORD targetLength = data[10] | data[11] << 8;
    // The names end where the returned bytes, or the data the buffer claims, end.
    DWORD end = dataLength + 8 < got ? dataLength + 8 : got;
    if (tag != IO_REPARSE_TAG_MOUNT_POINT || end < head || targetLength != 2 * VolumeRootLength ||
        targetOffset % 2 != 0 || targetOffset + targetLength > end - head)
        return false;
    const BYTE* target = data + head + targetOffset;
    for (size_t i = 0; i < VolumeRootLength; i++) {
        unsigned c = target[2 * i] | target[2 * i + 1] << 8;
        if (VolumeRoot[i] == '#' ? !IsHexDigit(c) : c != (unsigned char)VolumeRoot[i])
            return false;
    }
    return true;
}

// Opens what stands at path itself and holds it as PinFolder does: a plain folder, or with
// mounts a volume mounted there (the mount point held, not the volume's root). Windows shows a
// reparse point held as one; Wine shows links only by their names, and the folder they lead to
// through the handle.
HANDLE Hold(const char* path, bool mounts)
{
    char itself[MAX_PATH];
    if (!CopyFolderWithoutBackslash(itself, path))
        return INVALID_HANDLE_VALUE;
    HANDLE folder = OpenUnfollowed(itself, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (folder == INVALID_HANDLE_VALUE)
        return folder;
    // What was opened, and what the path names now that it is held: the same kind of folder.
    BY_HANDLE_FILE_INFORMATION opened = {};
    PathKind named = LookAtPath(itself);
    bool held = GetFileInformationByHandle(folder, &opened) && (opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    bool reparse = opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    if (held && (named == PATH_FOLDER ? !reparse : mounts && named == PATH_MOUNT_POINT && (!reparse || MountsVolume(folder))))
        return folder;
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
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

PSECURITY_DESCRIPTOR SecurityOf(HANDLE handle)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL, NULL,
                        NULL, NULL, &descriptor) != ERROR_SUCCESS)
        return NULL;
    return descriptor;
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
    if (kind == PATH_FOLDER || kind == PATH_MOUNT_POINT || kind == PATH_LINK)
        *descriptor = SecurityOf(folder);
    CloseHandle(folder);
    return kind;
}

HANDLE PinFolder(const char* path)
{
    return Hold(path, false);
}

HANDLE PinFolderWithoutLinks(const char* path, FolderMaker make, void* context)
{
    int root = RootLength(path);
    char prefix[MAX_PATH];
    if (root == 0 || !CopyPath(prefix, sizeof prefix, path))
        return INVALID_HANDLE_VALUE;
    if (prefix[root] == '\0')
        return PinFolder(prefix);  // a root: nothing above it, and nobody plants one
    HANDLE above = INVALID_HANDLE_VALUE;  // held while the folder below it is looked at
    for (char* end = prefix + root; *end != '\0';) {
        end = NextPrefixEnd(end);
        char saved = *end;
        *end = '\0';
        bool last = saved == '\0';
        HANDLE folder = Hold(prefix, !last);
        if (folder == INVALID_HANDLE_VALUE && make && LookAtPath(prefix) == PATH_ABSENT && make(prefix, context))
            folder = Hold(prefix, !last);
        *end = saved;
        if (above != INVALID_HANDLE_VALUE)
            CloseHandle(above);
        above = folder;
        if (folder == INVALID_HANDLE_VALUE)
            return folder;
    }
    return above;
}

bool IsSameFile(HANDLE first, HANDLE second)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool IsCurrentDirectory(HANDLE folder)
{
    // Windows resolves a relative name from the folder it entered, whatever its name leads to now.
    HANDLE current = OpenUnfollowed(".", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (current == INVALID_HANDLE_VALUE)
        return false;
    bool same = IsSameFile(folder, current);
    CloseHandle(current);
    return same;
}
