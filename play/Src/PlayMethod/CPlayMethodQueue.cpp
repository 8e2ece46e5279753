/*
 * Queues decoded pictures and sound for PlayNext, hands out reference buffers to decode into, and
 * empties the queues on a clear. Forward and JPEG pictures go straight to m_pending; other
 * backward pictures gather in m_staging and reach m_pending a group at a time, reversed. Sound
 * goes to m_audioList when m_nAVSyncType is 1, otherwise to m_pending. Backward decoding is held
 * back through m_nKeyFrameCount and m_bMayDecodeMore. Where locks nest here, clear comes before
 * list, list before audio, and frame before state.
 */
#include "PlayMethod/CPlayMethod.h"

#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "Common/SFLog.h"
#include "PlayMethod/CPlayMethodEntry.h"
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/CSFThread.h"
#include "SF_Platform/SFLastError.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

// Logs under the file these methods came from, so their log lines keep their source.
#undef SF_LOG_FILE
#define SF_LOG_FILE "Src/PlayMethod/CPlayMethod.cpp"

namespace klplay {

namespace {

// The entry's picture and PCM block sit at 4-byte offsets of a packed record: they are
// read through the entry or copied, never bound to a reference or pointer of their own.
size_t pictureBytes(const SF_PLAY_ENTRY& e)
{
    // Negative strides or heights count as 0, since as size_t they would become huge. Strides
    // 1920, 960, 960 with heights 1080, 540, 540 give 2073600 + 518400 + 518400 = 3110400 bytes.
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t stride = e.stPicture.nStride[i], height = e.stPicture.nHeight[i];
        total += size_t(stride > 0 ? stride : 0) * size_t(height > 0 ? height : 0);
    }
    return total;
}

} // namespace

void CPlayMethod::ResetRefStates()
{
    m_pool.ResetStates();
}

// Blocks the caller, trying again every 8 ms until the pool yields a frame; null means no frame
// size, no free block in backward play, or a stop request.
SF_REF_FRAME* CPlayMethod::GetRefFrame(const uint8_t* inUse, int allocate)
{
    if (!m_pool.HasFrameSize()) {
        SF_LOG(2, "GetRefFrame fail, width or height is zero.\n");
        return nullptr;
    }
    if (m_nDirection.load() == 1 && m_blocks.GetFreeCount() <= 0) {
        return nullptr;
    }
    // A source thread asked to end stops waiting for a buffer.
    while (!m_bStop.load() && !CSFThread::StopRequested()) {
        if (m_nDirection.load() == 0 || m_bMayDecodeMore.load()) {
            SF_REF_FRAME* frame = nullptr;
            {
                // The state lock is dropped before the sleep, because ReleaseEntryPicture needs it
                // to give buffers back to the pool.
                CSFAutoMutexLock state(m_stateLock);
                frame = m_pool.GetRefFrame(inUse, allocate);
            }
            if (frame) {
                return frame;
            }
        }
        CSFSystem::SFSleep(8);
    }
    return nullptr;
}

// ---- queues ----

void CPlayMethod::CountKeyFrame(const SF_FRAME_INFO& frame, bool add)
{
    if (m_nDirection.load() != 1 || frame.nFrameType != kFrameVideo || frame.nFrameSubType == kSubTypeP) {
        return;
    }
    int limit = 0;
    const int sub = frame.nFrameSubType;
    if (sub == kSubTypeI || sub == kSubTypeRefI || sub == kSubTypeRefP) {
        limit = 3;
    } else if (sub == kSubTypeJpeg) {
        limit = 51;
    } else {
        return;
    }
    if (add) {
        if (m_nKeyFrameCount.fetch_add(1) + 1 >= limit) {
            m_bMayDecodeMore.store(0);
        }
    } else {
        // Stops at zero, because Clear may have reset the count while a frame counted earlier was
        // still on its way.
        int count = m_nKeyFrameCount.load();
        while (count > 0 && !m_nKeyFrameCount.compare_exchange_weak(count, count - 1)) {
        }
        if (count - 1 < limit) {
            m_bMayDecodeMore.store(1);
        }
    }
}

void CPlayMethod::SpliceStaging()
{
    // Under the list lock.
    m_staging.reverse();
    // Splicing moves the nodes without allocating and leaves m_staging empty. A group staged as I1
    // P2 P3 goes out as P3 P2 I1.
    m_pending.splice(m_pending.end(), m_staging);
}

