// pagealign on small images laid out as GNU ld lays them out: the resource section moves to a
// page-aligned file offset, the sections before it grow to meet it within their virtual
// extent, and no byte is left between sections; an image without the room is refused as it
// was.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "page_align.h"
#include "pe_image.h"

namespace {

constexpr uint32_t kCode = 0x60000020, kData = 0xC0000040, kBss = 0xC0000080;
constexpr uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000, kHeaders = 0x400;
constexpr size_t kPeHeader = 0x40, kOptionalHeader = kPeHeader + 24, kSectionTable = kOptionalHeader + 0xE0;

struct SectionSpec {
  const char* name;
  uint32_t virtualSize, rawSize, characteristics;
};

void Put16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Headers, then the sections' raw data back to back, their RVAs a page apart; the last
// section holds the resources. Section i's raw data is filled with the byte i + 1.
std::vector<uint8_t> MakeImage(const std::vector<SectionSpec>& specs) {
  std::vector<uint8_t> image(kHeaders, 0);
  image[0] = 'M', image[1] = 'Z';
  Put32(image, 0x3C, kPeHeader);
  Put32(image, kPeHeader, 0x00004550);
  Put16(image, kPeHeader + 4, 0x014C);
  Put16(image, kPeHeader + 6, static_cast<uint16_t>(specs.size()));
  Put16(image, kPeHeader + 20, 0xE0);
  Put16(image, kPeHeader + 22, 0x0102);
  Put16(image, kOptionalHeader, 0x010B);
  Put32(image, kOptionalHeader + 32, kSectionAlignment);
  Put32(image, kOptionalHeader + 36, kFileAlignment);
  Put32(image, kOptionalHeader + 60, kHeaders);
  Put16(image, kOptionalHeader + 68, 2);
  Put32(image, kOptionalHeader + 92, 16);
  uint32_t rva = kSectionAlignment, code = 0, data = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    const SectionSpec& s = specs[i];
    size_t header = kSectionTable + 40 * i;
    std::memcpy(&image[header], s.name, std::strlen(s.name));
    Put32(image, header + 8, s.virtualSize);
    Put32(image, header + 12, rva);
    Put32(image, header + 16, s.rawSize);
    Put32(image, header + 20, s.rawSize ? static_cast<uint32_t>(image.size()) : 0);
    Put32(image, header + 36, s.characteristics);
    image.insert(image.end(), s.rawSize, static_cast<uint8_t>(i + 1));
    if (s.characteristics & 0x20) code += s.rawSize;
    if (s.characteristics & 0x40) data += s.rawSize;
    if (i + 1 == specs.size()) {  // the resource directory
      Put32(image, kOptionalHeader + 96 + 8 * 2, rva);
      Put32(image, kOptionalHeader + 100 + 8 * 2, s.virtualSize);
    }
    rva += (std::max(s.virtualSize, 1u) + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
  }
  Put32(image, kOptionalHeader + 4, code);
  Put32(image, kOptionalHeader + 8, data);
  Put32(image, kOptionalHeader + 56, rva);
  Put32(image, kOptionalHeader + 64, pe::Image(image).ComputeChecksum());
  return image;
}

struct Case {
  const char* what;
  std::vector<SectionSpec> sections;
  std::vector<uint32_t> rawSizesAfter;  // empty: refused
  std::string refusal = "";
};

const Case kCases[] = {
    {"the section just before grows to the page",
     {{".text", 0x1234, 0x1400, kCode}, {".tls", 8, 0x200, kData}, {".rsrc", 0x300, 0x400, kData}},
     {0x1400, 0x800, 0x400}},
    {"uninitialised data, which has no raw data, stays where it is",
     {{".text", 0x1234, 0x1400, kCode}, {".bss", 0x5000, 0, kBss}, {".tls", 8, 0x200, kData},
      {".rsrc", 0x300, 0x400, kData}},
     {0x1400, 0, 0x800, 0x400}},
    {"a section that fills its virtual extent passes the padding to the one before it",
     {{".text", 0x1100, 0x1200, kCode}, {".data", 0x1000, 0x1000, kData}, {".rsrc", 0x300, 0x400, kData}},
     {0x1C00, 0x1000, 0x400}},
    {"the padding is shared when no one section has room for all of it",
     {{".text", 0x800, 0x800, kCode}, {".data", 0x1E00, 0x1E00, kData}, {".rsrc", 0x300, 0x400, kData}},
     {0xC00, 0x2000, 0x400}},
    {"a section without a virtual size does not grow: the loader would take the raw size for it",
     {{".text", 0x800, 0x800, kCode}, {".data", 0, 0x200, kData}, {".rsrc", 0x300, 0x400, kData}},
     {0xA00, 0x200, 0x400}},
    {"an image aligned already is left as it is",
     {{".text", 0xC00, 0xC00, kCode}, {".rsrc", 0x300, 0x400, kData}},
     {0xC00, 0x400}},
    {"no room before the resource section",
     {{".text", 0x1000, 0x1000, kCode}, {".data", 0x1000, 0x1000, kData}, {".rsrc", 0x300, 0x400, kData}},
     {},
     "room for only 0 of the 3072 bytes"},
};

void CheckAligned(const Case& c, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                  uint32_t inserted) {
  pe::Image was(before), is(after);
  CHECK(after.size() == before.size() + inserted);
  CHECK(is.sections().back().raw_offset % 4096 == 0);
  CHECK(is.BytesOutsideTheImage().empty());
  CHECK(is.headers().checksum == is.ComputeChecksum());
  uint32_t code = 0, data = 0;
  for (size_t i = 0; i < is.sections().size(); ++i) {
    const pe::Section &old = was.sections()[i], &now = is.sections()[i];
    INFO("section " << now.name);
    CHECK(now.raw_size == c.rawSizesAfter[i]);
    CHECK(now.virtual_address == old.virtual_address);
    CHECK(now.virtual_size == old.virtual_size);
    if (now.virtual_size != 0)
      CHECK(now.raw_size <= (now.virtual_size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
    // The contents moved whole, followed by zeros.
    const uint8_t* data_now = after.data() + now.raw_offset;
    CHECK(std::equal(data_now, data_now + old.raw_size, before.begin() + old.raw_offset));
    CHECK(std::all_of(data_now + old.raw_size, data_now + now.raw_size, [](uint8_t b) { return b == 0; }));
    if (now.characteristics & 0x20) code += now.raw_size;
    if (now.characteristics & 0x40) data += now.raw_size;
  }
  CHECK(is.headers().size_of_code == code);
  CHECK(is.headers().size_of_initialized_data == data);
}

}  // namespace

TEST_CASE("the resource section moves to a page, and the sections before it grow to meet it") {
  for (const Case& c : kCases) {
    INFO("case: " << std::string(c.what));
    const std::vector<uint8_t> before = MakeImage(c.sections);
    std::vector<uint8_t> image = before;
    if (c.rawSizesAfter.empty()) {
      CHECK_THROWS_WITH_AS(AlignResourceSection(image), doctest::Contains(c.refusal.c_str()), std::runtime_error);
      CHECK(image == before);
      continue;
    }
    uint32_t inserted = AlignResourceSection(image);
    CheckAligned(c, before, image, inserted);
    CHECK(AlignResourceSection(image) == 0);  // a second run finds it aligned
  }
}
