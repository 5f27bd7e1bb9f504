// A failed installation leaves the machine as it was: the real installer (silent) fails at
// each step of the file phase, in a fresh folder and over an earlier installation with a file
// of the user's own, and the whole tree is compared with its state before. Also: a run killed
// at several points and the run after it, a running application replaced, two runs at once,
// an installer without its payload.
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/install_names.h"
#include "common/process_state.h"
#include "installer/command_line.h"
#include "installer/sequence.h"
#include "installer/single_run.h"
#include "installer_run.h"
#include "payload_variants.h"
#include "resources/resource.h"
#include "support/child_case.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/payload_resources.h"
#include "support/temp_dir.h"
#include "support/unix_plant.h"

namespace {
typedef std::map<std::string, std::string> Tree;

// The sample's paths with contents of a release of their own: an earlier installation whose
// every file the sample replaces.
Payload EarlierRelease(const Payload& sample, const char* release)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& path : sample.paths)
        files.push_back({path, std::string(release) + " of " + path + "\r\n"});
    return PayloadOf(files);
}

std::string InstallerCopy(const std::string& folder, const char* name, const Payload& payload)
{
    std::string exe = folder + name;
    REQUIRE(InstallerWithPayload(exe, payload.manifest, payload.bundle));
    return exe;
}

struct SilentResult {
    DWORD exitCode = STILL_ACTIVE;
    std::string trace;
};

DWORD WINAPI TakeLockAndEnd(void*)
{
    return (DWORD)TakeInstallationLock();
}

SilentResult InstallSilently(const std::string& dir, const std::string& exe = std::string())
{
    InstallerRun run;
    REQUIRE(run.StartSilent("/S /D=" + dir, std::string(), exe));
    SilentResult result;
    result.exitCode = run.Finish();
    result.trace = run.Trace();
    return result;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Differences between two trees, named, for the failure message.
std::string Differences(const Tree& before, const Tree& after)
{
    std::string said;
    for (const auto& entry : before) {
        auto found = after.find(entry.first);
        if (found == after.end())
            said += "gone: " + entry.first + "\n";
        else if (found->second != entry.second)
            said += "changed: " + entry.first + "\n";
    }
    for (const auto& entry : after)
        if (!before.count(entry.first))
            said += "left: " + entry.first + "\n";
    return said;
}

// A scratch folder with an earlier installation of release in scratch\Wavelo\, a file and a
// folder of the user's own in it; or, fresh, nothing at all.
struct Target {
    std::string scratch = MakeTempDir("rollback");
    std::string dir;  // ending with a backslash

    Target(bool earlier, const std::string& earlierExe)
    {
        dir = scratch + (earlier ? "Wavelo\\" : "KRD\\Wavelo\\");
        if (!earlier)
            return;
        REQUIRE(InstallSilently(dir, earlierExe).exitCode == 0);
        REQUIRE(WriteFileBytes(dir + "my notes.txt", "the user's own"));
        REQUIRE(CreateDirectoryA((dir + "driver\\mine").c_str(), NULL));
        REQUIRE(WriteFileBytes(dir + "driver\\mine\\board.cfg", "the user's board"));
    }
    ~Target()
    {
        SetCurrentDirectoryA("C:\\");
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
};

// --- an installation killed in-process at an exact call -----------------------------------

// Calls that change the disk, counted from the moment the journal holds its first line; the
// one numbered KillAt ends the process before it happens. (Before that moment the run has
// made no more than the installation directory's folders.)
unsigned KillAt;
unsigned CallsSinceJournal;
bool Armed;
HANDLE JournalHandle = INVALID_HANDLE_VALUE;
decltype(&CreateFileA) RealCreateFileA;
decltype(&WriteFile) RealWriteFile;
decltype(&MoveFileA) RealMoveFileA;
decltype(&CreateDirectoryA) RealCreateDirectoryA;
decltype(&DeleteFileA) RealDeleteFileA;

void CountCall()
{
    if (Armed && ++CallsSinceJournal == KillAt)
        TerminateProcess(GetCurrentProcess(), 99);
}

HANDLE WINAPI CountedCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile)
{
    CountCall();
    HANDLE file = RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
    if (EndsWith(name, "journal"))
        JournalHandle = file;
    return file;
}

BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    CountCall();
    BOOL result = RealWriteFile(file, data, length, written, overlapped);
    Armed |= file == JournalHandle;
    return result;
}

BOOL WINAPI CountedMoveFileA(LPCSTR from, LPCSTR to)
{
    CountCall();
    return RealMoveFileA(from, to);
}

BOOL WINAPI CountedCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    CountCall();
    return RealCreateDirectoryA(path, security);
}

BOOL WINAPI CountedDeleteFileA(LPCSTR path)
{
    CountCall();
    return RealDeleteFileA(path);
}

template <typename Function>
void Hook(const char* name, Function replacement, Function* real)
{
    *real = (Function)ReplaceImport("kernel32.dll", name, (void*)replacement);
    bool hooked = *real != nullptr;
    REQUIRE(hooked);
}

std::string Environment(const char* name)
{
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, sizeof value);
    return value;
}

