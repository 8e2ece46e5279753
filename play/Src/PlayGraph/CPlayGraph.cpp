// The graph's lifecycle and settings routing, and the hand-overs to the jobs it owns.
#include "PlayGraph/CPlayGraph.h"

#include "Common/PropertyKeys.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "SF_Platform/SFLastError.h"

#include <cmath>
#include <cstring>
#include <new>

namespace klplay {

// Makes the parts and wires them to each other. A part that can't be allocated stays null and
// nothing is reported here, so the creator of a graph has to ask IsComplete first: Play, Stop and
// the settings use these parts without testing them.
CPlayGraph::CPlayGraph(int port, IPlayTimerService* timer)
    : m_nPort(port),
      m_pVideoDecode(CPlayFrontFactory::CreateVideoDecode(port)),
      m_pVideoRender(CPlayFrontFactory::CreateVideoRender(port)),
      m_pIvsDrawer(CPlayFrontFactory::CreateIvsDrawer(port)),
      m_pAudioDecode(CPlayFrontFactory::CreateAudioDecode(port)),
      m_pAudioRender(CPlayFrontFactory::CreateAudioRender(port))
{
    // The graph hands itself out while some of its own members are still null, so these
    // constructors must not call back into it.
    m_pFileSource.reset(new (std::nothrow) CFileStreamSource(this, this, port));
    m_pNetSource.reset(new (std::nothrow) CNetStreamSource(port, this));
    // The drawer is lent as a bare pointer; the graph keeps the ownership.
    m_pCallBack.reset(new (std::nothrow) CCallBackManager(port, m_pIvsDrawer.get()));
    m_pPlayMethod.reset(new (std::nothrow) CPlayMethod(port, this, timer));
    // The decoder gets its reference pictures from the play method, which is why both must exist
    // before they are joined.
    if (m_pVideoDecode && m_pPlayMethod) {
        m_pVideoDecode->SetRefFrameGetter(m_pPlayMethod.get());
        m_pVideoDecode->SetDecInfoCallback(m_pCallBack.get());
        m_pVideoDecode->SetListener(this);
    }
    if (m_pVideoDecode && m_pVideoRender) {
        // Hardware-surface pictures are shown through the decoder's own render hook.
        m_pVideoRender->SetDecodeRender(m_pVideoDecode->GetDecodeRender());
    }
}

CPlayGraph::~CPlayGraph()
{
    // Does nothing if the graph was released earlier; otherwise it stops the threads and closes
    // the parts while all of them still exist.
    Release();
    // The sources' threads call into the graph: they end before anything else goes.
    m_pFileSource.reset();
    m_pNetSource.reset();
    // This decoder was given the graph as its receiver, so it is destroyed while the graph's
    // members are still there.
    m_pMultiDecode.reset();
    m_pProcessChain->ReleasePrivacyRecover();
    // The video decoder was given this object as its reference-frame getter and outlives it here,
    // so the decoder's Close in Release has to come first.
    m_pPlayMethod.reset();
}

// Tests the nine parts the constructor makes. The multi-picture decoder is left out because it is
// made on demand and may rightly be null.
bool CPlayGraph::IsComplete() const
{
    return m_pFileSource && m_pNetSource && m_pCallBack && m_pPlayMethod && m_pVideoDecode && m_pVideoRender &&
           m_pIvsDrawer && m_pAudioDecode && m_pAudioRender;
}

void CPlayGraph::Release()
{
    // The flag is raised before the work, so the sequence runs once even if an explicit call is
    // followed by the destructor. A second caller returns at once, perhaps while the first is
    // still closing.
    if (m_bReleased.exchange(true)) {
        return;
    }
    // The play method goes first because it calls back into OnPlayVideo and OnPlayAudio, which
    // need the render parts that are closed below. The null tests let a graph that failed
    // IsComplete be released too.
    if (m_pPlayMethod && m_pPlayMethod->IsRunning()) {
        m_pPlayMethod->Stop();
    }
    if (m_pFileSource) {
        m_pFileSource->Close();
    }
    if (m_pNetSource) {
        m_pNetSource->CloseStream();
    }
    if (m_pVideoRender) {
        m_pVideoRender->RemoveAllRegions();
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
    // Comes after the sources are closed, since their bytes reach the recording through
    // OnStreamData.
    m_pRecording->Release();
}

// ---- lifecycle ----

int CPlayGraph::OpenFile(const char* path)
{
    if (m_pFileSource->SetSourcePath(path) != 1) {
        return 0;
    }
    // The two calls report failure differently: the parser with a negative value, the reader with
    // anything but 1. The window and the source mode change only after both succeed, so a failed
    // open leaves them as they were.
    if (CFileStreamSource::StartupParser() < 0 || m_pFileSource->StartRead() != 1) {
        return 0;
    }
    m_hWnd.store(0);
    // Mode 2 means a file source. Play, StopThreads and FinishStop compare with it to choose
    // between the file reader and the net source.
    m_nSourceMode.store(2);
    return 1;
}

int CPlayGraph::CloseFile()
{
    m_pFileSource->Close();
    return 1;
}

int CPlayGraph::OpenStream(int poolSize)
{
    if (m_pNetSource->OpenStream(poolSize) != 1) {
        return 0;
    }
    m_hWnd.store(0);
    return 1;
}

int CPlayGraph::CloseStream()
{
    m_presenter.ClearPlayMethodTimes();
    return m_pNetSource->CloseStream();
}

int CPlayGraph::SetStreamOpenMode(int mode)
{
    // 2 must be refused here: it is the file mode set by OpenFile, and taking it would make Play
    // start the file reader for a stream.
    if (mode != 0 && mode != 1) {
        SFSetLastError(kErrorStreamMode);
        return 0;
    }
    m_nSourceMode.store(mode);
    m_pNetSource->SetStreamOpenMode(mode);
    return 1;
}

int CPlayGraph::GetStreamOpenMode()
{
    const int mode = m_nSourceMode.load();
    // With a file open the mode is 2, which is no stream mode, so the query fails. The failure
    // value is -1 because 0 is a valid mode.
    if (mode == 0 || mode == 1) {
        return mode;
    }
    SFSetLastError(kErrorStreamMode);
    return -1;
}

int CPlayGraph::Play(PLAY_HWND window)
{
    // Zero and kNoDisplay are requests, not handles, so they skip the window test. Zero asks for
    // decoding without display at raised speed, kNoDisplay for playing without a picture at the
    // speed already set.
    if (window != 0 && window != kNoDisplay && !CSFSystem::SFIsWindow(window)) {
        SFSetLastError(kErrorWindow);
        SF_LOG(2, "invalid handle.\n");
        return 0;
    }
    // On a running graph the call means resume: the pause is lifted and the speed goes back to
    // 1.0. The window argument is checked above but not used on this path.
    if (m_pPlayMethod->IsRunning()) {
        Pause(0);
        SetPlaySpeed(1.0f);
    } else {
        // Nothing in the graph has changed up to here, so a failed start leaves the earlier
        // settings in place.
        if (m_pPlayMethod->Start() < 0) {
            SF_LOG(2, "play method start failed.\n");
            SFSetLastError(kErrorPlayMethod);
            return 0;
        }
        // Arms StopThreads again, which does its work once for each start.
        m_bThreadsStopped.store(false);
        const int mode = m_nSourceMode.load();
        m_pPlayMethod->SetSourceMode(mode);
        m_pVideoDecode->SetStreamMode(mode);
        if (window == 0) {
            // Decoding without display runs as fast as the speed limit allows.
            m_nLargePicAdjust.store(0);
            // The speed is written both to the graph's own record and to the play method, without
            // going through SetPlaySpeed. Stop puts the record back to 1.0.
            m_fSpeed.store(60.0f);
            m_pPlayMethod->SetPlaySpeed(60.0f);
        } else if (window == kNoDisplay) {
            // Turned into 0 only after the speed was chosen. Done earlier, it would fall into the
            // branch above and run at 60; done here, it just means that no window is added below.
            window = 0;
        }
        m_pVideoRender->Open();
        if (window != 0) {
            // Decode engine 3 has its window registered by another call than the other engines,
            // though both use region 0. The choice is made once per start, from the engine in
            // force at this moment.
            if (m_pVideoDecode->GetDecodeEngine() == 3) {
                m_pVideoRender->SetRegionWindow(window, 0);
            } else {
                m_pVideoRender->AddWindow(window, 0, nullptr, nullptr);
            }
        }
        m_pVideoDecode->SetWindow(window);
        m_hWnd.store(window);
        // Figures left from an earlier playing are overwritten, so nobody reads the old picture
        // size or rate for the new source. 25 is the starting frame rate.
        m_nFrameRate.store(25);
        m_fFrameRate.store(0.0f);
        m_nPicWidth.store(0);
        m_nPicHeight.store(0);
        m_nPicStride.store(0);
        m_bStopped.store(0);
        m_pIvsDrawer->SetWindow(window);
        m_framePath.ResetCheck(1);
    }
    // The file reader starts last, when the play method, the decoder and the window are ready for
    // its frames. This line is also reached on resume, so Start is called on a graph that is
    // already playing.
    if (m_nSourceMode.load() == 2) {
        m_pFileSource->Start();
    }
    return 1;
}

void CPlayGraph::StopThreads()
{
    // The exchange lets one caller through, and later calls return at once until Play lowers the
    // flag. Returning early doesn't prove that the threads have ended, as another caller may still
    // be stopping them.
    if (m_bThreadsStopped.exchange(true)) {
        return;
    }
    if (m_pPlayMethod->IsRunning()) {
        m_pPlayMethod->Stop();
    }
    // Only the file reader is stopped here; the net source stays open and is cleaned in
    // FinishStop.
    if (m_nSourceMode.load() == 2) {
        m_pFileSource->Stop();
    }
}

void CPlayGraph::FinishStop()
{
    // The net source stays open across a stop, so its buffered data is dropped and its direction
    // set back to 0. Otherwise the next Play would begin with leftovers of this one.
    if (m_nSourceMode.load() != 2) {
        m_pNetSource->ResetBuffer();
        m_pNetSource->SetPlayDirection(0);
    }
    // From here on the output parts are emptied, which relies on StopThreads having run: a picture
    // or sound block still on its way would fill them again.
    m_pAudioRender->Reset();
    m_pVideoRender->RemoveAllRegions();
    m_pIvsDrawer->Close();
    m_framePath.CancelDropNextPicture();
    m_presenter.OnStopFinished();
}

int CPlayGraph::Stop()
{
    // Raised before the threads are asked to end, so code still running on them can see that a
    // stop is under way.
    m_bStopped.store(1);
    // Drops a raised speed, such as the 60.0 of a start without a window, from the graph's record.
    m_fSpeed.store(1.0f);
    m_pProcessChain->ResetPrivacyRecover();
    StopThreads();
    // The file reader has ended: the adaption starts over without a frame deciding on it.
    m_presenter.OnStop();
    // Runs even when StopThreads was called on its own before and returned early above, so the
    // buffers and regions are cleaned in either case.
    FinishStop();
    return 1;
}

int CPlayGraph::Pause(int pause)
{
    // The value goes unchecked to the play method and the audio render, so picture and sound halt
    // and resume together.
    m_bPaused.store(pause);
    m_pPlayMethod->Pause(pause);
    m_pAudioRender->Pause(pause);
    return 1;
}

// ---- settings ----

int CPlayGraph::SetInt32(int key, int32_t value)
{
    // A key carries its owner as bits, and the owners are tried in this order. A key with the bits
    // of two owners goes to the first one tested, so a new key has to be checked against the tests
    // above its own.
    if (key & kOwnerSource) {
        const int r = m_pNetSource->SetInt32(key, value);
        // The stamp is cleared after the source has taken the key, whatever value was given and
        // whatever the source answered.
        if (key == CNetStreamSource::kEndOfInputKey) {
            m_position.ClearBackwardStamp();
        }
        return r;
    }
    if (key & kOwnerVideoDecode) {
        // The frame path is told that a thread count was set even if the decoder then refuses the
        // value.
        if (key == kKeyDecodeThreads) {
            m_framePath.NoteThreadNumSet();
        }
        return m_pVideoDecode->SetInt32(key, value);
    }
    if (key & kOwnerVideoRender) {
        return m_pVideoRender->SetInt32(key, value);
    }
    if (key & kOwnerRecorder) {
        return m_pRecording->SetInt32(key, value);
    }
    if (key & kOwnerCallBack) {
        return m_pCallBack->SetInt32(key, value);
    }
    if (key & kOwnerGraph) {
        // The one key the graph handles itself. Its other keys answer 0 without the log line
        // below.
        if (key == 0x102) {
            m_presenter.SetFrameGapCorrection(value);
            return 1;
        }
        return 0;
    }
    SF_LOG(4, "SetInt32 not implement. type is %d\n", key);
    return 0;
}

int CPlayGraph::SetDouble(int key, double value)
{
    // Only the audio render takes doubles; keys of other owners answer 0 without a log line.
    if (key & kOwnerAudioRender) {
        return m_pAudioRender->SetDouble(key, value);
    }
    return 0;
}

int CPlayGraph::GetDouble(int key, double* value)
{
    if (key & kOwnerAudioRender) {
        return m_pAudioRender->GetDouble(key, value);
    }
    return 0;
}

int CPlayGraph::SetCallBack(int key, void* function, void* user)
{
    if (key & kOwnerCallBack) {
        // This callback has two holders: the pictures job and the callback manager below both get
        // the function and its user value, so a change or removal must go through here to reach
        // both.
        if (key == kCbAnalyzePosition) {
            m_pPictures->KeepAnalyzePositionCallback(function, user);
        }
        return m_pCallBack->SetCallBack(key, function, user);
    }
    SF_LOG(4, "SetCallBack not implement. type is %d\n", key);
    return 0;
}

int CPlayGraph::GetInt32(int key, int32_t* value)
{
    // Only the source has readable integers. For other keys the answer is 0 and the caller's value
    // is left untouched.
    if (key & kOwnerSource) {
        return m_pNetSource->GetInt32(key, value);
    }
    return 0;
}

int CPlayGraph::GetDoubleRegion(int region, int key, void* value)
{
    if (key & kOwnerVideoRender) {
        return m_pVideoRender->GetRegionValue(region, key, value);
    }
    return 0;
}

// ---- display, sound, decoding ----

int CPlayGraph::SetColor(int brightness, int contrast, int saturation, int hue)
{
    // The caller's values are stored rescaled. Brightness 64 becomes 0 and 128 becomes 256;
    // contrast 64 becomes 128; hue 64 becomes 64 * 45 / 16 - 180 = 0. The hue division is in
    // integers and drops the fraction, so the multiplication has to come first.
    m_nBrightness.store(brightness * 4 - 256);
    m_nContrast.store(contrast * 2);
    m_nSaturation.store(saturation);
    m_nHue.store(hue * 45 / 16 - 180);
    // Engine 3 also gets the caller's unscaled values; with other engines only the stored ones
    // change.
    if (m_pVideoDecode->GetDecodeEngine() == 3) {
        m_pVideoDecode->SetColor(brightness, contrast, saturation, hue);
    }
    return 1;
}

int CPlayGraph::GetColor(int* brightness, int* contrast, int* saturation, int* hue)
{
    // All four pointers are needed, and nothing is written if one is null. The values are scaled
    // back below, and hue has to be rounded because SetColor dropped a fraction: 65 is stored as
    // 2, and 182 * 16 / 45 gives 64.7, which rounds to 65 where cutting off would give 64.
    if (!brightness || !contrast || !saturation || !hue) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    *brightness = (m_nBrightness.load() + 256) / 4;
    *contrast = m_nContrast.load() / 2;
    *saturation = m_nSaturation.load();
    *hue = int(std::lround((m_nHue.load() + 180) * 16 / 45.0));
    return 1;
}

int CPlayGraph::SetRotateAngle(int angle)
{
    // -1 is a legal setting beside 0 to 3. The value is only stored here; nothing is redrawn.
    if (angle < -1 || angle > 3) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    m_nRotateSetting.store(angle);
    return 1;
}

int CPlayGraph::SetDisplayRegion(int region, const SF_RECT* source, const SF_RECT* target, PLAY_HWND window,
                                 int enable)
{
    // There are 64 regions, and region 0 is the one Play puts its window in. Disabling uses the
    // region number alone and ignores the window and rectangles.
    if (region < 0 || region > 63) {
        return 0;
    }
    const int r = enable ? m_pVideoRender->AddWindow(window, region, source, target) : m_pVideoRender->DelWindow(region);
    // The render answers 0 for success, the reverse of this class's 1, so the result is turned
    // round.
    return r == 0 ? 1 : 0;
}

int CPlayGraph::RenderPrivateData(int enable)
{
    // When switched off, the callback manager is taken off the render before the drawer it was
    // built with is closed. Closing first would leave the render calling into a closed drawer.
    m_pVideoRender->SetVideoRenderCallback(enable ? m_pCallBack.get() : nullptr, 0);
    if (enable) {
        m_pIvsDrawer->Open();
    } else {
        m_pIvsDrawer->Close();
    }
    return 1;
}

int CPlayGraph::SetDisplayBuf(int count)
{
    // The decoder and the play method both need the count, but only the play method's answer
    // reaches the caller.
    m_pVideoDecode->SetDisplayBuf(count);
    return m_pPlayMethod->SetDisplayBufferCount(count);
}

int CPlayGraph::SetDecodeKey(const uint8_t* key, int length)
{
    // The front answers 0 for a refused key (null, empty, or the one it holds).
    return m_pVideoDecode->SetDecodeKey(key, length) > 0 ? 1 : 0;
}

int CPlayGraph::SetSecurityKey(const uint8_t* key, int length)
{
    if (key == nullptr || length <= 0) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // Both sources get the key, whichever is in use. The length is known to be positive here, so
    // the cast to unsigned keeps its value.
    m_pFileSource->SetSecurityKey(key, uint32_t(length));
    m_pNetSource->SetSecurityKey(key, uint32_t(length));
    if (m_keys.SetAesKey(key, length) != 1) {
        SFSetLastError(kErrorKey);
        return 0;
    }
    return 1;
}

int CPlayGraph::SetSecurityKeyEx(int type, const DECRYPT_PARAM* block, uint32_t length)
{
    if (block == nullptr || length != 44) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    // Only types 3 to 7 reach the sources; for other types nothing is passed on and the answer is
    // still 1.
    if (type >= 3 && type <= 7) {
        m_pFileSource->SetSecurityKeyEx(type, block, length);
        m_pNetSource->SetSecurityKeyEx(type, block, length);
    }
    return 1;
}

// ---- the play method's questions ----

int CPlayGraph::OnFileEnd()
{
    m_pCallBack->PostFileEndMessage();
    // The weak pointer lets the receiver find out that the graph has gone without keeping it
    // alive. It is empty unless the graph is owned by a shared_ptr.
    NotifyFileEnd(m_nPort, weak_from_this());
    return 1;
}

int CPlayGraph::GetDecodeEngine()
{
    // In multi-picture mode the answer is fixed at 1 and the single decoder isn't asked. Play and
    // SetColor ask that decoder directly, so they don't see this substitution.
    return m_bMultiPicture.load() ? 1 : m_pVideoDecode->GetDecodeEngine();
}

int CPlayGraph::GetDecodeType()
{
    return m_pVideoDecode->GetDecodeType();
}

// ---- stream source settings ----

int CPlayGraph::SetCacheMode(int mode)
{
    m_pNetSource->SetCacheMode(mode);
    return 1;
}

int CPlayGraph::SetCacheStrategy(float a, float b, float c, float d, float e)
{
    m_pNetSource->SetCacheStrategy(a, b, c, d, e);
    return 1;
}

// ---- source and decoder events the graph answers itself ----

int CPlayGraph::GetDecodeThreadNum()
{
    return m_pVideoDecode->GetThreadNum();
}

int CPlayGraph::OnStreamData(const uint8_t* bytes, uint32_t length)
{
    return RecordStreamData(bytes, length);
}

int CPlayGraph::OnSourceEnd()
{
    // The audio decoder is closed but the video decoder is only reset. The multi-picture decoder
    // is closed yet kept, so MakeMultiDecode hands out the same object again.
    m_pAudioDecode->Close();
    m_pVideoDecode->Reset();
    if (m_pMultiDecode) {
        m_pMultiDecode->Close();
    }
    ProcessChain().ClosePrivacyRecover();
    return 1;
}

IMultiDecodeFront* CPlayGraph::MakeMultiDecode()
{
    // Made on first use and kept. A null from the factory isn't remembered, so a creator
    // registered later is found by the next call. The caller gets a bare pointer, possibly null,
    // and the graph stays the owner.
    if (!m_pMultiDecode) {
        m_pMultiDecode.reset(CPlayFrontFactory::CreateMultiDecode(m_nPort, this));
    }
    return m_pMultiDecode.get();
}

// ---- hand-overs: frame path, presentation, sound, position ----

int CPlayGraph::OnFrame(intptr_t /*user*/, SF_FRAME_INFO* frame)
{
    // This overload takes a ready frame and drops the user value; the one below takes an index
    // entry with a direction and follows another route through the frame path.
    return m_framePath.OnStreamFrame(frame);
}

int CPlayGraph::OnFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    return m_framePath.OnIndexFrame(direction, entry, mark);
}

int CPlayGraph::OnFlush(int direction, SF_INDEX_INFO* entry, int clear)
{
    return m_framePath.OnFlush(direction, entry, clear);
}

int CPlayGraph::OnReset(int flag)
{
    return m_framePath.OnReset(flag);
}

int CPlayGraph::OnDecoderClose(int reason)
{
    return m_framePath.OnDecoderClose(reason);
}

int CPlayGraph::OnMultiVideoDecodeFinished(intptr_t direction, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture,
                                           int rateFlag, int recordFlag)
{
    return m_framePath.OnMultiVideoDecodeFinished(direction, frame, picture, rateFlag, recordFlag);
}

int CPlayGraph::DealFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    return m_framePath.DealFrame(direction, entry, mark);
}

