// /UNINSTALL through the real installer: what goes and what stays, a failing run that leaves
// everything as it was, nothing installed, the application in use, and the dialogs. (Its
// records written ahead, and a run killed: write_ahead_test.)
#include <doctest/doctest.h>

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "common/install_names.h"
#include "installer/sequence.h"
#include "installer/single_run.h"
#include "installer_run.h"
#include "payload_variants.h"
#include "resources/resource.h"
#include "support/folder_acl.h"
#include "support/temp_dir.h"
#include "support/window_driver.h"

namespace {
typedef std::map<std::string, std::string> Tree;

const char ChangedFile[] = "WvCapUsb\\WvCapUsb.h";  // an installed file the user changes
const char AddedFile[] = "driver\\my board.cfg";    // a file the user adds

struct SilentResult {
    DWORD exitCode = STILL_ACTIVE;
    std::string trace;
};

SilentResult RunSilently(const std::string& arguments)
{
    InstallerRun run;
    REQUIRE(run.StartSilent(arguments));
    SilentResult result;
    result.exitCode = run.Finish();
    result.trace = run.Trace();
    return result;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool KeyExists(const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The sample installed silently into a scratch folder's Wavelo\; with userChanges, one of its
// files changed and one added by the user.
struct Installed {
    std::string scratch = MakeTempDir("uninstall");
    std::string dir = scratch + "Wavelo\\";

    explicit Installed(bool userChanges)
    {
        RemoveInstallationTraces();
        REQUIRE(RunSilently("/S /D=" + dir).exitCode == 0);
        if (!userChanges)
            return;
        REQUIRE(WriteFileBytes(dir + ChangedFile, "changed by the user"));
        REQUIRE(WriteFileBytes(dir + AddedFile, "the user's own"));
    }
    ~Installed()
    {
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
};

std::string Differences(const Tree& before, const Tree& after)
{
    std::string said;
    for (const auto& entry : before)
        if (!after.count(entry.first) || after.at(entry.first) != entry.second)
            said += "gone or changed: " + entry.first + "\n";
    for (const auto& entry : after)
        if (!before.count(entry.first))
            said += "left: " + entry.first + "\n";
    return said;
}
}  // namespace

TEST_CASE("/S /UNINSTALL removes what was installed; the user's changed and added files stay, and are named")
{
    struct Case {
        const char* name;
        bool byEntry;  // without /D=: the installation the entry names
        bool userChanges;
    };
    const Case cases[] = {
        {"by the entry, with the user's files", true, true},
        {"by /D=, with the user's files and a log", false, true},
        {"by the entry, untouched: the directory goes too", true, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Installed installed(c.userChanges);
        REQUIRE(FileExists(DesktopFolder() + "\\" + ShortcutFileName));
        REQUIRE(KeyExists(RunRecordKeyPath));  // the count of asides
        std::string logs = MakeTempDir("logs");
        SilentResult result = RunSilently(c.byEntry ? "/S /UNINSTALL"
                                                    : "/S /UNINSTALL \"/LOG=" + logs + "remove.log\" /D=" + installed.dir);
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == 0);
        CHECK(ReadTextModeFile(logs + "remove.log") == (c.byEntry ? std::string() : result.trace));
        RemoveTree(logs);
        const Tree left = TreeSnapshot(installed.scratch);
        Tree expected;
        if (c.userChanges)
            expected = {{"Wavelo\\", ""},
                        {"Wavelo\\WvCapUsb\\", ""},
                        {std::string("Wavelo\\") + ChangedFile, "changed by the user"},
                        {"Wavelo\\driver\\", ""},
                        {std::string("Wavelo\\") + AddedFile, "the user's own"}};
        CHECK_MESSAGE(left == expected, Differences(expected, left));
        CHECK(ShellNow() == ShellState());
        CHECK_FALSE(KeyExists(RunRecordKeyPath));
        CHECK_FALSE(KeyExists("Software\\Korvel Technology"));
        CHECK(Contains(result.trace, "The USB driver stays installed"));
        CHECK(Contains(result.trace, "Removing .\\wavelo.exe\n"));
        CHECK(Contains(result.trace, "Wavelo removed from " + installed.dir + "\n"));
        CHECK(Contains(result.trace, std::string("Keeping .\\") + ChangedFile + ": changed since it was installed\n") ==
              c.userChanges);
        CHECK(Contains(result.trace, std::string("Left in place: .\\") + AddedFile + "\n") == c.userChanges);
    }
}

TEST_CASE("/UNINSTALL of another directory leaves the entry and the shortcut of the installation they name")
{
    Installed first(false);
    std::string second = first.scratch + "Second\\";
    REQUIRE(RunSilently("/S /D=" + second).exitCode == 0);
    const ShellState shell = ShellNow();
    SilentResult result = RunSilently("/S /UNINSTALL /D=" + first.dir);
    INFO("trace:\n" << result.trace);
    CHECK(result.exitCode == 0);
    CHECK_FALSE(FileExists(first.dir));
    CHECK(ShellNow() == shell);
    CHECK(UninstallValue("InstallLocation") == second);
    CHECK(Contains(result.trace, "Keeping the uninstall entry: it names another installation\n"));
    CHECK(Contains(result.trace, "it points elsewhere\n"));
}

TEST_CASE("/UNINSTALL where nothing of this program's is installed exits 1605 and changes nothing; a held lock 1618")
{
    std::string scratch = MakeTempDir("none");
    REQUIRE(CreateDirectoryA((scratch + "Plain").c_str(), NULL));
    REQUIRE(WriteFileBytes(scratch + "Plain\\notes.txt", "someone's"));
    REQUIRE(WriteFileBytes(scratch + "Plain\\manifest", "# WAVELO RELEASE Z92 \r\n"));
    REQUIRE(OpenToEveryone(scratch + "Plain\\manifest"));  // so not the installation's own
    RemoveInstallationTraces();
    struct Case {
        const char* name;
        std::string arguments;
        DWORD exitCode;
        const char* trace;
    };
    const Case cases[] = {
        {"no entry, no /D=", "/S /UNINSTALL", SILENT_EXIT_UNKNOWN_PRODUCT, "No installation of Wavelo to remove\n"},
        {"a missing folder", "/S /UNINSTALL /D=" + scratch + "Missing", SILENT_EXIT_UNKNOWN_PRODUCT, ": no such folder\n"},
        {"a folder with a manifest that others may change", "/S /UNINSTALL /D=" + scratch + "Plain",
         SILENT_EXIT_UNKNOWN_PRODUCT, "No installation of Wavelo in "},
        {"a folder the system keeps", "/S /UNINSTALL /D=C:\\windows", SILENT_EXIT_CREATE_DIRECTORY, ""},
        {"another run holding the lock", "/S /UNINSTALL /D=" + scratch + "Plain", SILENT_EXIT_ANOTHER_RUN, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        const Tree before = TreeSnapshot(scratch);
        bool locked = c.exitCode == SILENT_EXIT_ANOTHER_RUN;
        if (locked)
            REQUIRE(TakeInstallationLock());
        SilentResult result = RunSilently(c.arguments);
        if (locked)
            ReleaseInstallationLock();
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == c.exitCode);
        CHECK(Contains(result.trace, c.trace));
        CHECK(TreeSnapshot(scratch) == before);
        CHECK(ShellNow() == ShellState());
        CHECK_FALSE(KeyExists(RunRecordKeyPath));
    }
    RemoveTree(scratch);
}

TEST_CASE("an uninstall that cannot remove a file fails with 1 and leaves the installation as it was")
{
    Installed installed(true);
    const Tree before = TreeSnapshot(installed.scratch);
    const ShellState shell = ShellNow();
    // Held without delete sharing, the file cannot be moved aside.
    HANDLE held = CreateFileA((installed.dir + "wv5200.brd").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, 0, NULL);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    SilentResult result = RunSilently("/S /UNINSTALL");
    CloseHandle(held);
    INFO("trace:\n" << result.trace);
    CHECK(result.exitCode == SILENT_EXIT_FILE_INSTALL);
    CHECK(Contains(result.trace, "Cant move aside .\\wv5200.brd\n"));
    CHECK(Contains(result.trace, "Wavelo not removed from " + installed.dir + "\n"));
    const Tree after = TreeSnapshot(installed.scratch);
    CHECK_MESSAGE(after == before, Differences(before, after));
    CHECK(ShellNow() == shell);
    // And the next uninstall removes it.
    CHECK(RunSilently("/S /UNINSTALL").exitCode == 0);
    CHECK(ShellNow() == ShellState());
}

TEST_CASE("the application running: its file goes at the next restart, and the uninstall exits 3010")
{
    Installed installed(false);
    const std::string savedRenames = PendingRenames();
    {
        RunningApplication application(installed.dir);
        SilentResult result = RunSilently("/S /UNINSTALL");
        INFO("trace:\n" << result.trace);
        CHECK(result.exitCode == SILENT_EXIT_RESTART_NEEDED);
        CHECK(Contains(result.trace, "Old .\\wavelo.exe in use: deleted at the next restart\n"));
        CHECK(application.Running());
        CHECK(ShellNow() == ShellState());
        CHECK_FALSE(FileExists(installed.dir + "wavelo.exe"));
        CHECK_FALSE(FileExists(installed.dir + ManifestCopyName));
        // The rollback folder holds the file and the journal that names it; the count of asides
        // stays, so that no later run gives its name to a file of its own.
        const std::set<std::string> left = DirectoryListing(installed.dir + RollbackFolderName + "\\");
        CHECK(left.size() == 2);
        CHECK(left.count("journal") == 1);
        CHECK(Contains(PendingRenames(), std::string(RollbackFolderName) + "\\"));
        CHECK(KeyExists(RunRecordKeyPath));
        RestorePendingRenames(savedRenames);
    }
    // Ended, its file goes with the next run, which finds nothing installed.
    SilentResult next = RunSilently("/S /UNINSTALL /D=" + installed.dir);
    CHECK(next.exitCode == SILENT_EXIT_UNKNOWN_PRODUCT);
    CHECK_FALSE(FileExists(installed.dir + RollbackFolderName));
}

TEST_CASE("a deletion pending at the restart in any rollback folder keeps the count of asides")
{
    Installed installed(false);
    const std::string savedRenames = PendingRenames();
    const std::string elsewhere = std::string("\\??\\C:\\Lab\\") + RollbackFolderName + "\\1234";
    // A deletion: the file's name and an empty target; the list ends with one more NUL.
    std::string list = savedRenames.empty() ? std::string() : savedRenames.substr(0, savedRenames.size() - 1);
    RestorePendingRenames(list + elsewhere + std::string(3, '\0'));
    SilentResult result = RunSilently("/S /UNINSTALL");
    RestorePendingRenames(savedRenames);
    INFO("trace:\n" << result.trace);
    CHECK(result.exitCode == 0);
    CHECK_FALSE(FileExists(installed.dir));
    CHECK(KeyExists(RunRecordKeyPath));
}

TEST_CASE("/UNINSTALL without /S: No at the confirmation changes nothing; Yes removes, and the status dialog says so")
{
    const char caption[] = "Wavelo Uninstall";
    Installed installed(false);
    const Tree before = TreeSnapshot(installed.scratch);
    const ShellState shell = ShellNow();
    {
        InstallerRun run;
        REQUIRE(run.StartSilent("/UNINSTALL"));
        std::string text;
        CHECK(run.AnswerBox(caption, IDNO, &text));
        CHECK(text == "\nRemove Wavelo and the files it installed from\n\n" + installed.dir +
                          "?\n\nFiles you changed or added stay. The USB driver stays installed.");
        CHECK(run.Finish() == 0);
    }
    CHECK(TreeSnapshot(installed.scratch) == before);
    CHECK(ShellNow() == shell);
    {
        InstallerRun run;
        REQUIRE(run.StartSilent("/UNINSTALL"));
        CHECK(run.AnswerBox(caption, IDYES));
        HWND status = WaitForDialog(run.process.id, caption, IDC_STATUS_TEXT, StepTimeoutMs);
        REQUIRE(status);
        CHECK(WaitForControlVisible(status, IDC_STATUS_OK, StepTimeoutMs));
        CHECK(ControlText(status, IDC_STATUS_TEXT) == "\n\n\nWavelo has been removed.");
        Click(status, IDC_STATUS_OK);
        CHECK(run.Finish() == 0);
    }
    CHECK_FALSE(FileExists(installed.dir));
    CHECK(ShellNow() == ShellState());
    {
        InstallerRun run;
        REQUIRE(run.StartSilent("/UNINSTALL"));
        std::string text;
        CHECK(run.AnswerBox(caption, IDOK, &text));
        CHECK(text == "\n\nWavelo is not installed on this computer.");
        CHECK(run.Finish() == 0);
    }
}
