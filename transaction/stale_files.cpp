#include "stale_files.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/install_names.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/trace.h"
#include "common/whole_file.h"
#include "plan.h"
#include "payload/manifest.h"
#include "payload/manifest_copy.h"
#include "payload/member_file.h"

namespace {
// Far beyond the manifest of any payload that fits in the installer; a larger copy is none of ours.
const DWORD LargestManifest = 64u << 20;

// The files planned for removal, until they are moved aside.
struct Removal {
    char* path;  // as the earlier manifest names it
    int plan;
    unsigned crc;  // what it held as installed
};
Removal* Removals;
size_t RemovalCount;

void ForgetRemovals()
{
    for (size_t i = 0; i < RemovalCount; i++)
        free(Removals[i].path);
    free(Removals);
    Removals = NULL;
    RemovalCount = 0;
}

// The manifest copy's text (malloc'ed, *length bytes); null when there is none to go by
// (traced). It decides what an elevated run deletes: only a copy that is provably the
// installation's own (manifest_copy.h) is read.
char* ReadEarlierManifest(int* length)
{
    if (LookAtPath(ManifestCopyName) == PATH_ABSENT) {
        Trace("No earlier manifest: no files removed\n");
        return NULL;
    }
    const char* why = NULL;
    HANDLE file = OpenOwnManifestCopy(ManifestCopyName, &why);
    DWORD size = 0;
    char* text = file != INVALID_HANDLE_VALUE ? ReadWholeOpenFile(file, LargestManifest, &size) : NULL;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (why)
        Trace("Cant trust the earlier manifest, %s: no files removed\n", why);
    else if (!text)
        Trace("Cant read the earlier manifest: no files removed\n");
    *length = (int)size;
    return text;
}

int ComparePaths(const void* a, const void* b)
{
    return lstrcmpiA(*(const char* const*)a, *(const char* const*)b);
}

// A table of plain paths, sorted for lookups: the new payload's, or the folders to remove.
struct PathTable {
    char** paths;
    size_t count;
    size_t capacity;
};

bool AddPath(PathTable* table, const char* path)
{
    if (table->count == table->capacity) {
        size_t capacity = table->capacity ? table->capacity * 2 : 64;
        char** grown = (char**)realloc(table->paths, capacity * sizeof *grown);
        if (!grown)
            return false;
        table->paths = grown;
        table->capacity = capacity;
    }
    size_t length = strlen(path) + 1;
    char* copy = (char*)malloc(length);
    if (!copy)
        return false;
    memcpy(copy, path, length);
    table->paths[table->count++] = copy;
    return true;
}

void FreeTable(PathTable* table)
{
    for (size_t i = 0; i < table->count; i++)
        free(table->paths[i]);
    free(table->paths);
}

bool Contains(const PathTable* table, const char* path)
{
    return table->count > 0 && bsearch(&path, table->paths, table->count, sizeof *table->paths, ComparePaths);
}

// Whether the plain path is one the installer writes itself, or lies in its rollback folder.
bool IsInstallersOwn(const char* plain)
{
    size_t length = sizeof RollbackFolderName - 1;
    return lstrcmpiA(plain, ManifestCopyName) == 0 ||
           (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, plain, (int)length, RollbackFolderName, (int)length) ==
                CSTR_EQUAL &&
            (plain[length] == '\0' || plain[length] == '\\'));
}

// Whether path, spelled out in full (8.3 short names, as README~1.TXT, resolved), is one of
// the new payload's files: another spelling of a file this run writes is never removed.
bool NamesAPayloadFile(const char* path, const PathTable* payload)
{
    char full[MAX_PATH];
    DWORD length = GetLongPathNameA(path, full, sizeof full);
    if (length == 0 || length >= sizeof full)
        return false;
    char plain[MAX_PATH];
    PlainPath(full, plain, sizeof plain);
    return IsInstallersOwn(plain) || Contains(payload, plain);
}

bool StillAsInstalled(const char* path, unsigned crc, unsigned char* buffer)
{
    unsigned found = 0;
    return ReadFileCrc(path, buffer, &found) == FILE_VERIFIED && found == crc;
}

// Adds every folder of the plain path to folders.
bool AddFolders(PathTable* folders, const char* plain)
{
    char folder[MAX_PATH];
    size_t length = strlen(plain);
    if (length >= sizeof folder)
        return false;
    memcpy(folder, plain, length + 1);
    for (;;) {
        DirectoryOfPath(folder);
        size_t cut = strlen(folder);
        if (cut == 0)
            return true;
        folder[cut - 1] = '\0';  // without its backslash
        if (!AddPath(folders, folder))
            return false;
    }
}

int Depth(const char* path)
{
    int depth = 0;
    for (const char* c = path; *c != '\0'; c = CharNextA(c))
        depth += *c == '\\';
    return depth;
}

