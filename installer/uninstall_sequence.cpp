#include "uninstall_sequence.h"

#include <windows.h>
#include <string.h>

#include "common/directories.h"
#include "common/directory_safety.h"
#include "common/dispatching_wait.h"
#include "common/install_names.h"
#include "common/links.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "payload/manifest_copy.h"
#include "sequence.h"
#include "shell/integration.h"
#include "transaction/journal.h"
#include "transaction/plan.h"
#include "transaction/recovery.h"
#include "transaction/rollback_folder.h"
#include "transaction/run_record.h"
#include "transaction/shell_state.h"
#include "transaction/stale_files.h"

namespace {
// The installation directory, held from its judgement to the end of the run; and the outcome.
struct Removal {
    HANDLE directory;
    UninstallOutcome outcome;
};

void LetGoOfDirectory(HANDLE* directory)
{
    if (*directory != INVALID_HANDLE_VALUE)
        CloseHandle(*directory);
    *directory = INVALID_HANDLE_VALUE;
}

// Whether dir ("" for the current directory) holds a manifest copy that is the installation's
// own: what the uninstall goes by, and the sign that this program installed there.
bool HoldsOwnManifestCopy(const char* dir)
{
    char path[MAX_PATH];
    const char* why = NULL;
    HANDLE copy = JoinPath(path, sizeof path, dir, ManifestCopyName) ? OpenOwnManifestCopy(path, &why)
                                                                     : INVALID_HANDLE_VALUE;
    if (copy != INVALID_HANDLE_VALUE) {
        CloseHandle(copy);
        return true;
    }
    Trace("No installation of Wavelo in %s: %s\n", InstallDir, why ? why : "no manifest copy there");
    return false;
}

// Whether InstallDir may hold an installation, looked at before anything is recorded, held or
// protected, so that a folder of nobody's installation stays as it is: one with the
// installation's own manifest copy, or with a rollback folder, which may be a run's to mend.
bool InstallationThere()
{
    if (LookAtPath(InstallDir) != PATH_FOLDER) {
        Trace("No installation of Wavelo in %s: no such folder\n", InstallDir);
        return false;
    }
    char rollback[MAX_PATH];
    return (JoinPath(rollback, sizeof rollback, InstallDir, RollbackFolderName) && LookAtPath(rollback) != PATH_ABSENT) ||
           HoldsOwnManifestCopy(InstallDir);
}

// Holds and enters the installation directory, judged as an installation's is, and mends what
// a run that did not end left there. UNINSTALL_REMOVED: there is an installation to remove.
UninstallOutcome EnterInstallation(HANDLE* directory)
{
    char created[MAX_PATH] = "";
    if (!PrepareInstallationDirectory(InstallDir, created, sizeof created, directory)) {
        RemoveCreatedDirectories(InstallDir, created);  // it was removed meanwhile: made again, it goes
        return UNINSTALL_DIRECTORY_REFUSED;
    }
    char topmost[MAX_PATH] = "";
    Recovery recovery = created[0] != '\0' ? RECOVERY_DONE : RecoverInterruptedRun(InstallDir, topmost, sizeof topmost);
    if (created[0] != '\0')
        (void)CopyPath(topmost, sizeof topmost, created);  // as large a buffer
    if (recovery != RECOVERY_DONE) {
        // A rollback folder that is not the installation's own holds nothing of a run to mend.
        if (recovery == RECOVERY_REFUSED)
            ClearRunRecord(InstallDir);
        return UNINSTALL_FAILED;
    }
    if (HoldsOwnManifestCopy(""))
        return UNINSTALL_REMOVED;
    // A first installation undone just now, or a folder made again: nothing of it stays.
    LetGoOfDirectory(directory);
    RemoveCreatedDirectories(InstallDir, topmost);
    return UNINSTALL_NOT_INSTALLED;
}

// Names each file left in folder (relative, with its backslash) and below: the user's own, and
// those changed since they were installed. Links are named, never followed.
void TraceFilesLeft(const char* folder)
{
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search = JoinPath(pattern, sizeof pattern, folder, "*") ? FindFirstFileA(pattern, &found) : INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        char path[MAX_PATH];
        bool dots = strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0;
        bool rollback = strcmp(folder, ".\\") == 0 && lstrcmpiA(found.cFileName, RollbackFolderName) == 0;
        if (dots || rollback || !JoinPath(path, sizeof path, folder, found.cFileName))
            continue;
        bool plainFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (plainFolder && AppendBackslash(path, sizeof path))
            TraceFilesLeft(path);
        else
            Trace("Left in place: %s\n", path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// The uninstall entry, when it names this directory, and the desktop shortcut, when it points
// into it, saved in the journal and removed; false when they cannot be (traced).
bool RemoveFromShell()
{
    char shortcut[MAX_PATH];
    bool shortcutThere = DesktopShortcutPath(shortcut, sizeof shortcut) && LookAtPath(shortcut) == PATH_FILE;
    bool shortcutOurs = shortcutThere && ShortcutPointsInto(shortcut, InstallDir);
    bool entryOurs = !EntryNamesAnotherDirectory();  // true when there is none: nothing to remove
    if (shortcutThere && !shortcutOurs)
        Trace("Keeping %s: it points elsewhere\n", shortcut);
    if (!entryOurs)
        Trace("Keeping the uninstall entry: it names another installation\n");
    if (!SaveShellState(shortcutOurs ? shortcut : NULL))
        return false;
    if (entryOurs && !RemoveUninstallEntry()) {
        Trace("Cant remove the uninstall entry\n");
        return false;
    }
    if (shortcutOurs && !DeleteFileA(shortcut) && !IsMissingError(GetLastError())) {
        Trace("Cant remove %s\n", shortcut);
        return false;
    }
    if (shortcutOurs)
        Trace("Removing %s\n", shortcut);
    return true;
}

// Every file and folder of the installation planned, moved aside, then the entry and the
// shortcut; the journal committed. false when something could not be removed: undone then.
bool RemoveUnderJournal()
{
    ManifestEntry* nothing[] = {NULL};  // no payload: every file the copy lists goes
    int copyPlan = PLAN_KEEP;
    bool planned = PlanStaleFiles(nothing, false) && (copyPlan = PlanRemoval(ManifestCopyName)) != PLAN_KEEP;
    if (!planned)
        return false;
    if (!WritePlan() || !RemoveStaleFiles(true))
        return false;
    if (!PrepareFile(ManifestCopyName, copyPlan)) {
        Trace("Cant move aside %s\n", ManifestCopyName);
        return false;
    }
    if (!RemoveFromShell())
        return false;
    TraceFilesLeft(".\\");
    return CommitJournal();
}

// After the commit: the directory goes when nothing is left in it, then the record of runs.
// A file still in use keeps the rollback folder that names it, and the count of asides that
// keeps later runs from its name, until the restart deletes it.
UninstallOutcome EndRemoval(HANDLE* directory)
{
    const char* why = NULL;
    LetGoOfDirectory(directory);
    if (LookAtRollbackFolder(&why) != ROLLBACK_ABSENT) {
        Trace("Wavelo removed from %s: a file in use goes at the next restart\n", InstallDir);
        return UNINSTALL_RESTART_NEEDED;
    }
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    // Windows removes no folder that is a current directory.
    if (length > 0 && length < sizeof system && SetCurrentDirectoryA(system) && !RemoveDirectoryA(InstallDir))
        Trace("Keeping %s: it is not empty\n", InstallDir);
    RemoveRunRecordKey();
    Trace("Wavelo removed from %s\n", InstallDir);
    return UNINSTALL_REMOVED;
}

UninstallOutcome RemoveInstallation(HANDLE* directory)
{
    SetStatus(OUTCOME_FILE_INSTALL, "\n\n\nRemoving Wavelo");
    Trace("The USB driver stays installed: its vendor's uninstaller removes it\n");
    if (!BeginJournal("", false)) {
        ClearRunRecord(InstallDir);
        return UNINSTALL_FAILED;
    }
    if (RemoveUnderJournal())
        return EndRemoval(directory);
    LetGoOfDirectory(directory);
    RollBackJournal(InstallDir, "");
    Trace("Wavelo not removed from %s\n", InstallDir);
    return UNINSTALL_FAILED;
}

DWORD WINAPI RunRemoval(void* argument)
{
    Removal* removal = (Removal*)argument;
    removal->outcome = UNINSTALL_NOT_INSTALLED;
    if (!InstallationThere())
        return 0;
    // As an installation's: whatever a run that did not end left half-changed is mended first,
    // and this run recorded before its first change.
    RecoverRecordedRuns(InstallDir);
    RecordRun(InstallDir);
    removal->outcome = EnterInstallation(&removal->directory);
    if (removal->outcome == UNINSTALL_REMOVED)
        removal->outcome = RemoveInstallation(&removal->directory);
    else if (removal->outcome != UNINSTALL_FAILED)
        ClearRunRecord(InstallDir);  // nothing was changed; a recovery that failed stays recorded
    return 0;
}
}  // namespace

UninstallOutcome UninstallSequence()
{
    Removal removal = {INVALID_HANDLE_VALUE, UNINSTALL_FAILED};
    (void)RunDispatchingMessages(RunRemoval, &removal);  // the outcome is in removal
    LetGoOfDirectory(&removal.directory);
    return removal.outcome;
}

int UninstallExitCode(UninstallOutcome outcome)
{
    switch (outcome) {
    case UNINSTALL_REMOVED:
        return SILENT_EXIT_SUCCESS;
    case UNINSTALL_RESTART_NEEDED:
        return SILENT_EXIT_RESTART_NEEDED;
    case UNINSTALL_NOT_INSTALLED:
        return SILENT_EXIT_UNKNOWN_PRODUCT;
    case UNINSTALL_DIRECTORY_REFUSED:
        return SILENT_EXIT_CREATE_DIRECTORY;
    default:
        return SILENT_EXIT_FILE_INSTALL;
    }
}
