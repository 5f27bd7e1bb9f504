#include "pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pe {
namespace {

constexpr size_t kSectionHeaderSize = 40;
constexpr int kMaxResourceDepth = 3;  // type, name, language
constexpr uint32_t kHighBit = 0x80000000u;

// Little-endian reads from a byte range; every read is bounds-checked.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, const char* what) : data_(data), size_(size), what_(what) {}

  void Need(size_t offset, size_t count) const {
    if (offset > size_ || count > size_ - offset)
      throw FormatError(std::string(what_) + ": read past the end at offset " + std::to_string(offset));
  }
  uint8_t U8(size_t offset) const {
    Need(offset, 1);
    return data_[offset];
  }
  uint16_t U16(size_t offset) const {
    Need(offset, 2);
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  uint32_t U32(size_t offset) const {
    Need(offset, 4);
    return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
           static_cast<uint32_t>(data_[offset + 2]) << 16 | static_cast<uint32_t>(data_[offset + 3]) << 24;
  }
  int16_t S16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  const char* what_;
};

// A NUL-terminated UTF-16 string at `offset`; `offset` moves past the terminator.
std::u16string ReadWideString(const Reader& r, size_t& offset) {
  std::u16string text;
  for (;;) {
    char16_t c = r.U16(offset);
    offset += 2;
    if (c == 0) return text;
    text.push_back(c);
  }
}

// sz_Or_Ord: 0 = none, 0xFFFF followed by an ordinal, or a NUL-terminated string.
Id ReadSzOrOrd(const Reader& r, size_t& offset) {
  uint16_t first = r.U16(offset);
  if (first == 0) {
    offset += 2;
    return Id{true, 0, {}};
  }
  if (first == 0xFFFF) {
    Id id = Id::Number(r.U16(offset + 2));
    offset += 4;
    return id;
  }
  return Id{true, 0, ReadWideString(r, offset)};
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

size_t AlignTo(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

}  // namespace

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<uint8_t>(text[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    for (int k = 1; k <= extra && i + k < text.size(); ++k) c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Describe(const Id& id) {
  return id.is_string ? "\"" + ToUtf8(id.text) + "\"" : "#" + std::to_string(id.number);
}

Image Image::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError("cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Image(std::move(bytes));
}

Image::Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { ParseHeaders(); }

void Image::ParseHeaders() {
  Reader r(bytes_.data(), bytes_.size(), "PE headers");
  if (r.U16(0) != 0x5A4D) throw FormatError("no MZ signature");
  uint32_t pe = r.U32(0x3C);
  if (r.U32(pe) != 0x00004550) throw FormatError("no PE signature");
  size_t file_header = pe + 4;
  headers_.machine = r.U16(file_header);
  uint16_t section_count = r.U16(file_header + 2);
  headers_.time_date_stamp = r.U32(file_header + 4);
  uint16_t optional_size = r.U16(file_header + 16);
  headers_.characteristics = r.U16(file_header + 18);

  size_t opt = file_header + 20;
  headers_.magic = r.U16(opt);
  if (headers_.magic != kMagicPe32) throw FormatError("not a PE32 image (optional header magic)");
  headers_.image_base = r.U32(opt + 28);
  headers_.size_of_code = r.U32(opt + 4);
  headers_.size_of_initialized_data = r.U32(opt + 8);
  headers_.section_alignment = r.U32(opt + 32);
  headers_.file_alignment = r.U32(opt + 36);
  headers_.size_of_headers = r.U32(opt + 60);
  headers_.checksum_offset = opt + 64;
  headers_.checksum = r.U32(opt + 64);
  headers_.major_os_version = r.U16(opt + 40);
  headers_.minor_os_version = r.U16(opt + 42);
  headers_.major_subsystem_version = r.U16(opt + 48);
  headers_.minor_subsystem_version = r.U16(opt + 50);
  headers_.subsystem = r.U16(opt + 68);
  headers_.dll_characteristics = r.U16(opt + 70);
  uint32_t directory_count = r.U32(opt + 92);
  if (96 + static_cast<uint64_t>(directory_count) * 8 > optional_size)
    throw FormatError("data directories overrun the optional header");
  for (uint32_t i = 0; i < directory_count; ++i)
    headers_.directories.push_back({r.U32(opt + 96 + i * 8), r.U32(opt + 100 + i * 8)});

  size_t table = opt + optional_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    size_t h = table + i * kSectionHeaderSize;
    r.Need(h, kSectionHeaderSize);
    Section s;
    const char* name = reinterpret_cast<const char*>(&bytes_[h]);
    s.name.assign(name, strnlen(name, 8));
    s.virtual_size = r.U32(h + 8);
    s.virtual_address = r.U32(h + 12);
    s.raw_size = r.U32(h + 16);
    s.raw_offset = r.U32(h + 20);
    s.characteristics = r.U32(h + 36);
    r.Need(s.raw_offset, s.raw_size);
    sections_.push_back(s);
  }
}

DataDirectory Image::directory(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= headers_.directories.size()) return {};
  return headers_.directories[index];
}

std::vector<FileRange> Image::BytesOutsideTheImage() const {
  std::vector<FileRange> covered{{0, headers_.size_of_headers}};
  for (const Section& s : sections_) covered.push_back({s.raw_offset, uint64_t{s.raw_offset} + s.raw_size});
  DataDirectory certificates = directory(kDirSecurity);
  if (certificates.size != 0) covered.push_back({certificates.rva, uint64_t{certificates.rva} + certificates.size});
  std::sort(covered.begin(), covered.end(), [](const FileRange& a, const FileRange& b) { return a.begin < b.begin; });
  std::vector<FileRange> outside;
  uint64_t reached = 0;
  for (const FileRange& range : covered) {
    if (range.begin > reached) outside.push_back({reached, std::min<uint64_t>(range.begin, bytes_.size())});
    reached = std::max(reached, range.end);
  }
  if (reached < bytes_.size()) outside.push_back({reached, bytes_.size()});
  outside.erase(std::remove_if(outside.begin(), outside.end(), [](const FileRange& r) { return r.begin >= r.end; }),
                outside.end());
  return outside;
}

uint32_t Image::ComputeChecksum() const {
  // The 16-bit words summed whole, then folded: a one's-complement sum.
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes_.size(); i += 2)
    if (i != headers_.checksum_offset && i != headers_.checksum_offset + 2)
      sum += bytes_[i] | (i + 1 < bytes_.size() ? bytes_[i + 1] << 8 : 0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes_.size());
}

const uint8_t* Image::At(uint32_t rva, uint32_t size) const {
  for (const Section& s : sections_) {
    uint32_t extent = std::min(s.virtual_size ? s.virtual_size : s.raw_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address <= extent &&
        size <= extent - (rva - s.virtual_address))
      return &bytes_[s.raw_offset + (rva - s.virtual_address)];
  }
  throw FormatError("RVA " + Hex(rva) + " (+" + std::to_string(size) + ") lies outside the file's sections");
}

std::string Image::StringAt(uint32_t rva) const {
  std::string text;
  for (;;) {
    char c = static_cast<char>(*At(rva + static_cast<uint32_t>(text.size()), 1));
    if (c == 0) return text;
    text += c;
  }
}

std::vector<Import> Image::Imports() const {
  std::vector<Import> imports;
  DataDirectory dir = directory(kDirImport);
  if (dir.size == 0) return imports;
  for (uint32_t d = dir.rva;; d += 20) {
    Reader desc(At(d, 20), 20, "import descriptor");
    uint32_t lookup = desc.U32(0), name = desc.U32(12), first_thunk = desc.U32(16);
    if (lookup == 0 && name == 0 && first_thunk == 0) break;
    std::string dll = StringAt(name);
    for (uint32_t t = lookup ? lookup : first_thunk;; t += 4) {
      uint32_t thunk = Reader(At(t, 4), 4, "import thunk").U32(0);
      if (thunk == 0) break;
      Import imp;
      imp.dll = dll;
      if (thunk & kHighBit) {
        imp.by_ordinal = true;
        imp.ordinal = static_cast<uint16_t>(thunk & 0xFFFF);
      } else {
        imp.function = StringAt(thunk + 2);  // after the hint
      }
      imports.push_back(imp);
    }
  }
  return imports;
}

std::vector<RelocationBlock> Image::Relocations() const {
  std::vector<RelocationBlock> blocks;
  DataDirectory dir = directory(kDirBaseReloc);
  for (uint32_t offset = 0; offset < dir.size;) {
    Reader block(At(dir.rva + offset, 8), 8, "relocation block");
    uint32_t size = block.U32(4);
    if (size < 8 || size % 2 != 0 || size > dir.size - offset) throw FormatError("malformed relocation block");
    At(dir.rva + offset, size);
    blocks.push_back({block.U32(0), (size - 8) / 2});
    offset += size;
  }
  return blocks;
}

Id Image::ReadResourceId(uint32_t base, uint32_t raw) const {
  if (!(raw & kHighBit)) return Id::Number(raw);
  uint32_t rva = base + (raw & ~kHighBit);
  uint16_t length = Reader(At(rva, 2), 2, "resource name").U16(0);
  Reader chars(At(rva + 2, length * 2u), length * 2u, "resource name");
  Id id{true, 0, {}};
  for (uint16_t i = 0; i < length; ++i) id.text += static_cast<char16_t>(chars.U16(i * 2u));
  return id;
}

void Image::ReadResourceDirectory(uint32_t base, uint32_t offset, int depth, Resource& partial,
                                  std::vector<Resource>& out) const {
  Reader header(At(base + offset, 16), 16, "resource directory");
  uint32_t count = header.U16(12) + header.U16(14);  // named, then numbered entries
  Reader entries(At(base + offset + 16, count * 8), count * 8, "resource directory entries");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name = entries.U32(i * 8), target = entries.U32(i * 8 + 4);
    Id id = ReadResourceId(base, name);
    bool is_directory = (target & kHighBit) != 0;
    if (is_directory != (depth < kMaxResourceDepth - 1)) throw FormatError("resource tree of unexpected depth");
    if (depth == 0) partial.type = id;
    if (depth == 1) partial.name = id;
    if (is_directory) {
      ReadResourceDirectory(base, target & ~kHighBit, depth + 1, partial, out);
      continue;
    }
    if (id.is_string) throw FormatError("resource language given by name");
    partial.language = static_cast<uint16_t>(id.number);
    Reader leaf(At(base + target, 16), 16, "resource data entry");
    uint32_t data_rva = leaf.U32(0), size = leaf.U32(4);
    const uint8_t* data = At(data_rva, size);
    partial.data.assign(data, data + size);
    out.push_back(partial);
  }
}

