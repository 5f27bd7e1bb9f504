#include "journal_end.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/install_names.h"
#include "common/links.h"
#include "common/trace.h"
#include "held_folders.h"
#include "journal_reader.h"
#include "rollback_folder.h"

namespace {
bool IsWindows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

void AddLeftover(Leftovers* left, const char* name)
{
    size_t length = strlen(name);
    char* grown = (char*)realloc(left->names, left->length + length + 2);
    if (!grown)
        return;  // the file stays where it is, named by nothing: no harm beyond its room
    memcpy(grown + left->length, name, length);
    grown[left->length + length] = '\n';
    grown[left->length + length + 1] = '\0';
    left->names = grown;
    left->length += length + 1;
}

// Deletes an aside of the journal; one in use goes at the next restart (Windows 9x: stays) and
// is handed on to whichever run comes next. shownName: what the trace calls it.
void DeleteAside(const char* name, const char* shownName, Leftovers* left)
{
    char aside[MAX_PATH];
    // A file replaced though marked read-only keeps its mark aside, for the undo; here it goes.
    if (!AsidePath(name, aside, sizeof aside) || LookAtPath(aside) != PATH_FILE || DeleteFileA(aside) ||
        (SetFileAttributesA(aside, FILE_ATTRIBUTE_NORMAL) && DeleteFileA(aside)))
        return;
    if (IsWindows9x() || !MoveFileExA(aside, NULL, MOVEFILE_DELAY_UNTIL_REBOOT))
        Trace("Old %s in use: left as %s\n", shownName, aside);
    else
        Trace("Old %s in use: deleted at the next restart\n", shownName);
    AddLeftover(left, name);
}
}  // namespace

void EndRecords(char* text, char* end, bool committed, Leftovers* left)
{
    left->names = NULL;
    left->length = 0;
    for (char* line = text; text && line < end; line += strlen(line) + 1) {
        Record record = ParseRecord(line);
        if (HasName(record.kind) && strcmp(record.name, "-") != 0)
            DeleteAside(record.name, record.path && record.kind != 'L' ? record.path : record.name, left);
    }
    // The earlier installation's folders, deepest first as planned: those left empty go.
    for (char* line = text; text && committed && line < end; line += strlen(line) + 1) {
        Record record = ParseRecord(line);
        if (record.kind == 'O')
            RemoveEmptyFolder(record.path);
    }
    if (left->names)
        return;  // the journal stays to name them
    (void)DeleteFileA(JournalFileName);  // the folder goes only without it
    RemoveRollbackFolder();
}

void KeepLeftovers(const Leftovers* left)
{
    if (!left->names)
        return;
    HANDLE journal = CreateFileA(JournalFileName, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (journal == INVALID_HANDLE_VALUE)
        return;  // the files stay, named by nothing: no harm beyond their room
    DWORD written = 0;
    bool kept = WriteFile(journal, JournalHeader, (DWORD)strlen(JournalHeader), &written, NULL) &&
                WriteFile(journal, "\nC\n", 3, &written, NULL);
    for (const char* name = left->names; kept && *name != '\0';) {
        const char* next = strchr(name, '\n') + 1;
        kept = WriteFile(journal, "P ", 2, &written, NULL) && WriteFile(journal, name, (DWORD)(next - name), &written, NULL);
        name = next;
    }
    (void)FlushFileBuffers(journal);  // a file the next restart deletes must not be named by a journal lost
    CloseHandle(journal);
}

void FreeLeftovers(Leftovers* left)
{
    free(left->names);
    left->names = NULL;
    left->length = 0;
}
