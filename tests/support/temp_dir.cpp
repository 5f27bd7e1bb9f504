#include "temp_dir.h"
#include "unix_plant.h"

#include <windows.h>
#include <stdio.h>

std::string MakeTempDir(const char* tag)
{
    static unsigned counter;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (;;) {
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%swvt-%s-%lu-%u\\", base, tag, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryA(name, NULL))
            return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
}

namespace {
// Removes what stands at path from the Unix side, as rm does: a link itself, a folder with
// everything in it, never following a link.
void RemoveUnixEntry(const std::string& path)
{
    std::string unixPath = UnixPathOf(path);
    while (unixPath.size() > 1 && unixPath.back() == '/')
        unixPath.pop_back();
    const char* arguments[] = {"/bin/rm", "-rf", "--", unixPath.c_str(), nullptr};
    if (!unixPath.empty())
        (void)RunUnixProgram(arguments);
}
}  // namespace

void RemoveTree(const std::string& path)
{
    std::string dir = path;
    if (!dir.empty() && dir.back() != '\\')
        dir += '\\';
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = dir + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                RemoveUnixEntry(child);  // a planted link: itself, never what it leads to
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // Wine lists no link that leads nowhere; such a plant keeps the folder from going.
    if (!RemoveDirectoryA(dir.c_str()) && GetLastError() == ERROR_DIR_NOT_EMPTY)
        RemoveUnixEntry(dir);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

bool ReadFileBytes(const std::string& path, std::string* bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    char chunk[65536];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->append(chunk, count);
    fclose(file);
    return true;
}

std::string ReadFileText(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, &bytes);
    return bytes;
}

std::string ReadTextModeFile(const std::string& path)
{
    std::string text = ReadFileText(path);
    std::string lines;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::set<std::string> DirectoryListing(const std::string& dir)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.insert(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

namespace {
void AddToSnapshot(const std::string& dir, const std::string& relative, std::map<std::string, std::string>* tree)
{
    for (const std::string& name : DirectoryListing(dir + relative)) {
        std::string path = relative + name;
        DWORD attributes = GetFileAttributesA((dir + path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            (*tree)[path + "\\"] = std::string();
            AddToSnapshot(dir, path + "\\", tree);
        } else {
            std::string bytes;
            (*tree)[path] = ReadFileBytes(dir + path, &bytes) ? bytes : std::string("(unreadable)");
        }
    }
}
}  // namespace

std::map<std::string, std::string> TreeSnapshot(const std::string& dir)
{
    std::map<std::string, std::string> tree;
    AddToSnapshot(dir, std::string(), &tree);
    return tree;
}

CurrentDirectoryGuard::CurrentDirectoryGuard()
{
    GetCurrentDirectoryA(sizeof saved_, saved_);
}

CurrentDirectoryGuard::~CurrentDirectoryGuard()
{
    SetCurrentDirectoryA(saved_);
}