std::vector<Resource> Image::Resources() const {
  std::vector<Resource> out;
  DataDirectory dir = directory(kDirResource);
  if (dir.size == 0) return out;
  Resource partial;
  ReadResourceDirectory(dir.rva, 0, 0, partial, out);
  return out;
}

Dialog ParseDialogEx(const std::vector<uint8_t>& data) {
  constexpr uint32_t kDsSetFont = 0x40, kDsShellFont = 0x48;
  Reader r(data.data(), data.size(), "dialog template");
  if (r.U16(0) != 1 || r.U16(2) != 0xFFFF) throw FormatError("not an extended dialog template");
  Dialog d;
  d.help_id = r.U32(4);
  d.ex_style = r.U32(8);
  d.style = r.U32(12);
  uint16_t item_count = r.U16(16);
  d.x = r.S16(18);
  d.y = r.S16(20);
  d.cx = r.S16(22);
  d.cy = r.S16(24);
  size_t at = 26;
  d.menu = ReadSzOrOrd(r, at);
  d.window_class = ReadSzOrOrd(r, at);
  d.title = ReadWideString(r, at);
  if ((d.style & kDsSetFont) || (d.style & kDsShellFont) == kDsShellFont) {
    d.has_font = true;
    d.point_size = r.U16(at);
    d.weight = r.U16(at + 2);
    d.italic = r.U8(at + 4);
    d.charset = r.U8(at + 5);
    at += 6;
    d.typeface = ReadWideString(r, at);
  }
  for (uint16_t i = 0; i < item_count; ++i) {
    at = AlignTo(at, 4);
    DialogItem item;
    item.help_id = r.U32(at);
    item.ex_style = r.U32(at + 4);
    item.style = r.U32(at + 8);
    item.x = r.S16(at + 12);
    item.y = r.S16(at + 14);
    item.cx = r.S16(at + 16);
    item.cy = r.S16(at + 18);
    item.id = r.U32(at + 20);
    at += 24;
    item.window_class = ReadSzOrOrd(r, at);
    item.title = ReadSzOrOrd(r, at);
    uint16_t extra = r.U16(at);
    at += 2;
    r.Need(at, extra);
    item.creation_data.assign(data.begin() + at, data.begin() + at + extra);
    at += extra;
    d.items.push_back(item);
  }
  return d;
}

