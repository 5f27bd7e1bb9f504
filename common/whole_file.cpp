#include "whole_file.h"

#include <stdlib.h>

char* ReadWholeOpenFile(HANDLE file, DWORD largest, DWORD* size)
{
    *size = 0;
    DWORD high = 0;
    DWORD length = GetFileSize(file, &high);
    char* bytes = length != INVALID_FILE_SIZE && high == 0 && length <= largest &&
                          SetFilePointer(file, 0, NULL, FILE_BEGIN) == 0
                      ? (char*)malloc(length + 1)
                      : NULL;
    DWORD read = 0;
    if (bytes && (!ReadFile(file, bytes, length, &read, NULL) || read != length)) {
        free(bytes);
        bytes = NULL;
    }
    if (bytes) {
        bytes[length] = '\0';
        *size = length;
    }
    return bytes;
}

char* ReadWholeFile(const char* path, DWORD largest, DWORD* size)
{
    *size = 0;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    char* bytes = ReadWholeOpenFile(file, largest, size);
    CloseHandle(file);
    return bytes;
}

bool WriteAll(HANDLE file, const void* data, DWORD length)
{
    DWORD written = 0;
    return WriteFile(file, data, length, &written, NULL) && written == length;
}
