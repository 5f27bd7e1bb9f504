// Driver setup against Wine's real registry, token, shell and message boxes. The Windows 9x road
// and the table of Windows versions run in copies of this program that Wine's per-program
// version emulation (HKCU\Software\Wine\AppDefaults\<exe>\Version) makes report another system.
#include <doctest/doctest.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "support/child_case.h"
#include "support/message_box_answerer.h"
#include "support/registry_helpers.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wine_paths.h"

namespace {
// Key whose presence after a run is checked as the sign of a finished installation; the 9x tests
// create it from inside a plug-in prompt to act as the finishing wizard.
const char MarkerKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
// Key into which driver setup writes SearchLocation and SearchFlags on the Windows 9x road, and
// only when the key already exists.
const char WizardKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SysDM";
// File name driver setup starts from the driver directory; its 25 characters set the path lengths
// in the MAX_PATH case below.
const char VendorInstallerName[] = "KorvelCDMDrivers20814.exe";
const char VendorRanFile[] = "vendor-installer-ran.txt";  // written by the stand-in beside itself
// Must equal the name of the skipped TEST_CASE below, since RunCaseInChild starts the copied
// program on that case by name.
const char ChildCase[] = "child: driver setup scenario";

// The trace tail of every vendor-installer run: the failure text when the program cannot be
// started, the success text followed by the exit-code line built by CdmEndTrace.
const char CdmFailureTrace[] = "\nInstalling via CDM DRIVER...***error running CDM installer!\n";
const char CdmSuccessTrace[] = "\nInstalling via CDM DRIVER...CDM installer AOK!\n";

// What the trace says once the vendor installer has ended with exitCode (as read: decimal and hex).
std::string CdmEndTrace(const char* exitCode)
{
    // For example, exitCode "7 (0x7)" gives the success text followed by "CDM installer exit code
    // 7 (0x7)" and a newline.
    return std::string(CdmSuccessTrace) + "CDM installer exit code " + exitCode + "\n";
}

// Every box driver setup shows, as the user must see it.
struct BoxKind {
    // Kind name as used by the tests and returned by KindOf.
    const char* name;
    const char* caption;
    const char* text;
    // As IconOf names it: "none", "warning" or "error".
    const char* icon;
    // Whether the box must carry a Cancel button.
    bool cancel;
};

// KindOf tells kinds apart by caption and exact text, so "first" and "again" share a caption and
// differ only in text; any change to setup's wording turns a box into "unknown".
const BoxKind BoxKinds[] = {
    {"unplug", "Driver Installation",
     "If the device is plugged in, please unplug it now and CANCEL any\nongoing Hardware Wizard installation of "
     "the device before proceeding.",
     "none", true},
    {"success", "Driver Installation",
     "The driver has been successfully installed.\n\nIf the New Hardware Wizard appears when you plug in the "
     "device,\nchoose the option labeled \"Install the Software automatically\"\nand follow the instructions on "
     "the screen.",
     "none", false},
    {"first", "Driver Install Win98",
     "Please plugin the device. When the New Hardware Wizard appears\nchoose the recommended option: Search for "
     "the best driver for the device.\n\nAfter the Wizard completes the installation, click OK to continue.\n\nIf "
     "the Wizard does not appear or you encounter some other problem,\nclick Cancel to terminate installation\n",
     "none", true},
    {"again", "Driver Install Win98",
     "Driver installation has not been completed.\n\nPlease plugin the device. When the New Hardware Wizard "
     "appears\nchoose the recommended option: Search for the best driver for the device.\n\nAfter the Wizard "
     "completes the installation, click OK to continue.\n\nIf the Wizard does not appear or you encounter some "
     "other problem,\nclick Cancel to terminate installation.\n",
     "warning", true},
    {"advice", "Driver Install Win98",
     "NOTE: There is a known problem with Windows 98 USB driver\ninstallation which causes the \"Wizard\" to "
     "loose its magic\nand its cool and get confused if the device was plugged in\nat an earlier time, before the "
     "driver files were in place,\nand was therefore unable to locate them.\n\nIf the Wizard does not appear when "
     "the device is plugged in,\n or is claiming that it is unable to copy files for the device,\nor is asking "
     "that you insert a diskette with the driver files,\nthe problem can probably be corrected by taking the "
     "following\nsteps:\n\n           1. Unplug the device from the USB cable.\n           2. Cancel the ongoing "
     "Wizard session.\n           3. Reboot the computer.\n           4. Rerun this installation program.\n     "
     "      5. Do not plug in the device until asked to\n                do so by this program.\n\nGood luck!\n",
     "error", false},
};

// Linear search by name; returns null for names not in BoxKinds, such as "wine-error" or an
// "unknown: ..." string, which CheckBoxes relies on to skip them.
const BoxKind* FindKind(const char* name)
{
    for (const BoxKind& kind : BoxKinds)
        if (std::string(kind.name) == name)
            return &kind;
    return nullptr;
}

// What one box looked like while it was up.
struct Box {
    std::string caption;
    std::string text;
    // The button the answerer pressed, e.g. IDOK.
    int button = 0;
    std::string icon;
    bool cancel = false;
    bool owned = false;           // owned by the window given to driver setup
    bool othersDisabled = false;  // the thread's other top-level window disabled meanwhile
};

// Everything one driver setup run produced; when the run happens in a child it comes back through
// Serialize and Deserialize.
struct Outcome {
    // Stays -2 when the child's report has no result line.
    int result = -2;
    int osVersion = 0;
    std::string trace;
    std::vector<Box> boxes;
    // 0xFFFFFFFF in these maps means the privilege is not held or could not be read.
    std::map<std::string, DWORD> privileges;        // attributes in the token afterwards
    std::map<std::string, DWORD> privilegesBefore;  // ... before driver setup
    std::map<std::string, DWORD> privilegesAtFirstBox;  // ... while it asks its first question
};

std::string KindOf(const Box& box)
{
    // Checked before BoxKinds, since that box's text depends on the path that could not be found.
    if (box.caption == "Error")
        return "wine-error";  // Wine's own box for a program ShellExecuteExA cannot find
    for (const BoxKind& kind : BoxKinds)
        if (box.caption == kind.caption && box.text == kind.text)
            return kind.name;
    // Keeps caption and text in the name so a failed sequence comparison shows the unexpected box
    // in full.
    return "unknown: " + box.caption + ": " + box.text;
}

// The box kinds in the order the boxes appeared, so tests compare whole sequences.
std::vector<std::string> KindsOf(const Outcome& outcome)
{
    std::vector<std::string> kinds;
    for (const Box& box : outcome.boxes)
        kinds.push_back(KindOf(box));
    return kinds;
}

// Every box of driver setup has its kind's icon and buttons; owned, or task-modal without owner.
void CheckBoxes(const Outcome& outcome, bool ownerless)
{
    for (const Box& box : outcome.boxes) {
        std::string kindName = KindOf(box);
        const BoxKind* kind = FindKind(kindName.c_str());
        // Wine's error box and unknown boxes have no expected icon or buttons.
        if (!kind)
            continue;
        CAPTURE(kindName);
        CHECK(box.icon == kind->icon);
        CHECK(box.cancel == kind->cancel);
        // Without an owner the box must be task-modal, seen as the bystander window of the same
        // thread being disabled while the box is up.
        if (ownerless)
            CHECK(box.othersDisabled);
        else
            CHECK(box.owned);
    }
}

// Passed through EnumThreadWindows: the box to look for and, once matched, its window; window
// stays null when nothing matches.
struct FoundBox {
    const SeenBox* seen;
    HWND window;
};

// Matches a dialog-class window (#32770) whose caption and the text of control 0xFFFF equal the
// seen box; returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindBoxWindow(HWND window, LPARAM lParam)
{
    FoundBox* found = reinterpret_cast<FoundBox*>(lParam);
    char className[32];
    char caption[256];
    char text[4096];
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    if (std::string(className) == "#32770" && found->seen->caption == caption && found->seen->text == text) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

std::string IconOf(HWND box)
{
    const int IconControlId = 0x440;  // the message box's icon control
    // LoadIcon with a null instance returns the shared system icon handle, which is why comparing
    // handles identifies the box's icon.
    HICON icon = (HICON)SendDlgItemMessageA(box, IconControlId, STM_GETICON, 0, 0);
    if (!icon)
        return "none";
    if (icon == LoadIcon(NULL, IDI_WARNING))
        return "warning";
    if (icon == LoadIcon(NULL, IDI_ERROR))
        return "error";
    // Any icon other than warning or error, or one IconOf does not recognise.
    return "other";
}

void CreateKey(HKEY root, const char* path)
{
    HKEY key;
    // RegCreateKeyA also opens an existing key, so creating the same key twice succeeds; REQUIRE
    // ends the case if it fails.
    REQUIRE(RegCreateKeyA(root, path, &key) == ERROR_SUCCESS);
    RegCloseKey(key);
}

struct RegValue {
    DWORD type = REG_NONE;
    // Raw data as stored, which for REG_SZ includes the terminating NUL.
    std::string bytes;
    bool found = false;
};

RegValue ReadValue(HKEY root, const char* path, const char* name)
{
    RegValue value;
    HKEY key;
    // A missing key leaves found false and type REG_NONE.
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    char data[1024];
    DWORD size = sizeof data;
    // A value larger than 1024 bytes makes the query fail, so it reads as not found.
    value.found = RegQueryValueExA(key, name, NULL, &value.type, (BYTE*)data, &size) == ERROR_SUCCESS;
    if (value.found)
        value.bytes.assign(data, size);
    RegCloseKey(key);
    return value;
}

// The four bytes of number as they lie in memory, to compare with a REG_DWORD's raw data; 8 gives
// 08 00 00 00 on x86.
std::string Dword(DWORD number)
{
    return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}

void DeleteMarkerKey()
{
    // The result is ignored, so this can run before and after each case whether or not the key
    // exists.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, MarkerKey);
}

// Returns the attributes of the named privilege in this process's token, or 0xFFFFFFFF when the
// token cannot be opened, the query fails, the name is unknown, or the token lacks that privilege.
DWORD PrivilegeAttributes(const char* name)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0xFFFFFFFF;
    DWORD size = 0;
    // The first call, with no buffer, only fetches the size needed.
    GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
    std::vector<BYTE> block(size + 1);
    LUID luid;
    DWORD attributes = 0xFFFFFFFF;
    if (GetTokenInformation(token, TokenPrivileges, block.data(), size, &size) &&
        LookupPrivilegeValueA(NULL, name, &luid)) {
        const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; i++) {
            const LUID& held = privileges->Privileges[i].Luid;
            // LUIDs are compared field by field, since the struct has no equality operator.
            if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart)
                attributes = privileges->Privileges[i].Attributes;
        }
    }
    CloseHandle(token);
    return attributes;
}