std::vector<IconGroupEntry> ParseIconGroup(const std::vector<uint8_t>& data) {
  Reader r(data.data(), data.size(), "icon group");
  if (r.U16(0) != 0 || r.U16(2) != 1) throw FormatError("not an icon group");
  std::vector<IconGroupEntry> entries;
  uint16_t count = r.U16(4);
  for (uint16_t i = 0; i < count; ++i) {
    size_t e = 6 + i * 14u;
    IconGroupEntry entry;
    entry.width = r.U8(e);
    entry.height = r.U8(e + 1);
    entry.color_count = r.U8(e + 2);
    entry.planes = r.U16(e + 4);
    entry.bit_count = r.U16(e + 6);
    entry.bytes_in_resource = r.U32(e + 8);
    entry.icon_id = r.U16(e + 12);
    entries.push_back(entry);
  }
  return entries;
}

IconImageHeader ParseIconImage(const std::vector<uint8_t>& data) {
  Reader r(data.data(), data.size(), "icon image");
  if (r.U32(0) != 40) throw FormatError("icon image without a BITMAPINFOHEADER (PNG icons are not expected)");
  IconImageHeader h;
  h.width = static_cast<int32_t>(r.U32(4));
  h.height = static_cast<int32_t>(r.U32(8));
  h.planes = r.U16(12);
  h.bit_count = r.U16(14);
  h.compression = r.U32(16);
  return h;
}

