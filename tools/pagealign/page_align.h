// Moves the resource section of a linked PE32 image to a 4 KiB file offset (see main.cpp).
#pragma once
#include <cstdint>
#include <vector>

constexpr std::uint32_t kPage = 4096;

// Aligns the image in memory. Returns the number of bytes inserted (0 when the resource
// section is page-aligned already); throws std::runtime_error, leaving the image as it was,
// for an image it cannot align.
std::uint32_t AlignResourceSection(std::vector<unsigned char>& image);
