// Walks the real installer through an installation from outside, for the demo and the
// benchmark: Accept, the directory, Install Now, then Cancel (or OK) at the driver question.
// With --steps it prints "STEP <name>" at each stage and waits for a line on standard input
// before going on, so that a script can take a screenshot of each one.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "resources/resource.h"
#include "support/window_driver.h"

namespace {
const DWORD TimeoutMs = 120000;
bool pauseAtSteps;

void Step(const char* name)
{
    if (!pauseAtSteps)
        return;
    printf("STEP %s\n", name);
    fflush(stdout);
    char line[64];
    if (!fgets(line, sizeof line, stdin))
        pauseAtSteps = false;
}

int Fail(const char* what, DrivenProcess* process)
{
    fprintf(stderr, "wvdrive: %s\n", what);
    if (process->process)
        WaitForExit(process, 0);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: wvdrive INSTALLER.EXE DIRECTORY [--steps] [--trace FILE] [--driver-ok]\n");
        return 2;
    }
    std::string traceFile;
    bool driverOk = false;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--steps") == 0)
            pauseAtSteps = true;
        else if (strcmp(argv[i], "--driver-ok") == 0)
            driverOk = true;
        else if (strcmp(argv[i], "--trace") == 0 && i + 1 < argc)
            traceFile = argv[++i];
    }
    DrivenProcess process;
    if (!StartProgram(argv[1], std::string(), traceFile, &process))
        return Fail("cannot start the installer", &process);
    HWND dialog = WaitForDialog(process.id, "Wavelo Installation", IDC_LICENCE, TimeoutMs);
    if (!dialog)
        return Fail("no installation dialog", &process);
    Step("licence");
    Click(dialog, IDC_ACCEPT);
    SetControlText(dialog, IDC_DIRECTORY, argv[2]);
    WaitForControlText(dialog, IDC_DIRECTORY, argv[2], TimeoutMs);
    Step("accepted");
    Click(dialog, IDC_INSTALL_NOW);
    for (;;) {
        HWND question = WaitForMessageBox(process.id, "Question", 50);
        if (question) {
            Step("driver-question");
            Click(question, driverOk ? IDOK : IDCANCEL);
            break;
        }
        HWND warning = WaitForMessageBox(process.id, "Warning", 0);
        if (warning)
            Click(warning, IDOK);
        HWND status = WaitForDialog(process.id, "Wavelo Installation", IDC_STATUS_TEXT, 0);
        if (status && IsControlVisible(status, IDC_STATUS_OK)) {
            Step("failed");
            fprintf(stderr, "wvdrive: installation failed: %s\n", ControlText(status, IDC_STATUS_TEXT).c_str());
            Click(status, IDC_STATUS_OK);
            WaitForExit(&process, TimeoutMs);
            return 1;
        }
        if (WaitForSingleObject(process.process, 0) == WAIT_OBJECT_0)
            return Fail("the installer ended early", &process);
    }
    DWORD code = WaitForExit(&process, TimeoutMs);
    Step("done");
    printf("DONE exit=%lu\n", code);
    return code == 0 ? 0 : 1;
}
