#include "journal_writer.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/install_names.h"
#include "common/trace.h"
#include "common/whole_file.h"
#include "rollback_folder.h"

namespace {
HANDLE Journal = INVALID_HANDLE_VALUE;

// The records until they are written.
char* Queue;
size_t QueueLength;
size_t QueueCapacity;
bool Spoiled;

unsigned StakesPut;
unsigned NextAside = 1;

void AppendToQueue(const char* text)
{
    size_t length = strlen(text);
    if (Spoiled)
        return;
    if (QueueLength + length > QueueCapacity) {
        size_t capacity = QueueCapacity ? QueueCapacity : 4096;
        while (capacity < QueueLength + length)
            capacity *= 2;
        char* grown = (char*)realloc(Queue, capacity);
        if (!grown) {
            Spoiled = true;
            return;
        }
        Queue = grown;
        QueueCapacity = capacity;
    }
    memcpy(Queue + QueueLength, text, length);
    QueueLength += length;
}
}  // namespace

bool CreateJournalFile()
{
    Journal = CreateFileA(JournalFileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    return Journal != INVALID_HANDLE_VALUE;
}

void CloseJournalFile()
{
    if (Journal != INVALID_HANDLE_VALUE)
        CloseHandle(Journal);
    Journal = INVALID_HANDLE_VALUE;
}

JournalText ReadJournalBack(char** text, char** end)
{
    *text = NULL;
    JournalText read = Journal != INVALID_HANDLE_VALUE ? LoadJournal(Journal, text, end) : JOURNAL_UNREADABLE;
    CloseJournalFile();
    return read;
}

void QueueHeader()
{
    AppendToQueue(JournalHeader);
    AppendToQueue("\n");
}

void QueueRecord(char kind, const char* name, const char* path)
{
    char head[4] = {kind, '\0'};
    AppendToQueue(head);
    if (name) {
        AppendToQueue(" ");
        AppendToQueue(name);
    }
    if (path) {
        AppendToQueue(" ");
        AppendToQueue(path);
    }
    AppendToQueue("\n");
}

void QueueAsideRecord(char kind, unsigned number, const char* path)
{
    char name[AsideNameSize];
    FormatAsideName(number, name);
    QueueRecord(kind, name, path);
}

void SpoilQueue()
{
    Spoiled = true;
}

bool QueueSpoiled()
{
    return Spoiled;
}

char* QueuedRecords(size_t* length)
{
    *length = QueueLength;
    return Queue;
}

bool WriteQueueUnflushed()
{
    return WriteAll(Journal, Queue, (DWORD)QueueLength);
}

bool WriteQueue()
{
    return WriteToJournal(Queue, QueueLength);
}

bool WriteQueueToDisk()
{
    if (WriteToJournal(Queue, QueueLength) && (Stakes() != 0 || FlushFileBuffers(Journal)))
        return true;
    Trace("Cant write file %s\n", JournalFileName);
    return false;
}

void ForgetQueue()
{
    free(Queue);
    Queue = NULL;
    QueueLength = QueueCapacity = 0;
    Spoiled = false;
}

bool WriteToJournal(const void* data, size_t length)
{
    if (length <= 0xFFFFFFFFu && WriteAll(Journal, data, (DWORD)length) && (Stakes() == 0 || FlushFileBuffers(Journal)))
        return true;
    Trace("Cant write file %s\n", JournalFileName);
    return false;
}

bool WriteCommitRecord()
{
    static const char committed[] = "C\n";
    DWORD before = SetFilePointer(Journal, 0, NULL, FILE_CURRENT);
    if (WriteToJournal(committed, sizeof committed - 1))
        return true;
    if (before != INVALID_SET_FILE_POINTER && SetFilePointer(Journal, (LONG)before, NULL, FILE_BEGIN) == before)
        (void)(SetEndOfFile(Journal) && FlushFileBuffers(Journal));  // the undo follows either way
    return false;
}

void ClearStakes()
{
    StakesPut = 0;
}

void PutAtStake(Stake stake)
{
    StakesPut |= stake;
}

unsigned Stakes()
{
    return StakesPut;
}

void StartAsideNumbers(unsigned first)
{
    NextAside = first;
}

unsigned TakeAsideNumber()
{
    return NextAside++;
}

unsigned NextAsideNumber()
{
    return NextAside;
}
