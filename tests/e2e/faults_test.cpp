// Faults met by the real installer, driven from outside: a target file in use, directories
// that cannot be made, are too long or that another account could swap, damaged payloads (the
// installer copied and its payload resources replaced), and a directory name beyond ASCII.
// Each run must end with its outcome message, exit code 0 and nothing written outside the
// installation directory.
#include <doctest/doctest.h>

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/install_names.h"
#include "installer_run.h"
#include "payload_variants.h"
#include "common/paths.h"
#include "installer/sequence.h"
#include "payload/manifest.h"
#include "resources/resource.h"
#include "support/folder_acl.h"
#include "support/temp_dir.h"
#include "support/unix_plant.h"

namespace {
const char FatalMessage[] =
    "\nA fatal error has ocurred installing Wavelo.\nIf this error persits, you should try downloading the\n"
    "latest version of this installer from the Korvel Technology\nWebsite.";
const char DirectoryMessage[] = "\n\nUnable to create the installation directory.\nInstallation cannot proceed.";

struct Outcome {
    bool shown = false;
    std::string message;
    DWORD exitCode = STILL_ACTIVE;
    std::string trace;
    std::string workDirLeft;  // anything in the installer's own current directory besides its trace
};

// Installs into target, presses OK at "Warning" boxes when told to, and reads the outcome
// message of a failed installation (or answers the driver question of a successful one).
Outcome RunInstall(const std::string& target, bool warningExpected, const std::string& exe = std::string())
{
    Outcome outcome;
    InstallerRun run;
    REQUIRE(run.Start(std::string(), exe));
    run.Install(target);
    if (warningExpected)
        CHECK(run.AnswerBox("Warning", IDOK));
    for (DWORD waited = 0; waited < StepTimeoutMs; waited += 50) {
        HWND question = WaitForMessageBox(run.process.id, "Question", 0);
        if (question) {
            Click(question, IDCANCEL);
            break;
        }
        HWND status = run.StatusDialog(0);
        if (status && IsControlVisible(status, IDC_STATUS_OK)) {
            outcome.shown = true;
            outcome.message = ControlText(status, IDC_STATUS_TEXT);
            Click(status, IDC_STATUS_OK);
            break;
        }
        Sleep(50);
    }
    outcome.exitCode = run.Finish();
    if (!outcome.shown)
        (void)StartedApplication(target + "\\");  // ended, so that its folder can go
    outcome.trace = run.Trace();
    for (const std::string& name : DirectoryListing(run.workDir))
        if (name != "trace.txt")
            outcome.workDirLeft += name + " ";
    RemoveTree(run.workDir);
    return outcome;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Digits grouped by commas, as the program writes sizes.
std::string Grouped(unsigned long long number)
{
    std::string digits = std::to_string(number);
    for (int at = (int)digits.size() - 3; at > 0; at -= 3)
        digits.insert((size_t)at, ",");
    return digits;
}

// The leading number of text, its commas dropped.
std::string Ungrouped(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ',')
            break;
    }
    return digits;
}

// The installed size that the payload's manifest lists for entry index.
unsigned long long InstalledSize(const Payload& payload, size_t index)
{
    int count = 0;
    ManifestEntry** list = ReadManifestEntries(payload.manifest.data(), (int)payload.manifest.size(), &count);
    unsigned long long size = list && (int)index < count ? (unsigned long long)list[index]->size : 0;
    FreeManifest(list);
    return size;
}

// Install Now with target gives the too-long warning; OK leaves the dialog as it was, and
// Cancel then ends the program with code 0 and no trace: nothing was started.
void RefusedAsTooLong(const std::string& target, const std::string& exe = std::string())
{
    InstallerRun run;
    REQUIRE(run.Start(std::string(), exe));
    run.Install(target);
    std::string text;
    CHECK(run.AnswerBox("Warning", IDOK, &text));
    CHECK(Contains(text, "The installation directory name is too long."));
    CHECK(IsWindowVisible(run.dialog));
    Click(run.dialog, IDCANCEL);
    CHECK(run.Finish() == 0);
    CHECK(run.Trace().empty());
    RemoveTree(run.workDir);
}
}  // namespace

