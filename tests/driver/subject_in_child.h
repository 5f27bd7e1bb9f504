// The driver's registry walks run in a child process with a time limit of their own: a walk
// that a fault makes endless fails its test by name within seconds, instead of holding the
// suite until ctest's time-out and leaving the test's keys in the prefix for the next run.
#pragma once
#include <string>

struct SubjectRun {
    int result = -1;    // the routine's result
    std::string trace;  // what it wrote to the trace
};

// Runs routine ("Nukekey", "RemoveOemInfEntries", "RemoveClassEntries", "RemoveLegacyDriver")
// with argument (a key path under HKLM; for Nukekey relative to parent, itself under HKLM, or
// to HKLM when empty). Fails the test when the routine has not returned within the limit.
SubjectRun RunSubject(const char* routine, const std::string& argument = std::string(),
                      const std::string& parent = std::string());
