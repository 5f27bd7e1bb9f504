// A whole file read into memory: the small files the installation reads back (the saved
// copies of the journal, a shortcut, an earlier installation's manifest); and bytes written
// whole.
#pragma once
#include <windows.h>

// The file at path itself (a link is opened, not followed), whole, when it holds at most
// largest bytes: malloc'ed, a NUL after its *size bytes. Null when it cannot be read so.
[[nodiscard]] char* ReadWholeFile(const char* path, DWORD largest, DWORD* size);
// The same for a file open at handle (for reading), from its start.
[[nodiscard]] char* ReadWholeOpenFile(HANDLE file, DWORD largest, DWORD* size);
// Writes all length bytes of data to the file open at handle; false when fewer went.
[[nodiscard]] bool WriteAll(HANDLE file, const void* data, DWORD length);
