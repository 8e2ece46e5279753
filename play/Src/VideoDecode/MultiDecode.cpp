/*
 * Decodes container frames made of several sub-pictures, giving each sub-picture its own slot with
 * a worker thread, a decoder front and a buffer pool. Decode hands one task to each slot, waits
 * until all are done, merges the results side by side into the caller's buffer and calls the
 * listener. GetFrame drains pictures the fronts still hold, on the caller's thread. A slot's lock
 * guards its task and pictures, m_doneLock guards the done flags and m_bStopped, and m_mainLock
 * keeps Start, GetFrame and Close apart. Where locks nest, the order is m_mainLock, slot lock,
 * m_doneLock.
 */
#include "VideoDecode/MultiDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace klplay {

CMultiDecode::CMultiDecode(IMultiVideoDecode* listener, const CVideoDecode::Hooks* hooks) : m_pListener(listener)
{
    for (Slot& s : m_slots) {
        s.front.reset(hooks != nullptr ? new CVideoDecode(0, *hooks) : new CVideoDecode(0));
        // The front keeps a pointer to this slot's supply and takes its target buffers there, so a
        // slot must stay at the same address as long as its front lives.
        s.front->SetRefFrameGetter(&s.supply);
        std::memset(s.saved, 0, sizeof(s.saved));
    }
}

CMultiDecode::~CMultiDecode()
{
    Close();
}

bool CMultiDecode::Start(int count)
{
    std::lock_guard<std::mutex> lock(m_mainLock);
    {
        std::lock_guard<std::mutex> done(m_doneLock);
        // Must be cleared before the first worker starts: Close leaves the flag set, and a worker
        // that saw it would end at once.
        m_bStopped = false;
    }
    m_nThreadNum = count;
    for (int i = 0; i < count; ++i) {
        m_slots[i].supply.pool.Init();
        try {
            m_slots[i].worker = std::thread(&CMultiDecode::Worker, this, i);
        } catch (const std::system_error&) {
            SF_LOG(2, "not enough memory.\n");
            // Workers started so far keep running and m_bStarted stays false. Decode answers this
            // with Close, which joins them.
            return false;
        }
    }
    m_bStarted = true;
    return true;
}

void CMultiDecode::Keep(Slot& s, const SF_YUV_FRAME& picture)
{
    // The previous picture's buffer is held until a newer one replaces it.
    if (s.hasPrevious) {
        s.supply.pool.ChangeRefCount(s.previous.nBufIndex, 0);
    }
    // Both copies describe the same pixels in the pool and share the one reference taken below.
    // With pictures in buffers 3 and then 5, the second call drops 3 and holds 5.
    s.current = picture;
    s.hasCurrent = true;
    s.previous = picture;
    s.hasPrevious = true;
    s.supply.pool.ChangeRefCount(picture.nBufIndex, 1);
}

// Called under the slot's lock with a picture its front delivered.
void CMultiDecode::Deliver(Slot& s, const SF_YUV_FRAME& picture)
{
    // Records are stored by buffer index, so they follow a picture through reordering: a container
    // frame decoded into buffer 2 is found again when buffer 2 is delivered, even some frames
    // later. An index outside the pool yields no record, but the picture is still kept.
    s.hasRecord = picture.nBufIndex >= 0 && picture.nBufIndex < CRefFramePool::kSlots;
    if (s.hasRecord) {
        s.record = s.saved[picture.nBufIndex];
    }
    Keep(s, picture);
}

// The sub-streams may reorder their pictures differently, so the pictures merged in one
// pass can come from different container frames. The merged picture carries the record
// of the leftmost sub-picture that delivered one: the same choice whichever worker ends
// last, and the same while draining.
bool CMultiDecode::PassRecord(SF_INDEX_INFO* record)
{
    for (int i = 0; i < m_nThreadNum; ++i) {
        Slot& s = m_slots[i];
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.hasRecord) {
            *record = s.record;
            return true;
        }
    }
    return false;
}

