// Describes the installer process's access token in the trace: account, default owner and
// group, default access list, groups and privileges. Read-only; nothing depends on it.
#include <windows.h>

#include "common/trace.h"
#include "driver/cleanup.h"

// The entry sections, apart from the token, so that any list can be described.
int TraceDefaultDaclEntries(PACL dacl);
int TracePrivilegeEntries(const TOKEN_PRIVILEGES* privileges);

namespace {
const DWORD LookupBufferChars = 80;

// Shared by every lookup of the report; a name that does not fit makes its lookup fail.
struct LookupBuffers {
    char name[LookupBufferChars];
    char domain[LookupBufferChars];
};

const char AllocationFailure[] = "Unable to allocate memory.\n";
const char ReleaseFailure[] = "Unable to free memory.\n";
const char SidLookupFailure[] = "Unable to look up SID.\n";

int LookupAccount(PSID sid, LookupBuffers* buffers)
{
    DWORD nameSize = LookupBufferChars;
    DWORD domainSize = LookupBufferChars;
    SID_NAME_USE use;
    return LookupAccountSidA(NULL, sid, buffers->name, &nameSize, buffers->domain, &domainSize, &use);
}

// A zero-filled block of exactly the size the system asks for, holding the information;
// NULL after tracing why not.
void* FetchTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, const char* fetchFailure)
{
    DWORD size = 0;
    GetTokenInformation(token, infoClass, NULL, 0, &size);
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!block) {
        Trace("%s", AllocationFailure);
        return NULL;
    }
    if (!GetTokenInformation(token, infoClass, block, size, &size)) {
        Trace("%s", fetchFailure);
        HeapFree(GetProcessHeap(), 0, block);
        return NULL;
    }
    return block;
}

int ReleaseBlock(void* block)
{
    if (HeapFree(GetProcessHeap(), 0, block))
        return 1;
    Trace("%s", ReleaseFailure);
    return 0;
}

// Fetches the SID-holding information of the class and looks its account up.
// Returns 1 when the names are in the buffers and the report may go on.
int LookupTokenAccount(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, const char* fetchFailure,
                       bool goOnAfterReleaseFailure, LookupBuffers* buffers)
{
    void* block = FetchTokenInformation(token, infoClass, fetchFailure);
    if (!block)
        return 0;
    // TOKEN_USER, TOKEN_OWNER and TOKEN_PRIMARY_GROUP all begin with the SID's address.
    PSID sid = *static_cast<PSID*>(block);
    if (!LookupAccount(sid, buffers)) {
        Trace("%s", SidLookupFailure);
        HeapFree(GetProcessHeap(), 0, block);
        return 0;
    }
    return ReleaseBlock(block) || goOnAfterReleaseFailure;
}

int ReportUser(HANDLE token, LookupBuffers* buffers)
{
    if (!LookupTokenAccount(token, TokenUser, "Unable to get user info.\n", false, buffers))
        return 0;
    Trace("Acct:\t%-14s\\%s\n\n", buffers->domain, buffers->name);
    return 1;
}

int ReportOwner(HANDLE token, LookupBuffers* buffers)
{
    if (!LookupTokenAccount(token, TokenOwner, "Unable to get owner info.\n", true, buffers))
        return 0;
    Trace("Default creation parameters:\n");
    Trace("Owner:\t%-14s\\%s\n", buffers->domain, buffers->name);
    return 1;
}

int ReportPrimaryGroup(HANDLE token, LookupBuffers* buffers)
{
    if (!LookupTokenAccount(token, TokenPrimaryGroup, "Unable to get primary group info.\n", false, buffers))
        return 0;
    Trace("Group:\t%-14s\\%s\n", buffers->domain, buffers->name);
    return 1;
}

int ReportDefaultDacl(HANDLE token)
{
    void* block = FetchTokenInformation(token, TokenDefaultDacl, "Unable to get default DACL info.\n");
    if (!block)
        return 0;
    if (!TraceDefaultDaclEntries(static_cast<TOKEN_DEFAULT_DACL*>(block)->DefaultDacl)) {
        HeapFree(GetProcessHeap(), 0, block);
        return 0;
    }
    return ReleaseBlock(block);
}

int ReportGroups(HANDLE token)
{
    void* block = FetchTokenInformation(token, TokenGroups, "Unable to get group info.\n");
    if (!block)
        return 0;
    TraceGroupEntries(static_cast<TOKEN_GROUPS*>(block));
    return ReleaseBlock(block);
}