bool IsEnabled(DWORD attributes)
{
    // The sentinel must be ruled out first, because 0xFFFFFFFF also has the SE_PRIVILEGE_ENABLED
    // bit set.
    return attributes != 0xFFFFFFFF && (attributes & SE_PRIVILEGE_ENABLED) != 0;
}

void DisablePrivilege(const char* name)
{
    HANDLE token;
    REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    // Zeroed attributes make AdjustTokenPrivileges switch the privilege off.
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    REQUIRE(LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid));
    REQUIRE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL));
    CloseHandle(token);
}

// The privileges whose attributes each run samples before setup, at its first box and after it.
const char* const DriverPrivileges[] = {"SeLoadDriverPrivilege", "SeTakeOwnershipPrivilege", "SeSecurityPrivilege"};

// What the user does, and when the simulated New Hardware Wizard finishes.
struct Scenario {
    std::string driverDir;
    // Answer to the unplug box; IDCANCEL ends setup there.
    int unplug = IDOK;
    std::vector<int> win98 = {IDCANCEL};  // answers to the "Driver Install Win98" boxes, the last repeating
    // 0, the default, never matches because counting starts at 1, so the wizard never finishes.
    int markerAtPrompt = 0;               // the plug-in prompt (from 1) during which the wizard finishes
    bool ownerless = false;
    // With forceVersion, DriverSetupOnVersion runs with version in place of the detected system;
    // only runs in this process use it, since the child's environment does not carry it.
    bool forceVersion = false;
    int version = 0;
};

