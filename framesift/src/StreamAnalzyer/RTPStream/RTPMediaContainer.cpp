/*
 * Checks and splits the RTP header, then supplies the buffer in which payload is gathered. A
 * rejected packet also discards the frame in progress, so nothing is built across it; an accepted
 * one leaves its lengths, timestamp and sequence number in members for the derived containers.
 */
#include "StreamAnalzyer/RTPStream/RTPMediaContainer.h"

#include <new>

namespace Tarvo {
namespace FrameSift {

bool CRTPMediaContainer::ParseHeader(const uint8_t* p, int length)
{
    if (!p || length < 12 || (p[0] >> 6) != 2) {
        DropFrame();
        return false;
    }
    m_extensionLength = 0;
    if (p[0] & 0x10) {
        if (length < 16) {
            DropFrame();
            return false;
        }
        m_extensionLength = 4 + 4 * ((p[14] << 8) | p[15]);
    }
    m_padding = (p[0] & 0x20) ? p[length - 1] : 0;
    m_headerLength = 12 + 4 * (p[0] & 0x0F) + m_extensionLength;
    m_payloadLength = length - m_padding - m_headerLength;
    if (m_payloadLength <= 0) {
        DropFrame();
        return false;
    }
    m_firstWord = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    m_previousSequence = m_sequence;
    m_timestamp = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    m_ssrc = (static_cast<uint32_t>(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11];
    m_sequence = static_cast<uint16_t>((p[2] << 8) | p[3]);
    // The 16-bit cast lets 65535 be followed by 0. A repeated or late packet counts as a loss as
    // well; 0 stands for no previous packet.
    if (discard && m_previousSequence != 0 && static_cast<uint16_t>(m_sequence - m_previousSequence) != 1)
        m_lost = true;
    return true;
}

CFSBuffer* CRTPMediaContainer::Buffer()
{
    if (m_newFrame || !m_frame) {
        m_frame.reset(new (std::nothrow) CFSBuffer);
        if (m_frame && m_frame->Init(4096) != 0) m_frame.reset();
        m_newFrame = false;
    }
    if (m_frame && m_frame->Size() > kMaxFrame) m_frame->Clear();
    return m_frame.get();
}

} // namespace FrameSift
} // namespace Tarvo
