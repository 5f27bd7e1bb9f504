// The installation directory against other accounts. Elevated code later runs from it (the
// uninstall command, the driver package, the all-users shortcut's target), so no account but
// SYSTEM, Administrators, TrustedInstaller and the installing administrator may be able to
// put a folder of its own in its place, and it carries the protected access list before
// anything is written into it.
#pragma once
#include <windows.h>
#include <stddef.h>

// Why the installation directory is refused.
struct DirectoryRefusal {
    char folder[MAX_PATH];  // the folder concerned, with its trailing backslash
    const char* reason;     // in words, to follow the folder's name
};

// Whether no other account could rename, delete, replace or re-point directory (absolute,
// with or without its trailing backslash) or any existing folder above it, up to its drive's
// root: none owns one of them, none may delete one (or change its list or owner to do so), none
// may delete what a folder above the directory holds, none is a link (a mounted volume is
// none), each can be read, and the volumes on the way keep access lists; and whether directory
// is none of the folders the system keeps (IsSystemFolder: a drive's root, Windows, Program
// Files, ProgramData, a profile, ...), whose lists must stay as they are. Folders that do not
// exist yet are not judged: the run makes them. A system that keeps no security
// (SystemKeepsNoSecurity) has nothing to judge. Nothing is changed. When it fails, refusal
// names the first such folder from the deepest up and why, and the trace says so.
[[nodiscard]] bool JudgeInstallationDirectory(const char* directory, DirectoryRefusal* refusal);

// Before anything is written: an existing directory held from its root down (nobody can rename
// or replace it, or a folder above it, meanwhile), judged as JudgeInstallationDirectory judges
// it with its own security read through the handle held, and given the protected access list
// and Administrators as owner when others can change it (ProtectExistingFolder); for a new one,
// the protected security must be there to give it where it is made. false, with refusal, when
// it is refused or that cannot be done.
[[nodiscard]] bool SecureInstallationDirectory(const char* directory, DirectoryRefusal* refusal);

// The installation directory where the files go, judged, made or opened and entered as one
// held folder: judged as JudgeInstallationDirectory judges it; made (with the protected folder
// security when it is new: topmostCreated as MakeProtectedDirectory's, empty when it existed)
// or opened from its root down without following a link, and held; judged again with its own
// security read through the handle held, as another account may have put a folder of its own
// there meanwhile; then made the current directory, which must be the folder held (its file
// ID). 0 when it cannot be made or is refused (traced); topmostCreated still names what this
// call made, for the caller to remove. held receives the directory held for the caller to close
// (before it removes what was made: Windows removes no folder held open), or
// INVALID_HANDLE_VALUE when it fails, or on a system that keeps no security, where the
// directory is made and entered by name.
[[nodiscard]] int PrepareInstallationDirectory(const char* path, char* topmostCreated, size_t topmostSize,
                                               HANDLE* held);
