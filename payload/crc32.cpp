// The CRC-32 of gzip members and installed files (reflected polynomial 0xEDB88320, initial
// value and result inverted), under zlib's own name and interface and under libdeflate's: zlib's
// inflate checks each member's trailer with crc32(), libdeflate's with libdeflate_crc32(), and
// with these definitions in the program neither library's own, with 8 KB of fixed tables each,
// is linked. Its tables are built here on first use, into zero-filled memory that the program
// file does not carry.
//
// The method is zlib's: five braids of 32-bit words, each carried forward on its own over the
// other four, so that five table chains run side by side; the braids are combined after the
// last block. That keeps the speed of the library's version.
#include <zlib.h>

#include <stdint.h>

#include "libdeflate.h"
#include <string.h>

namespace {
const uint32_t Polynomial = 0xedb88320u;
const unsigned Braids = 5;
const unsigned BlockBytes = Braids * 4;

uint32_t ByteTable[256];      // one byte's step
uint32_t BraidTable[4][256];  // byte k of a word, carried forward over the block's other words
bool TablesBuilt;

// a times b modulo the polynomial, in the reflected representation (x^0 is the top bit).
uint32_t MultiplyModulo(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = (b >> 1) ^ (Polynomial & (0u - (b & 1)));
    }
    return product;
}

uint32_t PowerOfXModulo(unsigned exponent)
{
    uint32_t result = 1u << 31;  // x^0
    for (uint32_t square = 1u << 30; exponent != 0; exponent >>= 1) {  // x^1, x^2, x^4...
        if (exponent & 1)
            result = MultiplyModulo(square, result);
        square = MultiplyModulo(square, square);
    }
    return result;
}

void BuildTables()
{
    for (uint32_t byte = 0; byte < 256; byte++) {
        uint32_t value = byte;
        for (int bit = 0; bit < 8; bit++)
            value = (value >> 1) ^ (Polynomial & (0u - (value & 1)));
        ByteTable[byte] = value;
    }
    for (unsigned k = 0; k < 4; k++) {
        uint32_t shift = PowerOfXModulo((BlockBytes + 3 - k) * 8);
        for (uint32_t byte = 0; byte < 256; byte++)
            BraidTable[k][byte] = MultiplyModulo(byte << 24, shift);
    }
    TablesBuilt = true;
}

uint32_t StepByte(uint32_t crc, unsigned char byte)
{
    return (crc >> 8) ^ ByteTable[(crc ^ byte) & 0xff];
}

uint32_t StepWord(uint32_t word)
{
    for (int byte = 0; byte < 4; byte++)
        word = (word >> 8) ^ ByteTable[word & 0xff];
    return word;
}

uint32_t BraidWord(uint32_t word)
{
    return BraidTable[0][word & 0xff] ^ BraidTable[1][(word >> 8) & 0xff] ^ BraidTable[2][(word >> 16) & 0xff] ^
           BraidTable[3][word >> 24];
}

uint32_t LoadWord(const unsigned char* bytes)
{
    uint32_t word;
    memcpy(&word, bytes, sizeof word);  // little-endian, as every Windows on x86
    return word;
}
}  // namespace

uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len)
{
    if (!buf)
        return 0;  // the initial value, as zlib's crc32(0, Z_NULL, 0) gives it
    if (!TablesBuilt)
        BuildTables();
    uint32_t value = ~(uint32_t)crc;
    for (; len != 0 && ((uintptr_t)buf & 3) != 0; len--)
        value = StepByte(value, *buf++);
    unsigned blocks = len / BlockBytes;
    if (blocks != 0) {
        len -= blocks * BlockBytes;
        uint32_t braid[Braids] = {value};
        for (; blocks > 1; blocks--, buf += BlockBytes)
            for (unsigned i = 0; i < Braids; i++)
                braid[i] = BraidWord(braid[i] ^ LoadWord(buf + 4 * i));
        value = 0;
        for (unsigned i = 0; i < Braids; i++)
            value = StepWord(value ^ braid[i] ^ LoadWord(buf + 4 * i));
        buf += BlockBytes;
    }
    for (; len != 0; len--)
        value = StepByte(value, *buf++);
    return ~value;
}

uint32_t LIBDEFLATEAPI libdeflate_crc32(uint32_t crc, const void* buffer, size_t length)
{
    return buffer ? (uint32_t)crc32(crc, (const Bytef*)buffer, (uInt)length) : 0;
}
