// The walk from the installation directory up to its drive's root, under Wine with plants of
// another account: a Unix link (a junction to Wine) and a folder whose access list grants
// Everyone write (which Wine reads back as the right to delete it and what it holds). The
// judgement before the run, with the protection, and again where the directory is made.
#include <doctest/doctest.h>

#include <windows.h>
#include <string.h>

#include <set>
#include <string>

#include "common/directory_safety.h"
#include "support/child_case.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/unix_plant.h"

namespace {
const char LinkReason[] = "it is a junction or symbolic link, which others may point elsewhere";
const char DeleteReason[] = "other users may delete or rename it, or change its owner or access list";

std::string Refused(const std::string& folder, const char* reason)
{
    return "\nInstallation directory refused, " + folder + ": " + reason + "\n";
}

// Another account's link, planted where the run is about to make the directory: between the
// judgement and the making, as a race would.
std::string plantAt;  // with its trailing backslash, as the run makes folders
std::string plantTarget;
BOOL(WINAPI* realCreateDirectory)(LPCSTR, LPSECURITY_ATTRIBUTES);

BOOL WINAPI CreateDirectoryAfterPlant(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    if (!plantAt.empty() && lstrcmpiA(path, plantAt.c_str()) == 0) {
        plantAt.clear();
        REQUIRE(MakeUnixLink(std::string(path, strlen(path) - 1), plantTarget));
    }
    return realCreateDirectory(path, security);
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
}  // namespace

TEST_CASE("the installation directory and the folders above it: links and folders open to others are refused")
{
    const std::string base = MakeTempDir("safety");
    REQUIRE(CreateDirectoryA((base + "theirs").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "theirs\\keep.txt", "another user's"));
    REQUIRE(MakeUnixLink(base + "link", base + "theirs"));
    REQUIRE(CreateDirectoryA((base + "open").c_str(), NULL));
    REQUIRE(OpenToEveryone(base + "open"));
    REQUIRE(CreateDirectoryA((base + "mine").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "file", "a file, not a folder"));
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

        // Where the files go, judged again: what the run makes there is removed by its caller.
        TraceCapture prepared;
        char top[MAX_PATH] = "unchanged";
        CHECK((PrepareInstallationDirectory(c.directory.c_str(), top, sizeof top) != 0) == c.made);
        CHECK(prepared.Stop() == traced);
        CHECK(std::string(top) == (c.directory == base + "new\\Wavelo\\" ? base + "new\\" : ""));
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
    CHECK_FALSE(PrepareInstallationDirectory(directory.c_str(), top, sizeof top));
    CHECK(std::string(top).empty());
    CHECK(capture.Stop() == Refused(directory, LinkReason));
    CHECK(DirectoryListing(base + "theirs\\").empty());
    RemoveTree(base);
}

TEST_CASE("child: a link planted as the directory is made" * doctest::skip())
{
    char base[MAX_PATH];
    REQUIRE(GetEnvironmentVariableA("WAVELO_SWAP_BASE", base, sizeof base) > 0);
    const std::string directory = std::string(base) + "Wavelo\\";
    plantAt = directory;
    plantTarget = std::string(base) + "theirs";
    realCreateDirectory = (BOOL(WINAPI*)(LPCSTR, LPSECURITY_ATTRIBUTES))ReplaceImport(
        "kernel32.dll", "CreateDirectoryA", (void*)CreateDirectoryAfterPlant);
    REQUIRE((void*)realCreateDirectory != nullptr);
    TraceCapture capture;
    char top[MAX_PATH];
    CHECK_FALSE(PrepareInstallationDirectory(directory.c_str(), top, sizeof top));
    CHECK(plantAt.empty());
    CHECK(std::string(top).empty());
    CHECK(capture.Stop() == Refused(directory, LinkReason));
}

TEST_CASE("a link that another account plants as the directory is made is refused before anything is written")
{
    const std::string base = MakeTempDir("race");
    REQUIRE(CreateDirectoryA((base + "theirs").c_str(), NULL));
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", base.c_str());
    CHECK(RunCaseInChild(ThisProgramPath(), "child: a link planted as the directory is made", base + "child.log") == 0);
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", NULL);
    CHECK(DirectoryListing(base + "theirs\\").empty());
    RemoveTree(base);
}

TEST_CASE("child: a drive that keeps no access lists" * doctest::skip())
{
    char base[MAX_PATH];
    REQUIRE(GetEnvironmentVariableA("WAVELO_SWAP_BASE", base, sizeof base) > 0);
    realVolumeInformation = (BOOL(WINAPI*)(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR, DWORD))ReplaceImport(
        "kernel32.dll", "GetVolumeInformationA", (void*)VolumeWithoutAccessLists);
    REQUIRE((void*)realVolumeInformation != nullptr);
    const std::string directory = std::string(base) + "Wavelo\\";
    TraceCapture capture;
    DirectoryRefusal refusal;
    CHECK_FALSE(SecureInstallationDirectory(directory.c_str(), &refusal));
    CHECK(std::string(refusal.folder) == "C:\\");
    CHECK(capture.Stop() == Refused("C:\\", "its drive keeps no access lists"));
}

TEST_CASE("a drive that keeps no access lists can protect nothing, and is refused")
{
    const std::string base = MakeTempDir("noacls");
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", base.c_str());
    CHECK(RunCaseInChild(ThisProgramPath(), "child: a drive that keeps no access lists", base + "child.log") == 0);
    SetEnvironmentVariableA("WAVELO_SWAP_BASE", NULL);
    CHECK(DirectoryListing(base) == std::set<std::string>{"child.log"});
    RemoveTree(base);
}
