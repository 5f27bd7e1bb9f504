#include "stand_in_shell.h"

#include <doctest/doctest.h>

StandInShell::StandInShell(bool present) : window_(NULL)
{
    REQUIRE(GetShellWindow() == NULL);
    if (!present)
        return;
    typedef BOOL(WINAPI * SetShellWindowFunction)(HWND);
    SetShellWindowFunction setShellWindow = reinterpret_cast<SetShellWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SetShellWindow")));
    REQUIRE(setShellWindow != NULL);
    window_ = CreateWindowExA(0, "STATIC", "stand-in shell", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    REQUIRE(window_ != NULL);
    REQUIRE(setShellWindow(window_));
    REQUIRE(GetShellWindow() == window_);
}

StandInShell::~StandInShell()
{
    // The shell window goes with its window.
    if (window_)
        DestroyWindow(window_);
}
