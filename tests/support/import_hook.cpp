#include "import_hook.h"

#include <windows.h>
#include <string.h>

void* ReplaceImport(const char* dll, const char* function, void* replacement)
{
    BYTE* base = (BYTE*)GetModuleHandleA(NULL);
    IMAGE_NT_HEADERS* headers = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* module = (IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
         module->Name != 0; module++) {
        if (lstrcmpiA((const char*)(base + module->Name), dll) != 0)
            continue;
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + module->OriginalFirstThunk);
        IMAGE_THUNK_DATA* addresses = (IMAGE_THUNK_DATA*)(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, addresses++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME* named = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)named->Name, function) != 0)
                continue;
            void* previous = (void*)addresses->u1.Function;
            DWORD protection;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &protection);
            addresses->u1.Function = (DWORD_PTR)replacement;
            VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, protection, &protection);
            return previous;
        }
    }
    return NULL;
}

ImportReplaced::ImportReplaced(const char* dll, const char* function, void* replacement)
    : dll_(dll), function_(function), real_(ReplaceImport(dll, function, replacement))
{
}

ImportReplaced::~ImportReplaced()
{
    if (real_)
        (void)ReplaceImport(dll_, function_, real_);  // it was imported a moment ago
}

namespace {
decltype(&CreateFileA) RealCreateFileA;

HANDLE WINAPI CreateFileRespectingReadOnly(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile)
{
    const DWORD writing = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
    DWORD attributes = GetFileAttributesA(name);
    // CREATE_NEW over any existing file fails as it does anyway (ERROR_FILE_EXISTS).
    if ((access & writing) && disposition != CREATE_NEW && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
}
}  // namespace

ReadOnlyFilesEnforced::ReadOnlyFilesEnforced()
    : createFile_("kernel32.dll", "CreateFileA", (void*)&CreateFileRespectingReadOnly)
{
    RealCreateFileA = (decltype(RealCreateFileA))createFile_.Real();
}
