// WAV converter (output type 20): audio only.
#pragma once

#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

// Fixes the base constructor's arguments for this output and overrides opening, frame input and
// packet output; finishing, draining and parameters stay as CPackagedConv has them.
class CWAVStreamConv : public CPackagedConv {
public:
    explicit CWAVStreamConv(int type) : CPackagedConv(type, 16, false, false) {}
    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
};

}  // namespace FrameMorph
}  // namespace Tarvo
