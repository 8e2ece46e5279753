// Formatting half of the program stream muxer: one pack per frame (pack header, then for
// key frames a system header and a program stream map, then the frame's PES packets),
// appended to the front's buffer. The variants choose stream types, map form and clocks.
#pragma once

#include <cstdint>
#include <span>

#include "framewrap/CapacityType.h"
#include "framewrap/FrameWrapAPI.h"
#include "tool/FWBuffer.h"

namespace Tarvo {
namespace FrameWrap {

// One codec's stream type in a variant's map.
struct PsStreamType {
    uint32_t encodeType;
    uint8_t streamType;
};

// What a variant carries: the codecs it accepts (audio only at `audioRate` where that is
// not 0), the capacity lists it reports (the C and the C++ numbering) and the stream type
// of each codec (0 for one not listed).
struct PsVariant {
    std::span<const uint32_t> video;
    std::span<const uint32_t> audio;
    uint32_t audioRate;
    std::span<const FW_CAPACITY_ENTRY> videoC;
    std::span<const FW_CAPACITY_ENTRY> audioC;
    std::span<const FW_CAPACITY_ENTRY> videoCPP;
    std::span<const FW_CAPACITY_ENTRY> audioCPP;
    std::span<const PsStreamType> videoTypes;
    std::span<const PsStreamType> audioTypes;
    const char* source;  // the capacity queries' log name
};

// The variants that differ from the standard one in their tables alone.
extern const PsVariant kStdsPs;   // the standard program stream
extern const PsVariant kZivuPs;   // private audio stream types; audio only at 8000 Hz
extern const PsVariant kRiriPs;   // the standard one with the G.711 audio codecs

class CPSPackaging {
public:
    // The 90 kHz clock values are written with their 33 bits.
    static constexpr int64_t kClockMask = (int64_t{1} << 33) - 1;
    // Most payload bytes of one video PES packet.
    static constexpr uint32_t kMaxVideoPayload = 61440;

    explicit CPSPackaging(const PsVariant& variant);
    virtual ~CPSPackaging();
    CPSPackaging(const CPSPackaging&) = delete;
    CPSPackaging& operator=(const CPSPackaging&) = delete;

    // Bytes appended to `out`, 0 for a video frame before the first key frame, or -1.
    virtual int32_t Packet_One_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info);
    virtual bool IsFrameSupported(const FW_FRAME_INFO* frame);
    virtual int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count);
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count);

protected:
    virtual int32_t Packet_Key_Video(const FW_FRAME_INFO* frame, CFWBuffer& out);
    virtual int32_t Packet_NonKey_Video(const FW_FRAME_INFO* frame, CFWBuffer& out);
    virtual int32_t Packet_Video_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info);
    virtual int32_t Packet_Audio_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info);
    virtual int32_t Packet_PS_Header(const FW_FRAME_INFO* frame, CFWBuffer& out, bool isVideo, bool withStuffing);
    virtual int32_t Packet_PS_MAP(const FW_FRAME_INFO* frame, CFWBuffer& out);
    virtual int32_t Packet_System_Header(const FW_FRAME_INFO* frame, CFWBuffer& out);
    virtual int32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CFWBuffer& out, bool first);
    virtual int32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CFWBuffer& out);
    virtual int32_t Generate_PES_From_Video_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out);
    virtual void Init_Parameter(const FW_FRAME_INFO* frame);
    virtual void Calc_Video_PTS(const FW_FRAME_INFO* frame);
    virtual void Calc_Audio_PTS(const FW_FRAME_INFO* frame);

    // The stream type of a codec in this variant, 0 when it has none.
    virtual uint8_t VideoStreamType(uint32_t encodeType) const;
    virtual uint8_t AudioStreamType(const FW_FRAME_INFO* frame) const;
    // Whether the PES cut recognises three-byte start codes besides four-byte ones.
    virtual bool ThreeByteStartCodes() const { return true; }
    virtual const char* NoStartCodeText() const { return "Cannot find prefix code while encode_type is h264(or h265)."; }
    // Pack header stuffing asked for by the variant.
    virtual bool PackStuffing() const { return false; }

    // The common parts the variants' frame operations end in.
    int32_t VideoCommon(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info);
    int32_t AudioCommon(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info);
    uint32_t Correct_Timestamp(const FW_FRAME_INFO* frame);
    // Appends bytes; false (and a log line) when the buffer cannot grow.
    static bool Append(CFWBuffer& out, const void* data, uint32_t length);
    static void PutTimestamp(uint8_t* d, uint8_t prefix, int64_t ts);
    // Advances the map version when the stream-type pair changed since the last map.
    void UpdateMapVersion(uint8_t modulo);
    static bool IsKeySubType(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }
    static bool IsNonKeySubType(uint32_t sub) { return sub == 1 || sub == 2 || sub == 19; }

    const PsVariant& variant;
    int64_t scr = 0;
    int64_t video_pts = 0;
    int64_t video_dts = 0;
    int64_t audio_pts = 0;
    uint32_t last_video_ts = 0;
    uint32_t last_video_dts = 0;  // decoding time of the last video frame that had one, ms
    uint32_t last_audio_ts = 0;
    int32_t frame_rate = 0;
    uint8_t video_stream_type = 0;
    uint8_t audio_stream_type = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t video_count = 0;
    uint32_t audio_count = 0;
    int64_t audio_duration = 0;  // 90 kHz units, of the previous audio frame
    bool key_seen = false;
    int64_t base_time_ms = 0;
    int64_t last_seq = 0;
    uint8_t rebase_state = 0;
    uint8_t map_version = 0;
    uint8_t map_video_type = 0;
    uint8_t map_audio_type = 0;
    uint8_t scratch[1024] = {};
};

}  // namespace FrameWrap
}  // namespace Tarvo
