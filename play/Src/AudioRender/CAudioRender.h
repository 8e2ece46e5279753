// The audio render front of a port: routes PCM blocks by their channel ID to up to ten
// channel renders, after side selection, speech enhancement, scaling and muting.
#pragma once

#include "AudioRender/CSpeechEnhance.h"
#include "AudioRender/ISFAudioRender.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace klplay {

class CAudioRender : public IAudioRenderFront {
public:
    static constexpr int MAX_AUDIO_RENDER = 10;
    static constexpr int MAIN_AUDIO_RENDER = 0;

    typedef std::function<ISFAudioRender*(int type)> RenderFactory;

    // Channel renders come from `factory` (CreateAudioRender when empty).
    explicit CAudioRender(RenderFactory factory = RenderFactory());
    ~CAudioRender() override;
    CAudioRender(const CAudioRender&) = delete;
    CAudioRender& operator=(const CAudioRender&) = delete;

    int Open() override;
    int Render(SF_AUDIO_PCM* pcm) override;
    // The buffered time of the last block's channel: 0 with *milliseconds set, -1 when closed.
    int GetBufferedTime(int* milliseconds) override;
    int GetBufferedTime(SF_AUDIO_PCM* pcm);
    int IsRenderFailed(SF_AUDIO_PCM* pcm) override;
    int Reset() override;
    int Pause(int flag) override;
    int Close() override;
    uint16_t GetAudioVolume() override;
    int SetAudioVolume(uint16_t volume) override;
    int ChooseAudio(int track, int flag) override;
    int GetAudioChooseState(int track, int* state) override;
    int EnableAudioChannel(int channel, int enable) override;
    int SetSEnhanceMode(int level) override;
    int SetAudioClearTime(int flag, int milliseconds) override;

    int SetDouble(int key, double value) override;
    int GetDouble(int key, double* value) override;

private:
    void SelectSides(SF_AUDIO_PCM& pcm, const bool sides[2]);
    void Scale(SF_AUDIO_PCM& pcm, double factor);

    RenderFactory m_factory;
    ISFAudioRender* m_pRender[MAX_AUDIO_RENDER] = {};
    bool m_bChoose[MAX_AUDIO_RENDER];
    CSFMutex m_channelLock[MAX_AUDIO_RENDER];
    bool m_bSideEnable[2] = {true, true};
    int m_nRenderType = 1;
    std::atomic<bool> m_bOpen{false}; // read by the audio thread, set by API threads
    double m_dRenderScaling = 1.0;
    // Created by SetSEnhanceMode on an API thread while blocks are rendered.
    std::atomic<CSpeechEnhance*> m_pEnhanceMain{nullptr};
    std::atomic<CSpeechEnhance*> m_pEnhanceOther{nullptr};
    std::mutex m_enhanceLock; // serialises their creation
    bool m_bLevel4Logged = false; // under m_enhanceLock
    std::atomic<int> m_nLastChannelID{-1};
};

} // namespace klplay
