// The log of /LOG=: the trace goes to the file from the start of a run.
#pragma once

// Opens the log of /LOG=, if any. When it cannot be created a silent run stops, as the log is
// all its caller will have; a person is asked withoutLog (a line of a few words, "Install
// without a log?") below the log's name. Whether to go on.
[[nodiscard]] bool StartTraceLog(const char* withoutLog);
