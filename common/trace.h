// Diagnostic trace: printf-style lines on standard output, visible only when it is redirected,
// and in the log file when one is open.
#pragma once

#ifdef __MINGW32__
#define TRACE_FORMAT_STYLE ms_printf  // the system C runtime's printf
#else
#define TRACE_FORMAT_STYLE printf     // host builds of the pure modules (fuzzing)
#endif

void Trace(const char* format, ...) __attribute__((format(TRACE_FORMAT_STYLE, 1, 2)));

// Creates the file at path anew (relative to the current directory) and writes the trace to it
// from now on, beside standard output; 0 when it cannot be created. Whatever held the name
// before (a file, a link, a hard link) is replaced as a name, and what it led to is left as it
// was. A link among the folders of its path (a mounted volume is none) refuses the log.
[[nodiscard]] int OpenTraceLog(const char* path);
