/*
 * Translates KLAV header codes into the record's own values and computes the format's checksums.
 * These are stateless functions over bytes the caller supplies; the lookups fall back to a default
 * for unknown codes instead of failing, so a caller cannot tell an unknown code from a real
 * default.
 */
#include "StreamAnalzyer/KLAVFormat.h"

#include "utils/Crc.h"

namespace Tarvo {
namespace FrameSift {

uint8_t KlavHeaderSum(const uint8_t* h)
{
    uint32_t sum = 0;
    // Byte 23 holds the sum itself and is left out. Only the low eight bits are kept, so a total
    // of 0x1234 gives 0x34.
    for (int i = 0; i < 23; ++i) sum += h[i];
    return static_cast<uint8_t>(sum);
}

bool KlavHeaderLooksValid(const uint8_t* h)
{
    if (!h || h[0] != 'K' || h[1] != 'L' || h[2] != 'A' || h[3] != 'V') return false;
    const uint8_t code = h[4];
    if (!(code == 0x80 || code == 0xF0 || code == 0xF1 || (code >= 0xFB && code <= 0xFE))) return false;
    if (ReadLe32(h + 12) > 10485760u) return false;
    return KlavHeaderSum(h) == h[23];
}

// The meaning of b5 depends on the code: 0xF1 with 5 gives type 3, subtype 7, while 0xFD with 1
// gives type 1, subtype 18. Unlisted codes leave both at 0.
void KlavMapFrameType(uint8_t code, uint8_t b5, int32_t& type, int32_t& sub)
{
    static const int kDataKinds[24] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 17, 14, 11, 0, 0, 22, 21, 23, 0, 24, 25, 26};
    type = 0;
    sub = 0;
    switch (code) {
    case 0xFD: type = 1; sub = b5 == 1 ? 18 : b5 == 2 ? 20 : 0; break;
    case 0xFC: type = 1; sub = b5 == 1 ? 19 : 1; break;
    case 0xFE: type = 1; sub = 2; break;
    case 0xFB: type = 1; sub = 8; break;
    case 0xF0: type = 2; sub = 0; break;
    case 0xF1: case 0xF2: type = 3; sub = b5 < 24 ? kDataKinds[b5] : 0; break;
    case 0x55: type = 3; sub = b5 ? b5 : 256; break;
    default: break;
    }
}

int KlavVideoCodecToEncodeType(int c)
{
    switch (c) {
    case 1: case 3: return 1;
    case 2: return 2;
    case 5: return 3;
    case 8: return 4;
    case 9: return 9;
    case 10: return 10;
    case 11: return 11;
    case 12: return 12;
    case 13: return 35;
    case 14: return 129;
    case 15: return 13;
    default: return 0;
    }
}

int KlavAudioCodecToEncodeType(int c) { return c == 10 ? 22 : c; }

int KlavSampleRate(int i)
{
    static const int kRates[14] = {8000, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000, 96000, 128000, 192000, 64000};
    return (i >= 0 && i < 14) ? kRates[i] : 8000;
}

int KlavBitRate(int c)
{
    static const int kRates[22] = {0, 16000, 32000, 5300, 6300, 8000, 24000, 40000, 48000, 56000, 64000,
                                   80000, 96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000, 384000};
    return (c >= 1 && c <= 21) ? kRates[c] : 0;
}

// The foundation's CRC-32 (zlib's kernel).
uint32_t Crc32(const uint8_t* p, int n)
{
    if (!p || n <= 0) return 0;
    return Tarvo::Utils::crc32(p, static_cast<unsigned int>(n));
}

uint32_t KlavPayloadCheck(int kind, const uint8_t* p, int n)
{
    if (!p || n <= 0) return kind == 2 ? 0 : 0;
    if (kind == 2) return Crc32(p, n);
    if (kind != 0 && kind != 1) return 0;
    uint32_t acc = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t w = ReadLe32(p + i);
        acc = kind == 0 ? acc + w : acc ^ w;
    }
    // One to three leftover bytes form a last little-endian word padded with zeros: 01 02 counts
    // as 0x0201.
    if (i < n) {
        uint32_t w = 0;
        for (int k = 0; i + k < n; ++k) w |= static_cast<uint32_t>(p[i + k]) << (8 * k);
        acc = kind == 0 ? acc + w : acc ^ w;
    }
    return acc;
}

} // namespace FrameSift
} // namespace Tarvo
