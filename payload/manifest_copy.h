// The copy of the manifest that an installation keeps in its directory. It lists what the
// installation wrote, so what an elevated run does from it (remove files, upgrade there) must
// rest on a copy that is provably the installation's own.
#pragma once
#include <windows.h>

// Opens the manifest copy at path for reading when it is the installation's own: a plain file
// (no link), of one name, that nobody but the system and administrators may change.
// INVALID_HANDLE_VALUE otherwise; *why then says why not, or is null when nothing readable
// stands there.
[[nodiscard]] HANDLE OpenOwnManifestCopy(const char* path, const char** why);
