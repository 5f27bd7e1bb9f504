// Nukekey against Wine's real registry: fixture trees under HKLM, removed again afterwards.
#include <doctest/doctest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/cleanup.h"
#include "driver/key_dacl.h"
#include "support/registry_helpers.h"
#include "subject_in_child.h"

namespace {

const char TEST_ROOT[] = "Software\\WaveloTest";
const char FIXTURE[] = "Software\\WaveloTest\\Nukekey";

bool CreateKey(const std::string& path)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL))
        return false;
    RegCloseKey(key);
    return true;
}

// A key that may not be read is still there.
bool KeyPresent(const std::string& path)
{
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (result == ERROR_SUCCESS)
        RegCloseKey(key);
    return result != ERROR_FILE_NOT_FOUND;
}

// Builds the fixture tree on construction and removes whatever is left of it afterwards.
struct Fixture {
    explicit Fixture(const std::vector<std::string>& relativePaths)
    {
        DeleteKeyTree(HKEY_LOCAL_MACHINE, FIXTURE);
        for (const std::string& path : relativePaths)
            REQUIRE(CreateKey(Path(path)));
    }
    ~Fixture()
    {
        DeleteKeyTree(HKEY_LOCAL_MACHINE, FIXTURE);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, TEST_ROOT);  // only when no other test's keys are in it
    }
    static std::string Path(const std::string& relative)
    {
        return relative.empty() ? std::string(FIXTURE) : std::string(FIXTURE) + "\\" + relative;
    }
};

std::string Repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

}  // namespace

TEST_CASE("Nukekey deletes a key without subkeys silently")
{
    Fixture fixture({"leaf"});
    SubjectRun run = RunSubject("Nukekey", Fixture::Path("leaf"));
    CHECK(run.result == 1);
    CHECK(run.trace == "");
    CHECK_FALSE(KeyPresent(Fixture::Path("leaf")));
    CHECK(KeyPresent(Fixture::Path("")));
}

TEST_CASE("Nukekey removes a tree three levels deep and nothing beside it")
{
    Fixture fixture({"tree\\a\\a1\\a11", "tree\\a\\a2", "tree\\b\\b1\\b11", "tree\\b\\b1\\b12", "tree\\c",
                     "sibling\\s1"});
    SubjectRun run = RunSubject("Nukekey", Fixture::Path("tree"));
    CHECK(run.result == 1);
    CHECK(run.trace == "");
    CHECK_FALSE(KeyPresent(Fixture::Path("tree")));
    CHECK(KeyPresent(Fixture::Path("sibling\\s1")));
}

TEST_CASE("Nukekey takes a path of several components relative to an open parent")
{
    Fixture fixture({"outer\\inner\\leaf", "outer\\other"});
    SubjectRun run = RunSubject("Nukekey", "outer\\inner", Fixture::Path(""));
    CHECK(run.result == 1);
    CHECK(run.trace == "");
    CHECK_FALSE(KeyPresent(Fixture::Path("outer\\inner")));
    CHECK(KeyPresent(Fixture::Path("outer\\other")));
}

TEST_CASE("Nukekey counts an absent key as removed and says nothing")
{
    Fixture fixture({});
    for (const char* path : {"absent", "absent\\below\\deeper"}) {
        CAPTURE(path);
        SubjectRun run = RunSubject("Nukekey", Fixture::Path(path));
        CHECK(run.result == 1);
        CHECK(run.trace == "");
    }
}

TEST_CASE("Nukekey counts a starting key it cannot read as absent")
{
    Fixture fixture({"locked\\child"});
    UnreadableKey locked(Fixture::Path("locked"));
    SubjectRun run = RunSubject("Nukekey", Fixture::Path("locked"));
    CHECK(run.result == 1);
    CHECK(run.trace == "");
}

