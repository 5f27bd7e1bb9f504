// The installation directory as a run reads it, and whether every path the installation derives
// from it fits what Windows takes.
#pragma once

// dir ends with a backslash. Non-zero when dir followed by the longest file name the
// installation appends to it (its own fixed names and every payload path) still fits a
// MAX_PATH buffer, and every folder it creates, with the backslash it is created with, stays
// below the 248 characters Windows allows a directory.
[[nodiscard]] int InstallDirFits(const char* dir);
// Makes text an absolute directory in InstallDir with its trailing backslash, so that the
// uninstall entry, the shortcut and the driver folder hold absolute paths; 0 when the text
// leaves no room for the paths the installation derives from it. An empty text stands for the
// root of the current drive, as "\" does.
[[nodiscard]] int ReadInstallDir(const char* text);
