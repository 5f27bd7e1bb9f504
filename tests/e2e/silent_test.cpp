// Unattended installations: the real installer started with /S (and /D=, /DRIVER) from
// outside, every window it creates recorded from its first instruction. A silent run shows
// none, starts no application and tells its outcome by its exit code alone.
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "installer/sequence.h"
#include "installer_run.h"
#include "payload_variants.h"
#include "resources/resource.h"
#include "support/folder_acl.h"
#include "support/registry_helpers.h"
#include "support/temp_dir.h"
#include "support/unix_plant.h"
#include "support/wine_paths.h"

namespace {
const char DefaultDirectory[] = "C:\\Program Files\\KRD\\Wavelo";
const char MarkerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
const char UninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD";
const char WizardKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SysDM";
const char VendorInstallerPath[] = ".\\driver\\KorvelCDMDrivers20814.exe";
const char CdmSuccessTrace[] = "\nInstalling via CDM DRIVER...CDM installer AOK!\n";
const char CdmFailureTrace[] = "\nInstalling via CDM DRIVER...***error running CDM installer!\n";
const char NoWizardTrace[] = "\n***silent run: the New Hardware Wizard needs a person at the board!\n";

struct SilentOutcome {
    DWORD exitCode = STILL_ACTIVE;
    std::string trace;
    std::vector<std::string> windows;  // that could ever have been seen
    bool applicationStarted = false;
};

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// Whether the installer started wavelo.exe: a child of that name still running, or the
// marker the stub writes before it ends.
bool ApplicationStarted(DWORD installerId, const std::string& dir)
{
    bool running = false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        running |= entry.th32ParentProcessID == installerId && lstrcmpiA(entry.szExeFile, "wavelo.exe") == 0;
    CloseHandle(snapshot);
    return running || FileExists(dir + "wavelo-started.txt");
}

// The run ends on its own; dir is where the application would be.
SilentOutcome Finish(InstallerRun& run, const std::string& dir)
{
    SilentOutcome result;
    DWORD id = run.process.id;
    result.exitCode = run.Finish();
    result.applicationStarted = ApplicationStarted(id, dir);
    result.trace = run.Trace();
    result.windows = run.ScreenWindows();
    return result;
}

SilentOutcome RunSilently(const std::string& arguments, const std::string& dir, const std::string& exe = std::string())
{
    InstallerRun run;
    REQUIRE(run.StartSilent(arguments, std::string(), exe));
    SilentOutcome result = Finish(run, dir);
    RemoveTree(run.workDir);
    return result;
}

std::string ShortcutTarget()
{
    std::string target;
    CoInitialize(NULL);
    IShellLinkA* link = NULL;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&link))) {
        IPersistFile* file = NULL;
        std::string path = DesktopFolder() + "\\Shortcut to Wavelo.lnk";
        std::wstring widePath(path.begin(), path.end());
        char found[MAX_PATH] = "";
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)) &&
            SUCCEEDED(file->Load(widePath.c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(found, sizeof found, NULL, 0)))
            target = found;
        if (file)
            file->Release();
        link->Release();
    }
    CoUninitialize();
    return target;
}

// The trace of a dialog-driven installation of the payload up to the driver question.
std::string FilesTrace(const Payload& payload)
{
    std::string trace = "Manifest has " + std::to_string(payload.paths.size()) + " entries\n";
    for (const std::string& path : payload.paths)
        trace += "Unzipping " + path + "\n";
    return trace;
}

// The release version the build gave the installer.
std::string BuildVersion()
{
    const char* version = getenv("WAVELO_VERSION");
    return version ? version : "";
}

// Everything a successful run (one with exitCode) leaves in and for dir (ending with a
// backslash); its trace is that of a dialog-driven run, followed by the driver's part when
// there is one.
void CheckInstalled(const SilentOutcome& run, const std::string& dir, int exitCode = SILENT_EXIT_SUCCESS)
{
    CHECK(run.exitCode == (DWORD)exitCode);
    CHECK(Joined(run.windows) == "");
    CHECK_FALSE(run.applicationStarted);
    Payload payload = SamplePayload();
    CHECK(VerifiedFiles(dir, payload) == (int)payload.paths.size());
    CHECK(ReadFileText(dir + "manifest") == payload.manifest);
    CHECK(UninstallValue("UninstallString") == "\"" + dir + "wvpurge\" -uninstall");
    // The detection rule that the deployment guide gives distribution systems: the entry's key,
    // and its DisplayVersion the build's version.
    CHECK_FALSE(BuildVersion().empty());
    CHECK(UninstallValue("DisplayVersion") == BuildVersion());
    CHECK(ShortcutTarget() == dir + "wavelo.exe");
    CHECK(run.trace.compare(0, FilesTrace(payload).size(), FilesTrace(payload)) == 0);
}

