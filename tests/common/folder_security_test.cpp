// The protected folder security: the descriptor itself, read as SDDL in-process, its use for
// the topmost folder that MakeProtectedDirectory creates, and the judgement of an existing
// installation directory. Wine keeps no DACL as set (see support/folder_acl.h) and no owner of
// a file, so under Wine a folder shows only whether it was given the descriptor.
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
#include <stdio.h>

#include <set>
#include <shlobj.h>
#include <string>

#include "common/accounts.h"
#include "common/directories.h"
#include "common/folder_security.h"
#include "support/folder_acl.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {
// Gives a SID as its "S-1-..." text, or an empty string if the conversion fails; LocalFree on the
// NULL left by a failure does nothing.
std::string SidText(PSID sid)
{
    char* text = NULL;
    std::string result;
    if (ConvertSidToStringSidA(sid, &text))
        result = text;
    LocalFree(text);
    return result;
}

// A folder's owner and access list as the system reads them back, as SDDL.
std::string FolderSddl(const std::string& path)
{
    // The first GetFileSecurityA call has no buffer and only reports the size it needs in needed,
    // so its failure is expected and ignored.
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, NULL, 0, &needed);
    // The std::string is only a byte buffer for the self-relative descriptor that the second call
    // writes.
    std::string descriptor(needed, '\0');
    char* text = NULL;
    std::string sddl;
    if (needed && GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &descriptor[0],
                                   needed, &needed) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(&descriptor[0], SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, NULL))
        sddl = text;
    LocalFree(text);
    return sddl;
}

// The enabled privileges of this process's token among those that taking ownership uses.
std::string OwnershipPrivilegesEnabled()
{
    // "?" marks a token that could not be opened; otherwise the result lists names in token order,
    // each followed by a space, e.g. "SeTakeOwnershipPrivilege SeRestorePrivilege ", or is empty
    // when neither is enabled.
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "?";
    DWORD size = 0;
    // This is the same size probe as in FolderSddl: the first call only fills size.
    GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
    std::string block(size, '\0');
    std::string enabled;
    if (size && GetTokenInformation(token, TokenPrivileges, &block[0], size, &size)) {
        const TOKEN_PRIVILEGES* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.data());
        for (DWORD i = 0; i < list->PrivilegeCount; i++) {
            // A name longer than the 64-byte buffer makes the lookup fail and the privilege is
            // skipped; the two names compared here fit.
            char name[64];
            DWORD length = sizeof name;
            // LookupPrivilegeNameA takes a non-const LUID pointer while list points to const data,
            // so the LUID is copied out first.
            LUID luid = list->Privileges[i].Luid;
            if ((list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) && LookupPrivilegeNameA(NULL, &luid, name, &length) &&
                (std::string(name) == "SeTakeOwnershipPrivilege" || std::string(name) == "SeRestorePrivilege"))
                enabled += std::string(name) + " ";
        }
    }
    CloseHandle(token);
    return enabled;
}

std::string Sddl(PSECURITY_DESCRIPTOR descriptor)
{
    char* text = NULL;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION |
                                                                 GROUP_SECURITY_INFORMATION,
                                                             &text, NULL))
        sddl = text;
    LocalFree(text);
    return sddl;
}
}  // namespace

