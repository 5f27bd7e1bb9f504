// The installation dialog's states and its install command, driven in-process.
#include <doctest/doctest.h>

#include <windows.h>
#include <aclapi.h>

#include "common/process_state.h"
#include "installer/main.h"
#include "installer/sequence.h"
#include "installer_fixture.h"
#include "resources/resource.h"
#include "support/child_case.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/message_box_answerer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

#include <map>
#include <set>
#include <string>
#include <vector>

extern const char LicenceText[];

namespace {
const char ExistingWarning[] =
    "\n\n\nWarning, the specified directory already exists.\nInstallation may cause existing files to be "
    "destroyed.\n\nAre you sure you want to proceed?";
const int DirectoryControls[] = {IDC_DIRECTORY, IDC_INSTALL_NOW, IDC_BROWSE};
const char ProtectionFaults[] = "child: the directory's protection cannot be set";

// An existing folder as the faults below show it: others may add folders to it, so it needs
// the protected list, but may not delete it, so it is no swap risk.
DWORD WINAPI ReadAsOpenFolder(LPCSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID* group, PACL* list,
                              PACL* audit, PSECURITY_DESCRIPTOR* descriptor)
{
    return AnswerWithSddl("O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;CI;0x4;;;BU)", owner, group, list, audit, descriptor);
}

DWORD WINAPI RefuseToSet(LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)
{
    return ERROR_ACCESS_DENIED;
}

BOOL WINAPI RefuseToBuild(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}
}  // namespace

TEST_CASE("at start: caption, icon, labels, licence and the directory controls disabled")
{
    InstallerDialogs dialogs;
    char caption[64];
    GetWindowTextA(MainDialog, caption, sizeof caption);
    CHECK(std::string(caption) == "Wavelo Installation");
    HICON big = (HICON)SendMessageA(MainDialog, WM_GETICON, ICON_BIG, 0);
    CHECK(big != NULL);
    CHECK((HICON)SendMessageA(MainDialog, WM_GETICON, ICON_SMALL, 0) == big);
    CHECK(dialogs.Text(MainDialog, IDC_VERSION) == "Wavelo XD Z92");
    CHECK(dialogs.Text(MainDialog, IDC_LICENCE) == LicenceText);
    CHECK(dialogs.Text(MainDialog, IDC_DIRECTORY) == "C:\\Program Files\\KRD\\Wavelo");
    CHECK(std::string(InstallDir) == "C:\\Program Files\\KRD\\Wavelo");
    for (int id : DirectoryControls)
        CHECK_FALSE(dialogs.Enabled(id));
    CHECK(StatusDialog != NULL);
    CHECK_FALSE(IsWindowVisible(StatusDialog));
    CHECK(GetWindow(StatusDialog, GW_OWNER) == MainDialog);
}

TEST_CASE("Accept, Decline and Accept again")
{
    InstallerDialogs dialogs;
    const struct {
        int command;
        bool enabled;
    } steps[] = {{IDC_ACCEPT, true}, {IDC_DECLINE, false}, {IDC_ACCEPT, true}, {IDC_ACCEPT, true}};
    for (const auto& step : steps) {
        dialogs.Command(step.command);
        for (int id : DirectoryControls)
            CHECK(dialogs.Enabled(id) == step.enabled);
    }
    CHECK(IsWindow(MainDialog));
}

TEST_CASE("the command handler answers only its five commands, whatever the notification code")
{
    InstallerDialogs dialogs;
    CHECK(OnMainCommand(MainDialog, MAKEWPARAM(IDC_ACCEPT, EN_CHANGE), 0) == TRUE);
    CHECK(dialogs.Enabled(IDC_BROWSE));
    CHECK(OnMainCommand(MainDialog, MAKEWPARAM(IDC_LICENCE, EN_CHANGE), 0) == FALSE);
    CHECK(OnMainCommand(MainDialog, MAKEWPARAM(IDOK, 0), 0) == FALSE);
    CHECK(MainDialogProc(MainDialog, WM_TIMER, 0, 0) == FALSE);
}

