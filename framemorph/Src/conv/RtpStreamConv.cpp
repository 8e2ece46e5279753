/*
 * Turns video and audio records into RTP packets and hands them to the plain callback, creating no
 * header. Open ignores path and mode.
 */
#include "conv/RtpStreamConv.h"

namespace Tarvo {
namespace FrameMorph {

int CRtpStreamConv::Open(const char*, const ConvCallbacks* callbacks, int, int) {
    if (callbacks) {
        m_cbs.plain = callbacks->plain;
        m_cbs.user = callbacks->user;
    }
    return 0;
}

void CRtpStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO*) { CallPlain(info); }

int CRtpStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame || (frame->frametype != 1 && frame->frametype != 2)) return 0;
    FW_FRAME_INFO record;
    MapCommonFields(*frame, record);
    record.timestamp = static_cast<uint32_t>(frame->timestamp);
    // The packager's result is dropped; StreamConv returns 0 in every case.
    Input(record);
    return 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
