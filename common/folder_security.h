// The access list the installation gives its folder: the one that Program Files carries, so
// that only administrators and the system can change the programs below it, which later run
// with administrator rights.
#pragma once
#include <windows.h>
#include <accctrl.h>

// Whether the system keeps no security at all: Windows 95, 98 and Me implement none of it (their
// security functions report ERROR_CALL_NOT_IMPLEMENTED, as Wine's do when it plays one). There
// no account is kept apart from another and no folder has an access list: nothing to protect,
// and nobody to protect it from.
[[nodiscard]] bool SystemKeepsNoSecurity();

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

// How an account other than SYSTEM, Administrators, TrustedInstaller and the installing
// administrator could put a folder of its own where the installation expects one of its
// folders, and what elevated code later runs from there would be its.
enum SwapRisk {
    SWAP_NONE,
    SWAP_OWNER,            // it owns the folder, and may give itself any right over it
    SWAP_DELETE,           // it may delete or rename the folder, or change its access list or owner to do so
    SWAP_DELETE_CHILD,     // it may delete or rename what the folder holds
    SWAP_LINK,             // the folder is a junction or symbolic link, whose target others may change
    SWAP_UNREADABLE,       // what stands there, or its owner and access list, cannot be read
    SWAP_NO_ACCESS_LISTS,  // the folder's volume keeps no access lists: anyone may do anything there
};

// Whether a folder with this descriptor (its owner and access list) lets an account other
// than those and installer swap it: as its owner, or through an allow entry that applies to
// the folder itself (inherit-only entries and CREATOR OWNER's are templates for what lies
// below, not grants) with DELETE, WRITE_DAC, WRITE_OWNER or GENERIC_ALL; with children, also
// FILE_DELETE_CHILD, which deletes any folder in it whatever that folder's own list says. No
// access list at all grants everything. SWAP_NONE, SWAP_OWNER, SWAP_DELETE, SWAP_DELETE_CHILD,
// or SWAP_UNREADABLE for a descriptor without an owner. The right to create folders or files
// is none of these: a new folder made there gets the protected list.
[[nodiscard]] SwapRisk LetsOthersSwap(PSECURITY_DESCRIPTOR descriptor, PSID installer, bool children);

// Whether path (an absolute folder path, with or without its trailing backslash) is a folder
// that the system keeps: a volume's root (a drive's, or one mounted at a folder), Windows and
// its system folders, Program Files (32- and 64-bit) and their Common Files, ProgramData, the
// folders the shell keeps for all users (their desktop, start menu, documents, ...), the folder
// of the profiles and every profile in it (Public's, All Users'), and this account's profile
// folders. Compared by their long names as Windows compares names (letter case aside), so that
// an 8.3 name for one of them is one too; a folder not there is none.
[[nodiscard]] bool IsSystemFolder(const char* path);

// For an installation directory that exists already: when others can change it, it gets the
// protected list of a new folder (inherited below: entries it passed on before are replaced)
// and Administrators as its owner, and the trace says so. A folder already restricted is left
// as it is, and so is a system folder, which the trace names; so is every folder of a system
// that keeps no security. false when the owner or the list cannot be set (the trace says FAILED!).
[[nodiscard]] bool ProtectExistingFolder(const char* path);

// For an existing folder below the installation directory that the run writes into, held by
// the caller (held: opened on it with READ_CONTROL, without delete sharing): judged as the
// directory is, and when others can change it (ObjectLetsOthersModify), given the protected
// list and Administrators as owner, as ProtectExistingFolder gives the directory; the trace
// says so. false when they cannot be set (the trace says FAILED!): nothing may be written there.
[[nodiscard]] bool ProtectHeldFolder(HANDLE held, const char* path);

// A security descriptor for a folder that only the system and administrators may enter at
// all: SYSTEM and Administrators full control, inherited below, protected, and Administrators
// as owner. Null where it cannot be built; released with LocalFree.
[[nodiscard]] PSECURITY_DESCRIPTOR NewPrivateFolderSecurity();
// The same list without the owner, for where the owner cannot be set at creation.
[[nodiscard]] PSECURITY_DESCRIPTOR NewPrivateFolderSecurityWithoutOwner();

// LetsOthersModify for the object open at handle (a file, a folder: SE_FILE_OBJECT; a
// registry key: SE_REGISTRY_KEY, whose rights to change are those to set values, create
// subkeys or links, delete it or change its security), judged against the account this
// process runs as. A
// descriptor that cannot be read counts as open, but on a system that keeps no security at
// all (Windows 9x), where there is nobody else.
[[nodiscard]] bool ObjectLetsOthersModify(HANDLE handle, SE_OBJECT_TYPE type);

// Why the file open at handle (with READ_CONTROL) is not provably the installation's own: a
// link or other reparse point, a file of more than one name (the other could be anywhere, and
// anyone's), or one that others may change; null when it is.
[[nodiscard]] const char* WhyNotOwnFile(HANDLE file);
