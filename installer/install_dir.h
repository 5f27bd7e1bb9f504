// Whether every path the installation derives from a directory fits what Windows takes.
#pragma once

// dir ends with a backslash. Non-zero when dir followed by the longest file name the
// installation appends to it (its own fixed names and every payload path) still fits a
// MAX_PATH buffer, and every folder it creates, with the backslash it is created with, stays
// below the 248 characters Windows allows a directory.
[[nodiscard]] int InstallDirFits(const char* dir);
