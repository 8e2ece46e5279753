/*
 * Extracts bit fields and Exp-Golomb codes from a byte array; the codes are built on ReadBits, and
 * that on ShowBits.
 */
#include "tool/FWBitReader.h"

namespace Tarvo {
namespace FrameWrap {

uint32_t CFWBitReader::ShowBits(int n) const {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    uint64_t byte = m_pos >> 3;
    int shift = static_cast<int>(m_pos & 7);
    uint64_t window = 0;
    // Five bytes are needed: 32 bits starting at bit 7 span 39.
    for (int i = 0; i < 5; ++i) window = (window << 8) | ByteAt(byte + i);
    // 40 bits in the window; drop the bits already consumed and keep n.
    window <<= shift;
    window &= 0xFFFFFFFFFFull;
    return static_cast<uint32_t>(window >> (40 - n));
}

uint32_t CFWBitReader::ReadUE() {
    if (ReadBit()) return 0;
    int k = 1;
    while (!ReadBit()) {
        if (++k > 31) return 0xFFFFFFFFu;
    }
    // 00101 has k = 2 and tail 01: 3 + 1 = 4.
    return ((1u << k) - 1) + ReadBits(k);
}

int32_t CFWBitReader::ReadSE() {
    uint32_t k = ReadUE();
    if (k == 0xFFFFFFFFu) return 0;
    int32_t v = static_cast<int32_t>((k + 1) / 2);
    return (k & 1) ? v : -v;
}

}  // namespace FrameWrap
}  // namespace Tarvo
