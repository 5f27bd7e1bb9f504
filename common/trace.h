// Diagnostic trace: printf-style lines on standard output, visible only when it is redirected.
#pragma once

void Trace(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));
