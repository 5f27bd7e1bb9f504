// zlib's gzip layer copies its file name and formats its error texts with snprintf, which
// this toolchain routes to MinGW's own printf engine (some 27 KB in the program). Those are
// plain "%s" texts in buffers sized to fit them, which the system C runtime formats as well.
#include <stdarg.h>
#include <stdio.h>

extern "C" int __cdecl __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    int count = _vsnprintf(buffer, size, format, args);
    buffer[size - 1] = '\0';  // the system's version leaves a full buffer unterminated
    return count < 0 ? (int)size : count;
}
