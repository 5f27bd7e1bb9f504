// The access list the installation gives its folder: the one that Program Files carries, so
// that only administrators and the system can change the programs below it, which later run
// with administrator rights.
#pragma once
#include <windows.h>
#include <accctrl.h>

// A security descriptor for a new folder: SYSTEM and Administrators full control, Users read
// and execute, inherited by every folder and file below, and protected, so that the entries
// of the folders above (those granting authenticated users the right to modify, for one) do
// not flow in. Null where it cannot be built; released with LocalFree.
[[nodiscard]] PSECURITY_DESCRIPTOR NewProtectedFolderSecurity();

// Whether a folder with this descriptor (its owner and access list) lets anyone but SYSTEM,
// Administrators, TrustedInstaller and installer (the administrator running the installation)
// change it or what is in it: an allow entry with any right to write, add, delete or change
// the security (entries inherited only by what lies below count too; CREATOR OWNER stands for
// whoever creates that), no access list at all, or an owner outside them (an owner can always
// rewrite the list). Deny entries are not weighed: they can only make a folder safer.
[[nodiscard]] bool LetsOthersModify(PSECURITY_DESCRIPTOR descriptor, PSID installer);

// Whether path (an absolute folder path, with or without its trailing backslash) is a folder
// that the system keeps for everyone: a volume's root, a folder of the system or shared by all
// users, a user's profile or the folder of the profiles.
[[nodiscard]] bool IsSystemFolder(const char* path);

// For an installation directory that exists already: when others can change it, it gets the
// protected list of a new folder (inherited below: entries it passed on before are replaced)
// and Administrators as its owner, and the trace says so. A folder already restricted is left
// as it is, and so is a system folder, which the trace names. Failures go to the trace only,
// as for a new folder on a volume that keeps no access lists.
void ProtectExistingFolder(const char* path);

// A security descriptor for a folder that only the system and administrators may enter at
// all: SYSTEM and Administrators full control, inherited below, protected, and Administrators
// as owner. Null where it cannot be built; released with LocalFree.
[[nodiscard]] PSECURITY_DESCRIPTOR NewPrivateFolderSecurity();
// The same list without the owner, for where the owner cannot be set at creation.
[[nodiscard]] PSECURITY_DESCRIPTOR NewPrivateFolderSecurityWithoutOwner();

// LetsOthersModify for the object open at handle (a file, a folder: SE_FILE_OBJECT; a
// registry key: SE_REGISTRY_KEY), judged against the account this process runs as. A
// descriptor that cannot be read counts as open, but on a system that keeps no security at
// all (Windows 9x), where there is nobody else.
[[nodiscard]] bool ObjectLetsOthersModify(HANDLE handle, SE_OBJECT_TYPE type);
