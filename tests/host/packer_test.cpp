// The packer, run as the build runs it: its manifest is read back strictly, its bundle is
// split by the packed sizes and checked with gzip and zlib, and every refusal is provoked.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/install_names.h"

namespace fs = std::filesystem;

namespace {

// ---- running programs ------------------------------------------------------------------

fs::path PackerPath() {
  if (const char* dir = std::getenv("WAVELO_HOST_TOOLS"); dir && *dir) return fs::path(dir) / "packer";
  return fs::read_symlink("/proc/self/exe").parent_path() / "packer";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  REQUIRE(out.good());
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "packer-test-XXXXXX").string();
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

RunResult Run(const std::vector<std::string>& args, const EnvChanges& env = {}) {
  TempDir capture;
  fs::path outPath = capture / "out", errPath = capture / "err";
  pid_t pid = fork();
  REQUIRE(pid >= 0);
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  REQUIRE(waitpid(pid, &status, 0) == pid);
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// The packer with SOURCE_DATE_EPOCH unset unless env says otherwise.
RunResult Pack(std::vector<std::string> options, const fs::path& payload, const fs::path& manifest,
               const fs::path& bundle, EnvChanges env = {}) {
  std::vector<std::string> args{PackerPath().string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {payload.string(), manifest.string(), bundle.string()});
  env.try_emplace("SOURCE_DATE_EPOCH", std::nullopt);
  RunResult result = Run(args, env);
  INFO("packer stderr: " << result.err);
  return result;
}

// ---- reading the output back -----------------------------------------------------------

struct Entry {
  unsigned flags = 0;
  long long size = 0, packed = 0;
  std::uint32_t crc = 0;
  std::string path;  // .\dir\name
};

struct Manifest {
  std::string release, stamp;
  std::vector<Entry> entries;
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool InManifestOrder(const std::string& a, const std::string& b) {
  return Lower(a) != Lower(b) ? Lower(a) < Lower(b) : a < b;
}

// Every line ended by CR LF and by nothing else; the fixed comment lines; entry lines with
// the opening quote in column 33; entries in case-insensitive order.
Manifest ReadManifest(const std::string& text) {
  REQUIRE(text.size() >= 2);
  REQUIRE(text.compare(text.size() - 2, 2, "\r\n") == 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    std::string line = text.substr(start, end - start);
    REQUIRE(line.find_first_of("\r\n") == std::string::npos);
    lines.push_back(line);
    start = end + 2;
  }
  REQUIRE(lines.size() >= 5);
  Manifest manifest;
  std::smatch m;
  REQUIRE(std::regex_match(lines[0], m, std::regex("# WAVELO RELEASE ([!-~]+) ")));
  manifest.release = m[1];
  CHECK(lines[1] == "# Manifest V 100");
  REQUIRE(std::regex_match(lines[2], m,
                           std::regex("# ((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                                      " [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4})")));
  manifest.stamp = m[1];
  CHECK(lines[3] == "#");
  CHECK(lines.back() == "# end");
  const std::regex entry("([0-9a-f]{2}) ( *[0-9]+) ( *[0-9]+) ([0-9a-f]{8}) \"(\\.\\\\[^\"']+)\"");
  for (std::size_t i = 4; i + 1 < lines.size(); ++i) {
    INFO("line: " << lines[i]);
    REQUIRE(std::regex_match(lines[i], m, entry));
    REQUIRE(m[2].length() == 9);
    REQUIRE(m[3].length() == 9);
    CHECK(lines[i][32] == '"');
    manifest.entries.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)), std::stoll(m[2]),
                                std::stoll(m[3]), static_cast<std::uint32_t>(std::stoul(m[4], nullptr, 16)), m[5]});
  }
  for (std::size_t i = 1; i < manifest.entries.size(); ++i)
    CHECK(InManifestOrder(manifest.entries[i - 1].path, manifest.entries[i].path));
  return manifest;
}

std::string Inflate(const std::string& member) {
  z_stream stream{};
  REQUIRE(inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK);  // gzip wrapper only
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[65536];
  int status;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (status == Z_OK);
  CHECK(status == Z_STREAM_END);
  CHECK(stream.avail_in == 0);  // the member ends exactly where its packed size says
  inflateEnd(&stream);
  return out;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

fs::path SourceOf(const fs::path& payload, const std::string& manifestPath) {
  fs::path path = payload;
  std::stringstream parts(manifestPath.substr(2));
  for (std::string part; std::getline(parts, part, '\\');) path /= part;
  return path;
}

// The bundle is exactly the members the manifest lists; each passes gzip -t, carries the
// fixed header, and inflates to its file with the listed size and CRC.
void CheckBundle(const Manifest& manifest, const std::string& bundle, const fs::path& payload) {
  const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x0b", 10);
  TempDir scratch;
  std::size_t at = 0;
  for (const Entry& e : manifest.entries) {
    INFO("entry " << e.path);
    REQUIRE(at + e.packed <= bundle.size());
    std::string member = bundle.substr(at, e.packed);
    at += e.packed;
    CHECK(member.compare(0, 10, header) == 0);
    fs::path memberFile = scratch / "member.gz";
    WriteFile(memberFile, member);
    CHECK(Run({"gzip", "-t", memberFile.string()}).exitCode == 0);
    std::string content = Inflate(member);
    CHECK(content == ReadFile(SourceOf(payload, e.path)));
    CHECK(static_cast<long long>(content.size()) == e.size);
    CHECK(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) == e.crc);
    CHECK(LittleEndian32(member, member.size() - 8) == e.crc);
    CHECK(LittleEndian32(member, member.size() - 4) == static_cast<std::uint32_t>(e.size));
  }
  CHECK(at == bundle.size());
}

std::vector<std::string> PathsOf(const Manifest& manifest) {
  std::vector<std::string> paths;
  for (const Entry& e : manifest.entries) paths.push_back(e.path);
  return paths;
}

// ---- payload trees ---------------------------------------------------------------------

std::string Pseudorandom(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::string Repetitive(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "register " + std::to_string(i % 97) + " = 0x00ff\r\n";
  return text.substr(0, size);
}

// Names chosen so that folding to lower case, folding to upper case and byte order each give
// a different order ("_" lies between the two alphabets).
void MakePayload(const fs::path& dir) {
  WriteFile(dir / "Alpha.txt", Repetitive(200000));
  WriteFile(dir / "_under.txt", "x");
  WriteFile(dir / "beta" / "one.bin", Pseudorandom(100000, 7));
  WriteFile(dir / "Beta.txt", "");
  WriteFile(dir / "doc" / "abc.txt", "abc");
  WriteFile(dir / "Driver" / "Setup.exe", Repetitive(3000) + Pseudorandom(5000, 3));
}

const std::vector<std::string> kPayloadOrder = {".\\_under.txt",    ".\\Alpha.txt",     ".\\Beta.txt",
                                                ".\\beta\\one.bin", ".\\doc\\abc.txt", ".\\Driver\\Setup.exe"};

struct Packed {
  RunResult run;
  std::string manifest, bundle;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trees here lack the programs that the installation starts, which is worth a warning
// each; anything else on stderr is returned.
std::vector<std::string> WarningsBeyondMissingFiles(const std::string& err) {
  std::vector<std::string> others;
  for (const std::string& line : Lines(err))
    if (line.rfind("packer: warning: the payload has no ", 0) != 0) others.push_back(line);
  return others;
}

Packed PackInto(const TempDir& out, const fs::path& payload, std::vector<std::string> options = {},
                EnvChanges env = {}) {
  Packed p;
  p.run = Pack(options, payload, out / "m", out / "b", env);
  p.manifest = ReadFile(out / "m");
  p.bundle = ReadFile(out / "b");
  return p;
}

}  // namespace

// ---- what the packer writes ------------------------------------------------------------

TEST_CASE("the manifest and bundle read back to the payload's files") {
  TempDir work, out;
  MakePayload(work / "p");
  Packed p = PackInto(out, work / "p");
  REQUIRE(p.run.exitCode == 0);
  Manifest manifest = ReadManifest(p.manifest);
  CHECK(manifest.release == "Z92");
  CHECK(manifest.stamp == "Fri Feb 17 09:39:52 2017");
  CHECK(PathsOf(manifest) == kPayloadOrder);
  for (const Entry& e : manifest.entries) CHECK(e.flags == 0);
  CheckBundle(manifest, p.bundle, work / "p");
  CHECK(p.run.out.find("6 files") != std::string::npos);
  CHECK(p.run.out.find(std::to_string(p.bundle.size()) + " bytes packed") != std::string::npos);
  CHECK(WarningsBeyondMissingFiles(p.run.err).empty());
}

TEST_CASE("an entry line has the shipped shape") {
  TempDir work, out;
  WriteFile(work / "p" / "doc" / "abc.txt", "abc");
  Packed p = PackInto(out, work / "p");
  REQUIRE(p.run.exitCode == 0);
  CHECK(p.manifest ==
        "# WAVELO RELEASE Z92 \r\n# Manifest V 100\r\n# Fri Feb 17 09:39:52 2017\r\n#\r\n"
        "00         3        23 352441c2 \".\\doc\\abc.txt\"\r\n# end\r\n");
}

TEST_CASE("two runs give the same bytes") {
  TempDir work, first, second;
  MakePayload(work / "p");
  Packed a = PackInto(first, work / "p");
  Packed b = PackInto(second, work / "p");
  REQUIRE(a.run.exitCode == 0);
  REQUIRE(b.run.exitCode == 0);
  CHECK(a.manifest == b.manifest);
  CHECK(a.bundle == b.bundle);
}

TEST_CASE("members of the strong deflaters read back to the same files, no larger than zlib's, the same on every run") {
  TempDir work, zlib;
  MakePayload(work / "p");
  Packed plain = PackInto(zlib, work / "p", {"--zlib"});
  REQUIRE(plain.run.exitCode == 0);
  CheckBundle(ReadManifest(plain.manifest), plain.bundle, work / "p");
  const std::vector<std::vector<std::string>> deflaters = {{}, {"--zopfli", "1"}};  // libdeflate by default
  for (const std::vector<std::string>& options : deflaters) {
    CAPTURE(options.size());
    TempDir first, second;
    Packed a = PackInto(first, work / "p", options);
    Packed b = PackInto(second, work / "p", options);
    REQUIRE(a.run.exitCode == 0);
    Manifest manifest = ReadManifest(a.manifest);
    CHECK(PathsOf(manifest) == kPayloadOrder);
    CheckBundle(manifest, a.bundle, work / "p");
    CHECK(a.bundle.size() <= plain.bundle.size());
    CHECK(a.manifest == b.manifest);
    CHECK(a.bundle == b.bundle);
  }
}

TEST_CASE("the time stamp comes from SOURCE_DATE_EPOCH") {
  struct Case {
    std::optional<std::string> epoch;
    std::string stamp;
  };
  const Case cases[] = {{std::nullopt, "Fri Feb 17 09:39:52 2017"}, {"1487324392", "Fri Feb 17 09:39:52 2017"},
                        {"0", "Thu Jan  1 00:00:00 1970"},          {"1486458000", "Tue Feb  7 09:00:00 2017"},
                        {"1700000000", "Tue Nov 14 22:13:20 2023"}, {"2147483648", "Tue Jan 19 03:14:08 2038"}};
  TempDir work;
  WriteFile(work / "p" / "a.txt", "a");
  for (const Case& c : cases) {
    INFO("SOURCE_DATE_EPOCH=" << c.epoch.value_or("(unset)"));
    TempDir out;
    Packed p = PackInto(out, work / "p", {}, {{"SOURCE_DATE_EPOCH", c.epoch}});
    REQUIRE(p.run.exitCode == 0);
    CHECK(ReadManifest(p.manifest).stamp == c.stamp);
  }
}

TEST_CASE("release id and flags") {
  TempDir work, out;
  MakePayload(work / "p");
  Packed p = PackInto(out, work / "p",
                      {"--release", "X17", "--flag", "driver\\SETUP.exe=02", "--flag=doc\\abc.txt=a5",
                       "--flag", "driver\\Missing.exe=02"});
  REQUIRE(p.run.exitCode == 0);
  Manifest manifest = ReadManifest(p.manifest);
  CHECK(manifest.release == "X17");
  std::map<std::string, unsigned> flags;
  for (const Entry& e : manifest.entries) flags[e.path] = e.flags;
  CHECK(flags[".\\Driver\\Setup.exe"] == 0x02);
  CHECK(flags[".\\doc\\abc.txt"] == 0xa5);
  CHECK(flags[".\\Alpha.txt"] == 0);
  // A flag for a file the payload lacks is only worth a warning.
  CHECK(p.run.err.find("warning") != std::string::npos);
  CHECK(p.run.err.find("driver\\Missing.exe") != std::string::npos);
}

TEST_CASE("a path of 259 characters, the installer's limit, is packed") {
  TempDir work, out;
  std::string name = std::string(120, 'd') + "/" + std::string(135, 'f');  // .\ + 120 + \ + 135 = 258
  WriteFile(work / "p" / (name + "x"), "limit");
  Packed p = PackInto(out, work / "p");
  REQUIRE(p.run.exitCode == 0);
  Manifest manifest = ReadManifest(p.manifest);
  REQUIRE(manifest.entries.size() == 1);
  CHECK(manifest.entries[0].path.size() == 259);
}

TEST_CASE("progress shows on a large payload") {
  TempDir work, out;
  fs::create_directories(work / "p");
  std::ofstream(work / "p" / "zeros.bin").close();
  fs::resize_file(work / "p" / "zeros.bin", 65 << 20);
  Packed p = PackInto(out, work / "p");
  REQUIRE(p.run.exitCode == 0);
  CHECK(p.run.err.find("100%") != std::string::npos);
}

TEST_CASE("the sample payload packs") {
  TempDir out;
  Packed p = PackInto(out, WAVELO_SAMPLE_PAYLOAD, {"--flag", "driver\\KorvelCDMDrivers20814.exe=02"});
  REQUIRE(p.run.exitCode == 0);
  Manifest manifest = ReadManifest(p.manifest);
  // The three stub programs join these at build time.
  CHECK(manifest.entries.size() == 22);
  CheckBundle(manifest, p.bundle, WAVELO_SAMPLE_PAYLOAD);
}

TEST_CASE("names are written in the installer's code page") {
  struct Case {
    std::vector<std::string> options;
    std::string file;      // UTF-8, as on Linux
    std::string listedAs;  // the manifest's bytes
  };
  const Case cases[] = {
      {{}, "plain.txt", ".\\plain.txt"},
      {{}, "M\u00fcller.txt", ".\\M\xfcller.txt"},
      {{"--codepage", "1252"}, "\u20ac \u00e9t\u00e9.txt", ".\\\x80 \xe9t\xe9.txt"},
      {{"--codepage=1251"}, "\u041e\u0442\u0447\u0451\u0442.txt", ".\\\xce\xf2\xf7\xb8\xf2.txt"},
      {{"--codepage", "932"}, "\u8868\u30bd.txt", ".\\\x95\x5c\x83\x5c.txt"},
  };
  for (const Case& c : cases) {
    INFO("file: " << c.file);
    TempDir work, out;
    WriteFile(work / "p" / c.file, "content");
    Packed p = PackInto(out, work / "p", c.options);
    REQUIRE(p.run.exitCode == 0);
    Manifest manifest = ReadManifest(p.manifest);
    REQUIRE(manifest.entries.size() == 1);
    CHECK(manifest.entries[0].path == c.listedAs);
    CHECK(Inflate(p.bundle) == "content");
    bool beyondAscii = c.file != "plain.txt";
    CHECK((p.run.err.find("1 name holds characters beyond ASCII") != std::string::npos) == beyondAscii);
  }
}

TEST_CASE("a payload without the files the installation starts is packed, with a warning for each") {
  const std::string driver = std::string(DriverDirName) + "\\" + VendorInstallerName;
  const std::string flag = driver + "=02";
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{"readme.txt"},
       {"packer: warning: the payload has no wavelo.exe: the desktop shortcut points at nothing and nothing starts "
        "when the installation ends",
        "packer: warning: the payload has no wvpurge.exe: the uninstall command runs nothing",
        "packer: warning: the payload has no " + driver + ": the driver step cannot start the driver installer"}},
      {{"WAVELO.EXE", "WvPurge.exe", "Driver/korvelcdmdrivers20814.EXE"}, {}},
      {{"wavelo.exe", "wvpurge.exe"},
       {"packer: warning: the payload has no " + driver + ": the driver step cannot start the driver installer"}},
  };
  for (const Case& c : cases) {
    INFO("files: " << c.files.size() << " from " << c.files[0]);
    TempDir work, out;
    for (const std::string& file : c.files) WriteFile(work / "p" / file, "x");
    Packed p = PackInto(out, work / "p", {"--flag", flag});
    CHECK(p.run.exitCode == 0);
    CHECK(Lines(p.run.err) == c.warnings);
    CHECK(ReadManifest(p.manifest).entries.size() == c.files.size());
  }
}

