#include "disk_space.h"

#include <windows.h>
#include <string.h>

#include "common/paths.h"
#include "common/system_function.h"
#include "payload/manifest.h"
#include "payload/resource.h"

namespace {
// NTFS's cluster on every drive it formats up to 16 TB, for a drive that does not tell its own.
const unsigned long long DefaultCluster = 4096;

typedef BOOL(WINAPI* GetDiskFreeSpaceExFunction)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* GetVolumePathNameFunction)(LPCSTR, LPSTR, DWORD);

unsigned long long InClusters(unsigned long long bytes, unsigned long long cluster)
{
    return (bytes + cluster - 1) / cluster * cluster;
}

// The root of dir's volume ("C:\", "\\server\share\", or a folder a volume is mounted on).
int VolumeRoot(const char* dir, char* root, size_t size)
{
    // Windows 2000 and later know mounted folders; before, a volume is a drive or a share.
    GetVolumePathNameFunction volumePathName =
        SystemFunction<GetVolumePathNameFunction>("kernel32.dll", "GetVolumePathNameA");
    if (volumePathName && volumePathName(dir, root, (DWORD)size))
        return AppendBackslash(root, size);
    int length = RootLength(dir);
    if (length == 0 || !CopyPath(root, size, dir))
        return 0;
    root[length] = '\0';
    return 1;
}

// The nearest folder of dir that exists, for the free space, which only existing folders tell.
int ExistingFolderOf(const char* dir, char* folder, size_t size)
{
    if (!CopyPath(folder, size, dir))
        return 0;
    for (;;) {
        DWORD attributes = GetFileAttributesA(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return 1;
        if (!CutToParentFolder(folder))
            return 0;
    }
}

// The journal's size for this payload: a header, a record of each file and of each folder.
unsigned long long JournalBytes(ManifestEntry* const* list)
{
    unsigned long long bytes = 64 + MAX_PATH;
    for (ManifestEntry* const* slot = list; slot && *slot; slot++)
        bytes += 2 * (strlen((*slot)->path) + 16);  // the file's record, and at most one folder's
    return bytes;
}

unsigned long long PayloadBytes(unsigned long long cluster)
{
    int size = 0;
    const unsigned char* text = LoadPayloadResource(RESOURCE_MANIFEST, &size);
    int count = 0;
    ManifestEntry** list = ReadManifestEntries((const char*)text, size, &count);
    unsigned long long bytes = InClusters((unsigned)size, cluster) + InClusters(JournalBytes(list), cluster);
    for (ManifestEntry** slot = list; slot && *slot; slot++)
        if ((*slot)->size > 0)
            bytes += InClusters((unsigned)(*slot)->size, cluster);
    FreeManifest(list);
    return bytes;
}
}  // namespace

int EnoughDiskSpace(const char* dir, DiskSpace* space)
{
    space->needed = space->free = 0;
    char root[MAX_PATH];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    bool clustersKnown = VolumeRoot(dir, root, sizeof root) &&
                         GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
                         sectorsPerCluster * bytesPerSector != 0;
    unsigned long long cluster = clustersKnown ? (unsigned long long)sectorsPerCluster * bytesPerSector : DefaultCluster;
    // Where it exists it also knows drives over 2 GB and the account's quota; Windows 95
    // before OSR2 has only the free clusters.
    GetDiskFreeSpaceExFunction diskFreeSpace =
        SystemFunction<GetDiskFreeSpaceExFunction>("kernel32.dll", "GetDiskFreeSpaceExA");
    char folder[MAX_PATH];
    ULARGE_INTEGER available, total, totalFree;
    if (diskFreeSpace && ExistingFolderOf(dir, folder, sizeof folder) &&
        diskFreeSpace(folder, &available, &total, &totalFree))
        space->free = available.QuadPart;
    else if (clustersKnown)
        space->free = (unsigned long long)freeClusters * cluster;
    else
        return 1;  // the drive does not say
    space->needed = PayloadBytes(cluster);
    return space->free >= space->needed;
}

void FormatKilobytes(unsigned long long bytes, char* text, unsigned size)
{
    unsigned long long kib = (bytes + 1023) / 1024;
    char reversed[40];
    int count = 0;
    do {
        if (count % 4 == 3)
            reversed[count++] = ',';
        reversed[count++] = (char)('0' + kib % 10);
        kib /= 10;
    } while (kib != 0);
    const char unit[] = " KB";
    if (size < (unsigned)count + sizeof unit) {
        if (size > 0)
            text[0] = '\0';
        return;
    }
    for (int i = 0; i < count; i++)
        text[i] = reversed[count - 1 - i];
    memcpy(text + count, unit, sizeof unit);
}
