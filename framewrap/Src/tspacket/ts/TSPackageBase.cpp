// Turns one video or audio frame per call into 188-byte transport packets. Packet_One_Frame
// dispatches by frame type; the frame path then checks the codec, updates the stream parameters,
// computes the timestamps, writes PAT and PMT where due and finally cuts the PES packet into
// transport packets. That order matters, because the tables read the stream types and the PES
// headers read the clocks set just before. Both streams share one time base, so either can start
// or restart in step with the other. Subclasses change the table rhythm, PCR placement and audio
// header through virtual methods, and each writer returns bytes written or -1.
#define FW_SOURCE_NAME "Src/tspacket/ts/TSPackageBase"
#include "tspacket/ts/TSPackageBase.h"

#include <cmath>
#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Packet_Video_PES places this before H.264 frames that do not start with a delimiter of their
// own.
constexpr uint8_t kAccessUnitDelimiter[6] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};

// Subtracts the smaller from the larger, since an unsigned difference the other way round would
// wrap to a huge value.
uint32_t absDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
}  // namespace

CTSPackageBase::CTSPackageBase() = default;
CTSPackageBase::~CTSPackageBase() = default;

// Spreads a 33-bit timestamp over five bytes as 3, 15 and 15 bits, each group closed by a marker
// bit of 1. With prefix 0x20, 90000 becomes 21 00 05 BF 21.
void CTSPackageBase::PutTimestamp(uint8_t* d, uint8_t prefix, uint64_t ts) {
    ts &= kClockMask;
    d[0] = static_cast<uint8_t>(prefix | ((ts >> 29) & 0x0E) | 1);
    d[1] = static_cast<uint8_t>(ts >> 22);
    d[2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
    d[3] = static_cast<uint8_t>(ts >> 7);
    d[4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

// Writes 33 bits of base, six reserved one bits and a 9-bit extension. Base 90000 with extension 0
// becomes 00 00 AF C8 7E 00.
void CTSPackageBase::PutPcr(uint8_t* d, uint64_t base, uint32_t extension) {
    base &= kClockMask;
    d[0] = static_cast<uint8_t>(base >> 25);
    d[1] = static_cast<uint8_t>(base >> 17);
    d[2] = static_cast<uint8_t>(base >> 9);
    d[3] = static_cast<uint8_t>(base >> 1);
    d[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((extension >> 8) & 1));
    d[5] = static_cast<uint8_t>(extension);
}

// Without info the current settings stay and the call succeeds. An unknown codec gives stream type
// 0, which the PMT treats as no such stream until a frame sets a real type.
bool CTSPackageBase::SetHeaderInfo(const FW_HEADER_INFO* info) {
    if (!info) return true;
    if (info->has_video) {
        video_stream_type = Get_Video_Stream_Type(info->video_encode_type);
        int32_t rate = static_cast<int32_t>(info->frame_rate);
        // A negative rate becomes 0, meaning unknown; Init_Video_Parameters later replaces it with
        // the frame's rate or 25.
        frame_rate = rate < 0 ? 0 : rate;
    }
    if (info->has_audio) audio_stream_type = Get_Audio_Stream_Type(info->audio_encode_type);
    // A start time of -1 means none was given. Any other value makes the next timestamp
    // calculation start from it, even in a running stream.
    if (info->start_time_ms != -1) {
        base_time_ms = static_cast<uint32_t>(info->start_time_ms);
        header_base = true;
    }
    return true;
}

uint8_t CTSPackageBase::Get_Video_Stream_Type(uint32_t e) {
    switch (e) {
    case FW_ENCODE_MPEG4: return 0x10;
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264:
    case FW_ENCODE_H264_8: return 0x1B;
    case FW_ENCODE_MPEG2: return 0x02;
    case FW_ENCODE_H265: return 0x24;
    default: return 0;
    }
}

uint8_t CTSPackageBase::Get_Audio_Stream_Type(uint32_t e) {
    switch (e) {
    case FW_ENCODE_G711_ALAW: return 0x90;
    case FW_ENCODE_G711_ULAW: return 0x91;
    case FW_ENCODE_AAC: return 0x0F;
    case FW_ENCODE_MPEG_AUDIO: return 0x04;
    case FW_ENCODE_MP3: return 0x03;
    default: return 0;
    }
}

// Returns the bytes written or -1. The frame counters advance only on success, so a failed first
// frame leaves the count at 0 and the next one starts the clock anew. Clocks and continuity
// counters may already have moved on when a call fails.
int32_t CTSPackageBase::Packet_One_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame,
                                         FW_PACKET_FRAME_INFO* info) {
    if (!dest) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pDestBuf");
        return -1;
    }
    if (destLen <= 0) {
        FW_LOG(2, "Size %s is zero.\n", "nDestLen");
        return -1;
    }
    if (!frame) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrameInfo");
        return -1;
    }
    int32_t rc;
    if (frame->frame_type == FW_FRAME_VIDEO) {
        rc = Packet_Video_Frame(dest, destLen, frame);
        if (rc >= 0) ++video_count;
    } else if (frame->frame_type == FW_FRAME_AUDIO) {
        rc = Packet_Audio_Frame(dest, destLen, frame);
        if (rc >= 0) ++audio_count;
    } else {
        FW_LOG(2, "Frame type(%d) not support.\n", static_cast<int>(frame->frame_type));
        if (info) info->valid = 0;
        return -1;
    }
    if (info && FillsFrameRecord()) {
        info->media_valid = 1;
        info->encode_type = frame->encode_type;
        if (frame->frame_type == FW_FRAME_VIDEO) {
            // The 90 kHz clocks go out as milliseconds, so 93600 is reported as 1040.
            info->pts = static_cast<int64_t>(video_pts / 90);
            info->dts = static_cast<int64_t>(video_dts / 90);
            info->width = frame->width;
            info->height = frame->height;
            info->rate = static_cast<uint32_t>(frame_rate);
            info->bitrate = 0;
        } else {
            info->pts = static_cast<int64_t>(audio_pts / 90);
            info->dts = -1;
            // Audio reuses the picture fields: width holds the channel count and height the bits
            // per sample.
            info->width = frame->channels;
            info->height = frame->bits_per_sample;
            info->rate = frame->sample_rate;
            info->bitrate = frame->bitrate;
        }
    }
    return rc;
}

