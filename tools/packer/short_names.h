// 8.3 short names. On a volume that makes them (NTFS unless switched off, FAT always), a file
// whose name is no valid 8.3 name also gets a short one, made from its long name: a basis of
// up to six characters, ~N and up to three of its extension. Another file named exactly so
// in the same folder is then the same file to Windows: writing it overwrites the first.
#pragma once
#include <optional>
#include <string>

// A name of the form that Windows gives files as their short names: BASIS~N or BASIS~N.EXT.
struct ShortNameForm {
  std::u32string basis;      // ASCII letters in upper case
  std::size_t digits = 0;    // of N
  std::u32string extension;  // ASCII letters in upper case; empty when there is none
};

// The form of the name (UTF-8), or nothing when Windows never makes a short name like it.
std::optional<ShortNameForm> ShortNameFormOf(const std::string& name);

// True when Windows may give the file or folder longName (UTF-8) the short name of this form
// on some volume, whatever else its folder holds.
bool MayReceiveShortName(const std::string& longName, const ShortNameForm& shortName);