// The vendor installer stand-in holds until released (WAVELO_VENDOR_HOLD names the event it
// waits for). Released on every path: a check that fails while it is held would otherwise leave
// it waiting out its minute, and the test with it.
struct HeldVendorInstaller {
    char name[64];
    HANDLE release;

    HeldVendorInstaller()
    {
        snprintf(name, sizeof name, "wavelo-vendor-hold-%lu", GetCurrentProcessId());
        release = CreateEventA(NULL, TRUE, FALSE, name);
    }
    ~HeldVendorInstaller()
    {
        if (release) {
            Release();
            CloseHandle(release);
        }
    }
    HeldVendorInstaller(const HeldVendorInstaller&) = delete;
    HeldVendorInstaller& operator=(const HeldVendorInstaller&) = delete;
    std::string Environment() const { return std::string("WAVELO_VENDOR_HOLD=") + name; }
    void Release() { SetEvent(release); }
};

// A run that did not install: its exit code, no window and no uninstall entry.
void CheckRefused(const SilentOutcome& run, int exitCode)
{
    CHECK(run.exitCode == (DWORD)exitCode);
    CHECK(Joined(run.windows) == "");
    CHECK_FALSE(KeyExists(HKEY_LOCAL_MACHINE, UninstallKey));
}
}  // namespace

