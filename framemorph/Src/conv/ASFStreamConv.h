// ASF converter (output types 7 file, 8 stream); audio other than G.711, 16-bit PCM and
// AAC goes out as 16 kHz mono 16-bit PCM.
#pragma once

#include <vector>

#include "audio/AudioToPCM16.h"
#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

class CASFStreamConv : public CPackagedConv {
public:
    explicit CASFStreamConv(int type) : CPackagedConv(type, type == 7 ? 1 : 5, true, false) { m_holdAudio = true; }
    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;

    CAudioToPCM16 m_pcm16;
    std::vector<uint8_t> m_out;
};

}  // namespace FrameMorph
}  // namespace Tarvo
