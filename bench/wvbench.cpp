// Benchmark runner (bench only): starts one installer, times it from start to exit and
// samples its memory while it runs.
//   wvbench run [--sample MS] PROGRAM [ARGS...]   runs a program as it is (a silent installer)
//   wvbench drive [--sample MS] INSTALLER DIR     walks wavelo-setup through its dialogs the way
//                                                  tests/e2e/wvdrive does: Accept, the directory,
//                                                  Install Now, Cancel at the driver question
//   wvbench first-window PROGRAM [ARGS...]        times the start to the program's first visible
//                                                  top-level window, then ends the program
//   wvbench probe [--timeout MS] [--gap MS] INSTALLER DIR
//                                                  drives wavelo-setup as drive does and asks its
//                                                  status dialog for answers meanwhile (below)
//   wvbench probe-nsis [--timeout MS] [--gap MS] INSTALLER DIR
//                                                  the same for an NSIS installer: I Agree,
//                                                  Install (DIR given as /D=), Close at the end
//   wvbench desktop                                asks for the desktop window, as any program's
//                                                  first window does, so that Wine starts its
//                                                  desktop process if none runs; prints
//                                                  "ms=<time of the call> pid=<the desktop's
//                                                  process>"
// Prints one line: "ms=<start to exit> exit=<code> private=<bytes> peakws=<bytes>"; for
// first-window, "ms=<start to the window> exit=0" (exit=1 when no window came).
// private is the largest private (committed) memory seen: Wine fills PeakPagefileUsage with
// the current value, so the sampler keeps the maximum itself; peakws is the peak working set.
// With --sample 0 (the default) nothing is sampled, so timed runs are not disturbed.
// The installer's trace goes to NUL, as it goes nowhere when a user starts it.
//
// The probe: from the moment the installer's progress window shows (ours: the status dialog;
// NSIS: its window once Install is pressed) until the installation has ended (ours: the driver
// question; NSIS: "Completed" and Close enabled), a thread sends WM_NULL to that window in a
// tight loop with SendMessageTimeout (--timeout, 10 ms by default; --gap MS pauses after each
// answer). A message not answered within the timeout is sent again until one is answered: the
// window answered nothing from the sending of the first of them to that answer, and the span
// counts as one message's wait: what a message sent at its start would have waited, whether
// or not the system keeps a message whose sender gave up. A message answered within the
// timeout waited its round trip. The probe line adds to ms= and exit=:
//   longest=      the longest wait that overlaps the file phase (ours: while the status reads
//                 "File installation in progess"; NSIS: from Install until its status line
//                 reads "Completed")
//   longest_all=  the longest wait over the whole probe
//   file_ms=      the file phase as the probe saw it (its first look at the phase to its first
//                 look at what follows)
//   sent= answered=  messages; over100= waits longer than 100 ms
// Nothing else sends the window a message meanwhile: the windows are found and read with calls
// that the system answers itself (EnumWindows, GetWindowText of another process's window).
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "resources/resource.h"
#include "support/window_driver.h"

namespace {
const DWORD TimeoutMs = 600000;

struct Sampler {
    HANDLE process;
    DWORD periodMs;
    SIZE_T privateBytes;
    SIZE_T peakWorkingSet;
};

void SampleOnce(Sampler* sampler)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(sampler->process, &counters, sizeof counters))
        return;
    SIZE_T privateBytes = counters.PagefileUsage > counters.PeakPagefileUsage ? counters.PagefileUsage
                                                                              : counters.PeakPagefileUsage;
    if (privateBytes > sampler->privateBytes)
        sampler->privateBytes = privateBytes;
    if (counters.PeakWorkingSetSize > sampler->peakWorkingSet)
        sampler->peakWorkingSet = counters.PeakWorkingSetSize;
}

DWORD WINAPI SampleUntilExit(void* context)
{
    Sampler* sampler = (Sampler*)context;
    do
        SampleOnce(sampler);
    while (WaitForSingleObject(sampler->process, sampler->periodMs) == WAIT_TIMEOUT);
    return 0;
}

