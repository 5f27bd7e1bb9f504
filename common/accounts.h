// The accounts the installation tells apart: the one it runs as, and the system's own.
#pragma once
#include <windows.h>

// Room for the process token's user: the structure and the account's SID after it.
union AccountBuffer {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// The account this process runs as (its token's user), held in buffer; NULL when the token
// cannot be read.
[[nodiscard]] PSID ProcessAccount(AccountBuffer* buffer);

// Well-known accounts and groups, compared with EqualSid.
[[nodiscard]] PSID LocalSystemSid();       // S-1-5-18, the local system account
[[nodiscard]] PSID AdministratorsSid();    // S-1-5-32-544
[[nodiscard]] PSID TrustedInstallerSid();  // NT SERVICE\TrustedInstaller, which owns the system's files
[[nodiscard]] PSID CreatorOwnerSid();      // S-1-3-0: whoever creates the object an entry is inherited by
