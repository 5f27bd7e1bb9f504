#include "shell_state.h"

#include <windows.h>
#include <stdlib.h>

#include "common/install_names.h"
#include "common/key_values.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "common/whole_file.h"
#include "journal_writer.h"
#include "rollback_folder.h"
#include "run_record.h"
#include "saved_copy.h"
#include "shell/earlier_installation.h"

namespace {
// Far beyond any shortcut; a larger file at the shortcut's name is not saved but refused.
const DWORD LargestShortcut = 1u << 20;

bool ShellSaved;
char ShortcutFile[MAX_PATH];  // the shortcut saved, or empty

// The shortcut's bytes as they are; null when there is no file, and *foreign when something
// else stands at its name.
unsigned char* ReadShortcut(const char* path, DWORD* size, bool* foreign)
{
    *size = 0;
    PathKind kind = LookAtPath(path);
    unsigned char* bytes = kind == PATH_FILE ? (unsigned char*)ReadWholeFile(path, LargestShortcut, size) : NULL;
    *foreign = kind != PATH_ABSENT && !bytes;
    return bytes;
}
}  // namespace

bool EntryNamesAnotherDirectory()
{
    HKEY entry = OpenUninstallEntry(KEY_QUERY_VALUE);
    if (!entry)
        return false;
    char location[MAX_PATH];
    bool read = ReadEntryLocation(entry, location);
    RegCloseKey(entry);
    // An entry whose location cannot be read is taken for another installation's.
    return !read || lstrcmpiA(location, InstallDir) != 0;
}

void ForgetShellState()
{
    ShellSaved = false;
    ShortcutFile[0] = '\0';
}

int SaveShellState(const char* shortcutFile)
{
    size_t entrySize = 0;
    bool entryAbsent = false;
    unsigned char* entry = SaveKeyValues(HKEY_LOCAL_MACHINE, UninstallKeyPath, UninstallEntryName, &entrySize, &entryAbsent);
    DWORD shortcutSize = 0;
    bool foreign = false;
    unsigned char* shortcut = shortcutFile ? ReadShortcut(shortcutFile, &shortcutSize, &foreign) : NULL;
    bool saved = (entry || entryAbsent) && !foreign;
    if (entry || shortcut)
        PutAtStake(STAKE_SHELL);
    char entryName[AsideNameSize] = "-";
    char shortcutName[AsideNameSize] = "-";
    if (entry)
        FormatAsideName(TakeAsideNumber(), entryName);
    if (shortcut)
        FormatAsideName(TakeAsideNumber(), shortcutName);
    // The records first, so that a kill leaves no copy that no record names; a copy that a
    // kill cut short is known for none, and what it saved was not changed yet. Whatever the
    // run, the journal that undoes the entry and the shortcut, and the record that leads the
    // next run to it, are on the disk before they change: they say the installation is there,
    // and a power cut must not leave them over files that never reached the disk, unmended.
    if (saved)
        MakeRunRecordDurable();
    QueueRecord('U', entryName, NULL);
    if (shortcutFile)
        QueueRecord('L', shortcutName, shortcutFile);
    saved = saved && !QueueSpoiled() && WriteQueueToDisk() &&
            (!entry || SaveAside(entryName, entry, entrySize, Stakes() != 0)) &&
            (!shortcut || SaveAside(shortcutName, shortcut, shortcutSize, Stakes() != 0));
    ForgetQueue();
    free(entry);
    free(shortcut);
    if (!saved) {
        Trace("Cant save the uninstall entry and the shortcut\n");
        return 0;
    }
    ShellSaved = true;
    if (shortcutFile)
        (void)CopyPath(ShortcutFile, sizeof ShortcutFile, shortcutFile);  // as large a buffer
    return 1;
}

void FlushShellState()
{
    if (!ShellSaved || Stakes() == 0)
        return;
    FlushKeys(HKEY_LOCAL_MACHINE, UninstallKeyPath);
    HANDLE file = ShortcutFile[0] != '\0' ? CreateFileA(ShortcutFile, GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL)
                                          : INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE) {
        (void)FlushFileBuffers(file);  // as the keys: one that fails leaves what the system writes anyway
        CloseHandle(file);
    }
}
