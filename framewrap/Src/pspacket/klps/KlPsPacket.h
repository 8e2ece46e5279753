// The maker's program stream packetizer: every map entry carries a "KLES" descriptor with
// the picture or sound parameters and the local date-time, and non-key frames repeat the
// system header and map whenever that date-time changes.
#pragma once

#include "framesift/KLESDescriptor.h"
#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

class CKlPsPacket : public CPSPackaging {
public:
    CKlPsPacket();

protected:
    int32_t Packet_Video_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) override;
    int32_t Packet_Audio_Frame(const FW_FRAME_INFO* frame, CFWBuffer& out, FW_PACKET_FRAME_INFO* info) override;
    int32_t Packet_NonKey_Video(const FW_FRAME_INFO* frame, CFWBuffer& out) override;
    int32_t Packet_PS_MAP(const FW_FRAME_INFO* frame, CFWBuffer& out) override;

    uint8_t video_descriptor[KLES::kDescriptorLength] = {};
    uint8_t audio_descriptor[KLES::kDescriptorLength] = {};
    int64_t creation_time = 0;
    int64_t media_time = 0;
    uint32_t last_nonkey_word = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
