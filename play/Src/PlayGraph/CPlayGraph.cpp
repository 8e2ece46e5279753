#include "PlayGraph/CPlayGraph.h"

#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <new>

namespace klplay {

CPlayGraph::CPlayGraph(int port, IPlayTimerService* timer)
    : m_nPort(port),
      m_pVideoDecode(CPlayFrontFactory::CreateVideoDecode(port)),
      m_pVideoRender(CPlayFrontFactory::CreateVideoRender(port)),
      m_pIvsDrawer(CPlayFrontFactory::CreateIvsDrawer(port)),
      m_pAudioDecode(CPlayFrontFactory::CreateAudioDecode(port)),
      m_pAudioRender(CPlayFrontFactory::CreateAudioRender(port))
{
    m_pCallBack.reset(new (std::nothrow) CCallBackManager(port, m_pIvsDrawer.get()));
    m_pPlayMethod.reset(new (std::nothrow) CPlayMethod(port, this, timer));
    if (m_pVideoDecode && m_pPlayMethod) {
        m_pVideoDecode->SetRefFrameGetter(m_pPlayMethod.get());
        m_pVideoDecode->SetDecInfoCallback(m_pCallBack.get());
    }
}

CPlayGraph::~CPlayGraph()
{
    Release();
    m_pPlayMethod.reset();
}

void CPlayGraph::Release()
{
    if (m_bReleased.exchange(true)) {
        return;
    }
    if (m_pPlayMethod && m_pPlayMethod->IsRunning()) {
        m_pPlayMethod->Stop();
    }
    if (m_pVideoRender) {
        m_pVideoRender->Close();
    }
    if (m_pIvsDrawer) {
        m_pIvsDrawer->Close();
    }
    if (m_pAudioRender) {
        m_pAudioRender->Close();
    }
    if (m_pVideoDecode) {
        m_pVideoDecode->Close();
    }
    if (m_pAudioDecode) {
        m_pAudioDecode->Close();
    }
}

int CPlayGraph::SetInt32(int key, int32_t value)
{
    if ((key & 0x2000) && m_pCallBack) {
        return m_pCallBack->SetInt32(key, value);
    }
    if ((key & 0x400) && m_pVideoDecode) {
        return m_pVideoDecode->SetInt32(key, value);
    }
    if ((key & 0x800) && m_pVideoRender) {
        return m_pVideoRender->SetInt32(key, value);
    }
    SF_LOG(4, "SetInt32 not implement. type is %d\n", key);
    return 0;
}

int CPlayGraph::SetDouble(int key, double value)
{
    if ((key & 0x4000) && m_pAudioRender) {
        return m_pAudioRender->SetDouble(key, value);
    }
    return 0;
}

int CPlayGraph::GetDouble(int key, double* value)
{
    if ((key & 0x4000) && m_pAudioRender) {
        return m_pAudioRender->GetDouble(key, value);
    }
    return 0;
}

int CPlayGraph::SetCallBack(int key, void* function, void* user)
{
    if ((key & 0x2000) && m_pCallBack) {
        return m_pCallBack->SetCallBack(key, function, user);
    }
    SF_LOG(4, "SetCallBack not implement. type is %d\n", key);
    return 0;
}

int CPlayGraph::GetInt32(int key, int32_t* value)
{
    if ((key & 0x400) && m_pVideoDecode) {
        return m_pVideoDecode->GetInt32(key, value);
    }
    return 0;
}

int CPlayGraph::OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip)
{
    if (skip || picture == nullptr || m_bReleased.load()) {
        return 0;
    }
    if (m_pVideoRender) {
        m_pVideoRender->Render(picture, 0);
    }
    if (m_pCallBack) {
        m_pCallBack->OnPresentedPicture(frame, picture, nullptr, 0);
        m_pCallBack->CheckEncodeChange(frame);
    }
    return 1;
}

int CPlayGraph::OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int /*flag*/)
{
    if (picture == nullptr || m_bReleased.load()) {
        return 0;
    }
    if (m_pVideoRender) {
        m_pVideoRender->Render(picture, 0);
    }
    if (m_pCallBack) {
        m_pCallBack->OnPresentedPicture(frame, picture, nullptr, 0);
    }
    return 1;
}

int CPlayGraph::OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute)
{
    if (pcm == nullptr || m_bReleased.load()) {
        return 0;
    }
    if (!mute && m_pAudioRender) {
        m_pAudioRender->Render(pcm);
    }
    if (m_pCallBack) {
        m_pCallBack->OnAudioHandedOver(frame, pcm, nullptr);
    }
    return 1;
}

int CPlayGraph::OnFileEnd()
{
    if (m_pCallBack) {
        m_pCallBack->PostFileEndMessage();
    }
    NotifyFileEnd(m_nPort, weak_from_this());
    return 1;
}

int CPlayGraph::GetAudioBufferedTime(SF_AUDIO_PCM* /*pcm*/)
{
    int ms = -1;
    if (m_pAudioRender && m_pAudioRender->GetBufferedTime(&ms) != 0) {
        return -1;
    }
    return ms;
}

int CPlayGraph::ReleasePicture(SF_YUV_FRAME* picture, int flag)
{
    return m_pVideoDecode ? m_pVideoDecode->ReleaseBuffer(picture, flag) : 0;
}

int CPlayGraph::ThrowDeepAdaption(SF_FRAME_INFO* /*frame*/, int* /*skip*/)
{
    return 0;
}

int CPlayGraph::GetDecodeEngine()
{
    return m_pVideoDecode ? m_pVideoDecode->GetDecodeEngine() : 0;
}

int CPlayGraph::GetDecodeType()
{
    return m_pVideoDecode ? m_pVideoDecode->GetDecodeType() : 0;
}

} // namespace klplay
