// CreateDesktopShortcut and CreateShellLink with Wine's shell-link object. The prefix's
// "Shell Folders" key is the real one; its "Desktop" value points at a scratch folder during
// each test and is put back afterwards, so no test writes onto the prefix's desktop.
#include <doctest/doctest.h>

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/accounts.h"
#include "shell/integration.h"
#include "shell/registry.h"
#include "shell/shell_test_support.h"
#include "support/message_box_answerer.h"
#include "support/temp_dir.h"

namespace {
const char LinkName[] = "Shortcut to Wavelo.lnk";
const char DefaultDir[] = "C:\\Program Files\\KRD\\Wavelo\\";

std::string WithoutTrailingBackslash(std::string path)
{
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// A scratch desktop folder and the real "Desktop" value, restored on destruction, together
// with any extra values a test adds to "Shell Folders".
class ScratchDesktop {
public:
    ScratchDesktop() : dir_(MakeTempDir("desktop")), desktop_(HKEY_CURRENT_USER, ShellFoldersPath, "Desktop")
    {
        REQUIRE(!dir_.empty());
    }
    ~ScratchDesktop()
    {
        for (const std::string& name : added_)
            DeleteValue(HKEY_CURRENT_USER, ShellFoldersPath, name.c_str());
        RemoveTree(dir_);
    }
    // Set before every call: Wine's shell may write the real folder back into "Shell Folders".
    void PointDesktopHere(const char* valueName = "Desktop", const std::string& suffix = "")
    {
        SetValue(valueName, Sz(WithoutTrailingBackslash(dir_) + suffix));
    }
    void SetValue(const std::string& name, const std::string& data)
    {
        if (name != "Desktop")
            added_.push_back(name);
        WriteValue(HKEY_CURRENT_USER, ShellFoldersPath, name.c_str(), REG_SZ, data);
    }
    std::string LinkFile() const { return dir_ + LinkName; }
    const std::string& Dir() const { return dir_; }

private:
    MenuBuilderOff menuBuilderOff_;
    std::string dir_;
    ValueGuard desktop_;
    std::vector<std::string> added_;
};

size_t IndexOf(const std::vector<std::string>& names, const std::string& name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return i;
    return names.size();
}
}  // namespace

TEST_CASE("CreateDesktopShortcut links the desktop to the installed application; a rerun replaces the link")
{
    ScratchDesktop desktop;
    const std::string installed = MakeTempDir("installed");
    WriteFileBytes(installed + "wavelo.exe", "MZ");
    for (const std::string& dir : {std::string(DefaultDir), installed}) {
        CAPTURE(dir);
        InstallDirGuard guard(dir);
        desktop.PointDesktopHere();
        CreateDesktopShortcut();
        LinkContents link = ReadShellLink(desktop.LinkFile());
        CHECK(link.loaded);
        CHECK(link.target == dir + "wavelo.exe");
        CHECK(link.description == "");
    }
    RemoveTree(installed);
}

TEST_CASE("The shortcut of a run as the local system account goes on the all-users desktop, a person's on their own")
{
    // Wine runs every process, services included, as the prefix's user: the system account's
    // run is taken through the same routine with that account's SID.
    ScratchDesktop desktop;
    char common[MAX_PATH] = "";
    REQUIRE(SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_COMMON_DESKTOPDIRECTORY, NULL, SHGFP_TYPE_CURRENT, common)));
    const std::string commonLink = std::string(common) + "\\" + LinkName;
    REQUIRE_FALSE(FileExists(commonLink));
    AccountBuffer buffer;
    PSID running = ProcessAccount(&buffer);
    REQUIRE(running != NULL);
    PSID localService = NULL;
    REQUIRE(ConvertStringSidToSidA("S-1-5-19", &localService));
    struct Case {
        const char* account;
        PSID sid;
        std::string link;
    };
    const Case cases[] = {
        {"the account this process runs as", running, desktop.LinkFile()},
        {"unknown: taken for a person's", NULL, desktop.LinkFile()},
        {"the local system account", LocalSystemSid(), commonLink},
        {"the local service account", localService, desktop.LinkFile()},
    };
    InstallDirGuard dir(DefaultDir);
    for (const Case& c : cases) {
        CAPTURE(c.account);
        desktop.PointDesktopHere();
        CreateDesktopShortcutFor(c.sid);
        CHECK(ReadShellLink(c.link).target == std::string(DefaultDir) + "wavelo.exe");
        CHECK(FileExists(desktop.LinkFile()) == (c.link == desktop.LinkFile()));
        CHECK(FileExists(commonLink) == (c.link == commonLink));
        DeleteFileA(c.link.c_str());
    }
    LocalFree(localService);
}

