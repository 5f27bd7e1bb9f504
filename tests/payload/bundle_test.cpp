// Extraction against bundles made here: good members, broken ones, bundles and manifests
// that do not match, targets that cannot be written, and the progress bar's positions.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "payload/bundle.h"
#include "payload/manifest.h"
#include "resources/resource.h"
#include "support/child_case.h"
#include "support/import_hook.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "transaction/journal.h"
#include "transaction/plan.h"

namespace {
std::string Gzip(const std::string& data)
{
    z_stream stream = {};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = (Bytef*)data.data();
    stream.avail_in = (uInt)data.size();
    stream.next_out = (Bytef*)&out[0];
    stream.avail_out = (uInt)out.size();
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

unsigned Crc(const std::string& data)
{
    return (unsigned)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

struct File {
    std::string path;
    std::string content;
};

// A manifest list and bundle built from files; members may be altered afterwards.
struct Payload {
    std::vector<ManifestEntry> entries;
    std::vector<std::string> members;
    std::vector<std::string> paths;

    explicit Payload(const std::vector<File>& files)
    {
        for (const File& file : files) {
            members.push_back(Gzip(file.content));
            paths.push_back(file.path);
            entries.push_back(ManifestEntry{nullptr, (int)file.content.size(), (int)members.back().size(), 0, Crc(file.content)});
        }
    }
    std::string Bundle() const
    {
        std::string bundle;
        for (const std::string& member : members)
            bundle += member;
        return bundle;
    }
    // The list as ParseManifest gives it (pointers into this object).
    std::vector<ManifestEntry*> List()
    {
        std::vector<ManifestEntry*> list;
        for (size_t i = 0; i < entries.size(); i++) {
            entries[i].path = &paths[i][0];
            list.push_back(&entries[i]);
        }
        list.push_back(nullptr);
        return list;
    }
};

struct Run {
    int result;
    std::string trace;
    std::vector<int> progress;
};

std::vector<int>* recordedProgress;
WNDPROC originalProgressProc;

LRESULT CALLBACK RecordProgress(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PBM_SETPOS && recordedProgress)
        recordedProgress->push_back((int)wParam);
    return CallWindowProcA(originalProgressProc, window, message, wParam, lParam);
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Extracts in a fresh directory (made current) with a real status dialog recording the
// progress bar's positions.
struct Extraction {
    std::string dir = MakeTempDir("bundle");
    CurrentDirectoryGuard guard;

    Extraction()
    {
        InitCommonControls();
        SetCurrentDirectoryA(dir.c_str());
        StatusDialog = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_STATUS), NULL, PlainDialogProc, 0);
        HWND bar = GetDlgItem(StatusDialog, IDC_PROGRESS);
        originalProgressProc = (WNDPROC)SetWindowLongPtrA(bar, GWLP_WNDPROC, (LONG_PTR)RecordProgress);
    }
    ~Extraction()
    {
        DestroyWindow(StatusDialog);
        StatusDialog = NULL;
        SetCurrentDirectoryA("C:\\");
        RemoveTree(dir);
    }
    Run Extract(Payload& payload, const std::string& bundle)
    {
        Run run;
        recordedProgress = &run.progress;
        std::vector<ManifestEntry*> list = payload.List();
        TraceCapture capture;
        run.result = ExtractBundle(list.data(), (const unsigned char*)bundle.data(), (int)bundle.size());
        run.trace = capture.Stop();
        recordedProgress = nullptr;
        return run;
    }
    std::string Read(const std::string& path) const { return ReadFileText(dir + path); }
    // As the installation extracts: the plan in the journal first, then the files by this many
    // workers (0: one for each processor), then the journal ended as the outcome says.
    Run ExtractPlanned(Payload& payload, const std::string& bundle, int workers)
    {
        Run run;
        recordedProgress = &run.progress;
        std::vector<ManifestEntry*> list = payload.List();
        std::vector<int> plans(list.size());
        REQUIRE(BeginJournal("", false));
        for (size_t i = 0; i + 1 < list.size(); i++)
            plans[i] = PlanFile(list[i]->path);
        REQUIRE(WritePlan());
        TraceCapture capture;
        ExtractionPlan plan = {plans.data(), PrepareFile, NewDataMustReachDisk()};
        run.result = ExtractBundle(list.data(), (const unsigned char*)bundle.data(), (int)bundle.size(), &plan, workers);
        run.trace = capture.Stop();
        if (run.result)
            REQUIRE(CommitJournal());
        else
            RollBackJournal(dir.c_str(), "");
        recordedProgress = nullptr;
        return run;
    }
};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::vector<File> ThreeFiles = {
    {".\\readme.txt", "read me first\r\n"},
    {".\\driver\\setup.exe", std::string(20000, 'x') + "tail"},
    {"plain.dat", "no separator at all"},
};
}  // namespace

