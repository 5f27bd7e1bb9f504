#include "message_box_answerer.h"

namespace {
MessageBoxAnswerer* active;
HWND pendingBox;
const int MessageBoxTextId = 0xFFFF;

std::string WindowTextOf(HWND window)
{
    char text[4096];
    int length = GetWindowTextA(window, text, sizeof text);
    return std::string(text, length > 0 ? length : 0);
}

bool IsMessageBox(HWND window)
{
    char className[32];
    GetClassNameA(window, className, sizeof className);
    return lstrcmpA(className, "#32770") == 0 && GetDlgItem(window, MessageBoxTextId) != NULL;
}
}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer()
{
    active = this;
    hook_ = SetWindowsHookExA(WH_CBT, CbtProc, NULL, GetCurrentThreadId());
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    UnhookWindowsHookEx(hook_);
    active = nullptr;
}

void MessageBoxAnswerer::Answer(const std::string& caption, std::vector<int> buttons)
{
    answers_[caption] = std::move(buttons);
}

std::vector<std::string> MessageBoxAnswerer::Captions() const
{
    std::vector<std::string> captions;
    for (const SeenBox& box : seen_)
        captions.push_back(box.caption);
    return captions;
}

LRESULT CALLBACK MessageBoxAnswerer::CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && active && IsMessageBox((HWND)wParam) && pendingBox != (HWND)wParam) {
        pendingBox = (HWND)wParam;
        SetTimer(NULL, 0, 0, TimerProc);
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

void CALLBACK MessageBoxAnswerer::TimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(NULL, id);
    if (active && pendingBox && IsWindow(pendingBox))
        active->Handle(pendingBox);
}

void MessageBoxAnswerer::Handle(HWND box)
{
    SeenBox seen;
    seen.caption = WindowTextOf(box);
    seen.text = WindowTextOf(GetDlgItem(box, MessageBoxTextId));
    seen.owner = GetWindow(box, GW_OWNER);
    // Unexpected boxes are dismissed rather than left to block the test forever.
    seen.button = GetDlgItem(box, IDCANCEL) ? IDCANCEL : IDOK;
    auto answer = answers_.find(seen.caption);
    if (answer != answers_.end() && !answer->second.empty()) {
        seen.button = answer->second.front();
        if (answer->second.size() > 1)
            answer->second.erase(answer->second.begin());
    }
    if (onBox_)
        onBox_(seen);
    seen_.push_back(seen);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(seen.button, BN_CLICKED), 0);
}
