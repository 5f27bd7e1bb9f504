#include "resource.h"

#include <windows.h>

const unsigned char* LoadPayloadResource(int id, int* size)
{
    *size = 0;
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!found)
        return NULL;
    HGLOBAL loaded = LoadResource(NULL, found);
    const unsigned char* data = loaded ? (const unsigned char*)LockResource(loaded) : NULL;
    if (data)
        *size = (int)SizeofResource(NULL, found);
    return data;
}

int WriteBufferToFile(const void* data, int length, const char* name, bool reachDisk)
{
    // Created, never opened: a link put at the name would lead the bytes elsewhere.
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // A full disk takes part of a write and reports the rest only through the count or the
    // flush: either makes the file incomplete, which is a failure.
    DWORD size = length > 0 ? (DWORD)length : 0;
    DWORD written = 0;
    bool whole = WriteFile(file, data, size, &written, NULL) && written == size;
    bool flushed = !reachDisk || FlushFileBuffers(file);
    return CloseHandle(file) && flushed && whole;
}
