#include "privileges.h"

#include <stddef.h>

namespace {
static_assert(offsetof(PrivilegeStates, privileges) == offsetof(TOKEN_PRIVILEGES, Privileges),
              "PrivilegeStates is passed as TOKEN_PRIVILEGES");

// Every privilege Windows defines fits, with room to spare.
struct TokenPrivilegeList {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[64];
};

bool SameLuid(const LUID& a, const LUID& b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

int AdjustPrivileges(const PrivilegeStates* states)
{
    if (states->count == 0)
        return 1;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return 0;
    // The call succeeds even when not every privilege was set; only the error code tells.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token, FALSE, (TOKEN_PRIVILEGES*)states, 0, NULL, NULL);
    DWORD error = GetLastError();
    CloseHandle(token);
    return error == ERROR_SUCCESS;
}
}  // namespace

int SavePrivilegeStates(const char* const* names, int count, PrivilegeStates* states)
{
    states->count = 0;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    TokenPrivilegeList held;
    DWORD size = 0;
    BOOL read = GetTokenInformation(token, TokenPrivileges, &held, sizeof held, &size);
    CloseHandle(token);
    if (!read)
        return 0;
    const DWORD capacity = sizeof states->privileges / sizeof states->privileges[0];
    for (int i = 0; i < count && states->count < capacity; i++) {
        LUID luid;
        if (!LookupPrivilegeValueA(NULL, names[i], &luid))
            continue;
        for (DWORD j = 0; j < held.count; j++) {
            if (SameLuid(held.privileges[j].Luid, luid)) {
                states->privileges[states->count].Luid = luid;
                states->privileges[states->count].Attributes = held.privileges[j].Attributes & SE_PRIVILEGE_ENABLED;
                states->count++;
            }
        }
    }
    return 1;
}

int RestorePrivilegeStates(const PrivilegeStates* states)
{
    return AdjustPrivileges(states);
}

int EnableSavedPrivileges(const PrivilegeStates* states)
{
    PrivilegeStates enabled = *states;
    for (DWORD i = 0; i < enabled.count; i++)
        enabled.privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
    return AdjustPrivileges(&enabled);
}