TEST_CASE("added files are packed beside the folder's") {
  TempDir work, out;
  WriteFile(work / "p" / "a.txt", "a");
  WriteFile(work / "elsewhere" / "built.exe", "program");
  Packed p = PackInto(out, work / "p",
                      {"--add", "wavelo.exe=" + (work / "elsewhere" / "built.exe").string(), "--add",
                       "driver\\setup.exe=" + (work / "elsewhere" / "built.exe").string()});
  REQUIRE(p.run.exitCode == 0);
  Manifest manifest = ReadManifest(p.manifest);
  CHECK(PathsOf(manifest) == std::vector<std::string>{".\\a.txt", ".\\driver\\setup.exe", ".\\wavelo.exe"});
  std::size_t at = manifest.entries[0].packed;
  CHECK(Inflate(p.bundle.substr(at, manifest.entries[1].packed)) == "program");
}

TEST_CASE("an unchanged payload leaves the outputs as they were") {
  TempDir work, out;
  MakePayload(work / "p");
  auto stamp = [&](const char* name) {
    struct stat st {};
    REQUIRE(stat((out / name).c_str(), &st) == 0);
    return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
  };
  REQUIRE(PackInto(out, work / "p").run.exitCode == 0);
  auto manifest = stamp("m"), bundle = stamp("b");
  Packed again = PackInto(out, work / "p");
  REQUIRE(again.run.exitCode == 0);
  CHECK(again.run.out.find("; manifest and bundle unchanged") != std::string::npos);
  CHECK(stamp("m") == manifest);
  CHECK(stamp("b") == bundle);
  WriteFile(work / "p" / "doc" / "abc.txt", "abd");  // same size, same names
  Packed changed = PackInto(out, work / "p");
  REQUIRE(changed.run.exitCode == 0);
  CHECK(changed.run.out.find("unchanged") == std::string::npos);
  CHECK(stamp("m") != manifest);
  CHECK(stamp("b") != bundle);
  CheckBundle(ReadManifest(changed.manifest), changed.bundle, work / "p");
}

