// The enabled state of a few privileges of the process token, kept so that a step that
// switches them on can give them back as they were: programs started afterwards inherit the
// token as it stands.
#pragma once
#include <windows.h>

struct PrivilegeStates {
    DWORD count;  // the named privileges that the token holds
    LUID_AND_ATTRIBUTES privileges[4];  // laid out as TOKEN_PRIVILEGES
};

// Records whether each named privilege (at most four) is enabled; privileges the token does
// not hold are left out. 0 when the token cannot be read: nothing recorded.
[[nodiscard]] int SavePrivilegeStates(const char* const* names, int count, PrivilegeStates* states);
// Puts every recorded privilege back into its recorded state, or switches them all on.
[[nodiscard]] int RestorePrivilegeStates(const PrivilegeStates* states);
[[nodiscard]] int EnableSavedPrivileges(const PrivilegeStates* states);
