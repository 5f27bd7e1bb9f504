#include "sequence.h"

#include <windows.h>
#include <stdlib.h>

#include "common/directories.h"
#include "common/directory_safety.h"
#include "common/dispatching_wait.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"
#include "command_line.h"
#include "driver/setup.h"
#include "payload/bundle.h"
#include "payload/manifest.h"
#include "payload/resource.h"
#include "resources/resource.h"
#include "shell/integration.h"
#include "transaction/journal.h"
#include "transaction/plan.h"
#include "transaction/recovery.h"
#include "transaction/run_record.h"
#include "transaction/shell_state.h"
#include "transaction/stale_files.h"

unsigned OutcomeCode = OUTCOME_CREATE_DIRECTORY;

const char* const OutcomeMessages[5] = {
    "AOK",
    "\nA fatal error has ocurred installing Wavelo.\nIf this error persits, you should try downloading the\n"
    "latest version of this installer from the Korvel Technology\nWebsite.",
    "\nA fatal error has ocurred installing Wavelo.\nIf this error persits, you should try downloading the\n"
    "latest version of this installer from the Korvel Technology\nWebsite.",
    "\n\nUnable to create the installation directory.\nInstallation cannot proceed.",
    "\nUnable to install the USB Controller Driver.\nIf this error persits, you should try downloading the\n"
    "latest version of this installer from the Korvel Technology\nWebsite.",
};