TEST_CASE("a target file held open without sharing ends in the fatal message")
{
    Payload payload = SamplePayload();
    REQUIRE(payload.paths.size() > 3);
    // A file in the middle of the list, so that files before it are written first.
    std::string path = payload.paths[payload.paths.size() / 2];
    std::string scratch = MakeTempDir("locked");
    std::string dir = scratch + "Wavelo\\";
    REQUIRE(CreateDirectoryA(dir.c_str(), NULL));
    std::string sub = dir + path;
    DirectoryOfPath(&sub[0]);
    CreateDirectoryA(sub.c_str(), NULL);
    std::string locked = dir + path;
    REQUIRE(WriteFileBytes(locked, "old content"));
    const std::map<std::string, std::string> before = TreeSnapshot(scratch);
    HANDLE held = CreateFileA(locked.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    REQUIRE(held != INVALID_HANDLE_VALUE);

    Outcome outcome = RunInstall(scratch + "Wavelo", true);
    CloseHandle(held);
    CHECK(outcome.shown);
    CHECK(outcome.message == FatalMessage);
    CHECK(outcome.exitCode == 0);
    // It cannot be moved aside to make way; everything the run wrote before is undone.
    CHECK(Contains(outcome.trace, ("Unzipping " + path + "\nCant move aside " + path + "\n").c_str()));
    CHECK(ReadFileText(locked) == "old content");
    CHECK(TreeSnapshot(scratch) == before);
    CHECK(outcome.workDirLeft.empty());
    RemoveTree(scratch);
}

TEST_CASE("directories that cannot be made end in the directory message")
{
    const std::set<std::string> rootBefore = DirectoryListing("C:\\");
    std::string scratch = MakeTempDir("baddir");
    REQUIRE(WriteFileBytes(scratch + "plain", "a file, not a directory"));
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"a plain file", scratch + "plain"},
        {"below a plain file", scratch + "plain\\Wavelo"},
        {"a drive that does not exist", "Q:\\Wavelo"},
        {"a drive that does not exist, deeper", "Q:\\KRD\\Wavelo\\x"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Outcome outcome = RunInstall(c.target, false);  // a plain file is no existing directory
        CHECK(outcome.shown);
        CHECK(outcome.message == DirectoryMessage);
        CHECK(outcome.exitCode == 0);
        CHECK(outcome.trace.empty());
        CHECK(outcome.workDirLeft.empty());
        CHECK(DirectoryListing(scratch) == std::set<std::string>{"plain"});
        CHECK(ReadFileText(scratch + "plain") == "a file, not a directory");
    }
    CHECK(DirectoryListing("C:\\") == rootBefore);
    RemoveTree(scratch);
}