int CPlayGraph::FlushFrame(int direction, int clear)
{
    return m_framePath.FlushFrame(direction, clear);
}

int CPlayGraph::OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip)
{
    return m_presenter.OnPlayVideo(picture, frame, skip);
}

int CPlayGraph::OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int flag)
{
    return m_presenter.OnShowVideo(picture, frame, flag);
}

int CPlayGraph::ReleasePicture(SF_YUV_FRAME* picture, int flag)
{
    return m_presenter.ReleasePicture(picture, flag);
}

int CPlayGraph::ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip)
{
    return m_presenter.ThrowDeepAdaption(frame, skip);
}

int CPlayGraph::SetPlayMethod(int start, int slow, int fast, int failed)
{
    return m_presenter.SetPlayMethod(start, slow, fast, failed);
}

void CPlayGraph::GetPlayMethodTimes(int* start, int* slow, int* fast, int* failed) const
{
    m_presenter.GetPlayMethodTimes(start, slow, fast, failed);
}

int CPlayGraph::AdjustFluency(int level)
{
    return m_presenter.AdjustFluency(level);
}

int CPlayGraph::SetDelayTime(int delay, int threshold)
{
    return m_presenter.SetDelayTime(delay, threshold);
}

int CPlayGraph::InputData(const uint8_t* bytes, int length)
{
    // Input goes by way of the presenter, not straight to the net source, so that is where to look
    // when data is refused.
    return m_presenter.InputData(bytes, length);
}

