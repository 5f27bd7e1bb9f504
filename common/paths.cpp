#include "paths.h"

#include <windows.h>
#include <string.h>

int JoinPath(char* out, size_t outSize, const char* first, const char* second)
{
    size_t firstLength = strlen(first);
    size_t secondLength = strlen(second);
    if (outSize == 0)
        return 0;
    if (firstLength + secondLength >= outSize) {
        out[0] = '\0';
        return 0;
    }
    memmove(out, first, firstLength);
    memmove(out + firstLength, second, secondLength + 1);
    return 1;
}

int CopyPath(char* out, size_t outSize, const char* text)
{
    return JoinPath(out, outSize, text, "");
}

int EndsWithBackslash(const char* path)
{
    const char* last = path;
    for (const char* at = path; *at != '\0'; at = CharNextA(at))
        last = at;
    return *last == '\\';
}

int AppendBackslash(char* path, size_t pathSize)
{
    return EndsWithBackslash(path) || JoinPath(path, pathSize, path, "\\");
}

int CutToParentFolder(char* path)
{
    char* cut = NULL;
    for (char* at = path; *at != '\0'; at = CharNextA(at))
        if (*at == '\\' && at[1] != '\0')
            cut = at + 1;
    if (!cut)
        return 0;
    *cut = '\0';
    return 1;
}

char* NextPrefixEnd(char* at)
{
    while (*at != '\0' && *at != '\\')
        at = CharNextA(at);
    return *at == '\\' ? at + 1 : at;
}

int RootLength(const char* path)
{
    if (path[0] != '\0' && path[1] == ':' && path[2] == '\\')
        return 3;
    if (path[0] != '\\' || path[1] != '\\')
        return 0;
    // Past the server's name and the share's, each ended by a backslash.
    const char* at = path + 2;
    for (int names = 0; names < 2; names++) {
        const char* name = at;
        while (*at != '\0' && *at != '\\')
            at = CharNextA(at);
        if (at == name || *at != '\\')
            return 0;
        at++;
    }
    return (int)(at - path);
}

int CopyFolderWithoutBackslash(char* folder, const char* path)
{
    if (!CopyPath(folder, MAX_PATH, path))
        return 0;
    int length = lstrlenA(folder);
    if (length > 1 && EndsWithBackslash(folder) && folder[length - 2] != ':' && folder[length - 2] != '\\')
        folder[length - 1] = '\0';
    return 1;
}

void DirectoryOfPath(char* path)
{
    // Walked character by character: the second byte of a double-byte character may be 0x5C.
    // The first character is never a separator that counts.
    char* cut = path;
    for (char* at = CharNextA(path); *at != '\0'; at = CharNextA(at))
        if (*at == '\\' || *at == ':')
            cut = at + 1;
    *cut = '\0';
}

void PlainPath(const char* path, char* plain, size_t size)
{
    size_t length = 0;
    for (const char* component = path; *component != '\0';) {
        const char* end = component;
        while (*end != '\0' && *end != '\\')
            end = CharNextA(end);
        bool dot = end - component == 1 && component[0] == '.';
        for (const char* c = component; !dot && c < end && length + 2 < size; c++)
            plain[length++] = *c;
        if (!dot && *end == '\\' && length + 2 < size)
            plain[length++] = '\\';
        component = *end == '\\' ? end + 1 : end;
    }
    plain[length] = '\0';
}
