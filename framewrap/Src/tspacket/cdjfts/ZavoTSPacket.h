// Transport stream packetizer whose clock reference travels in packets of its own PID:
// PAT and PMT before every audio frame and regularly before non-key video frames, a PCR
// packet behind every hundredth transport packet, PES packets without PCR.
#pragma once

#include "tspacket/ts/TSPackageBase.h"

namespace Tarvo {
namespace FrameWrap {

class CZavoTSPacket : public CTSPackageBase {
public:
    CZavoTSPacket();

    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

protected:
    int32_t Packet_Audio_Frame(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) override;
    int32_t Packet_NonKey_Video(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) override;
    int32_t Packet_TSPack_PAT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) override;
    int32_t Packet_TSPack_PMT(uint8_t* dest, int32_t destLen, const FW_FRAME_INFO* frame) override;
    bool PesCarriesPcr() const override { return false; }
    int32_t AfterTransportPacket(uint8_t* dest, int32_t destLen) override { return CountPacket(dest, destLen); }
    void Calc_Video_PTS(const FW_FRAME_INFO* frame) override;
    void Calc_Audio_PTS(const FW_FRAME_INFO* frame) override;
    bool FillsFrameRecord() const override { return false; }

    // One 188-byte packet carrying only the PCR, on its own PID.
    int32_t Packet_TSPack_PCR(uint8_t* dest, int32_t destLen);
    // Counts a packet just written; behind every hundredth one a PCR packet follows.
    // Returns the bytes of that PCR packet (0 or 188), or -1 when it does not fit.
    int32_t CountPacket(uint8_t* dest, int32_t destLen);

    uint16_t pid_pcr = 0x0023;
    uint8_t cc_pcr = 0;
    uint32_t packet_count = 0;
    uint64_t pcr_base = 0;
    uint64_t pcr_27mhz = 0;
    float pcr_accumulator = 0.0f;
};

}  // namespace FrameWrap
}  // namespace Tarvo
