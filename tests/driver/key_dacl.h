// Registry keys given another DACL for a test's lifetime (tests of the driver cleanup).
#pragma once
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

// Gives a key another DACL for the test's lifetime. Wine enforces key-specific rights (an
// empty DACL denies KEY_READ, a deny ACE on KEY_SET_VALUE holds), while the owner may always
// rewrite the DACL: that is how the saved one is put back.
class KeyDacl {
public:
    KeyDacl(const std::string& path, PACL dacl) : path_(path)
    {
        HKEY key;
        REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &key) == 0);
        DWORD size = 0;
        RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, NULL, &size);
        saved_.resize(size);
        REQUIRE(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data(), &size) == 0);
        SECURITY_DESCRIPTOR descriptor;
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
        REQUIRE(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == 0);
        RegCloseKey(key);
    }
    ~KeyDacl()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, WRITE_DAC, &key) == 0) {
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data());
            RegCloseKey(key);
        }
    }

private:
    std::string path_;
    std::vector<BYTE> saved_;
};

struct AclBuffer {
    AclBuffer() { InitializeAcl(Acl(), sizeof bytes, ACL_REVISION); }
    PACL Acl() { return (PACL)bytes; }
    BYTE bytes[256];
};

struct UnreadableKey : AclBuffer, KeyDacl {
    explicit UnreadableKey(const std::string& path) : KeyDacl(path, Acl())
    {
        HKEY probe;
        REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &probe) == ERROR_ACCESS_DENIED);
    }
};
