// The movie box of an MP4 file: its header, at most one video and one audio track, and the
// order in which their samples are delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/MP4/TrackBox.h"

namespace Tarvo {
namespace FrameSift {

class CMoovBox {
public:
    // Parses the whole `moov` box; the offset reached, 0 on failure.
    int64_t Init(const uint8_t* bytes, int64_t size, int64_t fileLength);
    // The next sample in delivery order (decode time; video first at equal times); 0, 6
    // when no track has one, 13 out of memory.
    int GetNextFrame(FS_FRAME_RECORD* r, FS_INDEX_INFO* index);
    // The record of the frame at a 0-based delivery position; -1 when there is none.
    int GetFrameByIndex(int64_t position, FS_FRAME_RECORD* r, FS_INDEX_INFO* index) const;

    int64_t SampleTotal() const { return m_sampleTotal; }
    int64_t Delivered() const { return static_cast<int64_t>(m_order.size()); }
    uint32_t CreationTime() const { return m_creationTime; }
    uint32_t Duration() const { return m_timeScale ? m_duration / m_timeScale : 0; }
    CTrackBox* Video() const { return m_video.get(); }
    CTrackBox* Audio() const { return m_audio.get(); }
    int64_t LargestFrame() const;

private:
    int64_t ParseMvhd(const uint8_t* b, int64_t n);
    int64_t ParseTracks(const uint8_t* b, int64_t n, int64_t from, int64_t fileLength);

    uint32_t m_creationTime = 0;
    uint32_t m_timeScale = 0;
    uint32_t m_duration = 0;
    int64_t m_trackLimit = 0;
    int64_t m_sampleTotal = 0;
    std::unique_ptr<CTrackBox> m_video;
    std::unique_ptr<CTrackBox> m_audio;
    struct Order {
        int8_t type;
        int32_t seq;
    };
    std::vector<Order> m_order;
};

} // namespace FrameSift
} // namespace Tarvo
