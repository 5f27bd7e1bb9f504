// Which names Windows can hold below the installation directory: the one judgement that the
// packer (before it packs a file) and the manifest parser (before the installer writes one)
// share. No Win32 and no library beyond the C runtime: it also builds into the host tools.
#pragma once
#include <stddef.h>

// True when c is the first byte of a double-byte character in the ANSI code page that a
// name is written in (never, in a single-byte code page). The second byte of a character may
// be 0x5C or 0x7C, so separators and reserved characters are looked for between characters.
typedef bool (*LeadByteTest)(unsigned char c);

// What the rules need to know of the ANSI code page that a name is written in.
struct NameCodePage {
    LeadByteTest isLeadByte;
    // The superscript digits ¹ ² ³ in the code page, each zero-terminated, empty
    // where the code page lacks the character: Windows takes them for 1, 2 and 3 in the names
    // of serial and parallel ports.
    char superscripts[3][4];
};

// The code page of the system the manifest parser runs on. Each program that links the
// parser supplies it: the installer asks Windows.
const NameCodePage* AnsiNameCodePage();

// What keeps a single name (a file or folder, no separators) from being held by Windows as
// it is spelled.
enum NameFault {
    NAME_FINE,
    NAME_CONTROL_CHARACTER,      // a byte below 0x20
    NAME_RESERVED_CHARACTER,     // one of < > : " / \ | ? *
    NAME_TRAILING_DOT_OR_BLANK,  // Windows drops them, so the file gets another name
    NAME_DEVICE                  // CON, nul.txt, Com1.log, LPT³ ...: Windows opens a device instead
};

// The first fault of name[0..length), which is not empty; *character receives the control or
// reserved character found.
NameFault FaultOfName(const char* name, size_t length, const NameCodePage* codePage, char* character);

// A device name whatever its extension and letter case, blanks before the extension ignored.
bool IsDeviceName(const char* name, size_t length, const NameCodePage* codePage);

// Why a path would not name a file below the installation directory. Backslash and slash
// separate its components.
enum PathFault {
    PATH_CONTAINED,
    PATH_ROOTED,  // starts with a separator: the root of a drive, or a server
    PATH_COLON,   // a drive, or an alternate data stream
    PATH_DOTS,    // a component that Windows reads as the parent or as nothing once it drops
                  // trailing blanks and dots: "..", ".. ", "...", an empty one; the single dot
                  // stays allowed, for the usual ".\" start
    PATH_DEVICE   // a component that names a device
};
PathFault ContainmentFault(const char* path, const NameCodePage* codePage);

inline bool IsContainedPath(const char* path, const NameCodePage* codePage)
{
    return ContainmentFault(path, codePage) == PATH_CONTAINED;
}

// Whether path names a file below the installation directory in the one spelling the packer
// writes: contained, its components separated by backslashes only, each "." or a name that
// Windows holds as it is spelled (no slash, no trailing dot or blank). Another spelling of one
// file ("a/b", "name.") would slip past every comparison of names and every walk of folders.
bool IsPlainlySpelledPath(const char* path, const NameCodePage* codePage);