int CPlayGraph::PlaySound()
{
    return m_sound.PlaySound();
}

int CPlayGraph::StopSound()
{
    return m_sound.StopSound();
}

int CPlayGraph::SetVolume(uint16_t volume)
{
    return m_sound.SetVolume(volume);
}

uint16_t CPlayGraph::GetVolume()
{
    return m_sound.GetVolume();
}

int CPlayGraph::SetAudioPlayMethod(int clearTime)
{
    return m_sound.SetAudioPlayMethod(clearTime);
}

int CPlayGraph::SetAVSyncType(int type)
{
    return m_sound.SetAVSyncType(type);
}

int CPlayGraph::SetDecodeDataProcessCallBack(int type, void* function, void* user)
{
    return m_sound.SetDecodeDataProcessCallBack(type, function, user);
}

int CPlayGraph::OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute)
{
    return m_sound.OnPlayAudio(pcm, frame, mute);
}

int CPlayGraph::GetAudioBufferedTime(SF_AUDIO_PCM* pcm)
{
    return m_sound.GetAudioBufferedTime(pcm);
}

int CPlayGraph::SetPlaySpeed(float speed)
{
    // Play uses this to bring a running graph back to 1.0; its start without a window sets 60.0
    // directly instead.
    return m_position.SetPlaySpeed(speed);
}

