// CRC-16/ARC and CRC-32 (ISO-HDLC, as zlib and IEEE 802.3).
#pragma once

#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

// Reflected polynomial 0x8005, no final XOR; start 0 gives CRC-16/ARC. A start value
// continues an earlier result.
INFRACORE_EXPORT unsigned short crc16(unsigned short initial, const unsigned char* data,
                                      unsigned int length);
// The standard CRC-32.
INFRACORE_EXPORT uint32_t crc32(const unsigned char* data, unsigned int length);
// Continues a CRC-32: crc32(crc32(a), b) == crc32(a + b); a previous value of 0 starts anew.
INFRACORE_EXPORT uint32_t crc32(uint32_t previous, const unsigned char* data, unsigned int length);

} // namespace Utils
} // namespace Tarvo
