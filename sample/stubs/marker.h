// What every stub program does first: leave a marker file beside itself that says how it was
// started (line 1 the command line, line 2 the current directory), so tests can see it ran.
#pragma once
#include <windows.h>

// Appends text to the zero-terminated string in buffer (size bytes in all); writes nothing
// and returns 0 when the result would not fit.
inline int AppendText(char* buffer, DWORD size, const char* text) {
  DWORD used = 0;
  while (used < size && buffer[used] != '\0') ++used;
  DWORD length = 0;
  while (text[length] != '\0') ++length;
  if (used >= size || length >= size - used) return 0;
  for (DWORD i = 0; i <= length; ++i) buffer[used + i] = text[i];
  return 1;
}

inline int ContainsText(const char* text, const char* part) {
  for (; *text != '\0'; ++text) {
    const char* a = text;
    const char* b = part;
    while (*b != '\0' && *a == *b) ++a, ++b;
    if (*b == '\0') return 1;
  }
  return 0;
}

// The full name of `name` in the folder that holds the running program.
inline int PathBesideProgram(const char* name, char* path, DWORD size) {
  DWORD length = GetModuleFileNameA(NULL, path, size);
  if (length == 0 || length >= size) return 0;
  while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/') --length;
  path[length] = '\0';
  return AppendText(path, size, name);
}

inline int WriteAll(HANDLE file, const char* data, DWORD length) {
  DWORD written = 0;
  return WriteFile(file, data, length, &written, NULL) && written == length;
}

// Writes the lines, each ended by CR LF, to the marker file `name` beside the program.
inline int WriteMarkerLines(const char* name, const char* const* lines, int count) {
  char path[MAX_PATH];
  if (!PathBesideProgram(name, path, sizeof path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  int ok = 1;
  for (int i = 0; i < count && ok; ++i)
    ok = WriteAll(file, lines[i], static_cast<DWORD>(lstrlenA(lines[i]))) && WriteAll(file, "\r\n", 2);
  return CloseHandle(file) && ok;
}

// The marker with the command line and the current directory, and optionally one line more.
inline int WriteStartMarker(const char* name, const char* extraLine) {
  char currentDirectory[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof currentDirectory, currentDirectory);
  if (length == 0 || length >= sizeof currentDirectory) currentDirectory[0] = '\0';
  const char* lines[3] = {GetCommandLineA(), currentDirectory, extraLine};
  return WriteMarkerLines(name, lines, extraLine != NULL ? 3 : 2);
}
