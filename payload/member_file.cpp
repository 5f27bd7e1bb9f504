#include "member_file.h"

#include <windows.h>
#include <zlib.h>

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

// Inflates gzip members one after another. Like zlib's gzip reader, it drops the output of
// the step that meets damaged data, so that a damaged trailer, too, leaves the file short.
bool InflateMembers(HANDLE file, const unsigned char* data, unsigned length, const MemberWork& work)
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
        Consumed(work, length - stream.avail_in);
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

// The CRC-32 of the file's whole content from its start; false when it cannot be read.
bool ReadBackCrc(HANDLE file, unsigned char* buffer, unsigned* crc)
{
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    uLong value = crc32(0L, Z_NULL, 0);
    DWORD count = 0;
    BOOL read;
    while ((read = ReadFile(file, buffer, MEMBER_BUFFER, &count, NULL)) && count > 0)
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
    unsigned found = 0;
    bool verified = !Stopped(work) && ReadBackCrc(file, work.buffer, &found) && found == crc;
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
    bool read = ReadBackCrc(file, buffer, crc);
    CloseHandle(file);
    return read ? FILE_VERIFIED : FILE_BAD_CRC;
}
