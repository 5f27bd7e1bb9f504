#include "saved_copy.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "common/links.h"
#include "common/whole_file.h"
#include "rollback_folder.h"

namespace {
// A saved copy: this signature, the length and the CRC-32 of the bytes (four bytes each, least
// significant first), then the bytes.
const char SavedSignature[] = "Wavelo saved 1\n";
const size_t SavedHeadLength = sizeof SavedSignature - 1 + 8;
// Far beyond the uninstall entry's values or a shortcut; a larger file is none of ours.
const DWORD LargestSaved = 16u << 20;

void PutNumber(unsigned char* at, DWORD number)
{
    for (int i = 0; i < 4; i++, number >>= 8)
        at[i] = (unsigned char)number;
}

DWORD GetNumber(const unsigned char* at)
{
    return (DWORD)at[0] | (DWORD)at[1] << 8 | (DWORD)at[2] << 16 | (DWORD)at[3] << 24;
}
}  // namespace

int SaveAside(const char* name, const void* bytes, size_t size, bool reachDisk)
{
    char aside[MAX_PATH];
    if (size > LargestSaved || !AsidePath(name, aside, sizeof aside))
        return 0;
    unsigned char head[SavedHeadLength];
    memcpy(head, SavedSignature, sizeof SavedSignature - 1);
    PutNumber(head + sizeof SavedSignature - 1, (DWORD)size);
    PutNumber(head + sizeof SavedSignature + 3, (DWORD)crc32(crc32(0, Z_NULL, 0), (const Bytef*)bytes, (uInt)size));
    HANDLE file = CreateFileA(aside, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    bool written = WriteAll(file, head, sizeof head) && WriteAll(file, bytes, (DWORD)size) &&
                   (!reachDisk || FlushFileBuffers(file));
    return CloseHandle(file) && written;
}

unsigned char* ReadSavedAside(const char* name, size_t* size)
{
    *size = 0;
    char aside[MAX_PATH];
    DWORD length = 0;
    unsigned char* saved = AsidePath(name, aside, sizeof aside) && LookAtPath(aside) == PATH_FILE
                               ? (unsigned char*)ReadWholeFile(aside, LargestSaved + SavedHeadLength, &length)
                               : NULL;
    bool whole = saved && length >= SavedHeadLength && memcmp(saved, SavedSignature, sizeof SavedSignature - 1) == 0 &&
                 GetNumber(saved + sizeof SavedSignature - 1) == length - SavedHeadLength &&
                 GetNumber(saved + sizeof SavedSignature + 3) ==
                     (DWORD)crc32(crc32(0, Z_NULL, 0), saved + SavedHeadLength, length - SavedHeadLength);
    if (!whole) {
        free(saved);
        return NULL;
    }
    memmove(saved, saved + SavedHeadLength, length - SavedHeadLength);
    *size = length - SavedHeadLength;
    return saved;
}