HWND CreatePlainWindow(const char* title)
{
    // A top-level window of this thread that is never shown, used as the owner or as the
    // bystander.
    return CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
}

// Runs driver setup in this process with scripted answers, recording every box from inside the
// answerer's callback while the box is still on screen.
Outcome RunScenario(const Scenario& scenario)
{
    HWND owner = scenario.ownerless ? NULL : CreatePlainWindow("Wavelo Setup");
    // Always created, so that its disabled state can reveal a task-modal box.
    HWND bystander = CreatePlainWindow("another window of the thread");
    Outcome outcome;
    {
        MessageBoxAnswerer answerer;
        // Both boxes with this caption are answered in turn: the unplug box gets scenario.unplug,
        // the success box gets OK.
        answerer.Answer("Driver Installation", std::vector<int>{scenario.unplug, IDOK});
        answerer.Answer("Driver Install Win98", scenario.win98);
        answerer.Answer("Error", IDOK);
        int prompts = 0;
        for (const char* name : DriverPrivileges)
            outcome.privilegesBefore[name] = PrivilegeAttributes(name);
        // Runs once per box while it is up; on the first call it samples the privileges, giving
        // their state in the middle of setup.
        answerer.OnBox([&](const SeenBox& seen) {
            if (outcome.boxes.empty())
                for (const char* name : DriverPrivileges)
                    outcome.privilegesAtFirstBox[name] = PrivilegeAttributes(name);
            FoundBox found = {&seen, NULL};
            // Finds the live dialog so its icon and Cancel button can be read; when none matches,
            // the icon reads "?" and cancel false.
            EnumThreadWindows(GetCurrentThreadId(), FindBoxWindow, reinterpret_cast<LPARAM>(&found));
            Box box;
            box.caption = seen.caption;
            box.text = seen.text;
            box.button = seen.button;
            box.icon = found.window ? IconOf(found.window) : "?";
            box.cancel = found.window && GetDlgItem(found.window, IDCANCEL) != NULL;
            box.owned = owner != NULL && seen.owner == owner;
            box.othersDisabled = !IsWindowEnabled(bystander);
            std::string kind = KindOf(box);
            // Counts plug-in prompts; creating the marker during prompt markerAtPrompt acts as the
            // wizard finishing before that prompt is answered. With markerAtPrompt 3: "first" is 1
            // and the two "again" boxes are 2 and 3, so the marker appears during the third
            // prompt.
            if ((kind == "first" || kind == "again") && ++prompts == scenario.markerAtPrompt)
                CreateKey(HKEY_LOCAL_MACHINE, MarkerKey);
            outcome.boxes.push_back(box);
        });
        // Started after the answerer is configured and stopped inside the scope, so the trace
        // covers just the setup call.
        TraceCapture capture;
        const char* dir = scenario.driverDir.c_str();
        outcome.result = scenario.forceVersion ? DriverSetupOnVersion(owner, dir, scenario.version)
                                               : DriverSetup(owner, dir);
        outcome.trace = capture.Stop();
    }
    // Read after the answerer is gone; the after-privileges use the same names as the other two
    // maps.
    outcome.osVersion = GetOsVersion();
    for (const char* name : DriverPrivileges)
        outcome.privileges[name] = PrivilegeAttributes(name);
    DestroyWindow(bystander);
    if (owner)
        DestroyWindow(owner);
    return outcome;
}

// The child's report travels as tab-separated lines with \ escapes.
std::string Escape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

// Reverses Escape: a backslash before any other character yields that character, so an escaped
// backslash comes back single, and a lone backslash at the end is kept.
std::string Unescape(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        char c = text[++i];
        plain += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return plain;
}

// Always returns at least one part: an empty text gives one empty part, and "a,,b" gives "a", ""
// and "b".
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// One line per fact, tag first: result, os, one line per privilege in each map, one eight-field
// line per box and the trace last; bools are written through to_string as 0 or 1.
std::string Serialize(const Outcome& outcome)
{
    char numbers[64];
    snprintf(numbers, sizeof numbers, "result\t%d\nos\t%d\n", outcome.result, outcome.osVersion);
    std::string text = numbers;
    const std::pair<const char*, const std::map<std::string, DWORD>*> privilegeMaps[] = {
        {"priv", &outcome.privileges}, {"privBefore", &outcome.privilegesBefore},
        {"privAtFirstBox", &outcome.privilegesAtFirstBox}};
    for (const auto& map : privilegeMaps)
        for (const auto& privilege : *map.second)
            text += std::string(map.first) + "\t" + privilege.first + "\t" + std::to_string(privilege.second) + "\n";
    for (const Box& box : outcome.boxes)
        text += "box\t" + std::to_string(box.button) + "\t" + box.icon + "\t" + std::to_string(box.cancel) + "\t" +
                std::to_string(box.owned) + "\t" + std::to_string(box.othersDisabled) + "\t" +
                Escape(box.caption) + "\t" + Escape(box.text) + "\n";
    text += "trace\t" + Escape(outcome.trace) + "\n";
    return text;
}

