#include "normal_user_token.h"

#include <windows.h>

#include "common/accounts.h"
#include "common/folder_security.h"
#include "common/system_function.h"
#include "common/trace.h"

namespace {
// S-1-5-114: local accounts that are members of Administrators (Windows 8.1 and later).
const DWORD LocalAdministratorAccountsRid = 114;
// The integrity level of a normal user's programs, S-1-16-8192.
SID MediumIntegrity = {SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {SECURITY_MANDATORY_MEDIUM_RID}};

// A block of one class of a token's information, from the process heap; NULL when it cannot
// be read.
void* TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD size = 0;
    (void)GetTokenInformation(token, what, NULL, 0, &size);  // fails, and says the size
    void* block = size ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
    if (block && !GetTokenInformation(token, what, block, size, &size)) {
        HeapFree(GetProcessHeap(), 0, block);
        return NULL;
    }
    return block;
}

// Whether a group gives administrator rights, which a program started for the desktop user
// must not hold: Administrators, and with it every other built-in group but Users (Power
// Users and the operators' groups administer parts of the machine), the group of the local
// accounts that are administrators, and a domain's administrators.
bool GivesAdministratorRights(PSID group)
{
    const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!IsValidSid(group) || *GetSidSubAuthorityCount(group) == 0 ||
        memcmp(GetSidIdentifierAuthority(group), &nt, sizeof nt) != 0)
        return false;
    DWORD count = *GetSidSubAuthorityCount(group);
    DWORD first = *GetSidSubAuthority(group, 0);
    DWORD last = *GetSidSubAuthority(group, count - 1);
    if (first == SECURITY_BUILTIN_DOMAIN_RID)
        return count == 2 && last != DOMAIN_ALIAS_RID_USERS;
    if (first == LocalAdministratorAccountsRid)
        return count == 1;
    return first == SECURITY_NT_NON_UNIQUE && count == 5 &&
           (last == DOMAIN_GROUP_RID_ADMINS || last == DOMAIN_GROUP_RID_SCHEMA_ADMINS ||
            last == DOMAIN_GROUP_RID_ENTERPRISE_ADMINS || last == DOMAIN_GROUP_RID_POLICY_ADMINS);
}

// Moves the groups that give administrator rights to the front of groups; returns how many.
DWORD AdministratorGroupsFirst(TOKEN_GROUPS* groups)
{
    DWORD count = 0;
    for (DWORD i = 0; i < groups->GroupCount; i++)
        if (GivesAdministratorRights(groups->Groups[i].Sid))
            groups->Groups[count++] = groups->Groups[i];
    return count;
}

// Moves every privilege but SeChangeNotifyPrivilege (passing through folders, which every user
// holds) to the front of privileges, and counts them into count; false when that privilege
// cannot be named.
bool RemovablePrivilegesFirst(TOKEN_PRIVILEGES* privileges, DWORD* count)
{
    LUID changeNotify;
    if (!LookupPrivilegeValueA(NULL, SE_CHANGE_NOTIFY_NAME, &changeNotify))
        return false;
    *count = 0;
    for (DWORD i = 0; i < privileges->PrivilegeCount; i++) {
        const LUID& luid = privileges->Privileges[i].Luid;
        if (luid.LowPart != changeNotify.LowPart || luid.HighPart != changeNotify.HighPart)
            privileges->Privileges[(*count)++] = privileges->Privileges[i];
    }
    return true;
}

// A copy of token whose administrator groups only deny and that holds no privilege but
// SeChangeNotifyPrivilege (CreateRestrictedToken: a restricted version of this process's own
// token, which CreateProcessAsUser takes without SeAssignPrimaryTokenPrivilege); NULL when it
// cannot be made.
HANDLE WithoutAdministratorRights(HANDLE token)
{
    TOKEN_GROUPS* groups = static_cast<TOKEN_GROUPS*>(TokenInformation(token, TokenGroups));
    TOKEN_PRIVILEGES* privileges = static_cast<TOKEN_PRIVILEGES*>(TokenInformation(token, TokenPrivileges));
    HANDLE restricted = NULL;
    DWORD removed = 0;
    // Privileges are deleted one by one: DISABLE_MAX_PRIVILEGE says the same to Windows, but
    // Wine ignores it.
    if (groups && privileges && RemovablePrivilegesFirst(privileges, &removed))
        (void)CreateRestrictedToken(token, 0, AdministratorGroupsFirst(groups), groups->Groups, removed,
                                    privileges->Privileges, 0, NULL, &restricted);  // stays NULL on a failure
    DWORD error = GetLastError();
    if (groups)
        HeapFree(GetProcessHeap(), 0, groups);
    if (privileges)
        HeapFree(GetProcessHeap(), 0, privileges);
    SetLastError(error);
    return restricted;
}