TEST_CASE("CreateDesktopShortcut makes no shortcut without a usable value named exactly \"Desktop\"")
{
    struct Case {
        const char* title;
        const char* valueName;  // the value pointing at the scratch folder
        size_t dataLength;      // the folder spelt with "\." padding to this many characters
        bool linked;
    };
    const Case cases[] = {
        {"name differs in case", "desktop", 0, false},
        {"name is longer", "Desktop2", 0, false},
        {"data does not fit", "Desktop", REG_VALUE_BUFFER + 10, false},
        {"padded data that fits", "Desktop", REG_VALUE_BUFFER - 2, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.title);
        ScratchDesktop desktop;
        DeleteValue(HKEY_CURRENT_USER, ShellFoldersPath, "Desktop");
        std::string padding;
        while (WithoutTrailingBackslash(desktop.Dir()).size() + padding.size() + 2 <= c.dataLength)
            padding += "\\.";
        desktop.PointDesktopHere(c.valueName, padding);
        InstallDirGuard dir(DefaultDir);
        MessageBoxAnswerer boxes;
        CreateDesktopShortcut();
        CHECK(FileExists(desktop.LinkFile()) == c.linked);
        CHECK(boxes.Seen().empty());
    }
}

TEST_CASE("CreateDesktopShortcut finds \"Desktop\" behind values too long for its buffers")
{
    ScratchDesktop desktop;
    const std::string longName = "A" + std::string(250, 'n');
    desktop.SetValue("AAA Wavelo test long data", Sz(std::string(300, 'x')));
    desktop.SetValue(longName, Sz("x"));
    desktop.PointDesktopHere();
    std::vector<std::string> order = ValueNames(HKEY_CURRENT_USER, ShellFoldersPath);
    REQUIRE(IndexOf(order, "AAA Wavelo test long data") < IndexOf(order, "Desktop"));
    REQUIRE(IndexOf(order, longName) < IndexOf(order, "Desktop"));

    InstallDirGuard dir(DefaultDir);
    CreateDesktopShortcut();
    CHECK(ReadShellLink(desktop.LinkFile()).target == std::string(DefaultDir) + "wavelo.exe");
}

TEST_CASE("CreateShellLink saves target and description, replacing any file of that name")
{
    MenuBuilderOff menuBuilderOff;
    const std::string dir = MakeTempDir("links");
    const std::string target = "C:\\Program Files\\KRD\\Wavelo\\wavelo.exe";
    struct Case {
        const char* title;
        std::string linkFile;
        const char* existing;     // file already there, or null
        bool comAlreadyStarted;   // the caller holds COM: CoInitialize answers S_FALSE
        int result;
    };
    const Case cases[] = {
        {"new file", dir + "new.lnk", nullptr, false, 1},
        {"over a file", dir + "old.lnk", "not a link", false, 1},
        {"COM already initialised", dir + "com.lnk", nullptr, true, 1},
        {"missing folder", dir + "missing\\x.lnk", nullptr, false, 0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.title);
        if (c.existing)
            REQUIRE(WriteFileBytes(c.linkFile, c.existing));
        if (c.comAlreadyStarted)
            REQUIRE(SUCCEEDED(CoInitialize(NULL)));
        CHECK(CreateShellLink(target.c_str(), c.linkFile.c_str(), "Wavelo test") == c.result);
        if (c.comAlreadyStarted)
            CoUninitialize();
        LinkContents link = ReadShellLink(c.linkFile);
        CHECK(link.loaded == (c.result == 1));
        if (c.result) {
            CHECK(link.target == target);
            CHECK(link.description == "Wavelo test");
        }
    }
    RemoveTree(dir);
}
