/* libdeflate's decompressor and gzip reader, from Debian's source package (scripts/setup
 * fetches it), built into the program: members inflated whole, twice as fast as zlib's stream.
 * Its generic decoder only: the variant for processors with BMI2 doubles its size and measured
 * no faster here, and without it no processor detection is built either. The CRC-32 it checks
 * trailers with is the program's own (crc32.cpp). */
#include "common_defs.h"
#undef COMPILER_SUPPORTS_TARGET_FUNCTION_ATTRIBUTE
#define COMPILER_SUPPORTS_TARGET_FUNCTION_ATTRIBUTE 0
#include "lib/deflate_decompress.c"
#include "lib/gzip_decompress.c"
#include "lib/utils.c"
