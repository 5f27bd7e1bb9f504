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

namespace {
// A registry link's own key goes without its target: through the key opened as the link.
bool DeleteIfLink(HKEY root, const std::string& path)
{
    HKEY link;
    if (RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | DELETE, &link) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    bool isLink = RegQueryValueExW(link, L"SymbolicLinkValue", NULL, &type, NULL, NULL) == ERROR_SUCCESS &&
                  type == REG_LINK;
    if (isLink) {
        typedef LONG(WINAPI * NtDeleteKeyFunction)(HANDLE);
        NtDeleteKeyFunction deleteKey =
            (NtDeleteKeyFunction)(void*)GetProcAddress(GetModuleHandleA("ntdll"), "NtDeleteKey");
        if (deleteKey)
            deleteKey(link);
    }
    RegCloseKey(link);
    return isLink;
}

// A key that a test left unreadable (it ended before it gave the access back) may be read again.
void AllowEverything(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR open;
    InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open, TRUE, NULL, FALSE);  // no list: everyone may do everything
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &open);
    RegCloseKey(key);
}

void DeleteKeyTreeAt(HKEY root, const std::string& path, int depth)
{
    if (depth > 64 || DeleteIfLink(root, path))
        return;
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) == ERROR_ACCESS_DENIED) {
        AllowEverything(root, path);
        if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
    } else if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::string> names;
    char name[256];
    for (DWORD size = sizeof name; RegEnumKeyExA(key, (DWORD)names.size(), name, &size, 0, 0, 0, 0) == 0;
         size = sizeof name)
        names.push_back(name);
    RegCloseKey(key);
    for (const std::string& child : names)
        DeleteKeyTreeAt(root, path + "\\" + child, depth + 1);
    RegDeleteKeyA(root, path.c_str());
}
}  // namespace

void DeleteKeyTree(HKEY root, const std::string& path)
{
    DeleteKeyTreeAt(root, path, 0);
}
