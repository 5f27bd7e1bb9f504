// ANSI paths in a double-byte code page, where the second byte of a character may be 0x5C,
// the backslash's code. Runs with the Japanese code page 932, which Wine takes from the Unix
// locale: ctest gives this test LANG and LC_ALL ja_JP.UTF-8, and each case checks that the
// code page is in effect. (Wine rewrites the prefix's regional settings to follow the locale
// of each process it starts; the next test puts them back by starting.)
#include <doctest/doctest.h>

#include <windows.h>

#include <set>
#include <string>

#include "common/directories.h"
#include "common/paths.h"
#include "e2e/installer_run.h"
#include "payload/manifest.h"
#include "shell/shell_test_support.h"
#include "support/temp_dir.h"

namespace {
// Two characters of code page 932 whose second byte is 0x5C.
const std::string Table = "\x95\x5c";  // U+8868
const std::string So = "\x83\x5c";     // U+30BD

std::wstring Wide(const std::string& text)
{
    wchar_t wide[MAX_PATH] = L"";
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH);
    return wide;
}
}  // namespace

TEST_CASE("the second byte of a character is no trailing backslash")
{
    REQUIRE(GetACP() == 932);
    REQUIRE(Wide(Table + So) == L"\u8868\u30bd");
    struct Case {
        std::string path;
        int endsWithBackslash;
        std::string appended;
    };
    const Case cases[] = {
        {"C:\\Data\\" + Table, 0, "C:\\Data\\" + Table + "\\"},
        {"C:\\Data\\" + Table + "\\", 1, "C:\\Data\\" + Table + "\\"},
        {Table, 0, Table + "\\"},
        {"C:\\" + So + Table, 0, "C:\\" + So + Table + "\\"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CHECK(EndsWithBackslash(c.path.c_str()) == c.endsWithBackslash);
        char buffer[MAX_PATH];
        REQUIRE(CopyPath(buffer, sizeof buffer, c.path.c_str()));
        CHECK(AppendBackslash(buffer, sizeof buffer));
        CHECK(std::string(buffer) == c.appended);
    }
}

TEST_CASE("DirectoryOfPath keeps a character whole")
{
    REQUIRE(GetACP() == 932);
    struct Case {
        std::string path;
        std::string directory;
    };
    const Case cases[] = {
        {".\\" + Table + "\\file.txt", ".\\" + Table + "\\"},
        {".\\" + Table, ".\\"},
        {".\\data" + Table, ".\\"},
        {Table + "file", ""},
        {Table + "\\" + So + "\\x", Table + "\\" + So + "\\"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        char buffer[MAX_PATH];
        REQUIRE(CopyPath(buffer, sizeof buffer, c.path.c_str()));
        DirectoryOfPath(buffer);
        CHECK(std::string(buffer) == c.directory);
    }
}

TEST_CASE("MakeDirectory makes exactly the folders meant")
{
    REQUIRE(GetACP() == 932);
    const std::string base = MakeTempDir("dbcs");
    for (const std::string& tail : {std::string(), std::string("\\")}) {
        CAPTURE(tail);
        CHECK(MakeDirectory((base + Table + "\\" + So + tail).c_str()));
        CHECK(DirectoryListing(base) == std::set<std::string>{Table});
        CHECK(DirectoryListing(base + Table + "\\") == std::set<std::string>{So});
        char top[MAX_PATH];
        CHECK(MakeProtectedDirectory((base + So + Table + tail).c_str(), top, sizeof top));
        CHECK(std::string(top) == base + So + Table + tail);
        CHECK(DirectoryListing(base) == std::set<std::string>{Table, So + Table});
        RemoveTree(base + Table);
        RemoveTree(base + So + Table);
    }
    // The names as the file system holds them, in UTF-16.
    CHECK(MakeDirectory((base + Table).c_str()));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((Wide(base) + L"*").c_str(), &found);
    REQUIRE(search != INVALID_HANDLE_VALUE);
    while (found.cFileName[0] == L'.' && FindNextFileW(search, &found))
        ;
    FindClose(search);
    CHECK(std::wstring(found.cFileName) == L"\u8868");
    RemoveTree(base);
}

// Port names with a superscript digit are refused in the bytes of the code page in effect
// (manifest_test, in 1252); here 0xB9 is the katakana U+FF79 and names no port.
TEST_CASE("the manifest parser reads port names in the code page in effect")
{
    REQUIRE(GetACP() == 932);
    const std::string text = "# WAVELO RELEASE Z92 \r\n00 1 21 00000000 \".\\COM\xb9.txt\"\r\n";
    int count = 0;
    ManifestEntry** list = ReadManifestEntries(text.data(), (int)text.size(), &count);
    REQUIRE(list != nullptr);
    CHECK(count == 1);
    FreeManifest(list);
}

TEST_CASE("an installation into a folder whose name ends in such a character")
{
    REQUIRE(GetACP() == 932);
    const std::string scratch = MakeTempDir("dbcs-install");
    const std::string target = scratch + "Data\\" + Table;  // typed without a backslash
    InstallerRun run;
    REQUIRE(run.Start());
    run.Install(target);
    CHECK(run.AnswerBox("Question", IDCANCEL));
    CHECK(run.Finish() == 0);
    CHECK(run.Trace().find("Bad CRC") == std::string::npos);
    CHECK(FileExists(target + "\\wavelo.exe"));
    CHECK(DirectoryListing(scratch + "Data\\") == std::set<std::string>{Table});
    RegValue desktop = ReadValue(HKEY_CURRENT_USER, ShellFoldersPath, "Desktop");
    REQUIRE(desktop.present);
    LinkContents link = ReadShellLink(std::string(desktop.bytes.c_str()) + "\\Shortcut to Wavelo.lnk");
    CHECK(link.loaded);
    CHECK(link.target == target + "\\wavelo.exe");
    RegValue uninstall = ReadValue(HKEY_LOCAL_MACHINE, UninstallEntryPath, "UninstallString");
    CHECK(std::string(uninstall.bytes.c_str()) == "\"" + target + "\\wvpurge\" -uninstall");
    // The application was started from the installation directory; let it finish first.
    for (int i = 0; i < 400 && !FileExists(target + "\\wavelo-started.txt"); i++)
        Sleep(25);
    CHECK(FileExists(target + "\\wavelo-started.txt"));
    RemoveInstallationTraces();
    RemoveTree(run.workDir);
    RemoveTree(scratch);
}
