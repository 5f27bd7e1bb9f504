// The installation dialog created in-process from the program's own template, as WinMain
// creates it, with the status text's changes recorded.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class InstallerDialogs {
public:
    InstallerDialogs();
    ~InstallerDialogs();

    void Command(int id);  // as a click on the control would send it
    void SetDirectoryText(const std::string& text);
    bool Enabled(int id) const;
    std::string Text(HWND dialog, int id) const;
    const std::vector<std::string>& StatusTexts() const;
};

// Removes a WM_QUIT that the code under test posted, so later modal loops still run.
bool TakeQuitMessage();