int CPlayGraph::Fast()
{
    return m_position.Fast();
}

int CPlayGraph::Slow()
{
    return m_position.Slow();
}

int CPlayGraph::ChangeRate(int rate)
{
    return m_position.ChangeRate(rate);
}

float CPlayGraph::GetCurrentFrameRateEx() const
{
    return m_position.GetCurrentFrameRateEx();
}

int CPlayGraph::GetRealFrameBitRate(double* rate)
{
    return m_position.GetRealFrameBitRate(rate);
}

int CPlayGraph::OneByOne()
{
    return m_position.OneByOne();
}

int CPlayGraph::OneByOneBack()
{
    return m_position.OneByOneBack();
}

int CPlayGraph::SetPlayDirection(int direction)
{
    return m_position.SetPlayDirection(direction);
}

int CPlayGraph::SetPlayPos(float fraction)
{
    return m_position.SetPlayPos(fraction);
}

float CPlayGraph::GetPlayPos()
{
    return m_position.GetPlayPos();
}

uint32_t CPlayGraph::GetFileTime()
{
    return m_position.GetFileTime();
}

uint32_t CPlayGraph::GetPlayedTime()
{
    return m_position.GetPlayedTime();
}

uint32_t CPlayGraph::GetPlayedTimeEx()
{
    return m_position.GetPlayedTimeEx();
}

