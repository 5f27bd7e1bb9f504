#include "page_align.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr int kResourceDirectory = 2;
constexpr int kCertificateDirectory = 4;
constexpr int kDebugDirectory = 6;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSectionCode = 0x20;
constexpr std::uint32_t kSectionInitializedData = 0x40;

std::uint32_t Read32(const std::vector<unsigned char>& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("truncated image");
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Read16(const std::vector<unsigned char>& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) throw std::runtime_error("truncated image");
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void Write32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void Add32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  Write32(bytes, at, Read32(bytes, at) + value);
}

// The image checksum of the PE format: 16-bit one's-complement sum of the file with the
// checksum field taken as zero, plus the file's length.
std::uint32_t ImageChecksum(const std::vector<unsigned char>& bytes, std::size_t checksumAt) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i == checksumAt || i == checksumAt + 2) continue;
    std::uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(bytes.size());
}

struct Layout {
  std::size_t optionalHeader;   // file offset of the optional header
  std::size_t sectionTable;     // file offset of the first section header
  unsigned sectionCount;
  std::size_t dataDirectories;  // file offset of the first data directory entry
  unsigned directoryCount;
  std::uint32_t sectionAlignment;
  std::uint32_t fileAlignment;
};

Layout ReadLayout(const std::vector<unsigned char>& image) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') throw std::runtime_error("not an MZ image");
  std::size_t pe = Read32(image, 0x3c);
  if (Read32(image, pe) != 0x00004550) throw std::runtime_error("no PE signature");
  Layout layout;
  layout.sectionCount = Read16(image, pe + 6);
  std::uint16_t optionalSize = Read16(image, pe + 20);
  if (Read32(image, pe + 12) != 0) throw std::runtime_error("the image keeps a COFF symbol table");
  layout.optionalHeader = pe + 24;
  if (Read16(image, layout.optionalHeader) != kPe32Magic) throw std::runtime_error("not a PE32 image");
  layout.sectionAlignment = Read32(image, layout.optionalHeader + 32);
  layout.fileAlignment = Read32(image, layout.optionalHeader + 36);
  if (layout.fileAlignment == 0 || layout.sectionAlignment == 0) throw std::runtime_error("no alignment given");
  layout.directoryCount = Read32(image, layout.optionalHeader + 92);
  layout.dataDirectories = layout.optionalHeader + 96;
  layout.sectionTable = layout.optionalHeader + optionalSize;
  if (layout.dataDirectories + 8 * static_cast<std::uint64_t>(layout.directoryCount) > layout.sectionTable)
    throw std::runtime_error("data directories overrun the optional header");
  return layout;
}

std::uint32_t DirectoryRva(const std::vector<unsigned char>& image, const Layout& layout, unsigned index) {
  return index < layout.directoryCount ? Read32(image, layout.dataDirectories + 8 * index) : 0;
}

struct Section {
  std::size_t header;  // file offset of its section header
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset, characteristics;
};

std::vector<Section> ReadSections(const std::vector<unsigned char>& image, const Layout& layout) {
  std::vector<Section> sections;
  for (unsigned i = 0; i < layout.sectionCount; ++i) {
    std::size_t header = layout.sectionTable + kSectionHeaderSize * i;
    sections.push_back({header, Read32(image, header + 12), Read32(image, header + 8), Read32(image, header + 16),
                        Read32(image, header + 20), Read32(image, header + 36)});
  }
  return sections;
}

// How far a section's raw data may grow: up to the end of its virtual size rounded to the
// section alignment and never into the next section, so that every byte of it is still
// mapped, in its place, by a loader that maps raw data only within the virtual extent. A
// section without raw data, or without a virtual size (the loader then takes the raw size
// for it), may not grow.
std::uint32_t RoomToGrow(const Section& section, const std::vector<Section>& all, const Layout& layout) {
  if (section.rawSize == 0 || section.virtualSize == 0) return 0;
  std::uint64_t alignment = layout.sectionAlignment;
  std::uint64_t extent = (section.virtualSize + alignment - 1) / alignment * alignment;
  for (const Section& other : all)
    if (other.virtualAddress > section.virtualAddress)
      extent = std::min<std::uint64_t>(extent, other.virtualAddress - section.virtualAddress);
  if (extent <= section.rawSize) return 0;
  return static_cast<std::uint32_t>((extent - section.rawSize) / layout.fileAlignment * layout.fileAlignment);
}

}  // namespace