HANDLE StartSampler(HANDLE process, Sampler* sampler)
{
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &sampler->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    if (!sampler->periodMs)
        return NULL;
    return CreateThread(NULL, 0, SampleUntilExit, sampler, 0, NULL);
}

double Milliseconds(LARGE_INTEGER from)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - from.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

// 0 when the installer reached the driver question and was told Cancel.
int Drive(DrivenProcess* process, const char* directory)
{
    HWND dialog = WaitForDialog(process->id, "Wavelo Installation", IDC_LICENCE, TimeoutMs);
    if (!dialog)
        return fprintf(stderr, "wvbench: no installation dialog\n"), 2;
    Click(dialog, IDC_ACCEPT);
    SetControlText(dialog, IDC_DIRECTORY, directory);
    WaitForControlText(dialog, IDC_DIRECTORY, directory, TimeoutMs);
    Click(dialog, IDC_INSTALL_NOW);
    for (;;) {
        HWND question = WaitForMessageBox(process->id, "Question", 50);
        if (question) {
            Click(question, IDCANCEL);
            return 0;
        }
        HWND warning = WaitForMessageBox(process->id, "Warning", 0);
        if (warning)
            Click(warning, IDOK);
        HWND status = WaitForDialog(process->id, "Wavelo Installation", IDC_STATUS_TEXT, 0);
        if (status && IsControlVisible(status, IDC_STATUS_OK)) {
            fprintf(stderr, "wvbench: installation failed: %s\n", ControlText(status, IDC_STATUS_TEXT).c_str());
            Click(status, IDC_STATUS_OK);
            return 1;
        }
        if (WaitForSingleObject(process->process, 0) == WAIT_OBJECT_0)
            return fprintf(stderr, "wvbench: the installer ended early\n"), 2;
    }
}