// Loop of one slot's thread: wait for go, copy the task, decode it without holding the slot lock,
// store the picture and report done. A stop is seen only between tasks, so a running decode is
// finished first.
void CMultiDecode::Worker(int index)
{
    Slot& s = m_slots[index];
    for (;;) {
        MultiSubPicture task;
        {
            std::unique_lock<std::mutex> lock(s.lock);
            s.wake.wait(lock, [&] {
                std::lock_guard<std::mutex> done(m_doneLock);
                return s.go || m_bStopped;
            });
            {
                std::lock_guard<std::mutex> done(m_doneLock);
                // Stop wins over a waiting task, which is then dropped.
                if (m_bStopped) {
                    return;
                }
            }
            task = s.task;
        }
        // A new size closes the front before it gets the data. After a reset the stored size is 0
        // by 0, so the first task with a real size takes this path too.
        if (task.width() != s.prevWidth || task.height() != s.prevHeight) {
            s.front->Close();
        }
        s.prevWidth = task.width();
        s.prevHeight = task.height();
        if (!s.threadSet) {
            // A thread count given by the caller is used as it is. With 0, a 2560x3072 sub-picture
            // on 8 processors gets 4 threads, while 2560x1440 gets 1 because both limits must be
            // reached. The choice is made once per start; a different count in a later Decode has
            // no effect until Close resets threadSet.
            int threads = m_bSingleThread ? 1 : m_nSubThreads;
            if (!m_bSingleThread && threads == 0) {
                threads = 1;
                if (task.width() >= 2501 && task.height() >= 3001) {
                    threads = std::min(CSFSystem::SFGetCPUCount(32), 4);
                }
            }
            SF_LOG(5, "nThreadNum:%d\n", threads);
            s.front->SetInt32(kKeyDecodeThreads, threads);
            s.threadSet = true;
        }
        SF_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof(frame));
        frame.nSize = sizeof(frame);
        // m_container is read without a lock: Decode writes it before raising go under the slot
        // lock, and normally waits for all workers before the next frame can replace it.
        frame.nFrameID = m_container.stFrameInfo.nFrameID;
        frame.nWidth = uint16_t(task.width());
        frame.nHeight = uint16_t(task.height());
        frame.nEncodeType = m_container.stFrameInfo.nEncodeType;
        frame.nFrameType = m_container.stFrameInfo.nFrameType;
        frame.nFrameSubType = m_container.stFrameInfo.nFrameSubType;
        frame.nFrameRate = m_container.stFrameInfo.nFrameRate;
        frame.nExtByte449 = m_container.stFrameInfo.nExtByte449;
        frame.pFrameBodyData = const_cast<uint8_t*>(task.data);
        frame.nFrameBodyLen = uint32_t(task.length);
        VIDEO_DECODE_INPUT input{nullptr, task.data, task.length, 1, 1, 0x80000000u, 0};
        SF_YUV_FRAME picture{};
        int r = 0;
        if (task.data != nullptr && s.front->DecodeBegin(&frame, &input, &picture) == 1) {
            if (input.pOutBuffer != nullptr && input.pOutBuffer->nIndex >= 0 &&
                input.pOutBuffer->nIndex < CRefFramePool::kSlots) {
                // Saved between DecodeBegin and Decode, because the buffer is known only after the
                // first and the second may already deliver the picture in it. Deliver would
                // otherwise read the record of an older frame.
                s.saved[input.pOutBuffer->nIndex] = m_container;
            }
            r = s.front->Decode(&frame, &input, &picture);
        }
        {
            std::lock_guard<std::mutex> lock(s.lock);
            if (r >= 0 && picture.nFrameType != kPictureNone) {
                Deliver(s, picture);
            } else if (s.hasPrevious) {
                s.current = s.previous; // a failed sub-picture repeats its last one
                s.hasCurrent = true;
            }
            // Must be cleared before done is reported. Afterwards Decode may raise go for the next
            // frame, and a late clear would wipe out that task.
            s.go = false;
        }
        std::lock_guard<std::mutex> done(m_doneLock);
        s.done = true;
        m_doneEvent.notify_all();
    }
}

