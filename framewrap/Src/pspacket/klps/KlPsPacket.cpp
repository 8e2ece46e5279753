// Extends the base packetizer with map entries that describe the picture or sound and its local
// time. For each frame the descriptor is filled first and the base class's common path runs after
// it, because that path may write the map from the descriptor. Both descriptors persist between
// frames, so a map written for sound still carries the last picture's values. The date-time in the
// video descriptor also decides whether a non-key picture gets a system header and a map.
#define FW_SOURCE_NAME "Src/pspacket/klps/KlPsPacket"
#include "pspacket/klps/KlPsPacket.h"

#include <cstring>

#include "framesift/KLESDescriptor.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_PRIVATE_VIDEO, FW_ENCODE_H265,
                               FW_ENCODE_MPEG4, FW_ENCODE_MPEG2, FW_ENCODE_SVAC, FW_ENCODE_MJPEG};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {
    {FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MJPEG, {}}, {FW_ENCODE_MPEG2, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {3, {}}, {6, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}};
constexpr PsStreamType kVideoTypes[] = {
    {FW_ENCODE_MPEG4, 0x10}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H264, 0x1B},
    {FW_ENCODE_H264_8, 0x1B}, {FW_ENCODE_MPEG2, 0x02}, {FW_ENCODE_SVAC, 0x80},
    {FW_ENCODE_H265, 0x24}, {FW_ENCODE_MJPEG, KLES::kStreamTypeMJPEG},
    {FW_ENCODE_PRIVATE_VIDEO, KLES::kStreamTypeHIKVideo}};
constexpr PsStreamType kAudioTypes[] = {{FW_ENCODE_AAC, 0x0F}, {FW_ENCODE_MPEG_AUDIO, 0x04}};
constexpr PsVariant kKlPs{kVideo,       kAudio,      0,            kVideoC, kAudioC, kVideoCPP, kAudioCPP,
                          kVideoTypes, kAudioTypes, FW_SOURCE_NAME};

// Each encode type in kVideoTypes has a case here, and Packet_Video_Frame refuses other types
// beforehand, so its calls do not reach the default.
uint16_t codecCode(uint32_t e) {
    switch (e) {
    case FW_ENCODE_H264:
    case FW_ENCODE_H264_8: return KLES::kCodecH264;
    case FW_ENCODE_H264_2:
    case FW_ENCODE_PRIVATE_VIDEO: return KLES::kCodecHIK;
    case FW_ENCODE_H265: return KLES::kCodecH265;
    case FW_ENCODE_MPEG4: return KLES::kCodecMPEG4;
    case FW_ENCODE_SVAC: return KLES::kCodecSVAC;
    case FW_ENCODE_MJPEG: return KLES::kCodecMJPEG;
    case FW_ENCODE_MPEG2: return KLES::kCodecMPEG2;
    default: return 0;
    }
}
}  // namespace

// The wall clock at construction is the base to which frame times are added when a frame brings no
// utc_time.
CKlPsPacket::CKlPsPacket() : CPSPackaging(kKlPs), creation_time(fwTimeNow()) {}

int32_t CKlPsPacket::Packet_Video_Frame(const FW_FRAME_INFO* f, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    uint8_t t = VideoStreamType(f->encode_type);
    if (t == 0) {
        FW_LOG(2, "Encode type(%d) not support.\n", static_cast<int>(f->encode_type));
        return -1;
    }
    video_stream_type = t;
    // A zero time stamp is taken as absent once a frame rate is known, and the picture count gives
    // the time: 50 earlier pictures at 25 a second add 2 seconds. frame_rate is still the previous
    // picture's here, as Init_Parameter runs later in VideoCommon.
    if (f->timestamp == 0 && frame_rate != 0) media_time = creation_time + video_count / frame_rate;
    else media_time = creation_time + f->timestamp / 1000;
    uint32_t word = klav_date_time(f->utc_time ? static_cast<int64_t>(f->utc_time) : media_time);
    uint8_t* d = video_descriptor;
    std::memcpy(d + KLES::kOffMark, KLES::kMarkBytes, 4);
    put_be16(d + KLES::kOffVersion, KLES::kVersion);
    put_be16(d + KLES::kOffCodec, codecCode(f->encode_type));
    put_be16(d + KLES::kOffWidth, f->width + KLES::kBias);
    put_be16(d + KLES::kOffHeight, f->height + KLES::kBias);
    put_be16(d + KLES::kOffRateNum, f->frame_rate * KLES::kRateDenominator);
    put_be16(d + KLES::kOffRateDen, KLES::kRateDenominator);
    // Little-endian, unlike the fields above; Packet_NonKey_Video reads it back the same way.
    put_le32(d + KLES::kOffDateTime, word);
    return VideoCommon(f, out, info);
}