TEST_CASE("a directory that another account could swap, or a folder of the system's, is refused before anything is written, dialog and silent")
{
    RemoveInstallationTraces();
    std::string scratch = MakeTempDir("swappable");
    REQUIRE(CreateDirectoryA((scratch + "theirs").c_str(), NULL));
    REQUIRE(WriteFileBytes(scratch + "theirs\\keep.txt", "another user's"));
    REQUIRE(MakeUnixLink(scratch + "link", scratch + "theirs"));
    REQUIRE(CreateDirectoryA((scratch + "shared").c_str(), NULL));
    REQUIRE(OpenToEveryone(scratch + "shared"));  // Unix mode 777
    const std::map<std::string, std::string> before = TreeSnapshot(scratch);
    struct Case {
        const char* name;
        std::string target;
        std::string folder;  // named in the refusal
        std::string reason;
    };
    // Folders of the system's, whose lists must stay as they are, however they are named.
    const char systemReason[] = "it is a drive's root or a folder of the system's, whose access list must stay as it is";
    char programFiles[MAX_PATH] = "";
    REQUIRE(GetShortPathNameA("C:\\Program Files", programFiles, sizeof programFiles) > 0);
    REQUIRE(std::string(programFiles) != "C:\\Program Files");  // the premise: a name of 8.3 form
    const Case cases[] = {
        {"a link to another user's folder", scratch + "link", scratch + "link\\",
         "it is a junction or symbolic link, which others may point elsewhere"},
        {"a new folder below a folder that others may change", scratch + "shared\\Wavelo", scratch + "shared\\",
         "other users may delete or rename it, or change its owner or access list"},
        {"ProgramData", "C:\\ProgramData", "C:\\ProgramData\\", systemReason},
        {"a drive's root", "C:\\", "C:\\", systemReason},
        {"Program Files by its 8.3 name", programFiles, std::string(programFiles) + "\\", systemReason},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const std::set<std::string> folderBefore = DirectoryListing(c.folder);
        const std::string traced = "\nInstallation directory refused, " + c.folder + ": " + c.reason + "\n";
        InstallerRun run;
        REQUIRE(run.Start());
        run.Install(c.target);
        std::string text;
        CHECK(run.AnswerBox("Warning", IDOK, &text));
        CHECK(text == "\n\nThe installation directory cannot be protected from other users:\n\n" + c.folder + "\n" +
                          c.reason + ".\n\nPlease choose another directory.");
        // Back in the directory field, the status dialog never shown, the lock given back.
        CHECK(WaitForFocus(run.dialog, IDC_DIRECTORY, StepTimeoutMs));
        CHECK(run.StatusDialog(0) == NULL);
        HANDLE lock = CreateMutexA(NULL, FALSE, "Global\\Wavelo Setup");
        CHECK(WaitForSingleObject(lock, 0) == WAIT_OBJECT_0);
        ReleaseMutex(lock);
        CloseHandle(lock);
        Click(run.dialog, IDCANCEL);
        CHECK(run.Finish() == 0);
        CHECK(run.Trace() == traced);
        RemoveTree(run.workDir);

        InstallerRun silent;
        REQUIRE(silent.StartSilent("/S /D=" + c.target));
        CHECK(silent.Finish() == SILENT_EXIT_CREATE_DIRECTORY);
        CHECK(silent.Trace() == traced);
        RemoveTree(silent.workDir);

        CHECK(TreeSnapshot(scratch) == before);
        CHECK(DirectoryListing(c.folder) == folderBefore);
        CHECK(UninstallValue("DisplayName").empty());
    }
    RemoveTree(scratch);
}

TEST_CASE("a directory of 259 characters is refused before anything is made")
{
    std::string scratch = MakeTempDir("long");
    std::string target = scratch;
    while (target.size() < 259)
        target += target.size() % 50 == 49 ? '\\' : 'd';
    if (target.back() == '\\')
        target.back() = 'd';
    REQUIRE(target.size() == 259);
    RefusedAsTooLong(target);
    CHECK(DirectoryListing(scratch).empty());
    RemoveTree(scratch);
}

TEST_CASE("a payload folder too deep for the directory is refused before anything is made")
{
    // A folder of 100 characters: a directory of 147 characters with its backslash passes the
    // check of the file paths (the longest has 102) but leaves the folder, with the backslash it
    // is made with, 248 characters, which Windows refuses.
    std::string deepFolder = std::string(49, 'a') + "\\" + std::string(50, 'b');
    Payload payload = PayloadOf({{".\\" + deepFolder + "\\f", "deep"}});
    std::string scratch = MakeTempDir("deep");
    std::string exe = scratch + "deep-setup.exe";
    REQUIRE(InstallerWithPayload(exe, payload.manifest, payload.bundle));
    std::string target = scratch + std::string(146 - scratch.size(), 'd');
    RefusedAsTooLong(target, exe);
    CHECK(DirectoryListing(scratch) == std::set<std::string>{"deep-setup.exe"});
    RemoveTree(scratch);
}

