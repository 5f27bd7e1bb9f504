// The legacy driver cleanup against Wine's real registry and file system. Every test seeds its
// own keys and files and removes what it created afterwards.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "driver/cleanup.h"
#include "driver/key_dacl.h"
#include "support/registry_helpers.h"
#include "support/temp_dir.h"
#include "subject_in_child.h"

namespace {

const char TEST_ROOT[] = "Software\\WaveloTest";
const char OEM_KEY[] = "Software\\WaveloTest\\Cleanup\\OEM Name";
const char CLASS_KEY[] = "Software\\WaveloTest\\Cleanup\\Class\\USB";

// Where an earlier installation leaves its traces (Wine's Windows directory is C:\windows).
const char REAL_DLL[] = "C:\\windows\\system\\ftd2xx.dll";
const char REAL_SYS[] = "C:\\windows\\system32\\drivers\\ftd2xx.sys";
const char REAL_ENUM_KEY[] = "Enum\\USB\\VID_0403&PID_C7E2";
const char REAL_OEM_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\SetupX\\INF\\OEM Name";
const char REAL_CLASS_KEY[] = "System\\CurrentControlSet\\Services\\Class\\USB";
const char REAL_UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO";
const char REAL_DRIVER_SERVICE_KEY[] = "System\\CurrentControlSet\\Services\\VIDURO";
const char REAL_LIBRARY_SERVICE_KEY[] = "System\\CurrentControlSet\\Services\\FTD2XX";

const char BOARD_ID[] = "usb\\vid_0403&pid_c7e2";

// Neighbours of an earlier installation that are not the board's.
const char OTHER_DEVICE_KEY[] = "Enum\\USB\\VID_0403&PID_6001\\A1B2C3";
const char OTHER_UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO2";
const char OTHER_SERVICE_KEY[] = "System\\CurrentControlSet\\Services\\FTD2XXBUS";

// Everything these tests seed, cleared before a test seeds anew: a test ended halfway (a
// time-out, a crash) leaves its keys and files behind, and the next run must not meet them.
// The prefix itself holds none of these.
const char* const SeededKeys[] = {TEST_ROOT, REAL_ENUM_KEY, REAL_OEM_KEY, REAL_CLASS_KEY, REAL_UNINSTALL_KEY,
                                  REAL_DRIVER_SERVICE_KEY, REAL_LIBRARY_SERVICE_KEY, OTHER_DEVICE_KEY,
                                  OTHER_UNINSTALL_KEY, OTHER_SERVICE_KEY};
const char* const SeededFileNames[] = {
    REAL_DLL, REAL_SYS, "C:\\windows\\system32\\ftd2xx.dll",
    "C:\\windows\\inf\\wvt-oem1.inf", "C:\\windows\\inf\\wvt-oem2.inf", "C:\\windows\\inf\\wvt-oem3.inf",
    "C:\\windows\\inf\\wvt-oem4.inf", "C:\\windows\\inf\\wvt-oem5.inf", "C:\\windows\\inf\\wvt-class.inf",
    "C:\\windows\\inf\\wvt-class0.inf", "C:\\windows\\inf\\wvt-class1.inf", "C:\\windows\\inf\\wvt-class2.inf",
    "C:\\windows\\inf\\wvt-class3.inf"};

std::string Inf(const std::string& name)
{
    return "C:\\windows\\inf\\" + name;
}

// A key that may not be read is still there.
bool KeyExists(const std::string& path)
{
    HKEY key;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (result == ERROR_SUCCESS)
        RegCloseKey(key);
    return result != ERROR_FILE_NOT_FOUND;
}

bool ValueExists(const std::string& path, const std::string& name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key))
        return false;
    bool found = RegQueryValueExA(key, name.c_str(), NULL, NULL, NULL, NULL) == 0;
    RegCloseKey(key);
    return found;
}

