// The journal read back by the next run: what a killed run left is undone exactly, what it
// had finished is finished, and nothing that the journal names outside the installation
// directory is touched, however the journal came to say it. The uninstall entry and the
// shortcut come back from their saved copies; a directory of the machine-wide record is
// mended, or stays recorded.
#include <doctest/doctest.h>

#include <windows.h>
#include <sddl.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include "common/folder_security.h"
#include "common/install_names.h"
#include "common/key_values.h"
#include "shell/integration.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/unix_plant.h"
#include "transaction/journal.h"
#include "transaction/plan.h"
#include "transaction/recovery.h"
#include "transaction/run_record.h"
#include "transaction/saved_copy.h"

namespace {
typedef std::map<std::string, std::string> Tree;

// scratch\outside.txt beside the installation directory scratch\Wavelo\ (the current one).
struct Directory {
    std::string scratch = MakeTempDir("journal");
    std::string dir = scratch + "Wavelo\\";
    CurrentDirectoryGuard guard;

    Directory()
    {
        REQUIRE(CreateDirectoryA(dir.c_str(), NULL));
        REQUIRE(CreateDirectoryA((dir + RollbackFolderName).c_str(), NULL));
        REQUIRE(WriteFileBytes(scratch + "outside.txt", "not the installation's"));
        REQUIRE(SetCurrentDirectoryA(dir.c_str()));
    }
    ~Directory()
    {
        SetCurrentDirectoryA("C:\\");
        RemoveTree(scratch);
    }
    void File(const std::string& path, const std::string& bytes) { REQUIRE(WriteFileBytes(dir + path, bytes)); }
};

const std::string EntryPath = std::string(UninstallKeyPath) + "\\" + UninstallEntryName;

// The uninstall entry made to hold exactly these string values.
void SetEntry(const Tree& values)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, EntryPath.c_str());
    HKEY key;
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, EntryPath.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) ==
            ERROR_SUCCESS);
    for (const auto& value : values)
        REQUIRE(RegSetValueExA(key, value.first.c_str(), 0, REG_SZ, (const BYTE*)value.second.c_str(),
                               (DWORD)value.second.size() + 1) == ERROR_SUCCESS);
    RegCloseKey(key);
}

// Values as name=data lines, in the order of their names.
std::string Lines(const Tree& values)
{
    std::string text;
    for (const auto& value : values)
        text += value.first + "=" + value.second + "\n";
    return text;
}

std::string EntryNow()
{
    Tree values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EntryPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    char name[256], data[256];
    for (DWORD index = 0;; index++) {
        DWORD nameLength = sizeof name, dataLength = sizeof data;
        if (RegEnumValueA(key, index, name, &nameLength, NULL, NULL, (BYTE*)data, &dataLength) != ERROR_SUCCESS)
            break;
        values[name] = data;
    }
    RegCloseKey(key);
    return Lines(values);
}

// The saved copy named name, with the first byte of text in it changed: damaged since it was
// saved, its length still right.
void Damage(const std::string& name, const std::string& text)
{
    std::string path = std::string(RollbackFolderName) + "\\" + name;
    std::string bytes = ReadFileText(path);
    size_t at = bytes.find(text);
    REQUIRE(at != std::string::npos);
    bytes[at] ^= 0x20;
    REQUIRE(WriteFileBytes(path, bytes));
}
}  // namespace

