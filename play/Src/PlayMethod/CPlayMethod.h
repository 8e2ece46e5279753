// A port's play method: it queues the decoded pictures and audio blocks the graph hands
// it on the source thread and presents them at their time on the play-timer threads,
// through the graph's IPlayMethod. It also supplies the decoders' picture buffers
// (IGetRefFrame), stages pictures for backward play and keeps the play statistics.
#pragma once

#include "Common/CFIFOMemPool.h"
#include "PlayMethod/CBlockVirtualMemory.h"
#include "PlayMethod/CPlayClock.h"
#include "PlayMethod/CRefFramePool.h"
#include "PlayMethod/IGetRefFrame.h"
#include "PlayMethod/IPlayMethod.h"
#include "PlayMethod/IPlayTimer.h"
#include "SF_Platform/CSFAtomicCount.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace klplay {

class CYUVFrameBuffer;

class CPlayMethod : public IPlayTimer, public IGetRefFrame {
public:
    // `timer` null: the process-wide play timer.
    CPlayMethod(int port, IPlayMethod* graph, IPlayTimerService* timer = nullptr);
    ~CPlayMethod() override;
    CPlayMethod(const CPlayMethod&) = delete;
    CPlayMethod& operator=(const CPlayMethod&) = delete;

    // IPlayTimer
    int OnTimer() override;
    int OnAudioTimer() override;
    // IGetRefFrame
    int SetFrameSize(int width, int height) override;
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override;
    void ResetRefStates() override;

    int Start();
    int Stop();
    int IsRunning() const { return m_bStop.load() ? 0 : 1; }
    void Pause(int pause);
    int AddVideoFrame(int direction, const SF_YUV_FRAME* picture, const SF_INDEX_INFO* index, int interval,
                      int end);
    int AddAudioFrame(int direction, const SF_INDEX_INFO* index, const SF_AUDIO_PCM* pcm, int end);
    int Clear();

    void SetSourceMode(int mode);
    int SetAVSyncType(int type);
    int GetAVSyncType() const { return m_nAVSyncType.load(); }
    void SetPlaySpeed(float speed);
    float GetPlaySpeed() const { return m_fSpeed.load(); }
    void SetDirection(int direction);
    int GetDirection() const { return m_nDirection.load(); }
    void SetFrameSkipping(int flag);
    int SetStepCount(int count);
    // At least one picture asked for: a seek's own picture, which keeps the steps asked
    // for since the seek was requested.
    void EnsureStep();
    void SetAudioDelayLimit(int milliseconds) { m_nAudioDelayLimit.store(milliseconds); }
    int SetDisplayBufferCount(int count);
    void SetSoundOn(int on) { m_clock.SetSoundOn(on); }
    void ApplyDirectionToPool();

    int GetQueuedAudioCount() const { return m_nAudioCount.GetValue(); }
    int GetQueuedVideoCount() const { return m_nVideoCount.GetValue(); }
    int64_t GetQueuedVideoTime() const { return m_nQueuedVideoTime.load(); }
    int GetCurrentFrameNum() const { return m_nCurFrameNum.load(); }
    void SetCurrentFrameNum(int num) { m_nCurFrameNum.store(num); }
    int64_t GetPlayedTimeMs() const { return m_nPlayedTime.load() / 1000; }
    void SetPlayedTimeMs(int64_t ms);
    double GetBitRate();
    uint32_t GetLastFrameId() const { return m_nLastFrameId.load(); }
    int IsEndMarker();
    int GetLastShownEntry(SF_PLAY_ENTRY* out);
    int GetLastShownFrameInfo(SF_FRAME_INFO* out);
    // The frame of the picture on the screen: the last one shown, kept across a clear (a
    // seek), which leaves that picture on the screen until the next one comes; 0 before
    // any since the start.
    int GetOnScreenFrameInfo(SF_FRAME_INFO* out);
    int GetCurrentIndex(SF_INDEX_INFO* out);
    int GetPictureSize(int* width, int* height);
    int GetLastAudio(SF_AUDIO_PCM* out);
    // The play time (index nPlayTimeMs) of the last audio block played: 0 without one.
    int GetLastAudioPlayTime(uint32_t* ms);
    // Packs the last shown picture, when it is in memory, into `copy` (8-bit planes).
    int ConvertLastPicture(CYUVFrameBuffer* copy);
    int CanChangeRealStreamSpeed();