// Keys and values seeded under HKLM. Afterwards it removes the outermost key it had to create
// on each path, so keys that the prefix itself holds stay.
class SeededRegistry {
public:
    SeededRegistry()
    {
        for (const char* key : SeededKeys)
            DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
    }
    ~SeededRegistry()
    {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            DeleteKeyTree(HKEY_LOCAL_MACHINE, *it);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, TEST_ROOT);  // only when no other test's keys are in it
    }
    void Key(const std::string& path)
    {
        for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
            std::string prefix = path.substr(0, end);
            if (!KeyExists(prefix)) {
                created_.push_back(prefix);
                break;
            }
            if (end == std::string::npos)
                break;
        }
        HKEY key;
        REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                NULL) == 0);
        RegCloseKey(key);
    }
    void Value(const std::string& path, const std::string& name, DWORD type, const std::string& bytes)
    {
        Key(path);
        HKEY key;
        REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == 0);
        REQUIRE(RegSetValueExA(key, name.c_str(), 0, type, (const BYTE*)bytes.data(), bytes.size()) == 0);
        RegCloseKey(key);
    }
    void String(const std::string& path, const std::string& name, const std::string& text)
    {
        Value(path, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
    }

private:
    std::vector<std::string> created_;
};

class SeededFiles {
public:
    SeededFiles()
    {
        for (const char* name : SeededFileNames)
            DeleteFileA(name);
    }
    ~SeededFiles()
    {
        for (const std::string& path : paths_)
            DeleteFileA(path.c_str());
    }
    void File(const std::string& path)
    {
        REQUIRE(WriteFileBytes(path, "seeded by a test\r\n"));
        paths_.push_back(path);
    }
    // A file the test expects the code to look for but that is not there.
    void Missing(const std::string& path)
    {
        DeleteFileA(path.c_str());
        paths_.push_back(path);
    }

private:
    std::vector<std::string> paths_;
};

// Everyone may do everything with the key except set or delete its values.
struct ReadOnlyValues : AclBuffer {
    explicit ReadOnlyValues(const std::string& path) : dacl_(path, Build())
    {
        HKEY probe;
        REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &probe) == ERROR_ACCESS_DENIED);
    }
    PACL Build()
    {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
        AddAccessDeniedAce(Acl(), ACL_REVISION, KEY_SET_VALUE, everyone);
        AddAccessAllowedAce(Acl(), ACL_REVISION, KEY_ALL_ACCESS, everyone);
        FreeSid(everyone);
        return Acl();
    }
    KeyDacl dacl_;
};

std::string OemRemoved(const std::string& file, const std::string& inf, bool fileThere = true,
                       bool entryDeleted = true)
{
    return "DELETING file " + file + "..." + (fileThere ? "done\n" : "FAILED!\n") + "DELETING entry " + file +
           "  ->  " + inf + "..." + (entryDeleted ? "done\n" : "FAILED!\n");
}

}  // namespace

TEST_CASE("BuildSystemPaths derives the drivers and inf directories from the Windows directory")
{
    BuildSystemPaths();
    CHECK(std::string(WindowsDir) == "C:\\windows\\");
    CHECK(std::string(DriversDir) == "C:\\windows\\system32\\drivers\\");
    CHECK(std::string(InfDir) == "C:\\windows\\inf\\");
}

TEST_CASE("an OEM Name entry matches on the whole inf name in any letter case, and only as REG_SZ")
{
    struct Case {
        const char* data;
        DWORD type;
        bool matches;
        bool terminated = true;
    };
    const Case cases[] = {
        {"viduro.inf", REG_SZ, true},         {"zovevavuvu.inf", REG_SZ, true},
        {"VIDURO.INF", REG_SZ, true},         {"ZoVeVaVuVu.InF", REG_SZ, true},
        {"viduro.inf", REG_EXPAND_SZ, false}, {"viduro.inf", REG_MULTI_SZ, false},
        {"viduro.inf", REG_BINARY, false},    {"viduro.inf ", REG_SZ, false},
        {"viduro.in", REG_SZ, false},         {"oemviduro.inf", REG_SZ, false},
        {"viduro", REG_SZ, false},            {"viduro.inf\\zovevavuvu.inf", REG_SZ, false},
        {"", REG_SZ, false},                  {"viduro.inf", REG_SZ, true, false},
    };
    const std::string file = Inf("wvt-oem1.inf");
    for (const Case& c : cases) {
        CAPTURE(c.data);
        CAPTURE(c.type);
        CAPTURE(c.terminated);
        SeededRegistry registry;
        SeededFiles files;
        registry.Value(OEM_KEY, file, c.type, std::string(c.data, strlen(c.data) + c.terminated));
        files.File(file);

        CHECK(RunSubject("RemoveOemInfEntries", OEM_KEY).trace == (c.matches ? OemRemoved(file, c.data) : ""));
        CHECK(ValueExists(OEM_KEY, file) == !c.matches);
        CHECK(FileExists(file) == !c.matches);
    }
}

