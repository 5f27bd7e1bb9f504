// Extraction of the bundle's members into the installed files, each checked by the CRC-32 of
// the file as read back from the disk.
#pragma once
#include <stddef.h>

struct ManifestEntry;

// plans: each entry's plan from the journal (journal.h), in list order, which makes each
// file's name free: the file is then created, never opened. Without them every file is
// written where it stands and its folders are made on the way. workers: the threads
// that write the files at once; 0 for one for each processor with plans, and without them
// none: the calling thread then writes one file after the other, since nothing would undo the
// files written ahead of an entry that fails.
[[nodiscard]] int ExtractBundle(ManifestEntry** list, const unsigned char* bundle, int length,
                                const int* plans = nullptr, int workers = 0);
// Writes a member's content into targetName (created, or truncated if it exists); 0 when the
// file could not be written whole. The member is read as zlib's gzip reader reads a file:
// gzip members one after another, then bytes that begin no further member ignored; bytes
// that begin with no gzip member at all are copied as they stand.
[[nodiscard]] int InflateMember(const unsigned char* member, unsigned length, const char* targetName);
// The CRC-32 of the file's whole content; 0 when the file cannot be opened or read.
[[nodiscard]] int FileCrc32(const char* name, unsigned* crc);
void DirectoryOfPath(char* path);  // cuts path in place after its last backslash or colon
// The manifest path without its "." folders, in which two entries can name one file; compared
// without regard to letter case, as Windows names files.
void PlainPath(const char* path, char* plain, size_t size);