TEST_CASE("every member lands in its file, directories created, nothing else written")
{
    Extraction extraction;
    Payload payload(ThreeFiles);
    Run run = extraction.Extract(payload, payload.Bundle());
    CHECK(run.result == 1);
    CHECK(run.trace == "Unzipping .\\readme.txt\nUnzipping .\\driver\\setup.exe\nUnzipping plain.dat\n");
    for (const File& file : ThreeFiles)
        CHECK(extraction.Read(file.path) == file.content);
    CHECK(DirectoryListing(extraction.dir) == std::set<std::string>{"readme.txt", "driver", "plain.dat"});
    CHECK(run.progress.front() == 0);
    CHECK(run.progress.back() == 100);
    CHECK(run.progress.size() == 4);

    SUBCASE("a second run overwrites every file in place")
    {
        WriteFileBytes(extraction.dir + "readme.txt", "older and longer content than the new one");
        CHECK(extraction.Extract(payload, payload.Bundle()).result == 1);
        CHECK(extraction.Read(".\\readme.txt") == ThreeFiles[0].content);
    }
}

TEST_CASE("progress is the consumed share of the bundle, rounded down")
{
    Extraction extraction;
    // A small first member in a large bundle: still 0 after it.
    Payload payload(std::vector<File>{{"small", "abc"}, {"large", std::string(300000, 0) + "x"}});
    payload.members[1] += std::string(20000, 'z');  // makes the second member much larger
    payload.entries[1].packedSize = (int)payload.members[1].size();
    Run run = extraction.Extract(payload, payload.Bundle());
    CHECK(run.result == 1);  // gzip's reader ignores trailing garbage after a member
    int total = (int)payload.Bundle().size();
    CHECK(run.progress == std::vector<int>{0, (int)((double)payload.members[0].size() * 100 / total), 100});
    CHECK(run.progress[1] == 0);
}

