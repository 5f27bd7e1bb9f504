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
    REQUIRE(CreateDirectoryA((base + "folder\\below").c_str(), NULL));
    REQUIRE(WriteFileBytes(base + "file.txt", "a file"));
    REQUIRE(MakeUnixLink(base + "link", base + "folder"));
    REQUIRE(MakeUnixLink(base + "dangling", base + "nowhere"));
    struct Case {
        const char* name;
        PathKind kind;
        bool pinned;
        bool pinnedWithoutLinks;  // no link on the way to it either
    };
    const Case cases[] = {
        {"folder", PATH_FOLDER, true, true},
        {"folder\\", PATH_FOLDER, true, true},
        {"folder\\below", PATH_FOLDER, true, true},
        {"file.txt", PATH_FILE, false, false},
        {"absent", PATH_ABSENT, false, false},
        {"absent\\below", PATH_ABSENT, false, false},
        {"link", PATH_LINK, false, false},
        {"link\\", PATH_LINK, false, false},
        {"link\\below", PATH_FOLDER, true, false},
        {"link\\below\\", PATH_FOLDER, true, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        std::string path = base + c.name;
        CHECK(LookAtPath(path.c_str()) == c.kind);
        HANDLE pin = PinFolder(path.c_str());
        CHECK((pin != INVALID_HANDLE_VALUE) == c.pinned);
        if (pin != INVALID_HANDLE_VALUE)
            CloseHandle(pin);
        pin = PinFolderWithoutLinks(path.c_str());
        CHECK((pin != INVALID_HANDLE_VALUE) == c.pinnedWithoutLinks);
        if (pin != INVALID_HANDLE_VALUE)
            CloseHandle(pin);
    }
    // A drive's root has nothing above it; a path without a root is refused.
    for (const char* root : {"C:\\", "C:\\windows"}) {
        CAPTURE(std::string(root));
        HANDLE pin = PinFolderWithoutLinks(root);
        CHECK(pin != INVALID_HANDLE_VALUE);
        if (pin != INVALID_HANDLE_VALUE)
            CloseHandle(pin);
    }
    CHECK(PinFolderWithoutLinks("folder") == INVALID_HANDLE_VALUE);
    RemoveTree(base);
}