TEST_CASE("a journal left behind is undone, finished or refused, and never reaches outside")
{
    const std::string header = "Wavelo setup journal 1\n";
    const std::string aside = std::string(RollbackFolderName) + "\\";
    struct Case {
        const char* name;
        std::string journal;
        Tree files;     // in the directory before, besides the journal
        Tree expected;  // in the directory after (the rollback folder's gone unless listed)
        int recovered;
        std::string trace;
    };
    const Tree user = {{"mine.txt", "the user's"}};
    const Case cases[] = {
        {"killed before its first line", "", {{"mine.txt", "the user's"}}, user, 1, ""},
        {"new folders and files removed, the old file put back",
         header + "D .\\sub\nF .\\sub\\new.dat\nR 1 .\\old.dat\nF .\\other.dat\n",
         {{"mine.txt", "the user's"}, {"sub\\", ""}, {"sub\\new.dat", "new"}, {"old.dat", "new content"},
          {aside + "1", "old content"}, {"other.dat", "new"}},
         {{"mine.txt", "the user's"}, {"old.dat", "old content"}}, 1, "Undoing an interrupted installation...done\n"},
        {"killed before it moved the old file aside", header + "R 1 .\\old.dat\n",
         {{"old.dat", "old content"}}, {{"old.dat", "old content"}}, 1, "Undoing an interrupted installation...done\n"},
        {"a last line cut short by the kill", header + "F .\\made.dat\nF .\\mine.t",
         {{"mine.txt", "the user's"}, {"made.dat", "new"}}, user, 1, "Undoing an interrupted installation...done\n"},
        {"finished: the old files deleted, the new ones kept", header + "R 1 .\\old.dat\nF .\\new.dat\nC\n",
         {{"old.dat", "new content"}, {aside + "1", "old content"}, {"new.dat", "new"}},
         {{"old.dat", "new content"}, {"new.dat", "new"}}, 1, ""},
        {"records that name paths outside the directory",
         header + "F ..\\outside.txt\nF C:outside.txt\nF \\outside.txt\nD ..\\..\\x\nR 1 ..\\outside.txt\nF .\\a\\..\\..\\outside.txt\n",
         {{"mine.txt", "the user's"}, {aside + "1", "planted"}}, {{"mine.txt", "the user's"}, {aside + "1", "planted"}}, 1,
         "Undoing an interrupted installation...done\n"},
        {"records that spell a path otherwise", header + "F .\\mine.txt.\nF .\\sub/mine.txt\nF .\\mine.txt \n",
         {{"mine.txt", "the user's"}, {"sub\\", ""}, {"sub\\mine.txt", "the user's too"}},
         {{"mine.txt", "the user's"}, {"sub\\", ""}, {"sub\\mine.txt", "the user's too"}}, 1,
         "Undoing an interrupted installation...done\n"},
        {"a last line cut short naming an existing file", header + "F .\\made.dat\nF .\\mine.txt",
         {{"mine.txt", "the user's"}, {"made.dat", "new"}}, user, 1, "Undoing an interrupted installation...done\n"},
        {"what a power cut left unwritten reads as NULs: nothing from there on", header + "F .\\made.dat\n" +
         std::string(8, '\0') + "\nF .\\mine.txt\n",
         {{"mine.txt", "the user's"}, {"made.dat", "new"}}, user, 1, "Undoing an interrupted installation...done\n"},
        {"an old file whose copy is gone and whose place is empty: never done",
         header + "R 7001 .\\lost.dat\nF .\\made.dat\n", {{"mine.txt", "the user's"}, {"made.dat", "new"}},
         {{"mine.txt", "the user's"}, {aside + "journal", header + "R 7001 .\\lost.dat\nF .\\made.dat\n"}},
         0, "Undoing an interrupted installation...Cant restore .\\lost.dat: its old copy is gone\nFAILED!\n"},
        {"records that name the rollback folder's own files", header + "F .\\" + aside + "journal\nD .\\" + aside,
         {{"mine.txt", "the user's"}}, user, 1, "Undoing an interrupted installation...done\n"},
        {"old files still in use handed on by a finished run", header + "C\nP 7003\n",
         {{"mine.txt", "the user's"}, {aside + "7003", "old"}, {aside + "unnamed", "another's"}},
         {{"mine.txt", "the user's"}, {aside + "unnamed", "another's"}}, 1, ""},
        {"not a journal of ours", "something else\nF .\\mine.txt\n", {{"mine.txt", "the user's"}},
         {{"mine.txt", "the user's"}, {aside + "journal", "something else\nF .\\mine.txt\n"}}, 0,
         std::string("Cant read ") + JournalFileName + "\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        for (const auto& file : c.files) {
            if (file.first.back() == '\\')
                REQUIRE(CreateDirectoryA((directory.dir + file.first).c_str(), NULL));
            else
                directory.File(file.first, file.second);
        }
        directory.File(JournalFileName, c.journal);
        TraceCapture trace;
        char topmost[MAX_PATH] = "unchanged";
        CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == c.recovered);
        CHECK(trace.Stop() == c.trace);
        CHECK(std::string(topmost).empty());
        Tree left = TreeSnapshot(directory.dir);
        // Gone, unless it holds what the journal does not name.
        bool foreignLeft = false;
        for (const auto& file : c.expected)
            foreignLeft |= file.first.compare(0, aside.size(), aside) == 0;
        if (c.recovered && !foreignLeft)
            CHECK_FALSE(left.count(aside));
        left.erase(aside);
        CHECK(left == c.expected);
        CHECK(ReadFileText(directory.scratch + "outside.txt") == "not the installation's");
    }
}

