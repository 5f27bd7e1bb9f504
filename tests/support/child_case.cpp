#include "child_case.h"

#include <doctest/doctest.h>

std::string ThisProgramPath()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    return std::string(path, length < sizeof path ? length : 0);
}

DWORD RunCaseInChild(const std::string& exe, const char* caseName, const std::string& logPath, DWORD timeoutMs,
                     HANDLE token)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE log = CreateFileA(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    REQUIRE(log != INVALID_HANDLE_VALUE);
    // Skipped cases are the children's: only --no-skip with a filter runs one.
    std::string commandLine = "\"" + exe + "\" --no-skip \"--test-case=" + caseName + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process;
    BOOL started = token ? CreateProcessAsUserA(token, exe.c_str(), &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL,
                                                &startup, &process)
                         : CreateProcessA(exe.c_str(), &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(log);
    REQUIRE(started);
    DWORD exitCode = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, WAIT_TIMEOUT);
        WaitForSingleObject(process.hProcess, INFINITE);
        exitCode = WAIT_TIMEOUT;
    } else {
        GetExitCodeProcess(process.hProcess, &exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}
