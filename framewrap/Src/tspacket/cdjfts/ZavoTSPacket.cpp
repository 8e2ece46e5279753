// Packs frames into a transport stream whose PCR runs on a counter of its own instead of following
// the frame timestamps. The first video frame seeds that counter, and CountPacket, called behind
// the PAT, the PMT and each PES transport packet, moves it on whenever a PCR packet is due. The
// lengths returned by the table and PES writers already include such an inserted packet, so
// callers must step through the buffer by the returned value, not by 188. The timing overrides run
// the base class calculation with part of the shared clock state hidden and then put it back.
#define FW_SOURCE_NAME "Src/tspacket/cdjfts/ZavoTSPacket"
#include "tspacket/cdjfts/ZavoTSPacket.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H264_8, FW_ENCODE_H265, FW_ENCODE_MPEG2};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC};
// The capacity calls report these lists, while IsFrameSupported goes by kVideo and kAudio, so a
// codec change has to look at both sets. The literal counts passed to PickCapacity must match the
// array lengths.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG4, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {5, {}}, {1, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}};
}  // namespace

CZavoTSPacket::CZavoTSPacket() {
    pid_pmt = 0x0020;
    pid_video = 0x0021;
    pid_audio = 0x0022;
}

bool CZavoTSPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio)));
}

int32_t CZavoTSPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 3, kAudioC, 1, list, count, FW_SOURCE_NAME);
}

int32_t CZavoTSPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 3, kAudioCPP, 1, list, count, FW_SOURCE_NAME);
}

// Moves the PCR on by a fixed step, whatever time the frames show. The packet does not pass
// through CountPacket, so it does not count towards the next hundred.
int32_t CZavoTSPacket::Packet_TSPack_PCR(uint8_t* dest, int32_t destLen) {
    if (destLen < kPacketSize) {
        FW_LOG(2, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    // The step averages 30.08 ms. From a sum of 0.96 the next call reaches 1.04, steps 31 ms (2790
    // ticks of 90 kHz) and keeps 0.04; otherwise the step is 30 ms (2700 ticks).
    pcr_accumulator += 0.08f;
    uint32_t step = 30;
    if (pcr_accumulator >= 1.0f) {
        pcr_accumulator -= 1.0f;
        step = 31;
    }
    pcr_base = (pcr_base + step * 90u) & kClockMask;
    // Starting from 0 the extension stays 0, because pcr_27mhz is rebuilt as a multiple of 300
    // plus this same remainder.
    uint32_t extension = static_cast<uint32_t>(pcr_27mhz % 300);
    pcr_27mhz = pcr_base * 300 + extension;
    uint8_t* p = dest;
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid_pcr >> 8));
    p[2] = static_cast<uint8_t>(pid_pcr);
    p[3] = static_cast<uint8_t>(0x30 | cc_pcr);
    cc_pcr = (cc_pcr + 1) & 0x0F;
    p[4] = 0xB7;
    p[5] = 0x10;
    PutPcr(p + 6, pcr_base, extension);
    std::memset(p + 12, 0xFF, kPacketSize - 12);
    return kPacketSize;
}

// The caller passes the position just behind the packet it wrote. No room left there is an error
// only when a PCR packet is due.
int32_t CZavoTSPacket::CountPacket(uint8_t* dest, int32_t destLen) {
    ++packet_count;
    if (packet_count % 100 != 0) return 0;
    return Packet_TSPack_PCR(dest, destLen);
}

int32_t CZavoTSPacket::Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    int32_t n = CTSPackageBase::Packet_TSPack_PAT(dest, destLen, frame);
    if (n < 0) return -1;
    int32_t pcr = CountPacket(dest + n, destLen - n);
    return pcr < 0 ? -1 : n + pcr;
}

