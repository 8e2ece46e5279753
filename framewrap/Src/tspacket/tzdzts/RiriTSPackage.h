// Transport stream packetizer with the G.711 audio codecs beside the standard ones.
#pragma once

#include "tspacket/ts/TSPackageBase.h"

namespace Tarvo {
namespace FrameWrap {

class CRiriTSPackage : public CTSPackageBase {
public:
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;
};

}  // namespace FrameWrap
}  // namespace Tarvo
