#include "shell/shell_test_support.h"

#include <doctest/doctest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string.h>

#include "common/paths.h"
#include "common/process_state.h"

const char UninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char UninstallEntryPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD";
const char ShellFoldersPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

RegValue ReadValue(HKEY root, const char* path, const char* name)
{
    RegValue value;
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, NULL, &value.type, NULL, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        value.present = RegQueryValueExA(key, name, NULL, &value.type, (BYTE*)&value.bytes[0], &size) ==
                        ERROR_SUCCESS;
        value.bytes.resize(size);
    }
    RegCloseKey(key);
    return value;
}

void WriteValue(HKEY root, const char* path, const char* name, DWORD type, const std::string& bytes)
{
    HKEY key;
    REQUIRE(RegCreateKeyA(root, path, &key) == ERROR_SUCCESS);
    // The registry counts a string's terminator in when the byte after the given size is a
    // NUL; a non-NUL byte there keeps unterminated data unterminated.
    std::string buffer = bytes + 'Z';
    LONG status = RegSetValueExA(key, name, 0, type, (const BYTE*)buffer.data(), (DWORD)bytes.size());
    RegCloseKey(key);
    REQUIRE(status == ERROR_SUCCESS);
}

void DeleteValue(HKEY root, const char* path, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

std::string Sz(const std::string& text)
{
    return text + '\0';
}

std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD index = 0;; index++) {
        char name[16384];
        DWORD size = sizeof name;
        if (RegEnumValueA(key, index, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            return names;
        names.push_back(name);
    }
}

std::vector<std::string> ValueNames(HKEY root, const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::vector<std::string> names = ValueNames(key);
    RegCloseKey(key);
    return names;
}

std::vector<std::string> SubkeyNames(HKEY root, const char* path)
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; index++)
        names.push_back(name);
    RegCloseKey(key);
    return names;
}

ValueGuard::ValueGuard(HKEY root, const char* path, const char* name)
    : root_(root), path_(path), name_(name), saved_(ReadValue(root, path, name))
{
}

ValueGuard::~ValueGuard()
{
    DeleteValue(root_, path_.c_str(), name_.c_str());
    if (!saved_.present)
        return;
    HKEY key;
    if (RegCreateKeyA(root_, path_.c_str(), &key) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name_.c_str(), 0, saved_.type, (const BYTE*)saved_.bytes.data(),
                   (DWORD)saved_.bytes.size());
    RegCloseKey(key);
}

namespace {
const char DllOverridesPath[] = "Software\\Wine\\DllOverrides";
const char MenuBuilder[] = "winemenubuilder.exe";
}  // namespace

MenuBuilderOff::MenuBuilderOff() : override_(HKEY_CURRENT_USER, DllOverridesPath, MenuBuilder)
{
    WriteValue(HKEY_CURRENT_USER, DllOverridesPath, MenuBuilder, REG_SZ, Sz(""));  // "": disabled
}

InstallDirGuard::InstallDirGuard(const std::string& dir)
{
    memcpy(saved_, InstallDir, sizeof saved_);
    REQUIRE(CopyPath(InstallDir, sizeof InstallDir, dir.c_str()));
}

InstallDirGuard::~InstallDirGuard()
{
    memcpy(InstallDir, saved_, sizeof saved_);
}

LinkContents ReadShellLink(const std::string& linkFile)
{
    LinkContents contents;
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, linkFile.c_str(), -1, wide, MAX_PATH) || FAILED(CoInitialize(NULL)))
        return contents;
    IShellLinkA* link = NULL;
    IPersistFile* file = NULL;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&link)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)) &&
        SUCCEEDED(file->Load(wide, STGM_READ))) {
        char text[MAX_PATH] = "";
        contents.loaded = SUCCEEDED(link->GetPath(text, MAX_PATH, NULL, 0));
        contents.target = text;
        text[0] = '\0';
        contents.loaded = contents.loaded && SUCCEEDED(link->GetDescription(text, MAX_PATH));
        contents.description = text;
    }
    if (file)
        file->Release();
    if (link)
        link->Release();
    CoUninitialize();
    return contents;
}