TEST_CASE("failures and their trace lines")
{
    Extraction extraction;
    Payload payload(ThreeFiles);

    SUBCASE("a member that does not inflate")
    {
        std::string& member = payload.members[1];
        for (size_t i = 12; i < member.size() - 8; i += 7)
            member[i] = (char)~member[i];
        Run run = extraction.Extract(payload, payload.Bundle());
        CHECK(run.result == 0);
        CHECK(run.trace == "Unzipping .\\readme.txt\nUnzipping .\\driver\\setup.exe\nBad CRC\n");
        CHECK(DirectoryListing(extraction.dir) == std::set<std::string>{"readme.txt", "driver"});
    }
    SUBCASE("a wrong CRC leaves the wrong file in place")
    {
        payload.entries[0].crc ^= 1;
        Run run = extraction.Extract(payload, payload.Bundle());
        CHECK(run.result == 0);
        CHECK(run.trace == "Unzipping .\\readme.txt\nBad CRC\n");
        CHECK(extraction.Read(".\\readme.txt") == ThreeFiles[0].content);
        CHECK_FALSE(FileExists(extraction.dir + "driver"));
    }
    SUBCASE("bytes left over after the last entry")
    {
        Run run = extraction.Extract(payload, payload.Bundle() + "extra");
        CHECK(run.result == 0);
        CHECK(run.trace.substr(run.trace.size() - 26) == "ERROR: bundle out of sync\n");
        CHECK(extraction.Read("plain.dat") == ThreeFiles[2].content);
    }
    SUBCASE("entries left when the bundle is used up, even one listing no packed bytes")
    {
        std::string bundle = payload.Bundle();
        payload.paths.push_back(".\\extra.txt");
        for (int packedSize : {10, 0}) {
            CAPTURE(packedSize);
            payload.entries.resize(3);
            payload.entries.push_back(ManifestEntry{nullptr, 0, packedSize, 0, 0});
            Run run = extraction.Extract(payload, bundle);
            CHECK(run.result == 0);
            CHECK(EndsWith(run.trace, "Unzipping .\\extra.txt\nERROR: bundle out of sync\n"));
            CHECK(extraction.Read("plain.dat") == ThreeFiles[2].content);
            CHECK_FALSE(FileExists(extraction.dir + "extra.txt"));
        }
    }
    SUBCASE("an empty list with a non-empty bundle")
    {
        Payload empty(std::vector<File>{});
        Run run = extraction.Extract(empty, payload.Bundle());
        CHECK(run.result == 0);
        CHECK(run.trace == "ERROR: bundle out of sync\n");
    }
    SUBCASE("an empty bundle with a non-empty list")
    {
        Run run = extraction.Extract(payload, "");
        CHECK(run.result == 0);
        CHECK(run.trace == "Unzipping .\\readme.txt\nERROR: bundle out of sync\n");
        CHECK(run.progress == std::vector<int>{0});
        CHECK(DirectoryListing(extraction.dir).empty());
    }
    SUBCASE("an empty list with an empty bundle")
    {
        Payload empty(std::vector<File>{});
        Run run = extraction.Extract(empty, "");
        CHECK(run.result == 1);
        CHECK(run.trace.empty());
    }
}

TEST_CASE("packed sizes that reach outside the bundle never read outside it")
{
    Extraction extraction;
    for (int packedSize : {-1, -100000, 1 << 30, 0x7fffffff}) {
        CAPTURE(packedSize);
        Payload payload(ThreeFiles);
        payload.entries[1].packedSize = packedSize;
        Run run = extraction.Extract(payload, payload.Bundle());
        CHECK(run.result == 0);
        CHECK(run.trace == "Unzipping .\\readme.txt\nUnzipping .\\driver\\setup.exe\nERROR: bundle out of sync\n");
    }
}

TEST_CASE("a member stored without compression is copied, and the CRC decides")
{
    Extraction extraction;
    Payload payload(std::vector<File>{{"raw.bin", "not gzip at all"}});
    payload.members[0] = "not gzip at all";
    payload.entries[0].packedSize = (int)payload.members[0].size();
    CHECK(extraction.Extract(payload, payload.Bundle()).result == 1);
    CHECK(extraction.Read("raw.bin") == "not gzip at all");
}

namespace {
// Text of the given length that compresses like a real file and spans several buffers.
std::string TextOfLength(size_t length)
{
    std::string text;
    unsigned seed = 12345;
    while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        text += "line " + std::to_string(text.size()) + " value " + std::to_string(seed >> 8) + "\r\n";
    }
    text.resize(length);
    return text;
}

std::string Damaged(std::string member, size_t at)
{
    member[at] = (char)(member[at] ^ 0x55);
    return member;
}
}  // namespace