TEST_CASE("consecutive matching OEM Name entries are all removed; a missing file does not keep its entry")
{
    SeededRegistry registry;
    SeededFiles files;
    const std::string oem1 = Inf("wvt-oem1.inf"), oem2 = Inf("wvt-oem2.inf"), oem3 = Inf("wvt-oem3.inf"),
                      oem4 = Inf("wvt-oem4.inf"), oem5 = Inf("wvt-oem5.inf");
    registry.String(OEM_KEY, oem1, "viduro.inf");
    registry.String(OEM_KEY, oem2, "zovevavuvu.inf");
    registry.String(OEM_KEY, oem3, "other.inf");
    registry.String(OEM_KEY, oem4, "VIDURO.INF");
    registry.String(OEM_KEY, oem5, "viduro.inf");
    files.File(oem1);
    files.Missing(oem2);
    files.File(oem3);
    files.File(oem4);
    files.File(oem5);

    CHECK(RunSubject("RemoveOemInfEntries", OEM_KEY).trace == OemRemoved(oem1, "viduro.inf") + OemRemoved(oem2, "zovevavuvu.inf", false) +
                              OemRemoved(oem4, "VIDURO.INF") + OemRemoved(oem5, "viduro.inf"));
    for (const std::string& gone : {oem1, oem2, oem4, oem5}) {
        CHECK_FALSE(ValueExists(OEM_KEY, gone));
        CHECK_FALSE(FileExists(gone));
    }
    CHECK(ValueExists(OEM_KEY, oem3));
    CHECK(FileExists(oem3));
}

TEST_CASE("OEM Name entries that cannot be deleted are reported once each and the walk moves on")
{
    SeededRegistry registry;
    SeededFiles files;
    const std::string oem1 = Inf("wvt-oem1.inf"), oem2 = Inf("wvt-oem2.inf");
    registry.String(OEM_KEY, oem1, "viduro.inf");
    registry.String(OEM_KEY, oem2, "zovevavuvu.inf");
    files.File(oem1);
    files.File(oem2);
    ReadOnlyValues readOnly(OEM_KEY);

    CHECK(RunSubject("RemoveOemInfEntries", OEM_KEY).trace == OemRemoved(oem1, "viduro.inf", true, false) +
                              OemRemoved(oem2, "zovevavuvu.inf", true, false));
    CHECK(ValueExists(OEM_KEY, oem1));
    CHECK(ValueExists(OEM_KEY, oem2));
    CHECK_FALSE(FileExists(oem1));
    CHECK_FALSE(FileExists(oem2));
}

TEST_CASE("a class entry is the board's by its exact value name and its whole id in any letter case")
{
    struct Case {
        const char* what;
        const char* valueName;
        const char* id;
        const char* infPath;  // NULL: no "InfPath" value
        bool infFileThere;
        bool matches;
    };
    const Case cases[] = {
        {"the board's id", "MatchingDeviceId", BOARD_ID, "wvt-class.inf", true, true},
        {"the id in capitals", "MatchingDeviceId", "USB\\VID_0403&PID_C7E2", "wvt-class.inf", true, true},
        {"the id with a revision after it", "MatchingDeviceId", "usb\\vid_0403&pid_c7e2&rev_0600",
         "wvt-class.inf", true, false},
        {"another product", "MatchingDeviceId", "usb\\vid_0403&pid_6001", "wvt-class.inf", true, false},
        {"the value name in other letter case", "MatchingDeviceID", BOARD_ID, "wvt-class.inf", true, false},
        {"the value name in small letters", "matchingdeviceid", BOARD_ID, "wvt-class.inf", true, false},
        {"no InfPath", "MatchingDeviceId", BOARD_ID, NULL, true, true},
        {"an InfPath whose file is gone", "MatchingDeviceId", BOARD_ID, "wvt-class.inf", false, true},
    };
    const std::string entry = std::string(CLASS_KEY) + "\\0000";
    const std::string infFile = Inf("wvt-class.inf");
    for (const Case& c : cases) {
        CAPTURE(c.what);
        SeededRegistry registry;
        SeededFiles files;
        registry.String(entry, "DriverDesc", "Evaluation board");
        registry.String(entry, c.valueName, c.id);
        if (c.infPath)
            registry.String(entry, "InfPath", c.infPath);
        registry.String(entry + "\\Settings", "Mode", "1");
        if (c.infFileThere)
            files.File(infFile);
        else
            files.Missing(infFile);

        std::string expected;
        if (c.matches && c.infPath)
            expected += "Unlinking " + infFile + "..." + (c.infFileThere ? "done\n" : "FAILED!\n");
        if (c.matches)
            expected += "Deleting key " + entry + "...done\n";

        CHECK(RunSubject("RemoveClassEntries", CLASS_KEY).trace == expected);
        CHECK(KeyExists(entry) == !c.matches);
        CHECK(KeyExists(CLASS_KEY));
        if (c.infFileThere) {
            CHECK(FileExists(infFile) == !(c.matches && c.infPath));
        }
    }
}

