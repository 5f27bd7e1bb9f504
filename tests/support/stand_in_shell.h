// The desktop's shell window, stood in for by a window of the test program while in scope: the
// null graphics driver has none. A program that takes the desktop user's token from the shell
// window's process takes the test program's.
#pragma once
#include <windows.h>

class StandInShell {
public:
    explicit StandInShell(bool present = true);  // present false: no shell window, and none made
    ~StandInShell();
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;

private:
    HWND window_;
};