// Returns 1 also for a picture it drops on purpose, and -1 when stopped, without an index or out
// of memory. The video count and queued time go up before queuing, so the backward paths that drop
// a picture take them back.
int CPlayMethod::AddVideoFrame(int direction, const SF_YUV_FRAME* picture, const SF_INDEX_INFO* index, int interval,
                               int end)
{
    if (m_bStop.load()) {
        SF_LOG(6, "m_bStop Is SF_TRUE\n");
        return -1;
    }
    if (index == nullptr) {
        return -1;
    }
    const SF_FRAME_INFO& frame = index->stFrameInfo;
    if (direction == 1) {
        CountKeyFrame(frame, true);
    }
    SF_PLAY_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    // The kind tells entries apart in the shared list: 0 is a picture, 1 sound, 2 an end marker.
    entry.nKind = end ? 2 : 0;
    entry.stIndex = *index;
    if (picture) {
        entry.stPicture = *picture;
    }
    entry.nInterval = interval;
    entry.fFrameRate = frame.fFrameRate;
    // Skipping mode and speed are stamped at queuing time; GetFrameDelay falls back on the stamped
    // speed when the mode has changed since.
    entry.bFrameSkipping = m_bFrameSkipping.load();
    entry.fSpeed = m_fSpeed.load();
    entry.nDirection = direction;
    if (!end) {
        m_nVideoCount.Increment();
        m_nQueuedVideoTime.fetch_add(interval);
    }
    try {
        if (direction == 0 || frame.nFrameSubType == kSubTypeJpeg) {
            if (hasPicture(entry) && !m_bFirstPicture.load() && m_nSourceMode.load() != 2) {
                // The first picture throws out whatever was queued before it and makes
                // TickByInterval start its schedule afresh. Clear has to run before the push
                // below, or it would drain this picture too.
                m_bFirstPicture.store(1);
                m_bRestartTiming.store(1);
                Clear();
            }
            {
                CSFAutoMutexLock list(m_listLock);
                m_pending.push_back(entry);
            }
            if (hasPicture(entry)) {
                CSFAutoMutexLock state(m_stateLock);
                // The queued entry holds its own reference on the pool buffer, which
                // ReleaseEntryPicture drops.
                m_pool.ChangeRefCount(entry.stPicture.nBufIndex, 1);
            }
            SignalChange();
            return 1;
        }
        // Backward: pictures of a group wait in the staging list until the group's key
        // frame arrives, then go out in reverse.
        if (frame.nFrameValid != 0) {
            CountKeyFrame(frame, false);
            if (!end) {
                m_nVideoCount.Decrement();
                m_nQueuedVideoTime.fetch_sub(interval);
            }
            return 1;
        }
        // With engine 3 the entry keeps the pool buffer and a reference on it. For other engines
        // the pixels are copied into a block further down, so that the decoder's buffer goes back
        // at once.
        const int engine = m_pGraph ? m_pGraph->GetDecodeEngine() : 0;
        if (engine == 3 && hasPicture(entry)) {
            CSFAutoMutexLock state(m_stateLock);
            m_pool.ChangeRefCount(entry.stPicture.nBufIndex, 1);
        }
        if (end || IsKeyFrame(&frame) || frame.nFrameSubType == kSubTypeRefP) {
            {
                // The arriving frame starts a new group, so the staged one is complete and goes
                // out before this frame is staged. An end marker follows the last pictures under
                // the same lock, so nothing can slip between them.
                CSFAutoMutexLock list(m_listLock);
                SpliceStaging();
                if (end) {
                    m_pending.push_back(entry);
                }
            }
            SignalChange();
        }
        if (end) {
            return 1;
        }
        if (engine != 3 && hasPicture(entry)) {
            bool staged = false;
            const size_t bytes = pictureBytes(entry);
            // Alloc takes a 32-bit size; a larger total would be cut down to a block too small for
            // the copy.
            const int block = bytes > 0 && bytes <= 0xFFFFFFFFu ? m_blocks.Alloc(uint32_t(bytes)) : -1;
            if (block >= 0) {
                uint8_t* view = static_cast<uint8_t*>(m_blocks.Map(block));
                if (view) {
                    uint8_t* out = view;
                    for (int i = 0; i < 3; ++i) {
                        const size_t n = size_t(entry.stPicture.nStride[i]) * size_t(entry.stPicture.nHeight[i]);
                        if (entry.stPicture.pPlane[i]) {
                            std::memcpy(out, entry.stPicture.pPlane[i], n);
                        }
                        // The offset advances even for a missing plane, because PlayVideo finds
                        // the planes again from stride times height alone.
                        out += n;
                    }
                    m_blocks.Unmap(block, view);
                    staged = true;
                } else {
                    m_blocks.Free(block);
                }
            }
            // The decoder gets its own index and planes back, so this must come after the pixel
            // copy and before nBufIndex is overwritten.
            SF_YUV_FRAME original = entry.stPicture;
            if (m_pGraph) {
                m_pGraph->ReleasePicture(&original, 0);
            }
            if (!staged) {
                CountKeyFrame(frame, false);
                m_nVideoCount.Decrement();
                m_nQueuedVideoTime.fetch_sub(interval);
                return 1;
            }
            // From here nBufIndex names a block, not a pool buffer. PlayVideo and
            // ReleaseEntryPicture tell the two apart by direction, JPEG subtype and engine, so
            // those tests must agree with the choice made here.
            entry.stPicture.nBufIndex = block;
            entry.stPicture.pPlane[0] = entry.stPicture.pPlane[1] = entry.stPicture.pPlane[2] = nullptr;
        }
        CSFAutoMutexLock list(m_listLock);
        m_staging.push_back(entry);
        return 1;
    } catch (...) {
        SF_LOG(2, "not enough memory.\n");
        return -1;
    }
}

