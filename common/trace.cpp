#include "trace.h"

#include <stdarg.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>

#include "links.h"
#include "paths.h"
#include "system_function.h"

namespace {
// The log file, once open.
HANDLE TraceLog = INVALID_HANDLE_VALUE;

// The longest line the trace writes whole: its lines hold two paths and a sentence at most. A
// longer one is cut there.
const int TraceLineSize = 1024;
}  // namespace

// Each line formatted here, its LFs written as CR LF as the C runtime's text mode writes them,
// and handed to the system with one WriteFile for standard output and one for the log: the
// runtime's own streams would ask the system whether standard output is a console at every
// write, a call to the Wine server for each line. A trace is read after a crash or a kill as
// often as after a clean end: every line goes to the system at once, and the system keeps it
// whatever becomes of the process.
void Trace(const char* format, ...)
{
    char text[TraceLineSize];
    va_list args;
    va_start(args, format);
    int length = _vsnprintf(text, sizeof text, format, args);  // -1, unterminated, when cut
    va_end(args);
    if (length < 0 || length > (int)sizeof text)
        length = sizeof text;
    char line[2 * TraceLineSize];
    int size = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == '\n')
            line[size++] = '\r';
        line[size++] = text[i];
    }
    DWORD written = 0;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    // Without standard output (nothing redirected it) the line goes nowhere, as the runtime's would.
    if (output != NULL && output != INVALID_HANDLE_VALUE)
        (void)WriteFile(output, line, (DWORD)size, &written, NULL);
    if (TraceLog != INVALID_HANDLE_VALUE)
        (void)WriteFile(TraceLog, line, (DWORD)size, &written, NULL);  // a full disk loses the trace, not the run
}
#else
// Host builds of the pure modules (fuzzing): standard output only.
void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    fflush(stdout);
    va_end(args);
}
#endif

#ifdef _WIN32
namespace {
// The log's folder, held while the log is written: it cannot be renamed or replaced meanwhile.
HANDLE LogFolder = INVALID_HANDLE_VALUE;

const DWORD FreshNameAttempts = 16;

// A name in folder (ending with a backslash) that is new to it: "~" and eight hexadecimal
// digits that differ from one process, time and attempt to the next. 0 when it does not fit.
int FreshName(const char* folder, DWORD attempt, char* name, size_t size)
{
    DWORD value = (GetCurrentProcessId() << 16) ^ GetTickCount() ^ (attempt * 0x9E3779B9u);
    char digits[10] = "~";
    for (int i = 0; i < 8; i++)
        digits[1 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    digits[9] = '\0';
    return JoinPath(name, size, folder, digits);
}

// Removes the fresh file open at file from the folder, by name, as long as that name still
// leads to that very file: whoever may write into the folder may have put something else
// there meanwhile, and under Wine what a link leads to would go in the link's place. Windows
// XP has no call to delete through a handle; its DeleteFileA removes a link's name, never what
// it leads to.
void RemoveFreshFile(HANDLE file, const char* name)
{
    typedef BOOL(WINAPI * SetInformationFunction)(HANDLE, int, void*, DWORD);
    SetInformationFunction setInformation =
        SystemFunction<SetInformationFunction>("kernel32.dll", "SetFileInformationByHandle");
    // Should the removal fail, the fresh file stays, empty, under its own name: nothing else is left to try.
    if (!setInformation) {
        (void)DeleteFileA(name);
        return;
    }
    HANDLE again = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (again == INVALID_HANDLE_VALUE)
        return;
    BOOLEAN deleteFile = TRUE;  // FILE_DISPOSITION_INFO
    const int FileDispositionInfo = 4;
    if (IsSameFile(file, again))
        (void)setInformation(again, FileDispositionInfo, &deleteFile, sizeof deleteFile);
    CloseHandle(again);
}

// The log, made anew at full in folder (pinned, ending with a backslash): created under a
// fresh name that no one else holds, never through a link, then moved to the log's name. The
// move replaces whatever held that name as a name: a link or a hard link planted there is
// gone, and what it led to untouched.
HANDLE CreateLogFile(const char* folder, const char* full)
{
    char fresh[MAX_PATH];
    HANDLE file = INVALID_HANDLE_VALUE;
    for (DWORD attempt = 0; attempt < FreshNameAttempts && file == INVALID_HANDLE_VALUE; attempt++) {
        if (!FreshName(folder, attempt, fresh, sizeof fresh))
            return INVALID_HANDLE_VALUE;
        // Readable by others while it is written, and renamed while open; not inherited by
        // the programs the installation starts, which may outlive it.
        file = CreateFileA(fresh, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    if (!MoveFileExA(fresh, full, MOVEFILE_REPLACE_EXISTING)) {
        RemoveFreshFile(file, fresh);
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
}  // namespace

int OpenTraceLog(const char* path)
{
    // Resolved here: the installation changes the current directory later, and a path that
    // Windows would refuse as too long must not be created under another system that allows it.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
    if (length == 0 || length >= sizeof full || EndsWithBackslash(full))
        return 0;
    char folder[MAX_PATH];
    if (!CopyPath(folder, sizeof folder, full) || !CutToParentFolder(folder))
        return 0;
    HANDLE pinned = PinFolderWithoutLinks(folder);
    if (pinned == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE file = CreateLogFile(folder, full);
    if (file == INVALID_HANDLE_VALUE) {
        CloseHandle(pinned);
        return 0;
    }
    // Written as standard output is: lines end in CR LF.
    TraceLog = file;
    LogFolder = pinned;
    return 1;
}
#endif