// ---- what the packer refuses -----------------------------------------------------------

namespace {

struct Refusal {
  const char* what;
  std::function<void(const fs::path& payload)> make;
  std::string message;  // part of the message
  std::string names;    // the file as the message names it
  std::vector<std::string> options = {};
  EnvChanges env = {};
};

void Touch(const fs::path& path) { WriteFile(path, "data"); }

const std::string kLong(125, 'L');

const Refusal kRefusals[] = {
    {"a double quote", [](auto p) { Touch(p / "say\"hi\".txt"); }, "quote", ".\\say\"hi\".txt"},
    {"a single quote", [](auto p) { Touch(p / "it's.txt"); }, "quote", ".\\it's.txt"},
    {"a path over 259 characters",
     [](auto p) { Touch(p / kLong / (std::string(131, 'f') + "x")); }, "over the installer's limit of 259",
     ".\\" + kLong + "\\" + std::string(131, 'f') + "x"},
    {"a climb out", [](auto p) { Touch(p / "..\\evil.txt"); }, "climbs out", ".\\..\\evil.txt"},
    {"a climb out in a folder", [](auto p) { Touch(p / "sub" / "a\\..\\..\\evil.txt"); }, "climbs out",
     ".\\sub\\a\\..\\..\\evil.txt"},
    {"an absolute path", [](auto p) { Touch(p / "\\Windows\\evil.dll"); }, "absolute", ".\\\\Windows\\evil.dll"},
    {"a drive", [](auto p) { Touch(p / "c:evil.txt"); }, "drive", ".\\c:evil.txt"},
    {"the device name CON", [](auto p) { Touch(p / "CON"); }, "device name", ".\\CON"},
    {"a device name with extension", [](auto p) { Touch(p / "nul.txt"); }, "device name", ".\\nul.txt"},
    {"a device name in any case", [](auto p) { Touch(p / "Com1.log"); }, "device name", ".\\Com1.log"},
    {"a device name with two extensions", [](auto p) { Touch(p / "aux.tar.gz"); }, "device name", ".\\aux.tar.gz"},
    {"a device name as folder", [](auto p) { Touch(p / "lpt9" / "x.txt"); }, "device name", ".\\lpt9\\x.txt"},
    {"a trailing dot", [](auto p) { Touch(p / "notes."); }, "ends with a dot or blank", ".\\notes."},
    {"a trailing blank", [](auto p) { Touch(p / "dir " / "x.txt"); }, "ends with a dot or blank", ".\\dir \\x.txt"},
    {"a control character", [](auto p) { Touch(p / "bell\a.txt"); }, "control character", ".\\bell\\x07.txt"},
    {"a colon", [](auto p) { Touch(p / "ab:c.txt"); }, "character :", ".\\ab:c.txt"},
    {"a less-than sign", [](auto p) { Touch(p / "a<b"); }, "character <", ".\\a<b"},
    {"a greater-than sign", [](auto p) { Touch(p / "a>b"); }, "character >", ".\\a>b"},
    {"a bar", [](auto p) { Touch(p / "a|b"); }, "character |", ".\\a|b"},
    {"a question mark", [](auto p) { Touch(p / "a?b"); }, "character ?", ".\\a?b"},
    {"an asterisk", [](auto p) { Touch(p / "a*b"); }, "character *", ".\\a*b"},
    {"a backslash", [](auto p) { Touch(p / "a\\b"); }, "character \\", ".\\a\\b"},
    {"a link to a file outside", [](auto p) { fs::create_symlink("/etc/hostname", p / "link.txt"); },
     "symbolic link", ".\\link.txt"},
    {"a link to a folder outside", [](auto p) { fs::create_directory_symlink("/etc", p / "etc"); },
     "symbolic link", ".\\etc"},
    {"a named pipe", [](auto p) { REQUIRE(mkfifo((p / "pipe").c_str(), 0600) == 0); }, "named pipe", ".\\pipe"},
    {"a file over 2 GiB",
     [](auto p) {
       std::ofstream(p / "huge.bin").close();
       fs::resize_file(p / "huge.bin", 1ull << 31);  // sparse: costs no space
     },
     "over the 2 GiB", ".\\huge.bin"},
    {"a bundle over the limit", [](auto) {}, "bundle would grow past 100000 bytes", ".\\beta\\one.bin",
     {"--bundle-limit", "100000"}},
    {"names differing only in case", [](auto p) { Touch(p / "doc" / "ABC.txt"); }, "differs only in case",
     ".\\doc\\abc.txt"},
    {"a file name that is also a folder", [](auto p) { Touch(p / "DOC"); }, "also a file name", ".\\doc\\abc.txt"},
    {"a bad SOURCE_DATE_EPOCH", [](auto) {}, "SOURCE_DATE_EPOCH", "yesterday", {}, {{"SOURCE_DATE_EPOCH", "yesterday"}}},
    {"a character outside code page 1252", [](auto p) { Touch(p / "\u03a9mega.txt"); },
     "name holds U+03A9 (\u03a9), which code page 1252 lacks", ".\\\u03a9mega.txt"},
    {"a character outside code page 932", [](auto p) { Touch(p / "sub" / "d\u00e9j\u00e0.txt"); },
     "name holds U+00E9 (\u00e9), which code page 932 lacks", ".\\sub\\d\u00e9j\u00e0.txt", {"--codepage", "932"}},
    {"a name that is not UTF-8", [](auto p) { Touch(p / "M\xfcller.txt"); }, "not UTF-8", ".\\M\\xfcller.txt"},
    {"names differing only in the case of a letter beyond ASCII",
     [](auto p) { Touch(p / "doc" / "\u00c9t\u00e9.txt"), Touch(p / "doc" / "\u00e9t\u00e9.txt"); },
     "differs only in case", ".\\doc\\\u00e9t\u00e9.txt"},
    {"an added file that is missing", [](auto) {}, "No such file", "/nonexistent/setup.exe",
     {"--add", "setup.exe=/nonexistent/setup.exe"}},
    {"an added file under a name Windows cannot hold", [](auto) {}, "character |", ".\\a|b.txt",
     {"--add", "a|b.txt=/etc/hostname"}},
};

struct EmptyCase {
  const char* what;
  std::function<void(const fs::path& payload)> make;
  std::string message;
};

const EmptyCase kNothingToPack[] = {
    {"an empty payload folder", [](auto p) { fs::create_directories(p); }, "holds no files"},
    {"only empty folders", [](auto p) { fs::create_directories(p / "a" / "b"); }, "holds no files"},
    {"a missing payload folder", [](auto) {}, "not a folder"},
};

// Earlier outputs stand at the target paths: a refused run removes them too, and leaves
// nothing else in the output folder.
void CheckRefused(const fs::path& payload, const std::vector<std::string>& options, const EnvChanges& env,
                  const std::string& message, const std::string& names) {
  TempDir out;
  WriteFile(out / "m", "stale manifest");
  WriteFile(out / "b", "stale bundle");
  RunResult run = Pack(options, payload, out / "m", out / "b", env);
  INFO("stderr: " << run.err);
  CHECK(run.exitCode == 1);
  CHECK(run.err.find(message) != std::string::npos);
  CHECK(run.err.find(names) != std::string::npos);
  CHECK(fs::is_empty(out.path()));
}

}  // namespace