// Lines with an unknown tag or the wrong field count are skipped, which also drops the empty piece
// after the final newline; facts without a line keep Outcome's defaults.
Outcome Deserialize(const std::string& text)
{
    Outcome outcome;
    for (const std::string& line : Split(text, '\n')) {
        std::vector<std::string> fields = Split(line, '\t');
        const std::string& tag = fields[0];
        if (tag == "result" && fields.size() == 2)
            outcome.result = atoi(fields[1].c_str());
        else if (tag == "os" && fields.size() == 2)
            outcome.osVersion = atoi(fields[1].c_str());
        else if (tag == "priv" && fields.size() == 3)
            outcome.privileges[fields[1]] = strtoul(fields[2].c_str(), NULL, 10);
        else if (tag == "privBefore" && fields.size() == 3)
            outcome.privilegesBefore[fields[1]] = strtoul(fields[2].c_str(), NULL, 10);
        else if (tag == "privAtFirstBox" && fields.size() == 3)
            outcome.privilegesAtFirstBox[fields[1]] = strtoul(fields[2].c_str(), NULL, 10);
        else if (tag == "trace" && fields.size() == 2)
            outcome.trace = Unescape(fields[1]);
        else if (tag == "box" && fields.size() == 8) {
            Box box;
            box.button = atoi(fields[1].c_str());
            box.icon = fields[2];
            box.cancel = fields[3] == "1";
            box.owned = fields[4] == "1";
            box.othersDisabled = fields[5] == "1";
            box.caption = Unescape(fields[6]);
            box.text = Unescape(fields[7]);
            outcome.boxes.push_back(box);
        }
    }
    return outcome;
}

// The scenario reaches the child through its environment.
const char* const ScenarioVariables[] = {"WAVELO_SCENARIO_DIR",    "WAVELO_SCENARIO_UNPLUG",
                                         "WAVELO_SCENARIO_WIN98",  "WAVELO_SCENARIO_MARKER_AT",
                                         "WAVELO_SCENARIO_OWNERLESS", "WAVELO_SCENARIO_REPORT"};

class ScenarioEnvironment {
public:
    // Sets the variables for the object's lifetime so the child inherits them at start; answers
    // are joined with commas, e.g. {IDOK, IDCANCEL} gives "1,2". The destructor deletes all six.
    ScenarioEnvironment(const Scenario& scenario, const std::string& reportPath)
    {
        std::string answers;
        for (int answer : scenario.win98)
            answers += (answers.empty() ? "" : ",") + std::to_string(answer);
        SetEnvironmentVariableA("WAVELO_SCENARIO_DIR", scenario.driverDir.c_str());
        SetEnvironmentVariableA("WAVELO_SCENARIO_UNPLUG", std::to_string(scenario.unplug).c_str());
        SetEnvironmentVariableA("WAVELO_SCENARIO_WIN98", answers.c_str());
        SetEnvironmentVariableA("WAVELO_SCENARIO_MARKER_AT", std::to_string(scenario.markerAtPrompt).c_str());
        SetEnvironmentVariableA("WAVELO_SCENARIO_OWNERLESS", scenario.ownerless ? "1" : "0");
        SetEnvironmentVariableA("WAVELO_SCENARIO_REPORT", reportPath.c_str());
    }
    ~ScenarioEnvironment()
    {
        for (const char* name : ScenarioVariables)
            SetEnvironmentVariableA(name, NULL);
    }
};

std::string Environment(const char* name)
{
    const char* value = getenv(name);
    // Empty when the variable is not set.
    return value ? value : "";
}

// Rebuilds in the child the scenario the parent put into its environment; forceVersion stays
// false, so the child runs DriverSetup.
Scenario ScenarioFromEnvironment()
{
    Scenario scenario;
    scenario.driverDir = Environment("WAVELO_SCENARIO_DIR");
    scenario.unplug = atoi(Environment("WAVELO_SCENARIO_UNPLUG").c_str());
    // Drops the default {IDCANCEL} so only the passed answers remain.
    scenario.win98.clear();
    for (const std::string& answer : Split(Environment("WAVELO_SCENARIO_WIN98"), ','))
        scenario.win98.push_back(atoi(answer.c_str()));
    scenario.markerAtPrompt = atoi(Environment("WAVELO_SCENARIO_MARKER_AT").c_str());
    scenario.ownerless = Environment("WAVELO_SCENARIO_OWNERLESS") == "1";
    return scenario;
}

// Makes Wine report `version` to programs named `exeName`, for the object's lifetime.
class EmulatedVersion {
public:
    // Wine reads this Version value under AppDefaults keyed by executable file name, so only a
    // program named exeName is affected.
    EmulatedVersion(const std::string& exeName, const char* version)
        : path_("Software\\Wine\\AppDefaults\\" + exeName)
    {
        HKEY key;
        REQUIRE(RegCreateKeyA(HKEY_CURRENT_USER, path_.c_str(), &key) == ERROR_SUCCESS);
        // The size counts the terminating NUL of the string.
        RegSetValueExA(key, "Version", 0, REG_SZ, (const BYTE*)version, (DWORD)strlen(version) + 1);
        RegCloseKey(key);
    }
    ~EmulatedVersion() { RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()); }

