// The standard program stream packetizer.
#pragma once

#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

// Replaces the codec, capacity and stream type queries of CPSPackaging; packing, clocks and the
// wait for a first key frame stay in the base, so an object holds one stream's state.
class CStdsPsPacket : public CPSPackaging {
public:
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

protected:
    uint8_t VideoStreamType(uint32_t encodeType) const override;
    uint8_t AudioStreamType(const FW_FRAME_INFO* frame) const override;
};

}  // namespace FrameWrap
}  // namespace Tarvo
