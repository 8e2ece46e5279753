// RTP converter (output type 2): every packet goes to the engine's data callback.
#pragma once

#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

class CRtpStreamConv : public CPackagedConv {
public:
    explicit CRtpStreamConv(int type) : CPackagedConv(type, 9, false, false) {}
    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
};

}  // namespace FrameMorph
}  // namespace Tarvo
