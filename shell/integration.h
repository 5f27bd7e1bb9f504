// What the installation leaves in the shell: the uninstall entry and the desktop shortcut.
#pragma once
#include <windows.h>

// sizeKiB: the installed files' size, shown in the system's program list.
void RegisterUninstall(unsigned sizeKiB);
// Whether the entry's DisplayVersion, by which distribution systems detect the installation,
// reads back as this program's version.
[[nodiscard]] bool EntryShowsVersion();
// The shortcut to the application on the desktop of whoever runs the installation: for the
// local system account the all-users desktop, for any other account its own ("Desktop" of the
// "Shell Folders" key).
void CreateDesktopShortcut();
void CreateDesktopShortcutFor(PSID account);  // for this account (NULL: a person's)
// The shortcut's file that CreateDesktopShortcut(For) writes, into a buffer of size bytes; 0
// when there is no desktop folder to put it in, or the path does not fit.
[[nodiscard]] int DesktopShortcutPath(char* linkFile, size_t size);
[[nodiscard]] int DesktopShortcutPathFor(PSID account, char* linkFile, size_t size);
[[nodiscard]] int CreateShellLink(const char* target, const char* linkFile, const char* description);
// Whether the shortcut file linkFile points into dir (absolute, with its backslash): only then
// is it the installation's in dir, for an uninstall to remove. false when it cannot be read.
[[nodiscard]] bool ShortcutPointsInto(const char* linkFile, const char* dir);
// Removes the uninstall entry (its values; it has no subkeys); false when it is still there.
[[nodiscard]] bool RemoveUninstallEntry();
