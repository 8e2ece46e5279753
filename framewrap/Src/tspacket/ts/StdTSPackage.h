// The standard transport stream packetizer (H.264, H.265, MPEG-4, MPEG-2 video; AAC and
// MPEG audio).
#pragma once

#include "tspacket/ts/TSPackageBase.h"

namespace Tarvo {
namespace FrameWrap {

class CStdTSPackage : public CTSPackageBase {
public:
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;
};

}  // namespace FrameWrap
}  // namespace Tarvo
