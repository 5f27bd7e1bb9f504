// The Wine prefixes the tests run in: a program that crashes ends at once with its exception's
// code, and no crash debugger is started for it (`winedbg --auto` may outlive the test that
// crashed and hold later ones up).
#include <doctest/doctest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_case.h"
#include "support/temp_dir.h"

namespace {
const char ChildCase[] = "child: a crash";

// The ids of the running processes of this name.
std::vector<DWORD> ProcessesNamed(const char* name)
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, name) == 0)
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

// Every debugger that comes up while it looks, from its start to its end: a debugger may have
// ended by the time the crashed program has, but it runs all the while the program waits for it.
struct DebuggerWatch {
    std::vector<DWORD> before = ProcessesNamed("winedbg.exe");
    std::vector<DWORD> seen;
    volatile LONG stop = 0;
    HANDLE thread = CreateThread(NULL, 0, Watch, this, 0, NULL);

    ~DebuggerWatch() { Stop(); }
    void Stop()
    {
        if (!thread)
            return;
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
        Look();
    }
    void Look()
    {
        for (DWORD id : ProcessesNamed("winedbg.exe"))
            if (std::find(before.begin(), before.end(), id) == before.end() &&
                std::find(seen.begin(), seen.end(), id) == seen.end())
                seen.push_back(id);
    }
    static DWORD WINAPI Watch(void* argument)
    {
        DebuggerWatch* watch = (DebuggerWatch*)argument;
        while (!watch->stop) {
            watch->Look();
            Sleep(5);
        }
        return 0;
    }
};
}  // namespace

TEST_CASE("child: a crash" * doctest::skip())
{
    // As a program of its own crashes: without doctest's filter and its error mode, which asks
    // for no fault box and so keeps any debugger away.
    SetErrorMode(0);
    SetUnhandledExceptionFilter(NULL);
    // A write to a page that may only be read (Wine maps the first page of a 32-bit process).
    int* volatile readOnly = (int*)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    REQUIRE(readOnly != nullptr);
    *readOnly = 1;
}

TEST_CASE("a crashing program ends with its exception's code and starts no debugger")
{
    std::string dir = MakeTempDir("crash");
    DebuggerWatch watch;
    REQUIRE(watch.thread != NULL);
    DWORD exitCode = RunCaseInChild(ThisProgramPath(), ChildCase, dir + "child.log", 60000);
    watch.Stop();
    // Ended here, so that a failure holds nothing up.
    for (DWORD id : watch.seen) {
        HANDLE debugger = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (debugger) {
            TerminateProcess(debugger, 1);
            WaitForSingleObject(debugger, 5000);
            CloseHandle(debugger);
        }
    }
    INFO("the crashed program's output:\n" << ReadFileText(dir + "child.log"));
    CHECK(exitCode == EXCEPTION_ACCESS_VIOLATION);
    CHECK(watch.seen.empty());
    RemoveTree(dir);
}