TEST_CASE("Cancel ends the program")
{
    InstallerDialogs dialogs;
    HWND status = StatusDialog;
    dialogs.Command(IDCANCEL);
    CHECK_FALSE(IsWindow(MainDialog));
    CHECK_FALSE(IsWindow(status));
    MSG message;
    REQUIRE(PeekMessageA(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK(message.wParam == 0);
}

TEST_CASE("the directory text gets exactly one trailing backslash; an existing directory asks first, a drive's root is refused")
{
    std::string dir = MakeTempDir("dialog");
    std::string bare = dir.substr(0, dir.size() - 1);
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    std::string root = std::string(current, 2) + "\\";  // of the current drive
    // A folder of the system's: named, and back to the directory field.
    const std::string rootRefused = "\n\nThe installation directory cannot be protected from other users:\n\n" + root +
                                    "\nit is a drive's root or a folder of the system's, whose access list must stay as it "
                                    "is.\n\nPlease choose another directory.";
    struct Case {
        std::string text;
        std::string installDir;
        std::string box;
    };
    const Case cases[] = {{bare, dir, ExistingWarning}, {dir, dir, ExistingWarning}, {"", root, rootRefused},
                          {"\\", root, rootRefused}};
    for (const Case& c : cases) {
        CAPTURE(c.text);
        InstallerDialogs dialogs;
        dialogs.Command(IDC_ACCEPT);
        dialogs.SetDirectoryText(c.text);
        MessageBoxAnswerer answerer;
        answerer.Answer("Warning", c.box == ExistingWarning ? IDCANCEL : IDOK);
        TraceCapture capture;
        dialogs.Command(IDC_INSTALL_NOW);
        REQUIRE(answerer.Seen().size() == 1);
        CHECK(answerer.Seen()[0].text == c.box);
        CHECK(answerer.Seen()[0].owner == MainDialog);
        CHECK(capture.Stop() == (c.box == ExistingWarning ? "" : "\nInstallation directory refused, " + root +
                                                                     ": it is a drive's root or a folder of the "
                                                                     "system's, whose access list must stay as it is\n"));
        CHECK(std::string(InstallDir) == c.installDir);
        CHECK(IsWindowVisible(MainDialog));
        CHECK_FALSE(IsWindowVisible(StatusDialog));
        if (c.box != ExistingWarning)
            CHECK(GetFocus() == GetDlgItem(MainDialog, IDC_DIRECTORY));
        CHECK(dialogs.Text(MainDialog, IDC_DIRECTORY) == c.text);
        CHECK(dialogs.StatusTexts().empty());
    }
    RemoveTree(dir);
}

TEST_CASE("a relative directory text is made absolute, and the field keeps it as typed")
{
    std::string dir = MakeTempDir("relative");
    REQUIRE(dir.compare(0, 3, "C:\\") == 0);
    REQUIRE(CreateDirectoryA((dir + "Wavelo").c_str(), NULL));
    for (const char* text : {"Wavelo", "C:Wavelo", ".\\sub\\..\\Wavelo", "Wavelo\\"}) {
        CAPTURE(text);
        InstallerDialogs dialogs;  // its end makes C:\ current again
        REQUIRE(SetCurrentDirectoryA(dir.c_str()));
        dialogs.Command(IDC_ACCEPT);
        dialogs.SetDirectoryText(text);
        MessageBoxAnswerer answerer;
        answerer.Answer("Warning", IDCANCEL);
        dialogs.Command(IDC_INSTALL_NOW);
        REQUIRE(answerer.Seen().size() == 1);
        CHECK(answerer.Seen()[0].text == ExistingWarning);
        CHECK(std::string(InstallDir) == dir + "Wavelo\\");
        CHECK(dialogs.Text(MainDialog, IDC_DIRECTORY) == std::string(text));
    }
    RemoveTree(dir);
}

TEST_CASE("a directory text too long for the paths derived from it is refused before anything is created")
{
    std::string dir = MakeTempDir("long");
    for (size_t length : {259u, 250u, 230u}) {
        CAPTURE(length);
        std::string text = dir + std::string(length - dir.size(), 'd');
        InstallerDialogs dialogs;
        dialogs.Command(IDC_ACCEPT);
        dialogs.SetDirectoryText(text);
        MessageBoxAnswerer answerer;
        dialogs.Command(IDC_INSTALL_NOW);
        REQUIRE(answerer.Seen().size() == 1);
        CHECK(answerer.Seen()[0].caption == "Warning");
        CHECK(answerer.Seen()[0].text ==
              "\n\nThe installation directory name is too long.\nPlease choose a shorter directory.");
        CHECK(IsWindowVisible(MainDialog));
        CHECK(dialogs.StatusTexts().empty());
        CHECK_FALSE(FileExists(text));
    }
    RemoveTree(dir);
}

TEST_CASE("the longest directory that still fits is accepted")
{
    // 226 characters and the backslash, followed by the longest name the installation
    // appends ("driver\\KorvelCDMDrivers20814.exe", 32 characters), fill MAX_PATH exactly.
    std::string dir = MakeTempDir("fits");
    std::string text = dir + std::string(226 - dir.size(), 'f');
    REQUIRE(CreateDirectoryA(text.c_str(), NULL));
    InstallerDialogs dialogs;
    dialogs.Command(IDC_ACCEPT);
    dialogs.SetDirectoryText(text);
    MessageBoxAnswerer answerer;
    answerer.Answer("Warning", IDCANCEL);
    dialogs.Command(IDC_INSTALL_NOW);
    REQUIRE(answerer.Seen().size() == 1);
    CHECK(answerer.Seen()[0].text == ExistingWarning);
    CHECK(std::string(InstallDir) == text + "\\");
    RemoveTree(dir);
}

TEST_CASE("the edit control takes at most 258 typed characters")
{
    InstallerDialogs dialogs;
    CHECK(SendDlgItemMessageA(MainDialog, IDC_DIRECTORY, EM_GETLIMITTEXT, 0, 0) == MAX_PATH - 2);
}

TEST_CASE("a directory that names a plain file: no warning, the directory message and OK")
{
    std::string dir = MakeTempDir("file");
    std::string file = dir + "plain";
    WriteFileBytes(file, "x");
    InstallerDialogs dialogs;
    dialogs.Command(IDC_ACCEPT);
    dialogs.SetDirectoryText(file);
    MessageBoxAnswerer answerer;
    dialogs.Command(IDC_INSTALL_NOW);
    CHECK(answerer.Seen().empty());
    CHECK(OutcomeCode == OUTCOME_CREATE_DIRECTORY);
    CHECK_FALSE(IsWindowVisible(MainDialog));
    CHECK(IsWindowVisible(StatusDialog));
    CHECK(dialogs.Text(StatusDialog, IDC_STATUS_TEXT) ==
          "\n\nUnable to create the installation directory.\nInstallation cannot proceed.");
    CHECK(IsWindowVisible(GetDlgItem(StatusDialog, IDC_STATUS_OK)));
    CHECK_FALSE(TakeQuitMessage());

    SendMessageA(StatusDialog, WM_COMMAND, MAKEWPARAM(IDC_STATUS_OK, BN_CLICKED), 0);
    CHECK_FALSE(IsWindow(MainDialog));
    CHECK(TakeQuitMessage());
    RemoveTree(dir);
}

TEST_CASE("child: the directory's protection cannot be set" * doctest::skip())
{
    char base[MAX_PATH];
    REQUIRE(GetEnvironmentVariableA("WAVELO_FAULT_BASE", base, sizeof base) > 0);
    const std::string existing = std::string(base) + "existing\\";
    REQUIRE(CreateDirectoryA(existing.c_str(), NULL));
    struct Hook {
        const char* function;
        void* replacement;
    };
    struct Fault {
        const char* name;
        std::string directory;
        std::vector<Hook> hooks;
        std::string trace;
        const char* reason;
    };
    const Fault faults[] = {
        {"an existing folder open to others whose owner and list cannot be set", existing,
         {{"GetNamedSecurityInfoA", (void*)ReadAsOpenFolder}, {"SetNamedSecurityInfoA", (void*)RefuseToSet}},
         "\nOther users can change the installation directory " + existing +
             ": giving it the protected access list and Administrators as owner...FAILED!\n",
         "its owner and access list cannot be set"},
        {"a new folder whose protected security cannot be built", std::string(base) + "new\\",
         {{"ConvertStringSecurityDescriptorToSecurityDescriptorA", (void*)RefuseToBuild}},
         "\nInstallation directory refused, " + std::string(base) +
             "new\\: its protected access list cannot be built\n",
         "its protected access list cannot be built"},
    };
    for (const Fault& fault : faults) {
        CAPTURE(fault.name);
        const std::map<std::string, std::string> before = TreeSnapshot(base);
        std::vector<void*> real;
        for (const Hook& hook : fault.hooks)
            real.push_back(ReplaceImport("advapi32.dll", hook.function, hook.replacement));
        {
            // A box naming the folder and why, and back to the directory field.
            InstallerDialogs dialogs;
            dialogs.Command(IDC_ACCEPT);
            dialogs.SetDirectoryText(fault.directory);
            MessageBoxAnswerer answerer;
            answerer.Answer("Warning", IDOK);
            TraceCapture capture;
            dialogs.Command(IDC_INSTALL_NOW);
            CHECK(capture.Stop() == fault.trace);
            REQUIRE_FALSE(answerer.Seen().empty());
            CHECK(answerer.Seen().size() == (fault.directory == existing ? 2u : 1u));
            CHECK(answerer.Seen().back().text == "\n\nThe installation directory cannot be protected from other "
                                                 "users:\n\n" + fault.directory + "\n" + fault.reason +
                                                     ".\n\nPlease choose another directory.");
            CHECK(IsWindowVisible(MainDialog));
            CHECK(GetFocus() == GetDlgItem(MainDialog, IDC_DIRECTORY));
            CHECK_FALSE(IsWindowVisible(StatusDialog));
            CHECK(dialogs.StatusTexts().empty());
        }
        {
            // Exit code 3 and the trace line.
            TraceCapture capture;
            std::string arguments = "/S /D=" + fault.directory;
            CHECK(WinMain(GetModuleHandleA(NULL), NULL, &arguments[0], SW_HIDE) == SILENT_EXIT_CREATE_DIRECTORY);
            SilentRun = false;
            CHECK(capture.Stop() == fault.trace);
        }
        for (size_t i = 0; i < fault.hooks.size(); i++)
            ReplaceImport("advapi32.dll", fault.hooks[i].function, real[i]);
        CHECK(TreeSnapshot(base) == before);
    }
}

TEST_CASE("a directory whose owner and access list cannot be set is refused before anything is written")
{
    std::string dir = MakeTempDir("unprotectable");
    std::string base = dir + "faults\\";  // its tree compared before and after, the child's log beside it
    REQUIRE(CreateDirectoryA(base.c_str(), NULL));
    SetEnvironmentVariableA("WAVELO_FAULT_BASE", base.c_str());
    DWORD exitCode = RunCaseInChild(ThisProgramPath(), ProtectionFaults, dir + "child.log");
    SetEnvironmentVariableA("WAVELO_FAULT_BASE", NULL);
    INFO(ReadFileText(dir + "child.log"));
    CHECK(exitCode == 0);
    CHECK(DirectoryListing(base) == std::set<std::string>{"existing"});
    RemoveTree(dir);
}
