#include "folder_acl.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "common/folder_security.h"

bool AllowsEveryone(const std::string& path)
{
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, NULL, 0, &needed);
    std::vector<unsigned char> descriptor(needed);
    BOOL present = FALSE, defaulted = FALSE;
    ACL* dacl = NULL;
    if (needed == 0 ||
        !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || !dacl)
        return false;
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD everyoneSize = sizeof everyone;
    if (!CreateWellKnownSid(WinWorldSid, NULL, everyone, &everyoneSize))
        return false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE* ace = NULL;
        if (GetAce(dacl, i, (void**)&ace) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            EqualSid(&ace->SidStart, everyone))
            return true;
    }
    return false;
}

bool SetFolderSddl(const std::string& path, const std::string& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool set = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, NULL) &&
               SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return set;
}

bool OpenToEveryone(const std::string& path)
{
    return SetFolderSddl(path, "D:(A;OICI;FA;;;WD)");
}

DWORD AnswerWithSddl(const char* sddl, PSID* owner, PSID* group, PACL* list, PACL* audit,
                     PSECURITY_DESCRIPTOR* descriptor)
{
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor, NULL))
        return GetLastError();
    BOOL present, defaulted;
    if (owner)
        GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
    if (list)
        GetSecurityDescriptorDacl(*descriptor, &present, list, &defaulted);
    if (group)
        *group = NULL;
    if (audit)
        *audit = NULL;
    return ERROR_SUCCESS;
}

bool OthersCanChange(const std::string& path)
{
    HANDLE folder = CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    bool open = folder == INVALID_HANDLE_VALUE || ObjectLetsOthersModify(folder, SE_FILE_OBJECT);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    return open;
}
