// The per-port object: it owns the port's fronts (decoding, rendering, sound, overlay),
// its callback manager and its play method, routes settings by key to them and
// presents what the play method hands over. Built here with the presentation side and
// the settings routing; sources and the frame path attach to it.
#pragma once

#include "Common/Property.h"
#include "PlayGraph/CCallBackManager.h"
#include "PlayGraph/PlayFronts.h"
#include "PlayMethod/CPlayMethod.h"
#include "PlayMethod/IPlayMethod.h"

#include <memory>

namespace klplay {

class CPlayGraph : public IPlayMethod, public Property, public std::enable_shared_from_this<CPlayGraph> {
public:
    // `timer` null: the process-wide play timer.
    explicit CPlayGraph(int port, IPlayTimerService* timer = nullptr);
    ~CPlayGraph() override;
    CPlayGraph(const CPlayGraph&) = delete;
    CPlayGraph& operator=(const CPlayGraph&) = delete;

    // The release step before deletion: stops playing and closes the fronts.
    void Release();

    int GetPort() const { return m_nPort; }
    CCallBackManager* GetCallBackManager() { return m_pCallBack.get(); }
    CPlayMethod* GetPlayMethod() { return m_pPlayMethod.get(); }
    IVideoRenderFront* GetVideoRender() { return m_pVideoRender.get(); }
    IAudioRenderFront* GetAudioRender() { return m_pAudioRender.get(); }
    IVideoDecodeFront* GetVideoDecode() { return m_pVideoDecode.get(); }

    // Property
    int SetInt32(int key, int32_t value) override;
    int SetDouble(int key, double value) override;
    int SetCallBack(int key, void* function, void* user) override;
    int GetInt32(int key, int32_t* value) override;
    int GetDouble(int key, double* value) override;

    // IPlayMethod
    int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip) override;
    int OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int flag) override;
    int OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute) override;
    int OnFileEnd() override;
    int GetAudioBufferedTime(SF_AUDIO_PCM* pcm) override;
    int ReleasePicture(SF_YUV_FRAME* picture, int flag) override;
    int ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip) override;
    int GetDecodeEngine() override;
    int GetDecodeType() override;

private:
    int m_nPort;
    std::unique_ptr<IVideoDecodeFront> m_pVideoDecode;
    std::unique_ptr<IVideoRenderFront> m_pVideoRender;
    std::unique_ptr<IIvsDrawerFront> m_pIvsDrawer;
    std::unique_ptr<IAudioDecodeFront> m_pAudioDecode;
    std::unique_ptr<IAudioRenderFront> m_pAudioRender;
    std::unique_ptr<CCallBackManager> m_pCallBack;
    std::unique_ptr<CPlayMethod> m_pPlayMethod;
    std::atomic<bool> m_bReleased{false};
};

// Starts the one-shot thread that calls the port's file-end callback (port table).
void NotifyFileEnd(int port, std::weak_ptr<CPlayGraph> graph);

} // namespace klplay
