// Extraction of the bundle's members into the installed files, each checked by the CRC-32 of
// the file as read back from the disk.
#pragma once
#include <stddef.h>

struct ExtractionPlan;
struct ManifestEntry;

// plan: the transaction's (extraction_plan.h), which makes each file's name free: the file is
// then created, never opened. Without one every file is written where it stands and its
// folders are made on the way. workers: the threads that write the files at once; 0 for one
// for each processor with a plan, and without one none: the calling thread then writes one
// file after the other, since nothing would undo the files written ahead of an entry that fails.
[[nodiscard]] int ExtractBundle(ManifestEntry** list, const unsigned char* bundle, int length,
                                const ExtractionPlan* plan = nullptr, int workers = 0);
// Writes a member's content into targetName (created, or truncated if it exists); 0 when the
// file could not be written whole. The member is read as zlib's gzip reader reads a file:
// gzip members one after another, then bytes that begin no further member ignored; bytes
// that begin with no gzip member at all are copied as they stand.
[[nodiscard]] int InflateMember(const unsigned char* member, unsigned length, const char* targetName);
// The CRC-32 of the file's whole content; 0 when the file cannot be opened or read.
[[nodiscard]] int FileCrc32(const char* name, unsigned* crc);