TEST_CASE("silent runs install what a dialog-driven run installs, without a window")
{
    std::string scratch = MakeTempDir("silent");
    std::string blanks = scratch + "with  blanks\\Wavelo Lab ";
    struct Case {
        const char* name;
        std::string arguments;
        std::string dir;  // where the files must land
    };
    const Case cases[] = {
        {"a directory with blanks, kept as given up to the trailing one", "/S /D=" + blanks,
         scratch + "with  blanks\\Wavelo Lab\\"},
        {"over that installation again, without asking", "/S /D=" + blanks, scratch + "with  blanks\\Wavelo Lab\\"},
        {"switches in any letter case among unknown ones", "/quiet /s /NoCancel /d=" + scratch + "lower",
         scratch + "lower\\"},
        {"a directory quoted as PowerShell passes it, other switches after it",
         "\"/D=" + scratch + "quoted  blanks\\Lab\" /S", scratch + "quoted  blanks\\Lab\\"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        SilentOutcome run = RunSilently(c.arguments, c.dir);
        CheckInstalled(run, c.dir);
        CHECK(run.trace == FilesTrace(SamplePayload()));
        RemoveInstallationTraces();
    }
    RemoveTree(scratch);
}

TEST_CASE("a silent run without /D= installs into the default directory")
{
    REQUIRE_FALSE(FileExists("C:\\Program Files\\KRD"));
    std::string dir = std::string(DefaultDirectory) + "\\";
    CheckInstalled(RunSilently("/S", dir), dir);
    RemoveTree("C:\\Program Files\\KRD");
    RemoveInstallationTraces();
}

TEST_CASE("a relative /D= installs below the current directory, and the entry and shortcut are absolute")
{
    InstallerRun run;
    REQUIRE(run.StartSilent("/S /D=Wavelo"));
    std::string dir = run.workDir + "Wavelo\\";
    CheckInstalled(Finish(run, dir), dir);
    RemoveTree(run.workDir);
    RemoveInstallationTraces();
}

TEST_CASE("silent runs that are refused or fail: their exit code, no window")
{
    RemoveInstallationTraces();
    Payload payload = SamplePayload();
    REQUIRE(payload.paths.size() > 3);
    std::string scratch = MakeTempDir("silentfail");
    REQUIRE(WriteFileBytes(scratch + "plain", "a file, not a directory"));
    std::string tooLong = scratch + std::string(259 - scratch.size(), 'd');
    // A byte in the middle of the third member's deflate data.
    std::string damaged = payload.bundle;
    damaged[(payload.offsets[2] + payload.offsets[3]) / 2] ^= 0x55;
    REQUIRE(InstallerWithPayload(scratch + "damaged-setup.exe", payload.manifest, damaged));
    const std::set<std::string> rootBefore = DirectoryListing("C:\\");

    struct Case {
        const char* name;
        std::string arguments;
        std::string exe;
        int exitCode;
        std::string traceEnd;
        std::set<std::string> scratchAfter;
        std::string log;  // given with /LOG=: it holds the whole trace
    };
    const Case cases[] = {
        {"a directory that is a plain file", "/S /D=" + scratch + "plain", "", SILENT_EXIT_CREATE_DIRECTORY, "",
         {"plain", "damaged-setup.exe"}, ""},
        {"a directory too long for the paths below it", "/S /D=" + tooLong, "", SILENT_EXIT_CREATE_DIRECTORY, "",
         {"plain", "damaged-setup.exe"}, ""},
        {"an empty /D=, which would be the root of the drive", "/S /D=", "", SILENT_EXIT_CREATE_DIRECTORY, "",
         {"plain", "damaged-setup.exe"}, ""},
        {"a /D= of blanks only", "/S /D=  \t ", "", SILENT_EXIT_CREATE_DIRECTORY, "", {"plain", "damaged-setup.exe"}, ""},
        {"a log that cannot be created", "/S /LOG=" + scratch + "missing\\setup.log /D=" + scratch + "Wavelo", "",
         SILENT_EXIT_FATAL, "", {"plain", "damaged-setup.exe"}, ""},
        {"a damaged installer", "/S /LOG=" + scratch + "setup.log /D=" + scratch + "Wavelo",
         scratch + "damaged-setup.exe", SILENT_EXIT_FILE_INSTALL, "Unzipping " + payload.paths[2] + "\nBad CRC\n",
         {"plain", "damaged-setup.exe", "setup.log"}, scratch + "setup.log"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        SilentOutcome run = RunSilently(c.arguments, scratch + "Wavelo\\", c.exe);
        CheckRefused(run, c.exitCode);
        CHECK(run.trace.size() >= c.traceEnd.size());
        CHECK(run.trace.compare(run.trace.size() - std::min(run.trace.size(), c.traceEnd.size()), std::string::npos,
                                c.traceEnd) == 0);
        CHECK(DirectoryListing(scratch) == c.scratchAfter);
        CHECK(DirectoryListing("C:\\") == rootBefore);
        if (!c.log.empty())
            CHECK(ReadTextModeFile(c.log) == run.trace);
    }
    RemoveTree(scratch);
}

TEST_CASE("/LOG= makes its file anew under its own name: nothing planted there or on its folders redirects it")
{
    std::string scratch = MakeTempDir("silentlog");
    std::string victims = scratch + "victims\\";
    REQUIRE(CreateDirectoryA(victims.c_str(), NULL));
    const std::string victimBytes = "another account's file\r\n";
    REQUIRE(WriteFileBytes(victims + "victim.txt", victimBytes));
    REQUIRE(CreateDirectoryA((scratch + "real").c_str(), NULL));
    REQUIRE(CreateDirectoryA((scratch + "real\\deep").c_str(), NULL));
    REQUIRE(MakeUnixLink(scratch + "linked", victims));
    REQUIRE(MakeUnixLink(scratch + "up", scratch + "real"));
    struct Case {
        const char* name;
        const char* planted;  // at the log's name in a folder of its own: "symlink", "dangling", "hardlink", "file", "folder"
        std::string log;      // else the log's path, through a linked folder
        int exitCode;
    };
    const Case cases[] = {
        {"a symbolic link to another's file", "symlink", "", SILENT_EXIT_SUCCESS},
        {"a symbolic link to a file not there yet", "dangling", "", SILENT_EXIT_SUCCESS},
        {"a hard link to another's file", "hardlink", "", SILENT_EXIT_SUCCESS},
        {"the log of an earlier run", "file", "", SILENT_EXIT_SUCCESS},
        {"a folder", "folder", "", SILENT_EXIT_FATAL},
        {"its folder a link", "", scratch + "linked\\setup.log", SILENT_EXIT_FATAL},
        {"a link two folders above it", "", scratch + "up\\deep\\setup.log", SILENT_EXIT_FATAL},
    };
    int number = 0;
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        std::string folder = scratch + "case" + std::to_string(++number) + "\\";
        REQUIRE(CreateDirectoryA(folder.c_str(), NULL));
        std::string log = c.log.empty() ? folder + "setup.log" : c.log;
        std::string planted = c.planted;
        if (planted == "symlink")
            REQUIRE(MakeUnixLink(log, victims + "victim.txt"));
        if (planted == "dangling")
            REQUIRE(MakeUnixLink(log, victims + "absent.txt"));
        if (planted == "hardlink") {
            std::string from = UnixPathOf(victims + "victim.txt"), to = UnixPathOf(log);
            const char* arguments[] = {"/bin/ln", from.c_str(), to.c_str(), nullptr};
            REQUIRE(RunUnixProgram(arguments));
        }
        if (planted == "file")
            REQUIRE(WriteFileBytes(log, "an earlier run's log\r\n"));
        if (planted == "folder")
            REQUIRE(CreateDirectoryA(log.c_str(), NULL));
        std::string dir = scratch + "Wavelo\\";
        SilentOutcome run = RunSilently("/S \"/LOG=" + log + "\" /D=" + dir, dir);
        CHECK(run.exitCode == (DWORD)c.exitCode);
        // What the links led to is as it was, and nothing of the run's is left beside it.
        CHECK(ReadFileText(victims + "victim.txt") == victimBytes);
        CHECK(DirectoryListing(victims) == std::set<std::string>{"victim.txt"});
        CHECK(DirectoryListing(scratch + "real\\deep\\").empty());
        if (c.exitCode == SILENT_EXIT_SUCCESS) {
            CHECK(DirectoryListing(folder) == std::set<std::string>{"setup.log"});
            CHECK(ReadTextModeFile(log) == run.trace);
            CHECK(run.trace.find("Manifest has ") == 0);
            RemoveTree(dir);
            RemoveInstallationTraces();
        } else {
            CHECK(run.trace.empty());
            CHECK_FALSE(FileExists(dir));
            CHECK(DirectoryListing(folder) == (planted.empty() ? std::set<std::string>{} : std::set<std::string>{"setup.log"}));
        }
    }
    RemoveTree(scratch);
}

TEST_CASE("a deep payload folder is refused before anything is written when the directory leaves it no room")
{
    // Files under a folder of 100 characters, made with its backslash: the directory may have 146
    // characters with its own (146 + 100 + 1 stays below 248), though the longest file path
    // alone would allow 157. Wine makes deeper folders too; Windows refuses them.
    std::string deepFolder = std::string(49, 'a') + "\\" + std::string(50, 'b');
    Payload payload = PayloadOf({{".\\" + deepFolder + "\\f", "deep"}, {".\\top.txt", "top"}});
    std::string scratch = MakeTempDir("deep");
    std::string exe = scratch + "deep-setup.exe";
    REQUIRE(InstallerWithPayload(exe, payload.manifest, payload.bundle));
    struct Case {
        size_t length;  // of the directory with its backslash
        int exitCode;
    };
    for (const Case& c : {Case{147, SILENT_EXIT_CREATE_DIRECTORY}, Case{157, SILENT_EXIT_CREATE_DIRECTORY},
                          Case{146, SILENT_EXIT_SUCCESS}}) {
        CAPTURE(c.length);
        std::string dir = scratch + std::string(c.length - 1 - scratch.size(), 'd') + "\\";
        SilentOutcome run = RunSilently("/S /D=" + dir.substr(0, dir.size() - 1), dir, exe);
        CHECK(run.exitCode == (DWORD)c.exitCode);
        CHECK(Joined(run.windows) == "");
        if (c.exitCode == SILENT_EXIT_SUCCESS) {
            CHECK(VerifiedFiles(dir, payload) == 2);
            RemoveTree(dir);
        } else {
            CHECK(run.trace.empty());
            CHECK(DirectoryListing(scratch) == std::set<std::string>{"deep-setup.exe"});
        }
        RemoveInstallationTraces();
    }
    RemoveTree(scratch);
}

TEST_CASE("/DRIVER on the vendor road runs the vendor installer without a question and waits for it")
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
    std::string scratch = MakeTempDir("silentdriver");
    std::string dir = scratch + "Wavelo\\";
    // The log quoted as PowerShell passes a path with a blank, before the other switches.
    std::string log = scratch + "my logs\\setup.log";
    REQUIRE(CreateDirectoryA((scratch + "my logs").c_str(), NULL));
    InstallerRun run;
    HeldVendorInstaller held;  // after the run: released before the run is ended
    REQUIRE(held.release != NULL);
    REQUIRE(run.StartSilent("\"/LOG=" + log + "\" /S /DRIVER /D=" + dir, held.Environment()));
    // The vendor installer is running and held: the installer must still be waiting for it.
    for (int i = 0; i < 2000 && !FileExists(dir + "driver\\vendor-installer-ran.txt"); i++)
        PumpMessages(25);
    REQUIRE(FileExists(dir + "driver\\vendor-installer-ran.txt"));
    PumpMessages(1000);
    CHECK(WaitForSingleObject(run.process.process, 0) == WAIT_TIMEOUT);
    // Everything traced so far is in the log already, the announcement still waiting for its end.
    const std::string waiting = "\nInstalling via CDM DRIVER...";
    std::string logWhileWaiting = ReadTextModeFile(log);
    CHECK(logWhileWaiting == run.Trace());
    REQUIRE(logWhileWaiting.size() > waiting.size());
    CHECK(logWhileWaiting.compare(logWhileWaiting.size() - waiting.size(), std::string::npos, waiting) == 0);
    held.Release();
    SilentOutcome result = Finish(run, dir);
    CHECK(ReadTextModeFile(log) == result.trace);
    RemoveTree(run.workDir);
    CheckInstalled(result, dir);
    CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey));
    CHECK(result.trace.find(CdmSuccessTrace) != std::string::npos);
    CHECK(result.trace.find("ACCESS TOKEN for CURRENT PROCESS") != std::string::npos);
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

