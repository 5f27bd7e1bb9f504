#include "shell/earlier_installation.h"

#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/trace.h"
#include "payload/manifest_copy.h"

namespace {
// Why location is not the directory of an installation of this program; null when it is.
const char* WhyNotInstallation(const char* location)
{
    char manifest[MAX_PATH];
    // A relative location would count from wherever this run was started.
    if (RootLength(location) == 0 || !EndsWithBackslash(location) ||
        !JoinPath(manifest, sizeof manifest, location, ManifestCopyName))
        return "its location is no directory";
    const char* why = NULL;
    HANDLE file = OpenOwnManifestCopy(manifest, &why);
    if (file == INVALID_HANDLE_VALUE)
        return why ? why : "no manifest copy there";
    CloseHandle(file);
    return NULL;
}
}  // namespace

HKEY OpenUninstallEntry(REGSAM access)
{
    char entry[sizeof UninstallKeyPath + sizeof UninstallEntryName];
    HKEY key = NULL;
    if (!JoinPath(entry, sizeof entry, UninstallKeyPath, "\\") || !JoinPath(entry, sizeof entry, entry, UninstallEntryName) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry, 0, access, &key) != ERROR_SUCCESS)
        return NULL;
    return key;
}

bool ReadEntryLocation(HKEY entry, char* location)
{
    DWORD size = MAX_PATH - 1, type = 0;
    if (RegQueryValueExA(entry, "InstallLocation", NULL, &type, (BYTE*)location, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    location[size] = '\0';  // one byte was kept back: a text stored without its terminator ends too
    return true;
}

bool FindEarlierInstallation(char* dir)
{
    HKEY entry = OpenUninstallEntry(KEY_QUERY_VALUE | READ_CONTROL);
    if (!entry)
        return false;
    char location[MAX_PATH];
    const char* why = NULL;
    if (!ReadEntryLocation(entry, location))
        why = "its location cannot be read";
    else if (ObjectLetsOthersModify((HANDLE)entry, SE_REGISTRY_KEY))
        why = "others can change it";
    RegCloseKey(entry);
    if (!why)
        why = WhyNotInstallation(location);
    if (why) {
        Trace("Not taking the uninstall entry's location, %s\n", why);
        return false;
    }
    (void)CopyFolderWithoutBackslash(dir, location);  // both of MAX_PATH bytes
    Trace("The uninstall entry names the installation in %s\n", location);
    return true;
}
