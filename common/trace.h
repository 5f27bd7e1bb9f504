// Diagnostic trace: printf-style lines on standard output, visible only when it is redirected.
#pragma once

#ifdef __MINGW32__
#define TRACE_FORMAT_STYLE ms_printf  // the system C runtime's printf
#else
#define TRACE_FORMAT_STYLE printf     // host builds of the pure modules (fuzzing)
#endif

void Trace(const char* format, ...) __attribute__((format(TRACE_FORMAT_STYLE, 1, 2)));
