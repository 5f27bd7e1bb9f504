// The journal read back by the next run: what a killed run left is undone exactly, what it
// had finished is finished, and nothing that the journal names outside the installation
// directory is touched, however the journal came to say it.
#include <doctest/doctest.h>

#include <windows.h>

#include <map>
#include <string>

#include "common/install_names.h"
#include "payload/journal.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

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
         {{"mine.txt", "the user's"}, {aside + "1", "planted"}}, user, 1, "Undoing an interrupted installation...done\n"},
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
        if (c.recovered)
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