// Makes what a process of token creates its user's: the user its default owner where that was
// a group that now only denies (an elevated administrator's objects belong to Administrators),
// and a default access list of the user and the system alone.
bool OwnedByItsUser(HANDLE token)
{
    AccountBuffer account;
    PSID user = ProcessAccount(&account);
    TOKEN_OWNER* owner = static_cast<TOKEN_OWNER*>(TokenInformation(token, TokenOwner));
    bool owned = user && owner;
    if (owned && GivesAdministratorRights(owner->Owner)) {
        TOKEN_OWNER itsUser = {user};
        owned = SetTokenInformation(token, TokenOwner, &itsUser, sizeof itsUser);
    }
    if (owner)
        HeapFree(GetProcessHeap(), 0, owner);
    union {
        ACL list;
        BYTE bytes[sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
    } access;
    TOKEN_DEFAULT_DACL defaultAccess = {&access.list};
    return owned && InitializeAcl(&access.list, sizeof access, ACL_REVISION) &&
           AddAccessAllowedAce(&access.list, ACL_REVISION, GENERIC_ALL, user) &&
           AddAccessAllowedAce(&access.list, ACL_REVISION, GENERIC_ALL, LocalSystemSid()) &&
           SetTokenInformation(token, TokenDefaultDacl, &defaultAccess, sizeof defaultAccess);
}

// Lowers token to medium integrity, a normal user's, where its level is higher: from then on
// it cannot write to the installer or any other elevated program. A system without integrity
// levels (before Windows Vista) knows no such token information, and has nothing to lower.
bool AtMediumIntegrity(HANDLE token)
{
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } level;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenIntegrityLevel, &level, sizeof level, &size))
        return GetLastError() == ERROR_INVALID_PARAMETER;
    PSID current = level.label.Label.Sid;
    DWORD count = *GetSidSubAuthorityCount(current);
    if (count > 0 && *GetSidSubAuthority(current, count - 1) <= SECURITY_MANDATORY_MEDIUM_RID)
        return true;
    TOKEN_MANDATORY_LABEL medium = {{&MediumIntegrity, SE_GROUP_INTEGRITY}};
    return SetTokenInformation(token, TokenIntegrityLevel, &medium, sizeof medium + GetLengthSid(&MediumIntegrity));
}
}  // namespace

// Whether this process holds an administrator right to give up: an enabled group that gives
// one. Windows 9x keeps no rights at all; a run that is not elevated holds an administrator's
// groups for denying only. A token that cannot be read counts as holding them.
bool HoldsAdministratorRights()
{
    if (SystemKeepsNoSecurity())
        return false;
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_GROUPS* groups = static_cast<TOKEN_GROUPS*>(TokenInformation(token, TokenGroups));
    CloseHandle(token);
    if (!groups)
        return true;
    bool holds = false;
    for (DWORD i = 0; i < groups->GroupCount; i++)
        holds |= (groups->Groups[i].Attributes & SE_GROUP_ENABLED) && GivesAdministratorRights(groups->Groups[i].Sid);
    HeapFree(GetProcessHeap(), 0, groups);
    return holds;
}

// This process's token stripped of every administrator right, for starting the application;
// NULL, with the reason in the trace, when it cannot be made.
HANDLE NormalUserToken()
{
    // The restricted copy's handle has these rights too: to adjust its defaults, and to start
    // a process with it.
    const DWORD rights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT;
    HANDLE own = NULL;
    HANDLE token = NULL;
    DWORD error = OpenProcessToken(GetCurrentProcess(), rights, &own) ? ERROR_SUCCESS : GetLastError();
    if (own) {
        token = WithoutAdministratorRights(own);
        error = GetLastError();
        CloseHandle(own);
    }
    if (token && (!OwnedByItsUser(token) || !AtMediumIntegrity(token))) {
        error = GetLastError();
        CloseHandle(token);
        token = NULL;
    }
    if (!token)
        Trace("\nNo token without administrator rights can be made (error %lu): ", error);
    return token;
}
