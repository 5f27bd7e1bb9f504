#include "shell/integration.h"

#include <windows.h>
#include <string.h>

#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "resources/resource.h"
#include "shell/earlier_installation.h"
#include "shell/registry.h"
#include "wavelo_version.h"

namespace {
// The cleaner's path is quoted: unquoted, a directory with blanks would make the system try
// "C:\Program.exe" and the like before the cleaner.
int ComposeUninstallCommand(char* command, size_t size)
{
    char quotedDir[MAX_PATH];
    char quotedProgram[MAX_PATH];
    return JoinPath(quotedDir, sizeof quotedDir, "\"", InstallDir) &&
           JoinPath(quotedProgram, sizeof quotedProgram, quotedDir, CleanerProgram) &&
           JoinPath(command, size, quotedProgram, "\" -uninstall");
}

// The application's first icon, in the "path,index" form of the program list.
int ComposeIconLocation(char* icon, size_t size)
{
    char program[MAX_PATH];
    return JoinPath(program, sizeof program, InstallDir, ApplicationName) && JoinPath(icon, size, program, ",0");
}

void WriteEntryValues(HKEY uninstallKey, HKEY entryKey, const char* command, const char* icon, DWORD sizeKiB)
{
    const char* const texts[][2] = {
        {"DisplayName", UninstallDisplayName},
        {"UninstallString", command},
        {"DisplayVersion", WAVELO_VERSION_TEXT},
        {"Publisher", PUBLISHER_NAME},
        {"DisplayIcon", icon},
        {"InstallLocation", InstallDir},
    };
    const struct {
        const char* name;
        DWORD number;
    } numbers[] = {{"EstimatedSize", sizeKiB}, {"NoModify", 1}, {"NoRepair", 1}};
    // A value that cannot be written leaves the entry less complete, and nothing else.
    for (const auto& text : texts)
        (void)WriteRegString(uninstallKey, UninstallEntryName, text[0], text[1]);
    for (const auto& number : numbers)
        (void)RegSetValueExA(entryKey, number.name, 0, REG_DWORD, (const BYTE*)&number.number, sizeof number.number);
}
}  // namespace

void RegisterUninstall(unsigned sizeKiB)
{
    // An entry without a working command would be a dead line in the program list. The icon's
    // path is shorter than the command, so it fits whenever the command does.
    char command[MAX_PATH];
    char icon[MAX_PATH];
    if (!ComposeUninstallCommand(command, sizeof command) || !ComposeIconLocation(icon, sizeof icon))
        return;
    HKEY uninstallKey;
    if (!OpenRegKey(HKEY_LOCAL_MACHINE, UninstallKeyPath, KEY_ALL_ACCESS, &uninstallKey))
        return;
    HKEY entryKey;
    if (RegCreateKeyA(uninstallKey, UninstallEntryName, &entryKey) == ERROR_SUCCESS) {
        WriteEntryValues(uninstallKey, entryKey, command, icon, sizeKiB);
        RegCloseKey(entryKey);
    }
    RegCloseKey(uninstallKey);
}

bool EntryShowsVersion()
{
    HKEY entry = OpenUninstallEntry(KEY_QUERY_VALUE);
    if (!entry)
        return false;
    char version[sizeof WAVELO_VERSION_TEXT + 1];
    DWORD size = sizeof version, type = 0;
    LONG read = RegQueryValueExA(entry, "DisplayVersion", NULL, &type, (BYTE*)version, &size);
    RegCloseKey(entry);
    return read == ERROR_SUCCESS && type == REG_SZ && size == sizeof WAVELO_VERSION_TEXT &&
           memcmp(version, WAVELO_VERSION_TEXT, size) == 0;
}

bool RemoveUninstallEntry()
{
    HKEY uninstallKey;
    if (!OpenRegKey(HKEY_LOCAL_MACHINE, UninstallKeyPath, KEY_ALL_ACCESS, &uninstallKey))
        return false;
    LONG removed = RegDeleteKeyA(uninstallKey, UninstallEntryName);
    RegCloseKey(uninstallKey);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}
