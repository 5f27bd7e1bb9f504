// The payload manifest: its text format, the parser and the list it yields.
// Plain C runtime only: this module also builds natively for fuzzing.
#pragma once

struct ManifestEntry {
    char* path;      // exactly as between the delimiters, owned
    int size;        // installed length in bytes
    int packedSize;  // length of the file's gzip member in the bundle
    unsigned flags;  // carried, read by nothing in the installer
    unsigned crc;    // CRC-32 of the installed content
};

enum {
    MANIFEST_LINE_BUFFER = 460,  // a line, its appended LF and the terminator
    MANIFEST_GROWTH = 20         // list capacity grows in steps of this many slots
};

// Starting form (text not null): set the reader on text[0..length) and empty line.
// Reading form (text null): read the next line into line (MANIFEST_LINE_BUFFER bytes); 0 when none.
[[nodiscard]] int ReadManifestLine(char* line, int length, const char* text);

// Returns a null-terminated array of entries, or null when memory ran out.
[[nodiscard]] ManifestEntry** ParseManifest(const char* text, int length);
// The same without the trace line, for looking at the payload before installing it, or at the
// manifest of an earlier installation. *whole (may be null) tells whether every line was an
// entry, a comment or blank: the parse ends at the first that is not.
[[nodiscard]] ManifestEntry** ReadManifestEntries(const char* text, int length, int* count, bool* whole = nullptr);
void FreeManifest(ManifestEntry** list);

// The listed files' sizes summed and rounded up to whole KiB (a size below 0 counts as 0),
// at most 0xFFFFFFFF: what the uninstall entry shows as the installation's size.
[[nodiscard]] unsigned InstalledSizeKiB(ManifestEntry* const* list);