// Runs one container frame through the workers and returns the listener's result, or 0 when
// nothing was merged or there is no listener. It does not hold m_mainLock, since Start and Close
// take that non-recursive lock themselves.
int CMultiDecode::Decode(int context, SF_INDEX_INFO* entry, SF_REF_FRAME* buffer, int threads, int singleThread)
{
    if (entry == nullptr || buffer == nullptr) {
        return 0;
    }
    const auto begin = std::chrono::steady_clock::now();
    MultiPictureLayout layout;
    if (!ReadMultiPictureLayout(entry->stFrameInfo, &layout)) {
        return 0;
    }
    const int count = layout.rows * layout.count;
    // The number of workers is fixed at start, so a changed layout needs a full stop and restart,
    // which also drops the pictures held for repeating.
    if (m_bStarted && (layout.count != m_nCount || layout.rows != m_nRows)) {
        Close();
    }
    if (!m_bStarted) {
        m_nCount = layout.count;
        m_nRows = layout.rows;
        if (!Start(count)) {
            Close();
            return 0;
        }
    }
    m_bSingleThread = singleThread != 0;
    m_nSubThreads = threads;
    m_nWidth = entry->stFrameInfo.nWidth;
    m_nHeight = entry->stFrameInfo.nHeight;
    m_container = *entry;
    for (int i = 0; i < count; ++i) {
        Slot& s = m_slots[i];
        std::lock_guard<std::mutex> lock(s.lock);
        s.task = layout.pictures[i];
        // Forgets the record of the previous pass, so PassRecord finds only slots that deliver in
        // this one.
        s.hasRecord = false;
        {
            std::lock_guard<std::mutex> done(m_doneLock);
            // Cleared before the worker can see go; otherwise the wait below could take the
            // previous frame's done for this one.
            s.done = false;
        }
        s.go = true;
        s.wake.notify_one();
    }
    {
        std::unique_lock<std::mutex> done(m_doneLock);
        m_doneEvent.wait(done, [&] {
            // A worker that leaves on stop never sets done, so without this test the wait would
            // not end.
            if (m_bStopped) {
                return true;
            }
            for (int i = 0; i < count; ++i) {
                if (!m_slots[i].done) {
                    return false;
                }
            }
            return true;
        });
        if (m_bStopped) {
            return 0;
        }
    }
    SF_YUV_FRAME merged{};
    if (!Merge(buffer, &merged)) {
        return 0;
    }
    SF_LOG(5, "[VidCore statistic] CMultiDecode video time: %d\n",
           int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count()));
    SF_INDEX_INFO output;
    if (!PassRecord(&output)) {
        return 0;
    }
    // The listener gets 0 as its fourth argument here and 1 from GetFrame.
    return m_pListener != nullptr
               ? m_pListener->OnMultiVideoDecodeFinished(context, &output.stFrameInfo, &merged, 0, singleThread)
               : 0;
}

bool CMultiDecode::Merge(SF_REF_FRAME* buffer, SF_YUV_FRAME* merged)
{
    SF_YUV_FRAME pictures[kMaxPictures];
    bool present[kMaxPictures] = {false};
    for (int i = 0; i < m_nThreadNum; ++i) {
        // Only the descriptions are copied under the lock. The pixels are read later, and stay
        // valid because Keep holds each buffer until its slot delivers a newer picture.
        std::lock_guard<std::mutex> lock(m_slots[i].lock);
        pictures[i] = m_slots[i].current;
        present[i] = m_slots[i].hasCurrent;
    }
    return CoalesceYUV(pictures, present, m_nThreadNum, m_nHeight, buffer, merged);
}