TEST_CASE("/DRIVER: a restart the vendor installer asks for ends the run with 3010, any other code decides nothing")
{
    struct Case {
        const char* vendorExitCode;
        int exitCode;
    };
    for (const Case& c : {Case{"3010", SILENT_EXIT_RESTART_NEEDED}, Case{"1641", SILENT_EXIT_RESTART_NEEDED},
                          Case{"7", SILENT_EXIT_SUCCESS}}) {
        CAPTURE(c.vendorExitCode);
        std::string scratch = MakeTempDir("restart");
        std::string dir = scratch + "Wavelo\\";
        InstallerRun run;
        REQUIRE(run.StartSilent("/S /DRIVER /D=" + dir, std::string("WAVELO_VENDOR_EXIT_CODE=") + c.vendorExitCode));
        SilentOutcome result = Finish(run, dir);
        RemoveTree(run.workDir);
        CheckInstalled(result, dir, c.exitCode);
        CHECK(result.trace.find(std::string("CDM installer exit code ") + c.vendorExitCode + " (") != std::string::npos);
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
}

TEST_CASE("/DRIVER with a missing vendor installer: exit code 4 and no error box from the shell")
{
    Payload payload = PayloadWithout(SamplePayload(), VendorInstallerPath);
    REQUIRE(payload.paths.size() == 24);
    std::string scratch = MakeTempDir("novendor");
    REQUIRE(InstallerWithPayload(scratch + "novendor-setup.exe", payload.manifest, payload.bundle));
    SilentOutcome run = RunSilently("/S /DRIVER /D=" + scratch + "Wavelo", scratch + "Wavelo\\", scratch + "novendor-setup.exe");
    CHECK(run.exitCode == (DWORD)SILENT_EXIT_DRIVER_INSTALL);
    CHECK(Joined(run.windows) == "");
    CHECK_FALSE(run.applicationStarted);
    CHECK(VerifiedFiles(scratch + "Wavelo\\", payload) == 24);
    CHECK(run.trace.find(CdmFailureTrace) != std::string::npos);
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

TEST_CASE("/DRIVER on a Windows 9x version: exit code 4, nothing of the New Hardware Wizard road done")
{
    EmulatedVersion emulated("win98");
    // Left by an earlier installation: the legacy cleanup would remove it, and the wizard's key
    // would get the search location.
    HKEY key;
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, MarkerKey, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) == ERROR_SUCCESS);
    RegCloseKey(key);
    bool wizardKeyMade = !KeyExists(HKEY_LOCAL_MACHINE, WizardKey);
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, WizardKey, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) == ERROR_SUCCESS);
    RegCloseKey(key);
    std::string scratch = MakeTempDir("silent9x");
    std::string dir = scratch + "Wavelo\\";
    SilentOutcome run = RunSilently("/S /DRIVER /D=" + dir, dir);
    INFO("trace:\n" << run.trace);
    CHECK(run.exitCode == (DWORD)SILENT_EXIT_DRIVER_INSTALL);
    CHECK(Joined(run.windows) == "");
    CHECK_FALSE(run.applicationStarted);
    Payload payload = SamplePayload();
    CHECK(VerifiedFiles(dir, payload) == (int)payload.paths.size());
    CHECK(UninstallValue("UninstallString") == "\"" + dir + "wvpurge\" -uninstall");
    CHECK(run.trace.find("\nOS VERSION 40a, 32 bits\n\n") != std::string::npos);
    CHECK(run.trace.size() > sizeof NoWizardTrace);
    CHECK(run.trace.compare(run.trace.size() - (sizeof NoWizardTrace - 1), std::string::npos, NoWizardTrace) == 0);
    CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey));
    CHECK(RegGetValueA(HKEY_LOCAL_MACHINE, WizardKey, "SearchLocation", RRF_RT_ANY, NULL, NULL, NULL) ==
          ERROR_FILE_NOT_FOUND);
    if (wizardKeyMade)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, WizardKey);
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