TEST_CASE("the descriptor: SYSTEM and Administrators full control, Users read and execute, inherited, protected")
{
    // The descriptor is allocated for the caller and freed with LocalFree at the end of the test.
    PSECURITY_DESCRIPTOR descriptor = NewProtectedFolderSecurity();
    REQUIRE(descriptor != nullptr);
    // P: protected; OICI: inherited by folders and files; FA: FILE_ALL_ACCESS. No owner and no
    // group: the creator's defaults apply. No entry for Everyone or authenticated users.
    char readAndExecute[16];
    // The expected Users mask is built from the same constants rather than written out. It comes
    // to 0x1200a9, the value the restricted strings in the later tests use.
    snprintf(readAndExecute, sizeof readAndExecute, "0x%lx", (unsigned long)(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
    CHECK(Sddl(descriptor) == std::string("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;") + readAndExecute + ";;;BU)");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    REQUIRE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // SE_DACL_PROTECTED is the P of the SDDL: the folder takes no entries from its parent, so its
    // list is exactly these three.
    CHECK((control & SE_DACL_PROTECTED) != 0);
    CHECK((control & SE_DACL_PRESENT) != 0);
    LocalFree(descriptor);
}

TEST_CASE("the topmost folder made gets the descriptor; folders that existed keep theirs")
{
    const std::string base = MakeTempDir("protected");
    REQUIRE(CreateDirectoryA((base + "control").c_str(), NULL));
    // top starts non-empty so the checks expecting an empty string show it was cleared, not just
    // left alone.
    char top[MAX_PATH] = "unchanged";
    // The premise matters because every CHECK_FALSE below would pass trivially if a default folder
    // already read as closed.
    REQUIRE(AllowsEveryone(base + "control"));  // the premise: a folder made with the default security

    // doctest runs the test case once for each subcase, so each one starts from a fresh base that
    // holds only "control", and RemoveTree at the end runs each time.
    SUBCASE("a path below an existing folder")
    {
        CHECK(MakeProtectedDirectory((base + "top\\middle\\leaf\\").c_str(), top, sizeof top));
        // Only the highest folder created is reported, with the trailing separator kept as the
        // path gave it. Here that is base + "top\\"; middle and leaf get no descriptor of their
        // own.
        CHECK(std::string(top) == base + "top\\");
        CHECK_FALSE(AllowsEveryone(base + "top"));
        // Made with the default security, so that on Windows they inherit from the top; Wine
        // does not inherit, and reads them back as any fresh folder.
        CHECK(AllowsEveryone(base + "top\\middle"));
        CHECK(AllowsEveryone(base + "top\\middle\\leaf"));
        // The existing parent is left as it was.
        CHECK(AllowsEveryone(base));
    }
    SUBCASE("an existing folder")
    {
        CHECK(MakeProtectedDirectory((base + "control").c_str(), top, sizeof top));
        // Nothing was created, so top is emptied and the existing folder keeps its open security.
        CHECK(std::string(top).empty());
        CHECK(AllowsEveryone(base + "control"));
    }
    SUBCASE("an existing folder with a new one below it")
    {
        CHECK(MakeProtectedDirectory((base + "control\\new").c_str(), top, sizeof top));
        // The path has no trailing separator, so neither does the reported top: base +
        // "control\\new".
        CHECK(std::string(top) == base + "control\\new");
        CHECK(AllowsEveryone(base + "control"));
        CHECK_FALSE(AllowsEveryone(base + "control\\new"));
    }
    SUBCASE("MakeDirectory gives none")
    {
        // MakeDirectory creates without the descriptor, so even the highest new folder stays open.
        CHECK(MakeDirectory((base + "plain\\below").c_str()));
        CHECK(AllowsEveryone(base + "plain"));
    }
    SUBCASE("a path that cannot be made")
    {
        REQUIRE(WriteFileBytes(base + "file", "a file, not a folder"));
        CHECK_FALSE(MakeProtectedDirectory((base + "file\\below").c_str(), top, sizeof top));
        CHECK(std::string(top).empty());
        CHECK(DirectoryListing(base) == std::set<std::string>{"control", "file"});
    }
    RemoveTree(base);
}

TEST_CASE("RemoveCreatedDirectories removes what MakeProtectedDirectory made, and only that")
{
    const std::string base = MakeTempDir("undo");
    char top[MAX_PATH];
    struct Case {
        const char* name;
        std::string path;
        std::set<std::string> left;  // in base afterwards
    };
    // In the third case a file is dropped into KRD after creation, so removal must stop below KRD
    // and leave it with that file.
    const Case cases[] = {
        {"three new levels", base + "KRD\\Lab\\Wavelo\\", {}},
        {"below an existing folder", base + "old\\Wavelo\\", {"old"}},
        {"one that holds someone else's file meanwhile", base + "KRD\\Wavelo\\", {"KRD"}},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // Creating "old" first makes the reported top old\Wavelo\, so "old" must survive the
        // removal.
        if (c.left.count("old"))
            REQUIRE(CreateDirectoryA((base + "old").c_str(), NULL));
        REQUIRE(MakeProtectedDirectory(c.path.c_str(), top, sizeof top));
        if (c.left.count("KRD"))
            REQUIRE(WriteFileBytes(base + "KRD\\theirs.txt", "not the installation's"));
        REQUIRE(SetCurrentDirectoryA(c.path.c_str()));  // as the installation leaves it
        RemoveCreatedDirectories(c.path.c_str(), top);
        CHECK(DirectoryListing(base) == c.left);
        // The current directory is moved out before the cleanup so it does not hold any folder
        // open.
        SetCurrentDirectoryA("C:\\");
        // Both names are cleared after each case so the next one starts with base empty.
        RemoveTree(base + "old");
        RemoveTree(base + "KRD");
    }
    RemoveTree(base);
}

TEST_CASE("an existing folder is open when anyone but SYSTEM, Administrators, TrustedInstaller and the installer may change it")
{
    AccountBuffer buffer;
    // The installing account's own entries and ownership count as allowed, as the case with its
    // own full-control entry shows.
    PSID installer = ProcessAccount(&buffer);
    REQUIRE(installer != NULL);
    const std::string me = SidText(installer);
    const std::string trustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // This is the list NewProtectedFolderSecurity produces, with the read-and-execute mask written
    // in hex.
    const std::string restricted = "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
    struct Case {
        const char* name;
        std::string sddl;
        bool open;
    };
    // A deny entry grants nothing, so it stays closed. Inherit-only entries for Users or
    // authenticated users still count as open, because what is created below would get them. Owner
    // rights count too: a standard-user owner may rewrite the list.
    const Case cases[] = {
        {"restricted as a new folder, owned by Administrators", "O:BAD:P" + restricted, false},
        {"Program Files: TrustedInstaller's, CREATOR OWNER below",
         "O:" + trustedInstaller + "D:PAI(A;;FA;;;" + trustedInstaller + ")(A;CIIO;GA;;;" + trustedInstaller +
             ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
             "(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)",
         false},
        {"the installing administrator's own, Everyone reading (a fresh folder under Wine)",
         "O:" + me + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")(A;OICI;0x1200a9;;;WD)", false},
        {"Users denied, not granted", "O:BAD:P(D;OICI;FA;;;BU)" + restricted, false},
        {"open to Users: modify", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", true},
        {"open to Users: adding folders only", "O:BAD:P" + restricted + "(A;CI;0x4;;;BU)", true},
        {"open to authenticated users in what is created below (the root of C: passes this on)",
         "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;SDGXGWGR;;;AU)", true},
        {"open to Users: changing its access list only", "O:BAD:P" + restricted + "(A;;WD;;;BU)", true},
        {"open to Users: taking ownership only", "O:BAD:P" + restricted + "(A;;WO;;;BU)", true},
        {"Everyone full control", "O:BAD:(A;OICI;FA;;;WD)", true},
        {"owned by a standard user, who may rewrite the list", "O:S-1-5-21-1-2-3-1001D:P" + restricted, true},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        PSECURITY_DESCRIPTOR descriptor = NULL;
        // A string that fails to parse stops the test through REQUIRE instead of being judged open
        // or closed.
        REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL));
        CHECK(LetsOthersModify(descriptor, installer) == c.open);
        LocalFree(descriptor);
    }
    // No access list at all (SDDL's NO_ACCESS_CONTROL, which Wine 8 reads as an empty list).
    SECURITY_DESCRIPTOR unprotected;
    REQUIRE(InitializeSecurityDescriptor(&unprotected, SECURITY_DESCRIPTOR_REVISION));
    REQUIRE(SetSecurityDescriptorOwner(&unprotected, AdministratorsSid(), FALSE));
    // A present but NULL DACL grants everyone full access, so this descriptor must be judged open.
    REQUIRE(SetSecurityDescriptorDacl(&unprotected, TRUE, NULL, FALSE));
    CHECK(LetsOthersModify(&unprotected, installer));
}

TEST_CASE("another account may swap a folder it owns or may delete, or take the right to, or whose parent lets it")
{
    AccountBuffer buffer;
    PSID installer = ProcessAccount(&buffer);
    REQUIRE(installer != NULL);
    const std::string me = SidText(installer);
    // This is the same restricted descriptor with Administrators as owner, and each case appends
    // its one extra entry for Users.
    const std::string restricted = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
    struct Case {
        const char* name;
        std::string sddl;
        bool children;  // a folder above the installation directory: what it holds counts
        SwapRisk risk;
    };
    // File rights in hexadecimal: SDDL's two-letter forms of 0x40 and 0x4 are the directory service's.
    const Case cases[] = {
        {"restricted as a new folder", restricted, true, SWAP_NONE},
        {"the installer's own, Everyone reading (a fresh folder under Wine)",
         "O:" + me + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")(A;OICI;0x1200a9;;;WD)", true, SWAP_NONE},
        {"owned by a standard user", "O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, SWAP_OWNER},
        {"Users may delete it", restricted + "(A;;SD;;;BU)", false, SWAP_DELETE},
        {"Users may delete what is created in it, not it (inherit-only)", restricted + "(A;OICIIO;SD;;;BU)", true,
         SWAP_NONE},
        {"Users may change its access list only", restricted + "(A;;WD;;;BU)", false, SWAP_DELETE},
        {"Users may take ownership only", restricted + "(A;;WO;;;BU)", false, SWAP_DELETE},
        {"Users have generic full control", restricted + "(A;;GA;;;BU)", false, SWAP_DELETE},
        {"Users may delete what a folder above holds", restricted + "(A;;0x40;;;BU)", true, SWAP_DELETE_CHILD},
        {"the same right on the directory itself, which the protection replaces", restricted + "(A;;0x40;;;BU)", false,
         SWAP_NONE},
        {"CREATOR OWNER full control, a template", restricted + "(A;;FA;;;CO)(A;OICIIO;GA;;;CO)", true, SWAP_NONE},
        {"a data volume's root: authenticated users create folders and modify what they create",
         "O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;AU)"
         "(A;OICIIO;SDGXGWGR;;;AU)",
         true, SWAP_NONE},
        {"open to Everyone, as Wine shows a folder others may write", "O:" + me + "D:(A;OICI;0x1301ff;;;WD)", true,
         SWAP_DELETE},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        PSECURITY_DESCRIPTOR descriptor = NULL;
        REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL));
        // The same SDDL can give different risks depending on children, as the two 0x40 cases
        // show.
        CHECK(LetsOthersSwap(descriptor, installer, c.children) == c.risk);
        LocalFree(descriptor);
    }
    // No access list at all: everyone may do everything.
    SECURITY_DESCRIPTOR unprotected;
    REQUIRE(InitializeSecurityDescriptor(&unprotected, SECURITY_DESCRIPTOR_REVISION));
    REQUIRE(SetSecurityDescriptorOwner(&unprotected, AdministratorsSid(), FALSE));
    REQUIRE(SetSecurityDescriptorDacl(&unprotected, TRUE, NULL, FALSE));
    // A NULL DACL is judged the same as the Everyone-writable case: others may delete the folder.
    CHECK(LetsOthersSwap(&unprotected, installer, false) == SWAP_DELETE);
}

