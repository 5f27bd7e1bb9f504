#include "member_file.h"

#include <windows.h>
#include <stdlib.h>
#include <zlib.h>

#include "libdeflate.h"

namespace {
// Files are shared as the C runtime's streams share them.
const DWORD ShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool BeginsGzipMember(const unsigned char* data, unsigned length)
{
    return length > 1 && data[0] == 0x1f && data[1] == 0x8b;
}

// False when the file takes fewer bytes than given (a full disk, a write error).
bool WriteAll(HANDLE file, const void* data, DWORD length)
{
    DWORD written = 0;
    return WriteFile(file, data, length, &written, NULL) && written == length;
}

bool Stopped(const MemberWork& work)
{
    return work.stop && *work.stop;
}

void Consumed(const MemberWork& work, unsigned bytes)
{
    if (work.consumed)
        InterlockedExchange((long*)work.consumed, (long)bytes);
}

bool CopyStored(HANDLE file, const unsigned char* data, unsigned length, const MemberWork& work)
{
    for (unsigned done = 0; done < length;) {
        if (Stopped(work))
            return false;
        DWORD piece = length - done < (unsigned)MEMBER_BUFFER ? length - done : (unsigned)MEMBER_BUFFER;
        if (!WriteAll(file, data + done, piece))
            return false;
        done += piece;
        Consumed(work, done);
    }
    return true;
}

// Streams gzip members one after another through the thread's buffer; done: the bytes of the
// whole member consumed before data, for the progress. Like zlib's gzip reader, it drops the
// output of the step that meets damaged data, so that a damaged trailer, too, leaves the file
// short.
bool StreamMembers(HANDLE file, const unsigned char* data, unsigned length, unsigned done, const MemberWork& work)
{
    z_stream stream = {};
    stream.next_in = (Bytef*)data;  // zlib's interface is not const; it only reads
    stream.avail_in = length;
    if (inflateInit2(&stream, 15 + 16) != Z_OK)  // 16: the gzip wrapper, checked
        return false;
    bool whole = false;
    while (!Stopped(work)) {
        stream.next_out = work.buffer;
        stream.avail_out = MEMBER_BUFFER;
        int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
        if (!WriteAll(file, work.buffer, MEMBER_BUFFER - stream.avail_out))
            break;
        Consumed(work, done + length - stream.avail_in);
        if (status == Z_STREAM_END) {
            whole = !BeginsGzipMember(stream.next_in, stream.avail_in);
            if (whole)
                break;  // the end, or bytes that begin no member: ignored
            inflateReset(&stream);
        } else if (stream.avail_out != 0) {
            break;  // room left over: the input ended inside a member
        }
    }
    inflateEnd(&stream);
    return whole;
}

// Whether the gzip member at data can be inflated whole into an output of size bytes: room
// for it is had, and its header asks for no check that libdeflate skips (zlib's reader checks
// a header's CRC, libdeflate's does not).
bool FitsWhole(const unsigned char* data, unsigned length, long long size, WholeInflation* whole)
{
    const unsigned char HeaderCrcFlag = 0x02;
    if (!whole || !whole->decompressor || size < 0 || size > WHOLE_MEMBER_LIMIT || length < 4 ||
        (data[3] & HeaderCrcFlag))
        return false;
    if (size <= whole->capacity)
        return true;
    // Grown once to what the largest member needs, then kept: allocating the pages anew for
    // every member costs the system more than the inflation.
    unsigned capacity = (unsigned)size < MEMBER_BUFFER ? (unsigned)MEMBER_BUFFER : (unsigned)size;
    free(whole->output);
    whole->output = (unsigned char*)malloc(capacity);
    whole->capacity = whole->output ? capacity : 0;
    return whole->output != NULL;
}

// Inflates gzip members one after another, each whole where it fits (libdeflate, twice as fast
// as zlib's stream); the first that does not fit, or that libdeflate refuses (damaged,
// truncated, its output larger than listed), and the members after it stream through zlib
// instead, which reads them exactly as before: a member libdeflate accepts is one whose output
// matches its own CRC and length, as zlib's would.
bool InflateMembers(HANDLE file, const unsigned char* data, unsigned length, const MemberWork& work)
{
    unsigned done = 0;
    long long size = work.size;  // the first member's; after it, what is left of the buffer
    while (!Stopped(work) && FitsWhole(data + done, length - done, size, work.whole)) {
        size_t in = 0, out = 0;
        if (libdeflate_gzip_decompress_ex(work.whole->decompressor, data + done, length - done, work.whole->output,
                                          work.whole->capacity, &in, &out) != LIBDEFLATE_SUCCESS)
            break;
        if (!WriteAll(file, work.whole->output, (DWORD)out))
            return false;
        done += (unsigned)in;
        Consumed(work, done);
        if (!BeginsGzipMember(data + done, length - done))
            return true;  // the end, or bytes that begin no member: ignored
        size = work.whole->capacity;
    }
    return !Stopped(work) && StreamMembers(file, data + done, length - done, done, work);
}

// The CRC-32 of the file's whole content from its start, read in pieces of size bytes; false
// when it cannot be read.
bool ReadBackCrc(HANDLE file, unsigned char* buffer, DWORD size, unsigned* crc)
{
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    uLong value = crc32(0L, Z_NULL, 0);
    DWORD count = 0;
    BOOL read;
    while ((read = ReadFile(file, buffer, size, &count, NULL)) && count > 0)
        value = crc32(value, buffer, count);
    *crc = (unsigned)value;
    return read != 0;
}
}  // namespace

