// libFuzzer target for the manifest parser: any text must parse without a memory error,
// and every entry it lists must name a file below the installation directory, read in a
// single-byte or in a double-byte ANSI code page (the first input byte chooses: 1252 or 932).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/name_rules.h"
#include "payload/manifest.h"

namespace {
// Shift JIS (code page 932) lead bytes, or none: the second byte of a character may be 0x5C.
bool DoubleByte;

bool IsShiftJisLead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

void Require(bool holds)
{
    if (!holds)
        abort();  // libFuzzer reports it as a crash and saves the input
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The parser's promise to the extraction: a short relative path that cannot climb out.
void CheckPath(const char* path)
{
    size_t length = strlen(path);
    Require(length > 0 && length < 260);
    Require(!strchr(path, ':') && !strchr(path, '"') && !strchr(path, '\'') && !strchr(path, '\n'));
    Require(!IsSeparator(path[0]));
    const char* component = path;
    for (;;) {
        size_t part = 0;
        while (component[part] && !IsSeparator(component[part]))
            part += DoubleByte && IsShiftJisLead((unsigned char)component[part]) && component[part + 1] ? 2 : 1;
        size_t dots = 0;
        while (dots < part && component[dots] == '.')
            dots++;
        Require(dots < part || part < 2);  // "..", "..." and longer climb or alias
        if (!component[part])
            return;
        component += part + 1;
    }
}
}  // namespace

namespace {
bool AnsiLeadByte(unsigned char c)
{
    return DoubleByte && IsShiftJisLead(c);
}
}  // namespace

// Code page 1252 with its superscript digits, or 932 without them.
const NameCodePage* AnsiNameCodePage()
{
    static const NameCodePage SingleByte = {AnsiLeadByte, {"\xb9", "\xb2", "\xb3"}};
    static const NameCodePage ShiftJis = {AnsiLeadByte, {"", "", ""}};
    return DoubleByte ? &ShiftJis : &SingleByte;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    DoubleByte = size > 0 && (data[0] & 1);
    // A copy of exactly size bytes: the parser must not read past the length it is given.
    char* text = (char*)malloc(size ? size : 1);
    if (size)
        memcpy(text, data, size);
    ManifestEntry** list = ParseManifest(size ? text : NULL, (int)size);
    if (list) {
        int count = 0;
        for (ManifestEntry** slot = list; *slot; slot++, count++)
            CheckPath((*slot)->path);
        // Entries are only ever scanned from lines after the first: at most one per line break.
        int breaks = 0;
        for (size_t i = 0; i < size; i++)
            breaks += text[i] == '\n' || text[i] == '\r';
        Require(count <= breaks);
        FreeManifest(list);
    }
    free(text);
    return 0;
}
