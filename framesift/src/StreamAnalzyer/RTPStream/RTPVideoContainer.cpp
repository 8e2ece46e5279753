/*
 * Rebuilds pictures from RTP payloads. InputPacket appends NAL units with start codes, or MPEG-2
 * data without its 4-byte header, until CompleteVideoFrame is called at the marker; that one
 * parses the gathered bytes, computes a millisecond time and hands the record to the sink.
 * m_sliceSeen links the two: for H.264 it holds back a buffer that has no picture data yet.
 */
#include "StreamAnalzyer/RTPStream/RTPVideoContainer.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
}

void CRTPVideoContainer::InputPacket(const uint8_t* packet, int length, int)
{
    if (!ParseHeader(packet, length)) return;
    CFSBuffer* b = Buffer();
    if (!b) return;
    const uint8_t* p = packet + m_headerLength;
    const int n = m_payloadLength;
    const int t = m_encodeType;
    if (t == 2 || t == 4 || t == 8) {
        const int type = p[0] & 0x1F;
        if (type == 1 || type == 5) {
            m_sliceSeen = true;
            b->Append(kStartCode, 4);
            b->Append(p, n);
        } else if (type == 28) {
            if (n < 2) return;
            if (p[1] & 0x80) {
                // The first fragment carries the NAL header in two parts, flags in p[0] and type
                // in p[1]: 0x7C and 0x85 give 0x65. Later fragments add only their payload.
                const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
                const int inner = p[1] & 0x1F;
                if (inner == 1 || inner == 5) m_sliceSeen = true;
                b->Append(kStartCode, 4);
                b->Append(&header, 1);
            }
            if (n > 2) b->Append(p + 2, n - 2);
        } else {
            b->Append(kStartCode, 4);
            b->Append(p, n);
        }
    } else if (t == 9) {
        if (n > 4) b->Append(p + 4, n - 4);
    } else if (t == 12) {
        if (n < 2) return;
        const int type = (p[0] >> 1) & 0x3F;
        if (type <= 47) {
            b->Append(kStartCode, 4);
            b->Append(p, n);
        } else if (type == 49) {
            if (n <= 3) return;
            if (p[2] & 0x80) {
                // In H.265 the type sits in bits 1 to 6 of the first header byte: p[0] = 0x62 and
                // p[2] = 0x93 give 0x26.
                const uint8_t header[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((p[2] & 0x3F) << 1)), p[1]};
                b->Append(kStartCode, 4);
                b->Append(header, 2);
            }
            b->Append(p + 3, n - 3);
        }
    }
}

bool CRTPVideoContainer::CompleteVideoFrame()
{
    if (!m_frame) return false;
    if (!m_parser) {
        m_parser = CreateESParser(m_encodeType);
        if (!m_parser) return false;
    }
    const int t = m_encodeType;
    // Parameter sets that arrive with a marker of their own stay in the buffer and go out with the
    // next slice.
    if ((t == 2 || t == 4 || t == 8) && !m_sliceSeen) return false;
    ++m_completed;
    if (discard && m_lost) {
        m_lost = false;
        DropFrame();
        m_newFrame = true;
        m_sliceSeen = false;
        return false;
    }
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_VIDEO;
    r.streamtype = 20;
    r.framedata = r.framebody = m_frame->Data();
    r.framedatalen = r.framebodylen = m_frame->Size();
    m_parser->ParseFrameInfo(r.framebody, r.framebodylen, &r);
    r.framesubtype = m_parser->GetFrameType(r.framebody, r.framebodylen);
    r.encodetype = m_parser->GetEncodeType();
    r.macurchannel = static_cast<uint8_t>(channelId);
    r.frameseq = m_completed;
    r.deinterlace = r.deinterlace == 0 ? 2 : 0;
    if (m_deliveredCount == 0) {
        m_outputTimestamp = 0;
    } else {
        // The signed difference survives a wrap of the RTP clock and may be negative. AddTicks
        // carries the rest: steps of 3000 ticks give 33, 33 and 34 ms.
        const int32_t diff = static_cast<int32_t>(m_timestamp - m_lastRtpTimestamp);
        uint32_t next = static_cast<uint32_t>(static_cast<int64_t>(m_outputTimestamp) + AddTicks(diff, 90000));
        const int gap = m_completed - m_lastDeliveredCounter;
        // A time that runs back, as with reordered pictures, stands if at most one picture was
        // discarded since the last delivery; after more, it is held to 1 ms below the last.
        if (next < m_outputTimestamp && !((gap == 1 || gap == 2) && diff - 1 <= 900000)) next = m_outputTimestamp - 1;
        m_outputTimestamp = next;
    }
    r.timestamp = static_cast<int32_t>(m_outputTimestamp);
    r.rate = static_cast<int32_t>(m_rate.Update(&r));
    if (r.rate <= 0) r.rate = frameRate;
    if (r.rate <= 0) r.rate = 25;
    RetireFrame();
    if (m_sink) m_sink->OnFrame(&r, nullptr);
    ++m_deliveredCount;
    m_lastRtpTimestamp = m_timestamp;
    m_lastDeliveredCounter = m_completed;
    m_sliceSeen = false;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
