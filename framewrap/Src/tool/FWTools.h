// Small tools shared by the muxers: byte writers, checksums, audio frame splitting and
// durations, format tags, time packing and the parameter-map code translations.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace Tarvo {
namespace FrameWrap {

// ---- byte writers: each returns the number of bytes written (0 for a null destination)
inline int put_u8(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v);
    return 1;
}
inline int put_be16(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v >> 8);
    d[1] = static_cast<uint8_t>(v);
    return 2;
}
inline int put_be24(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v >> 16);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v);
    return 3;
}
inline int put_be32(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v >> 24);
    d[1] = static_cast<uint8_t>(v >> 16);
    d[2] = static_cast<uint8_t>(v >> 8);
    d[3] = static_cast<uint8_t>(v);
    return 4;
}
inline int put_be64(uint8_t* d, uint32_t low, uint32_t high) {
    if (!d) return 0;
    put_be32(d, high);
    put_be32(d + 4, low);
    return 8;
}
inline int put_le16(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    return 2;
}
inline int put_le32(uint8_t* d, uint32_t v) {
    if (!d) return 0;
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    d[3] = static_cast<uint8_t>(v >> 24);
    return 4;
}
inline int put_le64(uint8_t* d, uint32_t low, uint32_t high) {
    if (!d) return 0;
    put_le32(d, low);
    put_le32(d + 4, high);
    return 8;
}
inline int put_le32x4(uint8_t* d, uint32_t a, uint32_t b, uint32_t c, uint32_t e) {
    if (!d) return 0;
    put_le32(d, a);
    put_le32(d + 4, b);
    put_le32(d + 8, c);
    put_le32(d + 12, e);
    return 16;
}
// 1 to 4 bytes of 7-bit groups, least significant group first; later bytes get 0x80.
int put_size7(uint8_t* d, uint32_t size);

inline uint32_t rd_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t rd_le32(const uint8_t* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// ---- checksums (0 for null data)
uint32_t crc32(const uint8_t* data, uint32_t length);
uint32_t sum32(const uint8_t* data, uint32_t length);
uint32_t xor32(const uint8_t* data, uint32_t length);
uint8_t sum8(const uint8_t* data, uint32_t length);
// CRC-32/MPEG-2 of the MPEG-2 systems tables: polynomial 0x04C11DB7, initial value
// 0xFFFFFFFF, most significant bit first, no reflection, no final XOR.
uint32_t crc32_mpeg2(const uint8_t* data, uint32_t length);

uint16_t byte_swap16(uint16_t v);
uint32_t byte_swap32(uint32_t v);
int bit_length(uint32_t v);

// ---- start codes
// Offsets of the start codes of an Annex B frame, scanning offsets i < length - 3: a
// four-byte 00 00 00 01 and, with `threeByte`, a three-byte 00 00 01 (the four-byte form
// wins where both begin). After a hit the scan resumes behind the start code, or 4 bytes
// on with `resumeFour` whatever its form. Found with memchr on the 01 byte;
// find_start_codes_plain is the byte-by-byte twin the tests compare it with.
void find_start_codes(const uint8_t* data, uint32_t length, bool threeByte, bool resumeFour,
                      std::vector<uint32_t>& out);
void find_start_codes_plain(const uint8_t* data, uint32_t length, bool threeByte, bool resumeFour,
                            std::vector<uint32_t>& out);

// ---- audio tools
int32_t split_aac_frame(const uint8_t* data, int32_t count, const uint8_t** frame, int32_t* length);
int32_t split_mpeg_audio_frame(const uint8_t* data, int32_t count, const uint8_t** frame,
                               int32_t* length);
int32_t split_audio_frame(const uint8_t* data, int32_t length, uint32_t encode_type,
                          const uint8_t** frame, int32_t* frame_length);
int32_t count_adts_frames(const uint8_t* data, int32_t length);
int32_t count_mpeg_audio_frames(const uint8_t* data, int32_t length, uint32_t sample_rate,
                                int32_t* version_bits, int32_t* layer_bits);
int32_t mpeg_audio_samples_per_frame(int32_t version_bits, int32_t layer_bits);
int32_t mpeg_audio_bitrate(int32_t version_class, int32_t layer, int32_t index);
double audio_frame_duration(const FW_FRAME_INFO* frame);

// What the first usable MPEG audio header of a frame says (Layer I to III, MPEG-1, -2 and
// -2.5). False when there is none: the frame record's values are all there is then.
struct MpegAudioHeader {
    int32_t sample_rate;
    int32_t channels;
    int32_t samples_per_frame;
    int32_t layer;       // 1, 2 or 3
    bool mpeg1;          // MPEG-1 (32, 44.1, 48 kHz) rather than MPEG-2 or 2.5
};
bool mpeg_audio_header(const uint8_t* data, int32_t length, MpegAudioHeader* out);
// Length of the MPEG audio frame whose 4-byte header begins at p; 0 when p holds no usable
// header (free format included).
int32_t mpeg_audio_frame_length(const uint8_t* p);
// G.711 audio: A-law and both mu-law codes.
inline bool IsG711(uint32_t encode_type) {
    return encode_type == FW_ENCODE_G711_ALAW || encode_type == FW_ENCODE_G711_ULAW ||
           encode_type == FW_ENCODE_G711_ULAW_10;
}
inline bool is_mpeg_audio(uint32_t encode_type) {
    return encode_type == FW_ENCODE_MPEG_AUDIO || encode_type == FW_ENCODE_MP3;
}
uint16_t wave_format_tag(uint32_t encode_type);

// ---- time
// Packed local date-time of a time (0: now): second bits 0-5, minute 6-11, hour 12-16,
// day 17-21, month 22-25, year - 2000 in 26-31.
uint32_t klav_date_time(int64_t t);
uint32_t pack_date_time(const struct tm& local);
// Seconds since 1904-01-01, modulo 2^32.
uint32_t mp4_time_now();

// ---- parameter-map translations
uint32_t frame_type_from_map(int64_t v);
uint32_t sub_type_from_map(int64_t v);
uint32_t encode_type_from_map(int64_t v);

}  // namespace FrameWrap
}  // namespace Tarvo
