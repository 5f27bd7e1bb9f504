// The whole installation with the driver, on every Windows version that Wine emulates: the
// Windows 9x family takes the New Hardware Wizard road, every other system the vendor
// installer's. Wine reads the emulated version per program from AppDefaults at start-up.
#include <doctest/doctest.h>

#include <windows.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "installer_run.h"
#include "resources/resource.h"
#include "support/registry_helpers.h"
#include "support/stand_in_shell.h"
#include "support/temp_dir.h"

namespace {
const char MarkerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
const char DriverMessage[] =
    "\nUnable to install the USB Controller Driver.\nIf this error persits, you should try downloading the\n"
    "latest version of this installer from the Korvel Technology\nWebsite.";

bool MarkerPresent()
{
    return KeyExists(HKEY_LOCAL_MACHINE, MarkerKey);
}

void CreateMarker()
{
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, MarkerKey, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL);
    RegCloseKey(key);
}

const char* const DriverPrivileges[] = {"SeLoadDriverPrivilege", "SeTakeOwnershipPrivilege", "SeSecurityPrivilege"};

// Switches a privilege of this process's token on or off; programs it starts inherit that.
bool SetPrivilege(const char* name, bool enabled)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    bool set = LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid) &&
               AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return set;
}

// The privileges a stand-in found enabled, from its marker's line "enabled privileges: ...".
std::set<std::string> EnabledPrivileges(const std::string& marker)
{
    const std::string start = "enabled privileges:";
    std::set<std::string> names;
    size_t at = marker.find(start);
    if (at == std::string::npos)
        return names;
    std::string line = marker.substr(at + start.size(), marker.find('\r', at) - at - start.size());
    for (size_t begin = 0; begin < line.size();) {
        size_t end = line.find(' ', begin + 1);
        if (end == std::string::npos)
            end = line.size();
        names.insert(line.substr(begin + 1, end - begin - 1));
        begin = end;
    }
    return names;
}

// Runs the installation up to the driver: Install Now, OK at the question, OK at the unplug prompt.
void StartDriverInstallation(InstallerRun& run, const std::string& target)
{
    run.Install(target);
    CHECK(run.AnswerBox("Question", IDOK));
    CHECK(run.AnswerBox("Driver Installation", IDOK));
}
}  // namespace

