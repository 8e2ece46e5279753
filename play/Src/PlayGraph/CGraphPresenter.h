// Presentation and pacing: the pictures the play method hands over to be shown, the frame
// intervals, the adaption that drops frames the port cannot decode in time at high speed,
// and the real-time stream's pacing (its delay limits, the input admission and the speed
// change that keeps the delay between them). Frame decisions run on the source thread,
// presentation and speed changes on the play method's video timer thread, settings on API
// threads: the values crossing threads are atomics, no lock of its own.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayGraph/PlayFronts.h"

#include <atomic>
#include <mutex>
#include <cstdint>

namespace klplay {

class CPlayGraph;

class CGraphPresenter {
public:
    explicit CGraphPresenter(CPlayGraph& graph);
    CGraphPresenter(const CGraphPresenter&) = delete;
    CGraphPresenter& operator=(const CGraphPresenter&) = delete;

    // ---- presentation (video timer thread) ----
    int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip);
    int OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int flag);
    int ReleasePicture(SF_YUV_FRAME* picture, int flag);

    // ---- frame rate and intervals ----
    // The frame's interval in microseconds from its rate (25 when it gives none), kept as
    // the port's current rate.
    int UpdateFrameRate(SF_FRAME_INFO* frame);
    // The same, lengthened by a gap in the frame numbers in forward file or stream play.
    int GetFrameInterval(SF_FRAME_INFO* frame);
    void SetFrameGapCorrection(int enable) { m_bFrameGapCorrection.store(enable); }

    // ---- adaption ----
    // 1: the frame is dropped before decoding; -1 it is decoded.
    int ThrowFrame(const SF_FRAME_INFO* frame);
    int ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip);
    void ResetAdaption();

    // ---- real-time stream pacing ----
    int SetPlayMethod(int start, int slow, int fast, int failed);
    void GetPlayMethodTimes(int* start, int* slow, int* fast, int* failed) const;
    int AdjustFluency(int level);
    int SetDelayTime(int delay, int threshold);
    void ClearPlayMethodTimes();
    int InputData(const uint8_t* bytes, int length);
    void ChangeRealStreamPlaySpeed();
    // The video delay of the stream: buffered in the source and queued in the play method.
    int64_t StreamDelay();
    // The fast limit, at least one frame interval long.
    int64_t FastThresholdForRate();
    int64_t GetFastTime() const { return m_nFastTime.load(); }
    // The delay limit follows the fast limit while the sound trims its clock.
    void SetFailedTime(int64_t failed) { m_nFailedTime.store(int(failed)); }
    // Set when the fast limit changed since the sound last caught up.
    bool IsFastChanged() const { return m_bFastChanged.load() != 0; }
    void ClearFastChanged() { m_bFastChanged.store(0); }
    // A stop: the adaption and the pacing start over.
    void OnStop();
    void OnStopFinished();

private:
    // The adaption's state: the source thread's, apart from the atomics the video timer
    // thread reads. A stop resets it from the API thread while a stream's source thread
    // may still be deciding on a frame: both hold m_adaptionLock.
    struct Adaption {
        float fLastSpeed;
        int32_t nDropBudget;
        std::atomic<uint32_t> nMustShowA;
        std::atomic<uint32_t> nMustShowB;
        int64_t nStartTime;
        int64_t nNowTime;
        int64_t nStreamTimeBase;
        int64_t nStreamTime;
        std::atomic<int64_t> nLastMustShowTime;
        std::atomic<int32_t> bDropping;
        int32_t nGopFrameCount;
        int32_t nGopSize;
        int32_t nPrevGopSize;
    };

    int ThrowFrameHardware(const SF_FRAME_INFO* frame, float speed, int rate);
    int ThrowFrameDetail(const SF_FRAME_INFO* frame);

    CPlayGraph& m_graph;
    Adaption m_adaption;
    std::mutex m_adaptionLock;
    std::atomic<int> m_bFrameGapCorrection{1};
    // The real-time stream's delay limits in microseconds: start of output, slow, fast
    // and refused input.
    std::atomic<int> m_nStartTime{120000};
    std::atomic<int> m_nSlowTime{80000};
    std::atomic<int> m_nFastTime{240000};
    std::atomic<int> m_nFailedTime{1920000};
    std::atomic<int> m_bFastChanged{0};
    std::atomic<int> m_bSpeedHysteresis{0};
    std::atomic<uint64_t> m_nLastInputTime{0};
    std::atomic<uint64_t> m_nLastShowTime{0};
};

} // namespace klplay