TEST_CASE("the folders a killed run made for the installation directory pass to the next run")
{
    Directory directory;
    struct Case {
        std::string recorded;
        std::string handedOn;
    };
    const Case cases[] = {
        {directory.dir, directory.dir},
        {directory.scratch, directory.scratch},
        {"C:\\", "C:\\"},
        // Not one of the installation directory's own folders: ignored.
        {directory.scratch + "Wave", ""},
        {directory.dir + "sub\\", ""},
        {"D:\\elsewhere\\", ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.recorded);
        REQUIRE((CreateDirectoryA((directory.dir + RollbackFolderName).c_str(), NULL) ||
                 GetLastError() == ERROR_ALREADY_EXISTS));
        directory.File(JournalFileName, "Wavelo setup journal 1\nT " + c.recorded + "\n");
        char topmost[MAX_PATH] = "unchanged";
        TraceCapture trace;
        CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == 1);
        CHECK(std::string(topmost) == c.handedOn);
        CHECK_FALSE(FileExists(directory.dir + RollbackFolderName));
    }
}

namespace {
UINT WINAPI RemovableDrive(LPCSTR)
{
    return DRIVE_REMOVABLE;
}
}  // namespace

TEST_CASE("a rollback folder or journal that is not provably the installation's own is never read, followed or emptied")
{
    const std::string header = "Wavelo setup journal 2\n";
    enum Plant { LINKED_FOLDER, FILE_IN_PLACE, OPEN_FOLDER, OPEN_JOURNAL, FOLDER_AS_JOURNAL, JOURNAL_OF_TWO_NAMES,
                 REMOVABLE_DRIVE };
    struct Case {
        const char* name;
        Plant plant;
        std::string trace;
    };
    const Case cases[] = {
        {"the rollback folder a link to another program's folder", LINKED_FOLDER,
         "Cant trust ~setup-rollback: it is a link\n"},
        {"a plain file in its place", FILE_IN_PLACE, "Cant trust ~setup-rollback: a file stands in its place\n"},
        {"the rollback folder open to others", OPEN_FOLDER, "Cant trust ~setup-rollback: others can change it\n"},
        {"the journal open to others", OPEN_JOURNAL, "Cant trust ~setup-rollback\\journal: others can change it\n"},
        {"the journal a folder", FOLDER_AS_JOURNAL, "Cant trust ~setup-rollback\\journal: it is no file\n"},
        // Its other name may stand in any folder, and be anyone's to change.
        {"the journal with a second name", JOURNAL_OF_TWO_NAMES, "Cant trust ~setup-rollback\\journal: it is a link\n"},
        // Its owner and access list may have been set on another machine, by its administrators.
        {"on a removable drive", REMOVABLE_DRIVE, "Cant trust ~setup-rollback: it is on a removable drive\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        REQUIRE(RemoveDirectoryA((directory.dir + RollbackFolderName).c_str()));
        // Another program's folder, which a journal there would empty or fill.
        std::string other = directory.scratch + "other program\\";
        REQUIRE(CreateDirectoryA(other.c_str(), NULL));
        REQUIRE(WriteFileBytes(other + "journal", header + "C\nR 7001 .\\mine.txt\n"));
        REQUIRE(WriteFileBytes(other + "7001", "another program's"));
        REQUIRE(WriteFileBytes(other + "setup.dll", "another program's"));
        std::string rollback = directory.dir + RollbackFolderName;
        std::string journal = directory.dir + JournalFileName;
        switch (c.plant) {
        case LINKED_FOLDER:
            REQUIRE(MakeUnixLink(rollback, other));
            break;
        case FILE_IN_PLACE:
            REQUIRE(WriteFileBytes(rollback, header + "C\n"));
            break;
        case FOLDER_AS_JOURNAL:
            REQUIRE(CreateDirectoryA(rollback.c_str(), NULL));
            REQUIRE(CreateDirectoryA(journal.c_str(), NULL));
            break;
        case JOURNAL_OF_TWO_NAMES:
        case REMOVABLE_DRIVE:
            REQUIRE(CreateDirectoryA(rollback.c_str(), NULL));
            REQUIRE(WriteFileBytes(journal, header + "F .\\mine.txt\n"));
            if (c.plant == JOURNAL_OF_TWO_NAMES)
                REQUIRE(CreateHardLinkA((other + "second name").c_str(), journal.c_str(), NULL));
            break;
        default:
            REQUIRE(CreateDirectoryA(rollback.c_str(), NULL));
            REQUIRE(WriteFileBytes(journal, header + "F .\\mine.txt\n"));
            REQUIRE(OpenToEveryone(c.plant == OPEN_JOURNAL ? journal : rollback));
        }
        directory.File("mine.txt", "the user's");
        const Tree before = TreeSnapshot(directory.scratch);
        std::unique_ptr<ImportReplaced> removable;
        if (c.plant == REMOVABLE_DRIVE) {
            removable.reset(new ImportReplaced("kernel32.dll", "GetDriveTypeA", (void*)&RemovableDrive));
            REQUIRE(removable->Real());
        }
        TraceCapture trace;
        char topmost[MAX_PATH] = "";
        CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == RECOVERY_REFUSED);
        CHECK(BeginJournal("", false) == 0);
        CHECK(trace.Stop() == c.trace + c.trace);
        CHECK(TreeSnapshot(directory.scratch) == before);
    }
}

