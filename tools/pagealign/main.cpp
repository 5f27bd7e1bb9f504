// pagealign: moves the resource section of a linked PE32 image to a 4 KiB file offset.
//
// Wine maps an image section straight from the file only when its file offset is page-aligned;
// otherwise it reads the section into private memory when the program starts, and the resource
// section holds the whole payload. Windows maps images whatever their file alignment. GNU ld
// aligns every section alike, so the one section is moved here, after the link: the section
// before it grows by zeros to reach the page (page_align.cpp), the file offsets of the
// sections after them move on, the checksum is recomputed. Section contents address each
// other by RVA, which does not change.
//
//   pagealign IMAGE      rewrites IMAGE in place (through a temporary file beside it)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "page_align.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pagealign IMAGE\n");
    return 2;
  }
  std::string path = argv[1];
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open");
    std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t pad = AlignResourceSection(image);
    if (pad == 0) return 0;
    std::string temporary = path + ".pagealign";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    std::error_code kept;
    std::filesystem::permissions(temporary, std::filesystem::status(path).permissions(), kept);
    if (!out || kept || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::remove(temporary.c_str());
      throw std::runtime_error("cannot write");
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pagealign: %s: %s\n", path.c_str(), error.what());
    return 1;
  }
}
