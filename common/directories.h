// Directory routines shared by the installation dialog, the install sequence and extraction.
#pragma once

int PathExists(const char* path);     // non-zero exactly when path names an existing directory
int MakeDirectory(const char* path);  // creates every directory along path; PathExists afterwards