TEST_CASE("undo and cleanup never act through a link on the way, whatever the journal says")
{
    // The forged journal of an "interrupted run": its paths lead through sub, a link into a
    // folder that only administrators may change.
    Directory directory;
    std::string guarded = directory.scratch + "guarded\\";
    REQUIRE(CreateDirectoryA(guarded.c_str(), NULL));
    REQUIRE(WriteFileBytes(guarded + "helper.dll", "the administrators' own"));
    REQUIRE(WriteFileBytes(guarded + "other.dll", "the administrators' other"));
    REQUIRE(MakeUnixLink(directory.dir + "sub", guarded));
    const std::string aside = std::string(RollbackFolderName) + "\\";
    directory.File(aside + "7001", "planted code");
    directory.File(JournalFileName, "Wavelo setup journal 2\nR 7001 .\\sub\\helper.dll\nF .\\sub\\other.dll\n"
                                    "D .\\sub\\deeper\n");
    const Tree before = TreeSnapshot(guarded);
    TraceCapture trace;
    char topmost[MAX_PATH] = "";
    CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == RECOVERY_FAILED);
    CHECK(trace.Stop() == "Undoing an interrupted installation...Cant delete .\\sub\\other.dll: a link or file stands on "
                          "the way\nCant restore .\\sub\\helper.dll: a link or file stands on the way\nFAILED!\n");
    CHECK(TreeSnapshot(guarded) == before);
    CHECK(ReadFileText(directory.dir + aside + "7001") == "planted code");
}

