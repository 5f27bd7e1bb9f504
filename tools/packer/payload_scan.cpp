#include "payload_scan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "path_rules.h"
#include "refusal.h"
#include "short_names.h"
#include "common/install_names.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

struct Problem {
  std::string path;
  std::string reason;
};

struct Walk {
  std::vector<PayloadFile> files;
  std::vector<Problem> problems;
};

std::string KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "not a regular file";
  }
}

void WalkFolder(const fs::path& folder, std::vector<std::string>& components, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Refusal(folder.string() + ": cannot read the folder: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    components.push_back(entry.path().filename().string());
    fs::file_status status = entry.symlink_status(ec);
    if (ec) throw Refusal(entry.path().string() + ": " + ec.message());
    if (status.type() == fs::file_type::directory) {
      WalkFolder(entry.path(), components, walk);
    } else if (status.type() != fs::file_type::regular) {
      walk.problems.push_back({ManifestPath(components), "is " + KindOf(status.type()) +
                                                              ", not a regular file; only regular files are packed"});
    } else {
      PayloadFile file;
      file.components = components;
      file.sourcePath = entry.path().string();
      file.size = static_cast<std::int64_t>(entry.file_size(ec));
      if (ec) throw Refusal(entry.path().string() + ": " + ec.message());
      walk.files.push_back(file);
    }
    components.pop_back();
  }
  if (ec) throw Refusal(folder.string() + ": cannot read the folder: " + ec.message());
}

void AddFile(const AddedFile& added, Walk& walk) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(added.sourcePath, ec);
  if (ec || status.type() != fs::file_type::regular)
    throw Refusal(added.sourcePath + ": " + (ec ? ec.message() : "is " + KindOf(status.type()) + ", not a regular file"));
  PayloadFile file;
  file.components = added.components;
  file.sourcePath = added.sourcePath;
  file.size = static_cast<std::int64_t>(fs::file_size(added.sourcePath, ec));
  if (ec) throw Refusal(added.sourcePath + ": " + ec.message());
  walk.files.push_back(file);
}

void CheckFile(PayloadFile& file, const NameEncoder& encoder, std::vector<Problem>& problems) {
  std::string reason;
  std::optional<std::string> manifestPath = ManifestPathFor(file.components, encoder, &reason);
  if (!manifestPath) {
    problems.push_back({file.name, reason});
    return;
  }
  file.manifestPath = *manifestPath;
  if (file.size > kMaxFileSize)
    problems.push_back({file.name, "is " + std::to_string(file.size) +
                                       " bytes, over the 2 GiB (2147483647 bytes) the installer can list"});
}

// Windows folds case: two names differing only in case are one file there, and a file name
// cannot also be a folder on the way to another file.
void CheckCaseClashes(const std::vector<PayloadFile>& sorted, std::vector<Problem>& problems) {
  std::set<std::string> keys;
  for (const PayloadFile& file : sorted) keys.insert(CaseKey(file.name));
  std::map<std::string, const PayloadFile*> firstOfKey;
  for (const PayloadFile& file : sorted) {
    const std::string key = CaseKey(file.name);
    auto [first, inserted] = firstOfKey.emplace(key, &file);
    if (!inserted)
      problems.push_back({file.name, "differs only in case from " + DisplayName(first->second->name) +
                                         ", and Windows holds only one of them"});
    for (std::size_t depth = 1; depth < file.components.size(); ++depth) {
      std::string folder = ManifestPath({file.components.begin(), file.components.begin() + depth});
      if (keys.count(CaseKey(folder)))
        problems.push_back({file.name, "lies in a folder that is also a file name, " + DisplayName(folder) +
                                           ", which Windows cannot hold"});
    }
  }
}

// A name of the short-name form (README~1.TXT) that Windows may give another file or folder
// of the same folder (readme-first.txt) as its short name: writing the one would overwrite the
// other, and both would pass their CRC checks.
void CheckShortNameClashes(const std::vector<PayloadFile>& sorted, std::vector<Problem>& problems) {
  struct Child {
    std::string name, path;
  };
  std::map<std::string, std::vector<Child>> folders;  // by the folder's case key, in manifest order
  std::set<std::string> seen;
  for (const PayloadFile& file : sorted) {
    for (std::size_t depth = 1; depth <= file.components.size(); ++depth) {
      std::string path = ManifestPath({file.components.begin(), file.components.begin() + depth});
      if (!seen.insert(CaseKey(path)).second) continue;
      std::string folder = ManifestPath({file.components.begin(), file.components.begin() + depth - 1});
      folders[CaseKey(folder)].push_back({file.components[depth - 1], path});
    }
  }
  // The installer makes files and folders of its own at the top, which get short names too.
  std::vector<Child>& top = folders[CaseKey(ManifestPath({}))];
  const std::size_t payloadAtTop = top.size();
  for (const char* own : InstallerOwnFileNames) top.push_back({own, std::string("the installer's own ") + own});
  for (const auto& [folder, children] : folders) {
    for (const Child& taken : children) {
      std::optional<ShortNameForm> form = ShortNameFormOf(taken.name);
      if (!form || (&children == &top && &taken >= &top[payloadAtTop])) continue;
      for (const Child& other : children) {
        if (&other == &taken || !MayReceiveShortName(other.name, *form)) continue;
        problems.push_back({taken.path, "is a short name that Windows may give " + DisplayName(other.path) +
                                            " on a volume with short names, and writing the one would overwrite "
                                            "the other"});
        break;
      }
    }
  }
}

// Lower-case ASCII only, as the C runtime's _stricmp compares on Windows.
std::string AsciiLower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ManifestOrder(const PayloadFile& a, const PayloadFile& b) {
  std::string la = AsciiLower(a.name), lb = AsciiLower(b.name);
  if (la != lb) return la < lb;
  return a.name < b.name;
}

std::string ProblemReport(std::vector<Problem> problems) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.path < b.path; });
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += "\n";
    text += "refused " + DisplayName(p.path) + ": " + p.reason;
  }
  return text;
}

}  // namespace

std::vector<PayloadFile> ScanPayload(const std::string& dir, const std::vector<AddedFile>& added,
                                     const NameEncoder& encoder, std::vector<std::string>* warnings) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Refusal(dir + ": not a folder");
  Walk walk;
  std::vector<std::string> components;
  WalkFolder(dir, components, walk);
  for (const AddedFile& file : added) AddFile(file, walk);
  int beyondAscii = 0;
  for (PayloadFile& file : walk.files) {
    file.name = ManifestPath(file.components);
    CheckFile(file, encoder, walk.problems);
    beyondAscii += HasNonAsciiName(file.components);
  }
  std::sort(walk.files.begin(), walk.files.end(), ManifestOrder);
  if (walk.problems.empty()) CheckCaseClashes(walk.files, walk.problems);
  if (walk.problems.empty()) CheckShortNameClashes(walk.files, walk.problems);
  if (!walk.problems.empty()) throw Refusal(ProblemReport(walk.problems));
  if (walk.files.empty()) throw Refusal(dir + ": the payload folder holds no files");
  if (beyondAscii > 0)
    warnings->push_back(std::to_string(beyondAscii) + (beyondAscii == 1 ? " name holds" : " names hold") +
                        " characters beyond ASCII, written in code page " +
                        std::to_string(encoder.codePage().number) +
                        "; a Windows whose ANSI code page differs installs them under other names");
  return walk.files;
}