// Runs first in the frame path, so an unsupported codec is refused before clocks or counters are
// touched. A changed codec is only logged; the next PMT written picks it up with a new version.
int32_t CTSPackageBase::Init_Encode_Type(const FW_FRAME_INFO* frame) {
    if (frame->frame_type == FW_FRAME_VIDEO) {
        uint8_t t = Get_Video_Stream_Type(frame->encode_type);
        if (t == 0) {
            FW_LOG(2, "Video Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
            return -1;
        }
        if (video_stream_type != 0 && t != video_stream_type)
            FW_LOG(4, "Video Encode Type Changed, old value:%d, new value:%d.\n", video_stream_type, t);
        video_stream_type = t;
    } else if (frame->frame_type == FW_FRAME_AUDIO) {
        uint8_t t = Get_Audio_Stream_Type(frame->encode_type);
        if (t == 0) {
            FW_LOG(2, "Audio Encode type(%d) not support.\n", static_cast<int>(frame->encode_type));
            return -1;
        }
        if (audio_stream_type != 0 && t != audio_stream_type)
            FW_LOG(4, "Audio Encode Type Changed, old value:%d, new value:%d.\n", audio_stream_type, t);
        audio_stream_type = t;
    }
    return 0;
}

// Leaves frame_rate non-zero, which Calc_Video_PTS relies on when it divides by it. A frame
// without a positive rate keeps the earlier one, or gets 25 if there was none.
void CTSPackageBase::Init_Video_Parameters(const FW_FRAME_INFO* frame) {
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
    // Keeps the previous sequence number, because Calc_Video_PTS works out the frame gap from the
    // pair when a frame has no timestamp.
    prev_seq = cur_seq;
    cur_seq = frame->frame_seq;
    // Second step of an audio restart: a discontinuity on an audio frame sets 1, the next key
    // frame sets 2, and the following audio frame then realigns to the shared time and resets it
    // to 0.
    if (rebase_state == 1 && IsKeySubType(frame->frame_sub_type)) rebase_state = 2;
    // Until a frame has been packed, the frame's own timestamp serves as the time base, unless the
    // header supplied one.
    if (!header_base && video_count == 0 && audio_count == 0) base_time_ms = frame->timestamp;
}

void CTSPackageBase::Init_Audio_Parameters(const FW_FRAME_INFO* frame) {
    if (!header_base && video_count == 0 && audio_count == 0) base_time_ms = frame->timestamp;
    if (frame->discontinuity == 1) rebase_state = 1;
}

// Replaces a timestamp that runs backwards by the last one plus one frame period. At 25 fps, 3000
// after 5000 yields 5040, so the PTS moves on 40 ms. Callers still store the raw 3000 as the last
// value, so a following 3040 again gives 40 ms.
uint32_t CTSPackageBase::Correct_Timestamp(const FW_FRAME_INFO* frame) {
    if (frame->frame_type == FW_FRAME_VIDEO) {
        if (frame->timestamp < last_video_ts && frame_rate > 0)
            return last_video_ts + 1000u / static_cast<uint32_t>(frame_rate);
    } else if (frame->frame_type == FW_FRAME_AUDIO) {
        if (frame->timestamp < last_audio_ts) return last_audio_ts + static_cast<uint32_t>(audio_duration / 90);
    }
    return frame->timestamp;
}

// Picks the first PTS of a stream. If the other stream's last timestamp lies less than 128 ms
// away, the distance is kept: with 1000 at PTS 90000, a start at 1040 gets 93600 and one at 960
// gets 86400. Otherwise the shared time base decides.
uint64_t CTSPackageBase::StartClock(uint32_t timestamp, uint32_t otherLastTs, uint32_t otherCount,
                                    uint64_t otherPts) {
    // With no packed frame in the other stream, 128 just misses the limit below and leads to the
    // time base.
    uint32_t d = otherCount ? absDiff(timestamp, otherLastTs) : 128;
    if (!header_base && d < 128) {
        uint64_t step = static_cast<uint64_t>(d) * 90;
        if (timestamp >= otherLastTs) return (otherPts + step) & kClockMask;
        // An earlier start stops at 0 instead of wrapping below it.
        return otherPts >= step ? otherPts - step : 0;
    }
    return (base_time_ms * 90) & kClockMask;
}

void CTSPackageBase::Calc_Video_PTS(const FW_FRAME_INFO* frame) {
    // With B pictures the decoding time drives the clock and each picture is presented its
    // composition offset later; presentation times alone would run backwards.
    int64_t offset = frame->dts_valid ? static_cast<int32_t>(frame->timestamp - frame->dts) : 0;
    // An offset that is negative or above 10 seconds is taken as unusable, and the picture is then
    // presented at its decoding time.
    if (offset < 0 || offset > 10000) offset = 0;
    if (video_count == 0 || header_base) {
        video_pts = StartClock(frame->timestamp, last_audio_ts, audio_count, audio_pts);
        header_base = false;
        // The start value is the presentation time, so decoding begins earlier by the offset:
        // timestamp 1080 with dts 1000 puts the DTS 7200 ticks before the PTS.
        video_dts = (video_pts - static_cast<uint64_t>(offset) * 90) & kClockMask;
    } else if (frame->dts_valid) {
        int32_t step = static_cast<int32_t>(frame->dts - last_video_dts);
        // A decoding time that stands still, runs back or jumps over 10 seconds is replaced by one
        // frame period, 40 ms at 25 fps, so the DTS keeps rising.
        if ((step <= 0 || step > 10000) && frame_rate > 0) step = 1000 / frame_rate;
        video_dts = (video_dts + static_cast<uint64_t>(step) * 90) & kClockMask;
        video_pts = (video_dts + static_cast<uint64_t>(offset) * 90) & kClockMask;
    } else if (frame->timestamp != 0) {
        uint32_t corrected = Correct_Timestamp(frame);
        video_pts = (video_pts + static_cast<uint64_t>(corrected - last_video_ts) * 90) & kClockMask;
    } else {
        // With neither dts nor timestamp the sequence numbers drive the clock: a gap of 3 at 25
        // fps adds 10800 ticks. A number running backwards counts as one frame.
        int32_t n = static_cast<int32_t>(cur_seq - prev_seq);
        if (n < 0) n = 1;
        float a = static_cast<float>(90000.0 / frame_rate * n);
        // Carries the fraction of a tick so that rounding does not add up to drift. At 29 fps a
        // frame lasts about 3103.45 ticks, so from a carry of 0 the steps are 3103, 3103 and 3104.
        float b = video_carry + (a - std::trunc(a));
        video_pts = (video_pts + static_cast<uint64_t>(std::trunc(b)) + static_cast<uint64_t>(std::trunc(a))) &
                    kClockMask;
        video_carry = b - std::trunc(b);
    }
    if (!frame->dts_valid) video_dts = video_pts;
    // The PCR stays 900 ticks, or 10 ms, behind the decoding time, leaving the decoder that much
    // time after the clock reference.
    pcr_clock = (video_dts - 900) & kClockMask;
    last_video_ts = frame->timestamp;
    last_video_dts = frame->dts;
    // Keeps the shared time base at the latest PTS, from which a late or restarted audio stream
    // takes its start.
    base_time_ms = video_pts / 90;
}

// A running stream adds the timestamp difference, a pending restart jumps to the shared time, and
// a first frame or new header start goes through StartClock. While rebase_state is 1, audio runs
// on normally until a key frame arrives.
void CTSPackageBase::Calc_Audio_PTS(const FW_FRAME_INFO* frame) {
    if (audio_count && rebase_state != 2 && !header_base) {
        if (frame->timestamp == 0) {
            // Without a timestamp the frame follows directly after the previous one, whose
            // duration was saved when it was packed.
            audio_pts = (audio_pts + audio_duration) & kClockMask;
        } else {
            uint32_t corrected = Correct_Timestamp(frame);
            audio_pts = (audio_pts + static_cast<uint64_t>(corrected - last_audio_ts) * 90) & kClockMask;
        }
    } else if (rebase_state == 2) {
        // With a last video PTS of 450000 the time base is 5000 ms, so audio resumes at 450000.
        audio_pts = (base_time_ms * 90) & kClockMask;
        rebase_state = 0;
    } else {
        audio_pts = StartClock(frame->timestamp, last_video_ts, video_count, video_pts);
        header_base = false;
    }
    pcr_clock = (audio_pts - 900) & kClockMask;
    last_audio_ts = frame->timestamp;
    base_time_ms = audio_pts / 90;
}

// The sub type is checked only after the clock has been updated, so refused frames move the time
// on too. Non-key frames are refused until a key frame has been seen, as a decoder could not use
// them.
int32_t CTSPackageBase::Packet_Video_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Video_Parameters(frame);
    Calc_Video_PTS(frame);
    uint32_t sub = frame->frame_sub_type;
    if (IsKeySubType(sub)) {
        key_seen = true;
        return Packet_Key_Video(dest, destLen, frame);
    }
    if (IsNonKeySubType(sub) && key_seen) return Packet_NonKey_Video(dest, destLen, frame);
    FW_LOG(2, "Frame sub type(%d) not support.\n", static_cast<int>(sub));
    return -1;
}

