#include "trace_log.h"

#include <windows.h>

#include "command_line.h"
#include "common/paths.h"
#include "common/process_state.h"
#include "common/trace.h"

namespace {
const char LogNotCreated[] = "\nThe log file cannot be created:\n";
}  // namespace

bool StartTraceLog(const char* withoutLog)
{
    if (!LogArgument || OpenTraceLog(LogArgument))
        return true;
    if (SilentRun)
        return false;
    char text[sizeof LogNotCreated + MAX_PATH + 64];  // the question: a line of a few words
    if (!JoinPath(text, sizeof text, LogNotCreated, LogArgument) || !JoinPath(text, sizeof text, text, withoutLog))
        (void)JoinPath(text, sizeof text, LogNotCreated, withoutLog);  // the name alone was too long
    return MessageBoxA(NULL, text, "Warning", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OKCANCEL) == IDOK;
}
