// Turns one video or audio frame into one pack, using tables that tell the variants apart.
// Packet_One_Frame filters and counts frames, the frame methods look up the stream type, and the
// common paths compute the clocks and then append pack header, system header, map and PES packets
// as the frame needs. Headers are built in the shared scratch area and copied out at once, so only
// one can be in progress. Times are kept in 90 kHz ticks, and base_time_ms ties the video and
// audio clocks together. The writers return the bytes they added, or -1.
#define FW_SOURCE_NAME "Src/pspacket/ps/PSPackaging"
#include "pspacket/ps/PSPackaging.h"

#include <cstring>
#include <vector>

#include "framesift/KLESDescriptor.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Bytes per second of the pack header's program_mux_rate (6150 x 50).
constexpr int64_t kMuxRate = KLES::kMuxBytesPerSecond;

int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }
}  // namespace

CPSPackaging::CPSPackaging(const PsVariant& v) : variant(v) {}

namespace {
bool listed(std::span<const uint32_t> list, uint32_t value) {
    for (uint32_t v : list)
        if (v == value) return true;
    return false;
}
uint8_t streamType(std::span<const PsStreamType> types, uint32_t encodeType) {
    for (const PsStreamType& t : types)
        if (t.encodeType == encodeType) return t.streamType;
    // Zero doubles as "not in the table", and the frame methods refuse the frame on it, so no
    // table can use 0 as a real stream type.
    return 0;
}
}  // namespace

bool CPSPackaging::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && listed(variant.video, f->encode_type)) ||
                 (f->frame_type == FW_FRAME_AUDIO && listed(variant.audio, f->encode_type) &&
                  (variant.audioRate == 0 || f->sample_rate == variant.audioRate)));
}

int32_t CPSPackaging::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, variant.videoC.data(), static_cast<int32_t>(variant.videoC.size()),
                                  variant.audioC.data(), static_cast<int32_t>(variant.audioC.size()), list, count,
                                  variant.source);
}

int32_t CPSPackaging::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, variant.videoCPP.data(), static_cast<int32_t>(variant.videoCPP.size()),
                                  variant.audioCPP.data(), static_cast<int32_t>(variant.audioCPP.size()), list,
                                  count, variant.source);
}

uint8_t CPSPackaging::VideoStreamType(uint32_t e) const { return streamType(variant.videoTypes, e); }

uint8_t CPSPackaging::AudioStreamType(const FW_FRAME_INFO* f) const {
    return streamType(variant.audioTypes, f->encode_type);
}
CPSPackaging::~CPSPackaging() = default;

