// The install sequence, its outcome codes and their messages.
#pragma once

enum : unsigned {
    OUTCOME_SUCCESS = 0x80000000u,
    OUTCOME_FILE_INSTALL = 0x80000001u,
    OUTCOME_FATAL = 0x80000002u,
    OUTCOME_CREATE_DIRECTORY = 0x80000003u,
    OUTCOME_DRIVER_INSTALL = 0x80000004u
};

// Exit codes of a silent run: the low byte of the outcome code that stands at its end.
enum : int {
    SILENT_EXIT_SUCCESS = OUTCOME_SUCCESS & 0xFF,
    SILENT_EXIT_FILE_INSTALL = OUTCOME_FILE_INSTALL & 0xFF,
    SILENT_EXIT_FATAL = OUTCOME_FATAL & 0xFF,
    SILENT_EXIT_CREATE_DIRECTORY = OUTCOME_CREATE_DIRECTORY & 0xFF,
    SILENT_EXIT_DRIVER_INSTALL = OUTCOME_DRIVER_INSTALL & 0xFF,
    // Refusals before anything is written, with the codes Windows and its installer use.
    SILENT_EXIT_DISK_FULL = 112,      // ERROR_DISK_FULL
    SILENT_EXIT_UNKNOWN_PRODUCT = 1605,  // ERROR_UNKNOWN_PRODUCT: /UNINSTALL found nothing to remove
    SILENT_EXIT_ANOTHER_RUN = 1618,   // ERROR_INSTALL_ALREADY_RUNNING: distribution systems try again
    // Installed, and the driver's installer asks for a restart: distribution systems schedule it.
    SILENT_EXIT_RESTART_NEEDED = 3010  // ERROR_SUCCESS_REBOOT_REQUIRED
};

extern unsigned OutcomeCode;
extern const char* const OutcomeMessages[5];  // indexed by the low 8 bits of the code

void SetStatus(unsigned code, const char* text);
unsigned InstallSequence();
// The exit code of a silent run once InstallSequence has ended: one of the SILENT_EXIT_ codes.
int SilentExitCode();
