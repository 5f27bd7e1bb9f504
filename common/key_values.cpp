#include "key_values.h"

#include <stdlib.h>
#include <string.h>

// The bytes: a signature, then for each value its name's length and name, its type, its data's
// length and data (lengths and the type as four little-endian bytes).
namespace {
const char Signature[] = "Wavelo key values 1\n";
const size_t SignatureLength = sizeof Signature - 1;
// What the registry allows: names of 16383 characters, and far more data than any value here
// holds; a record beyond these is no record of ours.
const DWORD LongestName = 16383;
const DWORD LargestData = 1u << 20;

struct Buffer {
    unsigned char* bytes;
    size_t length;
    size_t capacity;
    bool failed;
};

void Append(Buffer* buffer, const void* data, size_t length)
{
    if (buffer->failed)
        return;
    if (buffer->length + length > buffer->capacity) {
        size_t capacity = buffer->capacity ? buffer->capacity : 512;
        while (capacity < buffer->length + length)
            capacity *= 2;
        unsigned char* grown = (unsigned char*)realloc(buffer->bytes, capacity);
        if (!grown) {
            buffer->failed = true;
            return;
        }
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    memcpy(buffer->bytes + buffer->length, data, length);
    buffer->length += length;
}

void AppendNumber(Buffer* buffer, DWORD number)
{
    unsigned char bytes[4] = {(unsigned char)number, (unsigned char)(number >> 8), (unsigned char)(number >> 16),
                              (unsigned char)(number >> 24)};
    Append(buffer, bytes, 4);
}

bool SaveValues(HKEY key, Buffer* buffer)
{
    DWORD longestName = 0, largestData = 0;
    if (RegQueryInfoKeyA(key, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &longestName, &largestData, NULL, NULL) !=
            ERROR_SUCCESS ||
        longestName > LongestName || largestData > LargestData)
        return false;
    // Counted in characters: in a double-byte code page a name takes up to two bytes each.
    char* name = (char*)malloc(longestName * 2 + 1);
    unsigned char* data = (unsigned char*)malloc(largestData + 1);
    bool saved = name && data;
    for (DWORD index = 0; saved; index++) {
        DWORD nameLength = longestName * 2 + 1, dataLength = largestData + 1, type = 0;
        LONG read = RegEnumValueA(key, index, name, &nameLength, NULL, &type, data, &dataLength);
        if (read == ERROR_NO_MORE_ITEMS)
            break;
        saved = read == ERROR_SUCCESS;
        if (!saved)
            break;
        AppendNumber(buffer, nameLength);
        Append(buffer, name, nameLength);
        AppendNumber(buffer, type);
        AppendNumber(buffer, dataLength);
        Append(buffer, data, dataLength);
    }
    free(name);
    free(data);
    return saved && !buffer->failed;
}

// Reads the next four-byte number at *at, within end; false when they are not there.
bool TakeNumber(const unsigned char** at, const unsigned char* end, DWORD* number)
{
    if (end - *at < 4)
        return false;
    const unsigned char* b = *at;
    *number = (DWORD)b[0] | (DWORD)b[1] << 8 | (DWORD)b[2] << 16 | (DWORD)b[3] << 24;
    *at += 4;
    return true;
}

bool IsRecord(const unsigned char* saved, size_t size)
{
    return size >= SignatureLength && memcmp(saved, Signature, SignatureLength) == 0;
}

// A value's name as the ANSI functions give it: up to two bytes a character.
const DWORD NameBufferSize = LongestName * 2 + 1;

// Deletes every value the key holds.
bool DeleteValues(HKEY key)
{
    char* name = (char*)malloc(NameBufferSize);
    bool deleted = name != NULL;
    for (; deleted;) {
        DWORD length = NameBufferSize;
        LONG read = RegEnumValueA(key, 0, name, &length, NULL, NULL, NULL, NULL);
        if (read == ERROR_NO_MORE_ITEMS)
            break;
        deleted = read == ERROR_SUCCESS && RegDeleteValueA(key, name) == ERROR_SUCCESS;
    }
    free(name);
    return deleted;
}

// Sets each value of a saved record, name a buffer of NameBufferSize bytes.
bool WriteEachValue(HKEY key, const unsigned char* at, const unsigned char* end, char* name)
{
    while (at < end) {
        DWORD nameLength = 0, type = 0, dataLength = 0;
        if (!TakeNumber(&at, end, &nameLength) || nameLength >= NameBufferSize || (size_t)(end - at) < nameLength)
            return false;
        memcpy(name, at, nameLength);
        name[nameLength] = '\0';
        at += nameLength;
        if (!TakeNumber(&at, end, &type) || !TakeNumber(&at, end, &dataLength) || dataLength > LargestData ||
            (size_t)(end - at) < dataLength)
            return false;
        if (RegSetValueExA(key, name, 0, type, at, dataLength) != ERROR_SUCCESS)
            return false;
        at += dataLength;
    }
    return true;
}

bool WriteValues(HKEY key, const unsigned char* at, const unsigned char* end)
{
    char* name = (char*)malloc(NameBufferSize);
    bool written = name && WriteEachValue(key, at, end, name);
    free(name);
    return written;
}
}  // namespace

unsigned char* SaveKeyValues(HKEY root, const char* parent, const char* name, size_t* size, bool* absent)
{
    *size = 0;
    *absent = false;
    HKEY parentKey, key;
    LONG opened = RegOpenKeyExA(root, parent, 0, KEY_READ, &parentKey);
    if (opened == ERROR_SUCCESS) {
        opened = RegOpenKeyExA(parentKey, name, 0, KEY_READ, &key);
        RegCloseKey(parentKey);
    }
    if (opened != ERROR_SUCCESS) {
        *absent = opened == ERROR_FILE_NOT_FOUND;
        return NULL;
    }
    Buffer buffer = {NULL, 0, 0, false};
    Append(&buffer, Signature, SignatureLength);
    bool saved = SaveValues(key, &buffer);
    RegCloseKey(key);
    if (!saved) {
        free(buffer.bytes);
        return NULL;
    }
    *size = buffer.length;
    return buffer.bytes;
}

int RestoreKeyValues(HKEY root, const char* parent, const char* name, const unsigned char* saved, size_t size)
{
    if (saved && !IsRecord(saved, size))
        return 0;
    HKEY parentKey;
    if (RegOpenKeyExA(root, parent, 0, KEY_ALL_ACCESS, &parentKey) != ERROR_SUCCESS)
        return 0;
    int restored = 0;
    HKEY key;
    if (!saved) {
        LONG deleted = RegDeleteKeyA(parentKey, name);
        restored = deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    } else if (RegCreateKeyExA(parentKey, name, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) == ERROR_SUCCESS) {
        restored = DeleteValues(key) && WriteValues(key, saved + SignatureLength, saved + size);
        RegCloseKey(key);
    }
    RegCloseKey(parentKey);
    return restored;
}

void FlushKeys(HKEY root, const char* parent)
{
    HKEY key;
    if (RegOpenKeyExA(root, parent, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    (void)RegFlushKey(key);  // see above
    RegCloseKey(key);
}