// Write reports success as 0. On failure the parts appended earlier stay in the buffer, so the
// caller has to drop the whole pack.
bool CPSPackaging::Append(CFWBuffer& out, const void* data, uint32_t length) {
    if (out.Write(data, length) == 0) return true;
    FW_LOG(2, "Output buffer cannot grow by %u bytes.\n", length);
    return false;
}

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit of
// 1. With prefix 0x20, 90000 becomes 21 00 05 BF 21.
void CPSPackaging::PutTimestamp(uint8_t* d, uint8_t prefix, int64_t value) {
    uint64_t ts = static_cast<uint64_t>(value) & static_cast<uint64_t>(kClockMask);
    d[0] = static_cast<uint8_t>(prefix | ((ts >> 29) & 0x0E) | 1);
    d[1] = static_cast<uint8_t>(ts >> 22);
    d[2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
    d[3] = static_cast<uint8_t>(ts >> 7);
    d[4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

// The version goes up when the pair of stream types differs from that of the last map, for
// instance when sound joins a video-only stream. The first map keeps the starting version, and
// with a modulo of 4 the version after 3 is 0. Other changes, such as picture size, do not count.
void CPSPackaging::UpdateMapVersion(uint8_t modulo) {
    if (video_stream_type == map_video_type && audio_stream_type == map_audio_type) return;
    if (map_video_type != 0 || map_audio_type != 0) map_version = static_cast<uint8_t>((map_version + 1) % modulo);
    map_video_type = video_stream_type;
    map_audio_type = audio_stream_type;
}

int32_t CPSPackaging::Packet_One_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    if (!frame) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrame");
        return -1;
    }
    if (!frame->frame_pointer) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrame->frame_pointer");
        return -1;
    }
    if (frame->frame_size == 0) {
        FW_LOG(2, "Size %s is zero.\n", "pFrame->frame_size");
        return -1;
    }
    // Taken before either counter moves; the first frame of either kind sets the common time base.
    bool first = video_count == 0 && audio_count == 0;
    if (frame->frame_type == FW_FRAME_VIDEO) {
        if (IsKeySubType(frame->frame_sub_type)) {
            key_seen = true;
            // Second step of restarting the audio clock: a discontinuity on sound sets 1, the next
            // key picture makes it 2, and the next audio frame then lines up with the video. An
            // audio frame that still has the flag set puts the state back to 1.
            if (rebase_state == 1) rebase_state = 2;
        }
        // Non-key pictures before the first key picture cannot be decoded, so they are dropped
        // with 0 bytes and are not counted.
        if (!key_seen) return 0;
        if (first) base_time_ms = frame->timestamp;
        if (info) {
            info->media_valid = 1;
            info->encode_type = frame->encode_type;
            info->width = frame->width;
            info->height = frame->height;
            info->rate = frame->frame_rate;
        }
        int32_t rc = Packet_Video_Frame(frame, out, info);
        // Counted only on success, so a failed first picture leaves the next one to start the
        // clock again.
        if (rc >= 0) ++video_count;
        return rc;
    }
    if (frame->frame_type == FW_FRAME_AUDIO) {
        if (first) base_time_ms = frame->timestamp;
        if (frame->discontinuity == 1) rebase_state = 1;
        if (info) {
            info->media_valid = 1;
            info->encode_type = frame->encode_type;
            info->rate = frame->sample_rate;
            // For sound, width carries the channel count and height the bits per sample.
            info->width = frame->channels;
            info->height = frame->bits_per_sample;
            info->bitrate = frame->bitrate;
        }
        int32_t rc = Packet_Audio_Frame(frame, out, info);
        if (rc >= 0) ++audio_count;
        return rc;
    }
    FW_LOG(2, "Frame type(%d) not support.\n", static_cast<int>(frame->frame_type));
    return -1;
}

int32_t CPSPackaging::Packet_Video_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    uint8_t t = VideoStreamType(frame->encode_type);
    if (t == 0) {
        FW_LOG(2, "Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
        return -1;
    }
    // Set before the pack is built so that its map already lists this stream. The value stays for
    // later maps, including those written for audio frames.
    video_stream_type = t;
    return VideoCommon(frame, out, info);
}

int32_t CPSPackaging::Packet_Audio_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    uint8_t t = AudioStreamType(frame);
    if (t == 0) {
        FW_LOG(2, "Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
        return -1;
    }
    audio_stream_type = t;
    return AudioCommon(frame, out, info);
}

int32_t CPSPackaging::VideoCommon(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    // Must come before the clock calculation, which divides by frame_rate and relies on it being
    // non-zero.
    Init_Parameter(frame);
    Calc_Video_PTS(frame);
    if (info) {
        // The record gets milliseconds, not ticks, and a dts of -1 even where the PES packet
        // carries a decoding time.
        info->pts = (video_pts & kClockMask) / 90;
        info->dts = -1;
    }
    uint32_t sub = frame->frame_sub_type;
    if (IsKeySubType(sub)) return Packet_Key_Video(frame, out);
    if (IsNonKeySubType(sub)) return Packet_NonKey_Video(frame, out);
    FW_LOG(2, "frame_sub_type(%d) not support.\n", static_cast<int>(sub));
    return -1;
}

int32_t CPSPackaging::AudioCommon(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) {
    Calc_Audio_PTS(frame);
    if (info) {
        info->pts = (audio_pts & kClockMask) / 90;
        info->dts = -1;
    }
    int32_t total = Packet_PS_Header(frame, out, false, PackStuffing());
    if (total < 0) return -1;
    // Audio frames 0, 25, 50 and so on carry a map, so a stream without pictures can still be
    // joined midway.
    if (audio_count % 25 == 0) {
        int32_t map = Packet_PS_MAP(frame, out);
        if (map < 0) return -1;
        total += map;
    }
    int32_t pes = Packet_Audio_PES(frame->frame_pointer, frame->frame_size, out);
    if (pes < 0) return -1;
    // Kept for the next frame, whose clock uses it when its time stamp is 0 or runs backwards. A
    // duration of 40 ms becomes 3600 ticks.
    audio_duration = static_cast<int64_t>(audio_frame_duration(frame) * 90);
    return total + pes;
}

