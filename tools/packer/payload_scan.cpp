#include "payload_scan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "options.h"
#include "path_rules.h"
#include "refusal.h"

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
      file.manifestPath = ManifestPath(components);
      file.sourcePath = entry.path().string();
      file.size = static_cast<std::int64_t>(entry.file_size(ec));
      if (ec) throw Refusal(entry.path().string() + ": " + ec.message());
      walk.files.push_back(file);
    }
    components.pop_back();
  }
  if (ec) throw Refusal(folder.string() + ": cannot read the folder: " + ec.message());
}

void CheckFile(const PayloadFile& file, std::vector<Problem>& problems, std::vector<std::string>& warnings) {
  if (auto reason = PathProblem(file.components)) {
    problems.push_back({file.manifestPath, *reason});
    return;
  }
  if (file.size > kMaxFileSize)
    problems.push_back({file.manifestPath, "is " + std::to_string(file.size) +
                                               " bytes, over the 2 GiB (2147483647 bytes) the installer can list"});
  if (HasNonAsciiName(file.components))
    warnings.push_back(DisplayPath(file.manifestPath) +
                       ": name holds non-ASCII bytes; Windows reads them in the target's code page");
}

// Windows folds case: two names differing only in case are one file there, and a file name
// cannot also be a folder on the way to another file.
void CheckCaseClashes(const std::vector<PayloadFile>& sorted, std::vector<Problem>& problems) {
  std::set<std::string> lowerPaths;
  for (const PayloadFile& file : sorted) lowerPaths.insert(AsciiLower(file.manifestPath));
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::string lower = AsciiLower(sorted[i].manifestPath);
    if (i + 1 < sorted.size() && AsciiLower(sorted[i + 1].manifestPath) == lower)
      problems.push_back({sorted[i + 1].manifestPath, "differs only in case from " + sorted[i].manifestPath +
                                                          ", and Windows holds only one of them"});
    for (std::size_t cut = lower.find('\\', 2); cut != std::string::npos; cut = lower.find('\\', cut + 1))
      if (lowerPaths.count(lower.substr(0, cut)))
        problems.push_back({sorted[i].manifestPath, "lies in a folder that is also a file name, " +
                                                        lower.substr(0, cut) + ", which Windows cannot hold"});
  }
}

bool ManifestOrder(const PayloadFile& a, const PayloadFile& b) {
  std::string la = AsciiLower(a.manifestPath), lb = AsciiLower(b.manifestPath);
  if (la != lb) return la < lb;
  return a.manifestPath < b.manifestPath;
}

std::string ProblemReport(std::vector<Problem> problems) {
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.path < b.path; });
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += "\n";
    text += "refused " + DisplayPath(p.path) + ": " + p.reason;
  }
  return text;
}

}  // namespace

std::vector<PayloadFile> ScanPayload(const std::string& dir, std::vector<std::string>* warnings) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Refusal(dir + ": not a folder");
  Walk walk;
  std::vector<std::string> components;
  WalkFolder(dir, components, walk);
  for (const PayloadFile& file : walk.files) CheckFile(file, walk.problems, *warnings);
  std::sort(walk.files.begin(), walk.files.end(), ManifestOrder);
  if (walk.problems.empty()) CheckCaseClashes(walk.files, walk.problems);
  if (!walk.problems.empty()) throw Refusal(ProblemReport(walk.problems));
  if (walk.files.empty()) throw Refusal(dir + ": the payload folder holds no files");
  return walk.files;
}