private:
    std::string path_;
};

// Runs the scenario in a copy of this program that Wine takes for `version`.
Outcome RunScenarioUnderVersion(const char* version, const Scenario& scenario)
{
    // The returned path ends in a separator, so names are appended directly.
    std::string dir = MakeTempDir("drvchild");
    // A distinct file name per version keeps each emulation to its own copy.
    std::string exeName = std::string("wvdrv-") + version + ".exe";
    std::string exe = dir + exeName;
    REQUIRE(CopyFileA(ThisProgramPath().c_str(), exe.c_str(), FALSE));
    Outcome outcome;
    {
        // Emulation and environment are in place before the child starts and are removed once its
        // report is read, before the directory goes.
        EmulatedVersion emulated(exeName, version);
        ScenarioEnvironment environment(scenario, dir + "report.txt");
        DWORD exitCode = RunCaseInChild(exe, ChildCase, dir + "child.log");
        // A nonzero exit is reported with the child's log but the report is still read; an empty
        // report ends the case.
        CHECK_MESSAGE(exitCode == 0, ReadFileText(dir + "child.log"));
        std::string report = ReadFileText(dir + "report.txt");
        REQUIRE_MESSAGE(!report.empty(), ReadFileText(dir + "child.log"));
        outcome = Deserialize(report);
    }
    RemoveTree(dir);
    return outcome;
}

// -1 gives "ffffffff", 0x40A gives "40a".
std::string Hex(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%x", (unsigned)value);
    return text;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string VersionTraceStart(int osVersion)
{
    // For Windows 98 this begins "\nOS VERSION 40a, 32 bits", the form the version tests expect at
    // the very start of the trace.
    return "\nOS VERSION " + Hex(osVersion) + ", 32 bits\n\n\nACCESS TOKEN for CURRENT PROCESS:";
}

std::string VendorStandIn()
{
    // The built installer, under WAVELO_BUILD_DIR as a Wine path, copied into driver directories
    // by the tests.
    return WinePathFromEnv("WAVELO_BUILD_DIR") + "\\sample\\" + VendorInstallerName;
}

std::string WithoutSlash(const std::string& dir)
{
    // Drops the last character, the trailing separator that MakeTempDir leaves.
    return dir.substr(0, dir.size() - 1);
}

// A driver directory holding the vendor installer stand-in; removed with the marker key it leaves.
struct DriverDirWithInstaller {
    // Members initialise in declaration order, so root exists before dir is derived from it.
    std::string root = MakeTempDir("drvdir");
    std::string dir = WithoutSlash(root);
    DriverDirWithInstaller()
    {
        // A marker left by an earlier case would otherwise satisfy the marker checks.
        DeleteMarkerKey();
        REQUIRE(CopyFileA(VendorStandIn().c_str(), (root + VendorInstallerName).c_str(), FALSE));
    }
    ~DriverDirWithInstaller()
    {
        RemoveTree(root);
        DeleteMarkerKey();
    }
    // The file appears only when the installer actually ran.
    bool InstallerRan() const { return FileExists(root + VendorRanFile); }
};

class EnvironmentVariable {
public:
    // Only the pointer is kept, so name must outlive the object, as the literals passed here do;
    // programs that setup starts inherit the variable.
    EnvironmentVariable(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
    ~EnvironmentVariable() { SetEnvironmentVariableA(name_, NULL); }

private:
    const char* name_;
};

bool IsWindows9x(int osVersion)
{
    // The OsVersion values of Windows 95, 98 and ME (4.0, 4.10 and 4.90).
    return osVersion == 0x400 || osVersion == 0x40A || osVersion == 0x45A;
}
}  // namespace

// Skipped in normal runs; RunScenarioUnderVersion starts a renamed copy on this case, which reads
// its scenario from the environment and writes the serialized outcome to the report path.
TEST_CASE("child: driver setup scenario" * doctest::skip())
{
    // Whatever this program's cases did before: two of the three start switched off, and Wine
    // keeps the third switched on, so that giving them back is seen both ways.
    DisablePrivilege("SeTakeOwnershipPrivilege");
    DisablePrivilege("SeSecurityPrivilege");
    Outcome outcome = RunScenario(ScenarioFromEnvironment());
    // A failed write fails the child, and the parent then shows the child's log.
    REQUIRE(WriteFileBytes(Environment("WAVELO_SCENARIO_REPORT"), Serialize(outcome)));
}

TEST_CASE("OsVersion is major * 256 + minor, NT 4.0 as 0x200, -1 when the query fails")
{
    struct Case {
        BOOL ok;
        DWORD platform, major, minor;
        int expected;
    };
    // Major times 256 plus minor: 4.10 gives 1024 + 10 = 0x40A and NT 3.51 gives 768 + 51 = 0x333,
    // while NT 4.0 becomes 0x200, which keeps it apart from Windows 95's 0x400.
    const Case cases[] = {
        {TRUE, VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x400}, {TRUE, VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x40A},
        {TRUE, VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x45A}, {TRUE, VER_PLATFORM_WIN32_NT, 4, 0, 0x200},
        {TRUE, VER_PLATFORM_WIN32_NT, 3, 51, 0x333},      {TRUE, VER_PLATFORM_WIN32_NT, 5, 0, 0x500},
        {TRUE, VER_PLATFORM_WIN32_NT, 5, 1, 0x501},       {TRUE, VER_PLATFORM_WIN32_NT, 6, 1, 0x601},
        {TRUE, VER_PLATFORM_WIN32_NT, 10, 0, 0xA00},      {FALSE, VER_PLATFORM_WIN32_NT, 6, 1, -1},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOA info = {};
        info.dwOSVersionInfoSize = sizeof info;
        info.dwPlatformId = c.platform;
        info.dwMajorVersion = c.major;
        info.dwMinorVersion = c.minor;
        CAPTURE(c.major);
        CAPTURE(c.minor);
        CHECK(OsVersionFrom(c.ok, info) == c.expected);
    }

    // Ties GetOsVersion to OsVersionFrom fed by the real query.
    OSVERSIONINFOA system = {};
    system.dwOSVersionInfoSize = sizeof system;
    BOOL ok = GetVersionExA(&system);
    CHECK(GetOsVersion() == OsVersionFrom(ok, system));
}

TEST_CASE("Each emulated Windows version gets its OsVersion, its privileges and its road")
{
    struct Case {
        const char* version;
        int osVersion;
    };
    // Wine reports 10.0 for win10 only to programs whose manifest declares Windows 10, as the
    // installer's (linked into this test) does; without it Wine 8 says 6.2.
    const Case cases[] = {{"win95", 0x400}, {"win98", 0x40A}, {"winme", 0x45A}, {"nt40", 0x200}, {"win2k", 0x500},
                          {"winxp", 0x501}, {"vista", 0x600}, {"win7", 0x601}, {"win10", 0xA00}};
    // The driver directory is never created, so no version finds the vendor installer; the
    // NT-based ones get Wine's error box and result 0.
    std::string root = MakeTempDir("drvmissing");
    std::string missingDir = root + "driver";
    for (const Case& c : cases) {
        CAPTURE(c.version);
        DeleteMarkerKey();
        Scenario scenario;
        scenario.driverDir = missingDir;
        Outcome outcome = RunScenarioUnderVersion(c.version, scenario);

        CHECK(outcome.osVersion == c.osVersion);
        CHECK(StartsWith(outcome.trace, VersionTraceStart(c.osVersion)));
        CHECK_FALSE(Contains(outcome.trace, "Cant "));
        // Switched on for the driver step from Windows 2000 on, and given back after it.
        bool privileged = c.osVersion >= 0x500;
        for (const char* name : DriverPrivileges) {
            CAPTURE(name);
            // Wine's token has SeLoadDriverPrivilege enabled from the start.
            if (privileged || std::string(name) != "SeLoadDriverPrivilege")
                CHECK(IsEnabled(outcome.privilegesAtFirstBox[name]) == privileged);
            // Each privilege ends as it started, whether or not setup switched it on.
            CHECK(outcome.privileges[name] == outcome.privilegesBefore[name]);
        }
        // Before setup, load-driver is on as Wine's token has it, and security is off because the
        // child switched it off.
        CHECK(IsEnabled(outcome.privilegesBefore["SeLoadDriverPrivilege"]));
        CHECK_FALSE(IsEnabled(outcome.privilegesBefore["SeSecurityPrivilege"]));

        CHECK(outcome.result == 0);
        CheckBoxes(outcome, false);
        // The 9x road never reaches the vendor installer; with the default Cancel and no marker it
        // goes from the first prompt straight to the advice box.
        if (IsWindows9x(c.osVersion)) {
            CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "first", "advice"});
            CHECK_FALSE(Contains(outcome.trace, "Installing via CDM"));
        } else {
            CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "wine-error"});
            CHECK(EndsWith(outcome.trace, CdmFailureTrace));
        }
    }
    RemoveTree(root);
    DeleteMarkerKey();
}

