// What every stub program does first: leave a marker file beside itself that says how it was
// started (line 1 the command line, line 2 the current directory, then what the stub adds),
// so tests can see it ran.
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

// The marker with the command line and the current directory, and up to two lines more.
inline int WriteStartMarker(const char* name, const char* extraLine, const char* secondExtraLine = NULL) {
  char currentDirectory[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof currentDirectory, currentDirectory);
  if (length == 0 || length >= sizeof currentDirectory) currentDirectory[0] = '\0';
  const char* lines[4] = {GetCommandLineA(), currentDirectory, extraLine, secondExtraLine};
  int count = extraLine == NULL ? 2 : secondExtraLine == NULL ? 3 : 4;
  return WriteMarkerLines(name, lines, count);
}

// "enabled privileges:" and the name of each privilege enabled in the process token, each after
// a blank: what the program inherited from whoever started it.
inline void ListEnabledPrivileges(char* line, DWORD size) {
  line[0] = '\0';
  AppendText(line, size, "enabled privileges:");
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  union {
    TOKEN_PRIVILEGES list;
    BYTE bytes[4096];
  } held;
  DWORD needed = 0;
  if (GetTokenInformation(token, TokenPrivileges, &held, sizeof held, &needed)) {
    for (DWORD i = 0; i < held.list.PrivilegeCount; ++i) {
      char name[64];
      DWORD length = sizeof name;
      if ((held.list.Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) &&
          LookupPrivilegeNameA(NULL, &held.list.Privileges[i].Luid, name, &length)) {
        AppendText(line, size, " ");
        AppendText(line, size, name);
      }
    }
  }
  CloseHandle(token);
}