// Sound is refused in backward play. The samples are copied into the fifo, so the caller keeps its
// buffer, and the entry owns the copy until it is played or cleared.
int CPlayMethod::AddAudioFrame(int direction, const SF_INDEX_INFO* index, const SF_AUDIO_PCM* pcm, int end)
{
    if (direction == 1 || m_bStop.load() || index == nullptr) {
        return -1;
    }
    SF_PLAY_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    const SF_FRAME_INFO& frame = index->stFrameInfo;
    if (pcm) {
        entry.stPcm = *pcm;
        entry.stPcm.nChannelID = frame.nAudioCurChannel;
        entry.stPcm.nChannelCount = frame.nAudioTotalChannels;
        if (pcm->pData && pcm->nDataLen > 0) {
            uint8_t* copy = m_fifo.Alloc(pcm->nDataLen);
            if (copy == nullptr) {
                return -1;
            }
            std::memcpy(copy, pcm->pData, pcm->nDataLen);
            entry.stPcm.pData = copy;
        } else {
            // The caller's pointer must not stay in the entry, since the entry's data is later
            // handed to m_fifo.Free.
            entry.stPcm.pData = nullptr;
            entry.stPcm.nDataLen = 0;
        }
    }
    entry.nKind = end ? 2 : 1;
    entry.stIndex = *index;
    entry.stPcm.nYear = frame.nYear;
    entry.stPcm.nMonth = frame.nMonth;
    entry.stPcm.nDay = frame.nDay;
    entry.stPcm.nHour = frame.nHour;
    entry.stPcm.nMinute = frame.nMinute;
    entry.stPcm.nSecond = frame.nSecond;
    entry.stPcm.nMillisecond = frame.nMillisecond;
    try {
        CSFAutoMutexLock list(m_listLock);
        if (m_nAVSyncType.load() == 1) {
            CSFAutoMutexLock audio(m_audioListLock);
            m_audioList.push_back(entry);
        } else {
            m_pending.push_back(entry);
        }
        if (!end) {
            m_nAudioCount.Increment();
        }
    } catch (...) {
        SF_LOG(2, "not enough memory.\n");
        // No list took the entry, so the copy has to be given back here.
        m_fifo.Free(entry.stPcm.pData, entry.stPcm.nDataLen);
        return -1;
    }
    return 1;
}

// Drains by running the entries through the normal play step, skipped and muted, so that buffers
// and counts are settled in the same code as in playback.
int CPlayMethod::Clear()
{
    CSFAutoMutexLock clear(m_clearLock);
    if (m_nAVSyncType.load() == 1) {
        PlayAudioFrames(1);
    }
    {
        CSFAutoMutexLock list(m_listLock);
        // PlayVideo compares this count with the one noted when its step was collected, and so
        // does not show a picture taken before the clear.
        m_nClearCount.fetch_add(1);
        // Staged pictures join the pending list so that the drain below releases them as well.
        SpliceStaging();
    }
    // The drain (force) leaves the current entry alone: a picture the timer shows on its
    // own thread meanwhile stays the current one.
    for (;;) {
        {
            CSFAutoMutexLock list(m_listLock);
            if (m_pending.empty()) {
                break;
            }
        }
        if (PlayNext(1, 1, nullptr, 1) < 0) {
            break;
        }
    }
    {
        CSFAutoMutexLock list(m_listLock);
        CSFAutoMutexLock audio(m_audioListLock);
        // PlayAudioFrames returns early while paused or before the sound is ready, so entries may
        // be left. End markers were never counted and are not taken off.
        for (SF_PLAY_ENTRY& e : m_audioList) {
            m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
            if (e.nKind == 1) {
                m_nAudioCount.Decrement();
            }
        }
        m_audioList.clear();
    }
    CSFAutoMutexLock frame(m_frameLock);
    if (m_bHaveLastShown) {
        // If a presentation is still running, the release is deferred with a copy of the entry, so
        // wiping m_lastShown below loses nothing.
        ReleaseShownPicture(m_lastShown, 1);
    }
    CSFAutoMutexLock state(m_stateLock);
    std::memset(&m_lastAudio, 0, sizeof(m_lastAudio));
    std::memset(&m_lastShown, 0, sizeof(m_lastShown));
    m_bHaveLastShown = false;
    // Reopening the gate lets a decoder waiting in GetRefFrame go on, since the frames it was
    // waiting for are gone.
    m_nKeyFrameCount.store(0);
    m_bMayDecodeMore.store(1);
    m_bPositionSet.store(0);
    return 1;
}

