#include "output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "refusal.h"

namespace {

std::string TempNameFor(const std::string& path) {
  return path + ".part" + std::to_string(static_cast<long>(getpid()));
}

[[noreturn]] void FailOn(const std::string& path, const char* what) {
  throw Refusal(path + ": cannot " + what + ": " + std::strerror(errno));
}

}  // namespace

OutputFiles::OutputFiles(std::string manifestPath, std::string bundlePath)
    : manifestPath_(std::move(manifestPath)),
      bundlePath_(std::move(bundlePath)),
      manifestTemp_(TempNameFor(manifestPath_)),
      bundleTemp_(TempNameFor(bundlePath_)) {}

OutputFiles::~OutputFiles() {
  if (!committed_) {
    if (bundle_) std::fclose(bundle_);
    unlink(bundleTemp_.c_str());
    unlink(manifestTemp_.c_str());
  }
}

std::FILE* OutputFiles::OpenBundle() {
  bundle_ = std::fopen(bundleTemp_.c_str(), "wb");
  if (!bundle_) FailOn(bundleTemp_, "create");
  return bundle_;
}

void OutputFiles::WriteManifest(const std::string& text) {
  std::FILE* file = std::fopen(manifestTemp_.c_str(), "wb");
  if (!file) FailOn(manifestTemp_, "create");
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) FailOn(manifestTemp_, "write");
}

void OutputFiles::Commit() {
  int closed = std::fclose(bundle_);
  bundle_ = nullptr;
  if (closed != 0) FailOn(bundleTemp_, "write");
  if (std::rename(bundleTemp_.c_str(), bundlePath_.c_str()) != 0) FailOn(bundlePath_, "create");
  if (std::rename(manifestTemp_.c_str(), manifestPath_.c_str()) != 0) FailOn(manifestPath_, "create");
  committed_ = true;
}

void OutputFiles::Discard() {
  if (bundle_) std::fclose(bundle_);
  bundle_ = nullptr;
  unlink(bundleTemp_.c_str());
  unlink(manifestTemp_.c_str());
  if (targetsClaimed_) {
    unlink(bundlePath_.c_str());
    unlink(manifestPath_.c_str());
  }
}
