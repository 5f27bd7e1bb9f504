#include "payload_resources.h"

#include <windows.h>

#include "support/temp_dir.h"

#include "resources/resource.h"

namespace {
BOOL CALLBACK FirstLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found)
{
    *(WORD*)found = language;
    return FALSE;
}

// The language the installer's resource carries, so that the update replaces it.
WORD ResourceLanguage(const std::string& exe, int id)
{
    WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    HMODULE module = LoadLibraryExA(exe.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (module) {
        EnumResourceLanguagesA(module, (LPCSTR)RT_RCDATA, MAKEINTRESOURCEA(id), FirstLanguage, (LONG_PTR)&language);
        FreeLibrary(module);
    }
    return language;
}

bool Replace(HANDLE update, const std::string& installer, int id, const std::string& data)
{
    return UpdateResourceA(update, (LPCSTR)RT_RCDATA, MAKEINTRESOURCEA(id), ResourceLanguage(installer, id),
                           data.empty() ? NULL : (void*)data.data(), (DWORD)data.size()) != FALSE;
}
}  // namespace

bool CopyInstallerWithPayload(const std::string& installer, const std::string& copy, const std::string& manifest,
                              const std::string& bundle)
{
    if (!CopyFileA(installer.c_str(), copy.c_str(), FALSE))
        return false;
    HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
    if (!update)
        return false;
    bool replaced = Replace(update, installer, IDR_PAYLOAD_MANIFEST, manifest) &&
                    Replace(update, installer, IDR_PAYLOAD_BUNDLE, bundle);
    return EndUpdateResourceA(update, !replaced) && replaced;
}

namespace {
// The file offset of rva in image, 0 when no section holds it.
size_t FileOffset(const std::string& image, const IMAGE_NT_HEADERS* headers, DWORD rva)
{
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; i++, section++)
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->SizeOfRawData)
            return section->PointerToRawData + (rva - section->VirtualAddress);
    (void)image;
    return 0;
}

// The entries of the resource directory at offset (within the resource section at base).
IMAGE_RESOURCE_DIRECTORY_ENTRY* DirectoryEntries(std::string& image, size_t base, size_t offset, WORD* count)
{
    IMAGE_RESOURCE_DIRECTORY* directory = (IMAGE_RESOURCE_DIRECTORY*)&image[base + offset];
    *count = directory->NumberOfNamedEntries + directory->NumberOfIdEntries;
    return (IMAGE_RESOURCE_DIRECTORY_ENTRY*)(directory + 1);
}
}  // namespace

bool CopyInstallerWithout(const std::string& installer, const std::string& copy, const std::vector<int>& ids)
{
    std::string image;
    if (!ReadFileBytes(installer, &image) || image.size() < sizeof(IMAGE_DOS_HEADER))
        return false;
    const IMAGE_NT_HEADERS* headers = (const IMAGE_NT_HEADERS*)&image[((IMAGE_DOS_HEADER*)&image[0])->e_lfanew];
    size_t base = FileOffset(image, headers,
                             headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress);
    if (base == 0)
        return false;
    WORD types = 0;
    IMAGE_RESOURCE_DIRECTORY_ENTRY* type = DirectoryEntries(image, base, 0, &types);
    size_t renumbered = 0;
    for (WORD t = 0; t < types; t++, type++) {
        if (type->NameIsString || type->Id != (WORD)(ULONG_PTR)RT_RCDATA || !type->DataIsDirectory)
            continue;
        WORD count = 0;
        IMAGE_RESOURCE_DIRECTORY_ENTRY* id = DirectoryEntries(image, base, type->OffsetToDirectory, &count);
        // 100 on: past the payload's ids, so that their order, which the directory keeps, stays.
        for (WORD i = 0; i < count; i++, id++)
            for (int wanted : ids)
                if (!id->NameIsString && id->Id == wanted) {
                    id->Id += 100;
                    renumbered++;
                }
    }
    return renumbered == ids.size() && WriteFileBytes(copy, image);
}