int CPlayGraph::SetPlayedTimeEx(uint32_t ms)
{
    return m_position.SetPlayedTimeEx(ms);
}

uint32_t CPlayGraph::GetPlayedFrames()
{
    return m_position.GetPlayedFrames();
}

uint32_t CPlayGraph::GetCurrentFrameNum()
{
    return m_position.GetCurrentFrameNum();
}

int CPlayGraph::GetFileTotalFrames()
{
    return m_position.GetFileTotalFrames();
}

int CPlayGraph::SetCurrentFrameNum(int frameNum)
{
    return m_position.SetCurrentFrameNum(frameNum);
}

int CPlayGraph::GetKeyFramePos(uint32_t value, uint32_t type, SF_KEYFRAME_POS* out, int next)
{
    return m_position.GetKeyFramePos(value, type, out, next);
}

int CPlayGraph::GetKeyFramePosByAbsTime(uint16_t* systemTime, SF_KEYFRAME_POS* out, int next)
{
    return m_position.GetKeyFramePosByAbsTime(systemTime, out, next);
}

int CPlayGraph::SetPlayedAbsTime(const int32_t* dateTime)
{
    return m_position.SetPlayedAbsTime(dateTime);
}

int CPlayGraph::SeekToAbsTime(const int32_t* dateTime)
{
    return m_position.SeekToAbsTime(dateTime);
}

