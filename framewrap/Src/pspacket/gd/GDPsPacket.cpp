// Builds packs whose clocks and map take little from the frame itself. The base class drives the
// sequence of pack header, map and PES packets; the overrides here supply the stepping clocks, a
// map of constant size and PES packets with stuffing. The clock methods set the members that the
// headers then write, so they have to run first. A failed write returns -1 and leaves partial
// output for the caller to discard.
#define FW_SOURCE_NAME "Src/pspacket/gd/GDPsPacket"
#include "pspacket/gd/GDPsPacket.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4};
constexpr uint32_t kAudio[] = {FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_G711_ULAW, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}};
constexpr PsStreamType kVideoTypes[] = {
    {FW_ENCODE_MPEG4, 0x10}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H264, 0x1B}, {FW_ENCODE_H264_8, 0x1B}};
// Both laws share 0x90, the value the map writes at byte 28 for its audio entry.
constexpr PsStreamType kAudioTypes[] = {{FW_ENCODE_G711_ALAW, 0x90}, {FW_ENCODE_G711_ULAW, 0x90}};
constexpr PsVariant kGdPs{kVideo,       kAudio,      0,            kVideoC, kAudioC, kVideoCPP, kAudioCPP,
                          kVideoTypes, kAudioTypes, FW_SOURCE_NAME};
// The audio clock's fixed step: 36 ms.
constexpr int64_t kAudioStep = 3240;
}  // namespace

CGDPsPacket::CGDPsPacket() : CPSPackaging(kGdPs) {}

// At 25 frames a second the step is 3600 ticks, and scr stays one step behind the new presentation
// time. Init_Parameter has to run first, since it makes frame_rate non-zero.
void CGDPsPacket::Calc_Video_PTS(const FW_FRAME_INFO* frame) {
    int64_t step = 90000 / frame_rate;
    video_pts += step;
    video_dts = video_pts;
    scr = video_pts - step;
    last_video_ts = frame->timestamp;
}

void CGDPsPacket::Calc_Audio_PTS(const FW_FRAME_INFO* frame) {
    audio_pts += kAudioStep;
    scr = audio_pts - kAudioStep;
    last_audio_ts = frame->timestamp;
}

int32_t CGDPsPacket::Packet_PS_MAP(const FW_FRAME_INFO*, CFWBuffer& out) {
    UpdateMapVersion(32);
    uint8_t* p = scratch;
    static const uint8_t kHead[] = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x1E};
    std::memcpy(p, kHead, sizeof kHead);
    p[6] = static_cast<uint8_t>(0xE1 | (map_version << 1));
    p[7] = 0xFF;
    p[8] = 0x00;
    p[9] = 0x00;
    p[10] = 0x00;
    p[11] = 0x18;
    // Both entries are written whatever has arrived; before the first picture the video entry says
    // 0x1B.
    p[12] = video_stream_type == 0x10 ? 0x10 : 0x1B;
    p[13] = 0xE0;
    p[14] = 0x00;
    p[15] = 0x0C;
    p[16] = 0x2A;
    p[17] = 0x0A;
    p[18] = 0x7F;
    p[19] = 0xFF;
    // 25 frames a second give 1800. The test keeps sound that comes before any picture from
    // dividing by zero.
    put_be32(p + 20, frame_rate > 0 ? 90000u / (2u * static_cast<uint32_t>(frame_rate)) : 0);
    p[24] = 0x1F;
    p[25] = 0xFE;
    p[26] = static_cast<uint8_t>(width / 8);
    p[27] = static_cast<uint8_t>(height / 8);
    p[28] = 0x90;
    p[29] = 0xC0;
    p[30] = 0x00;
    p[31] = 0x00;
    put_be32(p + 32, crc32_mpeg2(p, 32));
    return Append(out, p, 36) ? 36 : -1;
}

int32_t CGDPsPacket::PaddedPes(uint8_t streamId, bool withPts, int64_t pts, const uint8_t* data, uint32_t length,
                               CFWBuffer& out) {
    uint32_t fixed = withPts ? 14 : 9;
    // For 100 bytes with a time stamp, 114 leaves a remainder of 2, so s is 2, the length field
    // gets 110 and the packet has 116 bytes.
    uint32_t s = (4 - (length + fixed) % 4) % 4;
    uint64_t pesLength = static_cast<uint64_t>(length) + fixed - 6 + s;
    if (pesLength > 0xFFFF) {
        FW_LOG(2, "PES payload of %u bytes does not fit one PES packet.\n", length);
        return -1;
    }
    uint8_t* p = scratch;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = streamId;
    put_be16(p + 4, static_cast<uint32_t>(pesLength));
    p[6] = 0x80;
    uint32_t pos;
    if (withPts) {
        p[7] = 0x80;
        // Stuffing counts as header data, 5 time stamp bytes plus s here, so a reader skips it.
        p[8] = static_cast<uint8_t>(0x05 + s);
        PutTimestamp(p + 9, 0x20, pts);
        pos = 14;
    } else {
        p[7] = 0x00;
        p[8] = static_cast<uint8_t>(s);
        pos = 9;
    }
    std::memset(p + pos, 0xFF, s);
    pos += s;
    if (!Append(out, p, pos) || !Append(out, data, length)) return -1;
    return static_cast<int32_t>(pos + length);
}

int32_t CGDPsPacket::Packet_Video_PES(const uint8_t* data, uint32_t length, CFWBuffer& out, bool first) {
    return PaddedPes(0xE0, first, video_pts, data, length, out);
}

int32_t CGDPsPacket::Packet_Audio_PES(const uint8_t* data, uint32_t length, CFWBuffer& out) {
    return PaddedPes(0xC0, true, audio_pts, data, length, out);
}

}  // namespace FrameWrap
}  // namespace Tarvo