namespace {

// One node of a version resource: wLength, wValueLength, wType, the key, then the value and
// the children, each DWORD-aligned from the start of the resource.
struct VersionBlock {
  std::string key;
  size_t value = 0, value_length = 0;  // value_length in bytes
  bool text = false;
  size_t children = 0, end = 0;
};

VersionBlock ReadVersionBlock(const Reader& r, size_t at) {
  VersionBlock b;
  uint16_t length = r.U16(at);
  if (length < 6) throw FormatError("version block shorter than its header");
  r.Need(at, length);
  b.end = at + length;
  b.text = r.U16(at + 4) == 1;
  b.value_length = r.U16(at + 2) * (b.text ? 2u : 1u);
  size_t offset = at + 6;
  b.key = ToUtf8(ReadWideString(r, offset));
  b.value = AlignTo(offset, 4);
  b.children = std::min(AlignTo(b.value + b.value_length, 4), b.end);
  if (b.value + b.value_length > b.end) throw FormatError("version value overruns its block \"" + b.key + "\"");
  return b;
}

std::vector<VersionBlock> VersionChildren(const Reader& r, const VersionBlock& parent) {
  std::vector<VersionBlock> children;
  for (size_t at = parent.children; at < parent.end; at = AlignTo(children.back().end, 4))
    children.push_back(ReadVersionBlock(r, at));
  return children;
}

}  // namespace

VersionInfo ParseVersionInfo(const std::vector<uint8_t>& data) {
  Reader r(data.data(), data.size(), "version resource");
  VersionBlock root = ReadVersionBlock(r, 0);
  if (root.key != "VS_VERSION_INFO" || root.value_length != 52) throw FormatError("not a VS_VERSIONINFO");
  VersionInfo info;
  uint32_t* fixed[] = {&info.signature, &info.struct_version, &info.file_version_ms, &info.file_version_ls,
                       &info.product_version_ms, &info.product_version_ls, &info.file_flags_mask, &info.file_flags,
                       &info.file_os, &info.file_type, &info.file_subtype};
  for (size_t i = 0; i < std::size(fixed); ++i) *fixed[i] = r.U32(root.value + i * 4);
  for (const VersionBlock& part : VersionChildren(r, root)) {
    for (const VersionBlock& child : VersionChildren(r, part)) {
      if (part.key == "StringFileInfo") {
        std::map<std::string, std::string>& table = info.strings[child.key];
        for (const VersionBlock& entry : VersionChildren(r, child)) {
          size_t offset = entry.value;
          table[entry.key] = entry.value_length ? ToUtf8(ReadWideString(r, offset)) : std::string();
        }
      } else if (part.key == "VarFileInfo" && child.key == "Translation") {
        for (size_t i = 0; i + 4 <= child.value_length; i += 4) info.translations.push_back(r.U32(child.value + i));
      }
    }
  }
  return info;
}

}  // namespace pe