// The system header has to follow the pack header directly, and the map comes before the data it
// describes, so a reader can start at any key picture.
int32_t CPSPackaging::Packet_Key_Video(const FW_FRAME_INFO* frame, CFWBuffer& out) {
    int32_t head = Packet_PS_Header(frame, out, true, PackStuffing());
    if (head < 0) return -1;
    int32_t sys = Packet_System_Header(frame, out);
    if (sys < 0) return -1;
    int32_t map = Packet_PS_MAP(frame, out);
    if (map < 0) return -1;
    int32_t pes = Generate_PES_From_Video_Frame(frame, out);
    if (pes < 0) return -1;
    return head + sys + map + pes;
}

int32_t CPSPackaging::Packet_NonKey_Video(const FW_FRAME_INFO* frame, CFWBuffer& out) {
    int32_t head = Packet_PS_Header(frame, out, true, PackStuffing());
    if (head < 0) return -1;
    int32_t pes = Generate_PES_From_Video_Frame(frame, out);
    if (pes < 0) return -1;
    return head + pes;
}

// Leaves frame_rate above zero in every case. A missing rate keeps the earlier one, or becomes 25
// if there was none, and a new positive rate replaces the old.
void CPSPackaging::Init_Parameter(const FW_FRAME_INFO* frame) {
    int32_t rate = static_cast<int32_t>(frame->frame_rate);
    if (rate != frame_rate || rate == 0) {
        if (rate > 0) {
            if (frame_rate != 0) FW_LOG(4, "frame rate changed, old value:%d new value:%d!\n", frame_rate, rate);
            frame_rate = rate;
        } else if (frame_rate != 0) {
            FW_LOG(3, "frame_rate <= 0, remain unchanged:%d.\n", frame_rate);
        } else {
            FW_LOG(3, "frame_rate <= 0, set to default value: 25.\n");
            frame_rate = 25;
        }
    }
    width = frame->width;
    height = frame->height;
}

// Replaces a time stamp that runs backwards by the last one plus one frame period. At 25 frames a
// second, 100 after 5000 gives 5040, so the clock moves on by 40 ms. The callers then store the
// raw 100 as the last time stamp, and later differences are measured from there.
uint32_t CPSPackaging::Correct_Timestamp(const FW_FRAME_INFO* frame) {
    if (frame->frame_type == FW_FRAME_VIDEO) {
        if (frame_rate != 0 && frame->timestamp < last_video_ts)
            return last_video_ts + 1000u / static_cast<uint32_t>(frame_rate);
    } else if (frame->frame_type == FW_FRAME_AUDIO) {
        if (frame->timestamp < last_audio_ts) return last_audio_ts + static_cast<uint32_t>(audio_duration / 90);
    }
    return frame->timestamp;
}

void CPSPackaging::Calc_Video_PTS(const FW_FRAME_INFO* frame) {
    int64_t ts = frame->timestamp;
    // With B pictures the decoding time drives the clock and each picture is presented its
    // composition offset later; presentation times alone would run backwards.
    int64_t offset = frame->dts_valid ? static_cast<int32_t>(frame->timestamp - frame->dts) : 0;
    if (offset < 0 || offset > 10000) offset = 0;
    if (video_count == 0) {
        // The clock starts one second ahead, which leaves room for scr before it. A start within
        // 128 ms of the base keeps its own time: 5050 against 5000 gives 6050 * 90. One further
        // away is moved onto the base, 6000 * 90, to join a stream that is already running.
        video_pts = absDiff(ts, base_time_ms) < 128 ? (ts + 1000) * 90 : (base_time_ms + 1000) * 90;
    } else if (frame->dts_valid) {
        int32_t step = static_cast<int32_t>(frame->dts - last_video_dts);
        // A decoding step that is not positive or exceeds 10 seconds is taken as a jump and
        // replaced by one frame period.
        if (step <= 0 || step > 10000) step = frame_rate > 0 ? 1000 / frame_rate : 40;
        // With video_dts at 90000, a step of 40 and an offset of 80, the picture is presented at
        // 100800, and the subtraction below puts its decoding time at 93600.
        video_pts = video_dts + (static_cast<int64_t>(step) + offset) * 90;
    } else if (frame->timestamp == last_video_ts) {
        // Equal time stamps leave only the sequence number: two numbers further at 25 frames a
        // second adds 7200 ticks.
        video_pts += (static_cast<int64_t>(frame->frame_seq) - last_seq) * 90000 / frame_rate;
    } else {
        video_pts += static_cast<int64_t>(static_cast<uint32_t>(Correct_Timestamp(frame) - last_video_ts)) * 90;
    }
    last_video_ts = frame->timestamp;
    last_video_dts = frame->dts;
    last_seq = frame->frame_seq;
    video_dts = frame->dts_valid ? video_pts - offset * 90 : video_pts - 90000 / frame_rate;
    // The pack's clock goes ahead of the decoding time by as long as the frame takes to arrive at
    // the mux rate: 30750 bytes take a tenth of a second, or 9000 ticks.
    scr = video_dts - static_cast<int64_t>(frame->frame_size) * 90000 / kMuxRate;
    // Undoes the one-second lead, so that (base_time_ms + 1000) * 90 returns to this picture's
    // time, to the millisecond. That is how new or restarted sound lines up with the video.
    base_time_ms = (video_pts - 90000) / 90;
}