// Runs the child case below: the silent sequence of this program's own payload (the sample)
// into dir, killed at call killAt after the journal was made (0: not killed). Returns its exit
// code; with killAt 0, *calls receives how many calls the whole run made.
DWORD RunKilledInstallation(const std::string& dir, unsigned killAt, unsigned* calls = nullptr)
{
    std::string log = MakeTempDir("killed") + "log.txt";
    SetEnvironmentVariableA("WAVELO_KILL_DIR", dir.c_str());
    SetEnvironmentVariableA("WAVELO_KILL_AT", std::to_string(killAt).c_str());
    DWORD exitCode = RunCaseInChild(ThisProgramPath(), "child: an installation killed at a call", log);
    std::string output = ReadFileText(log);
    size_t at = output.find("calls=");
    if (calls)
        *calls = at == std::string::npos ? 0 : (unsigned)atoi(output.c_str() + at + 6);
    RemoveTree(log.substr(0, log.rfind('\\') + 1));
    return exitCode;
}
}  // namespace

TEST_CASE("child: an installation killed at a call" * doctest::skip())
{
    std::string dir = Environment("WAVELO_KILL_DIR");
    REQUIRE(!dir.empty());
    KillAt = (unsigned)atoi(Environment("WAVELO_KILL_AT").c_str());
    Hook("CreateFileA", &CountedCreateFileA, &RealCreateFileA);
    Hook("WriteFile", &CountedWriteFile, &RealWriteFile);
    Hook("MoveFileA", &CountedMoveFileA, &RealMoveFileA);
    Hook("CreateDirectoryA", &CountedCreateDirectoryA, &RealCreateDirectoryA);
    Hook("DeleteFileA", &CountedDeleteFileA, &RealDeleteFileA);
    SilentRun = true;
    lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
    unsigned outcome = InstallSequence();
    printf("calls=%u\n", CallsSinceJournal);
    CHECK(outcome == OUTCOME_SUCCESS);
}

TEST_CASE("a failing file phase leaves the folder as it was, fresh or over an earlier installation")
{
    Payload sample = SamplePayload();
    REQUIRE(sample.paths.size() > 3);
    const size_t middle = sample.paths.size() / 2;
    const size_t last = sample.paths.size() - 1;
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(sample, "release 1"));
    Payload outOfSync = sample;
    outOfSync.bundle += "bytes left over";
    struct Fault {
        const char* name;
        std::string exe;
        std::string traceEnd;
        bool needsEarlier;  // a file held open needs a file there to hold
    };
    const Fault faults[] = {
        {"a bad CRC at the first entry", InstallerCopy(installers, "first.exe", PayloadWithWrongCrc(sample, 0)),
         "Unzipping " + sample.paths[0] + "\nBad CRC\n", false},
        {"a bad CRC in the middle", InstallerCopy(installers, "middle.exe", PayloadWithWrongCrc(sample, middle)),
         "Unzipping " + sample.paths[middle] + "\nBad CRC\n", false},
        {"a bad CRC at the last entry", InstallerCopy(installers, "last.exe", PayloadWithWrongCrc(sample, last)),
         "Unzipping " + sample.paths[last] + "\nBad CRC\n", false},
        {"the bundle out of sync after every file", InstallerCopy(installers, "sync.exe", outOfSync),
         "ERROR: bundle out of sync\n", false},
        {"a file held open without delete sharing", std::string(),
         "Unzipping " + sample.paths[middle] + "\nCant move aside " + sample.paths[middle] + "\n", true},
    };
    for (bool earlier : {false, true}) {
        for (const Fault& fault : faults) {
            if (fault.needsEarlier && !earlier)
                continue;
            CAPTURE(std::string(fault.name));
            CAPTURE(earlier);
            RemoveInstallationTraces();
            Target target(earlier, earlierExe);
            const Tree before = TreeSnapshot(target.scratch);
            const ShellState shellBefore = ShellNow();
            HANDLE held = INVALID_HANDLE_VALUE;
            if (fault.needsEarlier) {
                held = CreateFileA((target.dir + sample.paths[middle]).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                   OPEN_EXISTING, 0, NULL);
                REQUIRE(held != INVALID_HANDLE_VALUE);
            }
            SilentResult result = InstallSilently(target.dir, fault.exe);
            if (held != INVALID_HANDLE_VALUE)
                CloseHandle(held);
            CHECK(result.exitCode == SILENT_EXIT_FILE_INSTALL);
            INFO("trace:\n" << result.trace);
            CHECK(EndsWith(result.trace, fault.traceEnd));
            const Tree after = TreeSnapshot(target.scratch);
            CHECK_MESSAGE(after == before, Differences(before, after));
            CHECK(ShellNow() == shellBefore);
        }
    }
    RemoveTree(installers);
}

