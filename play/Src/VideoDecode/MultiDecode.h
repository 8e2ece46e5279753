// Multi-picture decoding: a frame carrying up to 8 side-by-side sub-pictures is split,
// each sub-picture decoded on its own worker with its own decode front and pool, and
// the pictures merged into one picture buffer of the port.
#pragma once

#include "PlayMethod/CRefFramePool.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/MultiPictureLayout.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace klplay {

class CMultiDecode : public IMultiDecodeFront {
public:
    static constexpr int kMaxPictures = 8;

    explicit CMultiDecode(IMultiVideoDecode* listener, const CVideoDecode::Hooks* hooks = nullptr);
    ~CMultiDecode() override;
    CMultiDecode(const CMultiDecode&) = delete;
    CMultiDecode& operator=(const CMultiDecode&) = delete;

    // The listener's result for the merged picture, 0 when none was delivered.
    int Decode(int context, SF_INDEX_INFO* entry, SF_REF_FRAME* buffer, int threads, int singleThread) override;
    // Drains the next set of pictures the sub-decoders still hold into the picture
    // described by `target` (its planes, strides and line counts): 0 when one merged
    // picture went to the listener (call again with a fresh target for the next), 1 when
    // they hold nothing more. With `clear` every held picture is given back and 1 returned.
    int GetFrame(SF_YUV_FRAME* target, int context, int clear) override;
    int Close() override;

    int WorkerCount() const { return m_nThreadNum; }

    // Merges the sub-pictures left to right into `buffer`: each copies the rows it has of
    // the frame's height, the rest are black. False when they do not fit.
    static bool CoalesceYUV(const SF_YUV_FRAME* pictures, const bool* present, int count, int frameHeight,
                            SF_REF_FRAME* buffer, SF_YUV_FRAME* merged);

private:
    class PoolSupply : public IGetRefFrame {
    public:
        int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
        SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
        {
            return pool.GetRefFrame(inUse, allocate);
        }
        void ResetRefStates() override { pool.ResetStates(); }
        CRefFramePool pool;
    };
    struct Slot {
        std::mutex lock;
        std::condition_variable wake;
        bool go = false;
        bool done = false;
        MultiSubPicture task{};
        int prevWidth = 0;
        int prevHeight = 0;
        bool threadSet = false;
        SF_YUV_FRAME current{};
        SF_YUV_FRAME previous{};
        bool hasCurrent = false;
        bool hasPrevious = false;
        // Container records by the pool index of the buffer their picture went to.
        SF_INDEX_INFO saved[CRefFramePool::kSlots];
        // The record of the picture this pass delivered, when it delivered one.
        SF_INDEX_INFO record{};
        bool hasRecord = false;
        PoolSupply supply;
        std::unique_ptr<CVideoDecode> front;
        std::thread worker;
    };

    bool Start(int count);
    void Worker(int index);
    void Keep(Slot& s, const SF_YUV_FRAME& picture);
    void Deliver(Slot& s, const SF_YUV_FRAME& picture);
    bool PassRecord(SF_INDEX_INFO* record);
    bool Merge(SF_REF_FRAME* buffer, SF_YUV_FRAME* merged);
    void ResetState();

    IMultiVideoDecode* m_pListener;
    std::mutex m_mainLock;
    std::mutex m_doneLock;
    std::condition_variable m_doneEvent;
    Slot m_slots[kMaxPictures];
    int m_nThreadNum = 4;
    bool m_bStopped = true;
    bool m_bStarted = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nCount = 0;
    int m_nRows = 0;
    int m_nSubThreads = 0;
    bool m_bSingleThread = false;
    SF_INDEX_INFO m_container{};
};

} // namespace klplay
