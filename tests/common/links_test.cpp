// What stands at a path, looked at without following it: a Unix symbolic link to a folder is
// what Wine shows as a junction, and it is never taken for the folder it leads to.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "common/links.h"
#include "support/temp_dir.h"
#include "support/unix_plant.h"

TEST_CASE("a path is looked at, and a folder pinned, only as what stands there itself")
{
    std::string base = MakeTempDir("links");
    REQUIRE(CreateDirectoryA((base + "folder").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "file.txt", "a file"));
    REQUIRE(MakeUnixLink(base + "link", base + "folder"));
    REQUIRE(MakeUnixLink(base + "dangling", base + "nowhere"));
    struct Case {
        const char* name;
        PathKind kind;
        bool pinned;
    };
    const Case cases[] = {
        {"folder", PATH_FOLDER, true},     {"file.txt", PATH_FILE, false}, {"absent", PATH_ABSENT, false},
        {"absent\\below", PATH_ABSENT, false}, {"link", PATH_LINK, false}, {"link\\", PATH_LINK, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        std::string path = base + c.name;
        CHECK(LookAtPath(path.c_str()) == c.kind);
        HANDLE pin = PinFolder(path.c_str());
        CHECK((pin != INVALID_HANDLE_VALUE) == c.pinned);
        if (pin != INVALID_HANDLE_VALUE)
            CloseHandle(pin);
    }
    RemoveTree(base);
}
