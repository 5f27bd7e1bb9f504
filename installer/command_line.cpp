#include "command_line.h"

#include <windows.h>

#include "common/process_state.h"

bool SilentRun;
bool DriverRequested;
bool UninstallRequested;
const char* DirectoryArgument;
const char* LogArgument;
const char* DriverArguments;

namespace {
// Values that do not run to the end of the line, copied so that they end where they do. A
// value longer than any path keeps MAX_PATH characters: too long still for every use, it is
// refused as the whole would be, never taken for a shorter path.
char DirectoryValue[MAX_PATH + 1];
char LogValue[MAX_PATH + 1];
char DriverArgumentsValue[MAX_PATH + 1];

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Letters are compared in ASCII: a locale's own case rules (the Turkish dotless i) must not
// change what a switch means.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c + ('a' - 'A')) : c;
}

bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; text++, prefix++)
        if (AsciiLower(*text) != *prefix)
            return false;
    return true;
}

// Whether the token from token to end is the switch name (given in lower case).
bool IsSwitch(const char* token, const char* end, const char* name)
{
    for (; token != end; token++, name++)
        if (AsciiLower(*token) != *name)
            return false;
    return *name == '\0';
}

const char* CopyValue(const char* value, const char* end, char* buffer)
{
    size_t length = 0;
    for (; value != end && length < MAX_PATH; value++)
        buffer[length++] = *value;
    buffer[length] = '\0';
    return buffer;
}

// The end of a quoted text starting after its opening quote: its closing quote, or the end of
// the line when there is none.
const char* ClosingQuote(const char* text)
{
    while (*text != '\0' && *text != '"')
        text++;
    return text;
}

// A whole quoted argument at token ("/D=...", "/LOG=..." or "/DRIVERARGS=..."): reads it and
// returns where the next token may start, right after its closing quote; NULL when it is no
// such switch.
const char* ReadQuotedSwitch(const char* token)
{
    const char* value = token + 1;
    char* buffer;
    const char** argument;
    if (StartsWith(value, "/d=")) {
        value += 3;
        buffer = DirectoryValue;
        argument = &DirectoryArgument;
    } else if (StartsWith(value, "/log=")) {
        value += 5;
        buffer = LogValue;
        argument = &LogArgument;
    } else if (StartsWith(value, "/driverargs=")) {
        value += 12;
        buffer = DriverArgumentsValue;
        argument = &DriverArguments;
    } else {
        return NULL;
    }
    const char* end = ClosingQuote(value);
    *argument = CopyValue(value, end, buffer);
    return *end == '"' ? end + 1 : end;
}
}  // namespace

void ReadCommandLine(const char* arguments)
{
    const char* token = arguments;
    for (;;) {
        while (IsBlank(*token))
            token++;
        if (*token == '\0')
            return;
        if (StartsWith(token, "/d=")) {
            DirectoryArgument = token + 3;
            return;
        }
        const char* end = token + 1;
        if (*token == '"') {
            const char* next = ReadQuotedSwitch(token);
            if (next) {
                token = next;
                continue;
            }
            // Any other quoted argument is one token, blanks and all, and never a switch.
            end = ClosingQuote(end);
            if (*end == '"')
                end++;
        }
        while (*end != '\0' && !IsBlank(*end))
            end++;
        if (IsSwitch(token, end, "/s"))
            SilentRun = true;
        else if (IsSwitch(token, end, "/driver"))
            DriverRequested = true;
        else if (IsSwitch(token, end, "/uninstall"))
            UninstallRequested = true;
        else if (StartsWith(token, "/log="))
            LogArgument = CopyValue(token + 5, end, LogValue);
        else if (StartsWith(token, "/driverargs="))
            DriverArguments = CopyValue(token + 12, end, DriverArgumentsValue);
        token = end;
    }
}
