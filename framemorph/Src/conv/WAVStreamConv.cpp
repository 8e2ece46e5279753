/*
 * Turns audio frames into WAV output. Open must come first, as it prepares the target and starts
 * the header; StreamConv then filters and maps frames for the packager.
 */
#include "conv/WAVStreamConv.h"

namespace Tarvo {
namespace FrameMorph {

int CWAVStreamConv::Open(const char* path, const ConvCallbacks*, int, int) {
    if (path && m_type == 20 && !OpenPath(path)) return -1;
    FW_CreateHeader(m_handle, nullptr);
    return 0;
}

void CWAVStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO*) {
    if (m_type != 20) return;
    // The file is written only when CallRaw reports that it did not take the packet.
    if (!CallRaw(info)) WriteFile(info, false);
}

int CWAVStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame || frame->frametype != 2) return 0;
    if (ChannelLocked(*frame)) return 0;
    switch (frame->encodetype) {
    case 7: case 10: case 14: case 16: case 22: case 26: break;
    default:
        TrackDropped(2, static_cast<uint32_t>(frame->encodetype));
        return 2;
    }
    FW_FRAME_INFO record;
    MapCommonFields(*frame, record);
    int r = InputAudioFrames(record);
    // A failed write replaces the packager's result with 7.
    return WriteFailed() ? 7 : r;
}

}  // namespace FrameMorph
}  // namespace Tarvo