TEST_CASE("a run killed at any point is undone by the next run, which then installs")
{
    Payload sample = SamplePayload();
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(sample, "release 1"));
    std::string failingExe = InstallerCopy(installers, "failing-setup.exe", PayloadWithWrongCrc(sample, 0));
    for (bool earlier : {true, false}) {
        unsigned calls = 0;
        {
            Target counted(earlier, earlierExe);
            REQUIRE(RunKilledInstallation(counted.dir, 0, &calls) == 0);
            REQUIRE(VerifiedFiles(counted.dir, sample) == (int)sample.paths.size());
        }
        MESSAGE("a whole run " << std::string(earlier ? "over an earlier installation" : "into a new folder") << " makes "
                               << calls << " calls after its journal is made");
        REQUIRE(calls > 10);
        // Points spread over the whole run, its first and its last call among them.
        for (unsigned point = 1; point <= calls; point += (calls - 1) / 7 + 1) {
            CAPTURE(earlier);
            CAPTURE(point);
            RemoveInstallationTraces();
            // Killed, then a run that fails at its first file: the folder must be as before the
            // killed run, whose changes are undone first; or, when it was killed after it had
            // succeeded, as that run installed it.
            {
                Target target(earlier, earlierExe);
                const Tree before = TreeSnapshot(target.scratch);
                const ShellState shellBefore = ShellNow();
                CHECK(RunKilledInstallation(target.dir, point) == 99);
                std::string journal = ReadFileText(target.dir + JournalFileName);
                bool succeeded = journal.find("\nC\n") != std::string::npos || !FileExists(target.dir + RollbackFolderName);
                bool undone = FileExists(target.dir + JournalFileName) && !succeeded;
                SilentResult failing = InstallSilently(target.dir, failingExe);
                INFO("trace:\n" << failing.trace);
                CHECK(failing.exitCode == SILENT_EXIT_FILE_INSTALL);
                CHECK((failing.trace.find("Undoing an interrupted installation...done\n") != std::string::npos) == undone);
                const Tree after = TreeSnapshot(target.scratch);
                if (succeeded) {
                    // Committed: the new files, entry and shortcut stay, whatever fails next.
                    CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
                    CHECK(UninstallValue("InstallLocation") == target.dir);
                    CHECK(UninstallValue("DisplayVersion") == Environment("WAVELO_VERSION"));
                    CHECK(FileExists(DesktopFolder() + "\\Shortcut to Wavelo.lnk"));
                } else {
                    CHECK_MESSAGE(after == before, Differences(before, after));
                    CHECK(ShellNow() == shellBefore);
                }
                CHECK_FALSE(FileExists(target.dir + RollbackFolderName));
            }
            // Killed, then a good run: undone, then installed, the user's files kept.
            {
                Target target(earlier, earlierExe);
                CHECK(RunKilledInstallation(target.dir, point) == 99);
                SilentResult good = InstallSilently(target.dir);
                INFO("trace:\n" << good.trace);
                CHECK(good.exitCode == 0);
                CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
                CHECK(FileExists(target.dir + ManifestCopyName));
                CHECK_FALSE(FileExists(target.dir + RollbackFolderName));
                if (earlier)
                    CHECK(ReadFileText(target.dir + "driver\\mine\\board.cfg") == "the user's board");
            }
        }
    }
    RemoveTree(installers);
}

namespace {
// The paths in a tree, folders with their backslash.
std::set<std::string> PathsOf(const Tree& tree)
{
    std::set<std::string> paths;
    for (const auto& entry : tree)
        paths.insert(entry.first);
    return paths;
}

// A manifest path as the tree names it: without ".\\".
std::string TreePath(const std::string& manifestPath)
{
    return manifestPath.compare(0, 2, ".\\") == 0 ? manifestPath.substr(2) : manifestPath;
}
}  // namespace

