// The install sequence with the program's own payload, in-process: status texts in order,
// the installed files, and the outcome code each failing phase leaves.
#include <doctest/doctest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/directories.h"
#include "common/install_names.h"
#include "common/process_state.h"
#include "installer/command_line.h"
#include "installer/sequence.h"
#include "installer_fixture.h"
#include "payload/bundle.h"
#include "payload/manifest.h"
#include "payload/resource.h"
#include "resources/resource.h"
#include "support/folder_acl.h"
#include "support/import_hook.h"
#include "support/message_box_answerer.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {
const char CreatingDirectory[] = "\n\n\nCreating installation directory";
const char FileInstallation[] = "\n\n\nFile installation in progess";
const char CreatingShortcut[] = "\n\n\nCreating shortcut";
const char PreparingDriver[] = "\n\n\nPreparing to install the driver";
const char DriverInProgress[] = "\n\nDriver installation is in progress.\nThis can take a little while!!\n";
const char Completed[] = "\n\n\nInstallation completed successfully";

std::string PayloadManifest()
{
    int size = 0;
    const unsigned char* data = LoadPayloadResource(RESOURCE_MANIFEST, &size);
    return std::string((const char*)data, size);
}

// Every payload file is installed with its listed CRC; returns how many were checked.
int CheckInstalledFiles(const std::string& dir)
{
    std::string manifest = PayloadManifest();
    ManifestEntry** list = ParseManifest(manifest.data(), (int)manifest.size());
    int checked = 0;
    for (ManifestEntry** slot = list; *slot; slot++, checked++) {
        CAPTURE((*slot)->path);
        unsigned crc = 0;
        CHECK(FileCrc32((dir + (*slot)->path).c_str(), &crc));
        CHECK(crc == (*slot)->crc);
    }
    FreeManifest(list);
    return checked;
}

struct SequenceRun {
    InstallerDialogs dialogs;
    std::string scratch = MakeTempDir("sequence");
    std::string dir = scratch + "Wavelo\\";
    MessageBoxAnswerer answerer;
    std::string trace;
    unsigned result = 0;

    void Run()
    {
        lstrcpynA(InstallDir, dir.c_str(), MAX_PATH);
        TraceCapture capture;
        result = InstallSequence();
        trace = capture.Stop();
    }
    ~SequenceRun()
    {
        SetCurrentDirectoryA("C:\\");
        RemoveTree(scratch);
        RemoveShellTraces();
    }

    // What the sequence leaves outside its directory: the uninstall entry, the shortcut and
    // the driver marker the vendor installer writes.
    static void RemoveShellTraces()
    {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wavelo XD");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VIDURO");
        char desktop[MAX_PATH] = "";
        DWORD size = sizeof desktop;
        if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         "Desktop", RRF_RT_REG_SZ, NULL, desktop, &size) == ERROR_SUCCESS)
            DeleteFileA((std::string(desktop) + "\\Shortcut to Wavelo.lnk").c_str());
    }
};
}  // namespace

TEST_CASE("a fresh directory: every step in order, every file installed, Cancel at the driver question")
{
    SequenceRun run;
    run.answerer.Answer("Question", IDCANCEL);
    run.Run();
    CHECK(run.result == OUTCOME_SUCCESS);
    CHECK(OutcomeCode == OUTCOME_SUCCESS);
    CHECK(run.dialogs.StatusTexts() ==
          std::vector<std::string>{CreatingDirectory, FileInstallation, CreatingShortcut, PreparingDriver, Completed});
    REQUIRE(run.answerer.Seen().size() == 1);
    CHECK(run.answerer.Seen()[0].caption == "Question");
    CHECK(run.answerer.Seen()[0].owner == MainDialog);
    CHECK(run.answerer.Seen()[0].text ==
          "\nThe USB driver will now be installed.\n\n In order to install the driver you MUST be in posession of\n"
          " one of the USB-based ZIRK demo boards.  If you only have the\nserial-port based board (Demo Circuit number "
          "731C) click CANCEL\nto abort driver installation.\n\nIf you have a USB-based board,  click OK to install the driver.");
    CHECK(CheckInstalledFiles(run.dir) == 25);
    CHECK(ReadFileText(run.dir + "manifest") == PayloadManifest());
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    CHECK(std::string(current) + "\\" == run.dir);
    CHECK(run.trace.find("Manifest has 25 entries\n") == 0);

    SUBCASE("a second run over the installation succeeds")
    {
        run.dialogs.~InstallerDialogs();
        new (&run.dialogs) InstallerDialogs();
        run.Run();
        CHECK(run.result == OUTCOME_SUCCESS);
        CHECK(CheckInstalledFiles(run.dir) == 25);
    }
}