// The padding becomes raw data of the sections before the resource section, which grow to
// meet it: bytes that belong to no section would be left out of the Authenticode digest by
// verifiers that hash section by section (as Microsoft's description of the format does) and
// kept in by those that hash the file whole, and the two would disagree about every signed
// release. The section just before takes the padding; when its virtual extent has no room,
// the sections before it take the rest, nearest first, and those between move on.
std::uint32_t AlignResourceSection(std::vector<unsigned char>& image) {
  Layout layout = ReadLayout(image);
  // File offsets outside the section table would not follow the move.
  if (DirectoryRva(image, layout, kCertificateDirectory) != 0)
    throw std::runtime_error("the image is signed already: align it before signing");
  if (DirectoryRva(image, layout, kDebugDirectory) != 0) throw std::runtime_error("the image has debug data");
  std::uint32_t resourceRva = DirectoryRva(image, layout, kResourceDirectory);
  if (resourceRva == 0) throw std::runtime_error("the image has no resources");

  std::vector<Section> sections = ReadSections(image, layout);
  auto resource = std::find_if(sections.begin(), sections.end(),
                               [&](const Section& s) { return s.virtualAddress == resourceRva; });
  if (resource == sections.end()) throw std::runtime_error("no section starts at the resource directory");
  std::uint32_t start = resource->rawOffset;
  if (start > image.size()) throw std::runtime_error("the resource section lies beyond the file");
  std::uint32_t pad = (kPage - start % kPage) % kPage;
  if (pad == 0) return 0;
  if (pad % layout.fileAlignment != 0) throw std::runtime_error("the file alignment does not divide a page");

  std::vector<std::size_t> before;  // sections whose raw data ends by the resource section's start
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].rawSize != 0 && sections[i].rawOffset + static_cast<std::uint64_t>(sections[i].rawSize) <= start)
      before.push_back(i);
  std::sort(before.begin(), before.end(), [&](std::size_t a, std::size_t b) {
    return sections[a].rawOffset + sections[a].rawSize > sections[b].rawOffset + sections[b].rawSize;
  });
  std::vector<std::pair<std::size_t, std::uint32_t>> growth;  // section, bytes
  std::uint32_t left = pad;
  for (std::size_t i : before) {
    std::uint32_t take = std::min(RoomToGrow(sections[i], sections, layout), left);
    if (take != 0) growth.emplace_back(i, take);
    left -= take;
  }
  if (left != 0)
    throw std::runtime_error("the sections before the resource section have room for only " +
                             std::to_string(pad - left) + " of the " + std::to_string(pad) +
                             " bytes that would align it");

  for (const auto& [grown, bytes] : growth) {
    std::uint32_t at = sections[grown].rawOffset + sections[grown].rawSize;
    image.insert(image.begin() + at, bytes, 0);
    for (Section& s : sections)
      if (s.rawOffset >= at) Write32(image, s.header + 20, s.rawOffset += bytes);
    Section& s = sections[grown];
    Write32(image, s.header + 16, s.rawSize += bytes);
    // The sums of raw sizes in the optional header, as the linker writes them.
    if (s.characteristics & kSectionCode) Add32(image, layout.optionalHeader + 4, bytes);
    if (s.characteristics & kSectionInitializedData) Add32(image, layout.optionalHeader + 8, bytes);
  }

  std::size_t checksumAt = layout.optionalHeader + 64;
  if (Read32(image, checksumAt) != 0) Write32(image, checksumAt, ImageChecksum(image, checksumAt));
  return pad;
}