void CPSPackaging::Calc_Audio_PTS(const FW_FRAME_INFO* frame) {
    int64_t ts = frame->timestamp;
    // Tested before audio_count, as a restart has to override the running clock. It ignores the
    // frame's own time stamp, but that is stored below for the next difference.
    if (rebase_state == 2) {
        audio_pts = (base_time_ms + 1000) * 90;
        rebase_state = 0;
    } else if (audio_count) {
        // A zero time stamp is taken as absent, and the clock moves on by the previous frame's
        // duration.
        if (frame->timestamp == 0) audio_pts += audio_duration;
        else audio_pts += static_cast<int64_t>(static_cast<uint32_t>(Correct_Timestamp(frame) - last_audio_ts)) * 90;
    } else {
        audio_pts = absDiff(ts, base_time_ms) < 128 ? (ts + 1000) * 90 : (base_time_ms + 1000) * 90;
    }
    last_audio_ts = frame->timestamp;
    scr = audio_pts - static_cast<int64_t>(frame->frame_size) * 90000 / kMuxRate;
    base_time_ms = (audio_pts - 90000) / 90;
}

int32_t CPSPackaging::Packet_PS_Header(const FW_FRAME_INFO*, CFWBuffer& out, bool, bool withStuffing) {
    uint64_t s = static_cast<uint64_t>(scr) & static_cast<uint64_t>(kClockMask);
    uint8_t* p = scratch;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBA;
    // The clock reference is split into 3, 15 and 15 bits over five bytes with marker bits in
    // between, so its shifts differ from those in PutTimestamp.
    p[4] = static_cast<uint8_t>(0x44 | (((s >> 30) & 7) << 3) | ((s >> 28) & 3));
    p[5] = static_cast<uint8_t>(s >> 20);
    p[6] = static_cast<uint8_t>((((s >> 15) & 0x1F) << 3) | 0x04 | ((s >> 13) & 3));
    p[7] = static_cast<uint8_t>(s >> 5);
    p[8] = static_cast<uint8_t>(((s & 0x1F) << 3) | 0x04);
    p[9] = 0x01;
    // These three bytes hold the 22-bit mux rate and two marker bits: 0x00601B shifted right by 2
    // is 6150. It has to agree with kMuxRate, from which scr is computed.
    p[10] = 0x00;
    p[11] = 0x60;
    p[12] = 0x1B;
    uint32_t n = 14;
    if (withStuffing) {
        // The low three bits give the number of stuffing bytes. Two of them bring the header from
        // 14 to 16 bytes, a multiple of 4.
        p[13] = 0xFA;
        p[14] = 0xFF;
        p[15] = 0xFF;
        n = 16;
    } else {
        p[13] = 0xF8;
    }
    return Append(out, p, n) ? static_cast<int32_t>(n) : -1;
}

int32_t CPSPackaging::Packet_System_Header(const FW_FRAME_INFO*, CFWBuffer& out) {
    return Append(out, KLES::kSystemHeader, KLES::kSystemHeaderSize) ? KLES::kSystemHeaderSize : -1;
}

