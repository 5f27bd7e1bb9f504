#include "short_names.h"

#include <algorithm>
#include <string_view>

#include "utf8.h"

// How Windows makes a short name (RtlGenerate8dot3Name, for NTFS and FAT alike): dots at the
// start dropped; the extension is what follows the last dot. In the name and the extension
// blanks and dots are dropped, characters that short names lack become '_', letters go to
// upper case. The short name is the first six characters of the name, ~N and the first three
// of the extension, N counting up from 1 while the name is taken; after four such names in a
// folder (and at once for a name of two characters or fewer) the first two characters, four
// hexadecimal digits of a hash of the long name and ~N. Windows 9x and older file system
// drivers take fewer characters when N has more digits. A long name that is a valid 8.3 name
// already is its own short name.
//
// What is unknown at packing time is taken the way that finds every clash: N may be any number
// (other files in the folder on the target machine take the low ones), the hash any four
// digits, and a character beyond ASCII whatever the target machine's OEM code page makes of
// it (itself, a look-alike, '_', or two bytes of a double-byte character), so a name is known
// only up to its first such character.

namespace {

constexpr std::size_t kBasisMost = 6;
constexpr std::size_t kNameMost = 8;
constexpr std::size_t kExtensionMost = 3;
constexpr std::size_t kHashDigits = 4;
constexpr std::size_t kHashedBasisKept = 2;

std::u32string Decode(const std::string& utf8) {
  std::u32string text;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = 0;
    std::size_t length = Utf8CharacterAt(utf8, at, &c);
    text += length ? c : 0xFFFD;
    at += length ? length : 1;
  }
  return text;
}

char32_t AsciiUpper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// ASCII characters that short names hold.
bool IsShortNameCharacter(char32_t c) {
  c = AsciiUpper(c);
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::u32string_view(U"!#$%&'()-@^_`{}~").find(c) != std::u32string_view::npos;
}

bool IsHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A short name's name or extension part: ASCII short-name characters in upper case, or
// characters beyond ASCII (which an OEM code page may hold).
bool IsShortNamePart(std::u32string_view part, std::size_t most) {
  if (part.empty() || part.size() > most) return false;
  for (char32_t c : part)
    if (c < 0x80 && !IsShortNameCharacter(c)) return false;
  return true;
}

// A part of a long name as Windows writes it into a short name; `known` leading characters
// of it are certain.
struct Written {
  std::u32string text;
  std::size_t known = 0;
};

Written WriteShort(std::u32string_view part) {
  Written written;
  bool certain = true;
  for (char32_t c : part) {
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80) certain = false;
    written.text += c >= 0x80 ? c : IsShortNameCharacter(c) ? AsciiUpper(c) : U'_';
    if (certain) written.known = written.text.size();
  }
  return written;
}

// True when Windows may write the first `limit` characters of `written` (all of them when
// fewer) as `shown`.
bool MayWrite(std::u32string_view shown, const Written& written, std::size_t limit) {
  std::u32string_view text(written.text);
  if (written.known >= std::min(limit, text.size())) return shown == text.substr(0, limit);
  // From the first unknown character on, any characters, as many as fit.
  return shown.size() >= written.known && shown.size() <= limit &&
         shown.substr(0, written.known) == text.substr(0, written.known);
}

// A valid 8.3 name gets no short name of its own making. A character beyond ASCII may or may
// not be one that the OEM code page holds: such a name is taken to get one.
bool IsValidShortName(std::u32string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::u32string_view::npos) dot = name.size();
  std::u32string_view stem = name.substr(0, dot);
  std::u32string_view extension = dot < name.size() ? name.substr(dot + 1) : std::u32string_view();
  auto ascii = [](std::u32string_view part) {
    for (char32_t c : part)
      if (!IsShortNameCharacter(c)) return false;
    return true;
  };
  return !stem.empty() && stem.size() <= kNameMost && ascii(stem) &&
         (dot == name.size() || (!extension.empty() && extension.size() <= kExtensionMost && ascii(extension)));
}

}  // namespace

std::optional<ShortNameForm> ShortNameFormOf(const std::string& name) {
  std::u32string text = Decode(name);
  for (char32_t& c : text) c = AsciiUpper(c);
  std::u32string_view view(text);
  std::size_t dot = view.find('.');
  if (dot != view.rfind('.')) return std::nullopt;  // more than one dot
  const bool hasExtension = dot != std::u32string_view::npos;
  std::u32string_view stem = view.substr(0, dot);
  std::u32string_view extension = hasExtension ? view.substr(dot + 1) : std::u32string_view();
  if (!IsShortNamePart(stem, kNameMost) || (hasExtension && !IsShortNamePart(extension, kExtensionMost)))
    return std::nullopt;
  std::size_t tilde = stem.rfind('~');
  if (tilde == std::u32string_view::npos || tilde == 0 || tilde + 1 == stem.size() || stem[tilde + 1] == '0')
    return std::nullopt;
  for (char32_t c : stem.substr(tilde + 1))
    if (c < '0' || c > '9') return std::nullopt;
  return ShortNameForm{std::u32string(stem.substr(0, tilde)), stem.size() - tilde - 1, std::u32string(extension)};
}

bool MayReceiveShortName(const std::string& longName, const ShortNameForm& shortName) {
  std::u32string name = Decode(longName);
  if (IsValidShortName(name)) return false;
  std::u32string_view view(name);
  view.remove_prefix(std::min(view.find_first_not_of(U'.'), view.size()));
  std::size_t dot = view.rfind('.');
  Written stem = WriteShort(view.substr(0, dot));
  Written extension = WriteShort(dot == std::u32string_view::npos ? std::u32string_view() : view.substr(dot + 1));
  if (!MayWrite(shortName.extension, extension, kExtensionMost)) return false;

  std::u32string_view basis(shortName.basis);
  // The first characters, fewer of them when N has more digits than one.
  std::size_t kept = std::min(kBasisMost, kNameMost - 1 - shortName.digits);
  if (MayWrite(basis, stem, kept)) return true;
  // A hashed one.
  if (basis.size() < kHashDigits) return false;
  std::u32string_view hash = basis.substr(basis.size() - kHashDigits);
  for (char32_t c : hash)
    if (!IsHexDigit(c)) return false;
  return MayWrite(basis.substr(0, basis.size() - kHashDigits), stem, kHashedBasisKept);
}
