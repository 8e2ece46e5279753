// FLV converter (output types 6 file, 9 stream); PCM and G.711 audio is re-encoded to AAC.
#pragma once

#include "audio/AudioToAAC.h"
#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

class CFLVStreamConv : public CPackagedConv {
public:
    explicit CFLVStreamConv(int type) : CPackagedConv(type, type == 6 ? 4 : 8, true, false) { m_holdAudio = true; }
    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;
    int Drain() override;

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
    void SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n);

    CAudioToAAC m_aac;
    FS_FRAME_INFO m_lastAudio{};
};

}  // namespace FrameMorph
}  // namespace Tarvo
