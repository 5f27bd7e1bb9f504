#include "folder_security.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "accounts.h"
#include "links.h"
#include "paths.h"
#include "privileges.h"
#include "trace.h"

namespace {
// P: protected. OICI: inherited by folders and files. FA: full control; 0x1200a9: read and
// execute (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE). SY, BA, BU: SYSTEM, Administrators, Users.
const char ProtectedFolderSddl[] = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// The rollback folder's: SYSTEM and Administrators only, Administrators the owner.
const char PrivateFolderSddl[] = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

PSECURITY_DESCRIPTOR DescriptorOf(const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL))
        return NULL;
    return descriptor;
}

// Every right that changes a folder or what is in it, generic ones as inherit-only entries carry them.
const ACCESS_MASK ModifyRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                 FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The same for a registry key, whose rights share their bits with a file's: KEY_NOTIFY, which
// anyone may be given to watch a key, is FILE_WRITE_EA's.
const ACCESS_MASK KeyModifyRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Rights over a folder that let an account delete or rename it, or grant itself that.
const ACCESS_MASK SwapRights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
// Rights over a folder that let an account delete or rename what it holds.
const ACCESS_MASK DeleteChildRights = FILE_DELETE_CHILD | GENERIC_ALL;

// Folders that the system keeps for everyone, and this account's own, whatever their access
// lists say: the programs', the system's, those the shell keeps for all users, and the
// profile's. A 32-bit program sees the 32-bit Program Files and system folder by these names.
const int SystemFolders[] = {
    CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
    CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_COMMON_DOCUMENTS,
    CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTUP,
    CSIDL_COMMON_TEMPLATES, CSIDL_COMMON_FAVORITES, CSIDL_COMMON_ADMINTOOLS, CSIDL_COMMON_MUSIC,
    CSIDL_COMMON_PICTURES, CSIDL_COMMON_VIDEO, CSIDL_PROFILE, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL,
    CSIDL_DESKTOPDIRECTORY,
};

// Folders of the system that the machine's registry names: the 64-bit Program Files and its
// Common Files (in the 64-bit view, which 32-bit Windows does not have and ignores), and the
// folder of every account's profile.
struct MachineFolder {
    const char* key;  // below HKEY_LOCAL_MACHINE
    const char* value;
};
const char CurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char ProfileListKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const MachineFolder MachineFolders[] = {{CurrentVersionKey, "ProgramFilesDir"}, {CurrentVersionKey, "CommonFilesDir"}};
const MachineFolder ProfilesFolder = {ProfileListKey, "ProfilesDirectory"};

const char* const OwnershipPrivileges[] = {"SeTakeOwnershipPrivilege", "SeRestorePrivilege"};

bool IsTrusted(PSID account, PSID installer)
{
    return EqualSid(account, LocalSystemSid()) || EqualSid(account, AdministratorsSid()) ||
           EqualSid(account, TrustedInstallerSid()) || (installer && EqualSid(account, installer));
}

// The rights that list's allow entries grant accounts other than the trusted ones (all of
// them when an entry cannot be read); itselfOnly leaves out inherit-only entries, which only
// what lies below receives. CREATOR OWNER stands for whoever creates what inherits the entry.
ACCESS_MASK RightsOfOthers(PACL list, PSID installer, bool itselfOnly)
{
    ACCESS_MASK rights = 0;
    for (DWORD i = 0; i < list->AceCount; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(list, i, (void**)&header))
            return ~(ACCESS_MASK)0;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        if (itselfOnly && (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        // Both kinds begin with the mask and the account.
        ACCESS_ALLOWED_ACE* entry = (ACCESS_ALLOWED_ACE*)header;
        PSID account = &entry->SidStart;
        if (!IsTrusted(account, installer) && !EqualSid(account, CreatorOwnerSid()))
            rights |= entry->Mask;
    }
    return rights;
}

// descriptor's owner; null when it names none.
PSID OwnerOf(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = NULL;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ? owner : NULL;
}

// descriptor's access list; null when it has none, which grants everyone everything.
PACL AccessList(PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = NULL;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !present)
        return NULL;
    return list;
}