TEST_CASE("the class walk removes consecutive board entries and passes by those it cannot remove")
{
    SeededRegistry registry;
    SeededFiles files;
    const std::string key = CLASS_KEY;
    registry.String(key + "\\0000", "MatchingDeviceId", BOARD_ID);
    registry.String(key + "\\0000", "InfPath", "wvt-class0.inf");
    registry.String(key + "\\0001", "MatchingDeviceId", BOARD_ID);
    registry.String(key + "\\0002", "MatchingDeviceId", "usb\\vid_0403&pid_6001");
    registry.String(key + "\\0002", "InfPath", "wvt-class2.inf");
    registry.String(key + "\\0003", "MatchingDeviceId", BOARD_ID);
    registry.String(key + "\\0003", "InfPath", "wvt-class3.inf");
    registry.Key(key + "\\0003\\Properties");
    registry.String(key + "\\0004", "MatchingDeviceId", BOARD_ID);
    registry.String(key + "\\0005", "MatchingDeviceId", BOARD_ID);
    for (const char* name : {"wvt-class0.inf", "wvt-class2.inf", "wvt-class3.inf"})
        files.File(Inf(name));
    // 0003 cannot be emptied; 0005 cannot even be read, so it is not recognised at all.
    UnreadableKey properties(key + "\\0003\\Properties");
    UnreadableKey unreadableEntry(key + "\\0005");

    CHECK(RunSubject("RemoveClassEntries", CLASS_KEY).trace == "Unlinking " + Inf("wvt-class0.inf") + "...done\n"
                          "Deleting key " + key + "\\0000...done\n"
                          "Deleting key " + key + "\\0001...done\n"
                          "Unlinking " + Inf("wvt-class3.inf") + "...done\n"
                          "Deleting key " + key + "\\0003...Nukekey #4 err\nFAILED!\n"
                          "Deleting key " + key + "\\0004...done\n");
    CHECK_FALSE(KeyExists(key + "\\0000"));
    CHECK_FALSE(KeyExists(key + "\\0001"));
    CHECK(KeyExists(key + "\\0002"));
    CHECK(KeyExists(key + "\\0003\\Properties"));
    CHECK_FALSE(KeyExists(key + "\\0004"));
    CHECK(KeyExists(key + "\\0005"));
    CHECK_FALSE(FileExists(Inf("wvt-class0.inf")));
    CHECK(FileExists(Inf("wvt-class2.inf")));
    CHECK_FALSE(FileExists(Inf("wvt-class3.inf")));
}

TEST_CASE("the walks do nothing when their key is missing")
{
    CHECK(RunSubject("RemoveOemInfEntries", "Software\\WaveloTest\\Cleanup\\No OEM Name").trace == "");
    CHECK(RunSubject("RemoveClassEntries", "Software\\WaveloTest\\Cleanup\\No Class\\USB").trace == "");
}

TEST_CASE("RemoveLegacyDriver on a system without an earlier installation returns 1 and says nothing")
{
    SeededRegistry registry;
    SeededFiles files;
    for (const char* key : {REAL_ENUM_KEY, REAL_OEM_KEY, REAL_CLASS_KEY, REAL_UNINSTALL_KEY,
                            REAL_DRIVER_SERVICE_KEY, REAL_LIBRARY_SERVICE_KEY})
        REQUIRE_FALSE(KeyExists(key));
    REQUIRE_FALSE(FileExists(REAL_DLL));
    REQUIRE_FALSE(FileExists(REAL_SYS));

    SubjectRun run = RunSubject("RemoveLegacyDriver");
    CHECK(run.result == 1);
    CHECK(run.trace == "");
}

