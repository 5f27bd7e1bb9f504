// Scratch directories and small file helpers for tests.
#pragma once
#include <string>

// A fresh, empty directory under the Windows temp directory; the path ends with a backslash.
std::string MakeTempDir(const char* tag);
void RemoveTree(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string* bytes);
std::string ReadFileText(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);

// Restores the current directory on scope exit.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
private:
    char saved_[260];
};