// The machine folder's path, its variables expanded, into folder (MAX_PATH bytes).
bool ReadMachineFolder(const MachineFolder& name, char* folder)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    char value[MAX_PATH];
    DWORD type = 0, size = sizeof value - 1;
    LONG read = RegQueryValueExA(key, name.value, NULL, &type, (BYTE*)value, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    value[size] = '\0';  // a value stored without its terminator
    DWORD expanded = ExpandEnvironmentStringsA(value, folder, MAX_PATH);
    return expanded > 0 && expanded <= MAX_PATH;
}

// Whether known (a folder as the system or its registry names it) names folder (a long name),
// either with or without its trailing backslash: letter case aside, as Windows compares names.
bool Names(const char* known, const char* folder)
{
    char first[MAX_PATH], second[MAX_PATH];
    return CopyFolderWithoutBackslash(first, known) && CopyFolderWithoutBackslash(second, folder) &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, first, -1, second, -1) == CSTR_EQUAL;
}

// Whether folder (a long name) is one of the system's own: a known folder, the 64-bit
// system folder as a 32-bit program reaches it, or one the machine's registry names.
bool IsKnownFolder(const char* folder)
{
    char known[MAX_PATH];
    for (int csidl : SystemFolders)
        if (SUCCEEDED(SHGetFolderPathA(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, known)) && Names(known, folder))
            return true;
    if (SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, known)) &&
        JoinPath(known, sizeof known, known, "\\Sysnative") && Names(known, folder))
        return true;
    for (const MachineFolder& name : MachineFolders)
        if (ReadMachineFolder(name, known) && Names(known, folder))
            return true;
    return false;
}

// The folder that holds every account's profile, into profiles (MAX_PATH bytes): the one the
// registry names, else the one that holds this account's.
bool ReadProfilesFolder(char* profiles)
{
    return ReadMachineFolder(ProfilesFolder, profiles) ||
           (SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_PROFILE, NULL, SHGFP_TYPE_CURRENT, profiles)) &&
            CutToParentFolder(profiles));
}

// Whether descriptor's owner is another account's, or its list grants others any of rights.
bool GrantsOthers(PSECURITY_DESCRIPTOR descriptor, PSID installer, ACCESS_MASK rights)
{
    PSID owner = OwnerOf(descriptor);
    if (!owner || !IsTrusted(owner, installer))
        return true;
    PACL list = AccessList(descriptor);
    return !list || (RightsOfOthers(list, installer, false) & rights);
}

bool OthersCanModify(const char* folder)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    // A descriptor that cannot be read (its owner may have shut administrators out) is no
    // proof of safety.
    if (GetNamedSecurityInfoA(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL,
                              NULL, NULL, NULL, &descriptor) != ERROR_SUCCESS)
        return true;
    AccountBuffer buffer;
    bool open = LetsOthersModify(descriptor, ProcessAccount(&buffer));
    LocalFree(descriptor);
    return open;
}

// The owner first: once Administrators own it, they may rewrite the list whatever it says.
// Taking ownership needs the privilege when the list does not grant it.
bool Protect(char* folder)
{
    PSECURITY_DESCRIPTOR descriptor = NewProtectedFolderSecurity();
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = NULL;
    if (!descriptor || !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) || !list) {
        LocalFree(descriptor);
        return false;
    }
    PrivilegeStates before;
    // Without them the owner can still be set where the list allows it.
    (void)(SavePrivilegeStates(OwnershipPrivileges, 2, &before) && EnableSavedPrivileges(&before));
    DWORD owned = SetNamedSecurityInfoA(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, AdministratorsSid(), NULL,
                                        NULL, NULL);
    DWORD listed = SetNamedSecurityInfoA(folder, SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, NULL, NULL,
                                         list, NULL);
    (void)RestorePrivilegeStates(&before);  // both were held; nothing left to do should it fail
    LocalFree(descriptor);
    return owned == ERROR_SUCCESS && listed == ERROR_SUCCESS;
}
}  // namespace

bool SystemKeepsNoSecurity()
{
    PSID sid = NULL;
    if (ConvertStringSidToSidA("S-1-5-18", &sid)) {
        LocalFree(sid);
        return false;
    }
    return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
}

