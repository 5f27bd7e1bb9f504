// Checks on the built wavelo-setup.exe, read back with our own PE reader: a hardened PE32 GUI
// program for Windows XP and later, importing only what XP SP3 has from KnownDLLs, carrying
// exactly the resources the dialogs and the installer need, built reproducibly.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pe_image.h"

namespace fs = std::filesystem;

namespace {

// Window, dialog and control styles (from the Windows headers, which a host build lacks).
constexpr uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                   WS_DISABLED = 0x08000000, WS_CLIPCHILDREN = 0x02000000, WS_CAPTION = 0x00C00000,
                   WS_BORDER = 0x00800000, WS_VSCROLL = 0x00200000, WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t DS_ABSALIGN = 0x01, DS_SETFONT = 0x40, DS_MODALFRAME = 0x80;
constexpr uint32_t BS_TYPEMASK = 0x0F, BS_PUSHBUTTON = 0x00, BS_DEFPUSHBUTTON = 0x01;
constexpr uint32_t SS_TYPEMASK = 0x1F, SS_CENTER = 0x01;
constexpr uint32_t ES_MULTILINE = 0x0004, ES_AUTOHSCROLL = 0x0080, ES_READONLY = 0x0800;
constexpr uint16_t LANG_EN_US = 1033;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string RequireEnv(const char* name) {
  std::string value = Env(name);
  if (value.empty()) FAIL("environment variable " << name << " is not set (run through ctest)");
  return value;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) FAIL("cannot read " << path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const pe::Image& Setup() {
  static const pe::Image image = pe::Image::Load(RequireEnv("WAVELO_SETUP_EXE"));
  return image;
}

const pe::Resource* FindResource(const std::vector<pe::Resource>& all, uint32_t type, uint32_t name) {
  for (const pe::Resource& r : all)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

size_t CountResources(const std::vector<pe::Resource>& all, uint32_t type, uint32_t name) {
  return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                           [&](const pe::Resource& r) { return r.type == type && r.name == name; }));
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "KERNEL32.dll" -> "kernel32"
std::string DllStem(const std::string& dll) {
  std::string stem = Lower(dll);
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
  return stem;
}

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

bool ContainsWide(const std::vector<uint8_t>& haystack, const std::string& needle) {
  std::string wide;
  for (char c : needle) {
    wide += c;
    wide += '\0';
  }
  return Contains(haystack, wide);
}

}  // namespace

TEST_CASE("the executable is a hardened PE32 GUI program for Windows XP and later") {
  const pe::Headers& h = Setup().headers();
  CHECK(h.machine == pe::kMachineI386);
  CHECK(h.magic == pe::kMagicPe32);
  CHECK(h.subsystem == pe::kSubsystemWindowsGui);
  CHECK(h.major_subsystem_version == 5);
  CHECK(h.minor_subsystem_version == 1);
  CHECK(h.major_os_version == 5);
  CHECK(h.minor_os_version == 1);
  CHECK((h.dll_characteristics & pe::kDllDynamicBase) != 0);
  CHECK((h.dll_characteristics & pe::kDllNxCompat) != 0);
  CHECK(h.time_date_stamp == 0);

  // Relocations kept, so that DYNAMICBASE can actually move the image.
  CHECK((h.characteristics & pe::kFileRelocsStripped) == 0);
  CHECK(Setup().directory(pe::kDirBaseReloc).size > 0);
  std::vector<pe::RelocationBlock> blocks = Setup().Relocations();
  CHECK(!blocks.empty());
  CHECK(std::any_of(blocks.begin(), blocks.end(), [](const pe::RelocationBlock& b) { return b.entry_count > 0; }));

  for (const pe::Section& s : Setup().sections()) {
    INFO("section " << s.name);
    bool writable = (s.characteristics & pe::kSectionWrite) != 0;
    bool executable = (s.characteristics & pe::kSectionExecute) != 0;
    CHECK_FALSE((writable && executable));
  }
}

TEST_CASE("the resource section starts at a page-aligned file offset, so that Wine maps the payload") {
  uint32_t resources = Setup().directory(pe::kDirResource).rva;
  const pe::Section* found = nullptr;
  for (const pe::Section& s : Setup().sections())
    if (s.virtual_address == resources) found = &s;
  REQUIRE(found != nullptr);
  CHECK(found->raw_offset % 4096 == 0);
}

// Verifiers that hash the image section by section, as Authenticode is described, and those
// that hash the file whole agree only when no byte lies between. signing.sh runs this case on
// the signed program too.
TEST_CASE("no file byte lies outside the headers, the sections and the certificate table") {
  const pe::Image& image = Setup();
  const pe::Headers& h = image.headers();
  std::string outside;
  for (const pe::FileRange& r : image.BytesOutsideTheImage())
    outside += " " + Hex(static_cast<uint32_t>(r.begin)) + " to " + Hex(static_cast<uint32_t>(r.end));
  CHECK_MESSAGE(outside.empty(), "bytes outside:" << outside);
  // Raw data within its section's virtual extent: a loader maps all of it, in its place.
  for (const pe::Section& s : image.sections()) {
    INFO("section " << s.name);
    CHECK(s.raw_offset % h.file_alignment == 0);
    CHECK(s.raw_size % h.file_alignment == 0);
    uint32_t extent = (s.virtual_size + h.section_alignment - 1) / h.section_alignment * h.section_alignment;
    CHECK(s.raw_size <= extent);
  }
  CHECK(h.checksum == image.ComputeChecksum());
}

TEST_CASE("functions are compiled with stack protection") {
  // GCC's canary check ends in libssp's __stack_chk_fail, which carries this message; with
  // --gc-sections it is only linked in when some function of the program checks a canary.
  CHECK_MESSAGE(Contains(Setup().bytes(), "*** stack smashing detected ***"),
                "no stack protector: compile and link with -fstack-protector-strong");
}

TEST_CASE("imports come from KnownDLLs only, by name, and only functions that Windows XP SP3 exports") {
  const std::set<std::string> known_dlls = {"kernel32", "user32", "gdi32", "advapi32",
                                            "shell32", "ole32", "oleaut32", "msvcrt"};
  fs::path list_path = fs::path(RequireEnv("WAVELO_SOURCE_DIR")) / "tests/host/xp-imports.txt";
  std::ifstream list(list_path);
  REQUIRE_MESSAGE(list, "cannot read " << list_path);

  std::set<std::string> allowed;
  std::string previous, line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    INFO("allow-list line: " << line);
    size_t bang = line.find('!');
    REQUIRE(bang != std::string::npos);
    CHECK(known_dlls.count(line.substr(0, bang)) == 1);
    CHECK(previous < line);  // sorted, no duplicates
    previous = line;
    allowed.insert(line);
  }
  REQUIRE(!allowed.empty());

