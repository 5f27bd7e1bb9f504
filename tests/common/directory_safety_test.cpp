// The walk from the installation directory up to its drive's root, under Wine with plants of
// another account: a Unix link (a junction to Wine) and a folder whose access list grants
// Everyone write (which Wine reads back as the right to delete it and what it holds). The
// judgement before the run, with the protection, and again where the directory is made, held
// and entered. What Wine cannot show (a mounted volume, a right to delete what a folder holds,
// a drive without access lists) is shown through hooked calls in child processes.
#include <doctest/doctest.h>

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <string.h>

#include <vector>

#include <set>
#include <string>

#include "common/directory_safety.h"
#include "common/links.h"
#include "common/trace.h"
#include "support/child_case.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/unix_plant.h"

namespace {
const char LinkReason[] = "it is a junction or symbolic link, which others may point elsewhere";
const char DeleteReason[] = "other users may delete or rename it, or change its owner or access list";
const char DeleteChildReason[] = "other users may delete or rename the folders in it";
const char SystemReason[] = "it is a drive's root or a folder of the system's, whose access list must stay as it is";
const char EnteredReason[] = "another folder took its place as it was entered";

std::string Refused(const std::string& folder, const char* reason)
{
    return "\nInstallation directory refused, " + folder + ": " + reason + "\n";
}

// What another account puts where the run is about to make a folder (plantAt, with its trailing
// backslash, as the run makes folders): between the judgement and the making, as a race would.
enum Plant { PLANT_LINK, PLANT_OPEN_FOLDER };
std::string plantAt;
std::string plantTarget;  // of a link
Plant plantKind;
BOOL(WINAPI* realCreateDirectory)(LPCSTR, LPSECURITY_ATTRIBUTES);

BOOL WINAPI CreateDirectoryAfterPlant(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    if (!plantAt.empty() && lstrcmpiA(path, plantAt.c_str()) == 0) {
        plantAt.clear();
        if (plantKind == PLANT_LINK)
            REQUIRE(MakeUnixLink(std::string(path, strlen(path) - 1), plantTarget));
        else
            REQUIRE((realCreateDirectory(path, NULL) && OpenToEveryone(path)));
    }
    return realCreateDirectory(path, security);
}

// The directory's name leading elsewhere by the time it is entered (enteredInstead): what a
// swap of the folder held would do, which Windows refuses and Wine cannot refuse.
std::string enterAt, enteredInstead;
BOOL(WINAPI* realSetCurrentDirectory)(LPCSTR);

BOOL WINAPI EnterAnother(LPCSTR path)
{
    return realSetCurrentDirectory(lstrcmpiA(path, enterAt.c_str()) == 0 ? enteredInstead.c_str() : path);
}

// The reparse data that every link shows, as Windows would return it for a junction or a
// mounted volume: Wine makes neither, and answers FSCTL_GET_REPARSE_POINT for none.
std::string reparseData;
BOOL(WINAPI* realDeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

BOOL WINAPI ReparseDataOfLinks(HANDLE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD got, LPOVERLAPPED overlapped)
{
    if (code != FSCTL_GET_REPARSE_POINT)
        return realDeviceIoControl(file, code, in, inSize, out, outSize, got, overlapped);
    if (reparseData.size() > outSize) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(out, reparseData.data(), reparseData.size());
    *got = (DWORD)reparseData.size();
    return TRUE;
}

void PutWord(std::string* bytes, size_t at, unsigned value)
{
    (*bytes)[at] = (char)(value & 0xFF);
    (*bytes)[at + 1] = (char)(value >> 8);
}

// REPARSE_DATA_BUFFER in its mount-point form (or with another tag): the target and the name
// shown, each ended by a null character, as Windows writes them.
std::string MountPointData(const std::string& target, const std::string& shown = "",
                           DWORD tag = IO_REPARSE_TAG_MOUNT_POINT)
{
    std::string names;
    for (char c : target + '\0' + shown + '\0')
        names += std::string{c, '\0'};
    std::string data(16, '\0');
    PutWord(&data, 0, tag & 0xFFFF);
    PutWord(&data, 2, tag >> 16);
    PutWord(&data, 4, (unsigned)(8 + names.size()));
    PutWord(&data, 8, 0);
    PutWord(&data, 10, (unsigned)(2 * target.size()));
    PutWord(&data, 12, (unsigned)(2 * target.size() + 2));
    PutWord(&data, 14, (unsigned)(2 * shown.size()));
    return data + names;
}

// Every drive as a FAT one shows itself: without FILE_PERSISTENT_ACLS.
BOOL(WINAPI* realVolumeInformation)(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD);

BOOL WINAPI VolumeWithoutAccessLists(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial, LPDWORD longest,
                                     LPDWORD flags, LPSTR system, DWORD systemSize)
{
    BOOL read = realVolumeInformation(root, name, nameSize, serial, longest, flags, system, systemSize);
    if (read && flags)
        *flags &= ~(DWORD)FILE_PERSISTENT_ACLS;
    return read;
}

// Every folder as one restricted to the system and administrators but for the right to delete
// what it holds, which Users have: a right that only a folder above the directory gives away.
DWORD WINAPI UsersDeleteChildren(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID* group, PACL* list,
                                 PACL* audit, PSECURITY_DESCRIPTOR* descriptor)
{
    return AnswerWithSddl("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200e9;;;BU)", owner, group, list, audit, descriptor);
}

// Runs the child case with WAVELO_SWAP_BASE naming base; empty when it passed, else its output.
std::string FailureInChild(const char* caseName, const std::string& base)
{
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", base.c_str());
    DWORD exitCode = RunCaseInChild(ThisProgramPath(), caseName, base + "child.log");
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", NULL);
    return exitCode == 0 ? std::string() : "exit code " + std::to_string(exitCode) + "\n" + ReadFileText(base + "child.log");
}

std::string ChildBase()
{
    char base[MAX_PATH];
    REQUIRE(GetEnvironmentVariableA("WAVELO_SWAP_BASE", base, sizeof base) > 0);
    return base;
}

std::string KnownFolder(int csidl)
{
    char path[MAX_PATH] = "";
    REQUIRE(SUCCEEDED(SHGetFolderPathA(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path)));
    return std::string(path) + "\\";
}
}  // namespace

TEST_CASE("the installation directory and the folders above it: links and folders open to others are refused")
{
    CurrentDirectoryGuard guard;
    const std::string base = MakeTempDir("safety");
    REQUIRE(CreateDirectoryA((base + "theirs").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "theirs\\keep.txt", "another user's"));
    REQUIRE(MakeUnixLink(base + "link", base + "theirs"));
    REQUIRE(CreateDirectoryA((base + "open").c_str(), NULL));
    REQUIRE(OpenToEveryone(base + "open"));
    REQUIRE(CreateDirectoryA((base + "mine").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "file", "a file, not a folder"));
    // Folders of the system's, however they are named.
    const std::string programData = KnownFolder(CSIDL_COMMON_APPDATA);
    char shortName[MAX_PATH] = "";
    REQUIRE(GetShortPathNameA(programData.c_str(), shortName, sizeof shortName) > 0);
    REQUIRE(std::string(shortName) != programData);  // the premise: a name of 8.3 form
    std::string profile = KnownFolder(CSIDL_PROFILE);
    CharUpperA(&profile[0]);
    std::string publicProfile = KnownFolder(CSIDL_COMMON_DOCUMENTS);
    publicProfile = publicProfile.substr(0, publicProfile.find_last_of('\\', publicProfile.size() - 2) + 1);
    struct Case {
        const char* name;
        std::string directory;
        std::string refusedAt;  // empty: accepted
        const char* reason;
        bool made;  // by PrepareInstallationDirectory
    };
    const Case cases[] = {
        {"a new folder below the installer's own", base + "new\\Wavelo\\", "", "", true},
        {"an existing folder of the installer's", base + "mine\\", "", "", true},
        {"a link", base + "link\\", base + "link\\", LinkReason, false},
        {"a new folder below a link", base + "link\\Wavelo\\", base + "link\\", LinkReason, false},
        {"an existing folder open to others", base + "open\\", base + "open\\", DeleteReason, false},
        {"a new folder below a folder open to others", base + "open\\Wavelo\\", base + "open\\", DeleteReason, false},
        {"a drive's root", "C:\\", "C:\\", SystemReason, false},
        {"ProgramData by its 8.3 name", shortName, shortName, SystemReason, false},
        {"another account's profile: Public's", publicProfile, publicProfile, SystemReason, false},
        {"this account's profile, in capitals", profile, profile, SystemReason, false},
        // Not judged: making the directory fails, as before.
        {"below a plain file", base + "file\\Wavelo\\", "", "", false},
        {"on a drive that does not exist", "Q:\\KRD\\Wavelo\\", "", "", false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const std::map<std::string, std::string> before = TreeSnapshot(base);
        const bool accepted = c.refusedAt.empty();
        const std::string traced = accepted ? "" : Refused(c.refusedAt, c.reason);
        TraceCapture capture;
        DirectoryRefusal refusal = {"", ""};
        CHECK(JudgeInstallationDirectory(c.directory.c_str(), &refusal) == accepted);
        CHECK(std::string(refusal.folder) == c.refusedAt);
        CHECK(std::string(refusal.reason) == c.reason);
        CHECK(capture.Stop() == traced);
        // Before anything is written: judged as well, and an existing folder already restricted.
        TraceCapture secured;
        CHECK(SecureInstallationDirectory(c.directory.c_str(), &refusal) == accepted);
        CHECK(secured.Stop() == traced);
        CHECK(TreeSnapshot(base) == before);

        // Where the files go, judged again, held and entered: what the run makes there is
        // removed by its caller.
        TraceCapture prepared;
        char top[MAX_PATH] = "unchanged";
        HANDLE held = NULL;
        CHECK((PrepareInstallationDirectory(c.directory.c_str(), top, sizeof top, &held) != 0) == c.made);
        CHECK(prepared.Stop() == traced);
        CHECK(std::string(top) == (c.directory == base + "new\\Wavelo\\" ? base + "new\\" : ""));
        CHECK((held != INVALID_HANDLE_VALUE) == c.made);
        char current[MAX_PATH] = "";
        GetCurrentDirectoryA(sizeof current, current);
        if (c.made)
            CHECK(std::string(current) + "\\" == c.directory);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        SetCurrentDirectoryA("C:\\");
        RemoveTree(base + "new");
        CHECK(TreeSnapshot(base) == before);
    }
    RemoveTree(base);
}

TEST_CASE("a folder that another account puts in the directory's place after the judgement is refused where it is made")
{
    const std::string base = MakeTempDir("swapped");
    REQUIRE(CreateDirectoryA((base + "theirs").c_str(), NULL));
    const std::string directory = base + "Wavelo\\";
    DirectoryRefusal refusal;
    REQUIRE(JudgeInstallationDirectory(directory.c_str(), &refusal));
    REQUIRE(MakeUnixLink(base + "Wavelo", base + "theirs"));
    TraceCapture capture;
    char top[MAX_PATH];
    HANDLE held = NULL;
    CHECK_FALSE(PrepareInstallationDirectory(directory.c_str(), top, sizeof top, &held));
    CHECK(held == INVALID_HANDLE_VALUE);
    CHECK(std::string(top).empty());
    CHECK(capture.Stop() == Refused(directory, LinkReason));
    CHECK(DirectoryListing(base + "theirs\\").empty());
    RemoveTree(base);
}

TEST_CASE("child: what another account plants as the directory is made" * doctest::skip())
{
    const std::string base = ChildBase();
    realCreateDirectory = (BOOL(WINAPI*)(LPCSTR, LPSECURITY_ATTRIBUTES))ReplaceImport(
        "kernel32.dll", "CreateDirectoryA", (void*)CreateDirectoryAfterPlant);
    REQUIRE((void*)realCreateDirectory != nullptr);
    plantTarget = base + "theirs";
    struct Case {
        const char* name;
        std::string directory;
        std::string plantedAt;  // the folder the run is about to make
        Plant plant;
        const char* reason;
    };
    const Case cases[] = {
        {"a link as the directory", base + "one\\", base + "one\\", PLANT_LINK, LinkReason},
        {"a folder open to others as the directory", base + "two\\", base + "two\\", PLANT_OPEN_FOLDER, DeleteReason},
        {"a link as a new folder above it", base + "three\\Wavelo\\", base + "three\\", PLANT_LINK, LinkReason},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        plantAt = c.plantedAt;
        plantKind = c.plant;
        TraceCapture capture;
        char top[MAX_PATH];
        HANDLE held = NULL;
        // Never followed: refused, and the run made nothing in it.
        CHECK_FALSE(PrepareInstallationDirectory(c.directory.c_str(), top, sizeof top, &held));
        CHECK(plantAt.empty());
        CHECK(held == INVALID_HANDLE_VALUE);
        CHECK(std::string(top).empty());
        CHECK(capture.Stop() == Refused(c.plantedAt, c.reason));
        CHECK(DirectoryListing(base + "theirs\\").empty());
        CHECK(DirectoryListing(c.plantedAt).empty());
    }
}

TEST_CASE("child: the directory's name leads to another folder as it is entered" * doctest::skip())
{
    const std::string base = ChildBase();
    realSetCurrentDirectory =
        (BOOL(WINAPI*)(LPCSTR))ReplaceImport("kernel32.dll", "SetCurrentDirectoryA", (void*)EnterAnother);
    REQUIRE((void*)realSetCurrentDirectory != nullptr);
    enterAt = base + "Wavelo\\";
    enteredInstead = base + "theirs\\";
    TraceCapture capture;
    char top[MAX_PATH];
    HANDLE held = NULL;
    CHECK_FALSE(PrepareInstallationDirectory(enterAt.c_str(), top, sizeof top, &held));
    CHECK(held == INVALID_HANDLE_VALUE);
    CHECK(std::string(top) == enterAt);  // made, for the caller to remove
    CHECK(capture.Stop() == Refused(enterAt, EnteredReason));
}

TEST_CASE("what another account plants between the judgement and the making is refused, never followed")
{
    for (const char* child : {"child: what another account plants as the directory is made",
                              "child: the directory's name leads to another folder as it is entered"}) {
        CAPTURE(std::string(child));
        const std::string base = MakeTempDir("race");
        REQUIRE(CreateDirectoryA((base + "theirs").c_str(), NULL));
        CHECK(FailureInChild(child, base) == "");
        CHECK(DirectoryListing(base + "theirs\\").empty());
        RemoveTree(base);
    }
}

TEST_CASE("child: junctions that pass for mounted volumes" * doctest::skip())
{
    // A link that stands for a junction or a mount point, whatever it leads to in Wine: the
    // reparse data it shows decides.
    const std::string base = ChildBase();
    REQUIRE(CreateDirectoryA((base + "volume").c_str(), NULL));
    REQUIRE(CreateDirectoryA((base + "volume\\logs").c_str(), NULL));
    REQUIRE(MakeUnixLink(base + "mount", base + "volume"));
    realDeviceIoControl = (BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED))
        ReplaceImport("kernel32.dll", "DeviceIoControl", (void*)ReparseDataOfLinks);
    REQUIRE((void*)realDeviceIoControl != nullptr);
    const std::string guid = "{0c6e8a3d-5b41-11ee-9f2a-806e6f6e6963}";
    const std::string root = "\\??\\Volume" + guid + "\\";
    std::string beyond = MountPointData(root);
    PutWord(&beyond, 10, 2 * (unsigned)root.size() + 2);  // one character more than there is
    std::string outside = MountPointData(root);
    PutWord(&outside, 8, 0x7ff0);
    std::string cut = MountPointData(root);
    cut.resize(cut.size() - 10);  // fewer bytes than the buffer says it holds
    std::string odd = MountPointData(root);
    PutWord(&odd, 8, 1);
    struct Case {
        const char* name;
        std::string data;
        bool mount;
    };
    const Case cases[] = {
        {"a volume's root", MountPointData(root), true},
        {"a volume's root in capitals, its name shown", MountPointData("\\??\\Volume{0C6E8A3D-5B41-11EE-9F2A-806E6F6E6963}\\", "D:\\"), true},
        {"a path on a volume", MountPointData(root + "Users\\x"), false},
        {"a drive's path", MountPointData("\\??\\C:\\Users\\x"), false},
        {"a drive's root", MountPointData("\\??\\C:\\"), false},
        {"a volume without its root's backslash", MountPointData("\\??\\Volume" + guid), false},
        {"a GUID without its closing brace", MountPointData("\\??\\Volume{0c6e8a3d-5b41-11ee-9f2a-806e6f6e6963\\\\"), false},
        {"a GUID of another shape", MountPointData("\\??\\Volume{0c6e8a3d5-b41-11ee-9f2a-806e6f6e6963}\\"), false},
        {"a GUID that is no number", MountPointData("\\??\\Volume{0c6e8a3d-5b41-11ee-9f2a-806e6f6e696g}\\"), false},
        {"a symbolic link to a volume's root", MountPointData(root, "", IO_REPARSE_TAG_SYMLINK), false},
        {"a target longer than the buffer", beyond, false},
        {"a target outside the buffer", outside, false},
        {"a buffer cut short", cut, false},
        {"a target at an odd offset", odd, false},
        {"a buffer too large to read", MountPointData(root, std::string(600, 'x')), false},
        {"no reparse data", "", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        reparseData = c.data;
        CHECK(LookAtPath((base + "mount").c_str()) == (c.mount ? PATH_MOUNT_POINT : PATH_LINK));
        // As the directory: a volume's root, or a link.
        DirectoryRefusal refusal;
        TraceCapture judged;
        CHECK_FALSE(JudgeInstallationDirectory((base + "mount\\").c_str(), &refusal));
        CHECK(judged.Stop() == Refused(base + "mount\\", c.mount ? SystemReason : LinkReason));
        // Above it: made there and entered through a mounted volume; refused through a link.
        TraceCapture prepared;
        char top[MAX_PATH];
        HANDLE held = NULL;
        CHECK((PrepareInstallationDirectory((base + "mount\\Wavelo\\").c_str(), top, sizeof top, &held) != 0) ==
              c.mount);
        CHECK(prepared.Stop() == (c.mount ? "" : Refused(base + "mount\\", LinkReason)));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        CHECK(SetCurrentDirectoryA(base.c_str()));
        CHECK(FileExists(base + "volume\\Wavelo") == c.mount);
        RemoveDirectoryA((base + "volume\\Wavelo").c_str());
        // Above a log's folder: the log created through a mounted volume, never through a link.
        const std::string log = "case" + std::to_string(++number) + ".log";
        CHECK(OpenTraceLog((base + "mount\\logs\\" + log).c_str()) == (c.mount ? 1 : 0));
        CHECK(FileExists(base + "volume\\logs\\" + log) == c.mount);
    }
}

TEST_CASE("a junction passes for a mounted volume only when it leads to a volume's root, nothing after it")
{
    const std::string base = MakeTempDir("mounts");
    CHECK(FailureInChild("child: junctions that pass for mounted volumes", base) == "");
    RemoveTree(base);
}

TEST_CASE("child: the log's folders are looked at from the root down" * doctest::skip())
{
    // A link above the log's folder, gone by the time the log's folder is looked at: a walk
    // from the log's folder up would find only plain folders above it.
    const std::string base = ChildBase();
    REQUIRE(CreateDirectoryA((base + "real").c_str(), NULL));
    REQUIRE(CreateDirectoryA((base + "real\\deep").c_str(), NULL));
    REQUIRE(MakeUnixLink(base + "up", base + "real"));
    static std::string swapAt;
    swapAt = base + "up\\deep";
    static decltype(&CreateFileA) realCreateFile;
    struct Swap {
        static HANDLE WINAPI OpenThenReplaceLink(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                                 DWORD disposition, DWORD flags, HANDLE templateFile)
        {
            HANDLE file = realCreateFile(name, access, share, security, disposition, flags, templateFile);
            if (!swapAt.empty() && lstrcmpiA(name, swapAt.c_str()) == 0) {
                std::string up = swapAt.substr(0, swapAt.size() - 5);
                swapAt.clear();
                std::string unixUp = UnixPathOf(up);
                const char* unlink[] = {"/bin/rm", unixUp.c_str(), nullptr};
                REQUIRE(RunUnixProgram(unlink));
                REQUIRE(CreateDirectoryA(up.c_str(), NULL));
                REQUIRE(CreateDirectoryA((up + "\\deep").c_str(), NULL));
            }
            return file;
        }
    };
    ImportReplaced createFile("kernel32.dll", "CreateFileA", (void*)&Swap::OpenThenReplaceLink);
    realCreateFile = (decltype(realCreateFile))createFile.Real();
    REQUIRE((void*)realCreateFile != nullptr);
    CHECK(OpenTraceLog((base + "up\\deep\\setup.log").c_str()) == 0);
    CHECK_FALSE(swapAt.empty());  // the link was seen before the folder below it was opened
    CHECK(DirectoryListing(base + "real\\deep\\").empty());
}

TEST_CASE("the log's folder is held only once every folder above it has been looked at, from the root down")
{
    const std::string base = MakeTempDir("logdown");
    CHECK(FailureInChild("child: the log's folders are looked at from the root down", base) == "");
    RemoveTree(base);
}

TEST_CASE("child: what Wine cannot show of a folder's protection" * doctest::skip())
{
    const std::string base = ChildBase();
    REQUIRE(CreateDirectoryA((base + "existing").c_str(), NULL));
    struct Case {
        const char* name;
        const char* dll;
        const char* function;
        void* replacement;
        void** real;
        std::string directory;
        std::string refusedAt;
        const char* reason;
    };
    const Case cases[] = {
        {"a drive that keeps no access lists", "kernel32.dll", "GetVolumeInformationA", (void*)VolumeWithoutAccessLists,
         (void**)&realVolumeInformation, base + "Wavelo\\", "C:\\", "its drive keeps no access lists"},
        {"a folder above that lets others delete what it holds", "advapi32.dll", "GetSecurityInfo",
         (void*)UsersDeleteChildren, nullptr, base + "existing\\", base, DeleteChildReason},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        ImportReplaced hook(c.dll, c.function, c.replacement);
        REQUIRE(hook.Real() != nullptr);
        if (c.real)
            *c.real = hook.Real();
        TraceCapture capture;
        DirectoryRefusal refusal;
        CHECK_FALSE(SecureInstallationDirectory(c.directory.c_str(), &refusal));
        CHECK(std::string(refusal.folder) == c.refusedAt);
        CHECK(capture.Stop() == Refused(c.refusedAt, c.reason));
    }
}

TEST_CASE("a drive that keeps no access lists, or a folder above that lets others delete what it holds, is refused")
{
    const std::string base = MakeTempDir("unseen");
    CHECK(FailureInChild("child: what Wine cannot show of a folder's protection", base) == "");
    CHECK(DirectoryListing(base) == std::set<std::string>{"child.log", "existing"});
    RemoveTree(base);
}
