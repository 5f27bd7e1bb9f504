#include "unix_plant.h"

#include <windows.h>

#include <vector>

namespace {
typedef long(__cdecl* UnixSpawn)(char* const* arguments, int wait);
typedef char*(__cdecl* ToUnixName)(const WCHAR* name);
}  // namespace

std::string UnixPathOf(const std::string& windowsPath)
{
    ToUnixName toUnix = (ToUnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    WCHAR wide[MAX_PATH];
    if (!toUnix || !MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH))
        return std::string();
    char* name = toUnix(wide);
    if (!name)
        return std::string();
    std::string path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

bool RunUnixProgram(const char* const* arguments)
{
    UnixSpawn spawn = (UnixSpawn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp");
    if (!spawn)
        return false;
    std::vector<std::string> copies;
    for (const char* const* argument = arguments; *argument; argument++)
        copies.push_back(*argument);
    std::vector<char*> argv;
    for (std::string& copy : copies)
        argv.push_back(&copy[0]);
    argv.push_back(nullptr);
    return spawn(argv.data(), 1) == 0;
}

bool MakeUnixLink(const std::string& link, const std::string& target)
{
    std::string unixLink = UnixPathOf(link);
    std::string unixTarget = UnixPathOf(target);
    if (unixLink.empty() || unixTarget.empty())
        return false;
    const char* arguments[] = {"/bin/ln", "-s", unixTarget.c_str(), unixLink.c_str(), nullptr};
    return RunUnixProgram(arguments);
}
