#include "dll_search.h"

#include "common/paths.h"
#include "common/system_function.h"

namespace {
// DLLs that the system loads later on the program's behalf to draw its windows, some of them
// from the application folder on systems (and under Wine) where the search order is still the
// old one. Loaded early from the system directory, later loads find them in memory.
const char* const Preloaded[] = {"uxtheme.dll", "msimg32.dll"};
const char CommonControls[] = "comctl32.dll";
}  // namespace

HMODULE LoadSystemLibrary(const char* name)
{
    char directory[MAX_PATH];
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory)
        return NULL;
    if (!JoinPath(path, sizeof path, directory, "\\") || !JoinPath(path, sizeof path, path, name))
        return NULL;
    return LoadLibraryA(path);
}

HMODULE LoadCommonControls()
{
    // Version 6 lives in the side-by-side store, and only the process's activation context
    // (from the manifest's dependency) maps the bare name there: a full path would bypass
    // that mapping. Without one, a bare name would be looked for beside the program first, so
    // the system directory's version 5 is loaded by its full path instead.
    ACTCTX_SECTION_KEYED_DATA redirection = {};
    redirection.cbSize = sizeof redirection;
    if (FindActCtxSectionStringA(0, NULL, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, CommonControls, &redirection))
        return LoadLibraryA(CommonControls);
    return LoadSystemLibrary(CommonControls);
}

void RestrictDllSearch()
{
    // Both are looked up: XP lacks the first, un-updated Vista and 7 too; XP before SP1 the second.
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    typedef BOOL(WINAPI * SetDllDirectoryFunction)(LPCSTR);
    SetDefaultDllDirectoriesFunction setDefault =
        SystemFunction<SetDefaultDllDirectoriesFunction>("kernel32.dll", "SetDefaultDllDirectories");
    if (setDefault)
        setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    SetDllDirectoryFunction setDirectory = SystemFunction<SetDllDirectoryFunction>("kernel32.dll", "SetDllDirectoryA");
    if (setDirectory)
        setDirectory("");
}

void PreloadWindowLibraries()
{
    for (const char* name : Preloaded)
        (void)LoadSystemLibrary(name);  // kept loaded for the process; one that is absent is not needed
}
