// The window during the file phase, seen from outside: it answers while a large member
// inflates, its bar moves within that member, and the close box, Alt+F4 and Esc change nothing.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <set>
#include <string>

#include "installer_run.h"
#include "payload_variants.h"
#include "resources/resource.h"
#include "support/temp_dir.h"

namespace {
const char FileInstallation[] = "\n\n\nFile installation in progess";

// One large member, in the middle of the list so that its line stays the trace's last for as
// long as it inflates.
Payload LargeMemberPayload()
{
    return PayloadOf({{".\\small.txt", "small"},
                      {".\\data\\large.bin", std::string(384u << 20, '\x5a')},
                      {".\\zz-after.txt", "after"}});
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Observed {
    int answered = 0;                // messages the status dialog answered while the member inflated
    std::set<LRESULT> barPositions;  // where its bar stood meanwhile
};

// Asks the status dialog again and again while the trace's last line is the large member's,
// doing what is asked at each turn as well.
Observed WatchLargeMember(InstallerRun& run, HWND status, void (*alsoDo)(HWND status))
{
    const std::string inflating = "Unzipping .\\data\\large.bin\n";
    Observed seen;
    for (int i = 0; i < 2000 && !EndsWith(run.Trace(), inflating); i++)
        Sleep(2);
    while (EndsWith(run.Trace(), inflating)) {
        if (alsoDo)
            alsoDo(status);
        DWORD_PTR position = 0;
        bool answered = SendMessageTimeoutA(GetDlgItem(status, IDC_PROGRESS), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG,
                                            5000, &position) != 0;
        // Only what was answered while the member was still being inflated counts.
        if (answered && EndsWith(run.Trace(), inflating)) {
            seen.answered++;
            seen.barPositions.insert((LRESULT)position);
        }
        Sleep(10);
    }
    return seen;
}

void TryToClose(HWND status)
{
    PostMessageA(status, WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4, and the taskbar's Close
    PostMessageA(status, WM_CLOSE, 0, 0);
    PostMessageA(status, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(status, WM_KEYUP, VK_ESCAPE, 0);
    PostMessageA(status, WM_COMMAND, IDCANCEL, 0);  // what Esc turns into in a dialog
}

// Installs the payload through the dialogs, watching the large member; exit code and trace.
DWORD InstallWatching(const std::string& exe, const std::string& target, void (*alsoDo)(HWND), Observed* seen,
                      std::string* trace)
{
    InstallerRun run;
    REQUIRE(run.Start(std::string(), exe));
    run.Install(target);
    HWND status = run.StatusDialog();
    REQUIRE(status);
    REQUIRE(WaitForControlText(status, IDC_STATUS_TEXT, FileInstallation, StepTimeoutMs));
    *seen = WatchLargeMember(run, status, alsoDo);
    CHECK(run.AnswerBox("Question", IDCANCEL));
    DWORD exitCode = run.Finish();
    *trace = run.Trace();
    return exitCode;
}

// An installer copy carrying the payload with the large member, and where it installs.
struct LargeMemberInstaller {
    Payload payload = LargeMemberPayload();
    std::string scratch = MakeTempDir("responsive");
    std::string exe = scratch + "large-setup.exe";

    LargeMemberInstaller() { REQUIRE(InstallerWithPayload(exe, payload.manifest, payload.bundle)); }
    ~LargeMemberInstaller()
    {
        RemoveTree(scratch);
        RemoveInstallationTraces();
    }
};
}  // namespace

TEST_CASE("the status dialog answers and its bar moves while a large member inflates")
{
    LargeMemberInstaller installer;
    Observed seen;
    std::string trace;
    CHECK(InstallWatching(installer.exe, installer.scratch + "Wavelo", nullptr, &seen, &trace) == 0);
    MESSAGE(seen.answered << " messages answered during the large member, at " << seen.barPositions.size()
                          << " positions of the bar");
    CHECK(seen.answered > 1);
    CHECK(seen.barPositions.size() > 1);
    CHECK(VerifiedFiles(installer.scratch + "Wavelo\\", installer.payload) == 3);
}

TEST_CASE("Alt+F4, the close message and Esc during the file phase change nothing")
{
    LargeMemberInstaller installer;
    Observed seen;
    std::string trace;
    CHECK(InstallWatching(installer.exe, installer.scratch + "Wavelo", TryToClose, &seen, &trace) == 0);
    CHECK(seen.answered > 1);
    // The installation went on to its end: every file, then the driver question (answered Cancel)
    // and the application's start (without a desktop shell under the null driver, with a normal
    // user's token, which fails: this payload has no application).
    CHECK(VerifiedFiles(installer.scratch + "Wavelo\\", installer.payload) == 3);
    CHECK(EndsWith(trace, "Unzipping .\\zz-after.txt\n\nNo desktop shell to take the user's rights from: \nThe "
                          "application cannot be started with a normal user's rights (error 2): wavelo.exe is not "
                          "started\n"));
}