TEST_CASE("without /S, /D= fills the directory field and the run is a dialog-driven one")
{
    std::string scratch = MakeTempDir("prefill");
    std::string target = scratch + "Pre filled";
    std::string log = scratch + "setup.log";
    {
        // A log that cannot be created: the person is told, and OK installs without one.
        std::string missingLog = scratch + "missing\\setup.log";
        InstallerRun run;
        REQUIRE(run.StartSilent("/LOG=" + missingLog + " /D=" + std::string(260, 'x')));
        std::string text;
        CHECK(run.AnswerBox("Warning", IDOK, &text));
        CHECK(text == "\nThe log file cannot be created:\n" + missingLog + "\n\nInstall without a log?");
        run.dialog = WaitForDialog(run.process.id, "Wavelo Installation", IDC_LICENCE, StepTimeoutMs);
        REQUIRE(run.dialog != NULL);
        // Too long for the field: the default stands. /DRIVER alone changes nothing either.
        CHECK(ControlText(run.dialog, IDC_DIRECTORY) == DefaultDirectory);
        Click(run.dialog, IDCANCEL);
        CHECK(run.Finish() == 0);
        RemoveTree(run.workDir);
    }
    InstallerRun run;
    run.watchWindows = true;
    REQUIRE(run.Start(std::string(), std::string(), "/DRIVER /LOG=" + log + " /D=" + target));
    CHECK(ControlText(run.dialog, IDC_DIRECTORY) == target);
    Click(run.dialog, IDC_ACCEPT);
    Click(run.dialog, IDC_INSTALL_NOW);
    CHECK(run.AnswerBox("Question", IDCANCEL));
    DWORD id = run.process.id;
    CHECK(run.Finish() == 0);
    // The watch that finds no window in silent runs sees this run's dialogs and message box.
    std::vector<std::string> windows = run.ScreenWindows();
    CHECK(std::count(windows.begin(), windows.end(), "#32770") >= 3);
    CHECK(VerifiedFiles(target + "\\", SamplePayload()) == 25);
    // The detector that finds no application after silent runs finds this one.
    CHECK(StartedApplication(target + "\\").find("wavelo.exe") == 0);
    CHECK(ApplicationStarted(id, target + "\\"));
    CHECK(ReadTextModeFile(log) == run.Trace());
    CHECK(DirectoryListing(scratch) == std::set<std::string>{"Pre filled", "setup.log"});
    RemoveTree(run.workDir);
    RemoveTree(scratch);
    RemoveInstallationTraces();
}

