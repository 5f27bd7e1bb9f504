// Runs one of the test program's own skipped cases in a child process: for what a test must
// not do to its own process (change its token, end it).
#pragma once
#include <windows.h>

#include <string>

// The running test program's path.
std::string ThisProgramPath();
// Runs the doctest case caseName (normally skipped) of the program exe in a child process,
// its output into logPath; returns the child's exit code, or WAIT_TIMEOUT when it had to be
// ended after timeoutMs. The child runs with token where one is given (a restricted copy of
// this process's own), else with this process's.
DWORD RunCaseInChild(const std::string& exe, const char* caseName, const std::string& logPath,
                     DWORD timeoutMs = INFINITE, HANDLE token = NULL);
