/*
 * Turns stream bytes pushed by the caller into frames that reach the play graph on a thread of
 * their own. InputData feeds the parser, which reports frames to onOutputFrame; that copies each
 * frame and queues it, and the frame thread takes items off the front through HandOne. The queue,
 * its counters and the pending flags are shared under m_listLock. A reset or an end of input just
 * sets a flag, which the frame thread turns into OnFlush in step with the queued frames.
 * OpenStream must come before input, and CloseStream ends the thread.
 */
#include "NetSource/CNetStreamSource.h"

#include "Common/FrameTypes.h"
#include "Common/MessageDispatcher.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace klplay {

namespace {

bool IsKey(const SF_FRAME_INFO& f)
{
    const int s = f.nFrameSubType;
    return f.nFrameType == kFrameVideo &&
           (s == kSubTypeI || s == kSubTypeJpeg || s == kSubTypeRefI || s == kSubTypeRefI2);
}

// For these stream types onOutputFrame keeps the body alone and points both data pointers at that
// one copy.
bool PayloadOnly(int t)
{
    return t == 144 || t == 147 || t == 154;
}

// For these the frame and its body are copied into two blocks, so the body need not lie inside the
// frame.
bool WholeAndPayload(int t)
{
    return t == 7 || t == 12 || t == 31 || t == 145;
}

} // namespace

CNetStreamSource::CNetStreamSource(int port, INetFrame* graph) : m_port(port), m_pGraph(graph), m_pool(kPoolChunk) {}

CNetStreamSource::~CNetStreamSource()
{
    // The thread uses the list and the pool, so it has to end before the list is emptied below.
    if (!m_closed && m_thread.IsStarted()) {
        CloseStream();
    }
    CSFAutoMutexLock guard(m_listLock);
    for (Item& item : m_list) {
        ReleaseItem(item);
    }
    m_list.clear();
}

int CNetStreamSource::OpenStream(int bufferSize)
{
    // Parser, event and thread are set up in this order, and each failure undoes the steps before
    // it.
    if (m_frameSift.Open(0, this) != 0) {
        SFSetLastError(kErrorFailed);
        SF_LOG(2, "m_frameSift.Open failed.\n");
        return 0;
    }
    if (!m_exit.SFCreateEvent(0, 0)) {
        SFSetLastError(kErrorCreateEvent);
        m_frameSift.Close();
        SF_LOG(2, "m_exitEvent.SFCreateEvent failed.\n");
        return 0;
    }
    m_direction = 0;
    m_bufferedVideo = 0;
    m_frameInterval = 0;
    m_outputEnable = 0;
    // Frames pass even with output disabled until a key frame has been handed over.
    m_firstKey = 1;
    m_bufferSize = bufferSize;
    m_listBytes = 0;
    m_videoFrames = m_audioFrames = 0;
    m_closed = 0;
    // Started last, because the thread reads the fields set above at once.
    if (!m_thread.CreateThread(0, &CNetStreamSource::FrameRoutine, this)) {
        SFSetLastError(kErrorCreateThread);
        m_frameSift.Close();
        m_exit.SFCloseEvent();
        SF_LOG(2, "m_threadFrame.CreateThread failed.\n");
        return 0;
    }
    return 1;
}

int CNetStreamSource::InputData(const uint8_t* bytes, int length)
{
    const int result = m_frameSift.InputData(0, bytes, length);
    // Zero from the parser counts as a failure too, not just negative values.
    if (result <= 0) {
        SFSetLastError(kErrorFailed);
        SF_LOG(2, "m_frameSift.InputData failed., nRet=%d\n", result);
        return 0;
    }
    return 1;
}

int CNetStreamSource::OnRawData(const uint8_t* bytes, int length, int rawStream)
{
    if (rawStream && m_pGraph) {
        m_pGraph->OnStreamData(bytes, uint32_t(length));
    }
    return 0;
}