namespace {
// Whether the driver step of the last sequence ended with a restart still needed.
bool DriverRestartNeeded;

const char DriverQuestion[] =
    "\nThe USB driver will now be installed.\n\n In order to install the driver you MUST be in posession of\n"
    " one of the USB-based ZIRK demo boards.  If you only have the\nserial-port based board (Demo Circuit "
    "number 731C) click CANCEL\nto abort driver installation.\n\nIf you have a USB-based board,  click OK to "
    "install the driver.";

void SetStatusText(const char* text)
{
    // A silent run has no dialog; under Wine even a call that names none starts the desktop.
    if (StatusDialog)
        SetDlgItemTextA(StatusDialog, IDC_STATUS_TEXT, text);
}

// createdTop receives the first folder of InstallDir that this step created (empty when none),
// which a failure of this step or of the file phase removes again; directory the installation
// directory, held from here to the end of the run, and entered.
int PrepareDirectory(char* createdTop, size_t createdTopSize, HANDLE* directory)
{
    SetStatus(OUTCOME_CREATE_DIRECTORY, "\n\n\nCreating installation directory");
    return PrepareInstallationDirectory(InstallDir, createdTop, createdTopSize, directory);
}

int CountEntries(ManifestEntry* const* list)
{
    int count = 0;
    while (list[count])
        count++;
    return count;
}

// Plans every file for the journal: the entries' (plans[0..count)) and the manifest copy's
// (plans[count]), and the removal of the earlier installation's files that the payload lacks;
// 0 when the plan cannot be written.
int PlanFiles(ManifestEntry* const* list, int count, int* plans, bool freshDirectory)
{
    plans[count] = PlanFile(ManifestCopyName);
    for (int i = 0; i < count; i++)
        plans[i] = PlanFile(list[i]->path);
    return PlanStaleFiles(list, freshDirectory) && WritePlan();
}

// The files under the journal's care, so that a failure undoes them: the manifest copy, then
// every member of the bundle, then the removal of what the payload no longer has.
int WriteFiles(ManifestEntry** list, const unsigned char* manifest, int manifestSize, const unsigned char* bundle,
               int bundleSize, bool freshDirectory)
{
    int count = CountEntries(list);
    int* plans = (int*)malloc((count + 1) * sizeof *plans);
    if (!plans || !PlanFiles(list, count, plans, freshDirectory)) {
        free(plans);
        return 0;
    }
    // The copy is for the user and the cleaner; the installation does not depend on it.
    if (PrepareFile(ManifestCopyName, plans[count]) && plans[count] != PLAN_KEEP)
        (void)WriteBufferToFile(manifest, manifestSize, ManifestCopyName, NewDataMustReachDisk());
    ExtractionPlan plan = {plans, PrepareFile, NewDataMustReachDisk()};
    int extracted = ExtractBundle(list, bundle, bundleSize, &plan);
    free(plans);
    return extracted && RemoveStaleFiles();
}

// The uninstall entry and the desktop shortcut, saved first, so that the journal puts them
// back should the run fail; 0 when they cannot be saved, or a silent run's entry lacks its version.
int IntegrateWithShell(ManifestEntry* const* list)
{
    SetStatusText("\n\n\nCreating shortcut");
    char shortcut[MAX_PATH];
    if (!SaveShellState(DesktopShortcutPath(shortcut, sizeof shortcut) ? shortcut : NULL))
        return 0;
    RegisterUninstall(InstalledSizeKiB(list));
    CreateDesktopShortcut();
    // Distribution systems detect the installation by the entry's version: without it a silent
    // run's success could be seen by nobody, so it is undone and reported as a failure.
    if (SilentRun && !EntryShowsVersion()) {
        Trace("Cant write the uninstall entry's DisplayVersion, by which the installation is detected\n");
        return 0;
    }
    return 1;
}

// Lets go of the installation directory held: before the folders the run made are removed
// (Windows removes no folder held open), and at the end of the run.
void LetGoOfDirectory(HANDLE* directory)
{
    if (*directory != INVALID_HANDLE_VALUE)
        CloseHandle(*directory);
    *directory = INVALID_HANDLE_VALUE;
}

// The transaction in the installation directory (held at directory): recovery of what an
// earlier run left, the files, the entry and the shortcut, then the commit, or the undo of all
// of them.
int InstallFiles(ManifestEntry*** list, const char* createdTop, HANDLE* directory)
{
    SetStatus(OUTCOME_FILE_INSTALL, "\n\n\nFile installation in progess");
    // A directory this run created holds no earlier run's journal, and nothing of anyone's.
    bool fresh = createdTop[0] != '\0';
    char topmost[MAX_PATH] = "";
    Recovery recovery = fresh ? RECOVERY_DONE : RecoverInterruptedRun(InstallDir, topmost, sizeof topmost);
    if (fresh)
        (void)CopyPath(topmost, sizeof topmost, createdTop);  // as large a buffer
    if (recovery != RECOVERY_DONE) {
        // A rollback folder that is not the installation's own holds nothing of a run to mend.
        if (recovery == RECOVERY_REFUSED)
            ClearRunRecord(InstallDir);
        return 0;
    }
    int manifestSize = 0;
    const unsigned char* manifest = LoadPayloadResource(IDR_PAYLOAD_MANIFEST, &manifestSize);
    *list = ParseManifest((const char*)manifest, manifestSize);
    int bundleSize = 0;
    const unsigned char* bundle = LoadPayloadResource(IDR_PAYLOAD_BUNDLE, &bundleSize);
    bool payload = *list && (*list)[0] && bundleSize > 0;
    if (*list && !payload)
        Trace("ERROR: no payload\n");
    if (!payload || !BeginJournal(topmost, fresh)) {
        LetGoOfDirectory(directory);
        RemoveCreatedDirectories(InstallDir, topmost);
        ClearRunRecord(InstallDir);
        return 0;
    }
    if (WriteFiles(*list, manifest, manifestSize, bundle, bundleSize, fresh) && IntegrateWithShell(*list) &&
        CommitJournal())
        return 1;
    LetGoOfDirectory(directory);
    RollBackJournal(InstallDir, topmost);
    return 0;
}

int InstallDriver()
{
    SetStatus(OUTCOME_DRIVER_INSTALL, "\n\n\nPreparing to install the driver");
    DriverRestartNeeded = false;
    // A silent run asks nobody: /DRIVER stands for OK, its absence for Cancel.
    if (SilentRun ? !DriverRequested
                  : MessageBoxA(MainDialog, DriverQuestion, "Question", MB_TASKMODAL | MB_OKCANCEL) != IDOK)
        return 1;
    SetStatusText("\n\nDriver installation is in progress.\nThis can take a little while!!\n");
    char driverDir[MAX_PATH];
    // The installation dialog refuses directories this long; should one arrive anyway, the
    // driver cannot be found there, which is a driver failure rather than a cut path.
    if (!JoinPath(driverDir, sizeof driverDir, InstallDir, DriverDirName))
        return 0;
    int installed = DriverSetup(MainDialog, driverDir);
    DriverRestartNeeded = installed == DRIVER_RESTART_NEEDED;
    return installed;
}

// The whole transaction off the thread that owns the windows: a single large file, thousands
// of small ones or a slow disk (one an antivirus scans) would otherwise keep them from answering.
struct FilePhase {
    ManifestEntry** list;
    char* createdTop;  // MAX_PATH bytes
    HANDLE directory;  // held from its judgement to the end of the run
};

DWORD WINAPI RunFilePhase(void* argument)
{
    FilePhase* phase = (FilePhase*)argument;
    // Whichever directory a run that did not end left half-changed is mended before this run
    // changes anything, and this one is recorded before its first change.
    RecoverRecordedRuns(InstallDir);
    RecordRun(InstallDir);
    if (!PrepareDirectory(phase->createdTop, MAX_PATH, &phase->directory)) {
        RemoveCreatedDirectories(InstallDir, phase->createdTop);
        ClearRunRecord(InstallDir);
        return 0;
    }
    return (DWORD)InstallFiles(&phase->list, phase->createdTop, &phase->directory);
}
}  // namespace

void SetStatus(unsigned code, const char* text)
{
    OutcomeCode = code;
    SetStatusText(text);
}

unsigned InstallSequence()
{
    char createdTop[MAX_PATH] = "";
    FilePhase files = {NULL, createdTop, INVALID_HANDLE_VALUE};
    if (RunDispatchingMessages(RunFilePhase, &files) && InstallDriver())
        SetStatus(OUTCOME_SUCCESS, "\n\n\nInstallation completed successfully");
    LetGoOfDirectory(&files.directory);
    FreeManifest(files.list);
    return OutcomeCode;
}

int SilentExitCode()
{
    // The restart is reported only for a run that has put everything else in place.
    if (OutcomeCode == OUTCOME_SUCCESS && DriverRestartNeeded)
        return SILENT_EXIT_RESTART_NEEDED;
    return (int)(OutcomeCode & 0xFF);
}