// Tables go before each key frame so that a receiver can join there. Offsets use the returned
// lengths because an override may append a packet of its own.
int32_t CTSPackageBase::Packet_Key_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    int32_t pat = Packet_TSPack_PAT(dest, destLen, frame);
    if (pat < 0) return -1;
    int32_t pmt = Packet_TSPack_PMT(dest + pat, destLen - pat, frame);
    if (pmt < 0) return -1;
    int32_t pes = Packet_Video_PES(dest + pat + pmt, destLen - pat - pmt, frame);
    if (pes < 0) return -1;
    return pat + pmt + pes;
}

int32_t CTSPackageBase::Packet_NonKey_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    return Packet_Video_PES(dest, destLen, frame);
}

int32_t CTSPackageBase::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Audio_Parameters(frame);
    Calc_Audio_PTS(frame);
    int32_t total = 0;
    // Repeats the tables at audio_count 0, 10, 20 and so on. The count includes packed frames
    // only, so a failure at such a point leaves them due again.
    if (audio_count % 10 == 0) {
        int32_t pat = Packet_TSPack_PAT(dest, destLen, frame);
        if (pat < 0) return -1;
        int32_t pmt = Packet_TSPack_PMT(dest + pat, destLen - pat, frame);
        if (pmt < 0) return -1;
        total = pat + pmt;
    }
    int32_t pes = Packet_Audio_PES(dest + total, destLen - total, frame);
    if (pes < 0) return -1;
    // Kept for the next frame, which falls back on it when its timestamp is zero or runs
    // backwards.
    audio_duration = static_cast<uint64_t>(audio_frame_duration(frame) * 90);
    return total + pes;
}