// Copies of an Item share the same blocks, so just one copy may be released. The pointers are
// nulled, so a second call on that copy frees nothing.
void CNetStreamSource::ReleaseItem(Item& item)
{
    if (item.whole) {
        m_pool.Free(item.whole, item.wholeLen);
    }
    if (item.body) {
        m_pool.Free(item.body, item.bodyLen);
    }
    delete[] item.extra;
    item.whole = item.body = item.extra = nullptr;
}

// Returns 0 when the frame is queued, 2 when the pool gives no block, and -1 for a null frame or
// when the list can't grow.
int CNetStreamSource::onOutputFrame(intptr_t user, SF_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return -1;
    }
    // The interval is in microseconds and holds until the next key frame with a rate. A float rate
    // of 29.97 gives 33366; with a float rate near zero, an integer rate of 25 gives 40000.
    if (IsKey(*frame) && frame->nFrameRate != 0) {
        m_frameInterval = std::fabs(frame->fFrameRate) > 0.000001f ? uint32_t(1000000.0 / frame->fFrameRate)
                                                                   : 1000000u / frame->nFrameRate;
    }
    if (frame->nFrameType == kFrameVideo) {
        const uint64_t now = CSFSystem::SFGetMicroseconds();
        // The first picture has no predecessor, so it gives no interval.
        if (m_lastOutput != 0 && now > m_lastOutput) {
            const int64_t interval = int64_t(now - m_lastOutput);
            MessageDispatcher::Instance()->PostStatisticMessage(m_port, 2, interval, frame->nFrameID);
            SF_LOG(5, "[VidCore statistic] OnOutputFrame, port: %d, frame id: %d, interval: %d\n", m_port,
                   int(frame->nFrameID), int(interval / 1000));
            AdjustPlayMethod(interval);
        }
        m_lastOutput = now;
    }
    Item item;
    item.user = user;
    item.frame = *frame;
    item.interval = m_frameInterval;
    SF_FRAME_INFO& f = item.frame;
    // Frames with a nonzero nFrameValid are queued without bytes. Their length becomes 0, so they
    // add nothing to m_listBytes.
    if (f.nFrameValid != 0) {
        f.pFrameData = nullptr;
        f.pFrameBodyData = nullptr;
        f.nFrameLen = 0;
    } else {
        // An empty source counts as success and leaves the block null; just a failed allocation
        // returns false.
        auto take = [&](const uint8_t* src, uint32_t len, uint8_t** block, uint32_t* blockLen) {
            if (src == nullptr || len == 0) {
                return true;
            }
            uint8_t* p = m_pool.Alloc(len);
            if (p == nullptr) {
                return false;
            }
            std::memcpy(p, src, len);
            *block = p;
            *blockLen = len;
            return true;
        };
        bool ok = true;
        const int type = f.nStreamType;
        if (PayloadOnly(type)) {
            ok = take(frame->pFrameBodyData, frame->nFrameBodyLen, &item.whole, &item.wholeLen);
            f.pFrameData = f.pFrameBodyData = item.whole;
        } else if (WholeAndPayload(type) || f.nEncodeType == VIDEO_SVAC2) {
            ok = take(frame->pFrameData, frame->nFrameLen, &item.whole, &item.wholeLen) &&
                 take(frame->pFrameBodyData, frame->nFrameBodyLen, &item.body, &item.bodyLen);
            f.pFrameData = item.whole;
            f.pFrameBodyData = item.body;
        } else {
            ok = take(frame->pFrameData, frame->nFrameLen, &item.whole, &item.wholeLen);
            f.pFrameData = item.whole;
            // The body keeps its place in the copy: a body 40 bytes into the frame becomes
            // item.whole + 40. A body outside the frame becomes null.
            const bool inside = frame->pFrameBodyData >= frame->pFrameData &&
                                frame->pFrameBodyData <= frame->pFrameData + frame->nFrameLen;
            f.pFrameBodyData = item.whole && inside ? item.whole + (frame->pFrameBodyData - frame->pFrameData) : nullptr;
        }
        // The first of two copies may have worked, so the item is released as a whole.
        if (!ok) {
            SF_LOG(2, "not enough memory.\n");
            ReleaseItem(item);
            return 2;
        }
    }
    // Extra data sits in its own heap block, not in the pool, hence the delete[] in ReleaseItem.
    if (f.nExtraDataLen != 0 && frame->pExtraData != nullptr) {
        item.extra = new (std::nothrow) uint8_t[f.nExtraDataLen];
        if (item.extra) {
            std::memcpy(item.extra, frame->pExtraData, f.nExtraDataLen);
        }
        f.pExtraData = item.extra;
    }
    // Taken after the copying, so the frame thread isn't held up by it.
    CSFAutoMutexLock guard(m_listLock);
    try {
        m_list.push_back(item);
    } catch (...) {
        SF_LOG(2, "stl list occur exception!\n");
        ReleaseItem(item);
        return -1;
    }
    if (f.nFrameType == kFrameVideo) {
        // HandOne subtracts this stored interval, so the sum stays right when the frame rate
        // changes while frames are queued.
        m_bufferedVideo += item.interval;
        ++m_videoFrames;
    } else if (f.nFrameType == kFrameAudio) {
        ++m_audioFrames;
    }
    m_listBytes += f.nFrameLen;
    return 0;
}

