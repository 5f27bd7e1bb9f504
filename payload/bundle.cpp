// Extraction of the bundle's members into the installed files.
//
// Members do not depend on each other, so worker threads (one for each processor, up to
// MaxWorkers) write them at once, each taking the next entry of the list. The calling thread
// takes their results in list order: it alone writes the trace and moves the progress bar, so
// the trace lines, the bar's position after each member and the outcome are those of a walk
// from one member to the next. When an entry fails, the workers give up; the files of later
// entries that they had finished already are the journal's to remove.
#include "bundle.h"

#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>
#include <zlib.h>

#include "common/directories.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "extraction_plan.h"
#include "manifest.h"
#include "member_file.h"
#include "resources/resource.h"

namespace {
// Beyond this many the disk sets the pace, not the processors; each takes a bounded buffer.
const int MaxWorkers = 8;
// How often the bar moves within a long member.
const DWORD ProgressIntervalMs = 50;
// How many entries beyond the one it needs the calling thread waits for, when they are being
// extracted: the bar then moves a few small files at a time, still at least every ProgressIntervalMs.
const long WakeAhead = 8;

enum EntryResult : long {
    RESULT_PENDING,
    RESULT_VERIFIED,
    RESULT_NOT_MOVED,   // the old file could not be moved aside
    RESULT_NOT_OPENED,  // nor created, nor read back
    RESULT_BAD_CRC,
    RESULT_NOT_CLOSED,
    RESULT_GIVEN_UP  // the extraction had failed elsewhere
};

// What the calling thread and the workers share.
struct Extraction {
    ManifestEntry** list;
    const ExtractionPlan* plan;  // null: no transaction, and folders are made on the way
    const bool* repeated;        // with a plan: an earlier entry names the same file, which is this run's own
    const unsigned char* bundle;
    unsigned* offsets;        // where each entry's member starts
    long work;                // entries whose members tile the bundle: the ones to extract
    volatile long next;       // the entry the next free worker takes
    volatile long stop;       // set once the extraction has failed
    volatile long* results;   // an EntryResult for each entry
    volatile long* consumed;  // member bytes inflated so far, for each entry
    volatile long awaited;    // the entry whose result the calling thread waits for
    HANDLE resultReady;       // set by a worker when it has finished the awaited entry
};

// What a thread that extracts entries holds of its own.
struct Buffers {
    unsigned char* buffer;  // MEMBER_BUFFER bytes
    WholeInflation whole;
};

struct Worker {
    Extraction* extraction;
    Buffers buffers;
    HANDLE thread;
};

bool StartBuffers(Buffers* buffers)
{
    buffers->buffer = (unsigned char*)malloc(MEMBER_BUFFER);
    StartWholeInflation(&buffers->whole);
    return buffers->buffer != NULL;
}

void EndBuffers(Buffers* buffers)
{
    free(buffers->buffer);
    EndWholeInflation(&buffers->whole);
}

void MakeFolderOf(const char* path)
{
    char directory[MAX_PATH];
    if (CopyPath(directory, sizeof directory, path)) {
        DirectoryOfPath(directory);
        // An existing directory is normal; one that cannot be made fails the file's check.
        (void)MakeDirectory(directory);
    }
}

long ExtractEntry(Extraction* x, long index, Buffers* buffers)
{
    const ManifestEntry* entry = x->list[index];
    int plan = x->plan ? x->plan->plans[index] : PLAN_CREATE;
    if (!x->plan)
        MakeFolderOf(entry->path);
    else if (plan == PLAN_KEEP)
        return RESULT_NOT_OPENED;  // a folder stands at the file's place
    else if (!x->plan->prepare(entry->path, plan))
        return RESULT_NOT_MOVED;
    // With a plan, the name has been made free (but for a file named twice, whose second naming
    // finds the run's own): what stands there now was put there by someone else.
    MemberWork work = {buffers->buffer, &x->consumed[index], &x->stop, x->plan && x->plan->reachDisk,
                       x->plan && !x->repeated[index], &buffers->whole, entry->size};
    FileOutcome outcome = WriteMemberFile(x->bundle + x->offsets[index], (unsigned)entry->packedSize, entry->path,
                                          entry->crc, work, nullptr);
    switch (outcome) {
    case FILE_VERIFIED:
        return RESULT_VERIFIED;
    case FILE_NOT_OPENED:
        return RESULT_NOT_OPENED;
    case FILE_NOT_CLOSED:
        return RESULT_NOT_CLOSED;
    case FILE_GIVEN_UP:
        return RESULT_GIVEN_UP;
    default:
        return RESULT_BAD_CRC;
    }
}

DWORD WINAPI RunWorker(void* argument)
{
    Worker* worker = (Worker*)argument;
    Extraction* x = worker->extraction;
    for (;;) {
        long index = InterlockedIncrement((long*)&x->next) - 1;
        if (index >= x->work || x->stop)
            return 0;
        long result = ExtractEntry(x, index, &worker->buffers);
        InterlockedExchange((long*)&x->results[index], result);
        // Only the entry waited for wakes the calling thread, and any that fails: the others it
        // finds finished when it comes to them, and a wake for each would cost two calls to the
        // system a file.
        if (x->awaited == index || result != RESULT_VERIFIED)
            SetEvent(x->resultReady);
    }
}

// The entry's result as the trace tells it; false when the extraction ends there.
bool TraceResult(const ManifestEntry* entry, long result)
{
    switch (result) {
    case RESULT_VERIFIED:
        return true;
    case RESULT_NOT_MOVED:
        Trace("Cant move aside %s\n", entry->path);
        return false;
    case RESULT_NOT_OPENED:
        Trace("Cant open file %s\n", entry->path);
        Trace("Bad CRC\n");
        return false;
    case RESULT_NOT_CLOSED:
        // Its data is all there as read back, but the system could not say that it will stay.
        Trace("Cant close file %s\n", entry->path);
        return false;
    default:
        Trace("Bad CRC\n");
        return false;
    }
}

// The progress bar: after each member at the share of the bundle consumed, as a walk from one
// member to the next sets it; in between moved on, never back, as the member in hand inflates.
struct ProgressBar {
    int total;
    int position;