PSECURITY_DESCRIPTOR NewProtectedFolderSecurity()
{
    return DescriptorOf(ProtectedFolderSddl);
}

bool LetsOthersModify(PSECURITY_DESCRIPTOR descriptor, PSID installer)
{
    return GrantsOthers(descriptor, installer, ModifyRights);
}

SwapRisk LetsOthersSwap(PSECURITY_DESCRIPTOR descriptor, PSID installer, bool children)
{
    PSID owner = OwnerOf(descriptor);
    if (!owner)
        return SWAP_UNREADABLE;
    if (!IsTrusted(owner, installer))
        return SWAP_OWNER;
    PACL list = AccessList(descriptor);
    ACCESS_MASK rights = list ? RightsOfOthers(list, installer, true) : ~(ACCESS_MASK)0;
    if (rights & SwapRights)
        return SWAP_DELETE;
    return children && (rights & DeleteChildRights) ? SWAP_DELETE_CHILD : SWAP_NONE;
}

bool IsSystemFolder(const char* path)
{
    // Its long name, where it exists: an 8.3 name for it is one of these too.
    char folder[MAX_PATH];
    DWORD length = GetLongPathNameA(path, folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return false;  // not there (yet): no folder of the system's
    // A volume's root: a drive's, or one mounted at a folder.
    char known[MAX_PATH];
    if (LookAtPath(folder) == PATH_MOUNT_POINT || (GetVolumePathNameA(folder, known, sizeof known) && Names(known, folder)) ||
        IsKnownFolder(folder))
        return true;
    // The folder of the profiles, and every account's profile in it, Public's too.
    return ReadProfilesFolder(known) && (Names(known, folder) || (CutToParentFolder(folder) && Names(known, folder)));
}

bool ProtectExistingFolder(const char* path)
{
    char folder[MAX_PATH];
    if (!CopyFolderWithoutBackslash(folder, path))
        return false;
    if (SystemKeepsNoSecurity() || !OthersCanModify(folder))
        return true;
    if (IsSystemFolder(folder)) {
        Trace("\nOther users can change the installation directory %s, a folder of the system's: its access list "
              "is left as it is\n",
              path);
        return true;
    }
    Trace("\nOther users can change the installation directory %s: giving it the protected access list and "
          "Administrators as owner...",
          path);
    bool protectedNow = Protect(folder);
    Trace(protectedNow ? "done\n" : "FAILED!\n");
    return protectedNow;
}

bool ProtectHeldFolder(HANDLE held, const char* path)
{
    char folder[MAX_PATH];
    if (!CopyFolderWithoutBackslash(folder, path))
        return false;
    if (!ObjectLetsOthersModify(held, SE_FILE_OBJECT))
        return true;
    // Held, the name is the folder's: nobody can rename it, or a folder above it, meanwhile.
    Trace("Other users can change the folder %s: giving it the protected access list and Administrators as owner...",
          path);
    bool protectedNow = Protect(folder);
    Trace(protectedNow ? "done\n" : "FAILED!\n");
    return protectedNow;
}

PSECURITY_DESCRIPTOR NewPrivateFolderSecurity()
{
    return DescriptorOf(PrivateFolderSddl);
}

PSECURITY_DESCRIPTOR NewPrivateFolderSecurityWithoutOwner()
{
    return DescriptorOf(PrivateFolderSddl + 4);  // from "D:"
}

bool ObjectLetsOthersModify(HANDLE handle, SE_OBJECT_TYPE type)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD read = GetSecurityInfo(handle, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL, NULL,
                                 NULL, NULL, &descriptor);
    // A system that keeps no security at all (Windows 9x) has no other accounts either.
    if (read != ERROR_SUCCESS)
        return !SystemKeepsNoSecurity();
    AccountBuffer buffer;
    ACCESS_MASK rights = type == SE_REGISTRY_KEY ? KeyModifyRights : ModifyRights;
    bool open = GrantsOthers(descriptor, ProcessAccount(&buffer), rights);
    LocalFree(descriptor);
    return open;
}

const char* WhyNotOwnFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || information.nNumberOfLinks != 1)
        return "it is a link";
    return ObjectLetsOthersModify(file, SE_FILE_OBJECT) ? "others can change it" : NULL;
}