TEST_CASE("refusals name the file and leave no output") {
  for (const Refusal& r : kRefusals) {
    INFO("case: " << r.what);
    TempDir work;
    MakePayload(work / "p");
    r.make(work / "p");
    CheckRefused(work / "p", r.options, r.env, r.message, r.names);
  }
}

TEST_CASE("the installer's own file names are refused at the top of the payload, in any letter case") {
  for (const char* own : InstallerOwnFileNames) {
    std::string upper = own, mixed = own;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    mixed[0] = upper[0];
    for (const std::string& name : {std::string(own), upper, mixed}) {
      INFO("name: " << name);
      TempDir work;
      MakePayload(work / "p");
      Touch(work / "p" / name);
      CheckRefused(work / "p", {}, {}, "the installer writes its own file \"" + std::string(own) + "\" there",
                   ".\\" + name);
      TempDir folder;
      MakePayload(folder / "p");
      Touch(folder / "p" / name / "inside.txt");
      CheckRefused(folder / "p", {}, {}, "installer writes its own file", ".\\" + name + "\\inside.txt");
    }
    TempDir work, out;
    Touch(work / "p" / "doc" / own);  // below the top the name is free
    CHECK(PackInto(out, work / "p").run.exitCode == 0);
  }
}

// A name of the short-name form that Windows may give another name of the same folder as its
// short name is refused, naming both; one that no name there can receive is packed.
TEST_CASE("short names that another name of the folder may receive") {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the payload folder, with /
    std::string refused;             // as the refusal names it; empty: packed
    std::string other = "";
  };
  const Case cases[] = {
      {"the first short name of a longer name", {"readme-first.txt", "README~1.TXT"}, ".\\README~1.TXT",
       ".\\readme-first.txt"},
      {"in lower case", {"readme-first.txt", "readme~1.txt"}, ".\\readme~1.txt", ".\\readme-first.txt"},
      {"a later number", {"readme-first.txt", "README~3.TXT"}, ".\\README~3.TXT", ".\\readme-first.txt"},
      {"two digits after five characters", {"readme-first.txt", "READM~12.TXT"}, ".\\READM~12.TXT",
       ".\\readme-first.txt"},
      {"a basis shorter than six", {"a file.doc", "AFILE~1.DOC"}, ".\\AFILE~1.DOC", ".\\a file.doc"},
      {"the extension cut to three", {"report.html", "REPORT~1.HTM"}, ".\\REPORT~1.HTM", ".\\report.html"},
      {"a hashed short name", {"mytestfile.txt", "MY1A2B~1.TXT"}, ".\\MY1A2B~1.TXT", ".\\mytestfile.txt"},
      {"blanks and dots dropped, brackets made _", {"v1.2 [final].txt", "V12_FI~1.TXT"}, ".\\V12_FI~1.TXT",
       ".\\v1.2 [final].txt"},
      {"a leading dot dropped", {".gitignore", "GITIGN~1"}, ".\\GITIGN~1", ".\\.gitignore"},
      {"a folder's short name", {"Program Data/x.txt", "PROGRA~1"}, ".\\PROGRA~1", ".\\Program Data"},
      {"a folder of that form", {"Program Data", "PROGRA~1/x.txt"}, ".\\PROGRA~1", ".\\Program Data"},
      {"a name with an extension, whose short name has it too", {"Program Data.txt", "PROGRA~1/x.txt"}, ""},
      {"in a folder", {"doc/readme-first.txt", "doc/README~1.TXT"}, ".\\doc\\README~1.TXT",
       ".\\doc\\readme-first.txt"},
      {"a character beyond ASCII, as the OEM code page may write it",
       {"M\u00fcller-Daten.txt", "MULLER~1.TXT"}, ".\\MULLER~1.TXT", ".\\M\u00fcller-Daten.txt"},
      {"in another folder", {"readme-first.txt", "doc/README~1.TXT"}, ""},
      {"another extension", {"readme-first.txt", "README~1.DOC"}, ""},
      {"beside a valid 8.3 name, which gets no short name", {"readme.txt", "README~1.TXT"}, ""},
      {"a basis of another length", {"readme-first.txt", "READ~1.TXT"}, ""},
      {"a hash after other letters", {"mytestfile.txt", "AB1A2B~1.TXT"}, ""},
      {"a number that Windows never writes", {"readme-first.txt", "README~01.TXT"}, ""},
      {"the form without a name to take it from", {"PROGRA~1.TXT"}, ""},
      {"the installer's own folder at the top", {"~SETUP~1"}, ".\\~SETUP~1", "the installer's own ~setup-rollback"},
      {"the installer's own folder's form below the top", {"doc/~SETUP~1"}, ""},
  };
  for (const Case& c : cases) {
    INFO("case: " << std::string(c.what));
    TempDir work, out;
    for (const std::string& file : c.files) Touch(work / "p" / file);
    RunResult run = Pack({}, work / "p", out / "m", out / "b");
    INFO("stderr: " << run.err);
    if (c.refused.empty()) {
      CHECK(run.exitCode == 0);
      continue;
    }
    CHECK(run.exitCode == 1);
    CHECK(run.err.find("packer: refused " + c.refused + ": is a short name that Windows may give " + c.other +
                       " on a volume with short names") != std::string::npos);
    CHECK(fs::is_empty(out.path()));
  }
}

