// A port's registry of user callbacks and window messages, and the one place that turns
// the graph's events into calls of them with the public records they receive. Keys
// kCbAviConvert..kCbEncodeInfo hold one function and user value each; kKeyAnalyzeFrameId
// stores the current analysis frame id, kKeyDecodeStreams which streams the decode
// callbacks report (1 video, 2 audio, 3 both).
#pragma once

#include "Common/Property.h"
#include "Common/PropertyKeys.h"
#include "Common/SFFrameInfo.h"
#include "ImageProcessor/CYUVFrameBuffer.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFSystem.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <mutex>
#include <cstdint>

namespace klplay {

class CCallBackManager : public ISFVideoRenderCallback, public ISFDecInfoCallback, public Property {
public:
    static constexpr int kFirstKey = kCbAviConvert;
    static constexpr int kLastKey = kCbEncodeInfo;
    static constexpr int kRegions = 64;

    CCallBackManager(int port, IIvsDrawerFront* drawer);
    ~CCallBackManager() override;
    CCallBackManager(const CCallBackManager&) = delete;
    CCallBackManager& operator=(const CCallBackManager&) = delete;

    // Property
    int SetInt32(int key, int32_t value) override;
    int SetCallBack(int key, void* function, void* user) override;

    void SetFileEndMsg(PLAY_HWND window, uint32_t message);
    void SetEncChangeMsg(PLAY_HWND window, uint32_t message);
    void EnableDrawRegion(int region, int enable);
    int IsRegistered(int key) const;
    int GetStreamType() const { return m_nStreamType.load(); }

    // Events.
    int OnDecodedPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, intptr_t extra = 0);
    int OnDecodedAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm);
    int OnPresentedPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_YUV_FRAME* second,
                           int graphValue);
    int CheckEncodeChange(const SF_FRAME_INFO* frame);
    int OnAudioHandedOver(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm);
    // The decode-data process callback (kCbDecodeDataProcess) with the block's processing
    // record; 1 when called.
    int OnAudioProcess(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm, PLAY_PROCESS_INFO* process);
    // Posts the file-end message; the caller starts the notice thread.
    void PostFileEndMessage();
    // The user's file-end callback (on the notice thread).
    void FireFileEnd();
    int OnWatermark(const SF_FRAME_INFO* frame);
    // 1 keep the frame, 0 the user asked to drop it.
    int OnDemux(const SF_FRAME_INFO* frame);
    void OnOsdInfo(const SF_FRAME_INFO* frame);
    // A key frame's fisheye information (kCbFishEyeInfo) and multi-sensor data (kCbMultiSensor, only
    // when the frame gives both of its sizes).
    void OnFisheyeInfo(const SF_FRAME_INFO* frame);
    void OnMultiSensor(const SF_FRAME_INFO* frame);
    int OnAnalysisData(const SF_FRAME_INFO* frame);
    void FireFileRef(int result);
    void FireIndexProgress(float progress);
    void FirePercent(int percent);
    // The result of a frame's signature or key check (0 failed, -1 undecryptable).
    void FireDigitalSign(uint32_t frameId, int result);
    void FireFileTimeDone(uint32_t start, uint32_t end);

    // ISFVideoRenderCallback
    int OnDraw(PLAY_HWND window, void* deviceContext, int region) override;
    // ISFDecInfoCallback
    int OnEncodeInfo(int value, int type) override;
    int OnDecodeInfo(const void* record) override;

    // ---- recording ----
    // The recorder's events: the conversion callback (kCbAviConvert) with event 1 or 2, the
    // record listener (kCbDataRecord) and the segment listener (kCbSegmentRecord).
    void FireConvertEvent(int event, intptr_t second, intptr_t third);
    void FireRecordNotify(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
    void FireSegmentNotify(intptr_t a, intptr_t b);

private:
    struct Slot {
        std::atomic<void*> function{nullptr};
        std::atomic<void*> user{nullptr};
    };
    void* Function(int key, void** user) const;
    void IvsItem(const uint8_t* data, int type, int length);
    // Analysis payloads of the parser's kinds, item by item.
    void ParseIvs(const uint8_t* body, int length, int mode);
    static int OnParsedIvs(int recordType, void* records, int size, void* user);

    int m_nPort;
    CYUVFrameBuffer m_decoded;
    // The presented picture's copies: the timer thread's, but a step presents on the API
    // thread; whoever finds them taken copies into buffers of its own for that picture.
    std::recursive_mutex m_presentedLock;
    CYUVFrameBuffer m_presented;
    CYUVFrameBuffer m_second;
    std::atomic<int> m_nStreamType{3};
    std::atomic<int32_t> m_nIvsFrameId{-1};
    IIvsDrawerFront* m_pDrawer;
    Slot m_slots[kLastKey - kFirstKey + 1];
    std::atomic<PLAY_HWND> m_fileEndWindow{0};
    std::atomic<uint32_t> m_fileEndMessage{0};
    std::atomic<PLAY_HWND> m_encChangeWindow{0};
    std::atomic<uint32_t> m_encChangeMessage{0};
    int m_nLastWidth = -1;
    int m_nLastHeight = -1;
    std::atomic<uint8_t> m_drawRegions[kRegions];
};

} // namespace klplay