unsigned CNetStreamSource::FrameRoutine(void* self)
{
    static_cast<CNetStreamSource*>(self)->FrameThread();
    return 0;
}

// One step of the frame thread: a pending reset, then at most one frame, then a pending end. True
// means a frame was handed over.
bool CNetStreamSource::HandOne()
{
    CSFAutoMutexLock guard(m_listLock);
    if (m_resetPending) {
        SF_INDEX_INFO empty{};
        // Sent with the lock held, so the graph hears of the reset before it gets a frame queued
        // afterwards.
        m_pGraph->OnFlush(m_direction, &empty, 1);
        m_resetPending = 0;
    }
    if (!m_list.empty() && (m_outputEnable || m_firstKey || m_videoFrames == 0)) {
        // Held video waits; audio passes only while no video waits.
        Item item = m_list.front();
        m_list.pop_front();
        if (item.frame.nFrameType == kFrameVideo) {
            m_bufferedVideo -= item.interval;
            --m_videoFrames;
        } else if (item.frame.nFrameType == kFrameAudio) {
            --m_audioFrames;
        }
        m_listBytes -= item.frame.nFrameLen;
        // The local item now owns the blocks. Unlocking lets new frames be queued while the graph
        // works on this one.
        guard.Unlock();
        if (m_firstKey && IsKey(item.frame) && item.frame.nFrameValid == 0) {
            m_firstKey = 0;
        }
        m_pGraph->OnFrame(item.user, &item.frame);
        ReleaseItem(item);
        return true;
    }
    // The end waits for an empty list, so frames still held back reach the graph first.
    if (m_list.empty() && m_endPending) {
        SF_INDEX_INFO empty{};
        m_pGraph->OnFlush(m_direction, &empty, 0);
        m_endPending = 0;
    }
    return false;
}

// A zero wait just polls the exit event. The thread sleeps 10 ms only after a step without a
// frame, so a backlog drains without pauses.
void CNetStreamSource::FrameThread()
{
    bool handed = true;
    while (m_exit.SFWaitEvent(0) == CSFEvent::kWaitTimeout && !CSFThread::StopRequested()) {
        if (!handed) {
            CSFSystem::SFSleep(10);
        }
        handed = HandOne();
    }
    m_pGraph->OnSourceEnd();
}

