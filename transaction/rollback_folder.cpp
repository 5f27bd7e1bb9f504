#include "rollback_folder.h"

#include <aclapi.h>

#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/trace.h"

namespace {
// What stands at the rollback folder's name, when it is not ours; null when it is.
const char* ForeignFolder(PathKind kind)
{
    switch (kind) {
    case PATH_FOLDER:
        return NULL;
    case PATH_FILE:
        return "a file stands in its place";
    case PATH_LINK:
    case PATH_MOUNT_POINT:
        return "it is a link";
    default:
        return "it cannot be looked at";
    }
}

void TraceForeign(const char* name, const char* why)
{
    Trace("Cant trust %s: %s\n", name, why);
}

// Creates the folder with a descriptor, Administrators as owner where the token allows it; on
// a system that keeps no security at all (Windows 9x), as it comes.
bool CreatePrivateFolder(const char* path)
{
    if (SystemKeepsNoSecurity())
        return CreateDirectoryA(path, NULL) != 0;
    PSECURITY_DESCRIPTOR owned = NewPrivateFolderSecurity();
    SECURITY_ATTRIBUTES security = {sizeof security, owned, FALSE};
    bool made = owned && CreateDirectoryA(path, &security);
    DWORD error = GetLastError();
    LocalFree(owned);
    if (made || (owned && error != ERROR_INVALID_OWNER))
        return made;
    PSECURITY_DESCRIPTOR unowned = NewPrivateFolderSecurityWithoutOwner();
    security.lpSecurityDescriptor = unowned;
    made = unowned && CreateDirectoryA(path, &security);
    LocalFree(unowned);
    return made;
}
}  // namespace

RollbackFolderState LookAtRollbackFolder(const char** why)
{
    PathKind kind = LookAtPath(RollbackFolderName);
    if (kind == PATH_ABSENT)
        return ROLLBACK_ABSENT;
    *why = ForeignFolder(kind);
    if (*why)
        return ROLLBACK_FOREIGN;
    // A removable drive may have been written on another machine, whose administrators are
    // anyone's who brings it: there, no owner or access list proves the folder this program's.
    char root[MAX_PATH];
    *why = !GetVolumePathNameA(RollbackFolderName, root, sizeof root) ? "it cannot be looked at"
           : GetDriveTypeA(root) == DRIVE_REMOVABLE                      ? "it is on a removable drive"
                                                                          : NULL;
    if (*why)
        return ROLLBACK_FOREIGN;
    HANDLE folder = PinFolder(RollbackFolderName);
    if (folder == INVALID_HANDLE_VALUE) {
        *why = "it is a link";
        return ROLLBACK_FOREIGN;
    }
    bool open = ObjectLetsOthersModify(folder, SE_FILE_OBJECT);
    CloseHandle(folder);
    *why = "others can change it";
    return open ? ROLLBACK_FOREIGN : ROLLBACK_OURS;
}

int MakeRollbackFolder(bool* made)
{
    *made = false;
    const char* why = NULL;
    switch (LookAtRollbackFolder(&why)) {
    case ROLLBACK_OURS:
        return 1;
    case ROLLBACK_FOREIGN:
        TraceForeign(RollbackFolderName, why);
        return 0;
    default:
        break;
    }
    if (!CreatePrivateFolder(RollbackFolderName)) {
        Trace("Cant create %s\n", RollbackFolderName);
        return 0;
    }
    *made = true;
    (void)SetFileAttributesA(RollbackFolderName, FILE_ATTRIBUTE_HIDDEN);  // out of sight, and no more
    return 1;
}

void RemoveRollbackFolder()
{
    (void)RemoveDirectoryA(RollbackFolderName);  // one that holds something else stays
}

int OpenOwnJournal(HANDLE* handle)
{
    *handle = INVALID_HANDLE_VALUE;
    PathKind kind = LookAtPath(JournalFileName);
    if (kind == PATH_ABSENT)
        return 1;
    HANDLE file = kind == PATH_FILE ? CreateFileA(JournalFileName, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, NULL,
                                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL)
                                    : INVALID_HANDLE_VALUE;
    const char* why = kind != PATH_FILE ? "it is no file" : "it cannot be opened";
    if (file != INVALID_HANDLE_VALUE)
        why = WhyNotOwnFile(file);
    if (!why) {
        *handle = file;
        return 1;
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    TraceForeign(JournalFileName, why);
    return 0;
}

bool IsAsideName(const char* name, size_t length)
{
    if (length == 0 || length >= AsideNameSize)
        return false;
    for (size_t i = 0; i < length; i++)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

void FormatAsideName(unsigned number, char* name)
{
    char digits[AsideNameSize];
    int count = 0;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (int i = 0; i < count; i++)
        name[i] = digits[count - 1 - i];
    name[count] = '\0';
}

int AsidePath(const char* name, char* path, size_t size)
{
    char folder[sizeof RollbackFolderName + 1];
    return JoinPath(folder, sizeof folder, RollbackFolderName, "\\") && JoinPath(path, size, folder, name);
}
