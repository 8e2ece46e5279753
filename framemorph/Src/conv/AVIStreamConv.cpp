/*
 * Maps parser records to the packager's record and sends the packets that come back to a file
 * (type 13) or a callback (type 14). Open must run before StreamConv because it creates the
 * header. OnPacket stores a failed delivery as status 7, which StreamConv returns to its caller.
 */
#include "conv/AVIStreamConv.h"

namespace Tarvo {
namespace FrameMorph {

int CAVIStreamConv::Open(const char* path, const ConvCallbacks* cbs, int, int) {
    if (m_type == 13 && path) {
        if (!OpenPath(path)) return -1;
    } else if (m_type == 14 && cbs) {
        m_cbs.plain = cbs->plain;
        m_cbs.user = cbs->user;
    }
    FW_CreateHeader(m_handle, nullptr);
    return 0;
}

void CAVIStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO*) {
    if (m_type == 13) {
        // A raw callback takes precedence over the file; the packet is written only when CallRaw
        // declines it.
        if (CallRaw(info)) return;
        if (!WriteFile(info, true)) m_status = 7;
    } else if (!CallPlain(info)) {
        m_status = 7;
    }
}

int CAVIStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame) return m_status;
    if (frame->frametype == 2 && ChannelLocked(*frame)) return m_status;
    if (frame->frametype != 1 && frame->frametype != 2) return m_status;
    FW_FRAME_INFO record;
    MapCommonFields(*frame, record);
    if (frame->frametype == 2) InputAudioFrames(record);
    else Input(record);
    return m_status;
}

}  // namespace FrameMorph
}  // namespace Tarvo