// Joins the present pictures from left to right into buffer and describes the result in merged.
// All checks come before the first write, so a refused set leaves the target untouched. An absent
// picture gets no columns: with three of width 640 and the middle one absent, the result is 1280
// wide and the third starts at 640.
bool CMultiDecode::CoalesceYUV(const SF_YUV_FRAME* pictures, const bool* present, int count, int frameHeight,
                               SF_REF_FRAME* buffer, SF_YUV_FRAME* merged)
{
    if (buffer == nullptr || merged == nullptr || frameHeight <= 0) {
        return false;
    }
    // Chroma columns are placed per sub-picture (odd widths round up each), so they are
    // summed on their own.
    int total = 0;
    // Two pictures of width 641 give a total of 1282 and 321 + 321 = 642 chroma columns, while
    // halving the total would give only 641.
    int chromaTotal = 0;
    int bytes = 0;
    for (int i = 0; i < count; ++i) {
        if (present[i]) {
            const int b = pictures[i].nBitDepth == 10 ? 2 : 1;
            // A line cannot mix one-byte and two-byte samples, so pictures of different sample
            // size are refused.
            if ((bytes != 0 && b != bytes) || pictures[i].nWidth[0] < 0) {
                return false;
            }
            bytes = b;
            total += pictures[i].nWidth[0];
            chromaTotal += (pictures[i].nWidth[0] + 1) / 2;
        }
    }
    if (total == 0) {
        return false;
    }
    uint8_t* planes[3] = {buffer->pY, buffer->pU, buffer->pV};
    const int strides[3] = {buffer->nStrideY, buffer->nStrideU, buffer->nStrideV};
    const int lines[3] = {buffer->nLinesY, buffer->nLinesU, buffer->nLinesV};
    const int heights[3] = {frameHeight, (frameHeight + 1) / 2, (frameHeight + 1) / 2};
    for (int p = 0; p < 3; ++p) {
        const int width = p == 0 ? total : chromaTotal;
        // Strides count bytes: a 10-bit result 1920 wide needs a luma stride of at least 3840.
        if (planes[p] == nullptr || int64_t(width) * bytes > strides[p] || heights[p] > lines[p]) {
            SF_LOG(3, "CheckFrameAviable failed in multidecode\n");
            return false;
        }
    }
    // Row by row across the sub-pictures, so each line of the target is written once
    // from left to right; what a sub-picture lacks of its place is black.
    for (int p = 0; p < 3; ++p) {
        const uint16_t black = p == 0 ? 16 : 128;
        const auto fillBlack = [bytes, black](uint8_t* dst, int n) {
            if (bytes == 1) {
                std::memset(dst, black, size_t(n));
                return;
            }
            // Scales the 8-bit level to 10 bits: 16 becomes 64 and 128 becomes 512. The bytes are
            // copied, so dst needs no alignment.
            const uint16_t deep = uint16_t(black << 2);
            for (int k = 0; k < n; ++k) {
                std::memcpy(dst + 2 * k, &deep, 2);
            }
        };
        for (int y = 0; y < heights[p]; ++y) {
            uint8_t* dst = planes[p] + size_t(y) * size_t(strides[p]);
            for (int i = 0; i < count; ++i) {
                if (!present[i]) {
                    continue;
                }
                const SF_YUV_FRAME& s = pictures[i];
                // place is the width reserved in the target and w the part the source can fill on
                // this row. A 640x360 picture in a frame 720 high has w = 640 down to row 359 and
                // w = 0 below, where its 640 columns turn black.
                const int place = p == 0 ? s.nWidth[0] : (s.nWidth[0] + 1) / 2;
                const int w = s.pPlane[p] != nullptr && y < std::min(s.nHeight[p], heights[p])
                                  ? std::max(0, std::min(s.nWidth[p], place))
                                  : 0;
                if (w > 0) {
                    std::memcpy(dst, s.pPlane[p] + size_t(y) * size_t(s.nStride[p]), size_t(w) * bytes);
                }
                if (w < place) {
                    fillBlack(dst + size_t(w) * bytes, place - w);
                }
                // Moves on by the reserved width and not by the copied one, so the next picture
                // starts at the same column on every row.
                dst += size_t(place) * bytes;
            }
        }
    }
    std::memset(merged, 0, sizeof(*merged));
    for (int p = 0; p < 3; ++p) {
        // The merged frame only points into the caller's buffer and owns nothing.
        merged->pPlane[p] = planes[p];
        merged->nStride[p] = strides[p];
        merged->nWidth[p] = p == 0 ? total : chromaTotal;
        merged->nHeight[p] = heights[p];
    }
    merged->nBitDepth = bytes == 2 ? 10 : 8;
    merged->nBufIndex = buffer->nIndex;
    merged->nFrameType = kPictureMemory;
    return true;
}

