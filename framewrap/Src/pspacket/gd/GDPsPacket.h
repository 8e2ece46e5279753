// Program stream packetizer with a fixed 36-byte map, no system header, clocks that step
// by fixed amounts whatever the time stamps say, and PES packets padded to 4-byte multiples.
#pragma once

#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

class CGDPsPacket : public CPSPackaging {
public:
    CGDPsPacket();

protected:
    int32_t Packet_PS_MAP(const FW_FRAME_INFO* frame, CFWBuffer& out) override;
    int32_t Packet_System_Header(const FW_FRAME_INFO*, CFWBuffer&) override { return 0; }
    int32_t Packet_Video_PES(const uint8_t* data, uint32_t length, CFWBuffer& out, bool first) override;
    int32_t Packet_Audio_PES(const uint8_t* data, uint32_t length, CFWBuffer& out) override;
    void Calc_Video_PTS(const FW_FRAME_INFO* frame) override;
    void Calc_Audio_PTS(const FW_FRAME_INFO* frame) override;
    bool ThreeByteStartCodes() const override { return false; }
    const char* NoStartCodeText() const override { return "Cannot find prefix code while encode_type is h265(or h265)."; }
    bool PackStuffing() const override { return true; }

    // Writes a PES packet whose header is padded with 0xFF so the packet is a 4-byte multiple.
    int32_t PaddedPes(uint8_t streamId, bool withPts, int64_t pts, const uint8_t* data, uint32_t length,
                      CFWBuffer& out);
};

}  // namespace FrameWrap
}  // namespace Tarvo
