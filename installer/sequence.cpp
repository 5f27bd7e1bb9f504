#include "sequence.h"

#include <windows.h>

#include "common/directories.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "command_line.h"
#include "driver/setup.h"
#include "payload/bundle.h"
#include "payload/manifest.h"
#include "payload/resource.h"
#include "resources/resource.h"
#include "shell/integration.h"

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
const char DriverQuestion[] =
    "\nThe USB driver will now be installed.\n\n In order to install the driver you MUST be in posession of\n"
    " one of the USB-based ZIRK demo boards.  If you only have the\nserial-port based board (Demo Circuit "
    "number 731C) click CANCEL\nto abort driver installation.\n\nIf you have a USB-based board,  click OK to "
    "install the driver.";

void SetStatusText(const char* text)
{
    SetDlgItemTextA(StatusDialog, IDC_STATUS_TEXT, text);
}

int PrepareDirectory()
{
    SetStatus(OUTCOME_CREATE_DIRECTORY, "\n\n\nCreating installation directory");
    if (!PrepareInstallationDirectory(InstallDir))
        return 0;
    return SetCurrentDirectoryA(InstallDir) != 0;
}

int InstallFiles(ManifestEntry*** list)
{
    SetStatus(OUTCOME_FILE_INSTALL, "\n\n\nFile installation in progess");
    int manifestSize = 0;
    const unsigned char* manifest = LoadPayloadResource(IDR_PAYLOAD_MANIFEST, &manifestSize);
    *list = ParseManifest((const char*)manifest, manifestSize);
    if (!*list)
        return 0;
    // The copy is for the user and the cleaner; the installation does not depend on it.
    (void)WriteBufferToFile(manifest, manifestSize, ManifestCopyName);
    int bundleSize = 0;
    const unsigned char* bundle = LoadPayloadResource(IDR_PAYLOAD_BUNDLE, &bundleSize);
    return ExtractBundle(*list, bundle, bundleSize);
}

void IntegrateWithShell(ManifestEntry* const* list)
{
    SetStatusText("\n\n\nCreating shortcut");
    RegisterUninstall(InstalledSizeKiB(list));
    CreateDesktopShortcut();
}

int InstallDriver()
{
    SetStatus(OUTCOME_DRIVER_INSTALL, "\n\n\nPreparing to install the driver");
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
    return DriverSetup(MainDialog, driverDir);
}
}  // namespace

void SetStatus(unsigned code, const char* text)
{
    OutcomeCode = code;
    SetStatusText(text);
}

unsigned InstallSequence()
{
    ManifestEntry** list = NULL;
    if (PrepareDirectory() && InstallFiles(&list)) {
        IntegrateWithShell(list);
        if (InstallDriver())
            SetStatus(OUTCOME_SUCCESS, "\n\n\nInstallation completed successfully");
    }
    FreeManifest(list);
    return OutcomeCode;
}