TEST_CASE("a payload with nothing to pack is refused") {
  for (const EmptyCase& c : kNothingToPack) {
    INFO("case: " << c.what);
    TempDir work;
    c.make(work / "p");
    CheckRefused(work / "p", {}, {}, c.message, (work / "p").string());
  }
}

TEST_CASE("an output inside the payload folder is refused and the payload kept") {
  TempDir work, out;
  MakePayload(work / "p");
  RunResult run = Pack({}, work / "p", work / "p" / "Alpha.txt", out / "b");
  CHECK(run.exitCode == 1);
  CHECK(run.err.find("inside the payload folder") != std::string::npos);
  CHECK(ReadFile(work / "p" / "Alpha.txt") == Repetitive(200000));
  CHECK(fs::is_empty(out.path()));
}

TEST_CASE("usage errors") {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"only-one"}, {"--release", "has blank", "p", "m", "b"}, {"--flag", "x.txt=100", "p", "m", "b"},
      {"--flag", "x.txt", "p", "m", "b"}, {"--bogus", "p", "m", "b"}, {"--zopfli", "0", "p", "m", "b"},
      {"--zopfli", "many", "p", "m", "b"},
      {"--zlib", "--zopfli", "1", "p", "m", "b"}, {"--zopfli", "1", "--zlib", "p", "m", "b"}, {"--codepage", "437", "p", "m", "b"}, {"--codepage", "65001", "p", "m", "b"},
      {"--codepage", "cp1252", "p", "m", "b"}, {"--codepage=", "p", "m", "b"}, {"--add", "nofile", "p", "m", "b"},
      {"--bundle-limit", "1072693249", "p", "m", "b"}, {"--bundle-limit", "2147483647", "p", "m", "b"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv{PackerPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult run = Run(argv);
    INFO("stderr: " << run.err);
    CHECK(run.exitCode == 2);
    CHECK(run.err.find("usage:") != std::string::npos);
  }
}