FileOutcome WriteMemberFile(const unsigned char* member, unsigned length, const char* target, unsigned crc,
                            const MemberWork& work, bool* whole)
{
    if (whole)
        *whole = false;
    // Read back through the handle it was written with: one opening of the file, not two,
    // each of which a file system filter (an antivirus) would look at.
    // A new name is created, never opened: a link put there would lead the data elsewhere. A file
    // that cannot be written (read-only, in use, one there already) fails, whatever it holds.
    HANDLE file = CreateFileA(target, GENERIC_READ | GENERIC_WRITE, ShareReadWrite, NULL,
                              work.newName ? CREATE_NEW : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | (work.newName ? FILE_FLAG_OPEN_REPARSE_POINT : 0), NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FILE_NOT_OPENED;
    // A member that does not inflate, or a file that cannot be written whole, leaves the file
    // short: the CRC read back decides, as it does for every file.
    bool written = BeginsGzipMember(member, length) ? InflateMembers(file, member, length, work)
                                                    : CopyStored(file, member, length, work);
    if (whole)
        *whole = written;
    // Read back in as few pieces as the largest buffer at hand allows.
    WholeInflation* large = work.whole && work.whole->capacity > MEMBER_BUFFER ? work.whole : NULL;
    unsigned found = 0;
    bool verified = !Stopped(work) &&
                    ReadBackCrc(file, large ? large->output : work.buffer, large ? large->capacity : (DWORD)MEMBER_BUFFER, &found) &&
                    found == crc;
    // Where the run replaces files, the new data must be on the disk before the journal commits
    // it and the old files go; a flush that fails is a close that fails.
    bool flushed = !work.reachDisk || FlushFileBuffers(file);
    // The last of the data may reach the disk only now (a network drive, say).
    bool closed = CloseHandle(file) != 0 && flushed;
    if (Stopped(work))
        return FILE_GIVEN_UP;
    if (!verified)
        return FILE_BAD_CRC;
    return closed ? FILE_VERIFIED : FILE_NOT_CLOSED;
}

FileOutcome ReadFileCrc(const char* name, unsigned char* buffer, unsigned* crc)
{
    HANDLE file = CreateFileA(name, GENERIC_READ, ShareReadWrite, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FILE_NOT_OPENED;
    bool read = ReadBackCrc(file, buffer, MEMBER_BUFFER, crc);
    CloseHandle(file);
    return read ? FILE_VERIFIED : FILE_BAD_CRC;
}

void StartWholeInflation(WholeInflation* whole)
{
    whole->decompressor = libdeflate_alloc_decompressor();
    whole->output = NULL;
    whole->capacity = 0;
}

void EndWholeInflation(WholeInflation* whole)
{
    libdeflate_free_decompressor(whole->decompressor);
    free(whole->output);
    whole->decompressor = NULL;
    whole->output = NULL;
    whole->capacity = 0;
}
