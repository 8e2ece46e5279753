// Formatting half of the transport stream muxer: turns one frame into a run of 188-byte
// transport packets (PAT, PMT and the frame's PES) for one program with at most one video
// and one audio stream. The variants change codec lists, PIDs and the PCR placement.
#pragma once

#include <cstdint>

#include "framewrap/CapacityType.h"
#include "framewrap/FrameWrapAPI.h"

namespace Tarvo {
namespace FrameWrap {

class CTSPackageBase {
public:
    static constexpr int kPacketSize = 188;
    // Time stamps and clock references are 33-bit values of the 90 kHz clock.
    static constexpr uint64_t kClockMask = (uint64_t{1} << 33) - 1;

    CTSPackageBase();
    virtual ~CTSPackageBase();
    CTSPackageBase(const CTSPackageBase&) = delete;
    CTSPackageBase& operator=(const CTSPackageBase&) = delete;

    // Bytes written at dest, or -1; fills `info` (valid, times, media fields).
    virtual int32_t Packet_One_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame,
                                     FW_PACKET_FRAME_INFO* info);
    virtual bool SetHeaderInfo(const FW_HEADER_INFO* info);
    virtual bool IsFrameSupported(const FW_FRAME_INFO* frame) = 0;
    virtual int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) = 0;
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) = 0;

protected:
    virtual int32_t Packet_Video_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_Key_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_NonKey_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    // Splits one PES (given as a header and a payload, written back to back) into packets.
    virtual int32_t Packet_TSPack_PES(uint8_t* dest, int32_t destLen, const uint8_t* head, int32_t headLen,
                                      const uint8_t* body, int32_t bodyLen, bool isVideo);
    // Whether the first packet of a PES carries the clock reference in its adaptation field.
    virtual bool PesCarriesPcr() const { return true; }
    // Called behind every PES transport packet with the room that follows it; returns the
    // bytes it wrote there (packets of its own), or -1 when they do not fit.
    virtual int32_t AfterTransportPacket(uint8_t*, int32_t) { return 0; }
    virtual int32_t Packet_Video_PES(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Packet_Audio_PES(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame);
    virtual int32_t Init_Encode_Type(const FW_FRAME_INFO* frame);
    virtual void Init_Video_Parameters(const FW_FRAME_INFO* frame);
    virtual void Init_Audio_Parameters(const FW_FRAME_INFO* frame);
    virtual void Calc_Video_PTS(const FW_FRAME_INFO* frame);
    virtual void Calc_Audio_PTS(const FW_FRAME_INFO* frame);
    virtual uint8_t Get_Video_Stream_Type(uint32_t encodeType);
    virtual uint8_t Get_Audio_Stream_Type(uint32_t encodeType);
    virtual uint32_t Correct_Timestamp(const FW_FRAME_INFO* frame);

    // Audio PES stream id and the flags byte after PES_packet_length.
    virtual uint8_t AudioStreamId() const { return 0xC0; }
    virtual uint8_t AudioPesFlags() const { return 0x84; }
    // Whether the packet-writing variant fills the frame record's times and media fields.
    virtual bool FillsFrameRecord() const { return true; }

    // The 5-byte PES time stamp form with the prefix nibble in the top bits.
    static void PutTimestamp(uint8_t* d, uint8_t prefix, uint64_t ts);
    // The 6-byte PCR field (33-bit base, 6 reserved bits, 9-bit extension).
    static void PutPcr(uint8_t* d, uint64_t base, uint32_t extension);
    static bool IsKeySubType(uint32_t sub) { return sub == 0 || sub == 18 || sub == 20; }
    static bool IsNonKeySubType(uint32_t sub) { return sub == 1 || sub == 2 || sub == 19; }
    // The step of a first frame of one kind against the other kind's clock.
    uint64_t StartClock(uint32_t timestamp, uint32_t otherLastTs, uint32_t otherCount, uint64_t otherPts);

    uint64_t pcr_clock = 0;
    uint64_t video_pts = 0;
    uint64_t video_dts = 0;
    uint64_t audio_pts = 0;
    uint8_t cc_video = 0;
    uint8_t cc_audio = 0;
    uint8_t cc_pat = 0;
    uint8_t cc_pmt = 0;
    uint16_t pid_video = 0x0012;
    uint16_t pid_audio = 0x0013;
    uint16_t pid_pmt = 0x0010;
    uint8_t pmt_version = 0;
    int32_t frame_rate = 0;
    uint8_t video_stream_type = 0;
    uint8_t audio_stream_type = 0;
    uint8_t pmt_video_type = 0;
    uint8_t pmt_audio_type = 0;
    uint32_t video_count = 0;
    uint32_t audio_count = 0;
    uint64_t audio_duration = 0;  // 90 kHz units, of the previous audio frame
    bool key_seen = false;
    uint32_t prev_seq = 0;
    uint32_t cur_seq = 0;
    uint64_t base_time_ms = 0;
    bool header_base = false;
    uint32_t last_video_ts = 0;
    uint32_t last_video_dts = 0;  // decoding time of the last video frame that had one, ms
    uint32_t last_audio_ts = 0;
    uint8_t rebase_state = 0;
    float video_carry = 0.0f;
};

}  // namespace FrameWrap
}  // namespace Tarvo
