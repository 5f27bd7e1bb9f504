// A small reader for 32-bit Windows executables (PE32): headers, sections, the import table,
// the resource tree and extended dialog templates. Written for the checks on wavelo-setup.exe,
// independent of the resource script and of binutils. Malformed input throws pe::FormatError.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Header fields the checks look at.
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMagicPe32 = 0x010b;
constexpr uint16_t kSubsystemWindowsGui = 2;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kDllDynamicBase = 0x0040;
constexpr uint16_t kDllNxCompat = 0x0100;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;

enum DirectoryIndex { kDirImport = 1, kDirResource = 2, kDirSecurity = 4, kDirBaseReloc = 5 };
enum ResourceType : uint32_t {
  kRtIcon = 3, kRtDialog = 5, kRtRcdata = 10, kRtGroupIcon = 14, kRtVersion = 16, kRtManifest = 24
};

struct Section {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Headers {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint32_t time_date_stamp = 0;
  uint16_t magic = 0;
  uint16_t major_os_version = 0, minor_os_version = 0;
  uint16_t major_subsystem_version = 0, minor_subsystem_version = 0;
  uint16_t subsystem = 0;
  uint16_t dll_characteristics = 0;
  uint32_t image_base = 0;
  uint32_t section_alignment = 0, file_alignment = 0;
  uint32_t size_of_code = 0, size_of_initialized_data = 0;
  uint32_t size_of_headers = 0;
  uint32_t checksum = 0;
  size_t checksum_offset = 0;  // in the file
  std::vector<DataDirectory> directories;  // the security directory's "rva" is a file offset
};

struct Import {
  std::string dll;
  std::string function;  // empty for an import by ordinal
  bool by_ordinal = false;
  uint16_t ordinal = 0;
};

// A resource type, name or language, or a dialog's class, menu or item title: a number or a
// string (sz_Or_Ord in templates).
struct Id {
  bool is_string = false;
  uint32_t number = 0;
  std::u16string text;

  static Id Number(uint32_t n) { return Id{false, n, {}}; }
  bool operator==(uint32_t n) const { return !is_string && number == n; }
};
std::string Describe(const Id& id);

struct Resource {
  Id type, name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// A run of file bytes [begin, end).
struct FileRange {
  uint64_t begin = 0, end = 0;
  bool operator==(const FileRange& other) const { return begin == other.begin && end == other.end; }
};

// Relocation blocks of the base relocation directory.
struct RelocationBlock {
  uint32_t page_rva = 0;
  uint32_t entry_count = 0;
};

class Image {
 public:
  static Image Load(const std::string& path);
  explicit Image(std::vector<uint8_t> bytes);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const Headers& headers() const { return headers_; }
  const std::vector<Section>& sections() const { return sections_; }
  DataDirectory directory(int index) const;

  std::vector<Import> Imports() const;
  std::vector<Resource> Resources() const;
  std::vector<RelocationBlock> Relocations() const;

  // The file bytes that lie outside the headers, every section's raw data and the
  // certificate table: what a verifier that hashes the image section by section, as
  // Authenticode is described, leaves out of the digest and one that hashes the file whole
  // keeps in.
  std::vector<FileRange> BytesOutsideTheImage() const;
  // The checksum of the PE format, as the header field should hold it.
  uint32_t ComputeChecksum() const;

  // Bytes at a relative virtual address, checked to lie inside one section's raw data.
  const uint8_t* At(uint32_t rva, uint32_t size) const;
  std::string StringAt(uint32_t rva) const;

 private:
  void ParseHeaders();
  void ReadResourceDirectory(uint32_t base, uint32_t offset, int depth, Resource& partial,
                             std::vector<Resource>& out) const;
  Id ReadResourceId(uint32_t base, uint32_t raw) const;

  std::vector<uint8_t> bytes_;
  Headers headers_;
  std::vector<Section> sections_;
};

// Extended dialog templates (DLGTEMPLATEEX with its DLGITEMTEMPLATEEX items).
struct DialogItem {
  uint32_t help_id = 0, ex_style = 0, style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t id = 0;
  Id window_class;  // atom (0x80 button, 0x81 edit, 0x82 static, ...) or class name
  Id title;         // text, or a resource ordinal
  std::vector<uint8_t> creation_data;
};

struct Dialog {
  uint32_t help_id = 0, ex_style = 0, style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  Id menu, window_class;
  std::u16string title;
  bool has_font = false;
  uint16_t point_size = 0, weight = 0;
  uint8_t italic = 0, charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

Dialog ParseDialogEx(const std::vector<uint8_t>& data);

// Icon groups (RT_GROUP_ICON) and the header of one icon image (RT_ICON).
struct IconGroupEntry {
  uint8_t width = 0, height = 0, color_count = 0;
  uint16_t planes = 0, bit_count = 0;
  uint32_t bytes_in_resource = 0;
  uint16_t icon_id = 0;
};
std::vector<IconGroupEntry> ParseIconGroup(const std::vector<uint8_t>& data);

struct IconImageHeader {
  int32_t width = 0, height = 0;  // height counts the colour and the mask bitmaps
  uint16_t planes = 0, bit_count = 0;
  uint32_t compression = 0;
};
IconImageHeader ParseIconImage(const std::vector<uint8_t>& data);

// Version information (VS_VERSIONINFO): the fixed part, the string tables by their block key
// ("040904B0": language and code page in hex) and the translation list.
struct VersionInfo {
  uint32_t signature = 0, struct_version = 0;
  uint32_t file_version_ms = 0, file_version_ls = 0, product_version_ms = 0, product_version_ls = 0;
  uint32_t file_flags_mask = 0, file_flags = 0, file_os = 0, file_type = 0, file_subtype = 0;
  std::map<std::string, std::map<std::string, std::string>> strings;  // UTF-8
  std::vector<uint32_t> translations;  // language in the low word, code page in the high word
};
VersionInfo ParseVersionInfo(const std::vector<uint8_t>& data);

std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);

}  // namespace pe