// Lists a single program, number 1, pointing to the PMT PID. The section length 0x0D is 5 bytes of
// header, 4 of program entry and 4 of CRC.
int32_t CTSPackageBase::Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO*) {
    if (destLen < kPacketSize) {
        FW_LOG(2, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = 0x40;
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>(0x10 | cc_pat);
    // Advanced after the size check, so a refused call leaves no gap in the 4-bit continuity
    // count.
    cc_pat = (cc_pat + 1) & 0x0F;
    p[4] = 0x00;
    p[5] = 0x00;
    p[6] = 0xB0;
    p[7] = 0x0D;
    p[8] = 0x00;
    p[9] = 0x01;
    p[10] = 0xC1;
    p[11] = 0x00;
    p[12] = 0x00;
    p[13] = 0x00;
    p[14] = 0x01;
    p[15] = static_cast<uint8_t>(0xE0 | (pid_pmt >> 8));
    p[16] = static_cast<uint8_t>(pid_pmt);
    // Covers the 12 section bytes p[5] to p[16], so it has to come after all of them are set.
    put_be32(p + 17, crc32_mpeg2(p + 5, 12));
    std::memset(p + 21, 0xFF, kPacketSize - 21);
    return kPacketSize;
}

int32_t CTSPackageBase::Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO*) {
    if (destLen < kPacketSize) {
        FW_LOG(2, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    if (video_stream_type != pmt_video_type || audio_stream_type != pmt_audio_type) {
        // A change from the initial state keeps the version; later changes raise it modulo 32,
        // telling receivers to read the table again.
        if (pmt_video_type != 0 || pmt_audio_type != 0) pmt_version = (pmt_version + 1) & 0x1F;
        pmt_video_type = video_stream_type;
        pmt_audio_type = audio_stream_type;
    }
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid_pmt >> 8));
    p[2] = static_cast<uint8_t>(pid_pmt);
    p[3] = static_cast<uint8_t>(0x10 | cc_pmt);
    cc_pmt = (cc_pmt + 1) & 0x0F;
    p[4] = 0x00;
    p[5] = 0x02;
    p[8] = 0x00;
    p[9] = 0x01;
    p[10] = static_cast<uint8_t>(0xC1 | (pmt_version << 1));
    p[11] = 0x00;
    p[12] = 0x00;
    // Video carries the clock when present, otherwise audio; 0x1FFF stands for no PCR.
    uint16_t pcrPid = video_stream_type ? pid_video : audio_stream_type ? pid_audio : 0x1FFF;
    p[13] = static_cast<uint8_t>(0xE0 | (pcrPid >> 8));
    p[14] = static_cast<uint8_t>(pcrPid);
    p[15] = 0xF0;
    p[16] = 0x00;
    int pos = 17;
    auto entry = [&](uint8_t type, uint16_t pid) {
        p[pos++] = type;
        p[pos++] = static_cast<uint8_t>(0xE0 | (pid >> 8));
        p[pos++] = static_cast<uint8_t>(pid);
        p[pos++] = 0xF0;
        p[pos++] = 0x00;
    };
    if (video_stream_type) entry(video_stream_type, pid_video);
    if (audio_stream_type) entry(audio_stream_type, pid_audio);
    // Counts from p[8] through the 4 CRC bytes. One entry ends at pos 22 and gives 18, two end at
    // 27 and give 23.
    int sectionLength = pos - 4;
    p[6] = static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F));
    p[7] = static_cast<uint8_t>(sectionLength);
    // The CRC includes the length bytes, so it is computed only after they are written.
    put_be32(p + pos, crc32_mpeg2(p + 5, static_cast<uint32_t>(pos - 5)));
    pos += 4;
    std::memset(p + pos, 0xFF, static_cast<size_t>(kPacketSize - pos));
    return kPacketSize;
}