// ---- presentation ----

void CPlayMethod::AutoClearAudioFrame(int64_t totalDelay)
{
    // Under the list lock.
    if (m_nSourceMode.load() != 0 || (m_nPort != 100 && m_nPort != 99)) {
        return;
    }
    SF_LOG(6, "Enter AutoClearAudioFrame.m_nPort:%d,nDelayTime:%d\n", m_nPort, int(totalDelay));
    // Pictures and end markers go along with the sound. Iterators into m_pending are dead
    // afterwards, which is why TakeAudioEntry ends its step after this call.
    for (SF_PLAY_ENTRY& e : m_pending) {
        if (e.nKind == 1) {
            m_fifo.Free(e.stPcm.pData, e.stPcm.nDataLen);
            m_nAudioCount.Decrement();
        } else if (e.nKind == 0 && hasPicture(e)) {
            ReleaseEntryPicture(e, 0);
            m_nVideoCount.Decrement();
            m_nQueuedVideoTime.fetch_sub(e.nInterval);
        }
    }
    m_pending.clear();
}

// Gives milliseconds, measuring one block and assuming the rest are as long. At 8000 Hz, 16 bits,
// mono, 320 bytes make 320 * 8000 / 128000 = 20 ms, so ten blocks give 200.
int CPlayMethod::GetQueuedAudioTime()
{
    CSFAutoMutexLock audio(m_audioListLock);
    if (m_audioList.empty()) {
        return 0;
    }
    if (m_nAudioBlockMs.load() == 0) {
        const SF_PLAY_ENTRY& first = m_audioList.front();
        const int64_t factor =
            int64_t(first.stPcm.nSamplesPerSec) * first.stPcm.nBitsPerSample * first.stPcm.nChannels;
        // An end marker without sound at the front has a zero factor; the length then stays
        // unmeasured until a later call.
        if (factor > 0) {
            m_nAudioBlockMs.store(int64_t(first.stPcm.nDataLen) * 8000 / factor);
        }
    }
    int blocks = 0;
    for (const SF_PLAY_ENTRY& e : m_audioList) {
        blocks += e.nKind == 1 ? 1 : 0;
    }
    return int(blocks * m_nAudioBlockMs.load());
}

int CPlayMethod::IsAudioReady()
{
    if (m_nSourceMode.load() == 2 || m_clock.GetAudioReady()) {
        return 1;
    }
    // With 20 ms blocks, seven queued give 140 and are not enough; the eighth gives 160 and sets
    // the flag, which spares later calls the count.
    if (GetQueuedAudioTime() >= 150) {
        m_clock.SetAudioReady(1);
        return 1;
    }
    return 0;
}

int CPlayMethod::IsAudioLatencyHigh(const SF_AUDIO_PCM* pcm, int graphBlocks)
{
    if (m_nAVSyncType.load() != 1 || m_nSourceMode.load() != 0 || m_pGraph == nullptr) {
        return 0;
    }
    SF_AUDIO_PCM copy{};
    if (pcm) {
        copy = *pcm;
    }
    const int64_t total = GetQueuedAudioTime() + int64_t(graphBlocks) * m_nAudioBlockMs.load() +
                          m_pGraph->GetAudioBufferedTime(&copy);
    // Two thresholds keep the answer from flickering: it turns high above 500 ms and low again
    // only at 250 or less. A total of 400 thus reads high after 600, but low after 200.
    if (m_bAudioLatency) {
        if (total > 250) {
            return 1;
        }
        m_bAudioLatency = 0;
        return 0;
    }
    if (total > 500) {
        m_bAudioLatency = 1;
        return 1;
    }
    return 0;
}

} // namespace klplay