// Keeps a ring of arrival intervals in milliseconds and derives the graph's thresholds from their
// average and their worst accumulated lateness.
int CNetStreamSource::AdjustPlayMethod(int64_t intervalUs)
{
    if (m_openMode == 1) {
        return 1;
    }
    // A gap above five seconds is left out of the statistics, and without a known frame interval
    // there is nothing to compare with.
    if (intervalUs > 5000000 || m_frameInterval == 0 || m_closed) {
        return 0;
    }
    if (m_samples.empty()) {
        // About two seconds of frames, at least 20: an interval of 40000 gives 50 slots, 200000
        // gives 10 and is raised to 20. The value -1 marks a slot not yet filled.
        const size_t size = std::max<size_t>(20, 2 * (1000000 / m_frameInterval));
        try {
            m_samples.assign(size, -1);
        } catch (...) {
            SF_LOG(5, "Adjust play method alloc buf failed, nPort: %d, size: %d\n", m_port, int(size));
            return 0;
        }
        m_sampleIndex = 0;
        SF_LOG(5, "Adjust play method, nPort: %d, sample addr: 0x%p, sample size: %d\n", m_port,
               static_cast<void*>(m_samples.data()), int(size));
    }
    const int size = int(m_samples.size());
    m_samples[size_t(m_sampleIndex)] = intervalUs / 1000;
    const int64_t d = m_frameInterval / 1000;
    int64_t acc = 0, maxAdd = 0, total = 0, maxSample = 0;
    // Walks from the newest sample back, adding up lateness and never going below zero. With d =
    // 40 and samples 100, 20, 90, acc runs 60, 40, 90, so maxAdd is 90.
    for (int k = 0; k < size; ++k) {
        const int64_t s = m_samples[size_t((m_sampleIndex - k + size) % size)];
        // The ring isn't full yet; a zero total makes the function leave the graph alone.
        if (s == -1) {
            total = 0;
            break;
        }
        acc = std::max<int64_t>(0, acc + s - d);
        maxAdd = std::max(maxAdd, acc);
        total += s;
        maxSample = std::max(maxSample, s);
    }
    maxAdd = std::min<int64_t>(maxAdd, 5000);
    m_sampleIndex = (m_sampleIndex + 1) % size;
    if (total == 0 || maxSample == 0 || m_pGraph == nullptr) {
        return 1;
    }
    const int64_t average = total / size;
    // With the factors of mode 0, an average of 40 and maxAdd of 90 give fast = 130 and slow = 58.
    int64_t fast = int64_t(float(average) * m_k[0] + float(maxAdd) * m_k[1]);
    int64_t slow = int64_t(float(average) * m_k[2] + float(maxAdd) * m_k[3]);
    const int64_t floor = m_cacheMode == 1 ? 1 : 2 * d + 1;
    if (fast <= floor && m_lastFast <= floor) {
        // Two low results in a row settle on the floor, which is 81 for d = 40 outside mode 1.
        fast = floor;
    } else if (m_lastFast > fast + m_addend || m_lastSlow > slow) {
        // Falling thresholds sink slowly, while rising ones are taken at once. With d = 40 and a
        // factor of 0.25 the old value weighs 0.99: in mode 0 a last fast of 200 and a new one of
        // 130 give 191.
        const double a = 1.0 - double(d) * m_k[4] / 1000.0;
        slow = int64_t(a * double(m_lastSlow) + (1.0 - a) * double(slow));
        fast = int64_t(a * double(m_lastFast - m_addend) + (1.0 - a) * double(fast));
    }
    int64_t start = slow;
    SF_LOG(5, "Adjust play method, nPort: %d, maxAdd: %d, avarage: %d, slowTime: %d, fastTime: %d\n", m_port,
           int(maxAdd), int(average), int(slow), int(fast));
    if (m_cacheMode == 1) {
        fast = std::min<int64_t>(fast, 80);
        slow = 0;
        start = 1;
    } else if (m_cacheMode == 2) {
        fast = std::max<int64_t>(fast, 500);
    }
    m_pGraph->SetPlayMethod(int(start), int(slow), int(fast), int(8 * fast));
    // The values after the mode's limits are kept, so the next smoothing starts from what the
    // graph was given.
    m_lastSlow = slow;
    m_lastFast = fast;
    return 1;
}