TEST_CASE("RemoveLegacyDriver leaves no trace of an earlier installation and everything else intact")
{
    SeededRegistry registry;
    SeededFiles files;
    // The earlier installation.
    files.File(REAL_DLL);
    files.File(REAL_SYS);
    const std::string device = std::string(REAL_ENUM_KEY) + "\\6&2a4b1c&0&1";
    registry.String(device, "HardwareID", "USB\\VID_0403&PID_C7E2");
    registry.String(device + "\\Device Parameters", "PortName", "COM3");
    registry.String(device + "\\Device Parameters\\Interrupts", "Mask", "0");
    const std::string oem1 = Inf("wvt-oem1.inf"), oem2 = Inf("wvt-oem2.inf"), oem3 = Inf("wvt-oem3.inf");
    registry.String(REAL_OEM_KEY, oem1, "viduro.inf");
    registry.String(REAL_OEM_KEY, oem2, "Zovevavuvu.inf");
    files.File(oem1);
    files.File(oem2);
    const std::string board = std::string(REAL_CLASS_KEY) + "\\0000";
    registry.String(board, "MatchingDeviceId", BOARD_ID);
    registry.String(board, "InfPath", "wvt-class0.inf");
    registry.String(board + "\\Settings", "Latency", "16");
    files.File(Inf("wvt-class0.inf"));
    registry.String(REAL_UNINSTALL_KEY, "DisplayName", "Viduro USB driver");
    registry.String(std::string(REAL_DRIVER_SERVICE_KEY) + "\\Enum", "0", "USB\\VID_0403&PID_C7E2\\6&2a4b1c&0&1");
    registry.String(REAL_LIBRARY_SERVICE_KEY, "ImagePath", "ftd2xx.sys");
    // Neighbours that are not the board's.
    files.File("C:\\windows\\system32\\ftd2xx.dll");
    const std::string otherDevice = OTHER_DEVICE_KEY;
    registry.String(otherDevice, "HardwareID", "USB\\VID_0403&PID_6001");
    registry.String(REAL_OEM_KEY, oem3, "other.inf");
    files.File(oem3);
    const std::string otherClass = std::string(REAL_CLASS_KEY) + "\\0001";
    registry.String(otherClass, "MatchingDeviceId", "usb\\vid_0403&pid_6001");
    registry.String(otherClass, "InfPath", "wvt-class1.inf");
    files.File(Inf("wvt-class1.inf"));
    const std::string otherUninstall = OTHER_UNINSTALL_KEY;
    const std::string otherService = OTHER_SERVICE_KEY;
    registry.String(otherUninstall, "DisplayName", "Something else");
    registry.String(otherService, "ImagePath", "ftd2xxbus.sys");

    SubjectRun run = RunSubject("RemoveLegacyDriver");
    CHECK(run.result == 1);
    CHECK(run.trace == OemRemoved(oem1, "viduro.inf") + OemRemoved(oem2, "Zovevavuvu.inf") +
                              "Unlinking C:\\windows\\inf\\wvt-class0.inf...done\n"
                              "Deleting key System\\CurrentControlSet\\Services\\Class\\USB\\0000...done\n");

    for (const char* gone : {REAL_DLL, REAL_SYS, "C:\\windows\\inf\\wvt-oem1.inf", "C:\\windows\\inf\\wvt-oem2.inf",
                             "C:\\windows\\inf\\wvt-class0.inf"}) {
        CAPTURE(gone);
        CHECK_FALSE(FileExists(gone));
    }
    for (const char* gone : {REAL_ENUM_KEY, REAL_UNINSTALL_KEY, REAL_DRIVER_SERVICE_KEY, REAL_LIBRARY_SERVICE_KEY}) {
        CAPTURE(gone);
        CHECK_FALSE(KeyExists(gone));
    }
    CHECK_FALSE(KeyExists(board));
    CHECK_FALSE(ValueExists(REAL_OEM_KEY, oem1));
    CHECK_FALSE(ValueExists(REAL_OEM_KEY, oem2));

    for (const char* kept : {"C:\\windows\\system32\\ftd2xx.dll", "C:\\windows\\inf\\wvt-oem3.inf",
                             "C:\\windows\\inf\\wvt-class1.inf"}) {
        CAPTURE(kept);
        CHECK(FileExists(kept));
    }
    for (const std::string& kept : {otherDevice, otherClass, otherUninstall, otherService}) {
        CAPTURE(kept);
        CHECK(KeyExists(kept));
    }
    CHECK(ValueExists(REAL_OEM_KEY, oem3));
}
