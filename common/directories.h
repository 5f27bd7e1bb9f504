// Directory routines shared by the installation dialog, the install sequence and extraction.
#pragma once

[[nodiscard]] int PathExists(const char* path);     // non-zero exactly when path names an existing directory
[[nodiscard]] int MakeDirectory(const char* path);  // creates every directory along path; PathExists afterwards
// MakeDirectory for the installation directory: the topmost folder that this call creates
// itself gets the protected folder security, and the folders below it inherit that. Folders
// that existed before keep theirs; where the security cannot be built, the folders are made
// without it.
[[nodiscard]] int MakeProtectedDirectory(const char* path);
// The installation directory before anything is written into it: made with the protected folder
// security when it is new; when it exists, given that security if others can change it
// (ProtectExistingFolder). PathExists afterwards.
[[nodiscard]] int PrepareInstallationDirectory(const char* path);