int DeepestFirst(const void* a, const void* b)
{
    const char* first = *(const char* const*)a;
    const char* second = *(const char* const*)b;
    int deeper = Depth(second) - Depth(first);
    return deeper != 0 ? deeper : lstrcmpiA(first, second);
}

// The folders of the removed files, each once, deepest first: removed at the end when empty.
void PlanFolders(PathTable* folders)
{
    qsort(folders->paths, folders->count, sizeof *folders->paths, DeepestFirst);
    for (size_t i = 0; i < folders->count; i++)
        if (i == 0 || lstrcmpiA(folders->paths[i - 1], folders->paths[i]) != 0)
            PlanEarlierFolder(folders->paths[i]);
}

bool AddRemoval(const char* path, int plan, unsigned crc)
{
    Removal* grown = (Removal*)realloc(Removals, (RemovalCount + 1) * sizeof *Removals);
    size_t length = strlen(path) + 1;
    char* copy = (char*)malloc(length);
    if (grown)
        Removals = grown;
    if (!grown || !copy) {
        free(copy);
        return false;
    }
    memcpy(copy, path, length);
    Removals[RemovalCount++] = {copy, plan, crc};
    return true;
}

// Plans the removal of each earlier file that the new payload (payload, sorted) lacks.
bool PlanRemovals(ManifestEntry* const* earlier, const PathTable* payload, unsigned char* buffer)
{
    PathTable folders = {NULL, 0, 0};
    bool planned = true;
    for (ManifestEntry* const* entry = earlier; planned && *entry; entry++) {
        char plain[MAX_PATH];
        PlainPath((*entry)->path, plain, sizeof plain);
        if (plain[0] == '\0' || IsInstallersOwn(plain) || Contains(payload, plain) ||
            LookAtPath((*entry)->path) == PATH_ABSENT || NamesAPayloadFile((*entry)->path, payload))
            continue;
        if (!StillAsInstalled((*entry)->path, (*entry)->crc, buffer)) {
            Trace("Keeping %s: changed since it was installed\n", (*entry)->path);
            continue;
        }
        int plan = PlanRemoval((*entry)->path);
        if (plan == PLAN_KEEP) {
            Trace("Keeping %s: it cannot be removed\n", (*entry)->path);
            continue;
        }
        planned = AddRemoval((*entry)->path, plan, (*entry)->crc) && AddFolders(&folders, plain);
    }
    if (planned)
        PlanFolders(&folders);
    FreeTable(&folders);
    return planned;
}
}  // namespace

int PlanStaleFiles(ManifestEntry* const* list, bool freshDirectory)
{
    ForgetRemovals();
    if (freshDirectory)
        return 1;
    int length = 0;
    char* text = ReadEarlierManifest(&length);
    if (!text)
        return 1;
    int count = 0;
    bool whole = false;
    ManifestEntry** earlier = ReadManifestEntries(text, length, &count, &whole);
    free(text);
    if (!earlier || !whole) {
        if (earlier)
            Trace("The earlier manifest cannot be parsed: no files removed\n");
        FreeManifest(earlier);
        return earlier != NULL;
    }
    PathTable payload = {NULL, 0, 0};
    bool planned = true;
    for (ManifestEntry* const* entry = list; planned && *entry; entry++) {
        char plain[MAX_PATH];
        PlainPath((*entry)->path, plain, sizeof plain);
        planned = AddPath(&payload, plain);
    }
    unsigned char* buffer = planned ? (unsigned char*)malloc(MEMBER_BUFFER) : NULL;
    if (buffer) {
        qsort(payload.paths, payload.count, sizeof *payload.paths, ComparePaths);
        planned = PlanRemovals(earlier, &payload, buffer);
    }
    free(buffer);
    FreeTable(&payload);
    FreeManifest(earlier);
    return planned && buffer;
}

int RemoveStaleFiles(bool everyFile)
{
    unsigned char* buffer = (unsigned char*)malloc(MEMBER_BUFFER);
    bool removed = true;
    for (size_t i = 0; removed && i < RemovalCount; i++) {
        const Removal& removal = Removals[i];
        char aside[MAX_PATH];
        if (!PrepareFile(removal.path, removal.plan)) {
            Trace(everyFile ? "Cant move aside %s\n" : "Cant move aside %s: kept\n", removal.path);
            removed = !everyFile;
            continue;
        }
        // Looked at when planned, but changed since, it would be deleted with the old files: what
        // counts is what was moved aside, where nobody else may change it.
        if (buffer && AsideOfPlan(removal.plan, aside, sizeof aside) &&
            StillAsInstalled(aside, removal.crc, buffer)) {
            Trace("Removing %s\n", removal.path);
            continue;
        }
        removed = PutBackFile(removal.path, removal.plan);
        Trace(removed ? "Keeping %s: changed since it was installed\n" : "Cant put back %s\n", removal.path);
    }
    free(buffer);
    ForgetRemovals();
    return removed;
}
