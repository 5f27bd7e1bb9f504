// The install sequence, its outcome codes and their messages.
#pragma once

enum : unsigned {
    OUTCOME_SUCCESS = 0x80000000u,
    OUTCOME_FILE_INSTALL = 0x80000001u,
    OUTCOME_FATAL = 0x80000002u,
    OUTCOME_CREATE_DIRECTORY = 0x80000003u,
    OUTCOME_DRIVER_INSTALL = 0x80000004u
};

extern unsigned OutcomeCode;
extern const char* const OutcomeMessages[5];  // indexed by the low 8 bits of the code

void SetStatus(unsigned code, const char* text);
unsigned InstallSequence();