TEST_CASE("the entry and the shortcut come back exactly as saved, from a whole saved copy only")
{
    const Tree saved = {{"DisplayName", "saved name"}, {"DisplayVersion", "saved version"}};
    // The run changed a value and added several: all of them go, however they are enumerated.
    const Tree changed = {{"DisplayName", "new name"},     {"DisplayVersion", "new version"},
                          {"InstallLocation", "C:\\x"},   {"Publisher", "new"},
                          {"QuietUninstallString", "new"}, {"UninstallString", "new"}};
    struct Case {
        const char* name;
        const char* damaged;  // the text changed in a saved copy since it was saved; null: none
        Tree entry;
        std::string shortcut;
    };
    const Case cases[] = {
        {"whole copies", nullptr, saved, "saved link"},
        {"an entry copy damaged: none, and the entry stays as the run left it", "saved version", changed, "saved link"},
        {"a shortcut copy damaged: none, and the shortcut stays as the run left it", "saved link", saved, "new link"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        // The journal acts only on the shortcut of a desktop this run writes to.
        char desktop[MAX_PATH] = "";
        REQUIRE(DesktopShortcutPath(desktop, sizeof desktop));
        std::string shortcut = desktop;
        SetEntry(saved);
        size_t size = 0;
        bool absent = true;
        unsigned char* entry = SaveKeyValues(HKEY_LOCAL_MACHINE, UninstallKeyPath, UninstallEntryName, &size, &absent);
        REQUIRE(entry);
        REQUIRE(SaveAside("7001", entry, size, false));
        free(entry);
        REQUIRE(SaveAside("7002", "saved link", 10, false));
        directory.File(JournalFileName, "Wavelo setup journal 2\nU 7001\nL 7002 " + shortcut + "\n");
        if (c.damaged)
            Damage(c.damaged == std::string("saved link") ? "7002" : "7001", c.damaged);
        SetEntry(changed);
        REQUIRE(WriteFileBytes(shortcut, "new link"));
        TraceCapture trace;
        char topmost[MAX_PATH] = "";
        CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == RECOVERY_DONE);
        CHECK(trace.Stop() == "Undoing an interrupted installation...done\n");
        CHECK(EntryNow() == Lines(c.entry));
        CHECK(ReadFileText(shortcut) == c.shortcut);
        CHECK_FALSE(FileExists(directory.dir + RollbackFolderName));
        DeleteFileA(shortcut.c_str());
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, EntryPath.c_str());
}

TEST_CASE("a recorded directory leaves the record once mended, and stays in it while its mending fails")
{
    const std::string header = "Wavelo setup journal 2\n";
    struct Case {
        const char* name;
        std::string journal;
        bool staysRecorded;
    };
    const Case cases[] = {
        {"undone", header + "F .\\made.dat\n", false},
        {"an old file whose copy is gone: the undo fails", header + "R 7001 .\\lost.dat\n", true},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        directory.File(JournalFileName, c.journal);
        RecordRun(directory.dir.c_str());
        TraceCapture trace;
        RecoverRecordedRuns("C:\\another installation\\");
        CHECK(trace.Stop().find("An installation into " + directory.dir + " did not end: mending it first\n") == 0);
        char* list = RecordedRuns();
        bool recorded = false;
        for (const char* dir = list; dir && *dir != '\0'; dir += strlen(dir) + 1)
            recorded |= directory.dir == dir;
        free(list);
        CHECK(recorded == c.staysRecorded);
        ClearRunRecord(directory.dir.c_str());
    }
}

namespace {
// A folder whose owner and access list cannot be set, as on a share that refuses it.
DWORD WINAPI SecurityNotSet(LPSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL)
{
    return ERROR_ACCESS_DENIED;
}
}  // namespace

