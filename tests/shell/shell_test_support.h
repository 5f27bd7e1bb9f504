// Registry and shell-link helpers for the shell-integration tests: they read back what the
// routines wrote, and put the prefix's own settings back after a test has changed them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "support/registry_helpers.h"

extern const char UninstallKeyPath[];
extern const char UninstallEntryPath[];
extern const char ShellFoldersPath[];

struct RegValue {
    bool present = false;
    DWORD type = 0;
    std::string bytes;  // as stored, terminator included for strings
};

RegValue ReadValue(HKEY root, const char* path, const char* name);
// Writes bytes exactly as given (no terminator added).
void WriteValue(HKEY root, const char* path, const char* name, DWORD type, const std::string& bytes);
void DeleteValue(HKEY root, const char* path, const char* name);
std::string Sz(const std::string& text);  // text plus its terminator, as REG_SZ data
// Names in enumeration order, read with buffers large enough for any value.
std::vector<std::string> ValueNames(HKEY key);
std::vector<std::string> ValueNames(HKEY root, const char* path);
std::vector<std::string> SubkeyNames(HKEY root, const char* path);

// Saves one value on construction and puts it back (or removes it) on destruction.
class ValueGuard {
public:
    ValueGuard(HKEY root, const char* path, const char* name);
    ~ValueGuard();
private:
    HKEY root_;
    std::string path_, name_;
    RegValue saved_;
};

// Keeps Wine's menu builder from running while it lives. Wine starts it after every saved
// shell link, and it writes the real desktop folder back into "Shell Folders" a moment later,
// racing with a test that has pointed "Desktop" elsewhere.
class MenuBuilderOff {
public:
    MenuBuilderOff();
private:
    ValueGuard override_;
};

// Sets InstallDir for one test and restores it afterwards.
class InstallDirGuard {
public:
    explicit InstallDirGuard(const std::string& dir);
    ~InstallDirGuard();
private:
    char saved_[MAX_PATH];
};

struct LinkContents {
    bool loaded = false;
    std::string target, description;
};
LinkContents ReadShellLink(const std::string& linkFile);
