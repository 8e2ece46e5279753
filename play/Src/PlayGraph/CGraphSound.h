// The port's sound: output on and off, volume, the play method's audio settings, and the
// blocks the play method hands over on its audio timer thread (the real-time stream's
// catch-up, the caller's processing of type 1 into a buffer of its own, the render).
// Settings come on API threads; the process buffer is the audio thread's only, no lock.
// It asks the graph for the audio render, the play method, the callbacks and, for the
// stream's delay, the presenter.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayGraph/PlayFronts.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace klplay {

class CPlayGraph;

class CGraphSound {
public:
    explicit CGraphSound(CPlayGraph& graph) : m_graph(graph) { }
    CGraphSound(const CGraphSound&) = delete;
    CGraphSound& operator=(const CGraphSound&) = delete;

    int PlaySound();
    int StopSound();
    int SetVolume(uint16_t volume);
    uint16_t GetVolume();
    int SetAudioPlayMethod(int clearTime);
    int SetAVSyncType(int type);
    int SetDecodeDataProcessCallBack(int type, void* function, void* user);
    // Channels of the audio decoded last (the frame path keeps it).
    int GetAudioChannels() const { return m_nAudioChannels.load(); }
    void KeepAudioChannels(int channels) { m_nAudioChannels.store(channels); }
    int GetAudioFrameCount();

    // ---- audio timer thread ----
    int OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute);
    int GetAudioBufferedTime(SF_AUDIO_PCM* pcm);
    // Real-time streams: the block's speed-up (nSpeedUp) and the trim of the audio clock
    // by the stream's delay.
    void CheckAudioDelay(SF_AUDIO_PCM* pcm);

private:
    // Renders a block, through the decode-data process callback with process type 1.
    void RenderAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame);

    CPlayGraph& m_graph;
    std::atomic<int> m_nAudioChannels{0};
    std::atomic<int> m_nProcessType{0};
    // The processed sound of process type 1.
    static constexpr int kAudioProcessBufferSize = 0x20000;
    std::unique_ptr<uint8_t[]> m_pAudioProcessBuffer;
};

} // namespace klplay
