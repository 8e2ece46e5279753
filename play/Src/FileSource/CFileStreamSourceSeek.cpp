/*
 * Turns the different ways of naming a play position into one pending seek request, and answers
 * questions about length and time range. The SeekBy methods go through RequestSeek, which only
 * stores target and type under m_seekLock, so a return of 1 means accepted, not arrived. While the
 * index is incomplete, the SetPlayPos methods park a byte offset in m_pendingOffset instead.
 * SeekRawAudio is the exception: it passes its seek straight to m_rawAudio.
 */
#include "FileSource/CFileStreamSourcePrivate.h"

namespace klplay {

// There is one slot, not a queue: a second request made before the first is picked up replaces it.
int CFileStreamSource::RequestSeek(int64_t target, int type)
{
    CSFAutoMutexLock guard(m_seekLock);
    m_seekTarget = target;
    m_seekType = type;
    m_seekPending = 1;
    m_endReported = 0;
    return 1;
}

int CFileStreamSource::SeekByAbsTime(const int32_t* f)
{
    if (f == nullptr) {
        return 0;
    }
    return RequestSeek(MakeTime(f[0], f[1], f[2], f[3], f[4], f[5]), CFrameQueue::kByAbsTime);
}

int CFileStreamSource::SeekByFrameNum(uint32_t frameNum)
{
    return RequestSeek(frameNum, CFrameQueue::kByFrameNum);
}

int CFileStreamSource::SeekByTime(uint32_t ms)
{
    return RequestSeek(ms, CFrameQueue::kByPlayTime);
}

int CFileStreamSource::SeekByFileOffset(uint64_t offset)
{
    return RequestSeek(int64_t(offset), CFrameQueue::kByFileOffset);
}

// The ratio becomes a play time in milliseconds: 0.25 of a 60000 ms file asks for 15000. Nothing
// is clamped here; CFrameQueue::FindIndex limits play times to 0..total.
int CFileStreamSource::SeekByRatio(double ratio)
{
    return RequestSeek(int64_t(double(m_queue.GetTotalTime()) * ratio), CFrameQueue::kByPlayTime);
}

int CFileStreamSource::SetPlayPos(double ratio)
{
    if (m_indexComplete) {
        SeekByRatio(ratio);
        return 1;
    }
    uint64_t size = 0;
    if (!GetFileSize(&size)) {
        return -1;
    }
    // Locked only from here on, because the indexed branch takes m_seekLock itself inside
    // RequestSeek.
    CSFAutoMutexLock guard(m_seekLock);
    m_pendingOffset = int64_t(double(size) * ratio);
    return 1;
}

// An offset equal to the size still counts as inside. When the size can't be read, only offset 0
// is accepted.
bool CFileStreamSource::IsFileOffsetInside(uint64_t offset)
{
    uint64_t size = 0;
    if (GetFileSize(&size)) {
        return offset <= size;
    }
    return offset == 0;
}

int CFileStreamSource::SetPlayPosByFileOffset(uint64_t offset)
{
    if (!IsFileOffsetInside(offset)) {
        return 0;
    }
    if (m_indexComplete) {
        return SeekByFileOffset(offset);
    }
    CSFAutoMutexLock guard(m_seekLock);
    m_pendingOffset = int64_t(offset);
    return 1;
}

// Refuses with -1 until indexing is done, since the queue's count still grows with the video
// frames pushed.
int CFileStreamSource::GetTotalFrames()
{
    if (!m_indexComplete) {
        SFSetLastError(kErrorNoIndex);
        return -1;
    }
    return m_queue.GetFrameCount();
}

uint32_t CFileStreamSource::GetFileTotalTime()
{
    if (IsRawAudio()) {
        return m_rawAudio.GetTotalTime();
    }
    if (m_indexComplete) {
        return m_queue.GetTotalTime();
    }
    // Begin and end count seconds: 100 and 160 give 60000 ms. The strict test keeps the difference
    // from going below zero.
    if (m_endTime > m_beginTime) {
        return (m_endTime - m_beginTime) * 1000;
    }
    return 0;
}

// Equal non-zero times pass as a valid range. Either pointer may be null when only one bound is
// wanted.
int CFileStreamSource::GetFileTimeRange(uint32_t* start, uint32_t* end)
{
    if ((m_beginTime == 0 && m_endTime == 0) || m_endTime < m_beginTime) {
        return 0;
    }
    if (start) {
        *start = m_beginTime;
    }
    if (end) {
        *end = m_endTime;
    }
    return 1;
}

bool CFileStreamSource::IsContainerIndexed()
{
    return m_file.GetType() == 3 && ImportedMatches();
}

int CFileStreamSource::GetKeyFrameByTime(SF_INDEX_INFO* out, uint32_t absTime)
{
    return m_queue.GetKeyFrameByTime(out, absTime);
}

int CFileStreamSource::GetKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    return m_queue.GetKeyFramePos(value, type, out);
}

int CFileStreamSource::GetNextKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out)
{
    return m_queue.GetNextKeyFramePos(value, type, out);
}

int CFileStreamSource::GetKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out)
{
    return m_queue.GetKeyFramePosByAbsTime(absTime, out);
}

int CFileStreamSource::GetNextKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out)
{
    return m_queue.GetNextKeyFramePosByAbsTime(absTime, out);
}

bool CFileStreamSource::IsRawAudio()
{
    return m_rawAudio.IsActive() && m_rawAudio.Count() > 0;
}

uint32_t CFileStreamSource::GetRawAudioTime(int index)
{
    return m_rawAudio.GetTime(index);
}

uint32_t CFileStreamSource::GetRawAudioTotalTime()
{
    return m_rawAudio.GetTotalTime();
}

int CFileStreamSource::SeekRawAudio(uint32_t ms)
{
    if (!m_indexComplete) {
        return 0;
    }
    m_endReported = 0;
    return m_rawAudio.SeekTime(ms, this);
}

// ---- index builder notices

} // namespace klplay
