// The order of every call that changes the disk or the registry, recorded in a child process
// that runs the installation sequence through hooks on its own imports: each change is named by
// the journal before it happens (on the disk, where something of the user's is at stake); new
// data reaches the disk before the record that commits it, and the record before any old file
// goes; the saved copies of the entry and the shortcut reach the disk before either changes, and
// the entry and the shortcut as written before the commit; an undo ends its journal only once
// everything is put back, on the disk. An uninstall likewise: its removals named on the disk
// before any file moves, the saved entry and shortcut before either goes; and a killed one is
// mended by the next run of either kind. A kill keeps what the system cached, so only this
// order shows what a power cut would keep.
#include <doctest/doctest.h>

#include <windows.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/install_names.h"
#include "common/process_state.h"
#include "installer/sequence.h"
#include "installer/uninstall_sequence.h"
#include "installer_run.h"
#include "payload_variants.h"
#include "support/child_case.h"
#include "support/import_hook.h"
#include "support/temp_dir.h"

namespace {
// --- the child: every call recorded ------------------------------------------------------

CRITICAL_SECTION Lock;
std::string Events;  // one line a call: its kind, then its path and what else tells it apart
std::map<HANDLE, std::string> Files;  // open file handles and their paths
std::map<HKEY, std::string> Keys;     // open registry keys and their paths below HKLM
unsigned KillAt;  // the change at which the child ends, as a kill would; 0: none
unsigned Changes;
bool FailCommit;  // the journal's commit record cannot be written, as on a disk that fails

decltype(&CreateFileA) RealCreateFileA;
decltype(&WriteFile) RealWriteFile;
decltype(&FlushFileBuffers) RealFlushFileBuffers;
decltype(&CloseHandle) RealCloseHandle;
decltype(&CreateDirectoryA) RealCreateDirectoryA;
decltype(&RemoveDirectoryA) RealRemoveDirectoryA;
decltype(&MoveFileA) RealMoveFileA;
decltype(&MoveFileExA) RealMoveFileExA;
decltype(&DeleteFileA) RealDeleteFileA;
decltype(&RegCreateKeyExA) RealRegCreateKeyExA;
decltype(&RegOpenKeyExA) RealRegOpenKeyExA;
decltype(&RegCreateKeyA) RealRegCreateKeyA;
decltype(&RegSetValueExA) RealRegSetValueExA;
decltype(&RegDeleteValueA) RealRegDeleteValueA;
decltype(&RegDeleteKeyA) RealRegDeleteKeyA;
decltype(&RegFlushKey) RealRegFlushKey;

std::string Escaped(const void* data, DWORD length)
{
    std::string text;
    for (DWORD i = 0; i < length; i++) {
        char c = ((const char*)data)[i];
        text += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return text;
}

// Records a call; a change counts towards the kill.
void Record(const std::string& line, bool change)
{
    EnterCriticalSection(&Lock);
    Events += line + "\n";
    bool kill = change && ++Changes == KillAt;
    LeaveCriticalSection(&Lock);
    if (kill)
        TerminateProcess(GetCurrentProcess(), 99);
}

std::string FileOf(HANDLE file)
{
    EnterCriticalSection(&Lock);
    auto found = Files.find(file);
    std::string path = found != Files.end() ? found->second : std::string();
    LeaveCriticalSection(&Lock);
    return path;
}

std::string KeyPath(HKEY parent, const char* sub)
{
    EnterCriticalSection(&Lock);
    auto found = Keys.find(parent);
    std::string path = parent == HKEY_LOCAL_MACHINE ? std::string() : found != Keys.end() ? found->second : "?";
    LeaveCriticalSection(&Lock);
    if (!sub || !*sub)
        return path;
    return path.empty() ? sub : path + "\\" + sub;
}

void RememberKey(HKEY key, const std::string& path)
{
    EnterCriticalSection(&Lock);
    Keys[key] = path;
    LeaveCriticalSection(&Lock);
}

HANDLE WINAPI HookCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile)
{
    bool writes = (access & GENERIC_WRITE) && (disposition == CREATE_ALWAYS || disposition == CREATE_NEW);
    if (writes)
        Record("CREATE " + std::string(name), true);
    HANDLE file = RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
    if (file != INVALID_HANDLE_VALUE) {
        EnterCriticalSection(&Lock);
        Files[file] = name;
        LeaveCriticalSection(&Lock);
    }
    return file;
}

BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    std::string path = FileOf(file);
    if (path.size() >= 7 && path.compare(path.size() - 7, 7, "journal") == 0) {
        if (FailCommit && length >= 2 && memcmp(data, "C\n", 2) == 0) {
            Record("JOURNAL-FAILED " + Escaped(data, length), false);
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        Record("JOURNAL " + Escaped(data, length), true);
    }
    return RealWriteFile(file, data, length, written, overlapped);
}

BOOL WINAPI HookFlushFileBuffers(HANDLE file)
{
    BOOL flushed = RealFlushFileBuffers(file);
    Record("FLUSH " + FileOf(file), false);
    return flushed;
}

BOOL WINAPI HookCloseHandle(HANDLE handle)
{
    EnterCriticalSection(&Lock);
    Files.erase(handle);
    LeaveCriticalSection(&Lock);
    return RealCloseHandle(handle);
}

BOOL WINAPI HookCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    Record("MKDIR " + std::string(path), true);
    return RealCreateDirectoryA(path, security);
}

