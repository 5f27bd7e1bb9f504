#include "manifest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/name_rules.h"
#include "common/trace.h"

namespace {
// The line reader's position; one manifest is read at a time.
const char* ReadPosition;
const char* ReadEnd;

const int MaxLineCharacters = MANIFEST_LINE_BUFFER - 2;  // room for the LF and the terminator
const int PathBuffer = 260;

// The entry format with the path's width bounded by its buffer. A path longer than the
// buffer stops the path conversion early; the closing delimiter is then not a quote, and
// the line counts as malformed.
const char EntryFormat[] = " %x %d %d %x %c%259[^'\"]%c";

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

ManifestEntry* NewEntry(const ManifestEntry& scanned, const char* path)
{
    size_t length = strlen(path);
    char* copy = (char*)malloc(length + 1);
    ManifestEntry* entry = (ManifestEntry*)malloc(sizeof *entry);
    if (!copy || !entry) {
        free(copy);
        free(entry);
        return NULL;
    }
    memcpy(copy, path, length + 1);
    *entry = scanned;
    entry->path = copy;
    return entry;
}

// 1: an entry was scanned into entry and path; 0: the line is not an entry.
int ScanEntryLine(const char* line, ManifestEntry* entry, char* path)
{
    char opening = 0;
    char closing = 0;
    int converted = sscanf(line, EntryFormat, &entry->flags, &entry->size, &entry->packedSize,
                           &entry->crc, &opening, path, &closing);
    return converted == 7 && (closing == '"' || closing == '\'') && IsPlainlySpelledPath(path, AnsiNameCodePage());
}
}  // namespace

// Returns 1 for a line, 0 at the end of the text, -1 for a line too long for the buffer
// (consumed whole, so that reading could go on after it).
int ReadManifestLine(char* line, int length, const char* text)
{
    if (text) {
        ReadPosition = text;
        ReadEnd = text + length;
        line[0] = '\0';
        return 1;
    }
    if (ReadPosition >= ReadEnd)
        return 0;
    int count = 0;
    int result = 1;
    while (ReadPosition < ReadEnd && !IsLineBreak(*ReadPosition)) {
        if (count < MaxLineCharacters)
            line[count++] = *ReadPosition;
        else
            result = -1;
        ReadPosition++;
    }
    line[count] = '\n';
    line[count + 1] = '\0';
    while (ReadPosition < ReadEnd && IsLineBreak(*ReadPosition))
        ReadPosition++;
    return result;
}

ManifestEntry** ReadManifestEntries(const char* text, int length, int* entries, bool* whole)
{
    char line[MANIFEST_LINE_BUFFER];
    if (!text || length < 0)
        length = 0;
    (void)ReadManifestLine(line, length, text ? text : "");  // the starting form always succeeds
    (void)ReadManifestLine(line, 0, NULL);  // the header: read and discarded, whatever it holds

    int capacity = MANIFEST_GROWTH;
    int count = 0;
    ManifestEntry** list = (ManifestEntry**)malloc(capacity * sizeof *list);
    if (!list)
        return NULL;
    bool ended = false;  // at the end of the text, rather than at a line that is no entry
    for (;;) {
        list[count] = NULL;
        ended = ReadPosition >= ReadEnd;
        if (ended)
            break;
        int read = ReadManifestLine(line, 0, NULL);
        if (read < 0)
            break;
        if (line[0] != '#' && line[0] != '\n') {
            ManifestEntry scanned = {};
            char path[PathBuffer];
            if (!ScanEntryLine(line, &scanned, path))
                break;
            ManifestEntry* entry = NewEntry(scanned, path);
            if (!entry) {
                FreeManifest(list);
                return NULL;
            }
            list[count++] = entry;
        }
        if (count == capacity) {
            ManifestEntry** grown = (ManifestEntry**)realloc(list, (capacity + MANIFEST_GROWTH) * sizeof *list);
            if (!grown) {
                // Every slot holds an entry: free the last one by hand so that the list
                // ends with a null slot again for FreeManifest.
                count--;
                free(list[count]->path);
                free(list[count]);
                list[count] = NULL;
                FreeManifest(list);
                return NULL;
            }
            list = grown;
            capacity += MANIFEST_GROWTH;
        }
    }
    *entries = count;
    if (whole)
        *whole = ended;
    return list;
}

ManifestEntry** ParseManifest(const char* text, int length)
{
    int count = 0;
    ManifestEntry** list = ReadManifestEntries(text, length, &count);
    if (list)
        Trace("Manifest has %d entries\n", count);
    return list;
}

void FreeManifest(ManifestEntry** list)
{
    if (!list)
        return;
    for (ManifestEntry** slot = list; *slot; slot++) {
        free((*slot)->path);
        free(*slot);
    }
    free(list);
}

unsigned InstalledSizeKiB(ManifestEntry* const* list)
{
    unsigned long long bytes = 0;
    for (ManifestEntry* const* slot = list; slot && *slot; slot++)
        if ((*slot)->size > 0)
            bytes += (unsigned)(*slot)->size;
    unsigned long long kib = (bytes + 1023) / 1024;
    return kib < 0xFFFFFFFFu ? (unsigned)kib : 0xFFFFFFFFu;
}
