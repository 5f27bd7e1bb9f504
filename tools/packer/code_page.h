// The installer's ANSI code page: payload names are UTF-8 on the build machine and are
// written into the manifest in the code page that Windows reads them in.
#pragma once
#include <iconv.h>

#include <optional>
#include <string>

#include "common/name_rules.h"

struct CodePage {
  int number;             // Windows' number: 1252, 932 ...
  const char* iconvName;  // the same table as iconv names it
  bool (*isLeadByte)(unsigned char c);
};

constexpr int kDefaultCodePage = 1252;

// The code page of this number, or null when the packer does not write it.
const CodePage* FindCodePage(int number);
// "874, 932, 936, 949, 950, 1250 to 1258", for messages.
std::string SupportedCodePages();

// Turns UTF-8 names into one code page's bytes. A character is written only as one
// character of the code page whose bytes read back as that same character (iconv would
// write a look-alike for some that the code page lacks, as a backslash for a yen sign), so
// Windows reads the name as it was spelled; tests/packer/code-pages.sh checks every
// character against Windows' own tables.
class NameEncoder {
 public:
  explicit NameEncoder(const CodePage& codePage);
  ~NameEncoder();
  NameEncoder(const NameEncoder&) = delete;
  NameEncoder& operator=(const NameEncoder&) = delete;

  // The name's bytes in the code page; or nothing, with *problem saying which character
  // the code page lacks or that the name is not UTF-8.
  std::optional<std::string> Encode(const std::string& utf8, std::string* problem) const;
  const CodePage& codePage() const { return codePage_; }
  // The code page as the name rules that the installer shares see it.
  const NameCodePage* nameCodePage() const { return &nameCodePage_; }

 private:
  std::optional<std::string> EncodeCharacter(const std::string& character) const;
  const CodePage& codePage_;
  iconv_t toCodePage_, fromCodePage_;
  NameCodePage nameCodePage_ = {};
};
