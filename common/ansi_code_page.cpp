// The name rules' view of the system's ANSI code page, in which the file routines take the
// manifest's paths too: Windows says which bytes lead a double-byte character and how the
// code page writes the superscript digits.
#include <windows.h>

#include <string.h>

#include "name_rules.h"

namespace {
bool AnsiLeadByte(unsigned char c)
{
    return IsDBCSLeadByte(c) != 0;
}

// The character's bytes in the ANSI code page, or an empty string where the code page lacks
// it. Only bytes that read back as the character stand for it: that leaves out the best-fit
// look-alikes and the default character, as WC_NO_BEST_FIT_CHARS would, and holds in every
// code page, UTF-8 too, which refuses that flag.
void AnsiBytesOf(wchar_t character, char* bytes, size_t size)
{
    bytes[0] = '\0';
    char converted[8];
    int length = WideCharToMultiByte(CP_ACP, 0, &character, 1, converted, sizeof converted, NULL, NULL);
    wchar_t back[2];
    if (length <= 0 || (size_t)length >= size ||
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, converted, length, back, 2) != 1 || back[0] != character)
        return;
    memcpy(bytes, converted, length);
    bytes[length] = '\0';
}
}  // namespace

const NameCodePage* AnsiNameCodePage()
{
    static NameCodePage codePage;
    static bool known;
    if (!known) {
        static const wchar_t Superscripts[] = {0x00B9, 0x00B2, 0x00B3};
        codePage.isLeadByte = AnsiLeadByte;
        for (int i = 0; i < 3; i++)
            AnsiBytesOf(Superscripts[i], codePage.superscripts[i], sizeof codePage.superscripts[i]);
        known = true;
    }
    return &codePage;
}