// Takes one held picture from each front and sends the merged set to the listener, returning 0, or
// 1 when nothing is left. With clear set it discards set after set and ends with 1. The listener
// runs while m_mainLock is held, so it must not call GetFrame or Close on this object.
int CMultiDecode::GetFrame(SF_YUV_FRAME* target, int context, int clear)
{
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (!m_bStarted || target == nullptr) {
        return 1;
    }
    for (;;) {
        bool delivered = false;
        for (int i = 0; i < m_nThreadNum; ++i) {
            std::lock_guard<std::mutex> pictureLock(m_slots[i].lock);
            m_slots[i].hasRecord = false;
        }
        for (int i = 0; i < m_nThreadNum; ++i) {
            Slot& s = m_slots[i];
            SF_YUV_FRAME picture{};
            if (s.front->GetFrame(&picture, 0) != 0) {
                // The earlier fronts have already given up a picture in this round, so the later
                // ones are asked once as well before the drain ends.
                for (int k = i + 1; k < m_nThreadNum; ++k) {
                    SF_YUV_FRAME discard{};
                    m_slots[k].front->GetFrame(&discard, 0);
                }
                return 1;
            }
            std::lock_guard<std::mutex> pictureLock(s.lock);
            if (picture.nFrameType == kPictureNone) {
                if (!clear && s.hasPrevious) {
                    s.current = s.previous;
                }
            } else if (clear) {
                // A discarded picture is given back at once and never becomes the slot's current
                // one.
                s.front->ReleaseBuffer(&picture, 0);
                delivered = true;
            } else {
                Deliver(s, picture);
                delivered = true;
            }
        }
        if (!delivered) {
            return 1; // fronts that answer without a picture hold nothing more
        }
        if (clear) {
            continue;
        }
        // The target's heights serve as the line counts of its planes, so the caller must fill in
        // planes, strides and heights beforehand. The result reaches the listener through merged;
        // target itself is not changed.
        SF_REF_FRAME buffer{target->pPlane[0], target->pPlane[1], target->pPlane[2],
                            target->nStride[0], target->nStride[1], target->nStride[2],
                            target->nHeight[0], target->nHeight[1], target->nHeight[2],
                            nullptr, target->nBufIndex};
        SF_YUV_FRAME merged{};
        if (!Merge(&buffer, &merged)) {
            continue; // this set cannot be shown; the target stays free for the next
        }
        SF_INDEX_INFO output;
        if (!PassRecord(&output)) {
            // Without a record the listener gets an all-zero frame description, whereas Decode
            // skips the call in that case.
            std::memset(&output, 0, sizeof(output));
        }
        if (m_pListener != nullptr) {
            m_pListener->OnMultiVideoDecodeFinished(context, &output.stFrameInfo, &merged, 1, 0);
        }
        // The target now holds a picture the listener may keep queued: the next set
        // needs a buffer of its own.
        return 0;
    }
}

// Returns all slots to their unused state without taking a lock, so the workers must have been
// joined. The previous pictures are dropped without ChangeRefCount, because Close releases the
// pools first.
void CMultiDecode::ResetState()
{
    m_nThreadNum = 4;
    m_bStarted = false;
    m_nWidth = m_nHeight = m_nCount = m_nRows = 0;
    m_nSubThreads = 0;
    m_bSingleThread = false;
    std::memset(&m_container, 0, sizeof(m_container));
    for (Slot& s : m_slots) {
        s.go = s.done = false;
        s.task = MultiSubPicture{};
        s.prevWidth = s.prevHeight = 0;
        s.threadSet = false;
        s.hasCurrent = s.hasPrevious = false;
        s.current = s.previous = SF_YUV_FRAME{};
        std::memset(s.saved, 0, sizeof(s.saved));
        std::memset(&s.record, 0, sizeof(s.record));
        s.hasRecord = false;
    }
}

int CMultiDecode::Close()
{
    {
        std::lock_guard<std::mutex> done(m_doneLock);
        // Set before m_mainLock is taken, so that a Decode waiting for its workers wakes up and
        // returns 0.
        m_bStopped = true;
        m_doneEvent.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mainLock);
    for (int i = kMaxPictures - 1; i >= 0; --i) {
        Slot& s = m_slots[i];
        {
            // The worker tests m_bStopped while holding this lock. Taking it here keeps the
            // wake-up from falling between that test and the start of the wait, where it would be
            // lost and the join would hang.
            std::lock_guard<std::mutex> slotLock(s.lock);
            s.wake.notify_all();
        }
        if (s.worker.joinable()) {
            // The front and the pool are in use by the worker, so both are shut down only after
            // the join. The slot lock is already free here, since the worker needs it to leave its
            // wait.
            s.worker.join();
            s.front->Close();
            s.supply.pool.Release();
        }
    }
    ResetState();
    return 1;
}

} // namespace klplay