TEST_CASE("the existing folders a run writes into get the protected list, as the directory does, or the run is refused")
{
    const std::string protecting = "Other users can change the folder .\\sub: giving it the protected access list and "
                                   "Administrators as owner...";
    struct Case {
        const char* name;
        bool plantedAfterPlan;  // made by another account after the plan found nothing there
        bool settable;
        std::string trace;
    };
    const Case cases[] = {
        {"an existing folder open to others", false, true, protecting + "done\n"},
        {"one made by another account between the plan and the making", true, true, protecting + "done\n"},
        {"one whose access list cannot be set: refused before anything is written", false, false,
         protecting + "FAILED!\nCant write .\\sub: other users can change it\nCant write file " + JournalFileName +
             "\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        REQUIRE(RemoveDirectoryA((directory.dir + RollbackFolderName).c_str()));
        const std::string sub = directory.dir + "sub";
        auto plant = [&] {
            REQUIRE(CreateDirectoryA(sub.c_str(), NULL));
            REQUIRE(OpenToEveryone(sub));
        };
        if (!c.plantedAfterPlan)
            plant();
        std::unique_ptr<ImportReplaced> unsettable;
        if (!c.settable) {
            unsettable.reset(new ImportReplaced("advapi32.dll", "SetNamedSecurityInfoA", (void*)&SecurityNotSet));
            REQUIRE(unsettable->Real());
        }
        TraceCapture trace;
        REQUIRE(BeginJournal("", false));
        CHECK(PlanFile(".\\sub\\new.dat") == PLAN_CREATE);
        if (c.plantedAfterPlan)
            plant();
        CHECK(WritePlan() == c.settable);
        CHECK(trace.Stop() == c.trace);
        CHECK(OthersCanChange(sub) == !c.settable);
        RollBackJournal(directory.dir.c_str(), "");
    }
}

TEST_CASE("the shortcut's record acts on a desktop this run writes to, and nowhere else")
{
    Directory directory;
    char own[MAX_PATH] = "";
    REQUIRE(DesktopShortcutPath(own, sizeof own));
    const std::string elsewhere = directory.scratch + "elsewhere\\";
    REQUIRE(CreateDirectoryA(elsewhere.c_str(), NULL));
    struct Case {
        const char* name;
        std::string shortcut;
        Recovery recovered;
        std::string trace;
    };
    const Case cases[] = {
        {"the shortcut the run made on the running account's desktop: removed", own, RECOVERY_DONE, ""},
        {"one of the shortcut's name in another folder: left, and the journal too", elsewhere + ShortcutFileName,
         RECOVERY_FAILED, "Cant restore " + elsewhere + ShortcutFileName + ": it is on no desktop of this run\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        REQUIRE(WriteFileBytes(c.shortcut, "a shortcut"));
        REQUIRE((CreateDirectoryA((directory.dir + RollbackFolderName).c_str(), NULL) ||
                 GetLastError() == ERROR_ALREADY_EXISTS));
        directory.File(JournalFileName, "Wavelo setup journal 2\nL - " + c.shortcut + "\n");
        TraceCapture trace;
        char topmost[MAX_PATH] = "";
        CHECK(RecoverInterruptedRun(directory.dir.c_str(), topmost, sizeof topmost) == c.recovered);
        CHECK(trace.Stop() == "Undoing an interrupted installation..." + c.trace +
                                  (c.recovered == RECOVERY_DONE ? "done\n" : "FAILED!\n"));
        CHECK(FileExists(c.shortcut) == (c.recovered != RECOVERY_DONE));
        CHECK(FileExists(directory.dir + JournalFileName) == (c.recovered != RECOVERY_DONE));
        DeleteFileA(c.shortcut.c_str());
    }
}

namespace {
const char RecordKeyText[] = "HKLM\\Software\\Korvel Technology\\Wavelo Setup";

// The recorded directories, as the record's value lists them.
std::string RecordedValue()
{
    char list[4096] = "";
    DWORD size = sizeof list - 2;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunRecordKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "";
    if (RegQueryValueExA(key, RunRecordValueName, NULL, NULL, (BYTE*)list, &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(key);
    std::string text(list, size);
    for (char& c : text)
        c = c == '\0' ? '|' : c;
    return text;
}

// A directory that a killed run left half-changed: its journal names a file it wrote.
void LeaveKilledRun(const std::string& dir)
{
    REQUIRE((CreateDirectoryA(dir.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS));
    REQUIRE(CreateDirectoryA((dir + RollbackFolderName).c_str(), NULL));
    REQUIRE(WriteFileBytes(dir + JournalFileName, "Wavelo setup journal 2\nF .\\made.dat\n"));
    REQUIRE(WriteFileBytes(dir + "made.dat", "written by the killed run"));
}

// The key's owner and access list. (Wine gives a key whose list alone is set an owner of its own.)
bool SetKeySddl(HKEY key, const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool set = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL) &&
               RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor) ==
                   ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

std::string Swapped;  // the folder entered instead of the recorded one
std::string SwappedFor;
BOOL(WINAPI* RealSetCurrentDirectory)(LPCSTR);

BOOL WINAPI EnterSwapped(LPCSTR path)
{
    return RealSetCurrentDirectory(lstrcmpiA(path, SwappedFor.c_str()) == 0 ? Swapped.c_str() : path);
}
}  // namespace

TEST_CASE("a record of the runs in progress that others can change is never used")
{
    Directory directory;
    LeaveKilledRun(directory.dir + "killed\\");
    RecordRun((directory.dir + "killed\\").c_str());
    HKEY key;
    REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunRecordKeyPath, 0, READ_CONTROL | WRITE_DAC | WRITE_OWNER, &key) ==
            ERROR_SUCCESS);
    REQUIRE(SetKeySddl(key, "O:BAD:(A;CI;KA;;;WD)"));
    TraceCapture refused;
    RecoverRecordedRuns("C:\\elsewhere\\");
    CHECK(refused.Stop() == std::string("Cant trust ") + RecordKeyText + ": others can change it\n");
    CHECK(FileExists(directory.dir + "killed\\made.dat"));
    // Restricted again, it leads the next run to the directory.
    REQUIRE(SetKeySddl(key, "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"));
    RegCloseKey(key);
    TraceCapture mended;
    RecoverRecordedRuns("C:\\elsewhere\\");
    CHECK(mended.Stop() == "An installation into " + directory.dir +
                               "killed\\ did not end: mending it first\nUndoing an interrupted installation...done\n");
    CHECK_FALSE(FileExists(directory.dir + "killed\\made.dat"));
    CHECK(RecordedValue() == "");
    CHECK(RegDeleteKeyA(HKEY_LOCAL_MACHINE, RunRecordKeyPath) == ERROR_SUCCESS);  // as a run makes it anew
}

TEST_CASE("a recorded directory is mended only as the folder judged and held, never through a link or in another's")
{
    enum Plant { PLAIN, BELOW_LINK, OPEN, SWAPPED };
    struct Case {
        const char* name;
        Plant plant;
    };
    const Case cases[] = {
        {"a plain folder: mended", PLAIN},
        {"a folder reached through a link", BELOW_LINK},
        {"a folder open to others", OPEN},
        {"another folder current once entered than the one held", SWAPPED},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Directory directory;
        const std::string real = directory.dir + "real\\";
        REQUIRE(CreateDirectoryA(real.c_str(), NULL));
        LeaveKilledRun(real + "Wavelo\\");
        const std::string other = directory.dir + "other\\";
        LeaveKilledRun(other);
        std::string recorded = real + "Wavelo\\";
        std::string refusal;
        if (c.plant == BELOW_LINK) {
            REQUIRE(MakeUnixLink(directory.dir + "link", real));
            recorded = directory.dir + "link\\Wavelo\\";
            refusal = "\nInstallation directory refused, " + directory.dir +
                      "link\\: it is a junction or symbolic link, which others may point elsewhere\n";
        } else if (c.plant == OPEN) {
            REQUIRE(OpenToEveryone(recorded));
            refusal = "\nInstallation directory refused, " + recorded +
                      ": other users may delete or rename it, or change its owner or access list\n";
        }
        RecordRun(recorded.c_str());
        std::unique_ptr<ImportReplaced> swap;
        if (c.plant == SWAPPED) {
            Swapped = other;
            SwappedFor = recorded;
            swap.reset(new ImportReplaced("kernel32.dll", "SetCurrentDirectoryA", (void*)&EnterSwapped));
            RealSetCurrentDirectory = (decltype(RealSetCurrentDirectory))swap->Real();
            REQUIRE(swap->Real());
        }
        TraceCapture trace;
        RecoverRecordedRuns("C:\\elsewhere\\");
        swap.reset();
        const std::string mending = "An installation into " + recorded + " did not end: mending it first\n";
        CHECK(trace.Stop() == mending + (c.plant == PLAIN ? "Undoing an interrupted installation...done\n"
                                                          : refusal + "Cant enter " + recorded + "\n"));
        CHECK(FileExists(real + "Wavelo\\made.dat") == (c.plant != PLAIN));
        CHECK(FileExists(other + "made.dat"));
        // What was not mended stays recorded for a later run.
        CHECK(RecordedValue() == (c.plant == PLAIN ? "" : recorded + "||"));
        ClearRunRecord(recorded.c_str());
    }
}
