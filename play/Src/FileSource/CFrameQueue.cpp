/*
 * Builds the index as frames are appended and turns seek requests into a reading order a decoder
 * can follow. PushBack stores a record, corrects its number for display order and files key frames
 * by time. Seek finds the wanted record with FindIndex, then FindPrevKey puts the cursor on the
 * key frame before it, and GetNext hands out records from there, marking those needed only for
 * decoding. Set the direction before seeking, because Seek picks its stopping point and limits by
 * it. The private helpers don't lock: they count on the public caller holding m_lock.
 */
#include "FileSource/CFrameQueue.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <algorithm>
#include <cstring>

namespace klplay {

bool CFrameQueue::IsKeyFrame(uint8_t type, uint8_t subtype)
{
    return type == kFrameVideo &&
           (subtype == kSubTypeI || subtype == kSubTypeJpeg || subtype == kSubTypeRefI || subtype == kSubTypeRefI2);
}

bool CFrameQueue::IsKeyFrame(const SF_INDEX_INFO& entry)
{
    return IsKeyFrame(entry.stFrameInfo.nFrameType, entry.stFrameInfo.nFrameSubType);
}

bool CFrameQueue::HasSaneDate(const SF_FRAME_INFO& f)
{
    return f.nYear != 0 && f.nMonth >= 1 && f.nMonth <= 12 && f.nDay >= 1 && f.nDay <= 31;
}

// The frame's date and timestamp are not carried over, which is why PushBack passes the timestamp
// to PlaceInDisplayOrder separately.
SF_COMPACT_INDEX CFrameQueue::Compact(const SF_INDEX_INFO& e)
{
    SF_COMPACT_INDEX r{};
    r.filePos = e.filePos;
    r.nHeaderLen = e.nHeaderLen;
    r.nParserIndex = e.nParserIndex;
    r.nAbsTime = e.nAbsTime;
    r.nFrameNum = e.nFrameNum;
    r.nPlayTimeMs = e.nPlayTimeMs;
    r.reserved = e.reserved;
    r.nFrameType = e.stFrameInfo.nFrameType;
    r.nFrameSubType = e.stFrameInfo.nFrameSubType;
    r.nFrameLen = e.stFrameInfo.nFrameLen;
    return r;
}

void CFrameQueue::Expand(const SF_COMPACT_INDEX& r, SF_INDEX_INFO* out)
{
    out->filePos = r.filePos;
    out->nHeaderLen = r.nHeaderLen;
    out->nParserIndex = r.nParserIndex;
    out->nAbsTime = r.nAbsTime;
    out->nFrameNum = r.nFrameNum;
    out->nPlayTimeMs = r.nPlayTimeMs;
    out->reserved = r.reserved;
    out->stFrameInfo.nFrameType = r.nFrameType;
    out->stFrameInfo.nFrameSubType = r.nFrameSubType;
    out->stFrameInfo.nFrameLen = r.nFrameLen;
}

void CFrameQueue::PushBack(const SF_INDEX_INFO& entry)
{
    CSFAutoMutexLock guard(m_lock);
    const SF_FRAME_INFO& f = entry.stFrameInfo;
    // The index starts with a key frame (data entries excepted).
    if (m_timeMap.empty() && f.nFrameType != kFrameData && !IsKeyFrame(entry)) {
        return;
    }
    if (f.nFrameType == kFrameVideo) {
        // The count follows from the latest video entry's number, not from counting: number 99
        // gives 100. The entry still has the number it arrived with; reordering touches only the
        // stored records.
        m_frameCount = int(entry.nFrameNum) + 1;
        m_totalTime = entry.nPlayTimeMs;
    }
    // A key frame without a plausible date is filed below under the last good time, so a broken
    // date can't put a stray entry in the time map.
    if (HasSaneDate(f)) {
        m_lastDatedTime = entry.nAbsTime;
    }
    try {
        m_records.push_back(Compact(entry));
    } catch (...) {
        SF_LOG(2, "ERROR:Unable to allocate memory for FileIndex! Video displayed may be error!\n");
        return;
    }
    if (f.nFrameType == kFrameVideo && (entry.nFrameNum != 0 || IsKeyFrame(entry))) {
        PlaceInDisplayOrder(f.nTimeStamp);
    }
    if (IsKeyFrame(entry)) {
        // The size after the append is the record index plus one, so a key frame in record 0 is
        // stored as 1; FindKeyAtOrBefore subtracts it again. Two key frames with the same time
        // share one entry, and the later one wins.
        m_timeMap[m_lastDatedTime] = int(m_records.size());
        if (m_firstKeyTime == 0) {
            m_firstKeyTime = m_lastDatedTime;
        }
        ++m_keyCount;
    }
}

// Works as an insertion sort on timestamps that trades numbers and play times, while the records
// stay in file order. Example: I (stamp 0, number 0), P (120, 1), then B (40, 2). B is compared
// with P, 120 is later than 40, so B takes number 1 and P gets 2. A second B (80, 3) swaps with P
// again, ending with B 2 and P 3, and stops at the first B.
void CFrameQueue::PlaceInDisplayOrder(uint32_t stamp)
{
    const int index = int(m_records.size()) - 1;
    if (IsKey(m_records.back())) {
        m_group.clear();
    }
    try {
        m_group.push_back(Shown{index, stamp});
    } catch (...) {
        // Without room to track the group, the frame keeps its arrival number, and ordering starts
        // afresh from the next frame.
        m_group.clear();
        return;
    }
    // Frame numbers and play times count pictures as they are shown: a B-frame, indexed
    // after the frames it is shown before, takes their places. The key frame stays first.
    // Codecs reorder at most 16 pictures: a bounded walk keeps damaged timestamps cheap.
    constexpr size_t kDepth = 32;
    // Keeps long groups from growing without end: at 129 entries, the first one and the latest 64
    // stay, leaving 65.
    if (m_group.size() > 4 * kDepth) {
        m_group.erase(m_group.begin() + 1, m_group.end() - long(2 * kDepth));
    }
    // The stop is at least 1, so entry 0 never moves, and a new picture passes at most 31 others.
    const size_t stop = m_group.size() > kDepth + 1 ? m_group.size() - kDepth : 1;
    // The signed difference survives a timestamp wrap: 0xFFFFFFF0 against a new 0x10 gives -32, so
    // the older picture rightly counts as earlier.
    for (size_t k = m_group.size() - 1; k > stop && int32_t(m_group[k - 1].stamp - stamp) > 0; --k) {
        SF_COMPACT_INDEX& later = m_records[size_t(m_group[k - 1].index)];
        SF_COMPACT_INDEX& earlier = m_records[size_t(m_group[k].index)];
        // The index records are packed: swap by value, never through references.
        const auto frameNum = later.nFrameNum;
        later.nFrameNum = earlier.nFrameNum;
        earlier.nFrameNum = frameNum;
        const auto playTime = later.nPlayTimeMs;
        later.nPlayTimeMs = earlier.nPlayTimeMs;
        earlier.nPlayTimeMs = playTime;
        std::swap(m_group[k - 1], m_group[k]);
    }
}

int CFrameQueue::GetAt(int index, SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    if (out == nullptr || index < 0 || index >= int(m_records.size())) {
        return 0;
    }
    Expand(m_records[size_t(index)], out);
    return 1;
}

// Returns 0 when there is nothing to read in the current direction. `out` must not be null, while
// `mark` may be. Forward example, file order I0 P3 B1 B2: after a seek to 3 the marks are I 1, P
// 2, B1 1, B2 1, since both B-frames are shown before P. After a seek to 1 they are I 1, P 0, B1
// 2, B2 0: P comes before the target in the file but is shown after it.
int CFrameQueue::GetNext(SF_INDEX_INFO* out, int* mark)
{
    CSFAutoMutexLock guard(m_lock);
    const int size = int(m_records.size());
    int m = 0;
    if (m_direction == 0) {
        if (m_cursor < 0 || m_cursor >= size) {
            return 0;
        }
        const SF_COMPACT_INDEX& r = m_records[size_t(m_cursor)];
        if (m_target >= 0) {
            if (m_cursor < m_target) {
                m = IsVideo(r) && m_seekNum >= 0 && int64_t(r.nFrameNum) > m_seekNum ? 0 : 1;
            } else {
                m = m_cursor == m_target ? 2 : 0;
                m_target = -1;
            }
        } else if (m_seekNum >= 0 && IsVideo(r)) {
            // The next key frame starts a new group, so no picture shown before the target can
            // follow and the check ends.
            if (IsKey(r)) {
                m_seekNum = -1;
            } else if (int64_t(r.nFrameNum) < m_seekNum) {
                m = 1; // shown before the target, indexed after it
            }
        }
        Expand(r, out);
    } else {
        // Backward reading needs a target set by Seek. Switching direction alone yields nothing
        // once a forward read has passed its target.
        if (m_cursor < 0 || m_target < 0) {
            return 0;
        }
        m = m_backMark;
        m_backMark = 0;
        // The stretch up to m_target is finished: records inside it are read forward, and only the
        // stretches go backward. The search resumes just before the start of this one. The number
        // limit belonged to the first group after the seek, so it is dropped.
        if (m_cursor > m_target || m_cursor >= size) {
            m_backLimit = -1;
            if (!FindPrevKey(m_groupStart - 1)) {
                m_target = -1;
                m_cursor = -1;
                return 0;
            }
        }
        const SF_COMPACT_INDEX& r = m_records[size_t(m_cursor)];
        Expand(r, out);
        if (IsVideo(r) && m_backLimit >= 0 && int64_t(r.nFrameNum) > m_backLimit && m != 2) {
            m = 1; // shown after the target, indexed before it
        }
        // Remembers where this stretch began, so the next search starts one record earlier. A key
        // frame read only to reach a shortcut doesn't count, as the records between the two are
        // still to be read.
        if (IsVideo(r)) {
            if (IsKey(r)) {
                if (m_jump < 0) {
                    m_groupStart = m_cursor;
                } else {
                    m = 1; // decoded only as the shortcut's reference
                }
            } else if (r.nFrameSubType == kSubTypeRefP) {
                m_groupStart = m_cursor;
            }
        }
    }
    // After the key frame, go straight to the reference frame chosen by FindPrevKey and leave out
    // what lies between.
    if (m_jump >= 0) {
        m_cursor = m_jump;
        m_jump = -1;
    } else {
        ++m_cursor;
    }
    if (mark) {
        *mark = m;
    }
    return 1;
}

// Prepares reading of the stretch that ends at `from`, using the nearest kSubTypeRefP frame as a
// shortcut so a long group isn't decoded from its start each time. Example: key frame 0, RefP at 4
// and 8, reading backward from 10. The first call gives 0, then a jump to 8..10; the next, from 7,
// gives 4..7; the last, from 3, finds no RefP and gives 0..3. With no key frame at or before
// `from` it returns 0 and leaves the cursor alone.
int CFrameQueue::FindPrevKey(int from)
{
    if (from >= int(m_records.size())) {
        from = int(m_records.size()) - 1;
    }
    int shortcut = -1;
    for (int i = from; i >= 0; --i) {
        const SF_COMPACT_INDEX& r = m_records[size_t(i)];
        if (!IsVideo(r)) {
            continue;
        }
        if (r.nFrameSubType == kSubTypeRefP && shortcut < 0) {
            shortcut = i;
        }
        if (!IsKey(r)) {
            continue;
        }
        // A new group, or one with no shortcut left, has to start at its key frame. Otherwise that
        // key frame has been read already and the shortcut is enough.
        if (i != m_groupKey || shortcut < 0) {
            m_cursor = i;
            m_target = from;
            m_groupKey = i;
            m_jump = shortcut;
        } else {
            m_cursor = shortcut;
            m_target = from;
            m_jump = -1;
        }
        return 1;
    }
    return 0;
}

int CFrameQueue::FindKeyAtOrBefore(uint32_t t, uint32_t floor, std::map<uint32_t, int>::const_iterator* out)
{
    // upper_bound finds the first later entry, and one step back gives the entry wanted. With key
    // frames at 100 and 110, a time of 105 lands on 110 and steps back to 100.
    auto it = m_timeMap.upper_bound(t);
    if (it == m_timeMap.begin()) {
        return -1;
    }
    --it;
    if (it->first == 0 || it->first < floor) {
        return -1;
    }
    if (out) {
        *out = it;
    }
    return it->second - 1;
}

// Returns the record index for a value, or -1. Fewer than two records always give -1. Callers hold
// m_lock, and m_pSeek is asked for the file size under it.
int CFrameQueue::FindIndex(int64_t value, int type)
{
    const int size = int(m_records.size());
    if (size < 2) {
        return -1;
    }
    if (type == kByAbsTime) {
        uint32_t t = uint32_t(std::clamp<int64_t>(value, 0, 0xFFFFFFFFll));
        // Times outside the recording are pulled to its first key frame or its last dated time, so
        // they still find a record.
        t = std::max(t, m_firstKeyTime);
        t = std::min(t, m_lastDatedTime);
        const int key = FindKeyAtOrBefore(t, 1);
        if (key < 0) {
            return -1;
        }
        for (int i = key; i < size; ++i) {
            const SF_COMPACT_INDEX& r = m_records[size_t(i)];
            if (IsVideo(r) && r.nAbsTime >= t) {
                // Backward, a hit on the next key frame means the earlier group ended before t.
                // With key frames at 100 and 110, footage up to 101 and t = 105, forward reading
                // picks the one at 110 and backward the one at 100.
                return m_direction == 1 && IsKey(r) && i != key ? key : i;
            }
        }
        return -1;
    }
    int64_t limit = 0;
    if (type == kByFrameNum) {
        limit = m_frameCount;
    } else if (type == kByPlayTime) {
        limit = m_totalTime;
    } else if (type == kByFileOffset) {
        uint64_t fileSize = 0;
        if (m_pSeek == nullptr || !m_pSeek->GetFileSize(&fileSize)) {
            return -1;
        }
        limit = int64_t(fileSize);
    } else {
        return -1;
    }
    value = std::clamp<int64_t>(value, 0, limit);
    auto field = [type](const SF_COMPACT_INDEX& r) -> int64_t {
        return type == kByFrameNum ? int64_t(r.nFrameNum) : type == kByPlayTime ? int64_t(r.nPlayTimeMs) : int64_t(r.filePos);
    };
    // A proportional first guess saves scanning from the start: with 1001 records, 10000 of 40000
    // ms starts at record 250. The product is taken in 64 bits. The loops then correct the guess:
    // back to a video record at or below the value, then forward to the first at or above it.
    int i = limit > 0 ? int(int64_t(size - 1) * value / limit) : 0;
    int target = -1;
    for (; i >= 0; --i) {
        const SF_COMPACT_INDEX& r = m_records[size_t(i)];
        if (IsVideo(r) && field(r) <= value) {
            target = i;
            break;
        }
    }
    // i is -1 when the backward walk found nothing. When nothing at or above the value follows,
    // the record found by that walk stays the target.
    for (int j = std::max(i, 0); j < size; ++j) {
        const SF_COMPACT_INDEX& r = m_records[size_t(j)];
        if (IsVideo(r) && field(r) >= value) {
            target = j;
            break;
        }
    }
    if (target < 0 || type == kByFileOffset) {
        return target;
    }
    // Numbers and play times follow display order: with B-frames the smallest value at
    // or above the wanted one may lie anywhere in the found frame's group.
    int groupKey = target;
    while (groupKey > 0 && !(IsVideo(m_records[size_t(groupKey)]) && IsKey(m_records[size_t(groupKey)]))) {
        --groupKey;
    }
    // Example, file order I0 P3 B1 B2 and wanted number 1: the search above stops at P, the first
    // number not below 1, and this pass moves the target to B1.
    for (int j = groupKey; j < size; ++j) {
        const SF_COMPACT_INDEX& r = m_records[size_t(j)];
        if (!IsVideo(r)) {
            continue;
        }
        if (IsKey(r) && j != groupKey) {
            break;
        }
        // The smallest value at or above the wanted one; short of it, the largest.
        const int64_t best = field(m_records[size_t(target)]);
        if (best >= value ? field(r) >= value && field(r) < best : field(r) > best) {
            target = j;
        }
    }
    return target;
}

// For file order I0 P3 B1 B2 and target P, both B-frames have smaller numbers, so the result is
// the record of B2. Without this, backward reading would stop at P and lose them.
int CFrameQueue::LastShownBeforeInGroup(int target)
{
    const uint32_t limit = m_records[size_t(target)].nFrameNum;
    int last = target;
    for (int j = target + 1; j < int(m_records.size()); ++j) {
        const SF_COMPACT_INDEX& r = m_records[size_t(j)];
        if (!IsVideo(r)) {
            continue;
        }
        if (IsKey(r)) {
            break;
        }
        if (r.nFrameNum < limit) {
            last = j;
        }
    }
    return last;
}

int CFrameQueue::Seek(int64_t value, int type)
{
    CSFAutoMutexLock guard(m_lock);
    int target = FindIndex(value, type);
    // Forgetting the group makes FindPrevKey start at the key frame again; otherwise a seek inside
    // the same group could begin at a shortcut without it.
    m_groupKey = -1;
    m_seekNum = -1;
    m_backLimit = -1;
    if (target < 0) {
        return 0;
    }
    // Read before the backward case moves `target` on to a later record, as the limit must stay
    // the number that was asked for.
    const int64_t targetNum = int64_t(m_records[size_t(target)].nFrameNum);
    if (m_direction == 1) {
        target = LastShownBeforeInGroup(target);
    }
    if (!FindPrevKey(target)) {
        return 0;
    }
    (m_direction == 1 ? m_backLimit : m_seekNum) = targetNum;
    if (m_direction == 1) {
        m_backMark = 2;
    }
    // The callback runs with m_lock still held.
    if (m_pSeek) {
        m_pSeek->OnSeekDone();
    }
    return 1;
}

// Changes only the mode. The cursor and target stay where they are, so a Seek has to follow before
// reading backward.
void CFrameQueue::SetDirection(int direction)
{
    CSFAutoMutexLock guard(m_lock);
    m_direction = direction;
}

void CFrameQueue::ResetCursor()
{
    CSFAutoMutexLock guard(m_lock);
    m_cursor = 0;
    m_target = -1;
    m_backMark = 0;
    m_direction = 0;
    m_groupKey = -1;
    m_jump = -1;
    m_seekNum = -1;
    m_backLimit = -1;
}

void CFrameQueue::Clear()
{
    CSFAutoMutexLock guard(m_lock);
    m_cursor = 0;
    m_lastDatedTime = 0;
    m_firstKeyTime = 0;
    m_timeMap.clear();
    m_records.clear();
    m_frameCount = 0;
    m_keyCount = 0;
    m_totalTime = 0;
    m_target = -1;
    m_jump = -1;
    m_groupKey = -1;
    m_group.clear();
    m_seekNum = -1;
    m_backLimit = -1;
}

int CFrameQueue::Count()
{
    CSFAutoMutexLock guard(m_lock);
    return int(m_records.size());
}

int CFrameQueue::GetFrameCount()
{
    CSFAutoMutexLock guard(m_lock);
    return m_frameCount;
}

int CFrameQueue::GetKeyFrameCount()
{
    CSFAutoMutexLock guard(m_lock);
    return m_keyCount;
}

uint32_t CFrameQueue::GetTotalTime()
{
    CSFAutoMutexLock guard(m_lock);
    return m_totalTime;
}

// Maps a play time to a picture number by even spacing: 10000 of 40000 ms with 1001 frames gives
// 250. Values out of range are clamped, and types other than play time and frame number give -1.
int CFrameQueue::VideoFrameNumber(int64_t value, int type)
{
    if (type == kByPlayTime) {
        const double v = double(std::min<int64_t>(std::max<int64_t>(value, 0), m_totalTime));
        return m_totalTime > 0 ? int(v / m_totalTime * (m_frameCount - 1)) : 0;
    }
    if (type == kByFrameNum) {
        return int(std::min<int64_t>(std::max<int64_t>(value, 0), m_frameCount - 1));
    }
    return -1;
}

// Counts video records in file order up to the wanted one and returns the last key frame met on
// the way, which may be that record itself.
int CFrameQueue::GetKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    if (out == nullptr || m_records.empty() || m_frameCount == 0) {
        return 0;
    }
    const int n = VideoFrameNumber(value, type);
    if (n < 0) {
        return 0;
    }
    int video = 0;
    int lastKey = -1;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const SF_COMPACT_INDEX& r = m_records[i];
        if (!IsVideo(r)) {
            continue;
        }
        if (IsKey(r)) {
            lastKey = int(i);
        }
        if (video == n) {
            Expand(m_records[size_t(lastKey < 0 ? 0 : lastKey)], out);
            return 1;
        }
        ++video;
    }
    return 0;
}