TEST_CASE("damaged payloads end in the fatal message with their trace line")
{
    Payload payload = SamplePayload();
    REQUIRE(payload.paths.size() > 3);
    const size_t victim = 2;
    const std::string victimPath = payload.paths[victim];

    // A byte in the middle of the member's deflate data.
    std::string damagedBundle = payload.bundle;
    damagedBundle[(payload.offsets[victim] + payload.offsets[victim + 1]) / 2] ^= 0x55;
    // The member intact, its listed CRC one bit off.
    std::string wrongCrcManifest = PayloadWithWrongCrc(payload, victim).manifest;
    REQUIRE(wrongCrcManifest != payload.manifest);

    struct Case {
        const char* name;
        std::string manifest;
        std::string bundle;
        std::string traceEnd;
    };
    const Case cases[] = {
        {"a damaged member", payload.manifest, damagedBundle, "Unzipping " + victimPath + "\nBad CRC\n"},
        {"a wrong CRC", wrongCrcManifest, payload.bundle, "Unzipping " + victimPath + "\nBad CRC\n"},
        {"bytes left over", payload.manifest, payload.bundle + "left over", "ERROR: bundle out of sync\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        std::string scratch = MakeTempDir("damaged");
        std::string exe = scratch + "damaged-setup.exe";
        REQUIRE(InstallerWithPayload(exe, c.manifest, c.bundle));
        Outcome outcome = RunInstall(scratch + "Wavelo", false, exe);
        CHECK(outcome.shown);
        CHECK(outcome.message == FatalMessage);
        CHECK(outcome.exitCode == 0);
        CHECK(outcome.trace.size() >= c.traceEnd.size());
        CHECK(outcome.trace.compare(outcome.trace.size() - std::min(outcome.trace.size(), c.traceEnd.size()),
                                    std::string::npos, c.traceEnd) == 0);
        // The folder the run made is gone again, with every file written into it.
        CHECK(DirectoryListing(scratch) == std::set<std::string>{"damaged-setup.exe"});
        CHECK(outcome.workDirLeft.empty());
        RemoveTree(scratch);
    }
}

TEST_CASE("a directory named with characters of the ANSI code page beyond ASCII installs")
{
    // "C:\Programme\Müller Wavelo" in the ANSI code page of the prefix (1252 in the tests).
    INFO("ANSI code page " << GetACP());
    std::string scratch = MakeTempDir("ansi");
    std::string target = scratch + "Programme\\M\xfcller Wavelo";
    Payload payload = SamplePayload();
    Outcome outcome = RunInstall(target, false);
    CHECK_FALSE(outcome.shown);
    CHECK(outcome.exitCode == 0);
    CHECK(VerifiedFiles(target + "\\", payload) == (int)payload.paths.size());
    CHECK(DirectoryListing(scratch + "Programme\\") == std::set<std::string>{"M\xfcller Wavelo"});
    // The same name read back in UTF-16: the ANSI bytes were taken as code page characters.
    WIN32_FIND_DATAW found;
    std::wstring wide(scratch.begin(), scratch.end());
    HANDLE search = FindFirstFileW((wide + L"Programme\\M*").c_str(), &found);
    REQUIRE(search != INVALID_HANDLE_VALUE);
    FindClose(search);
    CHECK(std::wstring(found.cFileName) == L"M\u00fcller Wavelo");
    CHECK(outcome.workDirLeft.empty());
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

// Run by full-disk.sh, which mounts a tmpfs of half the payload's size as the drive named in
// WAVELO_SMALL_DRIVE.
TEST_CASE("a drive too small is refused before anything is written" * doctest::skip())
{
    char drive[8] = "";
    REQUIRE(GetEnvironmentVariableA("WAVELO_SMALL_DRIVE", drive, sizeof drive) > 0);
    std::string root = std::string(drive) + "\\";
    REQUIRE(DirectoryListing(root).empty());
    ULARGE_INTEGER free, total, totalFree;
    REQUIRE(GetDiskFreeSpaceExA(root.c_str(), &free, &total, &totalFree));
    Payload payload = SamplePayload();

    // The dialog names both figures and goes back to the installation dialog.
    InstallerRun run;
    REQUIRE(run.Start());
    run.Install(root + "Wavelo");
    std::string text;
    CHECK(run.AnswerBox("Warning", IDOK, &text));
    INFO("message: " << text);
    char freeText[64];
    snprintf(freeText, sizeof freeText, "\nSpace free:\t%s KB\n", Grouped((free.QuadPart + 1023) / 1024).c_str());
    CHECK(Contains(text, "\n\nThere is not enough free space on the drive.\n\nSpace needed:\t"));
    CHECK(Contains(text, freeText));
    CHECK(Contains(text, "\n\nPlease free some space or choose another directory."));
    // The figure needed is the payload's, every file in whole 4 KiB clusters (tmpfs's), and more.
    unsigned long long needed = 0;
    for (size_t i = 0; i < payload.paths.size(); i++)
        needed += (InstalledSize(payload, i) + 4095) / 4096 * 4096;
    std::string neededAt = text.substr(text.find("Space needed:\t") + 14);
    CHECK(std::stoull(Ungrouped(neededAt)) * 1024 >= needed);
    CHECK(IsWindowVisible(run.dialog));
    Click(run.dialog, IDCANCEL);
    CHECK(run.Finish() == 0);
    CHECK(run.Trace().empty());
    CHECK(DirectoryListing(root).empty());

    // A silent run ends with the system's code for a full disk.
    InstallerRun silent;
    REQUIRE(silent.StartSilent("/S /D=" + root + "Wavelo"));
    CHECK(silent.Finish() == SILENT_EXIT_DISK_FULL);
    CHECK(silent.Trace().empty());
    CHECK(DirectoryListing(root).empty());
}

// Run by full-disk.sh, which mounts a tmpfs with room for the bytes but for only a few files,
// as the drive named in WAVELO_FULL_DISK_DRIVE: the space check passes and the disk fills up
// in the middle of the files.
TEST_CASE("the disk fills up in the middle of the files" * doctest::skip())
{
    char drive[8] = "";
    REQUIRE(GetEnvironmentVariableA("WAVELO_FULL_DISK_DRIVE", drive, sizeof drive) > 0);
    std::string root = std::string(drive) + "\\";
    REQUIRE(DirectoryListing(root).empty());
    const std::set<std::string> rootBefore = DirectoryListing("C:\\");
    Outcome outcome = RunInstall(root + "Wavelo", false);
    CHECK(outcome.shown);
    CHECK(outcome.message == FatalMessage);
    CHECK(outcome.exitCode == 0);
    INFO("trace:\n" << outcome.trace);
    // A file could not be made: it fails its check, and everything written before is undone.
    CHECK(Contains(outcome.trace, "Unzipping "));
    CHECK((outcome.trace.size() >= 8 && outcome.trace.compare(outcome.trace.size() - 8, 8, "Bad CRC\n") == 0));
    CHECK(DirectoryListing(root).empty());
    CHECK(DirectoryListing("C:\\") == rootBefore);
    CHECK(outcome.workDirLeft.empty());
}

// Run by read-only.sh as an unprivileged user in a prefix of its own (Wine lets root write
// read-only files): a file that cannot be written in place is replaced all the same.
TEST_CASE("a read-only target file is replaced like any other" * doctest::skip())
{
    Payload payload = SamplePayload();
    REQUIRE(payload.paths.size() > 3);
    size_t index = payload.paths.size() / 2;
    std::string path = payload.paths[index];
    std::string scratch = MakeTempDir("readonly");
    std::string dir = scratch + "Wavelo\\";
    REQUIRE(CreateDirectoryA(dir.c_str(), NULL));
    std::string sub = dir + path;
    DirectoryOfPath(&sub[0]);
    CreateDirectoryA(sub.c_str(), NULL);
    std::string target = dir + path;
    REQUIRE(WriteFileBytes(target, "old content"));
    REQUIRE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    // The premise: this user cannot write it.
    HANDLE probe = CreateFileA(target.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    CHECK(probe == INVALID_HANDLE_VALUE);
    if (probe != INVALID_HANDLE_VALUE)
        CloseHandle(probe);

    Outcome outcome = RunInstall(scratch + "Wavelo", true);
    INFO("trace:\n" << outcome.trace);
    CHECK_FALSE(outcome.shown);
    CHECK(outcome.exitCode == 0);
    CHECK(ReadFileText(target) == PayloadFileBytes(payload, index));
    CHECK(VerifiedFiles(dir, payload) == (int)payload.paths.size());
    CHECK_FALSE(FileExists(dir + RollbackFolderName));
    CHECK(outcome.workDirLeft.empty());
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(scratch);
}