int CPlayGraph::SetPlayPosByFileOffset(uint64_t offset)
{
    return m_position.SetPlayPosByFileOffset(offset);
}

int CPlayGraph::GetRefValue(uint8_t* buffer, uint32_t* size)
{
    return m_position.GetRefValue(buffer, size);
}

int CPlayGraph::SetRefValue(const uint8_t* buffer, uint32_t size)
{
    return m_position.SetRefValue(buffer, size);
}

int CPlayGraph::GetIRefValue(uint8_t* buffer, uint32_t* size)
{
    return m_position.GetIRefValue(buffer, size);
}

int CPlayGraph::SetPercentCallBack(uint32_t begin, uint32_t end)
{
    return m_position.SetPercentCallBack(begin, end);
}

int CPlayGraph::ResetBuffer(int type)
{
    return m_position.ResetBuffer(type);
}

uint32_t CPlayGraph::GetBufferValue(int type)
{
    return m_position.GetBufferValue(type);
}

uint32_t CPlayGraph::GetSourceBufferRemain()
{
    return m_position.GetSourceBufferRemain();
}

int CPlayGraph::ResetSourceBuffer()
{
    return m_position.ResetSourceBuffer();
}

int CPlayGraph::RefreshPlay()
{
    return m_position.RefreshPlay();
}

int CPlayGraph::GetPictureSize(int* width, int* height)
{
    return m_position.GetPictureSize(width, height);
}

int CPlayGraph::QueryInfo(int type, char* buffer, int length, int* returned)
{
    return m_position.QueryInfo(type, buffer, length, returned);
}

int CPlayGraph::GetPlayTimeInfo(SF_PLAY_TIME_INFO* info)
{
    return m_position.GetPlayTimeInfo(info);
}

void CPlayGraph::OnFileIndexCreated(int result)
{
    m_position.OnFileIndexCreated(result);
}

void CPlayGraph::OnFileTimeDone(uint32_t start, uint32_t end)
{
    m_position.OnFileTimeDone(start, end);
}

void CPlayGraph::OnIndexProgress(double fraction)
{
    m_position.OnIndexProgress(fraction);
}