// The wanted picture doesn't count as its own next key frame: with key frames at 0, 25 and 50,
// picture 25 gives 50. Past the last key frame, the last one is returned again.
int CFrameQueue::GetNextKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    if (out == nullptr || m_records.empty() || m_frameCount == 0) {
        return 0;
    }
    const int n = VideoFrameNumber(value, type);
    if (n < 0) {
        return 0;
    }
    int video = 0;
    int lastKey = -1;
    bool passed = false;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const SF_COMPACT_INDEX& r = m_records[i];
        if (!IsVideo(r)) {
            continue;
        }
        if (IsKey(r)) {
            if (passed) {
                Expand(r, out);
                return 1;
            }
            lastKey = int(i);
        }
        if (video == n) {
            passed = true;
        }
        ++video;
    }
    if (lastKey < 0) {
        return 0;
    }
    Expand(m_records[size_t(lastKey)], out);
    return 1;
}

// Times outside the indexed range are refused here, whereas GetKeyFramePosByAbsTime answers a time
// past the end with the last key frame.
int CFrameQueue::GetKeyFrameByTime(SF_INDEX_INFO* out, uint32_t t)
{
    CSFAutoMutexLock guard(m_lock);
    if (out == nullptr || t < m_firstKeyTime || t > m_lastDatedTime) {
        return 0;
    }
    const int key = FindKeyAtOrBefore(t, 1);
    if (key < 0) {
        return 0;
    }
    Expand(m_records[size_t(key)], out);
    return 1;
}