namespace {
// The program's switches in arguments, split at blanks as the program reads them: a token that
// starts with a quote runs to the closing one, blanks and all.
std::vector<std::string> SwitchTokens(const std::string& arguments)
{
    std::vector<std::string> tokens;
    size_t begin = arguments.find_first_not_of(' ');
    while (begin != std::string::npos) {
        size_t end = arguments[begin] == '"' ? arguments.find('"', begin + 1) : begin;
        end = arguments.find(' ', end == std::string::npos ? begin : end);
        if (end == std::string::npos)
            end = arguments.size();
        tokens.push_back(arguments.substr(begin, end - begin));
        begin = arguments.find_first_not_of(' ', end);
    }
    return tokens;
}

// Whether arguments hold /UNINSTALL, in any case: the program compares its switches in ASCII.
bool HasUninstallSwitch(const std::string& arguments)
{
    for (std::string token : SwitchTokens(arguments)) {
        for (char& c : token)
            c = c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c;
        if (token == "/UNINSTALL")
            return true;
    }
    return false;
}

// The command lines of the deployment guide (docs/deployment.md), exactly as written there: the
// arguments (what follows "wavelo-setup.exe ") of each install command and of each uninstall
// command (those with /UNINSTALL), and the uninstall entry's command, the cleaner's.
struct GuideCommands {
    std::vector<std::string> installArguments;
    std::vector<std::string> uninstallArguments;
    std::vector<std::string> entryCommands;
};

GuideCommands ReadGuideCommands()
{
    const std::string indent = "    ";  // of the guide's code lines
    const std::string installer = indent + "wavelo-setup.exe ";
    const std::string cleaner = indent + "\"";
    std::string text = ReadFileText(WinePathFromEnv("WAVELO_SOURCE_DIR") + "\\docs\\deployment.md");
    GuideCommands guide;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.compare(0, installer.size(), installer) == 0) {
            std::string arguments = line.substr(installer.size());
            (HasUninstallSwitch(arguments) ? guide.uninstallArguments : guide.installArguments).push_back(arguments);
        } else if (line.compare(0, cleaner.size(), cleaner) == 0) {
            guide.entryCommands.push_back(line.substr(indent.size()));
        }
    }
    return guide;
}