TEST_CASE("OK at the driver question runs driver setup; Cancel at its unplug prompt still succeeds")
{
    SequenceRun run;
    run.answerer.Answer("Question", IDOK);
    run.answerer.Answer("Driver Installation", IDCANCEL);
    run.Run();
    CHECK(run.result == OUTCOME_SUCCESS);
    CHECK(run.dialogs.StatusTexts() == std::vector<std::string>{CreatingDirectory, FileInstallation, CreatingShortcut,
                                                                PreparingDriver, DriverInProgress, Completed});
}

TEST_CASE("a silent run asks nothing: the same steps, the driver left out without /DRIVER and installed with it")
{
    struct Case {
        bool driver;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {false, {CreatingDirectory, FileInstallation, CreatingShortcut, PreparingDriver, Completed}},
        {true, {CreatingDirectory, FileInstallation, CreatingShortcut, PreparingDriver, DriverInProgress, Completed}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.driver);
        SilentRun = true;
        DriverRequested = c.driver;
        {
            SequenceRun run;
            run.Run();
            CHECK(run.result == OUTCOME_SUCCESS);
            CHECK(run.answerer.Seen().empty());
            CHECK(run.dialogs.StatusTexts() == c.texts);
            CHECK(CheckInstalledFiles(run.dir) == 25);
            CHECK(FileExists(run.dir + "driver\\vendor-installer-ran.txt") == c.driver);
            CHECK((run.trace.find("\nInstalling via CDM DRIVER...CDM installer AOK!\n") != std::string::npos) == c.driver);
        }
        SilentRun = DriverRequested = false;
    }
}

TEST_CASE("a failing driver installation leaves everything installed and the driver code standing")
{
    SequenceRun run;
    run.answerer.Answer("Question", IDOK);
    run.answerer.Answer("Driver Installation", IDOK);
    run.answerer.OnBox([&](const SeenBox& box) {
        if (box.caption == "Question")
            DeleteFileA((run.dir + "driver\\KorvelCDMDrivers20814.exe").c_str());
    });
    run.Run();
    CHECK(run.result == OUTCOME_DRIVER_INSTALL);
    CHECK(run.dialogs.StatusTexts().back() == DriverInProgress);
    CHECK(run.trace.find("***error running CDM installer!\n") != std::string::npos);
    CHECK(FileExists(run.dir + "manifest"));
    CHECK(FileExists(run.dir + "wavelo.exe"));
}