    // Pictures shown so far (not skipped).
    uint64_t ShownPictures() const { return m_nShownPictures.load(); }
    // Asks for one more picture (a step) and shows it here when one is queued; otherwise
    // the timer shows the next picture that comes. A step is owned by the picture taken
    // off the queue for it: a picture already taken when the step was asked (on its way
    // to the renderer) is not the step's own, nor is one a clear drains.
    int StepOne();
    // Shows a queued picture taken for a pending step, if one is pending: 1 when a picture
    // was taken.
    int ShowStepPicture();
    // Backward steps: shows the next queued picture unless one was shown since `mark`;
    // 1 once one more was shown since `mark`.
    int ShowOneFrameSince(uint64_t mark);
    // Backward steps: as ShowOneFrameSince, waiting for the picture as long as one may
    // come. 0 once the backward reading reached the file's start without one, play
    // stopped, or `guardMs` of clock time passed (a guard against a hang only).
    int WaitOneFrameSince(uint64_t mark, uint32_t guardMs);
    int Refresh();
    int IsAudioLatencyHigh(const SF_AUDIO_PCM* pcm, int graphBlocks);
    void TrimAudioClock(int type);
    int GetQueuedAudioTime();
    int IsAudioReady();

    CRefFramePool& Pool() { return m_pool; }
    CPlayClock& Clock() { return m_clock; }
    CBlockVirtualMemory& Blocks() { return m_blocks; }
    int KeyFrameCount() const { return m_nKeyFrameCount.load(); }
    int MayDecodeMore() const { return m_bMayDecodeMore.load(); }

private:
    int TickByInterval();
    int TickByAudioClock();
    int PlayOne(int catchUp, int64_t* delay);
    using PendingIt = std::list<SF_PLAY_ENTRY>::iterator;
    // What one step takes off the list, in list order.
    struct StepEntries {
        std::vector<SF_PLAY_ENTRY> entries;
        bool reportEnd = false;  // the end marker was reached
        bool audioPaces = false; // sound at the head sets the step's delay
        bool ownsStep = false;   // its picture was taken for a pending step
        uint64_t clears = 0;     // the clear count when it was taken
        // Held from the take until its picture is the shown one (or skipped), so that
        // pictures become the shown one in the order they were taken.
        std::unique_lock<std::mutex> order;
    };

    // One step: collects entries off the list (false: none waiting), then presents them.
    // What a step may take: playing (nothing while paused), only for a pending step (which
    // the picture taken then owns), or anything (a backward step's own wait).
    enum { kTakePlaying = 0, kTakeStep = 1, kTakeAny = 2 };
    // With `unlessShownSince`, nothing is taken once a picture was shown since that mark or
    // a step is pending (its picture is the timer's to show), judged under the present order.
    int PlayNext(int skip, int mute, int64_t* delay, int force, int take = kTakePlaying,
                 const uint64_t* unlessShownSince = nullptr);
    bool CollectStep(int& skip, int force, int sync, int64_t* delay, int take, StepEntries& step);
    // Each takes the entry at `it` (or passes over it) and moves `it` on; true ends the
    // collection. Under the list lock.
    bool TakeVideoEntry(PendingIt& it, int& skip, int force, int sync, int64_t* delay, bool& videoTaken,
                        StepEntries& step);
    bool TakeAudioEntry(PendingIt& it, int force, bool videoTaken, StepEntries& step);
    bool TakeEndMarker(PendingIt& it, int force, StepEntries& step);
    // 1 when the entry's picture was shown (not skipped).
    int PresentVideoEntry(SF_PLAY_ENTRY& entry, int skip, int force, int sync, int64_t* delay, StepEntries& step);
    void PresentAudioEntry(SF_PLAY_ENTRY& entry, int mute);
    // 1 when the picture was shown, 0 when skipped or none. A picture taken off the list
    // before a clear (the step's clear count behind) is not shown after it, nor made the
    // current one. Ends the step's order hold.
    int PlayVideo(SF_PLAY_ENTRY& entry, int skip, int force, StepEntries& step);
    void PlayAudio(SF_PLAY_ENTRY& entry, int mute);
    int PlayAudioFrames(int drain);
    int ShowLastPicture(int flag);
    void ReleaseEntryPicture(SF_PLAY_ENTRY& entry, int flag);
    void ReleaseShownPicture(SF_PLAY_ENTRY& entry, int flag);
    void EndPresenting();
    // Pictures reach the renderer in the order they became the shown one, whichever
    // thread shows them. Under the frame lock: queues the picture (`repaint`: the shown one
    // again, with `flag`) and says whether the caller presents now; otherwise the thread
    // presenting meanwhile presents it after its own, or the timer on its next call. The
    // presenting thread never waits for another: a display callback may call back into the
    // port, whose lock a thread asking for a step holds.
    bool QueuePresentation(const SF_PLAY_ENTRY& entry, bool repaint, int flag);
    // Presents the queued pictures in order, without the frame lock. The timer presents
    // until none is left; another thread up to its own picture (`upTo`, its queue number),
    // leaving later ones to the timer, so that a step never plays on for the timer.
    void RunPresentations(uint64_t upTo);
    // Drops what is still queued for the renderer (a stop).
    void DropPresentations();
    // Set while the calling thread runs this or another port's timer step.
    static inline thread_local bool t_bTimerThread = false;
    // Wakes a step waiting for its picture: an entry was queued or a picture shown, or
    // play stopped.
    void SignalChange();
    void AutoClearAudioFrame(int64_t totalDelay);
    int64_t GetFrameDelay(const SF_PLAY_ENTRY& entry) const;
    // Whether a video entry with a picture waits at or after `from` (under the list lock).
    bool PictureQueued(std::list<SF_PLAY_ENTRY>::const_iterator from) const;
    int64_t BlockDurationUs(const SF_PLAY_ENTRY& entry) const;
    void CountKeyFrame(const SF_FRAME_INFO& frame, bool add);
    void UpdateBitRate(const SF_PLAY_ENTRY& entry);
    void SpliceStaging();
    bool FarOff(int64_t now, int64_t due) const;

