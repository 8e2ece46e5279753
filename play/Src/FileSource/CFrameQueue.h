// The frame index of one file: compact records in file order, a map from absolute time to
// key frames, frame count and play time, and a read cursor that walks forward, or backward
// group by group. Every operation takes the queue's lock.
#pragma once

#include "Common/FrameTypes.h"
#include "Common/SFFrameInfo.h"
#include "FileSource/IFileSeek.h"
#include "SF_Platform/CSFMutex.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace klplay {

class CFrameQueue {
public:
    enum SeekType { kByFrameNum = 1, kByPlayTime = 2, kByAbsTime = 3, kByFileOffset = 4 };

    explicit CFrameQueue(IFileSeek* seek = nullptr) : m_pSeek(seek) {}

    static bool IsKeyFrame(uint8_t type, uint8_t subtype);
    static bool IsKeyFrame(const SF_INDEX_INFO& entry);
    static bool HasSaneDate(const SF_FRAME_INFO& frame);
    static SF_COMPACT_INDEX Compact(const SF_INDEX_INFO& entry);
    // Restores the head, type, subtype and length; the rest of `out` stays.
    static void Expand(const SF_COMPACT_INDEX& record, SF_INDEX_INFO* out);

    void PushBack(const SF_INDEX_INFO& entry);
    int GetAt(int index, SF_INDEX_INFO* out);
    // The next record in the current direction and its position mark (0 normal, 1 decode
    // only, 2 the seek target).
    int GetNext(SF_INDEX_INFO* out, int* mark);
    int Seek(int64_t value, int type);
    void SetDirection(int direction);
    void ResetCursor();
    void Clear();

    int Count();
    int GetFrameCount();
    int GetKeyFrameCount();
    uint32_t GetTotalTime();

    int GetKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out);
    int GetNextKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out);
    int GetKeyFrameByTime(SF_INDEX_INFO* out, uint32_t absTime);
    int GetKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out);
    int GetNextKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out);
    int GetByteRange(uint32_t begin, uint32_t end, uint64_t* offset, uint64_t* count);
    // Calls f with every record in order, under the lock.
    template <typename F> void ForEach(F f)
    {
        CSFAutoMutexLock guard(m_lock);
        for (const SF_COMPACT_INDEX& r : m_records) {
            f(r);
        }
    }

private:
    static bool IsVideo(const SF_COMPACT_INDEX& r) { return r.nFrameType == kFrameVideo; }
    static bool IsKey(const SF_COMPACT_INDEX& r) { return IsKeyFrame(r.nFrameType, r.nFrameSubType); }
    int FindPrevKey(int from);
    int FindIndex(int64_t value, int type);
    // The record index of the key frame filed under the greatest time at or below t and
    // at or above floor (time 0 is never reached); -1 when none. `it` gets the map entry.
    int FindKeyAtOrBefore(uint32_t t, uint32_t floor, std::map<uint32_t, int>::const_iterator* it = nullptr);
    int VideoFrameNumber(int64_t value, int type);
    // Numbers the group's pictures in display order (under the lock, the last record
    // being a video frame with timestamp `stamp`).
    void PlaceInDisplayOrder(uint32_t stamp);
    // The target, or the last record of its group shown before it (with B-frames such
    // records follow it in the file): where backward reading of that group has to stop.
    int LastShownBeforeInGroup(int target);

    IFileSeek* m_pSeek;
    CSFMutex m_lock;
    int m_cursor = 0;
    uint32_t m_lastDatedTime = 0;
    uint32_t m_firstKeyTime = 0;
    std::deque<SF_COMPACT_INDEX> m_records;
    std::map<uint32_t, int> m_timeMap; // absolute time -> record index + 1
    int m_target = -1;
    int m_backMark = 0;
    int m_frameCount = 0;
    int m_keyCount = 0;
    uint32_t m_totalTime = 0;
    int m_direction = 0;
    int m_groupKey = -1;
    int m_jump = -1;
    int m_groupStart = 0;
    // The video records of the group being indexed, in display order, with timestamps.
    struct Shown {
        int index;
        uint32_t stamp;
    };
    std::vector<Shown> m_group;
    // After a forward seek: the target's frame number; pictures numbered below it are
    // decoded only (with B-frames some follow the target in file order). -1 none.
    int64_t m_seekNum = -1;
    // After a backward seek: pictures of the first group numbered above this are
    // decoded only. -1 none.
    int64_t m_backLimit = -1;
};

} // namespace klplay
