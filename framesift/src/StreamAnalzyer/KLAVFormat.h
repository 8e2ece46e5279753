// The KLAV frame format: a 24-byte header, tagged extension items, the payload and an
// 8-byte tail ("klav" and the frame length). Multi-byte fields are little-endian.
#pragma once

#include <cstdint>

#include "utils/ByteOrder.h"

namespace Tarvo {
namespace FrameSift {

constexpr int kKlavHeaderSize = 24;
constexpr int kKlavTailSize = 8;
constexpr int kKlavMinFrame = 32;
constexpr uint32_t kKlavMaxLength = 20971519;
constexpr uint32_t kKlavHeadWord = 0x4B4C4156;  // "KLAV"
constexpr uint32_t kKlavTailWord = 0x6B6C6176;  // "klav"

// Field readers of the foundation's byte order header.
using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

// 8-bit sum of header bytes 0..22.
uint8_t KlavHeaderSum(const uint8_t* header);
// The stricter rule by which format detection accepts 24 header bytes as KLAV: the magic,
// a frame type code 0x80, 0xF0, 0xF1 or 0xFB..0xFE, a length up to 10,485,760 and the sum.
bool KlavHeaderLooksValid(const uint8_t* header);
// Frame type code and subtype byte -> frametype / framesubtype.
void KlavMapFrameType(uint8_t code, uint8_t byte5, int32_t& frametype, int32_t& framesubtype);
int KlavVideoCodecToEncodeType(int code);
int KlavAudioCodecToEncodeType(int code);
int KlavSampleRate(int index);
int KlavBitRate(int code);
// Payload check of item 0x88: kind 0 word sum, 1 word XOR, 2 CRC-32; other kinds give 0.
uint32_t KlavPayloadCheck(int kind, const uint8_t* bytes, int length);
// CRC-32 of IEEE 802.3.
uint32_t Crc32(const uint8_t* bytes, int length);

} // namespace FrameSift
} // namespace Tarvo
