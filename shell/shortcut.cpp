#include "shell/integration.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string.h>

#include "common/accounts.h"
#include "common/install_names.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "shell/registry.h"

namespace {
const char ShellFoldersPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The shell's own ids, defined here: the toolchain's uuid library would bring all of its ids.
const CLSID ShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID ShellLinkAInterface = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID PersistFileInterface = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

int ReadOwnDesktopFolder(char* folder)
{
    HKEY key;
    if (!OpenRegKey(HKEY_CURRENT_USER, ShellFoldersPath, KEY_ALL_ACCESS, &key))
        return 0;
    int found = FindRegValue(key, "Desktop", folder);
    RegCloseKey(key);
    return found;
}

// The desktop for an installation run by account, in a MAX_PATH buffer.
int DesktopFolderFor(PSID account, char* folder)
{
    // Distribution systems and startup scripts run as the local system account, whose own
    // desktop nobody sees.
    if (account && EqualSid(account, LocalSystemSid()))
        return SUCCEEDED(SHGetFolderPathA(NULL, CSIDL_COMMON_DESKTOPDIRECTORY, NULL, SHGFP_TYPE_CURRENT, folder));
    return ReadOwnDesktopFolder(folder);
}

// A shell link object, COM joined for it, all let go at the end of the scope.
struct HeldShellLink {
    IShellLinkA* link = NULL;
    IPersistFile* file = NULL;
    bool joined = false;
    HeldShellLink() = default;
    HeldShellLink(const HeldShellLink&) = delete;
    HeldShellLink& operator=(const HeldShellLink&) = delete;
    ~HeldShellLink()
    {
        if (file)
            file->Release();
        if (link)
            link->Release();
        if (joined)
            CoUninitialize();
    }
};

bool OpenShellLink(HeldShellLink* shell)
{
    // COM asks a thread of the single-threaded apartment to dispatch messages, which a silent
    // run's does not; so it joins the multithreaded one, in which the shell link works as well.
    // (Under Wine a single-threaded apartment's window starts the desktop process too.)
    shell->joined = SUCCEEDED(SilentRun ? CoInitializeEx(NULL, COINIT_MULTITHREADED) : CoInitialize(NULL));
    return shell->joined &&
           SUCCEEDED(CoCreateInstance(ShellLinkClass, NULL, CLSCTX_INPROC_SERVER, ShellLinkAInterface,
                                      (void**)&shell->link)) &&
           SUCCEEDED(shell->link->QueryInterface(PersistFileInterface, (void**)&shell->file));
}

int SaveLink(IShellLinkA* link, IPersistFile* file, const char* target, const char* description,
             const WCHAR* linkFile)
{
    if (FAILED(link->SetPath(target)))
        return 0;
    link->SetDescription(description);
    return SUCCEEDED(file->Save(linkFile, TRUE));
}
}  // namespace

int DesktopShortcutPathFor(PSID account, char* linkFile, size_t size)
{
    char desktop[MAX_PATH];
    char folder[MAX_PATH];
    return DesktopFolderFor(account, desktop) && JoinPath(folder, sizeof folder, desktop, "\\") &&
           JoinPath(linkFile, size, folder, ShortcutFileName);
}

int DesktopShortcutPath(char* linkFile, size_t size)
{
    AccountBuffer buffer;
    // An account that cannot be read is taken for a person's, as before.
    return DesktopShortcutPathFor(ProcessAccount(&buffer), linkFile, size);
}

void CreateDesktopShortcut()
{
    AccountBuffer buffer;
    CreateDesktopShortcutFor(ProcessAccount(&buffer));
}

void CreateDesktopShortcutFor(PSID account)
{
    char linkFile[MAX_PATH];
    char target[MAX_PATH];
    if (!DesktopShortcutPathFor(account, linkFile, sizeof linkFile) ||
        !JoinPath(target, sizeof target, InstallDir, ApplicationName))
        return;
    (void)CreateShellLink(target, linkFile, "");  // a missing shortcut is no reason to stop
}

int CreateShellLink(const char* target, const char* linkFile, const char* description)
{
    HeldShellLink shell;
    WCHAR wideLinkFile[MAX_PATH];
    return MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wideLinkFile, MAX_PATH) != 0 && OpenShellLink(&shell) &&
           SaveLink(shell.link, shell.file, target, description, wideLinkFile);
}

bool ShortcutPointsInto(const char* linkFile, const char* dir)
{
    HeldShellLink shell;
    WCHAR wideLinkFile[MAX_PATH];
    char target[MAX_PATH] = "";
    size_t length = strlen(dir);
    // The target as stored: what the installation wrote there was its directory's own path.
    return MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wideLinkFile, MAX_PATH) != 0 && OpenShellLink(&shell) &&
           SUCCEEDED(shell.file->Load(wideLinkFile, STGM_READ)) &&
           SUCCEEDED(shell.link->GetPath(target, sizeof target, NULL, SLGP_RAWPATH)) && strlen(target) > length &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, target, (int)length, dir, (int)length) == CSTR_EQUAL;
}