TEST_CASE("Windows 9x road: plug-in prompts until the wizard has left its marker")
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        int markerAtPrompt;
        bool markerBefore;  // left by an earlier installation
        bool wizardKey;     // the wizard's search key exists
        bool ownerless;
        std::vector<std::string> kinds;
        int result;
    };
    // Second case traced: OK at "first" and at two "again" prompts, the marker created during the
    // third prompt, so its OK leads to "success" and result 1, with the last answer, Cancel, never
    // used.
    const Case cases[] = {
        {"OK three times before the wizard has finished, then Cancel", {IDOK, IDOK, IDOK, IDCANCEL}, 0, false,
         false, false, {"unplug", "first", "again", "again", "again", "advice"}, 0},
        {"OK until the wizard has finished", {IDOK, IDOK, IDOK, IDCANCEL}, 3, false, false, false,
         {"unplug", "first", "again", "again", "success"}, 1},
        {"Cancel after the wizard has finished", {IDCANCEL}, 1, false, true, false, {"unplug", "first", "success"}, 1},
        {"Cancel with no marker", {IDCANCEL}, 0, false, true, false, {"unplug", "first", "advice"}, 0},
        {"a marker from an earlier installation does not count", {IDOK, IDCANCEL}, 0, true, false, false,
         {"unplug", "first", "again", "advice"}, 0},
        {"no owner: the prompts are task-modal", {IDOK, IDCANCEL}, 0, false, false, true,
         {"unplug", "first", "again", "advice"}, 0},
    };
    // One directory for all cases; this road only names it to the wizard.
    std::string driverDir = WithoutSlash(MakeTempDir("drv98"));
    for (const Case& c : cases) {
        CAPTURE(c.name);
        DeleteMarkerKey();
        if (c.markerBefore)
            CreateKey(HKEY_LOCAL_MACHINE, MarkerKey);
        // Each case starts without marker or wizard key unless it asks for them, so earlier cases
        // cannot leak in.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, WizardKey);
        if (c.wizardKey)
            CreateKey(HKEY_LOCAL_MACHINE, WizardKey);
        Scenario scenario;
        scenario.driverDir = driverDir;
        scenario.win98 = c.answers;
        scenario.markerAtPrompt = c.markerAtPrompt;
        scenario.ownerless = c.ownerless;
        Outcome outcome = RunScenarioUnderVersion("win98", scenario);

        CHECK(outcome.osVersion == 0x40A);
        CHECK(StartsWith(outcome.trace, VersionTraceStart(0x40A)));
        CHECK_FALSE(Contains(outcome.trace, "Installing via CDM"));
        CHECK(KindsOf(outcome) == c.kinds);
        CheckBoxes(outcome, c.ownerless);
        CHECK(outcome.result == c.result);
        // In the markerBefore case, with result 0, this requires setup to have removed the earlier
        // marker.
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey) == (c.result == 1));

        // The wizard is pointed at the driver directory only where its key already exists.
        if (c.wizardKey) {
            RegValue location = ReadValue(HKEY_LOCAL_MACHINE, WizardKey, "SearchLocation");
            CHECK(location.type == REG_SZ);
            // The stored REG_SZ data includes its terminating NUL.
            CHECK(location.bytes == driverDir + std::string(1, '\0'));
            RegValue flags = ReadValue(HKEY_LOCAL_MACHINE, WizardKey, "SearchFlags");
            CHECK(flags.type == REG_DWORD);
            CHECK(flags.bytes == Dword(8));
        } else {
            CHECK_FALSE(KeyExists(HKEY_LOCAL_MACHINE, WizardKey));
        }
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, WizardKey);
    }
    DeleteMarkerKey();
    RemoveTree(driverDir);
}

