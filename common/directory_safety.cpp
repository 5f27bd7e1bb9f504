#include "directory_safety.h"

#include "accounts.h"
#include "directories.h"
#include "folder_security.h"
#include "links.h"
#include "paths.h"
#include "trace.h"

namespace {
// Each SwapRisk in words, to follow the folder's name.
const char* const SwapReasons[] = {
    "",
    "it belongs to another user",
    "other users may delete or rename it, or change its owner or access list",
    "other users may delete or rename the folders in it",
    "it is a junction or symbolic link, which others may point elsewhere",
    "its owner and access list cannot be read",
    "its drive keeps no access lists",
};
static_assert(sizeof SwapReasons / sizeof SwapReasons[0] == SWAP_NO_ACCESS_LISTS + 1, "a reason for each risk");
const char CannotProtect[] = "its owner and access list cannot be set";
const char SystemFolder[] = "it is a drive's root or a folder of the system's, whose access list must stay as it is";
const char EnteredAnother[] = "another folder took its place as it was entered";
const char CannotBuildSecurity[] = "its protected access list cannot be built";

bool Refuse(DirectoryRefusal* refusal, const char* folder, const char* reason)
{
    // A folder of a path that fitted MAX_PATH, into a buffer as large.
    (void)CopyPath(refusal->folder, sizeof refusal->folder, folder);
    refusal->reason = reason;
    return false;
}

bool RefuseAndTrace(DirectoryRefusal* refusal, const char* folder, const char* reason)
{
    Trace("\nInstallation directory refused, %s: %s\n", folder, reason);
    return Refuse(refusal, folder, reason);
}

// Whether the volume whose root (a drive's, or one mounted at a folder) is folder keeps access lists.
SwapRisk JudgeVolume(const char* root)
{
    DWORD flags = 0;
    if (!GetVolumeInformationA(root, NULL, 0, NULL, NULL, &flags, NULL, 0))
        return SWAP_UNREADABLE;
    return flags & FILE_PERSISTENT_ACLS ? SWAP_NONE : SWAP_NO_ACCESS_LISTS;
}

// What another account could do to folder (with its trailing backslash) that swaps it; above:
// folder lies above the installation directory, so deleting what it holds counts too. held:
// the folder itself, held, whose security is read through that handle; else INVALID_HANDLE_VALUE.
// last receives whether nothing above folder needs judging: it is its drive's root.
SwapRisk JudgeFolder(const char* folder, HANDLE held, PSID installer, bool above, bool* last)
{
    char parent[MAX_PATH];
    bool top = !CopyPath(parent, sizeof parent, folder) || !CutToParentFolder(parent);
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PathKind kind = PATH_FOLDER;  // what PinFolder holds
    if (held != INVALID_HANDLE_VALUE)
        descriptor = SecurityOf(held);
    else
        kind = LookAtFolderSecurity(folder, &descriptor);
    // A drive's root or a mounted volume; a junction is neither.
    char volume[MAX_PATH];
    bool volumeRoot = kind != PATH_LINK && GetVolumePathNameA(folder, volume, sizeof volume) &&
                      lstrcmpiA(volume, folder) == 0;
    *last = top || (volumeRoot && kind != PATH_MOUNT_POINT);
    SwapRisk risk = SWAP_NONE;
    if (kind == PATH_UNKNOWN)
        risk = SWAP_UNREADABLE;
    // Wine shows a drive letter, a Unix link, as a link at the top of the path; nobody plants that.
    else if (kind == PATH_LINK && !top)
        risk = SWAP_LINK;
    // Absent, the run makes it; a plain file, the run fails to.
    else if (kind != PATH_ABSENT && kind != PATH_FILE)
        risk = descriptor ? LetsOthersSwap(descriptor, installer, above) : SWAP_UNREADABLE;
    LocalFree(descriptor);
    if (risk == SWAP_NONE && (volumeRoot || top) && kind != PATH_ABSENT && kind != PATH_FILE)
        risk = JudgeVolume(folder);
    return risk;
}

// JudgeInstallationDirectory, the directory's own security read through held when it is held.
bool Judge(const char* directory, HANDLE held, DirectoryRefusal* refusal)
{
    if (SystemKeepsNoSecurity())
        return true;  // no account is kept apart: anyone may change anything anyway
    AccountBuffer buffer;
    PSID installer = ProcessAccount(&buffer);
    char folder[MAX_PATH];
    if (!CopyPath(folder, sizeof folder, directory) || !AppendBackslash(folder, sizeof folder))
        return RefuseAndTrace(refusal, directory, SwapReasons[SWAP_UNREADABLE]);
    for (bool above = false;; above = true) {
        bool last = false;
        SwapRisk risk = JudgeFolder(folder, above ? INVALID_HANDLE_VALUE : held, installer, above, &last);
        if (risk != SWAP_NONE)
            return RefuseAndTrace(refusal, folder, SwapReasons[risk]);
        // Its list is the system's to keep, and others' files may stand in it by right.
        if (!above && IsSystemFolder(folder))
            return RefuseAndTrace(refusal, folder, SystemFolder);
        if (last || !CutToParentFolder(folder))
            return true;
    }
}
}  // namespace

bool JudgeInstallationDirectory(const char* directory, DirectoryRefusal* refusal)
{
    return Judge(directory, INVALID_HANDLE_VALUE, refusal);
}

bool SecureInstallationDirectory(const char* directory, DirectoryRefusal* refusal)
{
    // Held from the root down, an existing folder is the one judged and protected: nobody can
    // rename or delete it meanwhile, nor a folder above it, and protecting a link would follow
    // it into its target.
    HANDLE pinned = PinFolderWithoutLinks(directory);
    bool secured = Judge(directory, pinned, refusal);
    if (secured && pinned != INVALID_HANDLE_VALUE) {
        secured = ProtectExistingFolder(directory) || Refuse(refusal, directory, CannotProtect);  // traced FAILED!
    } else if (secured) {
        // A new directory, made where the files go: its security must be there to give it.
        PSECURITY_DESCRIPTOR security = NewProtectedFolderSecurity();
        secured =
            security != NULL || SystemKeepsNoSecurity() || RefuseAndTrace(refusal, directory, CannotBuildSecurity);
        LocalFree(security);
    }
    if (pinned != INVALID_HANDLE_VALUE)
        CloseHandle(pinned);
    return secured;
}

int PrepareInstallationDirectory(const char* path, char* topmostCreated, size_t topmostSize, HANDLE* held)
{
    *held = INVALID_HANDLE_VALUE;
    if (topmostSize > 0)
        topmostCreated[0] = '\0';
    // Judged before anything is made through a folder that another account swapped meanwhile.
    DirectoryRefusal refusal;
    if (!JudgeInstallationDirectory(path, &refusal))
        return 0;
    // Made, or opened, from the root down without following a link, and held: what is judged
    // now is what is entered and written into. Something put in the way meanwhile is not
    // followed; judged again, it says why, when it is what another account put there.
    if (!MakeProtectedDirectory(path, topmostCreated, topmostSize, held)) {
        (void)JudgeInstallationDirectory(path, &refusal);  // refused either way
        return 0;
    }
    // A system that keeps no security holds nothing, and has nothing to judge.
    if (*held == INVALID_HANDLE_VALUE)
        return SetCurrentDirectoryA(path) != 0;
    if (Judge(path, *held, &refusal) &&
        ((SetCurrentDirectoryA(path) && IsCurrentDirectory(*held)) || RefuseAndTrace(&refusal, path, EnteredAnother)))
        return 1;
    CloseHandle(*held);
    *held = INVALID_HANDLE_VALUE;
    return 0;
}
