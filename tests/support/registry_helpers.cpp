#include "registry_helpers.h"

#include <vector>

bool KeyExists(HKEY root, const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void DeleteKeyTree(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::vector<std::string> names;
    char name[256];
    for (DWORD size = sizeof name; RegEnumKeyExA(key, (DWORD)names.size(), name, &size, 0, 0, 0, 0) == 0;
         size = sizeof name)
        names.push_back(name);
    RegCloseKey(key);
    for (const std::string& child : names)
        DeleteKeyTree(root, path + "\\" + child);
    RegDeleteKeyA(root, path.c_str());
}
