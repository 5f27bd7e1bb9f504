// The CRC-32 of gzip members and installed files (reflected polynomial 0xEDB88320, initial
// value and result inverted), under zlib's own name and interface and under libdeflate's: zlib's
// inflate checks each member's trailer with crc32(), libdeflate's with libdeflate_crc32(), and
// with these definitions in the program neither library's own, with 8 KB of fixed tables each,
// is linked. Its tables are built here on first use, into zero-filled memory that the program
// file does not carry.
//
// Two methods. On processors with carry-less multiplication (Intel from 2010, AMD from 2011),
// 64 bytes at a time are folded into four 128-bit lanes by multiplying with powers of x modulo
// the polynomial, the lanes folded into one, and that one reduced to 32 bits (Barrett): several
// times the speed of tables. Elsewhere, and for what is left over, zlib's method: five
// braids of 32-bit words, each carried forward on its own over the other four, so that five
// table chains run side by side; the braids are combined after the last block.
#include <zlib.h>

#include <cpuid.h>
#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "libdeflate.h"

namespace {
const uint32_t Polynomial = 0xedb88320u;
const unsigned Braids = 5;
const unsigned BlockBytes = Braids * 4;

uint32_t ByteTable[256];      // one byte's step
uint32_t BraidTable[4][256];  // byte k of a word, carried forward over the block's other words
bool TablesBuilt;
bool CanFold;  // the processor multiplies without carries (and has SSE4.1, which every such one has)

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
    unsigned eax, ebx, ecx = 0, edx;
    CanFold = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
    TablesBuilt = true;
}

// The CRC register (not inverted) carried over length bytes, a multiple of 16 and at least 64.
// The constants are powers of x modulo the polynomial, reflected, for the distances folded
// over (four lanes, one lane, 128 to 64 bits), then the polynomial and its Barrett quotient
// x^64 / P, as in Intel's "Fast CRC Computation Using PCLMULQDQ". Windows keeps a 32-bit
// thread's stack aligned to 4 bytes only: the function aligns its own to the 16 that the
// registers it spills need.
__attribute__((target("pclmul,sse4.1"), force_align_arg_pointer)) uint32_t Fold(const unsigned char* buf, size_t length, uint32_t crc)
{
    const __m128i fourLanes = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i oneLane = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i toSixtyFour = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i lane[4];
    for (int i = 0; i < 4; i++)
        lane[i] = _mm_loadu_si128((const __m128i*)(buf + 16 * i));
    lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi32_si128((int)crc));
    for (buf += 64, length -= 64; length >= 64; buf += 64, length -= 64)
        for (int i = 0; i < 4; i++)
            lane[i] = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane[i], fourLanes, 0x00),
                                                  _mm_clmulepi64_si128(lane[i], fourLanes, 0x11)),
                                    _mm_loadu_si128((const __m128i*)(buf + 16 * i)));
    __m128i x = lane[0];
    for (int i = 1; i < 4; i++)
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, oneLane, 0x00), _mm_clmulepi64_si128(x, oneLane, 0x11)),
                          lane[i]);
    for (; length >= 16; buf += 16, length -= 16)
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, oneLane, 0x00), _mm_clmulepi64_si128(x, oneLane, 0x11)),
                          _mm_loadu_si128((const __m128i*)buf));
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, oneLane, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), toSixtyFour, 0x00), _mm_srli_si128(x, 4));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    x = _mm_xor_si128(x, _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00));
    return (uint32_t)_mm_extract_epi32(x, 1);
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
    if (CanFold && len >= 64) {
        uInt folded = len & ~15u;
        value = Fold(buf, folded, value);
        buf += folded;
        len -= folded;
    }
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
