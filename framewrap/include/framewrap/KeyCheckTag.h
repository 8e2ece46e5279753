// The key check of encrypted KLAV frames: whoever writes a frame's key-check value and
// whoever verifies it build the same 38 bytes: the MD5 digest of the key as 32 upper-case
// hexadecimal characters, this 4-byte tag, and the frame's two key-check bytes; the value
// is the CRC-32 (IEEE 802.3, reflected, as zlib) of those bytes.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace KeyCheck {

constexpr uint8_t kKeyCheckTag[4] = {0x4B, 0x43, 0x48, 0x4B};

// `md5Hex`: 32 upper-case hexadecimal characters.
inline uint32_t KeyCheckValue(const char* md5Hex, uint8_t word0, uint8_t word1) {
    uint8_t input[38];
    for (int i = 0; i < 32; ++i) input[i] = static_cast<uint8_t>(md5Hex[i]);
    for (int i = 0; i < 4; ++i) input[32 + i] = kKeyCheckTag[i];
    input[36] = word0;
    input[37] = word1;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : input) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace KeyCheck
}  // namespace Tarvo