// The text of a switch quoted as a whole, "/D=..." or "/LOG=...", in arguments.
std::string QuotedSwitchValue(const std::string& arguments, const std::string& name)
{
    size_t start = arguments.find("\"" + name);
    if (start == std::string::npos)
        return std::string();
    start += 1 + name.size();
    return arguments.substr(start, arguments.find('"', start) - start);
}

// The topmost folder of path (ending with a backslash) that does not exist yet: the one that an
// installation into path creates.
std::string FirstMissingFolder(std::string path)
{
    std::string missing;
    while (!path.empty() && !FileExists(path)) {
        missing = path;
        path = path.substr(0, path.find_last_of('\\', path.size() - 2) + 1);
    }
    return missing;
}

// Runs commandLine as distribution systems do, the system finding the program in it; its exit code.
DWORD RunCommandLine(std::string commandLine)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return GetLastError() | 0x80000000u;
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, StepTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}
}  // namespace

TEST_CASE("the deployment guide's command lines, as docs/deployment.md writes them: install, entry, uninstall")
{
    GuideCommands guide = ReadGuideCommands();
    REQUIRE(guide.installArguments.size() == 2);
    REQUIRE(guide.uninstallArguments.size() == 1);
    REQUIRE(guide.entryCommands.size() == 1);
    // The uninstall command: silent, with a log of its own quoted as a whole as the install
    // commands' are, and no switch of an installation.
    std::vector<std::string> uninstall = SwitchTokens(guide.uninstallArguments[0]);
    CAPTURE(guide.uninstallArguments[0]);
    REQUIRE(uninstall.size() == 3);
    CHECK(uninstall[0] == "/S");
    CHECK(uninstall[1] == "/UNINSTALL");
    std::string uninstallLog = QuotedSwitchValue(guide.uninstallArguments[0], "/LOG=");
    CHECK(uninstall[2] == "\"/LOG=" + uninstallLog + "\"");
    CHECK(uninstallLog.compare(0, 3, "C:\\") == 0);
    for (const std::string& arguments : guide.installArguments)
        CHECK(uninstallLog != QuotedSwitchValue(arguments, "/LOG="));
    for (const std::string& arguments : guide.installArguments) {
        CAPTURE(arguments);
        std::string dir = QuotedSwitchValue(arguments, "/D=") + "\\";
        std::string log = QuotedSwitchValue(arguments, "/LOG=");
        REQUIRE(dir != "\\");
        REQUIRE_FALSE(log.empty());
        std::string created = FirstMissingFolder(dir);
        REQUIRE_FALSE(created.empty());
        RemoveInstallationTraces();
        SilentOutcome run = RunSilently(arguments, dir);
        CheckInstalled(run, dir);
        CHECK(ReadTextModeFile(log) == run.trace);
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey) == (arguments.find(" /DRIVER ") != std::string::npos));
        // The guide's entry command is the entry's UninstallString, and starts the cleaner with its switch.
        CHECK(UninstallValue("UninstallString") == guide.entryCommands[0]);
        CHECK(RunCommandLine(guide.entryCommands[0]) == 0);
        std::string started = ReadFileText(dir + "wvpurge-started.txt");
        CHECK(started.substr(0, started.find('\r')) == guide.entryCommands[0]);
        // The guide's uninstall command removes what the installation wrote and its entry; the
        // cleaner's note is no file of the installation's, and stays. The driver stays too.
        SilentOutcome removal = RunSilently(guide.uninstallArguments[0], dir);
        CHECK(removal.exitCode == 0);
        CHECK(ReadTextModeFile(uninstallLog) == removal.trace);
        CHECK_FALSE(KeyExists(HKEY_LOCAL_MACHINE, UninstallKey));
        CHECK_FALSE(FileExists(dir + "wavelo.exe"));
        CHECK(FileExists(dir + "wvpurge-started.txt"));
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey) == (arguments.find(" /DRIVER ") != std::string::npos));
        DeleteFileA(uninstallLog.c_str());
        RemoveTree(created);
        DeleteFileA(log.c_str());
        RemoveInstallationTraces();
    }
}

namespace {
const char LabDirectory[] = "C:\\Lab\\Wavelo";

// Gives the uninstall entry's key an access list that lets everyone change it.
bool OpenEntryToEveryone()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, UninstallKey, 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool opened = ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                        NULL) &&
                  RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    RegCloseKey(key);
    return opened;
}

// The directory field of a dialog-driven run started without switches; the run is cancelled.
std::string PrefilledDirectory()
{
    InstallerRun run;
    if (!run.Start())
        return "(no dialog)";
    std::string field = ControlText(run.dialog, IDC_DIRECTORY);
    Click(run.dialog, IDCANCEL);
    CHECK(run.Finish() == 0);
    RemoveTree(run.workDir);
    return field;
}
}  // namespace

