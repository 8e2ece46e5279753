/*
 * Switches a port's sound on and off and passes each decoded audio block from the audio timer to
 * the renderer. OnPlayAudio decides whether a block is heard, CheckAudioDelay marks it for faster
 * play when a live stream lags, and RenderAudio lets the user's function replace its data first.
 * The settings are forwarded to the renderer, the play method or the callback manager.
 */
#include "PlayGraph/CGraphSound.h"

#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/SFLastError.h"

#include <new>

namespace klplay {

int CGraphSound::PlaySound()
{
    IAudioRenderFront* audioRender = m_graph.GetAudioRender();
    // The renderer must open first: on failure the sound flags of the graph and the play method
    // stay as they were.
    if (audioRender->Open() != 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    if (m_graph.IsRealStream() && (m_graph.GetPort() == 100 || m_graph.GetPort() == 99)) {
        audioRender->SetAudioClearTime(1, 400);
    }
    m_graph.KeepSoundOn(1);
    m_graph.GetPlayMethod()->SetSoundOn(1);
    return 1;
}

int CGraphSound::StopSound()
{
    // The flags go off before the renderer closes, and stay off even if closing fails.
    m_graph.KeepSoundOn(0);
    m_graph.GetPlayMethod()->SetSoundOn(0);
    if (m_graph.GetAudioRender()->Close() != 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    return 1;
}

int CGraphSound::SetVolume(uint16_t volume)
{
    if (m_graph.GetAudioRender()->SetAudioVolume(volume) != 0) {
        SFSetLastError(kErrorOrder);
        return 0;
    }
    return 1;
}

uint16_t CGraphSound::GetVolume()
{
    return m_graph.GetAudioRender()->GetAudioVolume();
}

int CGraphSound::SetAudioPlayMethod(int clearTime)
{
    m_graph.GetPlayMethod()->SetAudioDelayLimit(clearTime);
    return 1;
}

int CGraphSound::SetAVSyncType(int type)
{
    if (m_graph.IsRealStream() && (m_graph.GetPort() == 99 || m_graph.GetPort() == 100)) {
        return 0;
    }
    return m_graph.GetPlayMethod()->SetAVSyncType(type);
}

int CGraphSound::GetAudioFrameCount()
{
    return m_graph.GetNetSource()->GetAudioFrameCount();
}

int CGraphSound::SetDecodeDataProcessCallBack(int type, void* function, void* user)
{
    // RenderAudio calls the processing function for type 1 alone; with another type it stays
    // registered but unused there.
    m_nProcessType.store(type);
    return m_graph.GetCallBackManager()->SetCallBack(kCbDecodeDataProcess, function, user);
}

// ---- audio timer thread ----

int CGraphSound::OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute)
{
    CCallbackScope scope(m_graph.GetPort());
    if (m_graph.IsReleased()) {
        return 0;
    }
    if (!mute && pcm != nullptr) {
        const float speed = m_graph.GetPlaySpeed();
        // The bounds lie a hair outside 0.8 and 1.5 to absorb float rounding. Outside them sound
        // is skipped, except for a real stream.
        if ((speed >= 0.799999f && speed <= 1.500001f) || m_graph.IsRealStream()) {
            if (m_graph.IsRealStream() && m_graph.GetCurrentFrameRate() >= 10) {
                pcm->bCatchUp = 1;
            }
            CheckAudioDelay(pcm);
            RenderAudio(pcm, frame);
        }
    }
    if (pcm != nullptr) {
        // Reported for muted and skipped blocks too.
        m_graph.GetCallBackManager()->OnAudioHandedOver(frame, pcm);
    }
    return 1;
}

int CGraphSound::GetAudioBufferedTime(SF_AUDIO_PCM* /*pcm*/)
{
    int ms = -1;
    if (m_graph.GetAudioRender()->GetBufferedTime(&ms) != 0) {
        return -1;
    }
    return ms;
}

void CGraphSound::CheckAudioDelay(SF_AUDIO_PCM* pcm)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    // Reset first, so the early return leaves the block at normal speed.
    pcm->nSpeedUp = 0;
    if (!m_graph.IsRealStream() || method->GetAVSyncType() != 1) {
        return;
    }
    CGraphPresenter& presenter = m_graph.Presenter();
    const int64_t a = presenter.FastThresholdForRate();
    presenter.SetFailedTime(8 * a);
    const int64_t delay = presenter.StreamDelay();
    int level = 0;
    // With a threshold of 200000, a delay of 600000 gives level 2, 400000 gives level 1 and 150000
    // gives 0.
    if (delay > a + 300000) {
        pcm->nSpeedUp = presenter.IsFastChanged() ? 2 : 1;
        level = 2;
    } else if (delay > a) {
        pcm->nSpeedUp = 1;
        presenter.ClearFastChanged();
        level = 1;
    }
    method->TrimAudioClock(level);
    // The video is on time but the sound piles up (queued, in the source, in the output).
    if (level == 0 && presenter.GetFastTime() <= 700000 && method->IsAudioLatencyHigh(pcm, GetAudioFrameCount())) {
        method->TrimAudioClock(1);
        pcm->nSpeedUp = 1;
    }
}

void CGraphSound::RenderAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    IAudioRenderFront* audioRender = m_graph.GetAudioRender();
    SF_AUDIO_PCM processed;
    SF_AUDIO_PCM* out = pcm;
    if (m_nProcessType.load() == 1) {
        if (!m_pAudioProcessBuffer) {
            // Made once and kept for later blocks. If memory runs out, this block is dropped.
            m_pAudioProcessBuffer.reset(new (std::nothrow) uint8_t[kAudioProcessBufferSize]);
            if (!m_pAudioProcessBuffer) {
                SF_LOG(2, "not enough memory.\n");
                return;
            }
        }
        PLAY_PROCESS_INFO process{};
        process.pSrc = pcm->pData;
        process.nSrcLen = int32_t(pcm->nDataLen);
        process.pDst = m_pAudioProcessBuffer.get();
        process.nDstSize = kAudioProcessBufferSize;
        m_graph.GetCallBackManager()->OnAudioProcess(frame, pcm, &process);
        // A block the function did not mark as processed is not played.
        if (!process.bProcessed) {
            return;
        }
        // Checked before the cast to unsigned, which would turn a negative length into a huge one.
        if (process.nDstLen < 0 || process.nDstLen > kAudioProcessBufferSize) {
            SF_LOG(2, "processed audio length %d is invalid.\n", int(process.nDstLen));
            return;
        }
        // A copy carries the new data, so the caller's block keeps its own pointer and length for
        // OnAudioHandedOver.
        processed = *pcm;
        processed.pData = m_pAudioProcessBuffer.get();
        processed.nDataLen = uint32_t(process.nDstLen);
        processed.nBufSize = kAudioProcessBufferSize;
        out = &processed;
    }
    audioRender->Render(out);
    // Under sync type 1 a failed render turns sound off in the play method; the graph's kept
    // setting is not changed.
    if (method->GetAVSyncType() == 1 && audioRender->IsRenderFailed(out)) {
        method->SetSoundOn(0);
    }
}

} // namespace klplay