// Cuts header and body, treated as one run of bytes, into packets that each have an adaptation
// field, which also takes the stuffing. On failure the packets already written stay in dest and
// their continuity counts stay used.
int32_t CTSPackageBase::Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const uint8_t* head, int32_t headLen,
                                          const uint8_t* body, int32_t bodyLen, bool isVideo) {
    if (!head) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pPESBuf");
        return -1;
    }
    int64_t total = static_cast<int64_t>(headLen) + bodyLen;
    if (headLen < 0 || bodyLen < 0 || total <= 0) {
        FW_LOG(2, "Size %s is zero.\n", "nPESLen");
        return -1;
    }
    uint16_t pid = isVideo ? pid_video : pid_audio;
    // A reference, so the count for this PID carries on from frame to frame.
    uint8_t& cc = isVideo ? cc_video : cc_audio;
    int64_t done = 0;
    int32_t written = 0;
    bool first = true;
    while (done < total) {
        if (destLen - written < kPacketSize) {
            FW_LOG(2, "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", destLen,
                   static_cast<int>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total));
            return -1;
        }
        uint8_t* p = dest + written;
        bool pcrHere = first && PesCarriesPcr();
        // 188 bytes less 4 of header and 2 of adaptation length and flags leave 182; the 6-byte
        // PCR in the first packet reduces that to 176.
        int room = pcrHere ? 176 : 182;
        int64_t left = total - done;
        int n = left >= room ? room : static_cast<int>(left);
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((first ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
        p[2] = static_cast<uint8_t>(pid);
        p[3] = static_cast<uint8_t>(0x30 | cc);
        cc = (cc + 1) & 0x0F;
        // The adaptation length excludes its own byte. A full PCR packet gives 183 - 176 = 7,
        // flags plus PCR; a last packet with 24 bytes gives 159, of which 158 are stuffing.
        int afl = 183 - n;
        p[4] = static_cast<uint8_t>(afl);
        p[5] = pcrHere ? 0x10 : 0x00;
        int pos = 6;
        if (pcrHere) {
            PutPcr(p + 6, pcr_clock, 0);
            pos = 12;
        }
        int stuffing = kPacketSize - n - pos;
        if (stuffing > 0) std::memset(p + pos, 0xFF, static_cast<size_t>(stuffing));
        pos += stuffing;
        // Payload from the header, then from the body.
        int k = 0;
        if (done < headLen) {
            int h = static_cast<int>(headLen - done) < n ? static_cast<int>(headLen - done) : n;
            std::memcpy(p + pos, head + done, static_cast<size_t>(h));
            k = h;
        }
        // With a 19-byte header the first 176-byte payload takes 157 bytes of body, and the next
        // packet continues at body offset 157.
        if (k < n) std::memcpy(p + pos + k, body + (done + k - headLen), static_cast<size_t>(n - k));
        done += n;
        written += kPacketSize;
        first = false;
        // Lets a subclass add a packet here. Its length moves the write position but not done,
        // since it carries no PES data.
        int32_t extra = AfterTransportPacket(dest + written, destLen - written);
        if (extra < 0) return -1;
        written += extra;
    }
    return written;
}

