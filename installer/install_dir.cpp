#include "install_dir.h"

#include <windows.h>
#include <string.h>

#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "payload/manifest.h"
#include "payload/resource.h"

namespace {
// What the installation itself appends to the directory, beyond its plain file names: the
// vendor installer's path, and the uninstall command with the quote before the directory.
const size_t VendorInstallerPathLength = sizeof DriverDirName + sizeof VendorInstallerName - 1;  // with a backslash
const size_t UninstallCommandLength = strlen("\"\" -uninstall") + sizeof CleanerProgram - 1;
// A replaced file's old copy in the rollback folder: a backslash and a number of 10 digits at most.
const size_t AsidePathLength = sizeof RollbackFolderName + 10;
const char* const FixedNames[] = {ApplicationName, ManifestCopyName, JournalFileName};
// Windows creates no directory whose path leaves no room for an 8.3 file name within MAX_PATH.
const size_t DirectoryPathLimit = MAX_PATH - 12;

struct PayloadPathLengths {
    size_t longestPath;       // of a file, relative to the installation directory
    size_t longestDirectory;  // of a folder the installation creates below it
};

PayloadPathLengths MeasurePayloadPaths()
{
    int size = 0;
    const unsigned char* text = LoadPayloadResource(RESOURCE_MANIFEST, &size);
    int count = 0;
    ManifestEntry** list = ReadManifestEntries((const char*)text, size, &count);
    PayloadPathLengths lengths = {0, 0};
    for (ManifestEntry** slot = list; slot && *slot; slot++) {
        const char* path = (*slot)->path;
        if (path[0] == '.' && path[1] == '\\')
            path += 2;
        size_t directory = 0;
        // By characters: a trailing byte of a double-byte character may equal a backslash.
        for (const char* c = path; *c != '\0'; c = CharNextA(c))
            if (*c == '\\')
                directory = (size_t)(c - path);
        size_t length = strlen(path);
        if (length > lengths.longestPath)
            lengths.longestPath = length;
        if (directory > lengths.longestDirectory)
            lengths.longestDirectory = directory;
    }
    FreeManifest(list);
    return lengths;
}
}  // namespace

int InstallDirFits(const char* dir)
{
    PayloadPathLengths payload = MeasurePayloadPaths();
    size_t longest = payload.longestPath;
    for (const char* name : FixedNames)
        if (strlen(name) > longest)
            longest = strlen(name);
    if (VendorInstallerPathLength > longest)
        longest = VendorInstallerPathLength;
    if (UninstallCommandLength > longest)
        longest = UninstallCommandLength;
    if (AsidePathLength > longest)
        longest = AsidePathLength;
    // The deepest folder reaches CreateDirectoryA with its backslash, and the limit counts it.
    size_t deepestFolder = strlen(dir) + (payload.longestDirectory ? payload.longestDirectory + 1 : 0);
    return strlen(dir) + longest < MAX_PATH && deepestFolder < DirectoryPathLimit;
}

int ReadInstallDir(const char* text)
{
    DWORD absolute = GetFullPathNameA(text[0] != '\0' ? text : "\\", MAX_PATH, InstallDir, NULL);
    if (absolute == 0 || absolute >= MAX_PATH)
        return 0;
    if (!AppendBackslash(InstallDir, MAX_PATH))
        return 0;
    return InstallDirFits(InstallDir);
}
