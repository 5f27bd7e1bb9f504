// Directory routines shared by the installation dialog, the install sequence and extraction.
#pragma once
#include <stddef.h>

[[nodiscard]] int PathExists(const char* path);     // non-zero exactly when path names an existing directory
[[nodiscard]] int MakeDirectory(const char* path);  // creates every directory along path; PathExists afterwards
// MakeDirectory for the installation directory: the topmost folder that this call creates
// itself gets the protected folder security, and the folders below it inherit that. Folders
// that existed before keep theirs; where the security cannot be built, nothing is made and the
// call fails (a system that keeps no security gets its folders as they come). topmostCreated
// (topmostSize bytes) receives that folder's path with its backslash, or an empty string when
// every folder existed, also when the call fails.
[[nodiscard]] int MakeProtectedDirectory(const char* path, char* topmostCreated, size_t topmostSize);
// Undoes MakeProtectedDirectory: removes path's folders from the deepest up to topmostCreated
// (a prefix of path ending at a backslash; nothing when empty), each only while empty. The
// current directory moves to the folder above topmostCreated first, since Windows removes no
// process's current directory.
void RemoveCreatedDirectories(const char* path, const char* topmostCreated);
