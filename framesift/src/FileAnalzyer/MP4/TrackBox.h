// One `trak` box of an MP4 file: its headers, its sample table, the iteration over its
// samples in decode order, and the stored record of every sample handed out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/MP4/StcoBox.h"
#include "FileAnalzyer/MP4/StscBox.h"
#include "FileAnalzyer/MP4/StsdBox.h"
#include "FileAnalzyer/MP4/StssBox.h"
#include "FileAnalzyer/MP4/StszBox.h"
#include "FileAnalzyer/MP4/SttsBox.h"

namespace Tarvo {
namespace FrameSift {

class CTrackBox {
public:
    // Parses the `trak` box; the offset reached, 0 on failure. A track that claims more
    // samples than `fileLength` bytes can hold is refused.
    int64_t Parse(const uint8_t* bytes, int64_t size, int64_t fileLength);
    // The movie header's clock, which times the edit list's empty edits; set before Parse.
    void SetMovieTimeScale(uint32_t scale) { m_movieTimeScale = scale; }
    // The next sample into the records; -1 when the track has no more (or cannot say).
    int GetCurFrame(FS_FRAME_RECORD* r, FS_INDEX_INFO* index);
    // The stored record of a 1-based sample number.
    int GetFrameByIndex(int64_t number, FS_FRAME_RECORD* r, FS_INDEX_INFO* index) const;

    int TrackType() const { return m_trackType; }
    int64_t FrameCount() const { return m_frameCount; }
    uint64_t DecodeTime() const { return m_decodeTime; }
    uint32_t TimeScale() const { return m_timeScale; }
    int EncodeType() const { return m_encodeType; }
    const CStsdBox* Description() const { return m_stsd.get(); }
    // Largest sample, with the codec header a key frame may get.
    int64_t LargestFrame() const;
    int64_t DecodeTimeMs() const { return m_timeScale ? static_cast<int64_t>(m_decodeTime * 1000 / m_timeScale) : 0; }

private:
    struct Sample {
        int32_t subtype = 0;
        int32_t rate = 0;
        int64_t offset = -1;
        uint32_t size = 0;  // top bit: key frame
        int32_t timestamp = 0;  // presentation time (ms)
        int32_t dts = 0;        // decoding time (ms)
        int32_t date[6] = {};
    };
    int64_t ParseTkhd(const uint8_t* b, int64_t n);
    void ParseEdts(const uint8_t* trak, int64_t size);
    void ParseElst(const uint8_t* b, int64_t n);
    // Milliseconds of a media time, moved by the edit list's start (truncated, clamped to 32 bits).
    int32_t Milliseconds(int64_t mediaTime) const;
    bool ParseMdia(const uint8_t* b, int64_t n);
    bool ParseStbl(const uint8_t* b, int64_t n);
    bool Finish();
    void DropTables();
    int RateOf(int64_t first, int64_t count) const;

    int64_t m_fileLength = 0;
    uint32_t m_movieTimeScale = 0;
    bool m_hasEdit = false;
    uint64_t m_editEmpty = 0;     // empty edits before the first with media (movie clock)
    int64_t m_editMediaTime = 0;  // media time where the presentation begins
    int64_t m_shift = 0;          // added to every media time (media clock)
    int64_t m_counter = 1;
    uint64_t m_decodeTime = 0;
    uint32_t m_timeScale = 0;
    uint32_t m_creationTime = 0;
    uint32_t m_duration = 0;
    int m_trackType = -1;
    int64_t m_chunkCursor = -1;
    int64_t m_takenInChunk = 0;
    int64_t m_samplesInChunk = 0;
    int64_t m_frameCount = 0;
    int64_t m_nextSync = -1;
    std::vector<Sample> m_samples;
    std::unique_ptr<CStsdBox> m_stsd;
    std::unique_ptr<CStcoBox> m_stco;
    std::unique_ptr<CSttsBox> m_stts;
    std::unique_ptr<CSttsBox> m_ctts;  // composition offsets: the same layout as `stts`
    std::unique_ptr<CStssBox> m_stss;
    std::unique_ptr<CStszBox> m_stsz;
    std::unique_ptr<CStscBox> m_stsc;
    int m_encodeType = 0;
    // One frame per chunk: MPEG-2 video, and sound stored as fixed-size sample frames (PCM,
    // G.711), whose single samples are a few bytes each.
    bool m_perChunk = false;
    int m_rate = 25;
    double m_rotation = 0;
    uint32_t m_largest = 0;
};

} // namespace FrameSift
} // namespace Tarvo