int32_t CKlPsPacket::Packet_Audio_Frame(const FW_FRAME_INFO* f, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    uint8_t t = AudioStreamType(f);
    if (t == 0) {
        FW_LOG(2, "Encode type(%d) not support.\n", static_cast<int>(f->encode_type));
        return -1;
    }
    audio_stream_type = t;
    // Without a utc_time, sound takes over media_time as the last picture left it.
    uint32_t word = klav_date_time(f->utc_time ? static_cast<int64_t>(f->utc_time) : media_time);
    uint8_t* d = audio_descriptor;
    std::memcpy(d + KLES::kOffMark, KLES::kMarkBytes, 4);
    put_be16(d + KLES::kOffVersion, KLES::kVersion);
    put_be16(d + KLES::kOffCodec, f->encode_type);
    put_be32(d + KLES::kOffSampleRate, f->sample_rate + KLES::kBias);
    put_be16(d + KLES::kOffBitsPerSample, f->bits_per_sample + KLES::kBias);
    put_be16(d + KLES::kOffChannels, f->channels + KLES::kBias);
    put_le32(d + KLES::kOffDateTime, word);
    return AudioCommon(f, out, info);
}

int32_t CKlPsPacket::Packet_NonKey_Video(const FW_FRAME_INFO* f, CFWBuffer& out) {
    // Asks for no stuffing, so this pack header has 14 bytes whatever PackStuffing says.
    int32_t total = Packet_PS_Header(f, out, true, false);
    if (total < 0) return -1;
    uint32_t word = rd_le32(video_descriptor + KLES::kOffDateTime);
    // Key pictures do not update last_nonkey_word. The first non-key picture after a key picture
    // with a new date-time therefore writes the header and map once more, even if both show the
    // same time.
    if (word != last_nonkey_word) {
        int32_t sys = Packet_System_Header(f, out);
        if (sys < 0) return -1;
        int32_t map = Packet_PS_MAP(f, out);
        if (map < 0) return -1;
        total += sys + map;
    }
    last_nonkey_word = word;
    int32_t pes = Generate_PES_From_Video_Frame(f, out);
    if (pes < 0) return -1;
    return total + pes;
}

int32_t CKlPsPacket::Packet_PS_MAP(const FW_FRAME_INFO*, CFWBuffer& out) {
    // Nothing to describe yet is not an error: 0 bytes are added and the caller goes on.
    if (!video_stream_type && !audio_stream_type) return 0;
    UpdateMapVersion(4);
    uint8_t* p = scratch;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBC;
    p[6] = static_cast<uint8_t>(0xE0 | (map_version << 3));
    p[7] = 0xFF;
    p[8] = 0x00;
    p[9] = 0x00;
    // Entries start at byte 12; the length fields in front of them are filled in once pos is
    // known.
    uint32_t pos = 12;
    auto entry = [&](uint8_t type, uint8_t id, const uint8_t* descriptor) {
        p[pos++] = type;
        p[pos++] = id;
        p[pos++] = 0x00;
        p[pos++] = static_cast<uint8_t>(KLES::kDescriptorLength);
        std::memcpy(p + pos, descriptor, KLES::kDescriptorLength);
        pos += KLES::kDescriptorLength;
    };
    if (video_stream_type) entry(video_stream_type, KLES::kStreamIdVideo, video_descriptor);
    if (audio_stream_type) entry(audio_stream_type, KLES::kStreamIdAudio, audio_descriptor);
    put_be16(p + 10, pos - 12);
    // Counts what follows the length field itself: pos bytes plus 4 for the CRC, less the first 6.
    // Both lengths must be in place before the CRC is taken over them.
    put_be16(p + 4, pos + 4 - 6);
    put_be32(p + pos, crc32_mpeg2(p, pos));
    pos += 4;
    return Append(out, p, pos) ? static_cast<int32_t>(pos) : -1;
}

}  // namespace FrameWrap
}  // namespace Tarvo
