// The playback library's own transport stream packetizer: the G.711 codecs beside the
// standard ones, and audio carried as private stream 1 without the alignment flag.
#pragma once

#include "tspacket/ts/TSPackageBase.h"

namespace Tarvo {
namespace FrameWrap {

class CKlTSPackage : public CTSPackageBase {
public:
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

protected:
    uint8_t AudioStreamId() const override { return 0xBD; }
    uint8_t AudioPesFlags() const override { return 0x80; }
};

}  // namespace FrameWrap
}  // namespace Tarvo