struct WindowSearch {
    DWORD processId;
    bool found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM context)
{
    WindowSearch* search = (WindowSearch*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// Polls without a pause: a window shown between two looks must not wait a scheduler tick.
bool WaitForFirstWindow(DrivenProcess* process)
{
    for (;;) {
        WindowSearch search = {process->id, false};
        EnumWindows(FindVisibleWindow, (LPARAM)&search);
        if (search.found)
            return true;
        if (WaitForSingleObject(process->process, 0) == WAIT_OBJECT_0)
            return false;
    }
}

bool StartWithArguments(const char* program, int argc, char** argv, DrivenProcess* started)
{
    std::string commandLine = std::string("\"") + program + "\"";
    for (int i = 0; i < argc; i++)
        commandLine += std::string(" ") + argv[i];
    // Standard output to NUL, as for the driven runs: our trace goes nowhere, as when a user
    // starts the program, and never into the line this runner prints.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (nul != INVALID_HANDLE_VALUE) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = nul;
        startup.hStdError = nul;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info = {};
    BOOL ok = CreateProcessA(program, &commandLine[0], NULL, NULL, nul != INVALID_HANDLE_VALUE, 0, NULL, NULL,
                             &startup, &info);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!ok)
        return false;
    CloseHandle(info.hThread);
    started->process = info.hProcess;
    started->id = info.dwProcessId;
    return true;
}

// Where an installation stands, as the probe records it.
enum Phase { BeforeFiles, Files, AfterFiles };

struct Probe {
    HWND target;                 // the window asked
    HWND phaseWindow;            // the control whose text tells the phase
    Phase (*phaseOf)(HWND);
    DWORD timeoutMs;
    DWORD gapMs;
    volatile LONG stop;
    double longestFileMs;        // the longest wait that overlaps the file phase
    double longestMs;            // the longest wait of all
    double firstFilesMs;         // when the file phase was first seen (-1: never)
    double afterFilesMs;         // when what follows it was first seen (-1: never)
    unsigned long sent, answered, over100;
};

// The text of another process's window as the system keeps it: no message is sent.
std::string StoredText(HWND window)
{
    char text[512];
    int length = GetWindowTextA(window, text, sizeof text);
    return std::string(text, length > 0 ? length : 0);
}

Phase OurPhase(HWND statusText)
{
    std::string text = StoredText(statusText);
    if (text.find("File installation in progess") != std::string::npos)
        return Files;
    if (text.empty() || text.find("Creating installation directory") != std::string::npos)
        return BeforeFiles;
    return AfterFiles;
}

// NSIS's instfiles page (the child dialog of its window) reads "Completed" in its status line
// when every section has run; its Next button turns into Close before that, while disabled.
const int NsisStatusText = 1006;

Phase NsisPhase(HWND window)
{
    HWND page = FindWindowExA(window, NULL, "#32770", NULL);
    return page && StoredText(GetDlgItem(page, NsisStatusText)) == "Completed" ? AfterFiles : Files;
}

void NotePhase(Probe* probe, Phase phase, double at)
{
    if (phase >= Files && probe->firstFilesMs < 0)
        probe->firstFilesMs = at;
    if (phase == AfterFiles && probe->afterFilesMs < 0)
        probe->afterFilesMs = at;
}

DWORD WINAPI ProbeWindow(void* context)
{
    Probe* probe = (Probe*)context;
    LARGE_INTEGER origin;
    QueryPerformanceCounter(&origin);
    double pendingSince = -1;  // when the first message still unanswered was sent
    Phase pendingPhase = BeforeFiles;
    // Once told to stop, a wait under way is still seen to its end.
    while (!probe->stop || pendingSince >= 0) {
        Phase phase = probe->phaseOf(probe->phaseWindow);
        double sentAt = Milliseconds(origin);
        NotePhase(probe, phase, sentAt);
        DWORD_PTR result = 0;
        BOOL answered = SendMessageTimeoutA(probe->target, WM_NULL, 0, 0, SMTO_NORMAL, probe->timeoutMs, &result);
        double at = Milliseconds(origin);
        probe->sent++;
        if (!answered) {
            if (!IsWindow(probe->target))
                break;
            if (pendingSince < 0) {
                pendingSince = sentAt;
                pendingPhase = phase;
            }
            continue;
        }
        probe->answered++;
        Phase first = pendingSince >= 0 ? pendingPhase : phase;
        Phase last = probe->phaseOf(probe->phaseWindow);
        NotePhase(probe, last, at);
        double waited = at - (pendingSince >= 0 ? pendingSince : sentAt);
        pendingSince = -1;
        if (waited > probe->longestMs)
            probe->longestMs = waited;
        if (first <= Files && last >= Files && waited > probe->longestFileMs)
            probe->longestFileMs = waited;
        if (waited > 100)
            probe->over100++;
        if (probe->gapMs)
            Sleep(probe->gapMs);
    }
    return 0;
}

HANDLE StartProbe(Probe* probe, HWND target, HWND phaseWindow, Phase (*phaseOf)(HWND))
{
    probe->target = target;
    probe->phaseWindow = phaseWindow;
    probe->phaseOf = phaseOf;
    probe->firstFilesMs = probe->afterFilesMs = -1;
    return CreateThread(NULL, 0, ProbeWindow, probe, 0, NULL);
}

void StopProbe(Probe* probe, HANDLE thread)
{
    InterlockedExchange(&probe->stop, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

struct QuietSearch {
    DWORD processId;
    const char* caption;  // NULL: any
    int controlId;
    HWND found;
};

BOOL CALLBACK MatchQuietly(HWND window, LPARAM context)
{
    QuietSearch* search = (QuietSearch*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32];
    if (owner != search->processId || !IsWindowVisible(window) || !GetClassNameA(window, className, sizeof className) ||
        lstrcmpA(className, "#32770") != 0 || !GetDlgItem(window, search->controlId) ||
        (search->caption && StoredText(window) != search->caption))
        return TRUE;
    search->found = window;
    return FALSE;
}

// A visible dialog of the process holding the control, found without sending it a message
// (a message box holds the control 0xFFFF, its text).
HWND FindQuietly(DWORD processId, const char* caption, int controlId)
{
    QuietSearch search = {processId, caption, controlId, NULL};
    EnumWindows(MatchQuietly, (LPARAM)&search);
    return search.found;
}

const int MessageBoxText = 0xFFFF;

bool Ended(DrivenProcess* process)
{
    return WaitForSingleObject(process->process, 0) == WAIT_OBJECT_0;
}

// 0 when the installer reached the driver question and was told Cancel.
int DriveOursProbing(DrivenProcess* process, const char* directory, Probe* probe)
{
    HWND dialog = WaitForDialog(process->id, "Wavelo Installation", IDC_LICENCE, TimeoutMs);
    if (!dialog)
        return fprintf(stderr, "wvbench: no installation dialog\n"), 2;
    Click(dialog, IDC_ACCEPT);
    SetControlText(dialog, IDC_DIRECTORY, directory);
    WaitForControlText(dialog, IDC_DIRECTORY, directory, TimeoutMs);
    Click(dialog, IDC_INSTALL_NOW);
    HWND status;
    while (!(status = FindQuietly(process->id, "Wavelo Installation", IDC_STATUS_TEXT))) {
        HWND warning = FindQuietly(process->id, "Warning", MessageBoxText);
        if (warning)
            Click(warning, IDOK);
        if (Ended(process))
            return fprintf(stderr, "wvbench: the installer ended early\n"), 2;
        Sleep(1);
    }
    HANDLE thread = StartProbe(probe, status, GetDlgItem(status, IDC_STATUS_TEXT), OurPhase);
    if (!thread)
        return fprintf(stderr, "wvbench: no probe thread\n"), 2;
    for (;;) {
        HWND question = FindQuietly(process->id, "Question", MessageBoxText);
        if (question) {
            StopProbe(probe, thread);
            Click(question, IDCANCEL);
            return 0;
        }
        if (IsControlVisible(status, IDC_STATUS_OK)) {
            StopProbe(probe, thread);
            fprintf(stderr, "wvbench: installation failed: %s\n", ControlText(status, IDC_STATUS_TEXT).c_str());
            Click(status, IDC_STATUS_OK);
            return 1;
        }
        if (Ended(process)) {
            StopProbe(probe, thread);
            return fprintf(stderr, "wvbench: the installer ended early\n"), 2;
        }
        Sleep(2);
    }
}

// NSIS's window once its Next button is enabled and reads text (and, for Close, the sections
// have run); NULL when the process ended first.
HWND WaitForNsisButton(DrivenProcess* process, const char* text)
{
    bool close = strcmp(text, "Close") == 0;
    for (;;) {
        HWND window = FindQuietly(process->id, NULL, IDOK);
        if (window && IsControlEnabled(window, IDOK) &&
            StoredText(GetDlgItem(window, IDOK)).find(text) != std::string::npos &&
            (!close || NsisPhase(window) == AfterFiles))
            return window;
        if (Ended(process))
            return NULL;
        Sleep(2);
    }
}

// 0 when NSIS got through its pages and was closed.
int DriveNsisProbing(DrivenProcess* process, Probe* probe)
{
    HWND window = WaitForNsisButton(process, "Agree");
    if (!window)
        return fprintf(stderr, "wvbench: no licence page\n"), 2;
    Click(window, IDOK);
    if (!(window = WaitForNsisButton(process, "Install")))
        return fprintf(stderr, "wvbench: no directory page\n"), 2;
    Click(window, IDOK);
    HANDLE thread = StartProbe(probe, window, window, NsisPhase);
    if (!thread)
        return fprintf(stderr, "wvbench: no probe thread\n"), 2;
    window = WaitForNsisButton(process, "Close");
    StopProbe(probe, thread);
    if (!window)
        return fprintf(stderr, "wvbench: the installer ended early\n"), 2;
    Click(window, IDOK);
    return 0;
}

// Under Wine the desktop window belongs to a process of its own (explorer.exe /desktop), started
// by the first program that needs it; with a graphics driver that has a screen it stays for the
// life of the Wine server.
int AskForDesktop()
{
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    HWND desktop = GetDesktopWindow();
    double elapsed = Milliseconds(start);
    DWORD owner = 0;
    GetWindowThreadProcessId(desktop, &owner);
    printf("ms=%.1f pid=%lu\n", elapsed, owner);
    return owner != 0 && owner != GetCurrentProcessId() ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "desktop") == 0 && argc == 2)
        return AskForDesktop();
    bool drive = strcmp(mode, "drive") == 0;
    bool run = strcmp(mode, "run") == 0;
    bool firstWindow = strcmp(mode, "first-window") == 0;
    bool probeOurs = strcmp(mode, "probe") == 0;
    bool probeNsis = strcmp(mode, "probe-nsis") == 0;
    Sampler sampler = {};
    Probe probe = {};
    probe.timeoutMs = 10;
    int next = 2;
    for (; next + 1 < argc && strncmp(argv[next], "--", 2) == 0; next += 2) {
        DWORD value = (DWORD)atoi(argv[next + 1]);
        if (strcmp(argv[next], "--sample") == 0)
            sampler.periodMs = value;
        else if (strcmp(argv[next], "--timeout") == 0 && value > 0)
            probe.timeoutMs = value;
        else if (strcmp(argv[next], "--gap") == 0)
            probe.gapMs = value;
        else
            break;
    }
    bool twoArguments = drive || probeOurs || probeNsis;
    if ((!drive && !run && !firstWindow && !probeOurs && !probeNsis) || argc <= next ||
        (twoArguments && argc != next + 2) || (next + 1 < argc && strncmp(argv[next], "--", 2) == 0)) {
        fprintf(stderr, "usage: wvbench run [--sample MS] PROGRAM [ARGS...]\n"
                        "       wvbench drive [--sample MS] INSTALLER DIR\n"
                        "       wvbench first-window PROGRAM [ARGS...]\n"
                        "       wvbench probe [--timeout MS] [--gap MS] INSTALLER DIR\n"
                        "       wvbench probe-nsis [--timeout MS] [--gap MS] INSTALLER DIR\n"
                        "       wvbench desktop\n");
        return 2;
    }
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    DrivenProcess process;
    bool started;
    if (drive || probeOurs) {
        started = StartProgram(argv[next], std::string(), "NUL", &process);
    } else if (probeNsis) {
        std::string directory = std::string("/D=") + argv[next + 1];
        char* arguments[] = {&directory[0]};
        started = StartWithArguments(argv[next], 1, arguments, &process);
    } else {
        started = StartWithArguments(argv[next], argc - next - 1, argv + next + 1, &process);
    }
    if (!started)
        return fprintf(stderr, "wvbench: cannot start %s\n", argv[next]), 2;
    if (firstWindow) {
        bool shown = WaitForFirstWindow(&process);
        double elapsed = Milliseconds(start);
        WaitForExit(&process, 0);  // ends it
        printf("ms=%.1f exit=%d\n", elapsed, shown ? 0 : 1);
        return shown ? 0 : 1;
    }
    if (probeOurs || probeNsis) {
        int driven = probeOurs ? DriveOursProbing(&process, argv[next + 1], &probe) : DriveNsisProbing(&process, &probe);
        DWORD code = WaitForExit(&process, TimeoutMs);
        double elapsed = Milliseconds(start);
        double fileMs = probe.firstFilesMs < 0 ? -1
                        : (probe.afterFilesMs < 0 ? elapsed : probe.afterFilesMs) - probe.firstFilesMs;
        printf("ms=%.1f exit=%lu longest=%.1f longest_all=%.1f file_ms=%.1f sent=%lu answered=%lu over100=%lu\n",
               elapsed, code, probe.longestFileMs, probe.longestMs, fileMs, probe.sent, probe.answered, probe.over100);
        return driven ? driven : (code == 0 ? 0 : 1);
    }
    HANDLE samplerThread = StartSampler(process.process, &sampler);
    int driven = drive ? Drive(&process, argv[next + 1]) : 0;
    DWORD code = WaitForExit(&process, TimeoutMs);
    double elapsed = Milliseconds(start);
    if (samplerThread) {
        WaitForSingleObject(samplerThread, INFINITE);
        CloseHandle(samplerThread);
    }
    CloseHandle(sampler.process);
    printf("ms=%.1f exit=%lu private=%lu peakws=%lu\n", elapsed, code,
           (unsigned long)sampler.privateBytes, (unsigned long)sampler.peakWorkingSet);
    return driven ? driven : (code == 0 ? 0 : 1);
}