namespace {
// The first file at the top of the payload.
std::string TopFilePath()
{
    std::string manifest = PayloadManifest();
    ManifestEntry** list = ParseManifest(manifest.data(), (int)manifest.size());
    std::string path;
    for (ManifestEntry** slot = list; *slot && path.empty(); slot++)
        if (!strchr((*slot)->path + 2, '\\'))
            path = (*slot)->path;
    FreeManifest(list);
    return path;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Under Wine a link to a file reads as the file itself: here the name LinkName reads as a link.
std::string LinkName;
decltype(&GetFileAttributesA) RealGetFileAttributesA;

DWORD WINAPI AttributesOfALink(LPCSTR name)
{
    DWORD attributes = RealGetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && lstrcmpiA(name, LinkName.c_str()) == 0
               ? attributes | FILE_ATTRIBUTE_REPARSE_POINT
               : attributes;
}
}  // namespace

TEST_CASE("a failing extraction stops before the shell steps and the driver question")
{
    const std::string path = TopFilePath();
    REQUIRE_FALSE(path.empty());
    // What stands at the file's place before: a file held open without delete sharing cannot be
    // moved aside; a folder is no file to replace; a link is refused before anything is written.
    // Either way what the run wrote is undone.
    enum Plant { HELD_OPEN, FOLDER, LINK };
    struct Case {
        const char* name;
        Plant plant;
        std::string traceEnd;
    };
    const Case cases[] = {
        {"held open without delete sharing", HELD_OPEN, "Unzipping " + path + "\nCant move aside " + path + "\n"},
        {"a folder", FOLDER, "Unzipping " + path + "\nCant open file " + path + "\nBad CRC\n"},
        {"a link", LINK,
         "Cant write " + path + ": a link or file stands on the way\nNo earlier manifest: no files removed\n"
         "Cant write file " + JournalFileName + "\n"},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        SequenceRun run;
        CreateDirectoryA(run.dir.c_str(), NULL);
        const std::string file = run.dir + path;
        if (c.plant == FOLDER)
            REQUIRE(CreateDirectoryA(file.c_str(), NULL));
        else
            REQUIRE(WriteFileBytes(file, "old"));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.plant == HELD_OPEN) {
            held = CreateFileA(file.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
            REQUIRE(held != INVALID_HANDLE_VALUE);
        }
        LinkName = c.plant == LINK ? path : std::string();
        ImportReplaced attributes("kernel32.dll", "GetFileAttributesA", (void*)&AttributesOfALink);
        RealGetFileAttributesA = (decltype(RealGetFileAttributesA))attributes.Real();
        REQUIRE(attributes.Real() != nullptr);
        run.Run();
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        INFO("trace:\n" << run.trace);
        CHECK(run.result == OUTCOME_FILE_INSTALL);
        CHECK(run.dialogs.StatusTexts() == std::vector<std::string>{CreatingDirectory, FileInstallation});
        CHECK(run.answerer.Seen().empty());
        CHECK(EndsWith(run.trace, c.traceEnd));
        CHECK(DirectoryListing(run.dir) == std::set<std::string>{path.substr(2)});
        if (c.plant != FOLDER)
            CHECK(ReadFileText(file) == "old");
    }
}

TEST_CASE("a file in an existing directory is replaced, read-only or not, whatever it holds")
{
    const std::string path = TopFilePath();
    for (bool readOnly : {false, true}) {
        CAPTURE(readOnly);
        SequenceRun run;
        run.answerer.Answer("Question", IDCANCEL);
        CreateDirectoryA(run.dir.c_str(), NULL);
        const std::string file = run.dir + path;
        REQUIRE(WriteFileBytes(file, "old"));
        ReadOnlyFilesEnforced enforced;  // here root, too, cannot write a read-only file
        REQUIRE(enforced.Active());
        if (readOnly)
            REQUIRE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
        run.Run();
        INFO("trace:\n" << run.trace);
        CHECK(run.result == OUTCOME_SUCCESS);
        CHECK(CheckInstalledFiles(run.dir) == 25);
        CHECK((GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY) == 0);
        CHECK_FALSE(FileExists(run.dir + RollbackFolderName));
    }
}

namespace {
// A link put at the name of a new file between the plan and the file's creation: a second name
// of a file outside, planted once when the run first opens that name.
std::string PlantAt;
std::string PlantTarget;
volatile long Planted;
decltype(&CreateFileA) RealCreateFileA;

HANDLE WINAPI CreateFilePlantingALink(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if ((access & GENERIC_WRITE) && lstrcmpiA(name, PlantAt.c_str()) == 0 && InterlockedExchange(&Planted, 1) == 0)
        (void)CreateHardLinkA(name, PlantTarget.c_str(), NULL);  // checked by the caller through its outcome
    return RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
}
}  // namespace

TEST_CASE("a link put at a new file's name after the plan is never followed")
{
    const std::string path = TopFilePath();
    struct Case {
        std::string name;
        unsigned result;
        std::string traceEnd;
    };
    const Case cases[] = {
        // A file of the payload is not written: the run fails and is undone.
        {path, OUTCOME_FILE_INSTALL, "Unzipping " + path + "\nCant open file " + path + "\nBad CRC\n"},
        // Nor is the manifest copy, on which the installation does not depend.
        {ManifestCopyName, OUTCOME_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        SequenceRun run;
        run.answerer.Answer("Question", IDCANCEL);
        CreateDirectoryA(run.dir.c_str(), NULL);
        const std::string outside = run.scratch + "other program.dll";
        REQUIRE(WriteFileBytes(outside, "the other program's"));
        PlantAt = c.name;
        PlantTarget = outside;
        Planted = 0;
        {
            ImportReplaced createFile("kernel32.dll", "CreateFileA", (void*)&CreateFilePlantingALink);
            RealCreateFileA = (decltype(RealCreateFileA))createFile.Real();
            REQUIRE(createFile.Real() != nullptr);
            run.Run();
        }
        INFO("trace:\n" << run.trace);
        CHECK(Planted == 1);
        CHECK(run.result == c.result);
        CHECK(EndsWith(run.trace, c.traceEnd));
        CHECK(ReadFileText(outside) == "the other program's");
        if (c.result != OUTCOME_SUCCESS)
            CHECK(DirectoryListing(run.dir).empty());
    }
}

namespace {
// The user edits a file of the earlier installation at the last moment before the run moves it.
std::string EditedName;
decltype(&MoveFileA) RealMoveFileA;

BOOL WINAPI MoveFileAfterAnEdit(LPCSTR from, LPCSTR to)
{
    if (lstrcmpiA(from, EditedName.c_str()) == 0)
        (void)WriteFileBytes(InstallDir + std::string(from + 2), "edited by the user");  // checked below
    return RealMoveFileA(from, to);
}
}  // namespace

TEST_CASE("a file of the earlier installation changed after the plan is kept, byte for byte")
{
    SilentRun = true;
    DriverRequested = false;
    SequenceRun run;
    run.Run();
    REQUIRE(run.result == OUTCOME_SUCCESS);
    // The earlier installation had a file that this one lacks, unchanged when the next run plans
    // (the manifest copy each run writes names it no more).
    const std::string old = "release 1 of old.txt";
    char line[120];
    snprintf(line, sizeof line, "00 %9u %9u %08x \".\\old.txt\"\r\n", (unsigned)old.size(), (unsigned)old.size(),
             (unsigned)crc32(0, (const Bytef*)old.data(), (uInt)old.size()));
    for (bool edited : {false, true}) {
        CAPTURE(edited);
        REQUIRE(WriteFileBytes(run.dir + "manifest", ReadFileText(run.dir + "manifest") + line));
        REQUIRE(WriteFileBytes(run.dir + "old.txt", old));
        EditedName = edited ? ".\\old.txt" : "";
        {
            ImportReplaced moveFile("kernel32.dll", "MoveFileA", (void*)&MoveFileAfterAnEdit);
            RealMoveFileA = (decltype(RealMoveFileA))moveFile.Real();
            REQUIRE(moveFile.Real() != nullptr);
            run.Run();
        }
        INFO("trace:\n" << run.trace);
        CHECK(run.result == OUTCOME_SUCCESS);
        if (edited) {
            CHECK(run.trace.find("Keeping .\\old.txt: changed since it was installed\n") != std::string::npos);
            CHECK(ReadFileText(run.dir + "old.txt") == "edited by the user");
        } else {
            CHECK(run.trace.find("Removing .\\old.txt\n") != std::string::npos);
            CHECK_FALSE(FileExists(run.dir + "old.txt"));
        }
    }
    SilentRun = false;
}

TEST_CASE("a directory that cannot be created stops at once")
{
    SequenceRun run;
    run.dir = "Q:\\no such drive\\";
    run.Run();
    CHECK(run.result == OUTCOME_CREATE_DIRECTORY);
    CHECK(run.dialogs.StatusTexts() == std::vector<std::string>{CreatingDirectory});
    CHECK(run.trace.empty());
}

TEST_CASE("directory routines")
{
    std::string dir = MakeTempDir("dirs");
    WriteFileBytes(dir + "file", "x");
    CHECK(PathExists(dir.c_str()));
    CHECK_FALSE(PathExists((dir + "file").c_str()));
    CHECK_FALSE(PathExists((dir + "missing").c_str()));
    CHECK(MakeDirectory((dir + "a\\b").c_str()));
    CHECK(PathExists((dir + "a\\b").c_str()));
    CHECK(MakeDirectory((dir + "c\\d\\").c_str()));
    CHECK(MakeDirectory((dir + "e\\\\f").c_str()));
    CHECK_FALSE(MakeDirectory(""));
    CHECK_FALSE(MakeDirectory((dir + "file").c_str()));
    CHECK_FALSE(MakeDirectory((dir + "file\\sub").c_str()));
    {
        CurrentDirectoryGuard guard;
        SetCurrentDirectoryA(dir.c_str());
        CHECK(MakeDirectory("rel\\ative"));
        CHECK(PathExists((dir + "rel\\ative").c_str()));
    }
    RemoveTree(dir);
}

TEST_CASE("the installation directory gets the protected access list only when the sequence creates it")
{
    SequenceRun run;
    run.answerer.Answer("Question", IDCANCEL);
    const std::string parent = run.dir.substr(0, run.dir.size() - strlen("Wavelo\\"));
    SUBCASE("created: protected")
    {
        run.Run();
        CHECK(run.result == OUTCOME_SUCCESS);
        CHECK_FALSE(AllowsEveryone(run.dir));
    }
    SUBCASE("there before: as it was")
    {
        REQUIRE(CreateDirectoryA(run.dir.c_str(), NULL));
        run.Run();
        CHECK(run.result == OUTCOME_SUCCESS);
        CHECK(AllowsEveryone(run.dir));
    }
    CHECK(AllowsEveryone(parent));
}
