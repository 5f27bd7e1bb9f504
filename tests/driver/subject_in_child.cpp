#include "subject_in_child.h"

#include <doctest/doctest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "driver/cleanup.h"
#include "support/child_case.h"
#include "support/temp_dir.h"

namespace {
const char ChildCase[] = "child: a driver routine";
const DWORD TimeLimitMs = 20000;  // the slowest walk here takes well under a second

std::string Environment(const char* name)
{
    char value[1024] = "";
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length < sizeof value ? std::string(value, length) : std::string();
}

// The child's output less doctest's own lines before it.
std::string TraceOf(const std::string& output)
{
    std::string trace;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        if (output.compare(at, 9, "[doctest]") != 0)
            trace += output.substr(at, end - at);
        at = end;
    }
    return trace;
}
}  // namespace

TEST_CASE("child: a driver routine" * doctest::skip())
{
    std::string routine = Environment("WAVELO_SUBJECT");
    std::string argument = Environment("WAVELO_SUBJECT_ARGUMENT");
    std::string parentPath = Environment("WAVELO_SUBJECT_PARENT");
    int result = -1;
    if (routine == "Nukekey") {
        HKEY parent = HKEY_LOCAL_MACHINE;
        if (!parentPath.empty())
            REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_READ, &parent) == 0);
        result = Nukekey(parent, argument.c_str());
    } else if (routine == "RemoveOemInfEntries") {
        BuildSystemPaths();  // as the cleanup does before its walks
        RemoveOemInfEntries(argument.c_str());
        result = 0;
    } else if (routine == "RemoveClassEntries") {
        BuildSystemPaths();
        RemoveClassEntries(argument.c_str());
        result = 0;
    } else if (routine == "RemoveLegacyDriver") {
        result = RemoveLegacyDriver();
    }
    fflush(stdout);
    // Before doctest writes its summary: the output is the trace alone.
    ExitProcess((UINT)result);
}

SubjectRun RunSubject(const char* routine, const std::string& argument, const std::string& parent)
{
    SetEnvironmentVariableA("WAVELO_SUBJECT", routine);
    SetEnvironmentVariableA("WAVELO_SUBJECT_ARGUMENT", argument.c_str());
    SetEnvironmentVariableA("WAVELO_SUBJECT_PARENT", parent.c_str());
    std::string dir = MakeTempDir("subject");
    DWORD exitCode = RunCaseInChild(ThisProgramPath(), ChildCase, dir + "child.log", TimeLimitMs);
    SubjectRun run;
    run.result = (int)exitCode;
    run.trace = TraceOf(ReadTextModeFile(dir + "child.log"));  // its standard output is in text mode
    RemoveTree(dir);
    REQUIRE_MESSAGE(exitCode != WAIT_TIMEOUT, std::string(routine) << " did not return within " << TimeLimitMs / 1000 << " s");
    return run;
}