    std::atomic<int> m_nAVSyncType{0};
    int m_nTimerID = -1;
    std::atomic<int> m_bStop{1};
    IPlayMethod* m_pGraph;
    IPlayTimerService* m_pTimer;

    CRefFramePool m_pool;
    CFIFOMemPool m_fifo;

    CSFMutex m_frameLock;
    CSFMutex m_stateLock;
    CSFMutex m_listLock;
    CSFMutex m_clearLock;
    CSFMutex m_audioListLock;
    std::mutex m_presentOrder;
    std::mutex m_changeLock;
    std::condition_variable m_changed;
    uint64_t m_nChanges = 0; // under m_changeLock
    // End markers of backward reading presented (the file's start reached).
    std::atomic<uint64_t> m_nBackwardEnds{0};

    CSFAtomicCount m_nAudioCount{0};
    CSFAtomicCount m_nVideoCount{0};
    std::atomic<int64_t> m_nQueuedVideoTime{0};
    // Pictures asked for by steps and seeks while paused; taken (under the list lock) by
    // the pictures collected for them.
    std::atomic<int> m_nStepCount{0};
    std::atomic<int> m_nDirection{0};
    std::atomic<int> m_bFrameSkipping{0};
    std::atomic<int> m_bPause{0};
    std::atomic<float> m_fSpeed{1.0f};

    SF_PLAY_ENTRY m_lastShown;
    // Presentations running without the frame lock, and the pictures whose release waits
    // for them (both under the frame lock).
    int m_nPresenting = 0;
    std::vector<std::pair<SF_PLAY_ENTRY, int>> m_deferred;
    struct Presentation {
        SF_PLAY_ENTRY entry;
        bool repaint;
        int flag;
        uint64_t number;
    };
    // Pictures on their way to the renderer, in order; whether a thread presents them; the
    // number of the last one queued (all under the frame lock).
    std::deque<Presentation> m_presentations;
    bool m_bPresenterBusy = false;
    uint64_t m_nPresentationsQueued = 0;
    bool m_bHaveLastShown = false;
    // The last shown picture's frame, kept across a clear (frame lock).
    SF_FRAME_INFO m_onScreen{};
    bool m_bHaveOnScreen = false;
    SF_AUDIO_PCM m_lastAudio;
    uint32_t m_nLastAudioParserIndex = 0;
    uint32_t m_nLastAudioPlayTimeMs = 0;
    SF_PLAY_ENTRY m_current;
    std::atomic<uint32_t> m_nLastPresentTick{0};

    std::atomic<uint64_t> m_nShownPictures{0};
    // Clears so far: counted under the list lock as each begins.
    std::atomic<uint64_t> m_nClearCount{0};
    std::list<SF_PLAY_ENTRY> m_pending;
    CBlockVirtualMemory m_blocks;
    std::list<SF_PLAY_ENTRY> m_staging;
    std::list<SF_PLAY_ENTRY> m_audioList;

    double m_dBytes = 0;
    double m_dTime = 0;
    double m_dBitRate = 0;
    std::atomic<int> m_nCurFrameNum{-1};
    std::atomic<int64_t> m_nPlayedTime{0};
    std::atomic<int64_t> m_nPlayedBytes{0};

    std::atomic<int> m_nKeyFrameCount{0};
    std::atomic<int> m_bMayDecodeMore{1};
    int m_nPort;
    std::atomic<int> m_nSourceMode{0};
    std::atomic<int> m_nAudioDelayLimit{400};
    std::atomic<uint32_t> m_nLastFrameId{0};
    std::atomic<int> m_bResync{0};
    std::atomic<int> m_bPositionSet{0};

    int64_t m_nNextDue = 0;
    CPlayClock m_clock;
    std::atomic<int64_t> m_nAudioBlockMs{0};
    int m_bAudioLatency = 0;
    std::atomic<int> m_nTrackMask{0};
    std::atomic<int> m_bFirstPicture{0};
    std::atomic<int> m_bRestartTiming{0};
};

} // namespace klplay
