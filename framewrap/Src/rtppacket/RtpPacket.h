// RTP packetizer: video and audio frames become RTP packets of two streams (own SSRC,
// sequence number, clock and payload type), each packet optionally behind a caller-given
// prefix and a 2-byte length. H.264 and H.265 as single NAL unit packets or fragments,
// JPEG after RFC 2435, AAC with an AU header, MPEG audio with its 4-byte header, all
// else as raw payload.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CRtpPacket : public CPackage, public IRtpParamAccess {
public:
    static constexpr uint32_t kOutputSize = 3 * 1024 * 1024;
    static constexpr uint32_t kDefaultPacketLength = 1000;

    CRtpPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CRtpPacket() override;

    int32_t Prepare() override { return FW_OK; }
    int32_t Release() override { return FW_OK; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t) override { return info ? FW_OK : FW_ERR_ARGUMENT; }
    int32_t WriteTailer(int32_t first, int32_t) override { return first ? FW_OK : FW_ERR_ARGUMENT; }
    int32_t InputData(FW_FRAME_INFO* frame, CPacket& out) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t SetExtensionData(const void* data, int32_t length) override;
    int32_t GetExtensionData(const void** data, int32_t* length) override;
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

    void ApplyRtpParam(const FW_RTP_PARAM& in) override;
    void ReadRtpParam(FW_RTP_PARAM& out) override;
    void SetAudioSample(uint32_t rate);

private:
    struct Stream {
        uint16_t* seq;
        uint32_t timestamp;
        uint32_t ssrc;
        uint32_t payload_type;
        const std::vector<uint8_t>* prefix;
    };

    // Packs into [dest, dest + room); the sizes of the units go to m_units.
    int32_t Pack(FW_FRAME_INFO* frame, uint8_t* dest, uint32_t room, bool swapPcm);
    int32_t PackVideo(FW_FRAME_INFO* frame, bool swapPcm);
    int32_t PackAudio(FW_FRAME_INFO* frame, bool swapPcm);
    void Deliver();
    Stream StreamOf(uint32_t encodeType);
    uint32_t HeaderLength() const;
    // Writes the RTP header at p; returns its length.
    uint32_t WriteHeaderAt(uint8_t* p, const Stream& s, bool marker);
    // Opens a unit: prefix and (when asked) the 2-byte length placeholder; returns where
    // the RTP packet begins, or null when the output has no room for `rtpBytes` more.
    uint8_t* BeginUnit(const Stream& s, bool lengthField, uint32_t rtpBytes);
    void EndUnit(uint8_t* rtp, uint32_t rtpBytes, bool lengthField);
    // Largest RTP packet of a unit (header included).
    uint32_t MaxRtp(const Stream& s, bool lengthField) const;

    int32_t EncodeGeneric(FW_FRAME_INFO* frame, const Stream& s, bool swapPcm);
    int32_t EncodeH264(FW_FRAME_INFO* frame, const Stream& s);
    int32_t EncodeH265(FW_FRAME_INFO* frame, const Stream& s);
    int32_t EncodeJpeg(FW_FRAME_INFO* frame, const Stream& s);
    // Sends data as consecutive packets, each behind `head` (copied in front of every
    // packet's share); the marker goes on the last when `markLast`.
    int32_t SendFragments(const Stream& s, bool lengthField, const uint8_t* head, uint32_t headLen,
                          const uint8_t* data, uint32_t length, bool markLast, bool swapPcm,
                          uint8_t firstFlag = 0, uint8_t lastFlag = 0, int flagByte = -1);
    void FindStartCodes(const uint8_t* data, uint32_t length);

    uint8_t* m_output = nullptr;  // output of the current frame
    uint8_t* m_own = nullptr;
    uint32_t m_room = 0;
    uint32_t m_total = 0;
    uint16_t m_videoSeq = 0;
    uint16_t m_audioSeq = 0;
    uint32_t m_videoTs = 0;
    uint32_t m_audioTs = 0;
    uint32_t m_videoSsrc;
    int32_t m_frameRate = 25;
    uint32_t m_audioSsrc;
    uint32_t m_audioRate = 0;
    uint32_t m_granularity = 0;
    uint32_t m_initVideoTs = 0;
    uint32_t m_initAudioTs = 0;
    uint32_t m_videoCount = 0;
    uint32_t m_audioCount = 0;
    double m_prevAudioDuration = 0;
    double m_audioCarry = 0;
    double m_videoCarry = 0;
    uint32_t m_lastVideoTs = 0;
    uint32_t m_lastAudioTs = 0;
    uint32_t m_videoPt = 0;
    uint32_t m_outputMode = 0;
    uint32_t m_audioPt = 0;
    std::vector<uint32_t> m_startCodes;
    std::vector<uint8_t> m_extension;
    bool m_hasExtension = false;
    uint32_t m_maxPacket = 0;
    std::vector<uint8_t> m_videoPrefix;
    std::vector<uint8_t> m_audioPrefix;
    std::vector<uint32_t> m_units;
};

}  // namespace FrameWrap
}  // namespace Tarvo