int ReportPrivileges(HANDLE token)
{
    void* block = FetchTokenInformation(token, TokenPrivileges, "Unable to get privilege info\n.");
    if (!block)
        return 0;
    if (!TracePrivilegeEntries(static_cast<TOKEN_PRIVILEGES*>(block))) {
        HeapFree(GetProcessHeap(), 0, block);
        return 0;
    }
    return ReleaseBlock(block);
}

int ReportTokenSections(HANDLE token)
{
    LookupBuffers buffers;
    if (!ReportUser(token, &buffers) || !ReportOwner(token, &buffers) || !ReportPrimaryGroup(token, &buffers) ||
        !ReportDefaultDacl(token))
        return 0;
    Trace("\n");
    Trace("Groups:\n");
    return ReportGroups(token) && ReportPrivileges(token);
}
}  // namespace

int TraceDefaultDaclEntries(PACL dacl)
{
    if (!dacl) {
        Trace("Default DACL is NULL (Unrestricted Access).\n");
        return 1;
    }
    ACL_SIZE_INFORMATION sizeInfo;
    if (!GetAclInformation(dacl, &sizeInfo, sizeof sizeInfo, AclSizeInformation)) {
        Trace("Unable to get ACL size info.\n");
        return 0;
    }
    LookupBuffers buffers;
    for (DWORD index = 0; index < sizeInfo.AceCount; index++) {
        void* ace;
        if (!GetAce(dacl, index, &ace))
            break;
        // Type byte first, the mask after the four-byte header, the SID right after the mask.
        const BYTE* entry = static_cast<const BYTE*>(ace);
        BYTE type = entry[0];
        DWORD mask = *reinterpret_cast<const DWORD*>(entry + sizeof(ACE_HEADER));
        PSID sid = (PSID)(entry + sizeof(ACE_HEADER) + sizeof(DWORD));
        bool known = LookupAccount(sid, &buffers);
        Trace("DACL:\t%-14s\\%-18s\tType: 0x%x Mask: 0x%x\n", known ? buffers.domain : "<unknown>",
              known ? buffers.name : "<unknown>", (unsigned)type, (unsigned)mask);
    }
    return 1;
}

void TraceGroupEntries(const TOKEN_GROUPS* groups)
{
    LookupBuffers buffers;
    for (DWORD index = 0; index < groups->GroupCount; index++) {
        const SID_AND_ATTRIBUTES& group = groups->Groups[index];
        const char* domain = buffers.domain;
        const char* name = buffers.name;
        if (!LookupAccount(group.Sid, &buffers)) {
            domain = "??";
            name = (group.Attributes & SE_GROUP_LOGON_ID) ? "Logon Identifier" : "!UNKNOWN!";
        }
        Trace("Group:\t%-14s\\%-18s\tAttr: 0x%x\n", domain, name, (unsigned)group.Attributes);
    }
    Trace("\n");
}

int TracePrivilegeEntries(const TOKEN_PRIVILEGES* privileges)
{
    LookupBuffers buffers;
    for (DWORD index = 0; index < privileges->PrivilegeCount; index++) {
        LUID luid = privileges->Privileges[index].Luid;
        DWORD nameSize = LookupBufferChars;
        if (!LookupPrivilegeNameA(NULL, &luid, buffers.name, &nameSize)) {
            Trace("Unable to look up LUID.\n");
            return 0;
        }
        DWORD displaySize = LookupBufferChars;
        DWORD language;
        if (!LookupPrivilegeDisplayNameA(NULL, buffers.name, buffers.domain, &displaySize, &language)) {
            Trace("Unable to look up desc.\n");
            return 0;
        }
        TracePrivilegeLine(buffers.name, privileges->Privileges[index].Attributes, buffers.domain);
    }
    Trace("\n");
    return 1;
}

void TracePrivilegeLine(const char* name, DWORD attributes, const char* displayName)
{
    Trace("Priv:\t%-40sAttr: 0x%x\n\t  (%s)\n", name, (unsigned)attributes, displayName);
}

void ReportAccessToken()
{
    Trace("\nACCESS TOKEN for CURRENT PROCESS:    -----------------\n\n");
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    if (!process) {
        Trace("Unable to open the process for query.\n");
        return;
    }
    HANDLE token;
    BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    CloseHandle(process);
    if (!opened) {
        Trace("Unable to open the access token.\n");
        return;
    }
    int complete = ReportTokenSections(token);
    CloseHandle(token);
    if (complete)
        Trace("All done!\n");
}