BOOL WINAPI HookRemoveDirectoryA(LPCSTR path)
{
    Record("RMDIR " + std::string(path), true);
    return RealRemoveDirectoryA(path);
}

BOOL WINAPI HookMoveFileA(LPCSTR from, LPCSTR to)
{
    Record("MOVE " + std::string(from) + " > " + to, true);
    return RealMoveFileA(from, to);
}

BOOL WINAPI HookMoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    Record("MOVE " + std::string(from) + " > " + (to ? to : "(at restart)"), true);
    return RealMoveFileExA(from, to, flags);
}

BOOL WINAPI HookDeleteFileA(LPCSTR path)
{
    Record("DELETE " + std::string(path), true);
    return RealDeleteFileA(path);
}

LONG WINAPI HookRegCreateKeyExA(HKEY parent, LPCSTR sub, DWORD reserved, LPSTR className, DWORD options,
                                REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition)
{
    LONG made = RealRegCreateKeyExA(parent, sub, reserved, className, options, access, security, key, disposition);
    if (made == ERROR_SUCCESS)
        RememberKey(*key, KeyPath(parent, sub));
    return made;
}

LONG WINAPI HookRegOpenKeyExA(HKEY parent, LPCSTR sub, DWORD options, REGSAM access, PHKEY key)
{
    LONG opened = RealRegOpenKeyExA(parent, sub, options, access, key);
    if (opened == ERROR_SUCCESS)
        RememberKey(*key, KeyPath(parent, sub));
    return opened;
}

LONG WINAPI HookRegCreateKeyA(HKEY parent, LPCSTR sub, PHKEY key)
{
    LONG made = RealRegCreateKeyA(parent, sub, key);
    if (made == ERROR_SUCCESS)
        RememberKey(*key, KeyPath(parent, sub));
    return made;
}

LONG WINAPI HookRegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    Record("REGSET " + KeyPath(key, NULL) + "!" + (name ? name : ""), true);
    return RealRegSetValueExA(key, name, reserved, type, data, size);
}

LONG WINAPI HookRegDeleteValueA(HKEY key, LPCSTR name)
{
    Record("REGDELETE " + KeyPath(key, NULL) + "!" + (name ? name : ""), true);
    return RealRegDeleteValueA(key, name);
}

LONG WINAPI HookRegDeleteKeyA(HKEY key, LPCSTR sub)
{
    Record("REGDELETE " + KeyPath(key, sub), true);
    return RealRegDeleteKeyA(key, sub);
}

LONG WINAPI HookRegFlushKey(HKEY key)
{
    LONG flushed = RealRegFlushKey(key);
    Record("REGFLUSH " + KeyPath(key, NULL), false);
    return flushed;
}

template <typename Function>
void Hook(const char* dll, const char* name, Function replacement, Function* real)
{
    *real = (Function)ReplaceImport(dll, name, (void*)replacement);
    bool hooked = *real != nullptr;
    CAPTURE(std::string(name));
    REQUIRE(hooked);
}

std::string Environment(const char* name)
{
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, sizeof value);
    return value;
}
}  // namespace

