// Bounded path joins, the trailing backslash and a path's directory, in the single-byte code
// page of the test prefix (the double-byte cases run in dbcs_test).
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "common/paths.h"

TEST_CASE("a backslash is appended only where the path lacks one, and only where it fits")
{
    struct Case {
        std::string path;
        int endsWithBackslash;
        int appended;
        std::string after;
    };
    const std::string longest(MAX_PATH - 2, 'd');  // room for the backslash and the terminator
    const Case cases[] = {
        {"C:\\Data", 0, 1, "C:\\Data\\"},
        {"C:\\Data\\", 1, 1, "C:\\Data\\"},
        {"", 0, 1, "\\"},
        {"C:", 0, 1, "C:\\"},
        {"M\xfcller\\", 1, 1, "M\xfcller\\"},
        {longest, 0, 1, longest + "\\"},
        {longest + "d", 0, 0, ""},
        {longest + "\\", 1, 1, longest + "\\"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.path);
        CHECK(EndsWithBackslash(c.path.c_str()) == c.endsWithBackslash);
        char buffer[MAX_PATH];
        REQUIRE(CopyPath(buffer, sizeof buffer, c.path.c_str()));
        CHECK(AppendBackslash(buffer, sizeof buffer) == c.appended);
        CHECK(std::string(buffer) == c.after);
    }
}

TEST_CASE("a path's root is a drive's or a share's, with its backslash")
{
    struct Case {
        const char* path;
        int length;
    };
    const Case cases[] = {
        {"C:\\", 3},
        {"C:\\Data\\Logs", 3},
        {"\\\\server\\share\\", 15},
        {"\\\\server\\share\\Logs\\setup.log", 15},
        {"\\\\?\\C:\\Data", 7},
        {"\\\\server\\share", 0},  // a share's root names it with its backslash
        {"\\\\server", 0},
        {"\\\\\\share\\", 0},
        {"C:Data", 0},
        {"\\Data", 0},
        {"Data\\Logs", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.path));
        CHECK(RootLength(c.path) == c.length);
    }
}

TEST_CASE("a path's directory is what stands before its last backslash or colon")
{
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {{".\\driver\\setup.exe", ".\\driver\\"}, {".\\readme.txt", ".\\"}, {"plain", ""},
                          {"C:file", "C:"}, {"\\x", ""}, {"a\\", "a\\"}};
    for (const Case& c : cases) {
        char buffer[MAX_PATH];
        lstrcpynA(buffer, c.path, MAX_PATH);
        DirectoryOfPath(buffer);
        CHECK(std::string(buffer) == c.directory);
    }
}