    void Set(int consumed)
    {
        position = total > 0 ? (int)((double)consumed * 100.0 / total) : 0;
        Send(PBM_SETPOS, position);
    }
    void Within(int consumed)
    {
        int reached = total > 0 ? (int)((double)consumed * 100.0 / total) : 0;
        if (reached <= position)
            return;
        Send(PBM_DELTAPOS, reached - position);
        position = reached;
    }
    // A silent run has no bar; under Wine even a call that names no window starts the desktop.
    static void Send(UINT message, int value)
    {
        if (StatusDialog)
            SendDlgItemMessageA(StatusDialog, IDC_PROGRESS, message, (WPARAM)value, 0);
    }
};

// Waits for the entry's result from the workers, moving the bar meanwhile. While the workers
// are ahead of it, this thread waits for an entry a few beyond (WakeAhead), the last of them
// still pending: woken once, it finds the entries up to there finished, where a wake for each
// would cost it and a worker a call to the system each. A failure wakes it at once.
long AwaitResult(Extraction* x, long index, int consumedBefore, ProgressBar* bar)
{
    for (;;) {
        long result = x->results[index];
        if (result != RESULT_PENDING)
            return result;
        long awaited = index + WakeAhead < x->work ? index + WakeAhead : x->work - 1;
        while (awaited > index && x->results[awaited] != RESULT_PENDING)
            awaited--;
        // Said before the result is looked at again (both with a full barrier, as the worker's):
        // either this thread sees the result, or the worker sees that it is awaited.
        InterlockedExchange((long*)&x->awaited, awaited);
        if (x->results[awaited] != RESULT_PENDING)
            continue;
        (void)WaitForSingleObject(x->resultReady, ProgressIntervalMs);  // a time-out moves the bar
        bar->Within(consumedBefore + (int)x->consumed[index]);
    }
}

// Equal paths in list order: each lies in one buffer at its entry's place.
int ComparePlainPaths(const void* a, const void* b)
{
    const char* first = *(const char* const*)a;
    const char* second = *(const char* const*)b;
    int order = lstrcmpiA(first, second);
    return order != 0 ? order : first < second ? -1 : first > second;
}

// Whether two entries name the same file, one way or another: then the second must wait for
// the first, as in a walk from one entry to the next. (A payload of the packer's never does.)
// repeated (count entries, false; may be null) is set where an earlier entry names the file.
bool RepeatsAPath(ManifestEntry* const* list, long count, bool* repeated)
{
    char* plain = (char*)malloc((size_t)count * MAX_PATH);
    char** sorted = (char**)malloc((size_t)count * sizeof *sorted);
    bool unknown = !plain || !sorted;  // as if it did
    for (long i = 0; !unknown && i < count; i++) {
        sorted[i] = plain + (size_t)i * MAX_PATH;
        PlainPath(list[i]->path, sorted[i], MAX_PATH);
    }
    if (!unknown)
        qsort(sorted, (size_t)count, sizeof *sorted, ComparePlainPaths);
    bool repeats = unknown;
    for (long i = 1; !unknown && i < count && (!repeats || repeated); i++) {
        bool again = lstrcmpiA(sorted[i - 1], sorted[i]) == 0;
        if (again && repeated)
            repeated[(sorted[i] - plain) / MAX_PATH] = true;
        repeats |= again;
    }
    free(sorted);
    free(plain);
    return repeats;
}

int ProcessorCount()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? (int)system.dwNumberOfProcessors : 1;
}

// Starts up to count workers; returns how many run.
int StartWorkers(Extraction* x, Worker* workers, int count)
{
    int started = 0;
    for (int i = 0; i < count; i++) {
        Worker* worker = &workers[started];
        worker->extraction = x;
        worker->thread = StartBuffers(&worker->buffers) ? CreateThread(NULL, 0, RunWorker, worker, 0, NULL) : NULL;
        if (!worker->thread) {
            EndBuffers(&worker->buffers);
            break;
        }
        started++;
    }
    return started;
}

