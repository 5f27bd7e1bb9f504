// OpenRegKey, WriteRegString and FindRegValue against Wine's registry, in keys of the test's own.
#include <doctest/doctest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/registry.h"
#include "shell/shell_test_support.h"

namespace {
const char TestKeyPath[] = "Software\\WaveloTests\\Registry";
const char MissingKeyPath[] = "Software\\WaveloTests\\Registry\\Missing";

// A fresh, empty key for one test; removed again afterwards.
struct TestKey {
    HKEY key = NULL;
    TestKey()
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, TestKeyPath);
        REQUIRE(RegCreateKeyA(HKEY_CURRENT_USER, TestKeyPath, &key) == ERROR_SUCCESS);
    }
    ~TestKey()
    {
        RegCloseKey(key);
        RegDeleteKeyA(HKEY_CURRENT_USER, TestKeyPath);
    }
};
}  // namespace

TEST_CASE("OpenRegKey opens an existing key and never creates one")
{
    TestKey fresh;
    HKEY key = (HKEY)1;
    CHECK(OpenRegKey(HKEY_CURRENT_USER, TestKeyPath, KEY_READ, &key) == 1);
    CHECK(key != NULL);
    RegCloseKey(key);

    key = (HKEY)1;
    CHECK(OpenRegKey(HKEY_CURRENT_USER, MissingKeyPath, KEY_ALL_ACCESS, &key) == 0);
    CHECK(key == NULL);
    CHECK_FALSE(KeyExists(HKEY_CURRENT_USER, MissingKeyPath));
}

TEST_CASE("WriteRegString sets a REG_SZ with its terminator, and only in an existing key")
{
    TestKey fresh;
    CHECK(WriteRegString(HKEY_CURRENT_USER, TestKeyPath, "Text", "first") == 1);
    CHECK(WriteRegString(HKEY_CURRENT_USER, TestKeyPath, "Text", "second one") == 1);
    RegValue value = ReadValue(HKEY_CURRENT_USER, TestKeyPath, "Text");
    CHECK(value.type == REG_SZ);
    CHECK(value.bytes == Sz("second one"));

    CHECK(WriteRegString(HKEY_CURRENT_USER, MissingKeyPath, "Text", "lost") == 0);
    CHECK_FALSE(KeyExists(HKEY_CURRENT_USER, MissingKeyPath));
}

TEST_CASE("FindRegValue looks a value up by its exact name")
{
    const std::string found = "C:\\Desk";
    const std::string chars199(199, 'y'), chars200(200, 'y');
    const std::string longData = Sz(std::string(300, 'x'));
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, std::string>> values;  // in enumeration order
        bool found;
        std::string data;
    };
    const Case cases[] = {
        {"the only value", {{"Desktop", Sz(found)}}, true, found},
        {"among others", {{"Cache", Sz("c")}, {"Desktop", Sz(found)}, {"Fonts", Sz("f")}}, true, found},
        {"long data before it", {{"Alpha", longData}, {"Desktop", Sz(found)}}, true, found},
        {"long name before it", {{std::string(200, 'A'), Sz("a")}, {"Desktop", Sz(found)}}, true, found},
        {"name of 199 before it", {{std::string(199, 'A'), Sz("a")}, {"Desktop", Sz(found)}}, true, found},
        {"long value after it", {{"Desktop", Sz(found)}, {"Zeta", longData}}, true, found},
        {"199 characters fill the buffer", {{"Desktop", Sz(chars199)}}, true, chars199},
        {"199 characters unterminated", {{"Desktop", chars199}}, true, chars199},
        {"200 characters do not fit", {{"Alpha", Sz("a")}, {"Desktop", Sz(chars200)}}, false, ""},
        {"200 characters unterminated", {{"Desktop", chars200}}, false, ""},
        {"name differs in case", {{"desktop", Sz(found)}}, false, ""},
        {"name is longer", {{"Desktop2", Sz(found)}}, false, ""},
        {"other names only", {{"Alpha", longData}, {"Zeta", Sz("z")}}, false, ""},
        {"empty key", {}, false, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.title);
        TestKey fresh;
        std::vector<std::string> order;
        for (const auto& value : c.values) {
            WriteValue(HKEY_CURRENT_USER, TestKeyPath, value.first.c_str(), REG_SZ, value.second);
            order.push_back(value.first);
        }
        // Wine enumerates values sorted by name, not in creation order: the case must
        // really put its values in the order it names.
        REQUIRE(ValueNames(fresh.key) == order);
        char data[REG_VALUE_BUFFER + 60];
        memset(data, '#', sizeof data);
        CHECK(FindRegValue(fresh.key, "Desktop", data) == (c.found ? 1 : 0));
        CHECK(std::string(data) == c.data);
        CHECK(data[REG_VALUE_BUFFER] == '#');  // nothing written past the buffer the caller promised
    }
}

TEST_CASE("FindRegValue ends the search on any other enumeration error")
{
    char data[REG_VALUE_BUFFER] = "untouched";
    CHECK(FindRegValue(NULL, "Desktop", data) == 0);
    CHECK(std::string(data) == "");
}