TEST_CASE("an upgrade removes what the new version lacks, within the transaction")
{
    Payload sample = SamplePayload();
    // Release 1: the sample's files with contents of their own, and files the sample lacks: a
    // folder of old documents that becomes empty, a file beside the sample's in a folder that
    // stays, one the user changes, and one in a folder that also holds a file of the user's.
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& path : sample.paths)
        files.push_back({path, "release 1 of " + path});
    const std::vector<std::string> stale = {".\\docs\\old\\notes.txt", ".\\docs\\old\\more.txt", ".\\docs\\index.txt",
                                            ".\\WvCapUsb\\WvCapUsb-1.dll", ".\\mixed\\stale.txt"};
    for (const std::string& path : stale)
        files.push_back({path, "release 1 of " + path});
    files.push_back({".\\changed.rbf", "release 1 of the board file"});
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", PayloadOf(files));
    std::string failingExe = InstallerCopy(installers, "failing-setup.exe",
                                           PayloadWithWrongCrc(sample, sample.paths.size() - 1));
    // What the earlier installation holds once the user has been at work in it.
    auto prepare = [&](Target& target) {
        REQUIRE(WriteFileBytes(target.dir + "changed.rbf", "the user's own board file"));
        REQUIRE(WriteFileBytes(target.dir + "mixed\\mine.txt", "the user's"));
    };
    // After a good upgrade: the sample's files and the manifest copy, the changed file, and
    // everything of the user's; the old documents' folders gone, the others kept.
    auto upgraded = [&]() {
        std::set<std::string> expected = {"Wavelo\\", "Wavelo\\manifest", "Wavelo\\changed.rbf", "Wavelo\\mixed\\",
                                          "Wavelo\\mixed\\mine.txt", "Wavelo\\my notes.txt", "Wavelo\\driver\\mine\\",
                                          "Wavelo\\driver\\mine\\board.cfg"};
        for (const std::string& path : sample.paths) {
            std::string name = "Wavelo\\" + TreePath(path);
            expected.insert(name);
            for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1))
                expected.insert(name.substr(0, cut + 1));
        }
        return expected;
    };
    unsigned calls = 0;
    {
        Target counted(true, earlierExe);
        prepare(counted);
        REQUIRE(RunKilledInstallation(counted.dir, 0, &calls) == 0);
    }
    REQUIRE(calls > 10);
    struct Case {
        const char* name;
        unsigned killAt;   // 0: not killed
        bool thenFailing;  // the run after, or the only one: the failing installer
    };
    const Case cases[] = {
        {"a good upgrade", 0, false},
        {"an upgrade that fails at its last file", 0, true},
        {"killed early, then a failing run", calls / 4, true},
        {"killed late, then a failing run", calls * 3 / 4, true},
        {"killed at the last call, then a failing run", calls, true},
        {"killed halfway, then a good run", calls / 2, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        RemoveInstallationTraces();
        Target target(true, earlierExe);
        prepare(target);
        const Tree before = TreeSnapshot(target.scratch);
        bool committed = false;
        if (c.killAt) {
            CHECK(RunKilledInstallation(target.dir, c.killAt) == 99);
            committed = ReadFileText(target.dir + JournalFileName).find("\nC\n") != std::string::npos ||
                        !FileExists(target.dir + RollbackFolderName);
        }
        SilentResult result = InstallSilently(target.dir, c.thenFailing ? failingExe : std::string());
        INFO("trace:\n" << result.trace);
        const Tree after = TreeSnapshot(target.scratch);
        CHECK(result.exitCode == (c.thenFailing ? SILENT_EXIT_FILE_INSTALL : 0));
        if (c.thenFailing && !committed) {
            CHECK_MESSAGE(after == before, Differences(before, after));
        } else {
            CHECK(PathsOf(after) == upgraded());
            CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
            CHECK(ReadFileText(target.dir + "changed.rbf") == "the user's own board file");
        }
        if (!c.thenFailing && !c.killAt) {
            CHECK(result.trace.find("Keeping .\\changed.rbf: changed since it was installed\n") != std::string::npos);
            for (const std::string& path : stale)
                CHECK(result.trace.find("Removing " + path + "\n") != std::string::npos);
        }
    }
    RemoveTree(installers);
}

TEST_CASE("a forged or damaged earlier manifest removes nothing")
{
    Payload sample = SamplePayload();
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& path : sample.paths)
        files.push_back({path, "release 1 of " + path});
    files.push_back({".\\old.txt", "release 1 of old.txt"});
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", PayloadOf(files));
    // A line that names the file beside the directory, with its true CRC.
    const std::string outside = "beside the installation";
    char outsideLine[120];
    snprintf(outsideLine, sizeof outsideLine, "0 %u %u %08x \"..\\outside.txt\"\r\n", (unsigned)outside.size(),
             (unsigned)outside.size(), (unsigned)crc32(0, (const unsigned char*)outside.data(), (unsigned)outside.size()));
    struct Case {
        const char* name;
        std::string trace;
    };
    const Case cases[] = {
        {"a path outside the directory", "The earlier manifest cannot be parsed: no files removed\n"},
        {"a path through a link, spelled with a slash", "The earlier manifest cannot be parsed: no files removed\n"},
        {"the short name of a file the new version writes", "Removing .\\old.txt\n"},
        {"a copy that others can change", "Cant trust the earlier manifest, others can change it: no files removed\n"},
        {"a cut line", "The earlier manifest cannot be parsed: no files removed\n"},
        {"a huge file", "Cant read the earlier manifest: no files removed\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        RemoveInstallationTraces();
        Target target(true, earlierExe);
        REQUIRE(WriteFileBytes(target.scratch + "outside.txt", outside));
        std::string manifest = ReadFileText(target.dir + "manifest");
        std::string name = c.name;
        bool oldRemoved = false;
        if (name == "a path outside the directory") {
            manifest += outsideLine;
        } else if (name == "a path through a link, spelled with a slash") {
            REQUIRE(MakeUnixLink(target.dir + "sub", target.scratch));
            std::string line = outsideLine;
            manifest += line.replace(line.find("..\\outside.txt"), 14, ".\\sub/outside.txt");
        } else if (name == "the short name of a file the new version writes") {
            // Listed under its 8.3 name with what it holds now: the new file of that name stays.
            std::string path = target.dir + "driver\\KorvelCDMDrivers20814.exe";
            char shortPath[MAX_PATH];
            REQUIRE(GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath) > 0);
            std::string shortName = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
            REQUIRE(shortName != "KorvelCDMDrivers20814.exe");
            std::string held = ReadFileText(path);
            char line[200];
            snprintf(line, sizeof line, "0 %u %u %08x \".\\driver\\%s\"\r\n", (unsigned)held.size(), (unsigned)held.size(),
                     (unsigned)crc32(0, (const unsigned char*)held.data(), (unsigned)held.size()), shortName.c_str());
            manifest += line;
            oldRemoved = true;
        } else if (name == "a copy that others can change") {
            REQUIRE(OpenToEveryone(target.dir + "manifest"));
        } else if (name == "a cut line") {
            manifest.resize(manifest.size() - 8);
        } else {
            HANDLE file = CreateFileA((target.dir + "manifest").c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
            REQUIRE(file != INVALID_HANDLE_VALUE);
            SetFilePointer(file, (64 << 20) + 1, NULL, FILE_BEGIN);
            REQUIRE(SetEndOfFile(file));
            CloseHandle(file);
        }
        if (name != "a huge file" && name != "a copy that others can change")
            REQUIRE(WriteFileBytes(target.dir + "manifest", manifest));
        SilentResult result = InstallSilently(target.dir);
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == 0);
        CHECK(result.trace.find(c.trace) != std::string::npos);
        CHECK(ReadFileText(target.scratch + "outside.txt") == outside);
        CHECK(FileExists(target.dir + "old.txt") != oldRemoved);
        CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
    }
    RemoveTree(installers);
}

