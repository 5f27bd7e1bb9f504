#include "bundle.h"

#include <windows.h>
#include <commctrl.h>
#include <zlib.h>

#include "common/directories.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "journal.h"
#include "manifest.h"
#include "resources/resource.h"

namespace {
// Inflation and the read-back take turns with this one buffer: memory stays the same
// whatever the size of a file.
unsigned char FileBuffer[65536];

// Files are shared as the C runtime's streams share them.
const DWORD ShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

void SetProgress(int percent)
{
    SendDlgItemMessageA(StatusDialog, IDC_PROGRESS, PBM_SETPOS, (WPARAM)percent, 0);
}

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

bool CopyStored(HANDLE file, const unsigned char* data, unsigned length)
{
    while (length > 0) {
        DWORD piece = length < sizeof FileBuffer ? length : sizeof FileBuffer;
        if (!WriteAll(file, data, piece))
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

// Inflates gzip members one after another. Like zlib's gzip reader, it drops the output of
// the step that meets damaged data, so that a damaged trailer, too, leaves the file short.
bool InflateMembers(HANDLE file, const unsigned char* data, unsigned length)
{
    z_stream stream = {};
    stream.next_in = (Bytef*)data;  // zlib's interface is not const; it only reads
    stream.avail_in = length;
    if (inflateInit2(&stream, 15 + 16) != Z_OK)  // 16: the gzip wrapper, checked
        return false;
    bool whole = false;
    for (;;) {
        stream.next_out = FileBuffer;
        stream.avail_out = sizeof FileBuffer;
        int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
        if (!WriteAll(file, FileBuffer, sizeof FileBuffer - stream.avail_out))
            break;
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

enum WriteOutcome { FILE_NOT_CREATED, FILE_NOT_CLOSED, FILE_CLOSED };

// Creates targetName (or truncates it) and writes the member's content into it; *whole tells
// whether all of the member's data went in.
WriteOutcome WriteMember(const unsigned char* member, unsigned length, const char* targetName, bool* whole)
{
    *whole = false;
    HANDLE file = CreateFileA(targetName, GENERIC_WRITE, ShareReadWrite, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FILE_NOT_CREATED;
    *whole = BeginsGzipMember(member, length) ? InflateMembers(file, member, length) : CopyStored(file, member, length);
    // The last of the data may reach the disk only now (a network drive, say).
    return CloseHandle(file) ? FILE_CLOSED : FILE_NOT_CLOSED;
}

void MakeFolderOf(const char* path)
{
    char directory[MAX_PATH];
    if (CopyPath(directory, sizeof directory, path)) {
        DirectoryOfPath(directory);
        // An existing directory is normal; one that cannot be made fails the file's CRC check.
        (void)MakeDirectory(directory);
    }
}

// One member from the bundle into its file; 0 when the extraction must stop.
int ExtractMember(const ManifestEntry* entry, const unsigned char* member, const int* plan)
{
    if (!plan)
        MakeFolderOf(entry->path);
    else if (!PrepareFile(entry->path, *plan))
        return 0;
    // A member that does not inflate, or a file that cannot be written whole, leaves the file
    // short or as it was: the CRC check below decides, as it does for every file. So it does
    // for a file that is kept as it stands.
    bool whole = false;
    WriteOutcome written = plan && *plan == PLAN_KEEP
                               ? FILE_CLOSED
                               : WriteMember(member, (unsigned)entry->packedSize, entry->path, &whole);
    unsigned crc = 0;
    if (!FileCrc32(entry->path, &crc) || crc != entry->crc) {
        Trace("Bad CRC\n");
        return 0;
    }
    // Its data is all there as read back, but the system could not say that it will stay.
    if (written == FILE_NOT_CLOSED) {
        Trace("Cant close file %s\n", entry->path);
        return 0;
    }
    return 1;
}
}  // namespace

int ExtractBundle(ManifestEntry** list, const unsigned char* bundle, int length, const int* plans)
{
    const unsigned char* cursor = bundle;
    int remaining = length > 0 ? length : 0;
    const int total = remaining;
    SetProgress(0);
    for (ManifestEntry** slot = list; slot && *slot; slot++) {
        const ManifestEntry* entry = *slot;
        Trace("Unzipping %s\n", entry->path);
        // The members must tile the bundle: an entry left when the bundle is used up, or a
        // member that would reach outside it, means that the two do not belong together.
        if (remaining == 0 || entry->packedSize < 0 || entry->packedSize > remaining) {
            Trace("ERROR: bundle out of sync\n");
            return 0;
        }
        if (!ExtractMember(entry, cursor, plans ? &plans[slot - list] : nullptr))
            return 0;
        cursor += entry->packedSize;
        remaining -= entry->packedSize;
        SetProgress((int)((double)(total - remaining) * 100.0 / total));
    }
    if (remaining == 0)
        return 1;
    Trace("ERROR: bundle out of sync\n");
    return 0;
}

int InflateMember(const unsigned char* member, unsigned length, const char* targetName)
{
    bool whole = false;
    return WriteMember(member, length, targetName, &whole) == FILE_CLOSED && whole;
}

int FileCrc32(const char* name, unsigned* crc)
{
    HANDLE file = CreateFileA(name, GENERIC_READ, ShareReadWrite, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        Trace("Cant open file %s\n", name);
        return 0;
    }
    uLong value = crc32(0L, Z_NULL, 0);
    DWORD count = 0;
    BOOL read;
    while ((read = ReadFile(file, FileBuffer, sizeof FileBuffer, &count, NULL)) && count > 0)
        value = crc32(value, FileBuffer, count);
    CloseHandle(file);
    *crc = (unsigned)value;
    return read != 0;
}

void DirectoryOfPath(char* path)
{
    // Walked character by character: the second byte of a double-byte character may be 0x5C.
    // The first character is never a separator that counts.
    char* cut = path;
    for (char* at = CharNextA(path); *at != '\0'; at = CharNextA(at))
        if (*at == '\\' || *at == ':')
            cut = at + 1;
    *cut = '\0';
}