TEST_CASE("without /D= a run goes where the uninstall entry's installation is, when it is provably this program's")
{
    REQUIRE_FALSE(FileExists("C:\\Lab"));
    REQUIRE_FALSE(FileExists("C:\\Program Files\\KRD"));
    const std::string lab = std::string(LabDirectory) + "\\";
    const std::string standard = std::string(DefaultDirectory) + "\\";
    struct Case {
        const char* name;
        const char* why;  // traced when the entry's location is not taken; null when it is
    };
    const Case cases[] = {
        {"an installation of this program", NULL},
        {"no manifest copy there", "no manifest copy there"},
        {"a manifest copy others can change", "others can change it"},
        {"an entry others can change", "others can change it"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        RemoveInstallationTraces();
        CheckInstalled(RunSilently("/S /D=" + std::string(LabDirectory), lab), lab);
        REQUIRE(WriteFileBytes(lab + "my notes.txt", "the user's own"));
        REQUIRE(WriteFileBytes(lab + "wavelo.exe", "changed since it was installed"));
        std::string name = c.name;
        if (name == "no manifest copy there")
            REQUIRE(DeleteFileA((lab + "manifest").c_str()));
        if (name == "a manifest copy others can change")
            REQUIRE(OpenToEveryone(lab + "manifest"));
        if (name == "an entry others can change")
            REQUIRE(OpenEntryToEveryone());
        CHECK(PrefilledDirectory() == (c.why ? DefaultDirectory : LabDirectory));
        SilentOutcome run = RunSilently("/S", c.why ? standard : lab);
        std::string said = c.why ? "Not taking the uninstall entry's location, " + std::string(c.why) + "\n"
                                 : "The uninstall entry names the installation in " + lab + "\n";
        REQUIRE(run.trace.compare(0, said.size(), said) == 0);
        run.trace.erase(0, said.size());
        CheckInstalled(run, c.why ? standard : lab);
        // The same directory upgraded, the user's file kept; or the default made, the other left as it was.
        CHECK(FileExists(lab + "my notes.txt"));
        CHECK((ReadFileText(lab + "wavelo.exe") == "changed since it was installed") == (c.why != NULL));
        CHECK(FileExists("C:\\Program Files\\KRD") == (c.why != NULL));
        RemoveTree("C:\\Lab");
        RemoveTree("C:\\Program Files\\KRD");
    }
    RemoveInstallationTraces();
    // A new machine: the default.
    CHECK(PrefilledDirectory() == DefaultDirectory);
}

TEST_CASE("/DRIVERARGS= reaches the vendor installer's command line, quoted as a whole or up to the next blank; "
          "never cut short")
{
    struct Case {
        std::string arguments;
        const char* passed;  // the end of the vendor installer's command line; null: not started
    };
    const Case cases[] = {
        {"/S /DRIVER \"/DRIVERARGS=/S /norestart\" /D=", "\" /S /norestart"},
        {"/S /DRIVER /DRIVERARGS=/quiet /D=", "\" /quiet"},
        {"/S /DRIVER \"/DRIVERARGS=/S " + std::string(MAX_PATH, 'x') + "\" /D=", NULL},
    };
    for (const Case& c : cases) {
        CAPTURE(c.arguments);
        std::string scratch = MakeTempDir("driverargs");
        std::string dir = scratch + "Wavelo\\";
        SilentOutcome run = RunSilently(c.arguments + dir, dir);
        if (!c.passed) {
            // Everything else in place; the vendor's installer not started with a part of them.
            CHECK(run.exitCode == (DWORD)SILENT_EXIT_DRIVER_INSTALL);
            CHECK(VerifiedFiles(dir, SamplePayload()) == (int)SamplePayload().paths.size());
            CHECK_FALSE(FileExists(dir + "driver\\vendor-installer-ran.txt"));
            CHECK(run.trace.find("\nInstalling via CDM DRIVER...***the driver arguments are too long!\n"
                                 "***error running CDM installer!\n") != std::string::npos);
        } else {
            CheckInstalled(run, dir);
            std::string ran = ReadFileText(dir + "driver\\vendor-installer-ran.txt");
            std::string commandLine = ran.substr(0, ran.find('\r'));
            INFO(commandLine);
            CHECK(commandLine.size() > strlen(c.passed));
            CHECK(commandLine.compare(commandLine.size() - strlen(c.passed), std::string::npos, c.passed) == 0);
        }
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
}