TEST_CASE("an existing installation directory: restricted, open to other users, or a system folder")
{
    // Wine reads back an entry for Everyone exactly while others may read, with the right to
    // write while they may write: that is how a folder open to other users looks here. (Such
    // a folder lets them delete it too, so a run refuses it first: this is the protection alone.)
    const std::string base = MakeTempDir("existing");
    char shared[MAX_PATH] = "";
    // The common documents folder stands in for a folder of the system's. Its owner and list are
    // saved first because the third case opens it, and they are restored at the end.
    REQUIRE(SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_COMMON_DOCUMENTS, NULL, SHGFP_TYPE_CURRENT, shared)));
    const std::string sharedBefore = FolderSddl(shared);
    REQUIRE_FALSE(sharedBefore.empty());
    // The list has no P and gives Everyone full control, which is the open state
    // ProtectExistingFolder must notice.
    const std::string openToOthers = "D:(A;OICI;FA;;;WD)";
    struct Case {
        const char* name;
        std::string path;
        bool openBefore;
        std::string trace;
        bool openAfter;
    };
    // The restricted case must write no trace at all. The other two compare the whole message,
    // including its leading newline and the path as given with its trailing backslash.
    const Case cases[] = {
        {"restricted: left as it is", base + "restricted\\", false, "", false},
        {"open to other users: protected", base + "open\\", true,
         "\nOther users can change the installation directory " + base +
             "open\\: giving it the protected access list and Administrators as owner...done\n",
         false},
        {"open, but the system's: left as it is", std::string(shared) + "\\", true,
         "\nOther users can change the installation directory " + std::string(shared) +
             "\\, a folder of the system's: its access list is left as it is\n",
         true},
    };
    AccountBuffer buffer;
    PSID installer = ProcessAccount(&buffer);
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        // Only folders under base are created; the shared folder already exists.
        if (c.path.compare(0, base.size(), base) == 0)
            REQUIRE(CreateDirectoryA(c.path.c_str(), NULL));
        if (c.openBefore)
            REQUIRE(SetFolderSddl(c.path, openToOthers));
        std::string before = FolderSddl(c.path);
        std::string privilegesBefore = OwnershipPrivilegesEnabled();
        // Trace output is gathered from here until Stop, which returns it as one string.
        TraceCapture capture;
        CHECK(ProtectExistingFolder(c.path.c_str()));
        CHECK(capture.Stop() == c.trace);
        // Switched on to take ownership, and given back.
        CHECK(OwnershipPrivilegesEnabled() == privilegesBefore);
        std::string after = FolderSddl(c.path);
        PSECURITY_DESCRIPTOR descriptor = NULL;
        REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorA(after.c_str(), SDDL_REVISION_1, &descriptor, NULL));
        // The verdict is taken from the SDDL read back from disk, owner and DACL only, with the
        // same LetsOthersModify as the earlier test.
        CHECK(LetsOthersModify(descriptor, installer) == c.openAfter);
        LocalFree(descriptor);
        // When the verdict does not change, the SDDL must match exactly, which shows
        // ProtectExistingFolder wrote nothing to the restricted folder or the system's folder.
        if (c.openBefore == c.openAfter)
            CHECK(after == before);
    }
    // The shared folder gets back the owner and list saved before the loop, and reading it again
    // confirms the restore took.
    CHECK(SetFolderSddl(shared, sharedBefore));
    CHECK(FolderSddl(shared) == sharedBefore);
    RemoveTree(base);
}
