// Directory routines shared by the installation dialog, the install sequence and extraction.
#pragma once
#include <windows.h>
#include <stddef.h>

[[nodiscard]] int PathExists(const char* path);     // non-zero exactly when path names an existing directory
[[nodiscard]] int MakeDirectory(const char* path);  // creates every directory along path; PathExists afterwards
// MakeDirectory for the installation directory, made from its root down without following a
// link (PinFolderWithoutLinks): the topmost folder that this call creates itself gets the
// protected folder security, and the folders below it inherit that. Folders that existed before
// keep theirs. A folder on the way that is a link or a file, or that another put there meanwhile
// as one, fails the call; so does security that cannot be built. topmostCreated (topmostSize
// bytes) receives the topmost folder made, with its backslash, or an empty string when every
// folder existed, also when the call fails. held, when given, receives the directory held
// (PinFolder's handle, for the caller to close), or INVALID_HANDLE_VALUE on a system that keeps
// no security, where the folders are made by name as they come and nothing is held.
[[nodiscard]] int MakeProtectedDirectory(const char* path, char* topmostCreated, size_t topmostSize,
                                         HANDLE* held = nullptr);
// Undoes MakeProtectedDirectory: removes path's folders from the deepest up to topmostCreated
// (a prefix of path ending at a backslash; nothing when empty), each only while empty. The
// current directory moves to the folder above topmostCreated first, since Windows removes no
// process's current directory.
void RemoveCreatedDirectories(const char* path, const char* topmostCreated);
