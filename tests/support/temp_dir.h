// Scratch directories and small file helpers for tests.
#pragma once
#include <map>
#include <set>
#include <string>

// A fresh, empty directory under the Windows temp directory; the path ends with a backslash.
std::string MakeTempDir(const char* tag);
void RemoveTree(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool ReadFileBytes(const std::string& path, std::string* bytes);
std::string ReadFileText(const std::string& path);  // empty when missing
// A file that a program wrote in text mode (its trace, its log): each CR LF read as LF.
std::string ReadTextModeFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in dir (ending with a backslash), without "." and "..".
std::set<std::string> DirectoryListing(const std::string& dir);
// Everything below dir (ending with a backslash): each file's path relative to dir with its
// bytes, each folder's with a trailing backslash and no bytes. Two equal snapshots mean the
// tree is byte for byte as it was.
std::map<std::string, std::string> TreeSnapshot(const std::string& dir);

// Restores the current directory on scope exit.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
private:
    char saved_[260];
};
