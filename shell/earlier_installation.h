// The installation that the uninstall entry names: where an upgrade or a repair without a
// directory of its own goes, so that it stays where the installation is.
#pragma once
#include <windows.h>

// Opens the uninstall entry's key with access (KEY_QUERY_VALUE to read its values, READ_CONTROL
// its security too); null when there is no entry. Closed with RegCloseKey.
[[nodiscard]] HKEY OpenUninstallEntry(REGSAM access);
// The entry's InstallLocation (as written: absolute, with its trailing backslash) into location
// (MAX_PATH bytes); false when it is no text that fits.
[[nodiscard]] bool ReadEntryLocation(HKEY entry, char* location);

// The directory (MAX_PATH bytes, without its trailing backslash) of the installation of this
// program that the entry names: only when nobody but the system and administrators may change
// the entry's key, and its location holds a manifest copy that is the installation's own
// (manifest_copy.h), the same rule by which an upgrade trusts the copy to remove files. false,
// and dir untouched, otherwise; the trace says why when there is an entry.
[[nodiscard]] bool FindEarlierInstallation(char* dir);
