#include "trace.h"

#include <stdarg.h>
#include <stdio.h>

void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    // A trace is read after a crash or a kill as often as after a clean end.
    fflush(stdout);
}