  std::vector<pe::Import> imports = Setup().Imports();
  REQUIRE(!imports.empty());
  for (const pe::Import& imp : imports) {
    std::string dll = DllStem(imp.dll);
    INFO("import " << imp.dll << "!" << (imp.by_ordinal ? "#" + std::to_string(imp.ordinal) : imp.function));
    CHECK(known_dlls.count(dll) == 1);
    CHECK_FALSE(imp.by_ordinal);
    if (!imp.by_ordinal) CHECK(allowed.count(dll + "!" + imp.function) == 1);
  }
}

TEST_CASE("the application manifest requests administrator rights") {
  std::vector<pe::Resource> all = Setup().Resources();
  REQUIRE(CountResources(all, pe::kRtManifest, 1) == 1);
  size_t manifests = static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [](const pe::Resource& r) { return r.type == pe::kRtManifest; }));
  CHECK(manifests == 1);
  const pe::Resource* manifest = FindResource(all, pe::kRtManifest, 1);
  CHECK(manifest->language == LANG_EN_US);

  std::string text(manifest->data.begin(), manifest->data.end());
  size_t start = text.find("<requestedExecutionLevel");
  REQUIRE(start != std::string::npos);
  size_t end = text.find('>', start);
  REQUIRE(end != std::string::npos);
  std::string element = text.substr(start, end - start);
  CHECK(element.find("level=\"requireAdministrator\"") != std::string::npos);
  CHECK(element.find("uiAccess=\"false\"") != std::string::npos);
}

namespace {
// The first element named `name` in `xml` whose opening tag contains `attribute`, from its "<"
// to its closing tag (or the end of a self-closing one); empty when there is none.
std::string Element(const std::string& xml, const std::string& name, const std::string& attribute = "") {
  for (size_t start = xml.find("<" + name); start != std::string::npos; start = xml.find("<" + name, start + 1)) {
    size_t open_end = xml.find('>', start);
    char after = xml[start + 1 + name.size()];
    if (open_end == std::string::npos || (after != ' ' && after != '>' && after != '/')) continue;
    if (xml.substr(start, open_end - start).find(attribute) == std::string::npos) continue;
    if (xml[open_end - 1] == '/') return xml.substr(start, open_end + 1 - start);
    size_t close = xml.find("</" + name + ">", open_end);
    return close == std::string::npos ? "" : xml.substr(start, close + name.size() + 3 - start);
  }
  return "";
}
}  // namespace