TEST_CASE("child: a recorded installation" * doctest::skip())
{
    std::string dir = Environment("WAVELO_RECORD_DIR");
    REQUIRE(!dir.empty());
    KillAt = (unsigned)atoi(Environment("WAVELO_RECORD_KILL_AT").c_str());
    FailCommit = Environment("WAVELO_RECORD_FAIL_COMMIT") == "1";
    bool uninstall = Environment("WAVELO_RECORD_UNINSTALL") == "1";
    InitializeCriticalSection(&Lock);
    Hook("kernel32.dll", "CreateFileA", &HookCreateFileA, &RealCreateFileA);
    Hook("kernel32.dll", "WriteFile", &HookWriteFile, &RealWriteFile);
    Hook("kernel32.dll", "FlushFileBuffers", &HookFlushFileBuffers, &RealFlushFileBuffers);
    Hook("kernel32.dll", "CloseHandle", &HookCloseHandle, &RealCloseHandle);
    Hook("kernel32.dll", "CreateDirectoryA", &HookCreateDirectoryA, &RealCreateDirectoryA);
    Hook("kernel32.dll", "RemoveDirectoryA", &HookRemoveDirectoryA, &RealRemoveDirectoryA);
    Hook("kernel32.dll", "MoveFileA", &HookMoveFileA, &RealMoveFileA);
    Hook("kernel32.dll", "MoveFileExA", &HookMoveFileExA, &RealMoveFileExA);
    Hook("kernel32.dll", "DeleteFileA", &HookDeleteFileA, &RealDeleteFileA);
    Hook("advapi32.dll", "RegCreateKeyExA", &HookRegCreateKeyExA, &RealRegCreateKeyExA);
    Hook("advapi32.dll", "RegOpenKeyExA", &HookRegOpenKeyExA, &RealRegOpenKeyExA);
    Hook("advapi32.dll", "RegCreateKeyA", &HookRegCreateKeyA, &RealRegCreateKeyA);
    Hook("advapi32.dll", "RegSetValueExA", &HookRegSetValueExA, &RealRegSetValueExA);
    Hook("advapi32.dll", "RegDeleteValueA", &HookRegDeleteValueA, &RealRegDeleteValueA);
    Hook("advapi32.dll", "RegDeleteKeyA", &HookRegDeleteKeyA, &RealRegDeleteKeyA);
    Hook("advapi32.dll", "RegFlushKey", &HookRegFlushKey, &RealRegFlushKey);
    SilentRun = true;
    lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
    unsigned outcome = uninstall ? (unsigned)UninstallExitCode(UninstallSequence()) : InstallSequence() & 0xFF;
    Record("OUTCOME " + std::to_string(outcome), false);
    // Written with the real functions: the hooks would record the record itself.
    std::string path = Environment("WAVELO_RECORD_EVENTS");
    HANDLE events = RealCreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    REQUIRE(events != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    RealWriteFile(events, Events.data(), (DWORD)Events.size(), &written, NULL);
    RealCloseHandle(events);
}

namespace {
// --- the parent: the order checked ------------------------------------------------------

struct Recorded {
    DWORD exitCode;
    std::vector<std::string> events;
};

// Runs the installation of this program's payload (the sample) into dir in a child process,
// recorded, and killed at the change numbered killAt (0: not killed); with failCommit, the
// record that would commit it cannot be written; with uninstall, the uninstall of dir instead.
Recorded RunRecorded(const std::string& dir, unsigned killAt = 0, bool failCommit = false, bool uninstall = false)
{
    std::string scratch = MakeTempDir("recorded");
    SetEnvironmentVariableA("WAVELO_RECORD_DIR", dir.c_str());
    SetEnvironmentVariableA("WAVELO_RECORD_KILL_AT", std::to_string(killAt).c_str());
    SetEnvironmentVariableA("WAVELO_RECORD_FAIL_COMMIT", failCommit ? "1" : "0");
    SetEnvironmentVariableA("WAVELO_RECORD_UNINSTALL", uninstall ? "1" : "0");
    SetEnvironmentVariableA("WAVELO_RECORD_EVENTS", (scratch + "events.txt").c_str());
    Recorded recorded;
    recorded.exitCode = RunCaseInChild(ThisProgramPath(), "child: a recorded installation", scratch + "log.txt", 120000);
    std::string text = ReadFileText(scratch + "events.txt");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        recorded.events.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    RemoveTree(scratch);
    return recorded;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool InRollbackFolder(const std::string& path)
{
    return StartsWith(path, RollbackFolderName) || path.find(std::string("\\") + RollbackFolderName) != std::string::npos;
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('\\') + 1);
}

// What the checks find wrong, one line each, with the event's number.
struct Order {
    bool atStake;  // something of the user's is at stake: records must be on the disk first
    std::string written, durable;  // the journal's bytes as written, and as flushed
    std::set<std::string> created, flushed;  // new files, and those flushed
    std::set<std::string> asides;            // old files moved aside
    std::set<std::string> saved;             // saved copies of the entry and the shortcut
    std::string shortcut;                    // the shortcut the journal saved, as its L record names it
    bool begun = false;  // this run's journal made
    bool shortcutRemoved = false;  // by an uninstall: nothing of it to reach the disk
    bool recordSet = false, committed = false, entryFlushed = false, entrySaved = false, recordFlushed = false;
    std::string faults;

    void Fault(size_t index, const std::string& event, const std::string& why)
    {
        faults += "#" + std::to_string(index) + " " + event + ": " + why + "\n";
    }
    // Whether the journal (on the disk when something is at stake) holds this text.
    bool Journaled(const std::string& text) const
    {
        return (atStake ? durable : written).find(text) != std::string::npos;
    }
    bool JournaledAside(const std::string& path, const std::string& name) const
    {
        for (const char* kind : {"\nR ", "\nX "})
            if (Journaled(kind + (name.empty() ? std::string() : name + " ") + path + "\n") ||
                (name.empty() && (atStake ? durable : written).find(" " + path + "\n") != std::string::npos))
                return true;
        return false;
    }

    // The entry or the shortcut removed (record: the journal's U or L): the journal that puts
    // it back, its saved copies and the record of the run on the disk first.
    void CheckShellRemoval(size_t index, const std::string& event, const char* record)
    {
        if (!begun)
            return;  // the undo of an earlier run's journal, which this run did not write
        if (durable.find(record) == std::string::npos)
            Fault(index, event, "removed before the journal that puts it back reached the disk");
        for (const std::string& copy : saved)
            if (!flushed.count(copy))
                Fault(index, event, "removed before the saved copy " + copy + " reached the disk");
        if (!recordFlushed)
            Fault(index, event, "removed before the record of the run reached the disk");
    }

    void Check(size_t index, const std::string& event)
    {
        size_t space = event.find(' ');
        std::string kind = event.substr(0, space);
        std::string what = space == std::string::npos ? std::string() : event.substr(space + 1);
        if (kind == "JOURNAL") {
            std::string text;
            for (size_t i = 0; i < what.size(); i++)
                text += what[i] == '\\' && i + 1 < what.size() ? (what[++i] == 'n' ? '\n' : what[i]) : what[i];
            if (text.find("C\n") == 0 || text.find("\nC\n") != std::string::npos) {
                for (const std::string& file : created)
                    if (atStake && !flushed.count(file))
                        Fault(index, event, "commits " + file + " before its data reached the disk");
                if (atStake && entrySaved && !entryFlushed)
                    Fault(index, event, "commits the uninstall entry before it reached the disk");
                if (atStake && !shortcut.empty() && !flushed.count(shortcut) && !shortcutRemoved)
                    Fault(index, event, "commits the shortcut before it reached the disk");
                committed = true;
            }
            written += text;
            // L <name> <path>: the name holds no blank, the path may.
            for (size_t at = text.find("L "); at != std::string::npos; at = text.find("\nL ", at + 1)) {
                at += text[at] == '\n';
                std::string line = text.substr(at, text.find('\n', at) - at);
                shortcut = line.substr(line.find(' ', 2) + 1);
            }
        } else if (kind == "FLUSH") {
            if (StartsWith(what, RollbackFolderName) && NameOf(what) == "journal")
                durable = written;
            flushed.insert(what);
        } else if (kind == "REGFLUSH") {
            entryFlushed |= what.find(UninstallKeyPath) == 0;
            recordFlushed |= what == RunRecordKeyPath;
        } else if (kind == "MKDIR") {
            if (!recordSet)
                Fault(index, event, "made before the run was recorded");
            else if (StartsWith(what, ".\\") && !Journaled("\nD " + what + "\n"))
                Fault(index, event, "made before the journal named it");
        } else if (kind == "CREATE") {
            if (StartsWith(what, ".\\") && !InRollbackFolder(what)) {
                if (!Journaled("\nF " + what + "\n") && !JournaledAside(what, ""))
                    Fault(index, event, "written before the journal named it");
                created.insert(what);
            } else if (InRollbackFolder(what) && NameOf(what) == "journal") {
                begun = true;
            } else if (InRollbackFolder(what) && NameOf(what) != "journal") {
                if (written.find(" " + NameOf(what)) == std::string::npos)
                    Fault(index, event, "saved before the journal named it");
                saved.insert(what);
            } else if (what == ManifestCopyName) {
                if (!JournaledAside(what, "") && !Journaled("\nF " + what + "\n"))
                    Fault(index, event, "written before the journal named it");
                created.insert(what);
            }
        } else if (kind == "MOVE") {
            std::string from = what.substr(0, what.find(" > "));
            std::string to = what.substr(what.find(" > ") + 3);
            if (InRollbackFolder(to) && !committed && !JournaledAside(from, NameOf(to)))
                Fault(index, event, "moved aside before the journal named it");
            if (InRollbackFolder(to))
                asides.insert(to);
        } else if (kind == "DELETE") {
            if (asides.count(what) && !committed)
                Fault(index, event, "an old file deleted before the run was committed");
            if (InRollbackFolder(what) && committed && atStake && durable.find("\nC\n") == std::string::npos)
                Fault(index, event, "an old file deleted before the commit reached the disk");
            if (NameOf(what) == ShortcutFileName && !InRollbackFolder(what) && !committed) {
                CheckShellRemoval(index, event, "\nL ");
                shortcutRemoved = begun;
            }
        } else if (kind == "REGDELETE") {
            if (what == std::string(UninstallKeyPath) + "\\" + UninstallEntryName) {
                CheckShellRemoval(index, event, "\nU ");
                entrySaved |= begun;  // its removal, too, reaches the disk before the commit
            }
        } else if (kind == "REGSET") {
            if (what.find(std::string("Korvel Technology\\Wavelo Setup!") + RunRecordValueName) != std::string::npos)
                recordSet = true;
            if (what.find(std::string(UninstallKeyPath) + "\\" + UninstallEntryName + "!") == 0) {
                if (!Journaled("\nU "))
                    Fault(index, event, "the entry changed before the journal saved it");
                for (const std::string& copy : saved)
                    if (atStake && !flushed.count(copy))
                        Fault(index, event, "the entry changed before the saved copy " + copy + " reached the disk");
                // Whatever the run: the entry says the installation is there, and a power cut must
                // leave the next run what undoes it, rather than an entry over files not on the disk.
                if (!entrySaved && durable.find("\nU ") == std::string::npos)
                    Fault(index, event, "the entry changed before the journal that undoes it reached the disk");
                if (!entrySaved && !recordFlushed)
                    Fault(index, event, "the entry changed before the record of the run reached the disk");
                entrySaved = true;
            }
        }
    }
};

std::string CheckOrder(const Recorded& recorded, bool atStake)
{
    Order order;
    order.atStake = atStake;
    for (size_t i = 0; i < recorded.events.size(); i++)
        order.Check(i, recorded.events[i]);
    return order.faults;
}

// The index of the first event that starts with prefix and contains text; npos when none.
size_t Find(const Recorded& recorded, const std::string& prefix, const std::string& text = std::string(), size_t from = 0)
{
    for (size_t i = from; i < recorded.events.size(); i++)
        if (StartsWith(recorded.events[i], prefix) && recorded.events[i].find(text) != std::string::npos)
            return i;
    return std::string::npos;
}

size_t FindLast(const Recorded& recorded, const std::string& prefix, const std::string& text = std::string())
{
    for (size_t i = recorded.events.size(); i-- > 0;)
        if (StartsWith(recorded.events[i], prefix) && recorded.events[i].find(text) != std::string::npos)
            return i;
    return std::string::npos;
}

// The largest number of an aside that the run moved aside or saved.
unsigned LargestAside(const Recorded& recorded)
{
    const std::string folder = std::string(RollbackFolderName) + "\\";
    unsigned largest = 0;
    for (const std::string& event : recorded.events) {
        size_t at = event.find(folder);
        if (at != std::string::npos && (StartsWith(event, "MOVE") || StartsWith(event, "CREATE"))) {
            unsigned number = (unsigned)strtoul(event.c_str() + at + folder.size(), NULL, 10);
            largest = number > largest ? number : largest;
        }
    }
    return largest;
}

// The machine-wide count of asides: the number the next run starts from.
unsigned NextAsideCount()
{
    HKEY key;
    DWORD next = 0, size = sizeof next;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunRecordKeyPath, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, "NextAside", NULL, NULL, (BYTE*)&next, &size);
        RegCloseKey(key);
    }
    return next;
}

