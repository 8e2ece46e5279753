// Whole MPEG audio frames out of the payloads of a stream's audio records. A program
// stream's PES packets begin and end anywhere inside the frames: the bytes of a frame that
// runs past one record wait for the next. Bytes that belong to no frame (a damaged
// stretch, the tail of a frame whose start was lost) are passed over.
#pragma once

#include <cstdint>
#include <vector>

namespace Tarvo {
namespace FrameMorph {

class CMpegAudioFrames {
public:
    struct Frame {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t timestamp = 0;  // ms
    };

    // Adds one record's payload, whose first byte comes at `timestamp` (ms), when it starts a
    // frame.
    void Append(const uint8_t* data, uint32_t length, uint32_t timestamp);
    // The next whole frame, valid until the next call; false when none is complete yet.
    // At the end of the input (`end`), a frame needs no header behind it.
    bool Next(Frame& out, bool end = false);
    void Clear();

    // Bytes a frame may take at most (Layer I at 448 kbit/s and 8 kHz stays far below).
    static constexpr uint32_t kMaxWaiting = 64 * 1024;

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_head = 0;      // first byte not yet handed out or passed over
    // Time of the frame at m_head: whole ms in the records' 32-bit time base, wrapping as
    // their times do, and the part of a ms the frame durations added on top.
    uint32_t m_nextTs = 0;
    double m_nextTsFraction = 0;
    bool m_haveTs = false;
    std::vector<uint8_t> m_frame;
};

}  // namespace FrameMorph
}  // namespace Tarvo