TEST_CASE("the application manifest asks for themed common controls, system DPI awareness and the release version") {
  std::vector<pe::Resource> all = Setup().Resources();
  const pe::Resource* manifest = FindResource(all, pe::kRtManifest, 1);
  REQUIRE(manifest != nullptr);
  std::string text(manifest->data.begin(), manifest->data.end());

  std::string identity = Element(text, "assemblyIdentity");
  CHECK(identity.find("name=\"Korvel.Wavelo.Setup\"") != std::string::npos);
  CHECK(identity.find("version=\"" + RequireEnv("WAVELO_VERSION") + "\"") != std::string::npos);

  // Version 6 of the common controls, as a dependency of the program's own assembly.
  std::string dependency = Element(text, "dependency");
  std::string controls = Element(Element(dependency, "dependentAssembly"), "assemblyIdentity");
  INFO("dependency: " << dependency);
  for (const char* attribute : {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                                "processorArchitecture=\"x86\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    CHECK_MESSAGE(controls.find(attribute) != std::string::npos, attribute);

  // <dpiAware>true</dpiAware> in the windowsSettings of the asm.v3 application element:
  // system DPI awareness from Vista on.
  std::string application = Element(text, "application", "xmlns=\"urn:schemas-microsoft-com:asm.v3\"");
  REQUIRE_MESSAGE(!application.empty(), text);
  std::string settings = Element(application, "windowsSettings");
  std::string dpi = Element(settings, "dpiAware");
  CHECK(dpi == "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>");
}

TEST_CASE("the version resource names the product, its maker and the release version") {
  std::vector<pe::Resource> all = Setup().Resources();
  REQUIRE(CountResources(all, pe::kRtVersion, 1) == 1);
  const pe::Resource* resource = FindResource(all, pe::kRtVersion, 1);
  CHECK(resource->language == LANG_EN_US);
  pe::VersionInfo info = pe::ParseVersionInfo(resource->data);

  std::string version = RequireEnv("WAVELO_VERSION");
  unsigned a = 0, b = 0, c = 0, d = 0;
  REQUIRE(std::sscanf(version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4);
  CHECK(info.signature == 0xFEEF04BD);
  CHECK(info.file_version_ms == (a << 16 | b));
  CHECK(info.file_version_ls == (c << 16 | d));
  CHECK(info.product_version_ms == info.file_version_ms);
  CHECK(info.product_version_ls == info.file_version_ls);
  CHECK(info.file_flags == 0);
  CHECK(info.file_os == 0x00040004);  // VOS_NT_WINDOWS32
  CHECK(info.file_type == 1);         // VFT_APP

  CHECK(info.translations == std::vector<uint32_t>{1200u << 16 | LANG_EN_US});
  REQUIRE(info.strings.size() == 1);
  REQUIRE(info.strings.count("040904B0") == 1);
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "Korvel Technology"},
      {"FileDescription", "Wavelo Setup"},
      {"FileVersion", version},
      {"InternalName", "wavelo-setup"},
      {"LegalCopyright", "Copyright (C) Korvel Technology"},
      {"OriginalFilename", "wavelo-setup.exe"},
      {"ProductName", "Wavelo"},
      {"ProductVersion", version},
  };
  CHECK(info.strings.at("040904B0") == expected);
}

TEST_CASE("the icon group holds one 32 x 32, 16-colour image, the one in resources/wavelo.ico") {
  std::vector<pe::Resource> all = Setup().Resources();
  const pe::Resource* group = FindResource(all, pe::kRtGroupIcon, 102);
  REQUIRE(group != nullptr);
  std::vector<pe::IconGroupEntry> entries = pe::ParseIconGroup(group->data);
  REQUIRE(entries.size() == 1);
  const pe::IconGroupEntry& e = entries[0];
  CHECK(e.width == 32);
  CHECK(e.height == 32);
  CHECK(e.color_count == 16);
  CHECK(e.planes == 1);
  CHECK(e.bit_count == 4);

  const pe::Resource* image = FindResource(all, pe::kRtIcon, e.icon_id);
  REQUIRE(image != nullptr);
  CHECK(image->data.size() == e.bytes_in_resource);
  pe::IconImageHeader bmp = pe::ParseIconImage(image->data);
  CHECK(bmp.width == 32);
  CHECK(bmp.height == 64);  // colour bitmap and mask
  CHECK(bmp.bit_count == 4);
  CHECK(bmp.compression == 0);

  // The .ico file: a 6-byte directory and one 16-byte entry, then the image itself.
  std::vector<uint8_t> ico = ReadFile(fs::path(RequireEnv("WAVELO_SOURCE_DIR")) / "resources/wavelo.ico");
  REQUIRE(ico.size() > 22);
  CHECK(std::vector<uint8_t>(ico.begin() + 22, ico.end()) == image->data);
}

TEST_CASE("the payload resources are the packer's manifest and bundle") {
  std::vector<pe::Resource> all = Setup().Resources();
  fs::path build = RequireEnv("WAVELO_BUILD_DIR");
  const struct {
    uint32_t id;
    const char* file;
  } payload[] = {{1010, "resources/payload.manifest"}, {1011, "resources/payload.bundle"}};
  for (const auto& p : payload) {
    INFO("RCDATA " << p.id << " vs " << std::string(p.file));
    REQUIRE(CountResources(all, pe::kRtRcdata, p.id) == 1);
    const pe::Resource* r = FindResource(all, pe::kRtRcdata, p.id);
    std::vector<uint8_t> expected = ReadFile(build / p.file);
    CHECK(!expected.empty());
    CHECK(r->data.size() == expected.size());
    CHECK((r->data == expected));
  }
}

namespace {

enum : uint16_t { kButton = 0x80, kEdit = 0x81, kStatic = 0x82 };
constexpr uint32_t kNoType = 0;

struct ExpectedControl {
  const char* name;
  int32_t id;
  uint16_t atom;           // predefined class, or 0 ...
  const char* class_name;  // ... for a registered class
  const char* text;
  int16_t x, y, cx, cy;
  uint32_t type_mask, type;  // button and static types are values, not bits
  uint32_t styles_on, styles_off;
  bool visible, enabled;
};

struct ExpectedDialog {
  uint32_t id;
  const char* caption;
  int16_t x, y, cx, cy;
  uint32_t styles_on, styles_off;
  std::vector<ExpectedControl> controls;
};

const ExpectedDialog kInstallDialog = {
    100, "", 100, 50, 242, 237,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | DS_SETFONT | DS_ABSALIGN,
    WS_CHILD | WS_DISABLED,
    {
        {"IDC_INSTALL_NOW", 1000, kButton, nullptr, "Install Now", 95, 215, 51, 14, BS_TYPEMASK, BS_DEFPUSHBUTTON, 0, 0, true, false},
        {"IDCANCEL", 2, kButton, nullptr, "Cancel", 17, 154, 50, 14, BS_TYPEMASK, BS_PUSHBUTTON, 0, 0, true, true},
        {"IDC_VERSION", 1015, kStatic, nullptr, "", 5, 4, 232, 10, SS_TYPEMASK, SS_CENTER, 0, 0, true, true},
        {"IDC_LICENCE", 1006, kEdit, nullptr, "", 5, 15, 232, 133, kNoType, 0,
         ES_MULTILINE | WS_BORDER | WS_VSCROLL, ES_READONLY, true, true},
        {"directory label", -1, kStatic, nullptr, "Installation Directory", 5, 182, 232, 10, SS_TYPEMASK, SS_CENTER, 0, 0, true, true},
        {"IDC_DIRECTORY", 1007, kEdit, nullptr, "", 5, 194, 197, 14, kNoType, 0,
         WS_BORDER | ES_AUTOHSCROLL, ES_MULTILINE | ES_READONLY, true, false},
        {"IDC_BROWSE", 1009, kButton, nullptr, "Browse", 203, 194, 34, 14, BS_TYPEMASK, BS_PUSHBUTTON, 0, 0, true, false},
        {"IDC_ACCEPT", 1013, kButton, nullptr, "Accept", 95, 154, 50, 14, BS_TYPEMASK, BS_PUSHBUTTON, 0, 0, true, true},
        {"IDC_DECLINE", 1012, kButton, nullptr, "Decline", 172, 154, 50, 14, BS_TYPEMASK, BS_PUSHBUTTON, 0, 0, true, true},
    }};

// Placed relative to its owner's client area: no DS_ABSALIGN. No system menu: no close box.
const ExpectedDialog kStatusDialog = {
    105, "Wavelo Installation", 20, 20, 204, 114,
    WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_CLIPCHILDREN | DS_SETFONT,
    WS_CHILD | WS_SYSMENU | WS_VISIBLE | DS_ABSALIGN | WS_DISABLED,
    {
        {"IDC_STATUS_TEXT", 1001, kStatic, nullptr, "", 6, 7, 191, 57, SS_TYPEMASK, SS_CENTER, WS_BORDER, 0, true, true},
        {"IDC_PROGRESS", 1004, 0, "msctls_progress32", "Progress1", 6, 71, 191, 12, kNoType, 0, WS_BORDER, 0, true, true},
        {"IDC_STATUS_OK", 1002, kButton, nullptr, "OK", 77, 92, 50, 14, BS_TYPEMASK, BS_PUSHBUTTON, 0, 0, false, true},
    }};

void CheckControl(const pe::DialogItem& item, const ExpectedControl& want) {
  INFO("control " << std::string(want.name) << " (style " << Hex(item.style) << ")");
  // Control ids are 16-bit to the window manager; -1 may be stored either way.
  CHECK((item.id & 0xFFFF) == (static_cast<uint32_t>(want.id) & 0xFFFF));
  if (want.atom) {
    CHECK(pe::Describe(item.window_class) == pe::Describe(pe::Id::Number(want.atom)));
  } else {
    // Class names are case-insensitive to the window manager; windres writes them in capitals.
    CHECK(item.window_class.is_string);
    CHECK(Lower(pe::ToUtf8(item.window_class.text)) == Lower(want.class_name));
  }
  CHECK(item.title.is_string);
  CHECK(pe::ToUtf8(item.title.text) == want.text);
  CHECK(item.x == want.x);
  CHECK(item.y == want.y);
  CHECK(item.cx == want.cx);
  CHECK(item.cy == want.cy);
  CHECK((item.style & WS_CHILD) != 0);
  CHECK((item.style & want.type_mask) == want.type);
  CHECK((item.style & want.styles_on) == want.styles_on);
  CHECK((item.style & want.styles_off) == 0);
  CHECK(((item.style & WS_VISIBLE) != 0) == want.visible);
  CHECK(((item.style & WS_DISABLED) == 0) == want.enabled);
  CHECK(item.creation_data.empty());
}

void CheckDialog(const std::vector<pe::Resource>& all, const ExpectedDialog& want) {
  INFO("dialog " << want.id);
  REQUIRE(CountResources(all, pe::kRtDialog, want.id) == 1);
  pe::Dialog d = pe::ParseDialogEx(FindResource(all, pe::kRtDialog, want.id)->data);
  INFO("style " << Hex(d.style));
  CHECK((d.style & want.styles_on) == want.styles_on);
  CHECK((d.style & want.styles_off) == 0);
  CHECK(d.ex_style == WS_EX_APPWINDOW);
  CHECK(d.x == want.x);
  CHECK(d.y == want.y);
  CHECK(d.cx == want.cx);
  CHECK(d.cy == want.cy);
  CHECK(pe::ToUtf8(d.title) == want.caption);
  CHECK(d.menu.is_string);
  CHECK(d.menu.text.empty());
  CHECK(d.window_class.is_string);
  CHECK(d.window_class.text.empty());
  CHECK(d.has_font);
  CHECK(d.point_size == 8);
  CHECK(pe::ToUtf8(d.typeface) == "System");
  CHECK(d.italic == 0);

  REQUIRE(d.items.size() == want.controls.size());
  for (size_t i = 0; i < want.controls.size(); ++i) CheckControl(d.items[i], want.controls[i]);
}

}  // namespace

TEST_CASE("the dialog templates match the installation and status dialogs, control by control") {
  std::vector<pe::Resource> all = Setup().Resources();
  SUBCASE("installation dialog") { CheckDialog(all, kInstallDialog); }
  SUBCASE("status dialog") { CheckDialog(all, kStatusDialog); }
}

TEST_CASE("no build or source path is left in the executable") {
  const std::vector<uint8_t>& bytes = Setup().bytes();
  for (const char* variable : {"WAVELO_BUILD_DIR", "WAVELO_SOURCE_DIR", "WAVELO_HOST_TOOLS"}) {
    std::string path = Env(variable);
    if (path.empty()) continue;
    std::error_code ec;
    std::set<std::string> forms = {path, fs::weakly_canonical(path, ec).string()};
    for (const std::string& form : forms) {
      INFO(std::string(variable) << " = " << form);
      CHECK_FALSE(Contains(bytes, form));
      CHECK_FALSE(ContainsWide(bytes, form));
    }
  }
}

namespace {

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Values the first build was configured with, so that the second one packs the same payload.
std::map<std::string, std::string> ReadCache(const fs::path& build_dir) {
  std::map<std::string, std::string> values;
  std::ifstream in(build_dir / "CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    size_t colon = line.find(':'), equals = line.find('=');
    if (colon == std::string::npos || equals == std::string::npos || colon > equals) continue;
    values[line.substr(0, colon)] = line.substr(equals + 1);
  }
  return values;
}

std::string Tail(const fs::path& log, size_t lines) {
  std::ifstream in(log);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::ostringstream out;
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out << all[i] << "\n";
  return out.str();
}

// Runs one step of the build with its output appended to `log`; true on success.
bool Run(const std::vector<std::string>& args, const fs::path& log) {
  std::string command;
  for (const std::string& a : args) command += Quote(a) + " ";
  command += ">>" + Quote(log.string()) + " 2>&1";
  std::ofstream(log, std::ios::app) << "$ " << command << "\n";
  return std::system(command.c_str()) == 0;
}

std::string SectionAt(const pe::Image& image, size_t offset) {
  for (const pe::Section& s : image.sections())
    if (offset >= s.raw_offset && offset < static_cast<size_t>(s.raw_offset) + s.raw_size) return s.name;
  return "headers";
}

bool SkipRebuild() { return Env("WAVELO_SKIP_REBUILD") == "1"; }

}  // namespace

TEST_CASE("a second build in another directory gives a byte-identical wavelo-setup.exe" *
          doctest::skip(SkipRebuild())) {
  fs::path source = RequireEnv("WAVELO_SOURCE_DIR");
  fs::path first_build = RequireEnv("WAVELO_BUILD_DIR");
  std::map<std::string, std::string> cache = ReadCache(first_build);
  REQUIRE_MESSAGE(!cache.empty(), "no CMakeCache.txt in " << first_build);

  std::string pattern = (fs::temp_directory_path() / "wavelo-rebuild-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  REQUIRE(mkdtemp(name.data()) != nullptr);
  fs::path temp = name.data();
  fs::path host = temp / "host", win = temp / "win", log = temp / "build.log";
  std::string jobs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::string toolchain = cache.count("CMAKE_TOOLCHAIN_FILE") ? cache["CMAKE_TOOLCHAIN_FILE"]
                                                               : (source / "cmake/mingw-i686.cmake").string();

  // The steps of scripts/build, into the temporary directory.
  std::vector<std::string> configure = {"cmake", "-S", source.string(), "-B", win.string(),
                                        "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_BUILD_TYPE=",
                                        "-DHOST_TOOLS_DIR=" + host.string()};
  for (const char* carried : {"PAYLOAD_DIR", "RELEASE_ID", "WAVELO_VERSION", "WINE_PREFIX", "LIBDEFLATE_DIR", "ZLIB_DIR"})
    if (cache.count(carried)) configure.push_back(std::string("-D") + carried + "=" + cache[carried]);
  const std::vector<std::vector<std::string>> steps = {
      {"cmake", "-S", (source / "tools").string(), "-B", host.string(), "-DCMAKE_BUILD_TYPE=Release"},
      {"cmake", "--build", host.string(), "-j", jobs, "--target", "packer", "pagealign"},
      configure,
      {"cmake", "--build", win.string(), "-j", jobs, "--target", "wavelo-setup"},
  };
  for (const auto& step : steps) {
    bool ok = Run(step, log);
    REQUIRE_MESSAGE(ok, "rebuild step failed (kept in " << temp << "):\n" << Tail(log, 40));
  }

  std::vector<uint8_t> first = Setup().bytes();
  std::vector<uint8_t> second = ReadFile(win / "wavelo-setup.exe");
  CHECK_FALSE(Contains(second, temp.string()));
  CHECK_FALSE(ContainsWide(second, temp.string()));
  if (first != second) {
    auto diff = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
    size_t offset = static_cast<size_t>(diff.first - first.begin());
    FAIL("the two builds differ: " << first.size() << " and " << second.size() << " bytes, first difference at offset "
                                   << offset << " (" << SectionAt(Setup(), offset) << "); second build kept in " << temp);
  }
  fs::remove_all(temp);
}
