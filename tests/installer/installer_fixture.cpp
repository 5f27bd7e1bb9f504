#include "installer_fixture.h"

#include <commctrl.h>

#include "common/process_state.h"
#include "installer/main.h"
#include "installer/sequence.h"
#include "resources/resource.h"

namespace {
std::vector<std::string> statusTexts;
WNDPROC originalStaticProc;

LRESULT CALLBACK RecordStatusText(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT)
        statusTexts.push_back((const char*)lParam);
    return CallWindowProcA(originalStaticProc, window, message, wParam, lParam);
}
}  // namespace

InstallerDialogs::InstallerDialogs()
{
    InitCommonControls();
    TakeQuitMessage();
    statusTexts.clear();
    OutcomeCode = OUTCOME_CREATE_DIRECTORY;
    AppInstance = GetModuleHandleA(NULL);
    CreateDialogParamA(AppInstance, MAKEINTRESOURCEA(IDD_INSTALL), NULL, MainDialogProc, 0);
    HWND text = GetDlgItem(StatusDialog, IDC_STATUS_TEXT);
    originalStaticProc = (WNDPROC)SetWindowLongPtrA(text, GWLP_WNDPROC, (LONG_PTR)RecordStatusText);
}

InstallerDialogs::~InstallerDialogs()
{
    if (IsWindow(MainDialog))
        DestroyWindow(MainDialog);
    MainDialog = StatusDialog = NULL;
    TakeQuitMessage();
    SetCurrentDirectoryA("C:\\");
}

void InstallerDialogs::Command(int id)
{
    SendMessageA(MainDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(MainDialog, id));
}

void InstallerDialogs::SetDirectoryText(const std::string& text)
{
    SetDlgItemTextA(MainDialog, IDC_DIRECTORY, text.c_str());
}

bool InstallerDialogs::Enabled(int id) const
{
    return IsWindowEnabled(GetDlgItem(MainDialog, id)) != FALSE;
}

std::string InstallerDialogs::Text(HWND dialog, int id) const
{
    char text[4096];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

const std::vector<std::string>& InstallerDialogs::StatusTexts() const
{
    return statusTexts;
}

bool TakeQuitMessage()
{
    MSG message;
    return PeekMessageA(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}