TEST_CASE("a run into another directory first mends the one a killed run left half-changed")
{
    Payload sample = SamplePayload();
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(sample, "release 1"));
    RemoveInstallationTraces();
    Target killed(true, earlierExe);
    const Tree before = TreeSnapshot(killed.scratch);
    unsigned calls = 0;
    {
        Target counted(true, earlierExe);
        REQUIRE(RunKilledInstallation(counted.dir, 0, &calls) == 0);
    }
    REQUIRE(RunKilledInstallation(killed.dir, calls / 2) == 99);
    REQUIRE(FileExists(killed.dir + JournalFileName));
    Target elsewhere(false, std::string());
    SilentResult result = InstallSilently(elsewhere.dir);
    INFO("trace:\n" << result.trace);
    CHECK(result.exitCode == 0);
    CHECK(result.trace.find("An installation into " + killed.dir + " did not end: mending it first\n"
                            "Undoing an interrupted installation...done\n") == 0);
    const Tree after = TreeSnapshot(killed.scratch);
    CHECK_MESSAGE(after == before, Differences(before, after));
    CHECK(VerifiedFiles(elsewhere.dir, sample) == (int)sample.paths.size());
    CHECK(UninstallValue("InstallLocation") == elsewhere.dir);
    // Mended once: the next run finds nothing recorded.
    SilentResult again = InstallSilently(elsewhere.dir);
    CHECK(again.trace.find("did not end") == std::string::npos);
    RemoveTree(installers);
}

TEST_CASE("plants of another account in the installation directory steer nothing")
{
    Payload sample = SamplePayload();
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(sample, "release 1"));
    enum Plant { ROLLBACK_LINK, ROLLBACK_FILE, FORGED_JOURNAL };
    struct Case {
        const char* name;
        Plant plant;
        std::string traceEnd;
    };
    const Case cases[] = {
        {"the rollback folder a link to another program's folder", ROLLBACK_LINK,
         "Cant trust ~setup-rollback: it is a link\n"},
        {"a plain file in the rollback folder's place", ROLLBACK_FILE,
         "Cant trust ~setup-rollback: a file stands in its place\n"},
        {"a forged journal whose old file lies behind a link", FORGED_JOURNAL,
         "Undoing an interrupted installation...Cant restore .\\sub\\helper.dll: a link or file stands on the "
         "way\nFAILED!\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        RemoveInstallationTraces();
        Target target(true, earlierExe);
        // Another program's folder, which only administrators may change.
        std::string other = target.scratch + "Other Program\\";
        REQUIRE(CreateDirectoryA(other.c_str(), NULL));
        REQUIRE(WriteFileBytes(other + "helper.dll", "the other program's"));
        REQUIRE(WriteFileBytes(other + "1", "the other program's too"));
        std::string rollback = target.dir + RollbackFolderName;
        switch (c.plant) {
        case ROLLBACK_LINK:
            REQUIRE(MakeUnixLink(rollback, other));
            break;
        case ROLLBACK_FILE:
            REQUIRE(WriteFileBytes(rollback, "Wavelo setup journal 2\nC\n"));
            break;
        case FORGED_JOURNAL:
            REQUIRE(CreateDirectoryA(rollback.c_str(), NULL));
            REQUIRE(WriteFileBytes(target.dir + JournalFileName, "Wavelo setup journal 2\nR 1 .\\sub\\helper.dll\n"));
            REQUIRE(WriteFileBytes(rollback + "\\1", "the planting user's code"));
            REQUIRE(MakeUnixLink(target.dir + "sub", other));
            break;
        }
        const Tree before = TreeSnapshot(other);
        const ShellState shellBefore = ShellNow();
        SilentResult result = InstallSilently(target.dir);
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == SILENT_EXIT_FILE_INSTALL);
        CHECK(EndsWith(result.trace, c.traceEnd));
        CHECK(TreeSnapshot(other) == before);
        CHECK(ShellNow() == shellBefore);
        // The refusal holds up no other installation.
        Target elsewhere(false, std::string());
        CHECK(InstallSilently(elsewhere.dir).exitCode == 0);
    }
    RemoveTree(installers);
}