int32_t CTSPackageBase::Packet_Video_PES(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    if (!frame->frame_pointer) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrameInfo->frame_pointer");
        return -1;
    }
    if (frame->frame_size == 0) {
        FW_LOG(2, "Size %s is zero.\n", "pFrameInfo->frame_size");
        return -1;
    }
    const uint8_t* f = frame->frame_pointer;
    uint8_t head[25];
    int headLen = 19;
    // Adds the delimiter only when the H.264 frame opens with a four-byte start code that is not
    // already followed by 0x09. The frame_size test comes before the byte reads and keeps them
    // inside the frame.
    bool aud = (frame->encode_type == FW_ENCODE_H264 || frame->encode_type == FW_ENCODE_H264_2) &&
               frame->frame_size >= 5 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && f[4] != 0x09;
    if (aud) headLen = 25;
    uint64_t pesSize = static_cast<uint64_t>(headLen) + frame->frame_size;
    // Packet_TSPack_PES takes signed 32-bit lengths, so larger frames are refused before the cast.
    if (pesSize > 0x7FFFFFFF) {
        FW_LOG(2, "pDestBuf(size: %d) cannot hold whole PES(size: %d).\n", destLen, 0x7FFFFFFF);
        return -1;
    }
    head[0] = 0x00;
    head[1] = 0x00;
    head[2] = 0x01;
    head[3] = 0xE0;
    uint64_t len = pesSize - 6;
    // The length leaves out the first 6 bytes: a 1000-byte frame with a 19-byte header gives 1013.
    // Beyond 65535 it is 0, which is allowed for video and means the length is left open.
    put_be16(head + 4, len > 0xFFFF ? 0 : static_cast<uint32_t>(len));
    head[6] = 0x84;
    // Announces both PTS and DTS, 10 bytes in all, even when the two are equal; the prefixes 0x30
    // and 0x10 below belong to this choice.
    head[7] = 0xC0;
    head[8] = 0x0A;
    PutTimestamp(head + 9, 0x30, video_pts);
    PutTimestamp(head + 14, 0x10, video_dts);
    if (aud) std::memcpy(head + 19, kAccessUnitDelimiter, 6);
    return Packet_TSPack_PES(dest, destLen, head, headLen, f, static_cast<int32_t>(frame->frame_size), true);
}

