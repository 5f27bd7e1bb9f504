#include "code_page.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "refusal.h"
#include "utf8.h"

namespace {

bool NoLeadBytes(unsigned char) { return false; }
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }
bool HighLead(unsigned char c) { return c >= 0x81 && c <= 0xfe; }

// Windows' ANSI code pages that glibc's iconv holds under the same tables; lead bytes as
// Windows' GetCPInfo gives them.
const CodePage kCodePages[] = {
    {874, "CP874", NoLeadBytes},   {932, "CP932", ShiftJisLead},  {936, "CP936", HighLead},
    {949, "CP949", HighLead},      {950, "CP950", HighLead},      {1250, "CP1250", NoLeadBytes},
    {1251, "CP1251", NoLeadBytes}, {1252, "CP1252", NoLeadBytes}, {1253, "CP1253", NoLeadBytes},
    {1254, "CP1254", NoLeadBytes}, {1255, "CP1255", NoLeadBytes}, {1256, "CP1256", NoLeadBytes},
    {1257, "CP1257", NoLeadBytes}, {1258, "CP1258", NoLeadBytes},
};

// One character through one iconv direction; nothing when iconv cannot.
std::optional<std::string> Convert(iconv_t cd, const std::string& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start for each character
  char buffer[16];
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
    return std::nullopt;
  return std::string(buffer, sizeof buffer - outLeft);
}

}  // namespace

const CodePage* FindCodePage(int number) {
  for (const CodePage& codePage : kCodePages)
    if (codePage.number == number) return &codePage;
  return nullptr;
}

std::string SupportedCodePages() {
  // Runs of three or more consecutive numbers are written "first to last".
  std::vector<std::string> parts;
  const std::size_t count = sizeof kCodePages / sizeof kCodePages[0];
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i + 1;
    while (end < count && kCodePages[end].number == kCodePages[end - 1].number + 1) ++end;
    std::string first = std::to_string(kCodePages[i].number);
    if (end - i >= 3) {
      parts.push_back(first + " to " + std::to_string(kCodePages[end - 1].number));
    } else {
      for (std::size_t j = i; j < end; ++j) parts.push_back(std::to_string(kCodePages[j].number));
    }
    i = end;
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

NameEncoder::NameEncoder(const CodePage& codePage) : codePage_(codePage) {
  const iconv_t failed = reinterpret_cast<iconv_t>(-1);
  toCodePage_ = iconv_open(codePage.iconvName, "UTF-8");
  fromCodePage_ = iconv_open("UTF-8", codePage.iconvName);
  if (toCodePage_ == failed || fromCodePage_ == failed) {
    int error = errno;
    if (toCodePage_ != failed) iconv_close(toCodePage_);
    if (fromCodePage_ != failed) iconv_close(fromCodePage_);
    throw Refusal(std::string("iconv cannot convert to ") + codePage.iconvName + ": " + std::strerror(error));
  }
  // The superscript digits as this code page writes them, from the same table as the names:
  // the bytes that Windows, asked for its ANSI code page's, gives the installer.
  nameCodePage_.isLeadByte = codePage.isLeadByte;
  const char* const superscripts[] = {"\u00b9", "\u00b2", "\u00b3"};
  for (int i = 0; i < 3; ++i) {
    std::string bytes = EncodeCharacter(superscripts[i]).value_or("");  // one or two bytes, or none
    bytes.copy(nameCodePage_.superscripts[i], sizeof nameCodePage_.superscripts[i] - 1);
  }
}

NameEncoder::~NameEncoder() {
  iconv_close(toCodePage_);
  iconv_close(fromCodePage_);
}

std::optional<std::string> NameEncoder::EncodeCharacter(const std::string& character) const {
  std::optional<std::string> bytes = Convert(toCodePage_, character);
  // One character of the code page: iconv writes some characters that code pages 1255 and
  // 1258 lack as a letter and a combining mark, which Windows reads as two characters.
  bool isLead = bytes && !bytes->empty() && codePage_.isLeadByte(static_cast<unsigned char>((*bytes)[0]));
  if (!bytes || bytes->size() != (isLead ? 2u : 1u)) return std::nullopt;
  std::optional<std::string> back = Convert(fromCodePage_, *bytes);
  if (!back || *back != character) return std::nullopt;
  return bytes;
}

std::optional<std::string> NameEncoder::Encode(const std::string& utf8, std::string* problem) const {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c;
    std::size_t length = Utf8CharacterAt(utf8, at, &c);
    if (length == 0) {
      *problem = "name is not UTF-8, so its characters are unknown";
      return std::nullopt;
    }
    std::string character = utf8.substr(at, length);
    at += length;
    if (c < 0x80) {
      out += character;
      continue;
    }
    // C1 controls: the tables disagree about them, and no one names a file with one.
    std::optional<std::string> bytes = c <= 0x9f ? std::nullopt : EncodeCharacter(character);
    if (!bytes) {
      *problem = "name holds " + CharacterName(c, character) + ", which code page " +
                 std::to_string(codePage_.number) + " lacks";
      return std::nullopt;
    }
    out += *bytes;
  }
  return out;
}
