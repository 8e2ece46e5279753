#include "conv/MpegAudioFrames.h"

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"

#include <cmath>

namespace Tarvo {
namespace FrameMorph {

namespace {
uint32_t headerAt(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
}  // namespace

void CMpegAudioFrames::Append(const uint8_t* data, uint32_t length, uint32_t timestamp) {
    if (!data || length == 0) return;
    // Drop what was handed out or passed over before growing the buffer.
    if (m_head > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + m_head);
        m_head = 0;
    }
    // A record that starts a frame brings its own time; one that continues a frame keeps
    // the time counted on from the frames before.
    if (m_bytes.empty() || !m_haveTs) {
        m_nextTs = timestamp;
        m_nextTsFraction = 0;
        m_haveTs = true;
    }
    m_bytes.insert(m_bytes.end(), data, data + length);
    // Bytes in which no frame was found for too long are not kept.
    if (m_bytes.size() > kMaxWaiting) {
        m_bytes.erase(m_bytes.begin(), m_bytes.end() - kMaxWaiting);
        m_nextTs = timestamp;
        m_nextTsFraction = 0;
    }
}

bool CMpegAudioFrames::Next(Frame& out, bool end) {
    using FrameSift::MPEGAudioFrame;
    const uint32_t size = static_cast<uint32_t>(m_bytes.size());
    while (m_head + 4 <= size) {
        const uint8_t* p = m_bytes.data() + m_head;
        MPEGAudioFrame f;
        const uint32_t used = FrameSift::ParseMPEGAudioHeader(p, size - m_head, &f);
        if (f.error != 0) {
            // No whole frame yet: keep the bytes from the last header on (its frame may
            // complete with the next record), drop the rest.
            uint32_t keep = size;
            for (uint32_t o = m_head; o + 4 <= size; ++o)
                if (FrameSift::MPEGAudioFrameLength(headerAt(m_bytes.data() + o), nullptr) != 0) {
                    keep = o;
                    break;
                }
            m_head = keep;
            return false;
        }
        const uint32_t start = static_cast<uint32_t>(f.frame - m_bytes.data());
        const uint32_t after = m_head + used;
        // A frame counts when a header of its kind follows it (or the input ends with it):
        // frame bytes that look like a header are passed over.
        if (after + 4 > size && !end) {
            m_head = start;
            return false;
        }
        bool take = after == size;
        if (after + 4 <= size) {
            MPEGAudioFrame g;
            take = FrameSift::MPEGAudioFrameLength(headerAt(m_bytes.data() + after), &g) != 0 &&
                   g.sampleRate == f.sampleRate && g.channels == f.channels && g.layer == f.layer;
        }
        if (!take) {
            m_head = start + 1;
            continue;
        }
        m_frame.assign(m_bytes.begin() + start, m_bytes.begin() + after);
        out.data = m_frame.data();
        out.length = static_cast<uint32_t>(m_frame.size());
        out.timestamp = m_nextTs;
        // The whole ms move the clock on, wrapping past 2^32 as the records' times do; the
        // rest waits for the next frame.
        m_nextTsFraction += f.duration > 0 ? f.duration : 0;
        const double whole = std::floor(m_nextTsFraction);
        m_nextTs += static_cast<uint32_t>(whole);
        m_nextTsFraction -= whole;
        m_head = after;
        return true;
    }
    return false;
}

void CMpegAudioFrames::Clear() {
    m_bytes.clear();
    m_head = 0;
    m_haveTs = false;
}

}  // namespace FrameMorph
}  // namespace Tarvo
