#include "trace.h"

#include <stdarg.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace {
FILE* TraceLog;

void Write(FILE* stream, const char* format, va_list args)
{
    vfprintf(stream, format, args);
    // A trace is read after a crash or a kill as often as after a clean end: every piece goes
    // to the system at once, and the system keeps it whatever becomes of the process.
    fflush(stream);
}
}  // namespace

void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    Write(stdout, format, args);
    if (TraceLog)
        Write(TraceLog, format, again);
    va_end(again);
    va_end(args);
}

#ifdef _WIN32
int OpenTraceLog(const char* path)
{
    // Resolved here: the installation changes the current directory later, and a path that
    // Windows would refuse as too long must not be created under another system that allows it.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof full, full, NULL);
    if (length == 0 || length >= sizeof full)
        return 0;
    // Readable by others while it is written; not inherited by the programs the installation
    // starts, which may outlive it.
    HANDLE file = CreateFileA(full, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // Text mode, as standard output: lines end in CR LF.
    int descriptor = _open_osfhandle((intptr_t)file, _O_TEXT);
    if (descriptor == -1) {
        CloseHandle(file);
        return 0;
    }
    TraceLog = _fdopen(descriptor, "w");
    if (!TraceLog)
        _close(descriptor);  // closes the file's handle too
    return TraceLog != NULL;
}
#endif