void StopWorkers(Extraction* x, Worker* workers, int count)
{
    InterlockedExchange((long*)&x->stop, 1);
    for (int i = 0; i < count; i++) {
        (void)WaitForSingleObject(workers[i].thread, INFINITE);  // each gives up within a buffer's work
        CloseHandle(workers[i].thread);
        EndBuffers(&workers[i].buffers);
    }
}

// Takes the entries' results in list order; 0 at the first that fails. Without workers, the
// entries are extracted here, one after the other.
int TakeResults(Extraction* x, long count, int total, bool workersRun)
{
    ProgressBar bar = {total, 0};
    bar.Set(0);
    Buffers buffers = {};
    bool buffered = !workersRun && StartBuffers(&buffers);
    int consumed = 0;
    int extracted = 1;
    for (long index = 0; index < count && extracted; index++) {
        const ManifestEntry* entry = x->list[index];
        Trace("Unzipping %s\n", entry->path);
        // The members must tile the bundle: an entry left when the bundle is used up, or a
        // member that would reach outside it, means that the two do not belong together.
        if (index >= x->work) {
            Trace("ERROR: bundle out of sync\n");
            extracted = 0;
            break;
        }
        long result = workersRun ? AwaitResult(x, index, consumed, &bar)
                                 : (buffered ? ExtractEntry(x, index, &buffers) : RESULT_NOT_OPENED);
        if (!TraceResult(entry, result)) {
            extracted = 0;
            break;
        }
        consumed += entry->packedSize;
        bar.Set(consumed);
    }
    if (!workersRun)
        EndBuffers(&buffers);
    if (extracted && consumed != total) {
        Trace("ERROR: bundle out of sync\n");
        extracted = 0;
    }
    return extracted;
}
}  // namespace

int ExtractBundle(ManifestEntry** list, const unsigned char* bundle, int length, const ExtractionPlan* plan, int workers)
{
    const int total = length > 0 ? length : 0;
    long count = 0;
    while (list && list[count])
        count++;
    Extraction x = {};
    x.awaited = -1;
    x.list = list;
    x.plan = plan;
    x.bundle = bundle;
    x.offsets = (unsigned*)calloc((size_t)count + 1, sizeof *x.offsets);
    x.results = (long*)calloc((size_t)count + 1, sizeof *x.results);
    x.consumed = (long*)calloc((size_t)count + 1, sizeof *x.consumed);
    x.resultReady = CreateEventA(NULL, FALSE, FALSE, NULL);
    bool* repeated = plan ? (bool*)calloc((size_t)count + 1, sizeof *repeated) : NULL;
    x.repeated = repeated;
    int extracted = 0;
    if (x.offsets && x.results && x.consumed && x.resultReady && (!plan || repeated)) {
        // The entries before the first whose member does not lie within the bundle's rest.
        int remaining = total;
        for (; x.work < count; x.work++) {
            int packedSize = list[x.work]->packedSize;
            if (remaining == 0 || packedSize < 0 || packedSize > remaining)
                break;
            x.offsets[x.work] = (unsigned)(total - remaining);
            remaining -= packedSize;
        }
        // The table of crc32() is built at its first use: here, before any worker uses it.
        (void)crc32(0, (const Bytef*)"", 0);
        // Without a journal nothing would undo the files written ahead of a failing entry:
        // then the entries are extracted here, one after the other.
        int wanted = workers > 0 ? workers : plan ? ProcessorCount() : 0;
        if (wanted > MaxWorkers)
            wanted = MaxWorkers;
        if (wanted > x.work)
            wanted = (int)x.work;
        if ((wanted > 1 || repeated) && RepeatsAPath(list, x.work, repeated) && wanted > 1)
            wanted = 1;
        Worker running[MaxWorkers];
        int started = StartWorkers(&x, running, wanted);
        extracted = TakeResults(&x, count, total, started > 0);
        StopWorkers(&x, running, started);
    } else {
        Trace("ERROR: not enough memory\n");
    }
    if (x.resultReady)
        CloseHandle(x.resultReady);
    free(repeated);
    free((void*)x.consumed);
    free((void*)x.results);
    free(x.offsets);
    return extracted;
}

int InflateMember(const unsigned char* member, unsigned length, const char* targetName)
{
    unsigned char* buffer = (unsigned char*)malloc(MEMBER_BUFFER);
    MemberWork work = {buffer, NULL, NULL, false, false, NULL, 0};
    bool whole = false;
    // Written whole and closed; the CRC asked for is the one the member says its data has.
    FileOutcome outcome = buffer ? WriteMemberFile(member, length, targetName, 0, work, &whole) : FILE_NOT_OPENED;
    free(buffer);
    return outcome != FILE_NOT_OPENED && outcome != FILE_NOT_CLOSED && whole;
}

int FileCrc32(const char* name, unsigned* crc)
{
    unsigned char* buffer = (unsigned char*)malloc(MEMBER_BUFFER);
    FileOutcome read = buffer ? ReadFileCrc(name, buffer, crc) : FILE_NOT_OPENED;
    free(buffer);
    if (read == FILE_NOT_OPENED)
        Trace("Cant open file %s\n", name);
    return read == FILE_VERIFIED;
}