void CPlayGraph::OnPercent(int percent)
{
    m_position.OnPercent(percent);
}

// ---- hand-overs: processing, pictures, recording ----

int CPlayGraph::ProcessPicture(SF_FRAME_INFO* frame, SF_YUV_FRAME* picture)
{
    return m_pProcessChain->ProcessPicture(frame, picture);
}

int CPlayGraph::PresentPicture(SF_YUV_FRAME* picture, const SF_FRAME_INFO* frame, SF_YUV_FRAME shown[2])
{
    // The 2 in the parameter is not checked by the compiler, which sees a plain pointer, so the
    // caller must supply room for two pictures.
    return m_pProcessChain->PresentPicture(picture, frame, shown);
}

int CPlayGraph::StartDeHaze()
{
    return m_pProcessChain->StartDeHaze();
}

int CPlayGraph::SetDehazeParams(int lightValue, int lightOn, int autoRun)
{
    return m_pProcessChain->SetDehazeParams(lightValue, lightOn, autoRun);
}

int CPlayGraph::StopDeHaze()
{
    return m_pProcessChain->StopDeHaze();
}

int CPlayGraph::StartSharpening(void* parameters, void* extra)
{
    return m_pProcessChain->StartSharpening(parameters, extra);
}

int CPlayGraph::StopSharpening()
{
    return m_pProcessChain->StopSharpening();
}

int CPlayGraph::StartIVSE()
{
    return m_pProcessChain->StartIVSE();
}

int CPlayGraph::SetIVSEParams(void* parameters, void* extra)
{
    return m_pProcessChain->SetIVSEParams(parameters, extra);
}

int CPlayGraph::StopIVSE()
{
    return m_pProcessChain->StopIVSE();
}

int CPlayGraph::StartStabilization()
{
    return m_pProcessChain->StartStabilization();
}

int CPlayGraph::StopStabilization()
{
    return m_pProcessChain->StopStabilization();
}

int CPlayGraph::StartFisheye()
{
    return m_pProcessChain->StartFisheye();
}

int CPlayGraph::StartFisheyeEx(int startType, int funcType, void* channels, int channelCount, const int* maxOutput)
{
    return m_pProcessChain->StartFisheyeEx(startType, funcType, channels, channelCount, maxOutput);
}

int CPlayGraph::OptFisheyeParams(int operation, void* parameters)
{
    return m_pProcessChain->OptFisheyeParams(operation, parameters);
}

int CPlayGraph::FisheyeEptzUpdate(void* parameters, int secondRegion)
{
    return m_pProcessChain->FisheyeEptzUpdate(parameters, secondRegion);
}

int CPlayGraph::FisheyeSecondRegion(PLAY_HWND window, void* parameters, int enable)
{
    return m_pProcessChain->FisheyeSecondRegion(window, parameters, enable);
}

int CPlayGraph::StopFisheye()
{
    return m_pProcessChain->StopFisheye();
}

int CPlayGraph::SplitProc(int mode)
{
    return m_pProcessChain->SplitProc(mode);
}

int CPlayGraph::SplitProcUpdate(void* area)
{
    return m_pProcessChain->SplitProcUpdate(area);
}

int CPlayGraph::StartMosaic(int type, void* value, void* user)
{
    return m_pProcessChain->StartMosaic(type, value, user);
}

int CPlayGraph::StopMosaic()
{
    return m_pProcessChain->StopMosaic();
}

int CPlayGraph::SetPrivacyRecover(int mode)
{
    // What is set here is wound down in three places: Stop resets it, OnSourceEnd closes it and
    // the destructor releases it.
    return m_pProcessChain->SetPrivacyRecover(mode);
}

int CPlayGraph::GetPrivacyRecover() const
{
    return m_pProcessChain->GetPrivacyRecover();
}

int CPlayGraph::SetYUVOSDInfo(const void* info)
{
    return m_pProcessChain->SetYUVOSDInfo(info);
}

int CPlayGraph::SetYUVOSDInfoEx(const void* info)
{
    return m_pProcessChain->SetYUVOSDInfoEx(info);
}

int CPlayGraph::CatchPic(const char* path)
{
    return m_pPictures->CatchPic(path);
}

int CPlayGraph::CatchPicEx(const char* path, int pictureType)
{
    return m_pPictures->CatchPicEx(path, pictureType);
}

int CPlayGraph::CatchResizePic(const char* path, int width, int height, int pictureType)
{
    return m_pPictures->CatchResizePic(path, width, height, pictureType);
}

int CPlayGraph::GetPic(SF_PIC_REQUEST* request, uint32_t* size, int format, int quality)
{
    return m_pPictures->GetPic(request, size, format, quality);
}

int CPlayGraph::GetPicBMP(uint8_t* buffer, uint32_t size, uint32_t* picSize)
{
    return m_pPictures->GetPicBMP(buffer, size, picSize);
}

int CPlayGraph::GetPicBMPEx(uint8_t* buffer, uint32_t size, uint32_t* picSize, int width, int height, int depth)
{
    return m_pPictures->GetPicBMPEx(buffer, size, picSize, width, height, depth);
}