TEST_CASE("a program planted read-only with the listed CRC is replaced, and put back by a failed run")
{
    Payload sample = SamplePayload();
    const std::string path = ".\\driver\\KorvelCDMDrivers20814.exe";
    size_t index = 0, other = 0;
    for (size_t i = 0; i < sample.paths.size(); i++) {
        index = sample.paths[i] == path ? i : index;
        other = sample.paths[i] == ".\\wavelo.exe" ? i : other;
    }
    REQUIRE(sample.paths[index] == path);
    // Another program, made to pass for the vendor's installer by its CRC.
    const std::string planted = WithForcedCrc(PayloadFileBytes(sample, other), sample.crcs[index]);
    REQUIRE(crc32(0, (const Bytef*)planted.data(), (uInt)planted.size()) == sample.crcs[index]);
    REQUIRE(planted != PayloadFileBytes(sample, index));
    std::string installers = MakeTempDir("installers");
    std::string failingExe =
        InstallerCopy(installers, "failing-setup.exe", PayloadWithWrongCrc(sample, sample.paths.size() - 1));
    for (bool failing : {true, false}) {
        CAPTURE(failing);
        RemoveInstallationTraces();
        Target target(false, std::string());
        const std::string file = target.dir + path.substr(2);
        REQUIRE(CreateDirectoryA((target.scratch + "KRD").c_str(), NULL));
        REQUIRE(CreateDirectoryA(target.dir.c_str(), NULL));
        REQUIRE(CreateDirectoryA((target.dir + "driver").c_str(), NULL));
        REQUIRE(WriteFileBytes(file, planted));
        REQUIRE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
        const Tree before = TreeSnapshot(target.scratch);
        SilentResult result = InstallSilently(target.dir, failing ? failingExe : std::string());
        INFO("trace:\n" << result.trace);
        if (failing) {
            CHECK(result.exitCode == SILENT_EXIT_FILE_INSTALL);
            const Tree after = TreeSnapshot(target.scratch);
            CHECK_MESSAGE(after == before, Differences(before, after));
            CHECK((GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
        } else {
            CHECK(result.exitCode == 0);
            CHECK(ReadFileText(file) == PayloadFileBytes(sample, index));
            CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
            CHECK_FALSE(FileExists(target.dir + RollbackFolderName));
        }
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    RemoveTree(installers);
}

TEST_CASE("an existing directory's folder that others can change gets the protected list before files go into it")
{
    Payload sample = SamplePayload();
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(sample, "release 1"));
    RemoveInstallationTraces();
    Target target(true, earlierExe);
    // Another account's way in: it could replace the vendor installer, which runs elevated.
    REQUIRE(OpenToEveryone(target.dir + DriverDirName));
    SilentResult result = InstallSilently(target.dir);
    INFO("trace:\n" << result.trace);
    CHECK(result.exitCode == 0);
    CHECK(result.trace.find(std::string("Other users can change the folder .\\") + DriverDirName +
                            ": giving it the protected access list and Administrators as owner...done\n") !=
          std::string::npos);
    CHECK_FALSE(OthersCanChange(target.dir + DriverDirName));
    CHECK(VerifiedFiles(target.dir, sample) == (int)sample.paths.size());
    RemoveTree(installers);
}

TEST_CASE("an installer without its payload fails and leaves nothing")
{
    struct Case {
        const char* name;
        std::vector<int> missing;  // resources the copy lacks
        std::string manifest;      // else, the copy's manifest
        std::string traceEnd;
    };
    Payload sample = SamplePayload();
    const Case cases[] = {
        {"no manifest and no bundle", {IDR_PAYLOAD_MANIFEST, IDR_PAYLOAD_BUNDLE}, "",
         "Manifest has 0 entries\nERROR: no payload\n"},
        {"a manifest that lists no file", {}, "# WAVELO RELEASE Z92 \r\n# end\r\n",
         "Manifest has 0 entries\nERROR: no payload\n"},
        {"files listed, no bundle", {IDR_PAYLOAD_BUNDLE}, "",
         "Manifest has " + std::to_string(sample.paths.size()) + " entries\nERROR: no payload\n"},
    };
    std::string installers = MakeTempDir("installers");
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        std::string exe = installers + "empty-setup.exe";
        if (c.missing.empty())
            REQUIRE(InstallerWithPayload(exe, c.manifest, sample.bundle));
        else
            REQUIRE(CopyInstallerWithout(BuildArtefact("WAVELO_SETUP_EXE"), exe, c.missing));
        Target target(false, std::string());
        SilentResult result = InstallSilently(target.dir, exe);
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == SILENT_EXIT_FILE_INSTALL);
        CHECK(EndsWith(result.trace, c.traceEnd));
        CHECK(TreeSnapshot(target.scratch).empty());
        CHECK(UninstallValue("DisplayName").empty());
    }
    RemoveTree(installers);
}

