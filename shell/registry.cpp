#include "shell/registry.h"

#include <string.h>

int OpenRegKey(HKEY root, const char* subkey, REGSAM access, HKEY* key)
{
    *key = NULL;
    if (RegOpenKeyExA(root, subkey, 0, access, key) != ERROR_SUCCESS) {
        *key = NULL;  // callers close the key unconditionally
        return 0;
    }
    return 1;
}

int WriteRegString(HKEY root, const char* subkey, const char* name, const char* text)
{
    HKEY key;
    if (!OpenRegKey(root, subkey, KEY_SET_VALUE, &key))
        return 0;
    DWORD size = (DWORD)strlen(text) + 1;
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Value data is used as text: data that fills its buffer without a terminator is as unusable
// as data that does not fit at all.
int TerminateValueText(char* data, DWORD size, DWORD capacity)
{
    if (size < capacity) {
        data[size] = '\0';
        return 1;
    }
    return memchr(data, '\0', capacity) != NULL;
}

int FindRegValue(HKEY key, const char* name, char* data)
{
    for (DWORD index = 0;; index++) {
        char valueName[REG_VALUE_BUFFER];
        DWORD nameSize = REG_VALUE_BUFFER;
        DWORD dataSize = REG_VALUE_BUFFER;
        LONG status = RegEnumValueA(key, index, valueName, &nameSize, NULL, NULL, (BYTE*)data, &dataSize);
        // A long value elsewhere in the key must not hide the one sought.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        if (strcmp(valueName, name) == 0) {
            if (TerminateValueText(data, dataSize, REG_VALUE_BUFFER))
                return 1;
            break;
        }
    }
    data[0] = '\0';
    return 0;
}