int32_t CPSPackaging::Packet_PS_MAP(const FW_FRAME_INFO*, CFWBuffer& out) {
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
    uint32_t pos = 12;
    if (video_stream_type) {
        p[pos++] = video_stream_type;
        p[pos++] = 0xE0;
        p[pos++] = 0x00;
        p[pos++] = 0x00;
    }
    if (audio_stream_type) {
        p[pos++] = audio_stream_type;
        p[pos++] = 0xC0;
        p[pos++] = 0x00;
        p[pos++] = 0x00;
    }
    // With both streams pos is 20, so the entry length is 8 and the map length 18, and the CRC
    // brings the whole map to 24 bytes. The CRC comes last because it covers both lengths.
    put_be16(p + 10, pos - 12);
    put_be16(p + 4, pos + 4 - 6);
    // The map carries its CRC-32/MPEG-2 over every byte in front of it.
    put_be32(p + pos, crc32_mpeg2(p, pos));
    pos += 4;
    return Append(out, p, pos) ? static_cast<int32_t>(pos) : -1;
}

int32_t CPSPackaging::Packet_Video_PES(const uint8_t* data, uint32_t length, CFWBuffer& out, bool first) {
    uint8_t* p = scratch;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xE0;
    uint32_t n;
    if (first) {
        // 13 is 3 flag bytes plus 10 time stamp bytes. The sum has to fit 16 bits, so the caller
        // limits length to kMaxVideoPayload.
        put_be16(p + 4, length + 13);
        p[6] = 0x80;
        p[7] = 0xC0;
        p[8] = 0x0A;
        PutTimestamp(p + 9, 0x30, video_pts);
        PutTimestamp(p + 14, 0x10, video_dts);
        n = 19;
    } else {
        // Later packets of the same picture carry no time stamps, which leaves just the 3 flag
        // bytes.
        put_be16(p + 4, length + 3);
        p[6] = 0x80;
        p[7] = 0x00;
        p[8] = 0x00;
        n = 9;
    }
    if (!Append(out, p, n) || !Append(out, data, length)) return -1;
    return static_cast<int32_t>(n + length);
}

int32_t CPSPackaging::Packet_Audio_PES(const uint8_t* data, uint32_t length, CFWBuffer& out) {
    // Audio frames are never split: one that does not fit the 16-bit length is refused.
    if (static_cast<uint64_t>(length) + 8 > 0xFFFF) {
        FW_LOG(2, "Audio frame of %u bytes does not fit one PES packet.\n", length);
        return -1;
    }
    uint8_t* p = scratch;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xC0;
    // 3 flag bytes plus 5 for the presentation time; the largest frame that passes the test above
    // is 65527 bytes.
    put_be16(p + 4, length + 8);
    p[6] = 0x80;
    p[7] = 0x80;
    p[8] = 0x05;
    PutTimestamp(p + 9, 0x20, audio_pts);
    if (!Append(out, p, 14) || !Append(out, data, length)) return -1;
    return static_cast<int32_t>(14 + length);
}

int32_t CPSPackaging::Generate_PES_From_Video_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out) {
    const uint8_t* f = frame->frame_pointer;
    uint32_t size = frame->frame_size;
    uint32_t e = frame->encode_type;
    std::vector<uint32_t> starts;
    // These codecs are cut at their start codes so that each unit begins a PES packet. Other types
    // have no split points and go out as one run from byte 0.
    if (e == FW_ENCODE_H264_2 || e == FW_ENCODE_H264 || e == FW_ENCODE_H264_8 || e == FW_ENCODE_H265) {
        find_start_codes(f, size, ThreeByteStartCodes(), true, starts);
        if (starts.empty()) {
            FW_LOG(2, "%s\n", NoStartCodeText());
            return -1;
        }
    } else {
        starts.push_back(0);
    }
    int32_t total = 0;
    bool first = true;
    for (size_t k = 0; k < starts.size(); ++k) {
        uint32_t begin = starts[k];
        // A unit ends where the next one starts, and the last runs to the end of the frame. Starts
        // at 0 and 30 in a 1000-byte frame give units of 30 and 970 bytes.
        uint32_t end = k + 1 < starts.size() ? starts[k + 1] : size;
        while (begin < end) {
            // A unit above the payload limit continues in further packets. Only the frame's first
            // packet gets time stamps, not the first of each unit.
            uint32_t n = end - begin > kMaxVideoPayload ? kMaxVideoPayload : end - begin;
            int32_t w = Packet_Video_PES(f + begin, n, out, first);
            if (w < 0) return -1;
            total += w;
            first = false;
            begin += n;
        }
    }
    return total;
}

}  // namespace FrameWrap
}  // namespace Tarvo