TEST_CASE("an upgrade replaces a running application; its old file goes at the next restart, or stays on 9x")
{
    Payload sample = SamplePayload();
    Payload upgrade = EarlierRelease(sample, "release 2");
    Payload second = EarlierRelease(sample, "release 3");
    const std::string savedRenames = PendingRenames();
    struct Case {
        const char* version;  // as Wine reports it to the installer; empty for its default
        const char* traceLine;
        bool scheduled;
    };
    const Case cases[] = {
        {"", "Old .\\wavelo.exe in use: deleted at the next restart\n", true},
        {"win98", "Old .\\wavelo.exe in use: left as ~setup-rollback\\", false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.version));
        RemoveInstallationTraces();
        Target target(true, std::string());  // the sample itself, whose wavelo.exe runs
        // Named as the installer, so that Wine's version setting for it applies.
        std::string folder = MakeTempDir("upgrade");
        std::string exe = InstallerCopy(folder, "wavelo-setup.exe", upgrade);
        std::string secondFolder = MakeTempDir("second");
        std::string secondExe = InstallerCopy(secondFolder, "wavelo-setup.exe", second);
        {
            RunningApplication application(target.dir);
            std::unique_ptr<EmulatedVersion> version(c.version[0] ? new EmulatedVersion(c.version) : nullptr);
            SilentResult result = InstallSilently(target.dir, exe);
            INFO("trace:\n" << result.trace);
            CHECK(result.exitCode == 0);
            CHECK(result.trace.find(c.traceLine) != std::string::npos);
            CHECK(VerifiedFiles(target.dir, upgrade) == (int)upgrade.paths.size());
            CHECK(application.Running());
            // Only the running program's old file is left in the rollback folder, with the
            // journal that names it, until the restart (or, on 9x, a later run).
            const std::set<std::string> left = DirectoryListing(target.dir + RollbackFolderName + "\\");
            CHECK(left.size() == 2);
            CHECK(left.count("journal") == 1);
            std::string renames = PendingRenames();
            CHECK((renames.find(std::string(RollbackFolderName) + "\\") != std::string::npos) == c.scheduled);
            // A second upgrade while the application still runs from the rollback folder: the
            // file waiting there keeps its name, and this run's own never take it.
            SilentResult again = InstallSilently(target.dir, secondExe);
            INFO("second trace:\n" << again.trace);
            CHECK(again.exitCode == 0);
            CHECK(VerifiedFiles(target.dir, second) == (int)second.paths.size());
            CHECK(application.Running());
            CHECK(DirectoryListing(target.dir + RollbackFolderName + "\\") == left);
            RestorePendingRenames(savedRenames);
        }
        // Ended, the application's old file goes with the next run.
        CHECK(InstallSilently(target.dir, secondExe).exitCode == 0);
        CHECK_FALSE(FileExists(target.dir + RollbackFolderName));
        RemoveTree(folder);
        RemoveTree(secondFolder);
    }
}

TEST_CASE("of two runs at once one installs and the other exits 1618; a held lock ends the dialog too, an abandoned one is free")
{
    // A file large enough that the first run still holds the lock when the second asks.
    Payload big = PayloadOf({{".\\data\\big.bin", std::string(96u << 20, '\0')}, {".\\small.txt", "small"}});
    std::string folder = MakeTempDir("together");
    std::string exe = InstallerCopy(folder, "big-setup.exe", big);
    std::string dir = folder + "Wavelo\\";
    {
        InstallerRun first, second;
        REQUIRE(first.StartSilent("/S /D=" + dir, std::string(), exe));
        REQUIRE(second.StartSilent("/S /D=" + dir, std::string(), exe));
        DWORD codes[] = {first.Finish(), second.Finish()};
        CHECK(((codes[0] == 0 && codes[1] == SILENT_EXIT_ANOTHER_RUN) ||
               (codes[1] == 0 && codes[0] == SILENT_EXIT_ANOTHER_RUN)));
        CHECK((first.Trace().empty() || second.Trace().empty()));  // the refused run wrote nothing
        CHECK(VerifiedFiles(dir, big) == 2);
    }
    RemoveTree(dir);
    RemoveInstallationTraces();

    // A run's own lock, held by this process.
    const ShellState shellBefore = ShellNow();
    REQUIRE(TakeInstallationLock());
    {
        InstallerRun run;
        REQUIRE(run.Start());
        run.Install(dir);
        std::string text;
        CHECK(run.AnswerBox("Warning", IDOK, &text));
        CHECK(text == "\n\nAnother installation of Wavelo is running.\nPlease wait until it has finished.");
        CHECK(run.Finish() == 0);
        CHECK(run.Trace().empty());
    }
    {
        InstallerRun run;
        REQUIRE(run.StartSilent("/S /D=" + dir));
        CHECK(run.Finish() == SILENT_EXIT_ANOTHER_RUN);
    }
    CHECK(DirectoryListing(folder) == std::set<std::string>{"big-setup.exe"});
    CHECK(ShellNow() == shellBefore);
    ReleaseInstallationLock();

    // Abandoned, as a killed run leaves it while another handle keeps it: taken by a thread that
    // ended without giving it back.
    HANDLE taker = CreateThread(NULL, 0, TakeLockAndEnd, NULL, 0, NULL);
    REQUIRE(taker);
    REQUIRE(WaitForSingleObject(taker, StepTimeoutMs) == WAIT_OBJECT_0);
    DWORD taken = 0;
    CHECK((GetExitCodeThread(taker, &taken) && taken == 1));
    CloseHandle(taker);
    SilentResult run = InstallSilently(dir);
    CHECK(run.exitCode == 0);
    CHECK(run.trace.find("Manifest has 25 entries\n") == 0);
    ReleaseInstallationLock();
    RemoveTree(folder);
    RemoveInstallationTraces();
}

