// One payload file as one gzip member, in the shape zlib's own gzip writer gives.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

#include "payload_scan.h"

struct GzipMember {
  std::int64_t size = 0;    // bytes read from the file
  std::int64_t packed = 0;  // bytes of the member
  std::uint32_t crc = 0;    // CRC-32 of the file's content
};

// Appends the member for file to out, which already holds bundleSoFar bytes. Refuses when
// the file cannot be read, is no longer the regular file of the scan, or when the bundle
// would grow past bundleLimit bytes. progress gets the input bytes of each chunk read.
GzipMember WriteGzipMember(const PayloadFile& file, std::FILE* out, std::int64_t bundleSoFar,
                           std::int64_t bundleLimit, const std::function<void(std::int64_t)>& progress);
