// The fronts a play graph gets while no real one is registered.
#pragma once

#include "PlayGraph/PlayFronts.h"

#include <atomic>
#include <mutex>

namespace klplay {

// Keeps no state, so its calls may come in any order. Pointers given to the setters are dropped,
// so no listener or callback is ever called from here.
class CNullVideoDecodeFront : public IVideoDecodeFront {
public:
    void SetRefFrameGetter(IGetRefFrame*) override {}
    void SetDecInfoCallback(ISFDecInfoCallback*) override {}
    void SetListener(IVideoDecodeListener*) override {}
    void SetWindow(PLAY_HWND) override {}
    int DecodeBegin(const SF_FRAME_INFO*, VIDEO_DECODE_INPUT*, SF_YUV_FRAME*) override { return 0; }
    int Decode(const SF_FRAME_INFO*, VIDEO_DECODE_INPUT*, SF_YUV_FRAME* picture) override;
    int GetFrame(SF_YUV_FRAME*, int) override { return 1; }
    int ChooseEngine(const SF_FRAME_INFO*) override { return 0; }
    int CountGOP(const SF_FRAME_INFO*) override { return 0; }
    void Reset() override {}
    void Close() override {}
    int GetDecodeEngine() override { return 1; }
    int GetDecodeType() override { return 0; }
    int GetThreadNum() override { return 0; }
    int Present(SF_YUV_FRAME*) override { return 0; }
    int GetFreeBuffer(SF_YUV_FRAME*) override { return 0; }
    int LockGPUBuffer(SF_YUV_FRAME*) override { return 0; }
    int UnlockGPUBuffer(SF_YUV_FRAME*) override { return 0; }
    int IsBufferBusy() override { return 0; }
    int ReleaseBuffer(SF_YUV_FRAME*, int) override { return 0; }
    int SetDecodeKey(const uint8_t*, int) override { return 0; }
    void SetStreamMode(int) override {}
    int SetColor(int, int, int, int) override { return 0; }
    int SetDisplayBuf(int) override { return 0; }
    int SetThrowFrameMode(int) override { return 0; }
    int SetThrowFrameFlag(int) override { return 0; }
    int CanThrowFrame() override { return 0; }
};

// Keeps its windows and the last picture it was given.
class CNullVideoRenderFront : public IVideoRenderFront {
public:
    // Valid regions run from 0 to 63. The same constant sizes both arrays and bounds the checks,
    // so region 64 is turned away before it can index past the end.
    static constexpr int kRegions = 64;
    int Open() override { return 0; }
    int Render(SF_YUV_FRAME* picture, int region) override;
    int RemoveAllRegions() override;
    int AddWindow(PLAY_HWND window, int region, const SF_RECT*, const SF_RECT*) override;
    int DelWindow(int region) override;
    int SetVerticalSync(int) override { return 0; }
    int Refresh() override { return 0; }
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    int GetRegionValue(int, int, void*) override { return 0; }
    // Shares AddWindow's range check and lock; the rectangles can be null because AddWindow
    // ignores both.
    int SetRegionWindow(PLAY_HWND window, int region) override { return AddWindow(window, region, nullptr, nullptr); }
    int Scale(float, int) override { return 0; }
    int Translate(float, float, int) override { return 0; }
    int SetIdentity(int) override { return 0; }
    float GetScale(int) override { return 1.0f; }
    float GetTranslateX(int) override { return 0.0f; }
    float GetTranslateY(int) override { return 0.0f; }
    int CleanScreen(int, float, float, float, float) override { return 0; }
    int SetDisplayScale(float, int) override { return 0; }
    int OutsideRender(int, int, int, int, int) override { return 0; }
    int ViewResolutionChanged(int, int, int) override { return 0; }
    int AntiAliasEnable(int) override { return 0; }
    int SetSecondRegion(int) override { return 0; }
    int SetCalibratMode(int) override { return 0; }
    int SetFishRenderParam(int, int, int, int, int, int) override { return 0; }
    int SetStereoPerspectiveFovy(int, float) override { return 0; }
    int SetStereoEyeMoveDistance(int, int, float) override { return 0; }
    int SetStereoRotate(int, float, float, float) override { return 0; }
    int SetStereoView(int, float, float) override { return 0; }
    int SetStereoViewMode(int, int) override { return 0; }
    // Clears the windows only: callbacks, the last picture and the render count stay, and Render
    // still accepts pictures afterwards.
    int Close() override { return RemoveAllRegions(); }
    int SetDecodeRender(IDecodeRender*) override { return 0; }

