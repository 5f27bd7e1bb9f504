// Plants of another account, made from the Unix side of the prefix: Wine 8 makes no links of
// its own (CreateSymbolicLink does nothing, junctions are refused), but reads a Unix symbolic
// link to a folder as a reparse point and follows it as Windows follows a junction.
#pragma once
#include <string>

// Makes link (a Windows path, not there yet) a Unix symbolic link to target (a Windows path).
bool MakeUnixLink(const std::string& link, const std::string& target);
// Runs a Unix program with these arguments (Windows paths given as UnixPathOf's) and waits;
// true when it exited 0.
bool RunUnixProgram(const char* const* arguments);
// The Unix path behind a Windows path (its last component need not exist).
std::string UnixPathOf(const std::string& windowsPath);