TEST_CASE("Cancel at the unplug prompt returns 1 and installs nothing")
{
    // Runs in this process, so the host must report an NT-based version, or setup would take the
    // 9x road.
    REQUIRE_FALSE(IsWindows9x(GetOsVersion()));
    DriverDirWithInstaller driver;
    Scenario scenario;
    scenario.driverDir = driver.dir;
    scenario.unplug = IDCANCEL;
    Outcome outcome = RunScenario(scenario);

    CHECK(outcome.result == 1);
    CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug"});
    CheckBoxes(outcome, false);
    CHECK(StartsWith(outcome.trace, VersionTraceStart(GetOsVersion())));
    CHECK_FALSE(Contains(outcome.trace, "Installing via CDM"));
    // Cancelling at the first box must leave the installer unstarted and no marker created.
    CHECK_FALSE(driver.InstallerRan());
    CHECK_FALSE(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey));
}

TEST_CASE("A missing vendor installer fails: traced, no success box, result 0")
{
    std::string root = MakeTempDir("drvempty");
    Scenario scenario;
    // An existing but empty directory, so only the installer file is missing.
    scenario.driverDir = WithoutSlash(root);
    Outcome outcome = RunScenario(scenario);

    CHECK(outcome.result == 0);
    CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "wine-error"});
    CheckBoxes(outcome, false);
    CHECK(EndsWith(outcome.trace, CdmFailureTrace));
    RemoveTree(root);
}

TEST_CASE("The vendor installer runs without parameters; any exit code of it is success, and traced; "
          "the two restart codes ask for a restart")
{
    struct Case {
        const char* exitCode;
        const char* traced;
        int result;
    };
    // Exit code -1 reads back as the DWORD 4294967295; 3010 is 0xbc2 and 1641 is 0x669, the two
    // that make setup return DRIVER_RESTART_NEEDED instead of 1.
    for (const Case& c : {Case{"0", "0 (0x0)", 1}, Case{"7", "7 (0x7)", 1}, Case{"-1", "4294967295 (0xffffffff)", 1},
                          Case{"3010", "3010 (0xbc2)", DRIVER_RESTART_NEEDED},
                          Case{"1641", "1641 (0x669)", DRIVER_RESTART_NEEDED}}) {
        CAPTURE(c.exitCode);
        EnvironmentVariable code("WAVELO_VENDOR_EXIT_CODE", c.exitCode);
        DriverDirWithInstaller driver;
        Scenario scenario;
        scenario.driverDir = driver.dir;
        Outcome outcome = RunScenario(scenario);

        CHECK(outcome.result == c.result);
        CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "success"});
        CheckBoxes(outcome, false);
        CHECK(EndsWith(outcome.trace, CdmEndTrace(c.traced)));
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey));
        // The stand-in's first line is its command line: the quoted program, nothing after it.
        std::string commandLine = Split(ReadFileText(driver.root + VendorRanFile), '\r')[0];
        std::string program = "\"" + driver.root + VendorInstallerName + "\"";
        CHECK(StartsWith(commandLine, program));
        // Only spaces may follow the quoted path, so no parameters were passed.
        CHECK(commandLine.find_first_not_of(' ', program.size()) == std::string::npos);
    }
}

TEST_CASE("A vendor installer path longer than MAX_PATH is a missing installer, never a cut one")
{
    // dir + "\KorvelCDMDrivers20814.exe": 233 characters give 259, the longest path there is.
    for (size_t dirLength : {size_t(233), size_t(234)}) {
        CAPTURE(dirLength);
        DeleteMarkerKey();
        std::string base = MakeTempDir("drvlong");
        REQUIRE(base.size() < dirLength);
        // Pads with 'd' to exactly dirLength characters.
        std::string dir = base + std::string(dirLength - base.size(), 'd');
        REQUIRE(CreateDirectoryA(dir.c_str(), NULL));
        std::string installer = dir + "\\" + VendorInstallerName;
        std::wstring wideInstaller = L"\\\\?\\" + std::wstring(installer.begin(), installer.end());
        std::string standIn = VendorStandIn();
        REQUIRE(CopyFileW(std::wstring(standIn.begin(), standIn.end()).c_str(), wideInstaller.c_str(), FALSE));

        Scenario scenario;
        scenario.driverDir = dir;
        Outcome outcome = RunScenario(scenario);
        // 233 + 1 separator + 25 for the name is 259, which fits in MAX_PATH with its terminator;
        // 234 gives 260, which does not.
        bool fits = dirLength == 233;
        CHECK(outcome.result == (fits ? 1 : 0));
        if (fits) {
            CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "success"});
            CHECK(EndsWith(outcome.trace, CdmEndTrace("0 (0x0)")));
        } else {
            // Only the unplug box is expected: setup gives up before starting anything, so Wine
            // shows no error box.
            CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug"});
            CHECK(EndsWith(outcome.trace, CdmFailureTrace));
        }
        CHECK(KeyExists(HKEY_LOCAL_MACHINE, MarkerKey) == fits);

        // Removed through the prefixed path before RemoveTree clears the rest.
        DeleteFileW(wideInstaller.c_str());
        RemoveTree(base);
        DeleteMarkerKey();
    }
}

