// The port's position and time: play speed, stepping and direction, seeking (by fraction,
// time, frame number, absolute time, file offset), key-frame positions, the buffer resets
// and the queries of what is shown, and the file source's index and progress events.
// Runs on API threads under the port lock; the index events come on the source's threads.
// Its state is a few atomics, no lock; it asks the graph for the sources, the play method,
// the fronts and the stream facts.
#pragma once

#include "Common/SFFrameInfo.h"

#include <atomic>
#include <cstdint>

namespace klplay {

class CPlayGraph;
struct SF_KEYFRAME_POS;
struct SF_PLAY_TIME_INFO;

class CGraphPosition {
public:
    explicit CGraphPosition(CPlayGraph& graph) : m_graph(graph) { }
    CGraphPosition(const CGraphPosition&) = delete;
    CGraphPosition& operator=(const CGraphPosition&) = delete;

    // ---- speed ----
    int SetPlaySpeed(float speed);
    int Fast();
    int Slow();
    int ChangeRate(int rate);
    float GetCurrentFrameRateEx() const;
    int GetRealFrameBitRate(double* rate);

    // ---- stepping and direction ----
    // How long (clock milliseconds) a backward step waits at most for its picture: only a
    // guard against a decoder that hangs.
    static constexpr uint32_t kBackStepGuardMs = 60000;
    int OneByOne();
    int OneByOneBack();
    int SetPlayDirection(int direction);
    // The fed stream's direction and the time stamp (15 bits) the frame path watches
    // after a turn, -1 for none; the frame path reads them on the source thread.
    int StreamDirection() const { return m_nStreamDirection.load(); }
    int32_t BackwardStamp() const { return m_nBackwardStamp.load(); }
    void ClearBackwardStamp() { m_nBackwardStamp.store(-1); }

    // ---- position and time ----
    int SetPlayPos(float fraction);
    float GetPlayPos();
    uint32_t GetFileTime();
    uint32_t GetPlayedTime();
    uint32_t GetPlayedTimeEx();
    int SetPlayedTimeEx(uint32_t ms);
    uint32_t GetPlayedFrames();
    uint32_t GetCurrentFrameNum();
    int GetFileTotalFrames();
    int SetCurrentFrameNum(int frameNum);
    int GetKeyFramePos(uint32_t value, uint32_t type, SF_KEYFRAME_POS* out, int next);
    int GetKeyFramePosByAbsTime(uint16_t* systemTime, SF_KEYFRAME_POS* out, int next);
    int SetPlayedAbsTime(const int32_t* dateTime);
    int SeekToAbsTime(const int32_t* dateTime);
    int SetPlayPosByFileOffset(uint64_t offset);
    int GetRefValue(uint8_t* buffer, uint32_t* size);
    int SetRefValue(const uint8_t* buffer, uint32_t size);
    int GetIRefValue(uint8_t* buffer, uint32_t* size);
    int SetPercentCallBack(uint32_t begin, uint32_t end);

    // ---- buffers and queries ----
    int ResetBuffer(int type);
    uint32_t GetBufferValue(int type);
    uint32_t GetSourceBufferRemain();
    int ResetSourceBuffer();
    int RefreshPlay();
    int GetPictureSize(int* width, int* height);
    int QueryInfo(int type, char* buffer, int length, int* returned);
    int GetPlayTimeInfo(SF_PLAY_TIME_INFO* info);

    // ---- the file source's index and progress events ----
    void OnFileIndexCreated(int result);
    void OnFileTimeDone(uint32_t start, uint32_t end);
    void OnIndexProgress(double fraction);
    void OnPercent(int percent);

private:
    // The entry of the picture shown last; 0 (frame number -1) when none.
    int CurrentEntry(SF_INDEX_INFO* entry);

    CPlayGraph& m_graph;
    // A seek by time lands on a frame at or before the time asked: while that frame is the
    // current one, the played time reports the time asked.
    std::atomic<uint32_t> m_nSubstPlayed{0};
    std::atomic<uint32_t> m_nSubstReported{0};
    std::atomic<int32_t> m_nBackwardStamp{-1};
    std::atomic<int> m_nStreamDirection{0};
};

} // namespace klplay
