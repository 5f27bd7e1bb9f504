// The protected folder security: the descriptor itself, read as SDDL in-process, and its use
// for the topmost folder that MakeProtectedDirectory creates. Wine keeps no DACL as set (see
// support/folder_acl.h), so under Wine a folder shows only whether it was given the descriptor.
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
#include <stdio.h>

#include <set>
#include <string>

#include "common/directories.h"
#include "common/folder_security.h"
#include "support/folder_acl.h"
#include "support/temp_dir.h"

namespace {
std::string Sddl(PSECURITY_DESCRIPTOR descriptor)
{
    char* text = NULL;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                                                 GROUP_SECURITY_INFORMATION,
                                                             &text, NULL))
        sddl = text;
    LocalFree(text);
    return sddl;
}
}  // namespace

TEST_CASE("the descriptor: SYSTEM and Administrators full control, Users read and execute, inherited, protected")
{
    PSECURITY_DESCRIPTOR descriptor = NewProtectedFolderSecurity();
    REQUIRE(descriptor != nullptr);
    // P: protected; OICI: inherited by folders and files; FA: FILE_ALL_ACCESS. No owner and no
    // group: the creator's defaults apply. No entry for Everyone or authenticated users.
    char readAndExecute[16];
    snprintf(readAndExecute, sizeof readAndExecute, "0x%lx", (unsigned long)(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    CHECK(Sddl(descriptor) == std::string("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;") + readAndExecute + ";;;BU)");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    REQUIRE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    CHECK((control & SE_DACL_PROTECTED) != 0);
    CHECK((control & SE_DACL_PRESENT) != 0);
    LocalFree(descriptor);
}

TEST_CASE("the topmost folder made gets the descriptor; folders that existed keep theirs")
{
    const std::string base = MakeTempDir("protected");
    REQUIRE(CreateDirectoryA((base + "control").c_str(), NULL));
    char top[MAX_PATH] = "unchanged";
    REQUIRE(AllowsEveryone(base + "control"));  // the premise: a folder made with the default security

    SUBCASE("a path below an existing folder")
    {
        CHECK(MakeProtectedDirectory((base + "top\\middle\\leaf\\").c_str(), top, sizeof top));
        CHECK(std::string(top) == base + "top\\");
        CHECK_FALSE(AllowsEveryone(base + "top"));
        // Made with the default security, so that on Windows they inherit from the top; Wine
        // does not inherit, and reads them back as any fresh folder.
        CHECK(AllowsEveryone(base + "top\\middle"));
        CHECK(AllowsEveryone(base + "top\\middle\\leaf"));
        CHECK(AllowsEveryone(base));
    }
    SUBCASE("an existing folder")
    {
        CHECK(MakeProtectedDirectory((base + "control").c_str(), top, sizeof top));
        CHECK(std::string(top).empty());
        CHECK(AllowsEveryone(base + "control"));
    }
    SUBCASE("an existing folder with a new one below it")
    {
        CHECK(MakeProtectedDirectory((base + "control\\new").c_str(), top, sizeof top));
        CHECK(std::string(top) == base + "control\\new");
        CHECK(AllowsEveryone(base + "control"));
        CHECK_FALSE(AllowsEveryone(base + "control\\new"));
    }
    SUBCASE("MakeDirectory gives none")
    {
        CHECK(MakeDirectory((base + "plain\\below").c_str()));
        CHECK(AllowsEveryone(base + "plain"));
    }
    SUBCASE("a path that cannot be made")
    {
        REQUIRE(WriteFileBytes(base + "file", "a file, not a folder"));
        CHECK_FALSE(MakeProtectedDirectory((base + "file\\below").c_str(), top, sizeof top));
        CHECK(std::string(top).empty());
        CHECK(DirectoryListing(base) == std::set<std::string>{"control", "file"});
    }
    RemoveTree(base);
}

TEST_CASE("RemoveCreatedDirectories removes what MakeProtectedDirectory made, and only that")
{
    const std::string base = MakeTempDir("undo");
    char top[MAX_PATH];
    struct Case {
        const char* name;
        std::string path;
        std::set<std::string> left;  // in base afterwards
    };
    const Case cases[] = {
        {"three new levels", base + "KRD\\Lab\\Wavelo\\", {}},
        {"below an existing folder", base + "old\\Wavelo\\", {"old"}},
        {"one that holds someone else's file meanwhile", base + "KRD\\Wavelo\\", {"KRD"}},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        if (c.left.count("old"))
            REQUIRE(CreateDirectoryA((base + "old").c_str(), NULL));
        REQUIRE(MakeProtectedDirectory(c.path.c_str(), top, sizeof top));
        if (c.left.count("KRD"))
            REQUIRE(WriteFileBytes(base + "KRD\\theirs.txt", "not the installation's"));
        REQUIRE(SetCurrentDirectoryA(c.path.c_str()));  // as the installation leaves it
        RemoveCreatedDirectories(c.path.c_str(), top);
        CHECK(DirectoryListing(base) == c.left);
        SetCurrentDirectoryA("C:\\");
        RemoveTree(base + "old");
        RemoveTree(base + "KRD");
    }
    RemoveTree(base);
}
