#include "accounts.h"

namespace {
// A SID with room for up to six sub-authorities, laid out as SID, so that constants need no
// allocation.
struct FixedSid {
    BYTE revision;
    BYTE subAuthorityCount;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD subAuthorities[6];
};

FixedSid LocalSystem = {SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID}};
FixedSid Administrators = {
    SID_REVISION, 2, {SECURITY_NT_AUTHORITY}, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
FixedSid TrustedInstaller = {SID_REVISION, 6, {SECURITY_NT_AUTHORITY},
                             {SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};
FixedSid CreatorOwner = {SID_REVISION, 1, {SECURITY_CREATOR_SID_AUTHORITY}, {SECURITY_CREATOR_OWNER_RID}};
}  // namespace

PSID ProcessAccount(AccountBuffer* buffer)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    DWORD size = 0;
    BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof *buffer, &size);
    CloseHandle(token);
    return read ? buffer->user.User.Sid : NULL;
}

PSID LocalSystemSid()
{
    return &LocalSystem;
}

PSID AdministratorsSid()
{
    return &Administrators;
}

PSID TrustedInstallerSid()
{
    return &TrustedInstaller;
}

PSID CreatorOwnerSid()
{
    return &CreatorOwner;
}