std::string Listing(const Recorded& recorded)
{
    std::string text;
    for (size_t i = 0; i < recorded.events.size(); i++)
        text += "#" + std::to_string(i) + " " + recorded.events[i].substr(0, 160) + "\n";
    return text;
}

// An earlier installation of release 1 (the sample's paths, other contents, and a file the
// sample lacks) in a scratch folder of its own.
struct Earlier {
    std::string scratch = MakeTempDir("earlier");
    std::string dir = scratch + "Wavelo\\";
    Earlier()
    {
        Payload sample = SamplePayload();
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& path : sample.paths)
            files.push_back({path, "release 1 of " + path});
        files.push_back({".\\docs\\old.txt", "release 1 of the old notes"});
        std::string exe = scratch + "earlier-setup.exe";
        REQUIRE(InstallerWithPayload(exe, PayloadOf(files).manifest, PayloadOf(files).bundle));
        InstallerRun run;
        REQUIRE(run.StartSilent("/S /D=" + dir, std::string(), exe));
        REQUIRE(run.Finish() == 0);
    }
    ~Earlier()
    {
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
};
}  // namespace

TEST_CASE("a fresh installation names each change before it makes it, and waits for the disk once, before the entry")
{
    RemoveInstallationTraces();
    std::string scratch = MakeTempDir("fresh");
    Recorded run = RunRecorded(scratch + "KRD\\Wavelo\\");
    INFO(Listing(run));
    REQUIRE(run.exitCode == 0);
    CHECK(CheckOrder(run, false) == "");
    // The journal and the record of the run, once each, before the entry's first change; no
    // file's data, nor the entry itself.
    size_t entry = Find(run, "REGSET", std::string(UninstallKeyPath) + "\\" + UninstallEntryName + "!");
    size_t journalFlushed = Find(run, "FLUSH ~setup-rollback\\journal");
    size_t recordFlushed = Find(run, "REGFLUSH", RunRecordKeyPath);
    REQUIRE(entry != std::string::npos);
    CHECK(journalFlushed < entry);
    CHECK(recordFlushed < entry);
    CHECK(Find(run, "FLUSH", "", journalFlushed + 1) == std::string::npos);
    CHECK(Find(run, "REGFLUSH", "", recordFlushed + 1) == std::string::npos);
    CHECK(Find(run, "FLUSH") == journalFlushed);
    CHECK(Find(run, "REGFLUSH") == recordFlushed);
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

TEST_CASE("an upgrade writes ahead: records, then changes; new data, then the commit; the commit, then deletions")
{
    Earlier earlier;
    Recorded run = RunRecorded(earlier.dir);
    INFO(Listing(run));
    REQUIRE(run.exitCode == 0);
    CHECK(CheckOrder(run, true) == "");
    // The record of the run in progress reached the disk before the plan did.
    size_t recordFlushed = Find(run, "REGFLUSH", "Wavelo Setup");
    size_t planFlushed = Find(run, "FLUSH ~setup-rollback\\journal");
    CHECK(recordFlushed < planFlushed);
    // Every old file went after the commit, and the record of the run was cleared after that.
    size_t commit = Find(run, "JOURNAL C\\n");
    CHECK(commit != std::string::npos);
    CHECK(Find(run, "MOVE .\\docs\\old.txt > ~setup-rollback\\") < commit);
    CHECK(Find(run, "RMDIR .\\docs") > commit);
    CHECK(FindLast(run, "REGDELETE", RunRecordValueName) > FindLast(run, "DELETE ~setup-rollback\\journal"));
    // Every number it gave, the entry's and the shortcut's copies' too, lies below the count it
    // left for the next run.
    CHECK(LargestAside(run) < NextAsideCount());
}

TEST_CASE("a failing upgrade puts everything back before its journal goes")
{
    Earlier earlier;
    // Held without delete sharing, the file cannot be moved aside: the run fails halfway.
    HANDLE held = CreateFileA((earlier.dir + "wv5200.brd").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              0, NULL);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    Recorded run = RunRecorded(earlier.dir);
    CloseHandle(held);
    INFO(Listing(run));
    CHECK(run.events.back() == "OUTCOME 1");
    CHECK(CheckOrder(run, true) == "");
    // The undo: every file written is gone and every old one back before the journal is.
    size_t journalDeleted = FindLast(run, "DELETE ~setup-rollback\\journal");
    REQUIRE(journalDeleted != std::string::npos);
    CHECK(FindLast(run, "MOVE ~setup-rollback\\") < journalDeleted);
    CHECK(FindLast(run, "REGDELETE", RunRecordValueName) > journalDeleted);
}

TEST_CASE("the run after a killed one undoes it all before its journal goes, and then writes ahead itself")
{
    Earlier earlier;
    Recorded counted = RunRecorded(earlier.dir);
    REQUIRE(counted.exitCode == 0);
    unsigned changes = 0;
    for (const std::string& event : counted.events)
        changes += !StartsWith(event, "FLUSH") && !StartsWith(event, "REGFLUSH") && !StartsWith(event, "OUTCOME");
    Earlier again;
    REQUIRE(RunRecorded(again.dir, changes / 2).exitCode == 99);
    Recorded recovering = RunRecorded(again.dir);
    INFO(Listing(recovering));
    REQUIRE(recovering.exitCode == 0);
    size_t restored = FindLast(recovering, "MOVE ~setup-rollback\\");
    size_t journalDeleted = Find(recovering, "DELETE ~setup-rollback\\journal");
    size_t begun = Find(recovering, "CREATE ~setup-rollback\\journal");
    REQUIRE(journalDeleted != std::string::npos);
    CHECK(restored < journalDeleted);
    CHECK(journalDeleted < begun);
    CHECK(CheckOrder(recovering, true) == "");
}

TEST_CASE("a new folder while the entry names an installation elsewhere: new data on the disk before the commit")
{
    Earlier earlier;  // its entry and shortcut stand for an installation that must not be lost
    std::string scratch = MakeTempDir("elsewhere");
    Recorded run = RunRecorded(scratch + "KRD\\Wavelo\\");
    INFO(Listing(run));
    REQUIRE(run.exitCode == 0);
    CHECK(CheckOrder(run, true) == "");
    RemoveTree(scratch);
}

TEST_CASE("a run that fails after the entry and the shortcut changed puts them back, on the disk before its journal goes")
{
    Earlier earlier;
    const ShellState before = ShellNow();
    REQUIRE_FALSE(before.entry.empty());
    REQUIRE_FALSE(before.shortcut.empty());
    Recorded run = RunRecorded(earlier.dir, 0, true);
    INFO(Listing(run));
    CHECK(run.events.back() == "OUTCOME 1");
    CHECK(ShellNow() == before);
    size_t changed = FindLast(run, "REGSET", std::string(UninstallEntryName) + "!");
    size_t flushed = FindLast(run, "REGFLUSH", UninstallKeyPath);
    size_t journalDeleted = FindLast(run, "DELETE ~setup-rollback\\journal");
    REQUIRE(journalDeleted != std::string::npos);
    CHECK(changed < flushed);
    CHECK(flushed < journalDeleted);
    // The shortcut written back as saved, and on the disk before the journal goes.
    size_t shortcutWritten = FindLast(run, "CREATE", ShortcutFileName);
    size_t shortcutFlushed = FindLast(run, "FLUSH", ShortcutFileName);
    REQUIRE(shortcutWritten != std::string::npos);
    CHECK(shortcutWritten < shortcutFlushed);
    CHECK(shortcutFlushed < journalDeleted);
    CHECK(Find(run, "JOURNAL C\\n") == std::string::npos);
}

TEST_CASE("an uninstall writes ahead: its removals, then the moves; the saved entry and shortcut, then their removal")
{
    Earlier earlier;
    REQUIRE(WriteFileBytes(earlier.dir + "mine.txt", "the user's own"));
    Recorded run = RunRecorded(earlier.dir, 0, false, true);
    INFO(Listing(run));
    REQUIRE(run.exitCode == 0);
    CHECK(run.events.back() == "OUTCOME 0");
    CHECK(CheckOrder(run, true) == "");
    size_t planFlushed = Find(run, "FLUSH ~setup-rollback\\journal");
    size_t firstMove = Find(run, "MOVE .\\");
    size_t entryRemoved = Find(run, "REGDELETE", std::string(UninstallKeyPath) + "\\" + UninstallEntryName);
    size_t shortcutRemoved = Find(run, "DELETE", ShortcutFileName);
    size_t commit = Find(run, "JOURNAL C\\n");
    REQUIRE(commit != std::string::npos);
    CHECK(Find(run, "REGFLUSH", RunRecordKeyPath) < planFlushed);
    CHECK(planFlushed < firstMove);
    CHECK(Find(run, "MOVE .\\docs\\old.txt > ~setup-rollback\\") < commit);
    CHECK(Find(run, "MOVE manifest > ~setup-rollback\\") < commit);
    CHECK(entryRemoved < commit);
    CHECK(shortcutRemoved < commit);
    CHECK(Find(run, "RMDIR .\\docs") > commit);
    CHECK(FindLast(run, "DELETE ~setup-rollback\\journal") > commit);
    // The record of runs goes last, with the count of asides: nothing waits for a restart.
    CHECK(FindLast(run, "REGDELETE", RunRecordKeyPath) > FindLast(run, "DELETE ~setup-rollback\\journal"));
    CHECK(ReadFileText(earlier.dir + "mine.txt") == "the user's own");
}

TEST_CASE("a killed uninstall leaves the installation as it was, mended by the next run of either kind")
{
    unsigned changes = 0;
    {
        Earlier counted;
        Recorded whole = RunRecorded(counted.dir, 0, false, true);
        REQUIRE(whole.exitCode == 0);
        for (const std::string& event : whole.events)
            changes += !StartsWith(event, "FLUSH") && !StartsWith(event, "REGFLUSH") && !StartsWith(event, "OUTCOME");
    }
    MESSAGE("a whole uninstall makes " << changes << " changes");
    REQUIRE(changes > 10);
    Payload sample = SamplePayload();
    std::string installers = MakeTempDir("installers");
    std::string failingExe = installers + "failing-setup.exe";
    Payload failing = PayloadWithWrongCrc(sample, 0);
    REQUIRE(InstallerWithPayload(failingExe, failing.manifest, failing.bundle));
    unsigned step = (changes - 1) / 6 + 1;
    for (unsigned point = 1; point <= changes; point += step) {
        CAPTURE(point);
        bool byInstallation = (point / step) % 2 == 0;
        CAPTURE(byInstallation);
        Earlier earlier;
        REQUIRE(WriteFileBytes(earlier.dir + "mine.txt", "the user's own"));
        const std::map<std::string, std::string> before = TreeSnapshot(earlier.scratch);
        const ShellState shellBefore = ShellNow();
        REQUIRE(RunRecorded(earlier.dir, point, false, true).exitCode == 99);
        std::string journal = ReadFileText(earlier.dir + JournalFileName);
        bool committed = journal.find("\nC\n") != std::string::npos ||
                         (!FileExists(earlier.dir + RollbackFolderName) && !FileExists(earlier.dir + ManifestCopyName));
        bool undone = !committed && FileExists(earlier.dir + JournalFileName);
        // The mending run: an installation that fails at its first file and undoes itself, or
        // an uninstall of a folder with nothing installed.
        InstallerRun mending;
        REQUIRE(mending.StartSilent(byInstallation ? "/S /D=" + earlier.dir : "/S /UNINSTALL /D=" + earlier.scratch + "None",
                                    std::string(), byInstallation ? failingExe : std::string()));
        DWORD exitCode = mending.Finish();
        INFO("trace:\n" << mending.Trace());
        if (committed) {
            // Removed, whatever comes next: only the user's file stays.
            CHECK(ReadFileText(earlier.dir + "mine.txt") == "the user's own");
            CHECK_FALSE(FileExists(earlier.dir + ManifestCopyName));
            CHECK(UninstallValue("InstallLocation") != earlier.dir);
            continue;
        }
        CHECK(exitCode == (byInstallation ? SILENT_EXIT_FILE_INSTALL : SILENT_EXIT_UNKNOWN_PRODUCT));
        CHECK((mending.Trace().find("Undoing an interrupted installation...done\n") != std::string::npos) == undone);
        const std::map<std::string, std::string> after = TreeSnapshot(earlier.scratch);
        CHECK(after == before);
        CHECK(ShellNow() == shellBefore);
    }
    RemoveTree(installers);
}
