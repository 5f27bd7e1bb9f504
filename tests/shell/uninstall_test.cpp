// RegisterUninstall against the prefix's real Uninstall key.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "shell/integration.h"
#include "shell/shell_test_support.h"
#include "support/message_box_answerer.h"

namespace {
const char DefaultDir[] = "C:\\Program Files\\KRD\\Wavelo\\";

void DeleteEntry()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, UninstallEntryPath);
}

// Starts and ends each test without the entry, whatever an earlier run left.
struct EntryCleanup {
    EntryCleanup() { DeleteEntry(); }
    ~EntryCleanup() { DeleteEntry(); }
};

std::string EntryString(const char* name)
{
    RegValue value = ReadValue(HKEY_LOCAL_MACHINE, UninstallEntryPath, name);
    CHECK(value.type == REG_SZ);
    return value.bytes;
}

// "C:\" followed by a directory name, length characters in all with the final backslash.
std::string DirOfLength(size_t length)
{
    return "C:\\" + std::string(length - 4, 'd') + "\\";
}
}  // namespace

TEST_CASE("RegisterUninstall writes one entry with the quoted cleaner command; a rerun overwrites both values")
{
    EntryCleanup cleanup;
    size_t othersBefore = SubkeyNames(HKEY_LOCAL_MACHINE, UninstallKeyPath).size();
    WriteValue(HKEY_LOCAL_MACHINE, UninstallEntryPath, "DisplayName", REG_SZ, Sz("stale"));
    WriteValue(HKEY_LOCAL_MACHINE, UninstallEntryPath, "UninstallString", REG_SZ, Sz("stale"));

    {
        InstallDirGuard dir("D:\\Elsewhere\\");
        RegisterUninstall();
        CHECK(EntryString("UninstallString") == Sz("\"D:\\Elsewhere\\wvpurge\" -uninstall"));
    }
    InstallDirGuard dir(DefaultDir);
    RegisterUninstall();

    CHECK(SubkeyNames(HKEY_LOCAL_MACHINE, UninstallKeyPath).size() == othersBefore + 1);
    CHECK(ValueNames(HKEY_LOCAL_MACHINE, UninstallEntryPath).size() == 2);
    CHECK(EntryString("DisplayName") == Sz("Korvel Technology Wavelo"));
    CHECK(EntryString("UninstallString") == Sz("\"C:\\Program Files\\KRD\\Wavelo\\wvpurge\" -uninstall"));
}

TEST_CASE("RegisterUninstall writes no entry when the command does not fit a path buffer")
{
    // The quoted command is the directory plus 20 characters; 259 is the most a path holds.
    struct Case {
        size_t dirLength;
        bool written;
    };
    const Case cases[] = {{239, true}, {240, false}, {MAX_PATH - 1, false}};
    for (const Case& c : cases) {
        CAPTURE(c.dirLength);
        EntryCleanup cleanup;
        std::string dir = DirOfLength(c.dirLength);
        InstallDirGuard guard(dir);
        RegisterUninstall();
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, UninstallEntryPath) == c.written);
        if (c.written)
            CHECK(EntryString("UninstallString") == Sz("\"" + dir + "wvpurge\" -uninstall"));
    }
}

TEST_CASE("RegisterUninstall writes nothing when the Uninstall key is missing")
{
    EntryCleanup cleanup;
    std::vector<std::string> others = SubkeyNames(HKEY_LOCAL_MACHINE, UninstallKeyPath);
    if (!others.empty() || !ValueNames(HKEY_LOCAL_MACHINE, UninstallKeyPath).empty()) {
        // Only an empty key can be put back exactly; never destroy the prefix's entries.
        MESSAGE("Uninstall key is not empty in this prefix; missing-key case not run");
        return;
    }
    struct RecreateUninstallKey {
        ~RecreateUninstallKey()
        {
            HKEY key;
            if (RegCreateKeyA(HKEY_LOCAL_MACHINE, UninstallKeyPath, &key) == ERROR_SUCCESS)
                RegCloseKey(key);
        }
    } recreate;
    REQUIRE(RegDeleteKeyA(HKEY_LOCAL_MACHINE, UninstallKeyPath) == ERROR_SUCCESS);

    InstallDirGuard dir(DefaultDir);
    MessageBoxAnswerer boxes;
    RegisterUninstall();
    CHECK_FALSE(KeyExists(HKEY_LOCAL_MACHINE, UninstallKeyPath));
    CHECK(boxes.Seen().empty());
}