TEST_CASE("members read as zlib's gzip reader reads them: stored, concatenated, followed by other bytes, damaged")
{
    const std::string small = "read me first\r\n";
    const std::string large = TextOfLength(300000);
    const std::string packed = Gzip(large);
    const size_t end = packed.size();
    // How the file is left: complete; short, as far as the reader got before it found the
    // damage; or with whatever the damaged data inflated to. Only a complete file passes.
    enum Left { COMPLETE, SHORT, WRONG };
    struct Case {
        const char* name;
        std::string member;
        std::string listed;  // the content the manifest lists
        Left left;
    };
    const Case cases[] = {
        {"stored without compression", "plain bytes, no gzip magic", "plain bytes, no gzip magic", COMPLETE},
        {"one byte that begins the gzip magic", "\x1f", "\x1f", COMPLETE},
        {"two members one after the other", Gzip(small) + packed, small + large, COMPLETE},
        {"bytes after the member that begin no member", Gzip(small) + "other bytes", small, COMPLETE},
        {"one byte after the member", Gzip(small) + "\x1f", small, COMPLETE},
        {"a member cut inside its trailer's length", packed.substr(0, end - 3), large, COMPLETE},
        {"a damaged CRC in the trailer", Damaged(packed, end - 8), large, SHORT},
        {"a damaged length in the trailer", Damaged(packed, end - 4), large, SHORT},
        {"a member cut inside its deflate data", packed.substr(0, end / 2), large, SHORT},
        {"an unknown compression method", Damaged(Gzip(small), 2), small, SHORT},
        {"damaged deflate data", Damaged(packed, end / 2), large, WRONG},
        {"a damaged second member", Gzip(small) + Damaged(packed, end / 2), small + large, WRONG},
    };
    for (const Case& c : cases) {
        INFO(std::string(c.name));
        Extraction extraction;
        Payload payload(std::vector<File>{{".\\sub\\file.dat", c.listed}});
        payload.members[0] = c.member;
        payload.entries[0].packedSize = (int)c.member.size();
        Run run = extraction.Extract(payload, payload.Bundle());
        std::string installed = extraction.Read(".\\sub\\file.dat");
        if (c.left == COMPLETE) {
            CHECK(run.result == 1);
            CHECK(run.trace == "Unzipping .\\sub\\file.dat\n");
            CHECK(installed == c.listed);
        } else {
            CHECK(run.result == 0);
            CHECK(run.trace == "Unzipping .\\sub\\file.dat\nBad CRC\n");
            CHECK(installed != c.listed);
        }
        if (c.left == SHORT) {
            CHECK(installed.size() < c.listed.size());
            CHECK(c.listed.compare(0, installed.size(), installed) == 0);
        }
        CHECK(DirectoryListing(extraction.dir) == std::set<std::string>{"sub"});
    }
}