int CNetStreamSource::ResetBuffer()
{
    CSFAutoMutexLock guard(m_listLock);
    for (Item& item : m_list) {
        ReleaseItem(item);
    }
    m_list.clear();
    m_bufferedVideo = 0;
    // Zero keeps AdjustPlayMethod idle until a key frame brings a new rate; the sample ring is
    // then sized afresh.
    m_frameInterval = 0;
    m_listBytes = 0;
    m_videoFrames = m_audioFrames = 0;
    m_frameSift.ClearBuffer();
    m_frameSift.Close();
    m_frameSift.Open(m_direction, this);
    m_resetPending = 1;
    m_lastOutput = 0;
    m_lastSlow = m_lastFast = 0;
    m_sampleIndex = 0;
    m_samples.clear();
    m_samples.shrink_to_fit();
    return 1;
}

int CNetStreamSource::SetPlayDirection(int direction)
{
    if (direction == m_direction) {
        return -1;
    }
    // Stored before the reset, because ResetBuffer reopens the parser with m_direction.
    m_direction = direction;
    ResetBuffer();
    return 1;
}

int CNetStreamSource::SetOutputEnable(int enable)
{
    m_outputEnable = enable;
    return 1;
}

int CNetStreamSource::SetStreamOpenMode(int mode)
{
    m_openMode = mode;
    return 1;
}

// A mode outside 0 to 2 is stored but keeps the current factors and addend.
int CNetStreamSource::SetCacheMode(int mode)
{
    static const float kFactors[3][5] = {
        {1.0f, 1.0f, 1.0f, 0.2f, 0.25f}, {0.0f, 0.8f, 0.0f, 0.3f, 0.25f}, {1.0f, 1.2f, 1.0f, 0.1f, 0.1f}};
    static const int kAddend[3] = {8, 8, 0};
    if (mode >= 0 && mode <= 2) {
        std::copy(kFactors[mode], kFactors[mode] + 5, m_k);
        m_addend = kAddend[mode];
    }
    m_cacheMode = mode;
    return 1;
}

// The first two factors weigh average and lateness for fast, the next two for slow, and the fifth
// sets the smoothing. A later SetCacheMode with 0 to 2 overwrites them.
int CNetStreamSource::SetCacheStrategy(float k1, float k2, float k3, float k4, float k5)
{
    m_k[0] = k1;
    m_k[1] = k2;
    m_k[2] = k3;
    m_k[3] = k4;
    m_k[4] = k5;
    return 1;
}

int64_t CNetStreamSource::GetBufferedVideoTime()
{
    CSFAutoMutexLock guard(m_listLock);
    return m_bufferedVideo;
}

int CNetStreamSource::GetAudioFrameCount()
{
    CSFAutoMutexLock guard(m_listLock);
    return m_audioFrames;
}

int CNetStreamSource::GetSourceBufferRemain()
{
    CSFAutoMutexLock guard(m_listLock);
    // Bytes waiting in the parser are counted only while frames are queued.
    if (m_listBytes == 0) {
        return 0;
    }
    return int(m_frameSift.GetRemainLen() + int64_t(m_listBytes));
}

int CNetStreamSource::SetSecurityKey(const uint8_t* key, uint32_t length)
{
    return m_frameSift.SetSecurityKey(key, length);
}

int CNetStreamSource::SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size)
{
    return m_frameSift.SetSecurityKeyEx(keyType, record, size);
}

int CNetStreamSource::SetInt32(int key, int32_t value)
{
    if (key != kKeySourceFlush) {
        return 0;
    }
    CSFAutoMutexLock guard(m_listLock);
    // The parser is flushed before the end flag is set, both under the lock, so HandOne can't see
    // the flag before the flush is done.
    m_frameSift.Flush();
    m_endPending = value;
    return 1;
}

int CNetStreamSource::GetInt32(int, int32_t*)
{
    return 0;
}

int CNetStreamSource::CloseStream()
{
    if (m_closed) {
        SF_LOG(5, "m_bClose is true.\n");
        return 1;
    }
    m_frameSift.Close();
    m_exit.SFSetEvent();
    if (m_thread.IsStarted()) {
        m_thread.JoinOrTerminate(kExitWaitMs, 1);
    }
    // Closed after the join, because the thread polls this event.
    m_exit.SFCloseEvent();
    m_cacheMode = 0;
    m_openMode = 0;
    m_closed = 1;
    return 1;
}

} // namespace klplay