int32_t CZavoTSPacket::Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO*) {
    if (destLen < kPacketSize) {
        FW_LOG(2, "pDestBuf's size(%d) is not enough to hold a TS pack.\n", destLen);
        return -1;
    }
    // Set before the comparison below, so the table lists AAC audio from the start and a first
    // audio frame causes no new version.
    audio_stream_type = 0x0F;
    if (video_stream_type != pmt_video_type || audio_stream_type != pmt_audio_type) {
        // The first table keeps the initial version; later type changes raise it, wrapping from 31
        // to 0, so that receivers notice the new content.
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
    // Names the separate PCR PID, or 0x1FFF for no PCR while no video type is known.
    uint16_t pcrPid = video_stream_type ? pid_pcr : 0x1FFF;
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
    entry(0x0F, pid_audio);
    // The section length counts from p[8] through the CRC. With both entries pos is 27, giving 23:
    // bytes 8 to 30.
    int sectionLength = pos - 4;
    p[6] = static_cast<uint8_t>(0xB0 | ((sectionLength >> 8) & 0x0F));
    p[7] = static_cast<uint8_t>(sectionLength);
    put_be32(p + pos, crc32_mpeg2(p + 5, static_cast<uint32_t>(pos - 5)));
    pos += 4;
    std::memset(p + pos, 0xFF, static_cast<size_t>(kPacketSize - pos));
    int32_t pcr = CountPacket(dest + kPacketSize, destLen - kPacketSize);
    return pcr < 0 ? -1 : kPacketSize + pcr;
}

int32_t CZavoTSPacket::Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    if (Init_Encode_Type(frame) < 0) return -1;
    Init_Audio_Parameters(frame);
    Calc_Audio_PTS(frame);
    int32_t pat = Packet_TSPack_PAT(dest, destLen, frame);
    if (pat < 0) return -1;
    int32_t pmt = Packet_TSPack_PMT(dest + pat, destLen - pat, frame);
    if (pmt < 0) return -1;
    int32_t pes = Packet_Audio_PES(dest + pat + pmt, destLen - pat - pmt, frame);
    if (pes < 0) return -1;
    // Stored only after success; Calc_Audio_PTS uses it to step the next frame when that one has
    // no usable timestamp.
    audio_duration = static_cast<uint64_t>(audio_frame_duration(frame) * 90);
    return pat + pmt + pes;
}

int32_t CZavoTSPacket::Packet_NonKey_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) {
    uint32_t rate = static_cast<uint32_t>(frame_rate);
    // Tables go out at every frame up to 10 fps, every second one below 20 and every third from 20
    // on. At 25 fps they precede non-key frames whose video_count is 0, 3, 6 and so on.
    uint32_t k = rate <= 10 ? 1 : rate < 20 ? 2 : 3;
    int32_t total = 0;
    if (video_count % k == 0) {
        int32_t pat = Packet_TSPack_PAT(dest, destLen, frame);
        if (pat < 0) return -1;
        int32_t pmt = Packet_TSPack_PMT(dest + pat, destLen - pat, frame);
        if (pmt < 0) return -1;
        total = pat + pmt;
    }
    int32_t pes = Packet_Video_PES(dest + total, destLen - total, frame);
    return pes < 0 ? -1 : total + pes;
}

void CZavoTSPacket::Calc_Video_PTS(const FW_FRAME_INFO* frame) {
    // Only the very first frame starts the clock (a later header start time does not),
    // and the PES packets carry no PCR, so the clock reference is left alone.
    bool first = video_count == 0;
    bool headerBase = header_base;
    uint64_t pcr = pcr_clock;
    // The base method restarts the clock while header_base is set, so the flag is hidden for the
    // call and restored afterwards.
    if (!first) header_base = false;
    CTSPackageBase::Calc_Video_PTS(frame);
    if (!first) header_base = headerBase;
    pcr_clock = pcr;
    // Seeds the PCR counter 900 ticks, or 10 ms, before the first PTS. video_count stays 0 until a
    // video frame is packed, so frames refused before the first key frame seed it again.
    if (first) pcr_base = (video_pts - 900) & kClockMask;
}

// Shields header_base and pcr_clock as the video variant does, but leaves pcr_base alone: only
// video seeds the PCR counter.
void CZavoTSPacket::Calc_Audio_PTS(const FW_FRAME_INFO* frame) {
    bool first = audio_count == 0;
    bool headerBase = header_base;
    uint64_t pcr = pcr_clock;
    if (!first) header_base = false;
    CTSPackageBase::Calc_Audio_PTS(frame);
    if (!first) header_base = headerBase;
    pcr_clock = pcr;
}

}  // namespace FrameWrap
}  // namespace Tarvo