TEST_CASE("Without an owner window every box of the vendor installer road is task-modal")
{
    DriverDirWithInstaller driver;
    Scenario scenario;
    scenario.driverDir = driver.dir;
    scenario.ownerless = true;
    Outcome outcome = RunScenario(scenario);

    CHECK(outcome.result == 1);
    CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "success"});
    // true: every box must have disabled the bystander window while it was up.
    CheckBoxes(outcome, true);
}

TEST_CASE("A failed version query: ffffffff in the trace, no privilege enabled, the vendor installer road")
{
    DisablePrivilege("SeTakeOwnershipPrivilege");
    // Both start switched off, so finding them off afterwards shows setup did not enable them.
    DisablePrivilege("SeSecurityPrivilege");
    std::string root = MakeTempDir("drvnover");
    Scenario scenario;
    scenario.driverDir = WithoutSlash(root);
    scenario.forceVersion = true;
    scenario.version = -1;
    Outcome outcome = RunScenario(scenario);

    CHECK(StartsWith(outcome.trace, VersionTraceStart(-1)));
    // -1 formatted through Hex prints as ffffffff.
    CHECK(StartsWith(outcome.trace, "\nOS VERSION ffffffff, 32 bits\n\n"));
    CHECK_FALSE(IsEnabled(outcome.privileges["SeTakeOwnershipPrivilege"]));
    CHECK_FALSE(IsEnabled(outcome.privileges["SeSecurityPrivilege"]));
    CHECK(KindsOf(outcome) == std::vector<std::string>{"unplug", "wine-error"});
    CHECK(EndsWith(outcome.trace, CdmFailureTrace));
    CHECK(outcome.result == 0);
    RemoveTree(root);
}

TEST_CASE("EnablePrivilege enables a held privilege and traces why it cannot")
{
    struct Case {
        const char* name;
        int result;
        const char* trace;
    };
    // An unknown name fails at lookup and a privilege missing from the token fails at adjustment,
    // each with its own trace line; success leaves the trace empty.
    const Case cases[] = {
        {"SeTakeOwnershipPrivilege", 1, ""},
        {"SeNoSuchPrivilege", 0, "Cant read priviledge, 0x0\n"},
        {"SeCreateTokenPrivilege", 0, "Cant adjust priviledge, 0x514\n"},  // not in Wine's token
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        TraceCapture capture;
        int result = EnablePrivilege(c.name);
        CHECK(capture.Stop() == c.trace);
        CHECK(result == c.result);
        if (c.result)
            CHECK(IsEnabled(PrivilegeAttributes(c.name)));
    }
}

TEST_CASE("WriteRegDword writes a 4-byte REG_DWORD, and only into an existing key")
{
    const char path[] = "Software\\WaveloTests\\DriverDword";
    const char missing[] = "Software\\WaveloTests\\DriverDword\\Missing";
    RegDeleteKeyA(HKEY_CURRENT_USER, missing);
    CreateKey(HKEY_CURRENT_USER, path);
    CHECK(WriteRegDword(HKEY_CURRENT_USER, path, "SearchFlags", 8) == 1);
    // The second write replaces the first value in place.
    CHECK(WriteRegDword(HKEY_CURRENT_USER, path, "SearchFlags", 0x12345678) == 1);
    RegValue value = ReadValue(HKEY_CURRENT_USER, path, "SearchFlags");
    CHECK(value.type == REG_DWORD);
    CHECK(value.bytes == Dword(0x12345678));

    // Returns 0 for a missing key and does not create it.
    CHECK(WriteRegDword(HKEY_CURRENT_USER, missing, "SearchFlags", 8) == 0);
    CHECK_FALSE(KeyExists(HKEY_CURRENT_USER, missing));
    RegDeleteKeyA(HKEY_CURRENT_USER, path);
}

TEST_CASE("RunProgram passes the parameters, waits for the program, and fails without one")
{
    DriverDirWithInstaller driver;
    std::string program = driver.root + VendorInstallerName;
    // 1 means the program started and RunProgram waited for it to finish.
    CHECK(RunProgram(program.c_str(), "one two", NULL, NULL) == 1);
    // Written by the program just before it ends: there once RunProgram has returned.
    std::string commandLine = Split(ReadFileText(driver.root + VendorRanFile), '\r')[0];
    CHECK(Contains(commandLine, "one two"));

    MessageBoxAnswerer answerer;
    answerer.Answer("Error", IDOK);
    // Null parameters; Wine's error box for the missing program is answered OK, and the captions
    // show exactly one box appeared.
    CHECK(RunProgram((driver.root + "missing.exe").c_str(), NULL, NULL, NULL) == 0);
    CHECK(answerer.Captions() == std::vector<std::string>{"Error"});
}