int CPlayGraph::GetPicJPEG(uint8_t* buffer, uint32_t size, uint32_t* picSize, int quality)
{
    return m_pPictures->GetPicJPEG(buffer, size, picSize, quality);
}

int CPlayGraph::GetPicTIFF(uint8_t* buffer, uint32_t size, uint32_t* picSize)
{
    return m_pPictures->GetPicTIFF(buffer, size, picSize);
}

int CPlayGraph::GetLastYUVFrame(SF_LAST_YUV_FRAME* record)
{
    return m_pPictures->GetLastYUVFrame(record);
}

int CPlayGraph::SetFileInfoFrameCallback(void* function, int imageType, void* user)
{
    return m_pPictures->SetFileInfoFrameCallback(function, imageType, user);
}

int CPlayGraph::StartFileFrameDetect(const void* search)
{
    return m_pPictures->StartFileFrameDetect(search);
}

int CPlayGraph::StopFileFrameDetect()
{
    return m_pPictures->StopFileFrameDetect();
}

void CPlayGraph::OnFrameInfo(SF_INDEX_INFO* entry, int last)
{
    m_pPictures->OnFrameInfo(entry, last);
}

void CPlayGraph::OnFileFrameInfo(SF_FILEFRAME_RESULT* result)
{
    m_pPictures->OnFileFrameInfo(result);
}

int CPlayGraph::SavePicture(const uint8_t* yuv, int width, int height, int size, const char* path, int pictureType)
{
    // Called on the class, not on m_pPictures: this and the four file writers below use no state
    // of the graph, so they work the same whatever is playing.
    return CGraphPictures::SavePicture(yuv, width, height, size, path, pictureType);
}

int CPlayGraph::ConvertToBmpFileEx(const uint8_t* yuv, int size, int width, int height, int type, const char* path,
                                   int depth)
{
    // Size stands before width and height here but after them in SavePicture. All are plain ints,
    // so the compiler won't catch a swapped order.
    return CGraphPictures::ConvertToBmpFileEx(yuv, size, width, height, type, path, depth);
}

int CPlayGraph::ConvertToJpegFile(const uint8_t* yuv, int width, int height, int yuvType, int quality,
                                  const char* path)
{
    return CGraphPictures::ConvertToJpegFile(yuv, width, height, yuvType, quality, path);
}

int CPlayGraph::ConvertToTiffFile(const uint8_t* yuv, int size, int width, int height, int type, const char* path)
{
    return CGraphPictures::ConvertToTiffFile(yuv, size, width, height, type, path);
}

int CPlayGraph::SaveDataToFile(const char* path, const uint8_t* bytes, int length)
{
    return CGraphPictures::SaveDataToFile(path, bytes, length);
}

int CPlayGraph::StartDataRecord(const char* path, int type)
{
    return m_pRecording->StartDataRecord(path, type);
}

int CPlayGraph::StartDataRecordEx(const char* path, int type, void* listener, void* user)
{
    return m_pRecording->StartDataRecordEx(path, type, listener, user);
}

int CPlayGraph::SetSegmentRecordData(int megabytes, void* listener, void* user)
{
    return m_pRecording->SetSegmentRecordData(megabytes, listener, user);
}

int CPlayGraph::StopDataRecord()
{
    return m_pRecording->StopDataRecord();
}

int CPlayGraph::StartAVIConvert(const char* path, void* callback, void* user)
{
    return m_pRecording->StartAVIConvert(path, callback, user);
}

int CPlayGraph::StopAVIConvert()
{
    // The recording has one stop for plain, AVI and resized AVI records, so this does exactly what
    // StopDataRecord does.
    return m_pRecording->StopDataRecord();
}

int CPlayGraph::StartAVIResizeConvert(const char* path, int width, int height)
{
    return m_pRecording->StartAVIResizeConvert(path, width, height);
}

int CPlayGraph::StopAVIResizeConvert()
{
    // Shares that stop too; a change to it affects all three methods.
    return m_pRecording->StopDataRecord();
}

int CPlayGraph::WriteData(const uint8_t* data, int length)
{
    return m_pRecording->WriteData(data, length);
}

int CPlayGraph::SetupPrepareTime(int seconds, const char* folder)
{
    return m_pRecording->SetupPrepareTime(seconds, folder);
}

int CPlayGraph::StartPrepareRecord(const char* path)
{
    return m_pRecording->StartPrepareRecord(path);
}

int CPlayGraph::StopPrepareRecord()
{
    // Prepared records have a stop of their own, apart from the shared one above.
    return m_pRecording->StopPrepareRecord();
}

int CPlayGraph::GetRecordType()
{
    return m_pRecording->GetRecordType();
}

int CPlayGraph::RecordStreamData(const uint8_t* bytes, uint32_t length)
{
    // Source bytes arrive here through OnStreamData within the source's own call, so time spent
    // here holds up the delivery of data.
    return m_pRecording->RecordStreamData(bytes, length);
}

} // namespace klplay
