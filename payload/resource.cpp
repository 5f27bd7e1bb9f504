#include "resource.h"

#include <windows.h>
#include <io.h>
#include <stdio.h>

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
    FILE* file = fopen(name, "wb");
    if (!file)
        return 0;
    // A full disk takes part of a write and reports the rest only through the count or
    // the final flush: either makes the file incomplete, which is a failure.
    size_t written = length > 0 ? fwrite(data, 1, (size_t)length, file) : 0;
    bool flushed = !reachDisk || (fflush(file) == 0 && _commit(_fileno(file)) == 0);
    int closed = fclose(file) == 0 && flushed;
    return closed && written == (size_t)(length > 0 ? length : 0);
}