TEST_CASE("the vendor installer road on the NT family, whatever its exit code; the privileges given back")
{
    // Wine enables SeLoadDriverPrivilege in every token: switched off here, the installer starts
    // without any of the three, as it would on Windows, and inherits that.
    REQUIRE(SetPrivilege("SeLoadDriverPrivilege", false));
    // A desktop shell: the application is started with its token, the vendor installer with the
    // installer's own. (Wine's CreateProcessWithTokenW gives the caller's token whatever it is
    // handed: tests/installer/launch_test.cpp reads the token handed over, and takes the other
    // ways.)
    StandInShell shell;
    struct Case {
        const char* version;
        const char* osVersion;
    };
    // Windows 10 reports 10.0 because the program's manifest declares it supported.
    const Case cases[] = {{"nt40", "200"}, {"win2k", "500"}, {"winxp", "501"},
                          {"vista", "600"}, {"win7", "601"},  {"win10", "a00"}};
    for (const Case& c : cases) {
        CAPTURE(std::string(c.version));
        EmulatedVersion emulated(c.version);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
        std::string target = MakeTempDir(c.version) + "Wavelo";
        InstallerRun run;
        // 3010, with which a silent run asks for a restart, ends a dialog run as any other code.
        REQUIRE(run.Start("WAVELO_VENDOR_EXIT_CODE=3010"));
        StartDriverInstallation(run, target);
        std::string success;
        CHECK(run.AnswerBox("Driver Installation", IDOK, &success));
        CHECK(success.find("The driver has been successfully installed.") == 0);
        CHECK(run.Finish() == 0);
        std::string trace = run.Trace();
        CHECK(trace.find(std::string("\nOS VERSION ") + c.osVersion + ", 32 bits\n\n") != std::string::npos);
        CHECK(trace.find("\nInstalling via CDM DRIVER...CDM installer AOK!\nCDM installer exit code 3010 (0xbc2)\n") !=
              std::string::npos);
        CHECK((trace.find("Cant adjust priviledge") == std::string::npos));
        CHECK(trace.find("\nwavelo.exe starts with the desktop user's rights\n") != std::string::npos);
        CHECK(trace.find("ACCESS TOKEN for CURRENT PROCESS") != std::string::npos);
        CHECK(MarkerPresent());
        // The vendor installer runs with the privileges switched on (from Windows 2000), and the
        // application started after it finds them all switched off again.
        std::set<std::string> vendor = EnabledPrivileges(ReadFileText(target + "\\driver\\vendor-installer-ran.txt"));
        std::string application = StartedApplication(target + "\\");
        CHECK(application.find("wavelo.exe") == 0);
        std::set<std::string> started = EnabledPrivileges(application);
        CHECK(started.count("SeChangeNotifyPrivilege") == 1);  // the list was read
        for (const char* name : DriverPrivileges) {
            CAPTURE(name);
            CHECK(vendor.count(name) == (strtol(c.osVersion, NULL, 16) >= 0x500 ? 1u : 0u));
            CHECK(started.count(name) == 0);
        }
        RemoveTree(run.workDir);
        RemoveTree(target.substr(0, target.size() - 6));
        RemoveInstallationTraces();
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
    CHECK(SetPrivilege("SeLoadDriverPrivilege", true));
}

TEST_CASE("the New Hardware Wizard road on the Windows 9x family")
{
    struct Case {
        const char* version;
        const char* osVersion;
    };
    const Case cases[] = {{"win95", "400"}, {"win98", "40a"}, {"winme", "45a"}};
    for (const Case& c : cases) {
        CAPTURE(std::string(c.version));
        EmulatedVersion emulated(c.version);
        CreateMarker();  // left by an earlier installation: the cleanup must remove it first
        std::string target = MakeTempDir(c.version) + "Wavelo";
        InstallerRun run;
        REQUIRE(run.Start());
        StartDriverInstallation(run, target);
        std::string first, second;
        CHECK(run.AnswerBox("Driver Install Win98", IDOK, &first));
        CHECK(first.find("Please plugin the device.") == 0);
        // OK before the wizard has finished: asked again, as often as OK is pressed.
        CHECK(run.AnswerBox("Driver Install Win98", IDOK, &second));
        CHECK(second.find("Driver installation has not been completed.") == 0);
        CHECK_FALSE(MarkerPresent());
        // The wizard finishes while the prompt is up.
        HWND prompt = WaitForMessageBox(run.process.id, "Driver Install Win98", StepTimeoutMs);
        REQUIRE(prompt != NULL);
        CreateMarker();
        Click(prompt, IDOK);
        CHECK(run.AnswerBox("Driver Installation", IDOK));
        CHECK(run.Finish() == 0);
        std::string trace = run.Trace();
        CHECK(trace.find(std::string("\nOS VERSION ") + c.osVersion + ", 32 bits\n\n") != std::string::npos);
        CHECK(trace.find("Installing via CDM DRIVER") == std::string::npos);
        // These systems keep no rights: the application starts as it always did.
        CHECK(trace.find("\nNo administrator rights to give up: wavelo.exe starts with the installer's rights\n") !=
              std::string::npos);
        CHECK(StartedApplication(target + "\\").find("wavelo.exe") == 0);
        RemoveTree(run.workDir);
        RemoveTree(target.substr(0, target.size() - 6));
        RemoveInstallationTraces();
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
}

TEST_CASE("Cancel on the 9x road without the wizard finishing: the advice box and the driver message")
{
    EmulatedVersion emulated("win98");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
    std::string target = MakeTempDir("advice") + "Wavelo";
    InstallerRun run;
    REQUIRE(run.Start());
    StartDriverInstallation(run, target);
    CHECK(run.AnswerBox("Driver Install Win98", IDCANCEL));
    std::string advice;
    CHECK(run.AnswerBox("Driver Install Win98", IDOK, &advice));
    CHECK(advice.find("NOTE: There is a known problem") == 0);
    HWND status = run.StatusDialog();
    REQUIRE(status != NULL);
    CHECK(WaitForControlVisible(status, IDC_STATUS_OK, StepTimeoutMs));
    CHECK(ControlText(status, IDC_STATUS_TEXT) == DriverMessage);
    Click(status, IDC_STATUS_OK);
    CHECK(run.Finish() == 0);
    CHECK(FileExists(target + "\\manifest"));
    RemoveTree(run.workDir);
    RemoveTree(target.substr(0, target.size() - 6));
    RemoveInstallationTraces();
}

TEST_CASE("a missing vendor installer ends with the driver message")
{
    std::string target = MakeTempDir("missing") + "Wavelo";
    InstallerRun run;
    REQUIRE(run.Start());
    run.Install(target);
    REQUIRE(WaitForMessageBox(run.process.id, "Question", StepTimeoutMs) != NULL);
    DeleteFileA((target + "\\driver\\KorvelCDMDrivers20814.exe").c_str());
    CHECK(run.AnswerBox("Question", IDOK));
    CHECK(run.AnswerBox("Driver Installation", IDOK));
    HWND status = run.StatusDialog();
    REQUIRE(status != NULL);
    // The shell reports the missing file in a box of its own before the installer goes on.
    for (int i = 0; i < 200 && !IsControlVisible(status, IDC_STATUS_OK); i++) {
        HWND box = WaitForMessageBox(run.process.id, NULL, 50);
        if (box)
            Click(box, IDOK);
    }
    CHECK(IsControlVisible(status, IDC_STATUS_OK));
    CHECK(ControlText(status, IDC_STATUS_TEXT) == DriverMessage);
    Click(status, IDC_STATUS_OK);
    CHECK(run.Finish() == 0);
    CHECK(run.Trace().find("\nInstalling via CDM DRIVER...***error running CDM installer!\n") != std::string::npos);
    RemoveTree(run.workDir);
    RemoveTree(target.substr(0, target.size() - 6));
    RemoveInstallationTraces();
}

TEST_CASE("a vendor installer that broadcasts with SendMessage before it exits does not hang the installation")
{
    // The broadcast reaches the installer's hidden dialogs too, and waits for each to answer
    // while the installer waits for the vendor installer to end.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
    std::string target = MakeTempDir("broadcast") + "Wavelo";
    InstallerRun run;
    REQUIRE(run.Start("WAVELO_VENDOR_BROADCAST=1"));
    StartDriverInstallation(run, target);
    std::string success;
    CHECK(run.AnswerBox("Driver Installation", IDOK, &success));
    CHECK(success.find("The driver has been successfully installed.") == 0);
    CHECK(run.Finish() == 0);
    CHECK(FileExists(target + "\\driver\\vendor-installer-broadcast.txt"));
    CHECK(StartedApplication(target + "\\").find("wavelo.exe") == 0);
    CHECK(run.Trace().find("\nInstalling via CDM DRIVER...CDM installer AOK!\n") != std::string::npos);
    RemoveTree(run.workDir);
    RemoveTree(target.substr(0, target.size() - 6));
    RemoveInstallationTraces();
}

TEST_CASE("an application that cannot be started by any way: nothing starts, and the run ends as a success does")
{
    // Without a desktop shell (the null graphics driver has none) the last way is a normal
    // user's token; with the program file gone, that start fails too.
    std::string target = MakeTempDir("unstartable") + "Wavelo";
    InstallerRun run;
    REQUIRE(run.Start());
    run.Install(target);
    REQUIRE(WaitForMessageBox(run.process.id, "Question", StepTimeoutMs) != NULL);
    REQUIRE(DeleteFileA((target + "\\wavelo.exe").c_str()));
    CHECK(run.AnswerBox("Question", IDCANCEL));
    // No outcome message waits for OK: the run ends by itself.
    CHECK(run.Finish() == 0);
    std::string trace = run.Trace();
    const std::string end = "\nNo desktop shell to take the user's rights from: \nThe application cannot be started "
                            "with a normal user's rights (error 2): wavelo.exe is not started\n";
    CHECK(trace.size() > end.size());
    CHECK(trace.substr(trace.size() - end.size()) == end);
    CHECK_FALSE(FileExists(target + "\\wavelo-started.txt"));
    CHECK(UninstallValue("DisplayName") == "Korvel Technology Wavelo");
    RemoveTree(run.workDir);
    RemoveTree(target.substr(0, target.size() - 6));
    RemoveInstallationTraces();
}
