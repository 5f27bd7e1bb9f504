#include "manifest_copy.h"

#include "common/folder_security.h"
#include "common/links.h"

HANDLE OpenOwnManifestCopy(const char* path, const char** why)
{
    *why = NULL;
    HANDLE file = LookAtPath(path) == PATH_FILE ? CreateFileA(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, NULL,
                                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL)
                                                : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE)
        return file;
    *why = WhyNotOwnFile(file);
    if (!*why)
        return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}
