// The planting test's positive control: starts itself again (as the driver starts the installer)
// and the child loads each DLL named on the command line by bare name with the default search
// order, as careless programs do. The planted DLLs must then leave their markers, or the test's
// set-up would prove nothing.
#include <windows.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--child") == 0) {
        for (int i = 2; i < argc; i++)
            LoadLibraryA(argv[i]);
        return 0;
    }
    char commandLine[1024] = "plant_control.exe --child";
    size_t used = strlen(commandLine);
    for (int i = 1; i < argc; i++) {
        size_t length = strlen(argv[i]);
        if (used + 1 + length + 1 > sizeof commandLine)
            return 2;
        commandLine[used++] = ' ';
        memcpy(commandLine + used, argv[i], length + 1);
        used += length;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child))
        return 2;
    WaitForSingleObject(child.hProcess, 60000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return 0;
}
