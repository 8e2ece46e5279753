/*
 * Prepares frames for ASF output, to a file as type 7 or to a callback as type 8. StreamConv
 * copies each frame into a record, passes video and some audio encodings on as they are, and
 * converts other supported audio to 16-bit mono PCM first.
 */
#include "conv/ASFStreamConv.h"

#include <new>

namespace Tarvo {
namespace FrameMorph {

int CASFStreamConv::Open(const char* path, const ConvCallbacks* cbs, int, int) {
    if (m_type == 7 && path) {
        if (!OpenPath(path)) return -1;
    } else if (m_type == 8 && cbs) {
        m_cbs.plain = cbs->plain;
        m_cbs.user = cbs->user;
    }
    OpenOutput();
    return 0;
}

void CASFStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO*) {
    if (m_type == 7) {
        // The file is written only when CallRaw has not taken the packet.
        if (!CallRaw(info)) WriteFile(info, false);
    } else {
        CallPlain(info);
    }
}

int CASFStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame) return 0;
    const FS_FRAME_INFO& in = *frame;
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    record.timestamp = static_cast<uint32_t>(in.timestamp);
    if (in.frametype == 1) {
        Input(record);
    } else if (in.frametype == 2) {
        if (ChannelLocked(in)) return 0;
        switch (in.encodetype) {
        case 14: case 16: case 22: case 26: case 31: case 33:
            record.bitrate = static_cast<uint32_t>(in.bitspersec);
            InputAudioFrames(record);
            break;
        default: {
            if (in.encodetype != 7 && in.encodetype != 10) {
                // The 16 kHz chain decodes linear PCM and G.711 only.
                TrackDropped(2, static_cast<uint32_t>(in.encodetype));
                return 0;
            }
            // One buffer of 1048576 bytes, allocated for the first frame that needs converting and
            // then reused.
            if (m_out.empty()) {
                try {
                    m_out.resize(1 << 20);
                } catch (const std::bad_alloc&) {
                    return 0;
                }
            }
            const int n = m_pcm16.Convert(in.encodetype, in.samplespersec, in.bitspersample, in.channels, in.framebody,
                                          in.framebodylen, m_out.data(), static_cast<int>(m_out.size()));
            if (n <= 0) return 0;
            // The record still describes the original audio, so size, encoding, rate and channels
            // must all be replaced to match the converted bytes. The pointer refers to m_out,
            // which the next converted frame overwrites.
            record.frame_pointer = m_out.data();
            record.frame_size = static_cast<uint32_t>(n);
            record.encode_type = 16;
            record.sample_rate = CAudioToPCM16::kOutRate;
            record.bits_per_sample = 16;
            record.channels = 1;
            record.timestamp = 0;
            Input(record);
        }
        }
    }
    // A failed write is reported as 7 to the caller that supplied the frame.
    return WriteFailed() ? 7 : 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