TEST_CASE("an unsupported code page is refused, naming the supported ones") {
  RunResult run = Run({PackerPath().string(), "--codepage", "437", "p", "m", "b"});
  CHECK(run.exitCode == 2);
  CHECK(run.err.find("packer: code page \"437\" is not one the packer writes names in: 874, 932, 936, 949, 950 and "
                     "1250 to 1258\n") == 0);
}

TEST_CASE("the bundle and the manifest together stay within the limit") {
  TempDir work, out;
  MakePayload(work / "p");
  Packed p = PackInto(out, work / "p");
  REQUIRE(p.run.exitCode == 0);
  const std::int64_t total = static_cast<std::int64_t>(p.bundle.size() + p.manifest.size());
  CHECK(PackInto(out, work / "p", {"--bundle-limit", std::to_string(total)}).run.exitCode == 0);
  CheckRefused(work / "p", {"--bundle-limit", std::to_string(total - 1)}, {},
               "its bundle and manifest together take " + std::to_string(total) + " bytes, past " +
                   std::to_string(total - 1) + ", the limit given with --bundle-limit",
               "refused the payload");
  CheckRefused(work / "p", {"--bundle-limit", std::to_string(p.bundle.size() - 1)}, {},
               "the bundle would grow past " + std::to_string(p.bundle.size() - 1) + " bytes", ".\\Driver\\Setup.exe");
}
