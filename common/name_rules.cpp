#include "name_rules.h"

#include <string.h>

namespace {
bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Bytes of the character at text[0], a double-byte character counting as one; a lead byte
// at the very end stands alone, as the conversion to Unicode takes it.
size_t CharacterLength(const char* text, size_t left, LeadByteTest isLeadByte)
{
    return left >= 2 && isLeadByte((unsigned char)text[0]) ? 2 : 1;
}

bool IsTrimmedByWindows(char c)
{
    return c == ' ' || c == '\t' || c == '.';
}

// name[0..length) with the blanks and dots that Windows drops from the end of a name removed.
// None of them is ever the second byte of a character.
size_t TrimmedLength(const char* name, size_t length)
{
    while (length > 0 && IsTrimmedByWindows(name[length - 1]))
        length--;
    return length;
}

// ASCII only: device names are plain letters, digits and a dollar sign.
bool SameLetters(const char* text, const char* upper, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// A serial or parallel port: name[0..stem) is COM or LPT and one digit, 1 to 9 or a
// superscript ¹ ² ³ in the code page's bytes.
bool IsPortName(const char* name, size_t stem, const NameCodePage* codePage)
{
    if (stem < 4 || !(SameLetters(name, "COM", 3) || SameLetters(name, "LPT", 3)))
        return false;
    if (stem == 4 && name[3] >= '1' && name[3] <= '9')
        return true;
    for (const char* digit : codePage->superscripts) {
        size_t length = strlen(digit);
        if (length > 0 && stem == 3 + length && memcmp(name + 3, digit, length) == 0)
            return true;
    }
    return false;
}
}  // namespace

bool IsDeviceName(const char* name, size_t length, const NameCodePage* codePage)
{
    static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    size_t stem = 0;
    while (stem < length && name[stem] != '.')
        stem++;
    stem = TrimmedLength(name, stem);
    for (const char* device : Devices)
        if (stem == strlen(device) && SameLetters(name, device, stem))
            return true;
    return IsPortName(name, stem, codePage);
}

NameFault FaultOfName(const char* name, size_t length, const NameCodePage* codePage, char* character)
{
    const LeadByteTest isLeadByte = codePage->isLeadByte;
    for (size_t i = 0; i < length; i += CharacterLength(name + i, length - i, isLeadByte)) {
        char c = name[i];
        *character = c;
        if ((unsigned char)c < 0x20)
            return NAME_CONTROL_CHARACTER;
        if (CharacterLength(name + i, length - i, isLeadByte) == 1 && strchr("<>:\"/\\|?*", c))
            return NAME_RESERVED_CHARACTER;
    }
    if (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        return NAME_TRAILING_DOT_OR_BLANK;
    if (IsDeviceName(name, length, codePage))
        return NAME_DEVICE;
    return NAME_FINE;
}

PathFault ContainmentFault(const char* path, const NameCodePage* codePage)
{
    if (IsSeparator(path[0]))
        return PATH_ROOTED;
    if (strchr(path, ':'))  // never the second byte of a character
        return PATH_COLON;
    size_t left = strlen(path);
    const char* component = path;
    for (;;) {
        size_t length = 0;
        while (length < left && !IsSeparator(component[length]))
            length += CharacterLength(component + length, left - length, codePage->isLeadByte);
        bool singleDot = length == 1 && component[0] == '.';
        size_t trimmed = TrimmedLength(component, length);
        if (trimmed == 0 && !singleDot)
            return PATH_DOTS;
        if (IsDeviceName(component, trimmed, codePage))
            return PATH_DEVICE;
        if (length == left)
            return PATH_CONTAINED;
        component += length + 1;
        left -= length + 1;
    }
}

bool IsPlainlySpelledPath(const char* path, const NameCodePage* codePage)
{
    if (!IsContainedPath(path, codePage))
        return false;
    size_t left = strlen(path);
    for (const char* component = path;;) {
        size_t length = 0;
        while (length < left && component[length] != '\\')
            length += CharacterLength(component + length, left - length, codePage->isLeadByte);
        char character = 0;
        bool singleDot = length == 1 && component[0] == '.';
        if (!singleDot && (length == 0 || FaultOfName(component, length, codePage, &character) != NAME_FINE))
            return false;
        if (length == left)
            return true;
        component += length + 1;
        left -= length + 1;
    }
}
