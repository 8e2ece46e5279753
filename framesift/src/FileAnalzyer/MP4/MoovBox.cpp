/*
 * Parses the movie box, then hands out its samples one at a time, merged from at most one video
 * and one audio track. Init comes first: it reads the movie header, whose track limit and time
 * scale ParseTracks needs to build the track objects. GetNextFrame asks the track that is earlier
 * in decode time and appends the frame's type and sequence number to m_order. GetFrameByIndex
 * looks a position up in that list, so it knows only frames already delivered.
 */
#include "FileAnalzyer/MP4/MoovBox.h"

#include <cstring>

#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "Tools/FSLog.h"
#include "Tools/FSError.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\MP4\\MoovBox";
}

// A result above 0 means the boxes were readable, not that a track was kept; without tracks
// GetNextFrame returns FS_ERR_PARAM.
int64_t CMoovBox::Init(const uint8_t* b, int64_t size, int64_t fileLength)
{
    if (!b || size < 8) {
        FS_LOG(FS_LOG_WARN, kSource, "Moov has no enough data! ");
        return 0;
    }
    if (std::memcmp(b + 4, "moov", 4) != 0) {
        FS_LOG(FS_LOG_WARN, kSource, "moov box has a error tag! %x", BE32(b + 4));
        return 0;
    }
    const int64_t mvhd = FindMP4BoxFrom("mvhd", b, size, 8);
    if (mvhd < 0) {
        FS_LOG(FS_LOG_WARN, kSource, "No mvhd Box! ");
        return 0;
    }
    const int64_t used = ParseMvhd(b + mvhd, size - mvhd);
    // ParseMvhd returns all the bytes it was given when the box's own size is unusable, so such a
    // header reaches `size` and is refused here, as is one with nothing behind it.
    if (used <= 0 || mvhd + used >= size) {
        FS_LOG(FS_LOG_WARN, kSource, "moov box has a error tag! mvhd out memory.");
        return 0;
    }
    const int64_t trak = FindMP4BoxFrom("trak", b, size, mvhd + used);
    if (trak < 0) {
        FS_LOG(FS_LOG_WARN, kSource, "No track Box! ");
        return 0;
    }
    if (trak >= size) {
        FS_LOG(FS_LOG_WARN, kSource, "moov box has a error tag! no track data.");
        return 0;
    }
    return ParseTracks(b, size, trak, fileLength);
}

int64_t CMoovBox::ParseMvhd(const uint8_t* b, int64_t n)
{
    if (n < 108) {
        FS_LOG(FS_LOG_WARN, kSource, "Mvhd has no enough data! ");
        return 0;
    }
    m_creationTime = BE32(b + 12);
    m_timeScale = BE32(b + 20);
    m_duration = BE32(b + 24);
    // The next track ID minus one caps the tracks examined: 3 allows two, while 0 gives -1 and
    // ParseTracks examines none.
    m_trackLimit = static_cast<int64_t>(BE32(b + 104)) - 1;
    const int64_t size = BE32(b);
    return size >= 8 && size <= n ? size : n;
}

int64_t CMoovBox::ParseTracks(const uint8_t* b, int64_t n, int64_t pos, int64_t fileLength)
{
    int64_t examined = 0;
    int64_t kept = 0;
    while (examined < m_trackLimit) {
        const int64_t trak = FindMP4BoxFrom("trak", b, n, pos);
        if (trak < 0) break;
        ++examined;
        std::unique_ptr<CTrackBox> track(new (std::nothrow) CTrackBox);
        if (!track) break;
        track->SetMovieTimeScale(m_timeScale);
        const int64_t used = track->Parse(b + trak, n - trak, fileLength);
        const int type = track->TrackType();
        // The first readable track of a type is kept. Its samples are counted before the move,
        // because `track` is empty afterwards.
        if (used > 0 && type == 0 && !m_video) {
            m_sampleTotal += track->FrameCount();
            m_video = std::move(track);
            ++kept;
        } else if (used > 0 && type == 1 && !m_audio) {
            m_sampleTotal += track->FrameCount();
            m_audio = std::move(track);
            ++kept;
        } else {
            FS_LOG(FS_LOG_WARN, kSource, "trackType %d repeated!", type);
        }
        // A track that failed to parse is passed by its 8-byte box header, so that the search does
        // not find the same box again.
        pos = trak + (used > 0 ? used : 8);
        if (pos >= n) break;
    }
    m_trackLimit = kept;
    return pos;
}

int64_t CMoovBox::LargestFrame() const
{
    int64_t v = m_video ? m_video->LargestFrame() : 0;
    const int64_t a = m_audio ? m_audio->LargestFrame() : 0;
    return v > a ? v : a;
}

int CMoovBox::GetNextFrame(FS_FRAME_RECORD* r, FS_INDEX_INFO* index)
{
    if (m_order.capacity() == 0) {
        try {
            m_order.reserve(static_cast<size_t>(m_sampleTotal));
        } catch (...) {
            return FS_ERR_NO_MEMORY;
        }
    }
    CTrackBox* first = m_video ? m_video.get() : m_audio.get();
    CTrackBox* second = nullptr;
    if (m_video && m_audio) {
        if (m_video->DecodeTimeMs() > m_audio->DecodeTimeMs()) {
            first = m_audio.get();
            second = m_video.get();
        } else {
            second = m_audio.get();
        }
    }
    if (!first) return FS_ERR_PARAM;
    int got = first->GetCurFrame(r, index);
    // If the earlier track yields nothing the other is tried, on cleared records so that nothing
    // of the failed call remains.
    if (got != 0 && second) {
        std::memset(r, 0, sizeof *r);
        std::memset(index, 0, sizeof *index);
        got = second->GetCurFrame(r, index);
    }
    if (got != 0) return FS_ERR_PARAM;
    if (r->frametype == 0) {
        r->valid = 6;
        return FS_ERR_PARAM;
    }
    try {
        // Frames refused above take no entry, which keeps the list index equal to the delivery
        // position.
        m_order.push_back({static_cast<int8_t>(r->frametype), r->frameseq});
    } catch (...) {
        return FS_ERR_NO_MEMORY;
    }
    // The timestamp is in milliseconds and only whole seconds count: 2999 adds 2 to the creation
    // time.
    const FSDateTime t = Mp4TimeToDateTime(static_cast<uint64_t>(r->timestamp / 1000) + m_creationTime);
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    return FS_OK;
}

int CMoovBox::GetFrameByIndex(int64_t position, FS_FRAME_RECORD* r, FS_INDEX_INFO* index) const
{
    if (position < 0 || position >= static_cast<int64_t>(m_order.size())) {
        FS_LOG(FS_LOG_WARN, kSource, "Index Invailed %d ", static_cast<int>(position));
        return -1;
    }
    const Order& o = m_order[static_cast<size_t>(position)];
    const CTrackBox* t = o.type == 1 ? m_video.get() : o.type == 2 ? m_audio.get() : nullptr;
    if (!t) {
        FS_LOG(FS_LOG_WARN, kSource, "FrameType Invailed %d ", o.type);
        return -1;
    }
    return t->GetFrameByIndex(o.seq, r, index);
}

} // namespace FrameSift
} // namespace Tarvo