// Wine lists subkeys in name order, so "a" is removed before the walk reaches "m", and within
// "m" the entry "m1" before the failing one; "mz" and "z" come after it and are never reached.
TEST_CASE("a failing subkey leaves itself and its ancestors while siblings removed before it stay removed")
{
    struct Case {
        const char* what;
        std::string failing;  // below "top\m"
        bool unreadable;      // else the name alone makes the walk fail
        const char* trace;
    };
    const Case cases[] = {
        {"a subkey that cannot be read", "mm", true, "Nukekey #4 err\nNukekey #4 err\n"},
        {"a subkey deeper down that cannot be read", "mm\\deep", true,
         "Nukekey #4 err\nNukekey #4 err\nNukekey #4 err\n"},
        {"a subkey name of 220 characters", "mm" + std::string(218, 'x'), false,
         "Nukekey #3 err 0xea\nNukekey #4 err\n"},
        {"a subkey name of exactly 200 characters", "mm" + std::string(198, 'x'), false,
         "Nukekey #3 err 0xea\nNukekey #4 err\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        std::string failing = "top\\m\\" + c.failing;
        Fixture fixture({"top\\a\\a1\\a11", "top\\m\\m1\\m11", failing + "\\below", "top\\m\\mz", "top\\z"});
        std::unique_ptr<UnreadableKey> lock;
        if (c.unreadable)
            lock.reset(new UnreadableKey(Fixture::Path(failing)));

        SubjectRun run = RunSubject("Nukekey", Fixture::Path("top"));

        CHECK(run.result == 0);

        CHECK(run.trace == c.trace);

        CHECK_FALSE(KeyPresent(Fixture::Path("top\\a")));
        CHECK_FALSE(KeyPresent(Fixture::Path("top\\m\\m1")));
        CHECK(KeyPresent(Fixture::Path(failing + "\\below")));
        CHECK(KeyPresent(Fixture::Path("top\\m\\mz")));
        CHECK(KeyPresent(Fixture::Path("top\\z")));
    }
}

TEST_CASE("a subkey name of 199 characters is removed like any other")
{
    std::string name(199, 'n');
    Fixture fixture({"top\\" + name + "\\child"});
    SubjectRun run = RunSubject("Nukekey", Fixture::Path("top"));
    CHECK(run.result == 1);
    CHECK(run.trace == "");
    CHECK_FALSE(KeyPresent(Fixture::Path("top")));
}

// A registry link that points back at its own parent makes the tree look endlessly deep.
TEST_CASE("a symbolic link back into the tree ends the walk instead of recursing without end")
{
    Fixture fixture({"cycle\\a"});
    HKEY link;
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Fixture::Path("cycle\\loop").c_str(), 0, NULL,
                            REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, NULL, &link, NULL) == 0);
    const wchar_t target[] = L"\\Registry\\Machine\\Software\\WaveloTest\\Nukekey\\cycle";
    REQUIRE(RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, (const BYTE*)target,
                           sizeof target - sizeof(wchar_t)) == 0);
    RegCloseKey(link);

    SubjectRun run = RunSubject("Nukekey", Fixture::Path("cycle"));
    int result = run.result;
    std::string text = run.trace;

    // The link itself goes first, so that the teardown does not follow it.
    typedef LONG(WINAPI * NtDeleteKeyFunction)(HANDLE);
    NtDeleteKeyFunction deleteKey =
        (NtDeleteKeyFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll"), "NtDeleteKey");
    REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, Fixture::Path("cycle\\loop").c_str(), REG_OPTION_OPEN_LINK,
                          DELETE, &link) == 0);
    CHECK(deleteKey(link) == 0);
    RegCloseKey(link);

    CHECK(result == 0);
    // One line for each of the 512 levels the registry allows, and one for the starting key.
    CHECK(text == Repeated("Nukekey #4 err\n", 513));
    CHECK_FALSE(KeyPresent(Fixture::Path("cycle\\a")));  // reached before the link, at the first level
    CHECK(KeyPresent(Fixture::Path("cycle")));
}