TEST_CASE("the lock's name taken first by another account stops no run")
{
    // Owners and lists that no run of the installer gives its lock: another account's, or one
    // that shuts administrators out.
    struct Case {
        const char* name;
        const char* sddl;
    };
    const Case cases[] = {
        {"a mutex another account owns, held", "O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)"},
        {"one that shuts administrators out", "O:S-1-5-21-1-2-3-1001D:(D;;GA;;;BA)(A;;GA;;;WD)"},
    };
    std::string dir = MakeTempDir("squatted") + "Wavelo\\";
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        PSECURITY_DESCRIPTOR descriptor = NULL;
        REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &descriptor, NULL));
        SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
        HANDLE squatter = CreateMutexA(&security, TRUE, "Global\\Wavelo Setup");
        REQUIRE(squatter);
        REQUIRE(GetLastError() != ERROR_ALREADY_EXISTS);
        SilentResult run = InstallSilently(dir);
        CHECK(run.exitCode == 0);
        CHECK(VerifiedFiles(dir, SamplePayload()) == (int)SamplePayload().paths.size());
        CHECK(run.trace.find("Another account holds the name of the installation lock: going on without it\n") == 0);
        CloseHandle(squatter);
        LocalFree(descriptor);
        RemoveTree(dir);
        RemoveInstallationTraces();
    }
    RemoveTree(dir.substr(0, dir.size() - 7));
}

namespace {
decltype(&RegSetValueExA) RealRegSetValueExA;
bool VersionRefused;

// The first DisplayVersion written fails, as on a registry that refuses it; the rollback's
// restore of an earlier entry's is let through.
LONG WINAPI RefuseDisplayVersionOnce(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (!VersionRefused && name && lstrcmpiA(name, "DisplayVersion") == 0) {
        VersionRefused = true;
        return ERROR_ACCESS_DENIED;
    }
    return RealRegSetValueExA(key, name, reserved, type, data, size);
}
}  // namespace

TEST_CASE("child: the entry's DisplayVersion cannot be written" * doctest::skip())
{
    std::string dir = Environment("WAVELO_VERSION_DIR");
    REQUIRE(!dir.empty());
    RealRegSetValueExA =
        (decltype(RealRegSetValueExA))ReplaceImport("advapi32.dll", "RegSetValueExA", (void*)&RefuseDisplayVersionOnce);
    bool hooked = RealRegSetValueExA != nullptr;
    REQUIRE(hooked);
    SilentRun = true;
    lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
    (void)InstallSequence();  // its outcome stays in OutcomeCode
    CHECK(VersionRefused);
    CHECK(SilentExitCode() == SILENT_EXIT_FILE_INSTALL);
}

TEST_CASE("a silent run whose entry lacks the DisplayVersion that detection reads fails with 1 and undoes everything")
{
    std::string installers = MakeTempDir("installers");
    std::string earlierExe = InstallerCopy(installers, "earlier-setup.exe", EarlierRelease(SamplePayload(), "release 1"));
    for (bool earlier : {false, true}) {
        CAPTURE(earlier);
        RemoveInstallationTraces();
        Target target(earlier, earlierExe);
        if (earlier) {
            // An earlier release's version: the one left in place would not be this run's.
            HKEY key;
            REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD", 0,
                                  KEY_SET_VALUE, &key) == ERROR_SUCCESS);
            CHECK(RegSetValueExA(key, "DisplayVersion", 0, REG_SZ, (const BYTE*)"0.9.0.0", 8) == ERROR_SUCCESS);
            RegCloseKey(key);
        }
        const Tree before = TreeSnapshot(target.scratch);
        const ShellState shellBefore = ShellNow();
        std::string log = target.scratch + "child.log";
        SetEnvironmentVariableA("WAVELO_VERSION_DIR", target.dir.c_str());
        CHECK(RunCaseInChild(ThisProgramPath(), "child: the entry's DisplayVersion cannot be written", log) == 0);
        std::string output = ReadFileText(log);
        INFO("child:\n" << output);
        CHECK(output.find("Cant write the uninstall entry's DisplayVersion, by which the installation is detected") !=
              std::string::npos);
        DeleteFileA(log.c_str());
        const Tree after = TreeSnapshot(target.scratch);
        CHECK_MESSAGE(after == before, Differences(before, after));
        CHECK(ShellNow() == shellBefore);
    }
    RemoveTree(installers);
}