int CFrameQueue::GetKeyFramePosByAbsTime(uint32_t t, SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    const int key = out ? FindKeyAtOrBefore(t, std::max<uint32_t>(m_firstKeyTime, 1)) : -1;
    if (key < 0) {
        return 0;
    }
    Expand(m_records[size_t(key)], out);
    return 1;
}

int CFrameQueue::GetNextKeyFramePosByAbsTime(uint32_t t, SF_INDEX_INFO* out)
{
    CSFAutoMutexLock guard(m_lock);
    std::map<uint32_t, int>::const_iterator it;
    int key = out ? FindKeyAtOrBefore(t, std::max<uint32_t>(m_firstKeyTime, 1), &it) : -1;
    if (key < 0) {
        return 0;
    }
    // At the last key frame there is no next one, so `key` keeps the current one.
    if (++it != m_timeMap.end()) {
        key = it->second - 1;
    }
    Expand(m_records[size_t(key)], out);
    return 1;
}

// Widens the time range to whole records: from the key frame at or before `begin`, or record 0 if
// there is none, to the first record at or after `end`, or the last record.
int CFrameQueue::GetByteRange(uint32_t begin, uint32_t end, uint64_t* offset, uint64_t* count)
{
    CSFAutoMutexLock guard(m_lock);
    if (m_records.empty() || offset == nullptr || count == nullptr) {
        return 0;
    }
    const int size = int(m_records.size());
    const int start = std::max(FindKeyAtOrBefore(begin, 1), 0);
    int last = FindKeyAtOrBefore(end, 1);
    if (last < 0) {
        last = size - 1;
    } else {
        while (last < size - 1 && m_records[size_t(last)].nAbsTime < end) {
            ++last;
        }
    }
    const SF_COMPACT_INDEX& a = m_records[size_t(start)];
    const SF_COMPACT_INDEX& b = m_records[size_t(last)];
    *offset = a.filePos;
    // The last record's own bytes are included: a start at 1000 and a last frame of 500 bytes at
    // 9000 give 8500. An inverted range gives 0 instead of a wrapped unsigned number.
    const uint64_t stop = b.filePos + b.nFrameLen;
    *count = stop > a.filePos ? stop - a.filePos : 0;
    return 1;
}

} // namespace klplay