int32_t CTSPackageBase::Packet_Audio_PES(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    if (!frame->frame_pointer) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrameInfo->frame_pointer");
        return -1;
    }
    if (frame->frame_size == 0) {
        FW_LOG(2, "Size %s is zero.\n", "pFrameInfo->frame_size");
        return -1;
    }
    // Audio PES packets carry their length: a frame that does not fit 16 bits is refused
    // rather than written with a cut length.
    if (static_cast<uint64_t>(frame->frame_size) + 8 > 0xFFFF) {
        FW_LOG(2, "Audio frame of %u bytes does not fit one PES packet.\n", frame->frame_size);
        return -1;
    }
    uint8_t head[14];
    head[0] = 0x00;
    head[1] = 0x00;
    head[2] = 0x01;
    head[3] = AudioStreamId();
    // The 8 bytes are the two flag bytes, the header length byte and the 5-byte PTS. Audio carries
    // no DTS.
    put_be16(head + 4, frame->frame_size + 8);
    head[6] = AudioPesFlags();
    head[7] = 0x80;
    head[8] = 0x05;
    PutTimestamp(head + 9, 0x20, audio_pts);
    return Packet_TSPack_PES(dest, destLen, head, 14, frame->frame_pointer, static_cast<int32_t>(frame->frame_size),
                             false);
}

}  // namespace FrameWrap
}  // namespace Tarvo