TEST_CASE("a target held open without sharing keeps its content and fails the CRC")
{
    Extraction extraction;
    WriteFileBytes(extraction.dir + "readme.txt", "old");
    HANDLE held = CreateFileA((extraction.dir + "readme.txt").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    Payload payload(ThreeFiles);
    Run run = extraction.Extract(payload, payload.Bundle());
    CloseHandle(held);
    CHECK(run.result == 0);
    CHECK(run.trace == "Unzipping .\\readme.txt\nCant open file .\\readme.txt\nBad CRC\n");
    CHECK(extraction.Read("readme.txt") == "old");
    CHECK(DirectoryListing(extraction.dir) == std::set<std::string>{"readme.txt"});
}

TEST_CASE("a file that cannot be read back fails, though its listed CRC is that of an empty file")
{
    Extraction extraction;
    CreateDirectoryA((extraction.dir + "blocked").c_str(), NULL);  // a directory where the file should be
    Payload payload(std::vector<File>{{"blocked", ""}});
    REQUIRE(payload.entries[0].crc == 0);
    Run run = extraction.Extract(payload, payload.Bundle());
    CHECK(run.result == 0);
    CHECK(run.trace == "Unzipping blocked\nCant open file blocked\nBad CRC\n");
}

TEST_CASE("files of the user's beside the installed ones stay as they were")
{
    Extraction extraction;
    WriteFileBytes(extraction.dir + "unzipme.gz", "the user's own file");
    Payload payload(ThreeFiles);
    CHECK(extraction.Extract(payload, payload.Bundle()).result == 1);
    CHECK(extraction.Read("unzipme.gz") == "the user's own file");
}

namespace {
// A call on the file written under FailingName fails after it has done its work for real: its
// last close (as a network drive's may when the last of the data does not reach the server), or
// its read-back where it reaches the end, all its data read back as written (as a disk's may):
// only the failure itself can fail the file.
struct FailingCall {
    const char* call;
    std::string trace;
};
const FailingCall FailingCalls[] = {
    {"CloseHandle", "Unzipping .\\readme.txt\nUnzipping .\\driver\\setup.exe\nCant close file .\\driver\\setup.exe\n"},
    {"ReadFile", "Unzipping .\\readme.txt\nUnzipping .\\driver\\setup.exe\nBad CRC\n"},
};
const char FailingName[] = ".\\driver\\setup.exe";
const char* FailingCallName = "";
HANDLE FailingHandle = INVALID_HANDLE_VALUE;
decltype(&CreateFileA) RealCreateFileA;
decltype(&CloseHandle) RealCloseHandle;
decltype(&ReadFile) RealReadFile;

bool Failing(const char* call)
{
    return lstrcmpA(FailingCallName, call) == 0;
}

HANDLE WINAPI CreateFileNoting(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile)
{
    HANDLE file = RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
    if (lstrcmpA(name, FailingName) == 0 && (access & GENERIC_WRITE))
        FailingHandle = file;
    return file;
}

BOOL WINAPI CloseHandleFailing(HANDLE handle)
{
    BOOL closed = RealCloseHandle(handle);
    if (handle != FailingHandle)
        return closed;
    FailingHandle = INVALID_HANDLE_VALUE;  // the number may be given out again
    if (!Failing("CloseHandle"))
        return closed;
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
}

BOOL WINAPI ReadFileFailingAtTheEnd(HANDLE file, LPVOID buffer, DWORD length, LPDWORD count, LPOVERLAPPED overlapped)
{
    BOOL read = RealReadFile(file, buffer, length, count, overlapped);
    if (file != FailingHandle || !Failing("ReadFile") || !read || *count != 0)
        return read;
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

std::string Environment(const char* name)
{
    char value[64] = "";
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length < sizeof value ? value : "";
}

template <typename Function>
bool Hook(const char* name, Function replacement, Function* real)
{
    *real = (Function)ReplaceImport("kernel32.dll", name, (void*)replacement);
    return *real != nullptr;
}
}  // namespace

// In a process of its own: the calls stay hooked whatever a check does.
TEST_CASE("child: a written file whose last close or read-back fails" * doctest::skip())
{
    size_t index = (size_t)atoi(Environment("WAVELO_FAILING_CALL").c_str());
    REQUIRE(index < sizeof FailingCalls / sizeof FailingCalls[0]);
    const FailingCall& c = FailingCalls[index];
    FailingCallName = c.call;
    Extraction extraction;
    Payload payload(ThreeFiles);
    REQUIRE(Hook("CreateFileA", &CreateFileNoting, &RealCreateFileA));
    REQUIRE(Hook("CloseHandle", &CloseHandleFailing, &RealCloseHandle));
    REQUIRE(Hook("ReadFile", &ReadFileFailingAtTheEnd, &RealReadFile));
    Run run = extraction.Extract(payload, payload.Bundle());
    CHECK(run.result == 0);
    CHECK(run.trace == c.trace);
    CHECK(extraction.Read(FailingName) == ThreeFiles[1].content);  // as read back: complete
}

TEST_CASE("a file whose last close or read-back fails counts as not written, whatever it reads back as")
{
    std::string dir = MakeTempDir("failing");
    for (size_t i = 0; i < sizeof FailingCalls / sizeof FailingCalls[0]; i++) {
        CAPTURE(std::string(FailingCalls[i].call));
        SetEnvironmentVariableA("WAVELO_FAILING_CALL", std::to_string(i).c_str());
        DWORD exitCode = RunCaseInChild(ThisProgramPath(), "child: a written file whose last close or read-back fails",
                                        dir + "child.log");
        INFO("child's output:\n" << ReadFileText(dir + "child.log"));
        CHECK(exitCode == 0);
    }
    SetEnvironmentVariableA("WAVELO_FAILING_CALL", NULL);
    RemoveTree(dir);
}

TEST_CASE("workers at once leave the trace, the bar after each member and the outcome of one after the other")
{
    std::vector<File> many;
    for (int i = 0; i < 240; i++)
        many.push_back({".\\f" + std::to_string(i % 7) + "\\n" + std::to_string(i) + ".dat",
                        std::string((size_t)(i * 37) % 3000 + 1, (char)('a' + i % 26))});
    std::vector<File> huge = {{".\\small.txt", "small"},
                              {".\\big\\huge.bin", std::string(48u << 20, '\x5a') + "end"},
                              {".\\after.txt", "after"}};
    // One file named twice, the first time large enough that two workers writing it at once
    // would meet in it; after files that keep every worker busy, so that the next one free takes
    // the second naming while the first is still being written.
    auto namedTwice = [](const std::string& again) {
        std::vector<File> files;
        for (int i = 0; i < 4; i++)
            files.push_back({".\\before" + std::to_string(i) + ".bin", std::string(2u << 20, (char)('a' + i))});
        files.push_back({".\\twice\\data.bin", std::string(32u << 20, '1')});
        files.push_back({again, std::string(4u << 20, '2')});
        files.push_back({".\\after.txt", "after"});
        return files;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        int wrongCrcAt;  // -1: none
        std::string extra;  // bytes after the last member
    };
    const Case cases[] = {
        {"many small files in folders", many, -1, ""},
        {"one huge file among small ones", huge, -1, ""},
        {"a failure at the first entry", many, 0, ""},
        {"a failure in the middle", many, 120, ""},
        {"a failure at the last entry", many, 239, ""},
        {"a failure at a huge file", huge, 1, ""},
        {"bytes left over after every file", many, -1, "left over"},
        {"one file named twice alike", namedTwice(".\\twice\\data.bin"), -1, ""},
        {"one file named twice, in another letter case and with a \".\" folder", namedTwice(".\\.\\TWICE\\Data.BIN"), -1, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.name));
        Run runs[2];
        std::map<std::string, std::string> trees[2];
        const int workerCounts[] = {1, 4};  // one worker writes the files one after the other
        for (int i = 0; i < 2; i++) {
            Extraction extraction;
            Payload payload(c.files);
            if (c.wrongCrcAt >= 0)
                payload.entries[(size_t)c.wrongCrcAt].crc ^= 1;
            runs[i] = extraction.ExtractPlanned(payload, payload.Bundle() + c.extra, workerCounts[i]);
            trees[i] = TreeSnapshot(extraction.dir);
        }
        CHECK(runs[1].result == runs[0].result);
        CHECK(runs[1].trace == runs[0].trace);
        CHECK(runs[1].progress == runs[0].progress);
        CHECK(trees[1] == trees[0]);
        // A failure is undone whole, however far the workers had gone beyond it.
        CHECK(trees[0].empty() == (runs[0].result == 0));
    }
}

TEST_CASE("a member inflated into a file, a file's CRC-32")
{
    Extraction extraction;
    WriteFileBytes(extraction.dir + "abc", "abc");
    unsigned crc = 0;
    CHECK(FileCrc32("abc", &crc) == 1);
    CHECK(crc == 0x352441c2u);
    TraceCapture capture;
    CHECK(FileCrc32("missing", &crc) == 0);
    CHECK(capture.Stop() == "Cant open file missing\n");
    const unsigned char stored[] = "abc";
    CHECK(InflateMember(stored, 3, "no such folder\\out") == 0);
    CHECK(InflateMember(stored, 3, "out") == 1);
    CHECK(extraction.Read("out") == "abc");
}
