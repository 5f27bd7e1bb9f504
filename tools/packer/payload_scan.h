// Finds the files of a payload folder and checks that each can be shipped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PayloadFile {
  std::vector<std::string> components;  // below the payload folder
  std::string manifestPath;             // .\dir\name
  std::string sourcePath;               // where to read it
  std::int64_t size = 0;
  unsigned flags = 0;
};

// Largest file the installer lists: sizes are signed 32-bit numbers.
constexpr std::int64_t kMaxFileSize = INT32_MAX;

// Every regular file under dir, in case-insensitive manifest order (ties, which only names
// differing in case could make and which are refused, by byte order). Symbolic links are
// never followed. Throws a Refusal listing every file that cannot be shipped, or when there
// is no file at all. Appends warnings for names that ship but may surprise.
std::vector<PayloadFile> ScanPayload(const std::string& dir, std::vector<std::string>* warnings);
