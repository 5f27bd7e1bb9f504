// One member of the bundle into its file, checked by the CRC-32 of the file as read back from
// the disk. Threads apart may write files apart at once, each with buffers of its own.
#pragma once

enum {
    MEMBER_BUFFER = 65536,
    // The largest output inflated whole, in one pass into memory: above it, a member streams
    // through MEMBER_BUFFER. It bounds what each thread holds, whatever the payload's files.
    WHOLE_MEMBER_LIMIT = 4 << 20
};

// A thread's means to inflate members whole: libdeflate's decompressor, and an output buffer
// that grows to the largest member the thread has met, up to WHOLE_MEMBER_LIMIT. Members that
// do not fit, or that it refuses, are inflated by zlib's stream instead, exactly as before.
struct WholeInflation {
    struct libdeflate_decompressor* decompressor;  // null: none could be had
    unsigned char* output;
    unsigned capacity;
};
void StartWholeInflation(WholeInflation* whole);  // never fails: without memory, members stream
void EndWholeInflation(WholeInflation* whole);

// What one thread brings to the work: its buffers, and two words it shares with the thread
// that waits for it (either may be null).
struct MemberWork {
    unsigned char* buffer;     // MEMBER_BUFFER bytes
    volatile long* consumed;   // receives the member bytes inflated so far, for the progress bar
    volatile const long* stop; // non-zero: the extraction has failed elsewhere, give up early
    bool reachDisk;            // the data must reach the disk before the file counts as written
    bool newName;              // the name must be free: what stands there, a link above all, is never opened
    WholeInflation* whole;     // null: every member streams through buffer
    int size;                  // the size the manifest lists for the file: the output to make room for
};

enum FileOutcome {
    FILE_VERIFIED,     // read back with the listed CRC
    FILE_NOT_OPENED,   // could not be created, or opened to be read
    FILE_BAD_CRC,      // read back with another CRC, or not read back whole
    FILE_NOT_CLOSED,   // read back right, but its last close failed: it may not stay so
    FILE_GIVEN_UP      // stopped halfway (MemberWork::stop)
};

// Creates target (or truncates it, unless MemberWork::newName), writes the member's content
// into it and reads it back through the same handle; FILE_NOT_OPENED when it cannot be created.
// The member is read as zlib's gzip reader reads a file: gzip members
// one after another, then bytes that begin no further member ignored; bytes that begin with
// no gzip member at all are copied as they stand. *whole (may be null) tells whether the
// member's data went in whole.
FileOutcome WriteMemberFile(const unsigned char* member, unsigned length, const char* target, unsigned crc,
                            const MemberWork& work, bool* whole);
// The CRC-32 of the named file's whole content into *crc: FILE_VERIFIED, FILE_NOT_OPENED, or
// FILE_BAD_CRC when it cannot be read to its end.
FileOutcome ReadFileCrc(const char* name, unsigned char* buffer, unsigned* crc);