    PLAY_HWND Window(int region);
    // Reads the atomic without m_lock, which a const method could not take because the mutex is
    // not mutable. Pictures count even if their region has no window or callback.
    int RenderCount() const { return m_nRendered.load(); }
    SF_YUV_FRAME LastPicture();

private:
    // Guards m_windows, m_callbacks and m_last. Render copies the picture and reads the callback
    // and window in one hold, so the pair it uses belongs together.
    std::mutex m_lock;
    PLAY_HWND m_windows[kRegions] = {};
    // Borrowed pointers: nothing here deletes them, and null means Render skips the call.
    ISFVideoRenderCallback* m_callbacks[kRegions] = {};
    SF_YUV_FRAME m_last{};
    std::atomic<int> m_nRendered{0};
};

class CNullIvsDrawerFront : public IIvsDrawerFront {
public:
    int Open() override { return 0; }
    int Close() override { return 0; }
    int SetWindow(PLAY_HWND) override { return 0; }
    int InputIVSInfo(const uint8_t*, int, int, int, int) override { return 0; }
    int DrawIvs(void*) override { return 0; }
};

// Decode returns -1 and leaves the PCM untouched, unlike the video decoder above, which returns 0
// and marks its frame as empty.
class CNullAudioDecodeFront : public IAudioDecodeFront {
public:
    int Decode(const SF_FRAME_INFO*, SF_AUDIO_PCM*) override { return -1; }
    int Close() override { return 0; }
};

// Takes PCM and lets it drain in clock time: the buffered time is what was handed over
// minus the time passed since.
class CNullAudioRenderFront : public IAudioRenderFront {
public:
    int Open() override;
    int Render(SF_AUDIO_PCM* pcm) override;
    int GetBufferedTime(int* milliseconds) override;
    int IsRenderFailed(SF_AUDIO_PCM*) override { return 0; }
    int Reset() override;
    int Pause(int pause) override;
    int Close() override;
    uint16_t GetAudioVolume() override { return m_volume.load(); }
    int SetAudioVolume(uint16_t volume) override
    {
        m_volume.store(volume);
        return 0;
    }
    int ChooseAudio(int track, int) override { return track >= 0 && track <= 9 ? 1 : 0; }
    // Reports every track from 0 to 9 as chosen, since ChooseAudio checks the same range but
    // stores nothing. For track 10 it returns 0 and leaves *state unwritten.
    int GetAudioChooseState(int track, int* state) override
    {
        if (track < 0 || track > 9) {
            return 0;
        }
        if (state) {
            *state = 1;
        }
        return 1;
    }
    // The result runs the other way from ChooseAudio: channels 0 and 1 give 0, anything else gives
    // 1.
    int EnableAudioChannel(int channel, int) override { return channel == 0 || channel == 1 ? 0 : 1; }
    int SetSEnhanceMode(int mode) override { return mode >= -1 && mode <= 4 ? 1 : 0; }
    int SetAudioClearTime(int, int) override { return 0; }

private:
    // The caller must already hold m_lock; locking again inside would deadlock.
    void Drain();
    std::mutex m_lock;
    // Render and GetBufferedTime return -1 while this is false; Reset and Pause work either way.
    bool m_open = false;
    bool m_paused = false;
    int64_t m_bufferedUs = 0;
    // Clock reading at the last update. 0 means none yet, in which case Drain only records the
    // time, as when Pause comes before the first Open.
    uint64_t m_lastUs = 0;
    // Atomic so that volume calls need no m_lock. It starts at the highest 16-bit value and has no
    // effect on the buffered time.
    std::atomic<uint16_t> m_volume{0xFFFF};
};

// Start and Stop return 1 without recording anything. SetGain drops its value, so GetGain gives
// 1.0 whatever was set; its pointer may be null.
class CNullAudioRecorderFront : public IAudioRecorderFront {
public:
    int Start(void*, int, int, int, int, int, void*) override { return 1; }
    int Stop() override { return 1; }
    int SetGain(double) override { return 1; }
    int GetGain(double* gain) override
    {
        if (gain) {
            *gain = 1.0;
        }
        return 1;
    }
    int SpeechChange(int, int, int) override { return 1; }
    int SetSpeakerAutoEnable(int) override { return 0; }
};

// Start returns -1 and IsStart stays 0, so nothing ever counts as running. Process and
// GetOutBuffer also return -1 and leave the frames untouched, so callers must not take an output
// picture from them.
class CNullVideoAlgorithmFront : public IVideoAlgorithmFront {
public:
    int IsStart(int) override { return 0; }
    int Start(int, void*, void*) override { return -1; }
    int Stop(int) override { return -1; }
    int Process(int, SF_YUV_FRAME*, SF_YUV_FRAME*) override { return -1; }
    int Resize(int, int, int) override { return 0; }
    int SetParams(int, int, void*, void*) override { return -1; }
    int GetOutBuffer(SF_YUV_FRAME*) override { return -1; }
};

// Decrypt returns 0 without touching the buffer or the length, so data passes through as it came,
// and RegisterHook drops what it is given.
class CNull3rdDecryptFront : public I3rdDecryptFront {
public:
    int RegisterHook(const void*) override { return 0; }
    int Decrypt(int, uint8_t*, int*, int, int, int) override { return 0; }
};

} // namespace klplay
