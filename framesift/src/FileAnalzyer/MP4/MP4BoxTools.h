// Helpers of the MP4 file analyzer: big-endian reads, the raw box lookup, the ADTS header
// builder and the sample-entry code tables.
#pragma once

#include <cstdint>

#include "framesift_export.h"

namespace Tarvo {
namespace FrameSift {

inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t BE64(const uint8_t* p) { return (static_cast<uint64_t>(BE32(p)) << 32) | BE32(p + 4); }

// The start of the first box whose four type letters appear in bytes[0, length): the
// offset of the type minus 4; -1 when there is none (a match in the first bytes gives a
// negative value as well).
FRAMESIFT_EXPORT int64_t FindMP4Box(const char* type, const uint8_t* bytes, int64_t length);
// Box lookup from `from` within [0, length): the absolute start, or -1 when none lies at
// or after `from`.
FRAMESIFT_EXPORT int64_t FindMP4BoxFrom(const char* type, const uint8_t* bytes, int64_t length, int64_t from);
// A 7-byte ADTS header for one AAC frame of `frameLength` raw bytes; -1 when the config
// (AudioSpecificConfig) is null or shorter than 2 bytes, or when the frame is negative or
// too long for the header's 13-bit length (8184 raw bytes at most).
FRAMESIFT_EXPORT int BuildADTSHeader(const uint8_t* config, int configLength, int frameLength, uint8_t out[7]);

// Encode types of sample entries and object types; 0 when unknown.
FRAMESIFT_EXPORT int VideoFormatEncodeType(const uint8_t format[4]);
FRAMESIFT_EXPORT int AudioFormatEncodeType(const uint8_t format[4]);
FRAMESIFT_EXPORT int WaveTagEncodeType(uint16_t tag);
FRAMESIFT_EXPORT int AudioObjectEncodeType(uint8_t objectType);
FRAMESIFT_EXPORT int VideoObjectEncodeType(uint8_t objectType);

} // namespace FrameSift
} // namespace Tarvo
