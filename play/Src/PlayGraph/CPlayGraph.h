// The per-port object the API calls: a thin owner. It holds the port's sources (file and
// fed stream), its fronts (decoding, rendering, sound, overlay), its callback manager and
// play method, the stream facts every job reads (picture size, frame rate, speed,
// rotation, colour) and the port's state; each job lives in a class of its own and the
// graph's methods hand over to it:
//   frame path (CGraphFramePath)      checks, decryption, decoding, queueing (source thread)
//   presentation (CGraphPresenter)    showing, frame intervals, drops, real-time pacing
//   sound (CGraphSound)               output, volume, the audio timer's blocks
//   position (CGraphPosition)         speed, stepping, direction, seeking, times
//   processing (CGraphProcessChain)   the picture chain, algorithms, overlays, privacy
//   recording (CGraphRecording)       recorders, AVI conversions, pre-recording
//   pictures (CGraphPictures)         snapshots, picture files, frame detection
//   keys (CPlayGraphKeys)             AES and hook decryption
// play/README.md walks through the threads and the path of a frame.
#pragma once

#include "Common/CCheckFrame.h"
#include "Common/Property.h"
#include "FileSource/CFileStreamSource.h"
#include "FileSource/ISFFileFrameInfoListener.h"
#include "FileSource/ISFDataCallback.h"
#include "FileSource/ISFFileSourceListener.h"
#include "NetSource/CNetStreamSource.h"
#include "NetSource/INetFrame.h"
#include "PlayGraph/CCallBackManager.h"
#include "PlayGraph/CGraphFramePath.h"
#include "PlayGraph/CGraphPictures.h"
#include "PlayGraph/CGraphPosition.h"
#include "PlayGraph/CGraphPresenter.h"
#include "PlayGraph/CGraphProcessChain.h"
#include "PlayGraph/CGraphSound.h"

#include "PlayGraph/CGraphRecording.h"
#include "PlayGraph/PlayFronts.h"
#include "PlayMethod/CPlayMethod.h"
#include "PlayMethod/IPlayMethod.h"
#include "SF_Platform/CSFMutex.h"
#include "PlayGraph/CPlayGraphKeys.h"

#include <atomic>
#include <memory>
#include <vector>

namespace klplay {

// The caller's 40-byte key-frame position record.
struct SF_KEYFRAME_POS {
    int64_t nFilePos;
    int32_t nFrameLen;
    int32_t nFrameNum;
    int32_t nFrameTime;
    uint8_t reserved[20];
};

// What the play group reads of a port.
struct SF_PLAY_TIME_INFO {
    int64_t nStartTime;
    int64_t nEndTime;
    int64_t nCurTime;
    int32_t bEnd;
    int32_t bPause;
    int32_t nSourceMode;
};

// A caller's buffer for an encoded snapshot: width and height 0 mean the picture's size.
struct SF_PIC_REQUEST {
    uint8_t* pBuffer;
    uint32_t nSize;
    int32_t nWidth;
    int32_t nHeight;
};

// The last picture's planes (PLAY_GetLastYUVFrame): U and V follow Y in one buffer that
// the graph owns until the next call; the date in the SYSTEMTIME layout.
struct SF_LAST_YUV_FRAME {
    int32_t nZero;
    int32_t nKeep[2];
    uint8_t* pPlane[3];
    int32_t nStride[3];
    int32_t nWidth[3];
    int32_t nHeight[3];
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

class CPlayGraph : public INetFrame,
                   public ISFDataCallback,
                   public ISFFileSourceListener,
                   public IPlayMethod,
                   public IMultiVideoDecode,
                   public Property,
                   public IVideoDecodeListener,
                   public ISFFileFrameInfoListener,
                   public std::enable_shared_from_this<CPlayGraph> {
public:
    static constexpr PLAY_HWND kNoDisplay = PLAY_HWND(-1);

    // `timer` null: the process-wide play timer.
    explicit CPlayGraph(int port, IPlayTimerService* timer = nullptr);
    ~CPlayGraph() override;
    CPlayGraph(const CPlayGraph&) = delete;
    CPlayGraph& operator=(const CPlayGraph&) = delete;

    // The release step before deletion: stops playing, the sources and the fronts.
    void Release();
    // False when a member could not be built.
    bool IsComplete() const;

    int GetPort() const { return m_nPort; }
    CCallBackManager* GetCallBackManager() { return m_pCallBack.get(); }
    CPlayMethod* GetPlayMethod() { return m_pPlayMethod.get(); }
    IVideoRenderFront* GetVideoRender() { return m_pVideoRender.get(); }
    IAudioRenderFront* GetAudioRender() { return m_pAudioRender.get(); }
    IVideoDecodeFront* GetVideoDecode() { return m_pVideoDecode.get(); }
    CFileStreamSource* GetFileSource() { return m_pFileSource.get(); }
    CNetStreamSource* GetNetSource() { return m_pNetSource.get(); }
    IAudioDecodeFront* GetAudioDecode() { return m_pAudioDecode.get(); }
    IMultiDecodeFront* GetMultiDecode() { return m_pMultiDecode.get(); }
    // The multi-picture decoder, made on first use (source thread); null when it cannot be.
    IMultiDecodeFront* MakeMultiDecode();

    // ---- the playing jobs and the facts they share ----
    CGraphFramePath& FramePath() { return m_framePath; }
    CGraphPosition& Position() { return m_position; }
    CGraphPresenter& Presenter() { return m_presenter; }
    CGraphSound& Sound() { return m_sound; }
    bool IsReleased() const { return m_bReleased.load(); }
    bool IsFile() const { return m_nSourceMode.load() == 2; }
    bool IsRealStream() const { return m_nSourceMode.load() == 0; }
    bool IsPaused() const { return m_bPaused.load() != 0; }
    // The speed the port plays at, as the position's speed setting keeps it.
    void KeepPlaySpeed(float speed) { m_fSpeed.store(speed); }
    // The stream's frame rate as the presenter keeps it; the exact one 0 when it gives none.
    void KeepFrameRate(int rate) { m_nFrameRate.store(rate); }
    float GetExactFrameRate() const { return m_fFrameRate.load(); }
    void KeepExactFrameRate(float rate) { m_fFrameRate.store(rate); }
    int GetLargePicAdjust() const { return m_nLargePicAdjust.load(); }
    void KeepSoundOn(int on) { m_bSoundOn.store(on); }
    // Whether the frame being decoded is a multi-picture frame.
    bool IsMultiPicture() const { return m_bMultiPicture.load() != 0; }
    void KeepMultiPicture(bool multi) { m_bMultiPicture.store(multi ? 1 : 0); }

    // ---- lifecycle ----
    int OpenFile(const char* path);
    int CloseFile();
    int OpenStream(int poolSize);
    int CloseStream();
    int SetStreamOpenMode(int mode);
    int GetStreamOpenMode();
    int GetSourceMode() const { return m_nSourceMode.load(); }
    int Play(PLAY_HWND window);
    int Stop();
    int Pause(int pause);
    // The waits of a stop, without the port lock: the source threads and the timer's
    // current tick end. Stop() does both parts.
    void StopThreads();
    void FinishStop();

    // ---- speed, position, time, input, queries ----
    int SetPlaySpeed(float speed);
    float GetPlaySpeed() const { return m_fSpeed.load(); }
    int Fast();
    int Slow();
    int ChangeRate(int rate);
    int SetPlayMethod(int start, int slow, int fast, int failed) override;
    void GetPlayMethodTimes(int* start, int* slow, int* fast, int* failed) const;
    int AdjustFluency(int level);
    int SetDelayTime(int delay, int threshold);
    int SetCacheMode(int mode);
    int SetCacheStrategy(float a, float b, float c, float d, float e);
    int SetAudioPlayMethod(int clearTime);
    int SetAVSyncType(int type);
    int InputData(const uint8_t* bytes, int length);
    int OneByOne();
    int OneByOneBack();
    int SetPlayDirection(int direction);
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
    int GetCurrentFrameRate() const { return m_nFrameRate.load(); }
    float GetCurrentFrameRateEx() const;
    int GetRealFrameBitRate(double* rate);
    int GetKeyFramePos(uint32_t value, uint32_t type, SF_KEYFRAME_POS* out, int next);
    int GetKeyFramePosByAbsTime(uint16_t* systemTime, SF_KEYFRAME_POS* out, int next);
    int SetPlayedAbsTime(const int32_t* dateTime);
    int SeekToAbsTime(const int32_t* dateTime);
    int SetPlayPosByFileOffset(uint64_t offset);
    int GetRefValue(uint8_t* buffer, uint32_t* size);
    int SetRefValue(const uint8_t* buffer, uint32_t size);
    int GetIRefValue(uint8_t* buffer, uint32_t* size);
    int SetPercentCallBack(uint32_t begin, uint32_t end);
    int ResetBuffer(int type);
    uint32_t GetBufferValue(int type);
    uint32_t GetSourceBufferRemain();
    int ResetSourceBuffer();
    int RefreshPlay();
    int QueryInfo(int type, char* buffer, int length, int* returned);
    int GetPlayTimeInfo(SF_PLAY_TIME_INFO* info);
    int GetPictureSize(int* width, int* height);

    // ---- display, sound, decoding settings ----
    int PlaySound();
    int StopSound();
    int SetVolume(uint16_t volume);
    uint16_t GetVolume();
    int SetColor(int brightness, int contrast, int saturation, int hue);
    int GetColor(int* brightness, int* contrast, int* saturation, int* hue);
    int SetRotateAngle(int angle);
    int SetPicQuality(int quality)
    {
        m_nPicQuality.store(quality);
        return 1;
    }
    int GetPicQuality() const { return m_nPicQuality.load(); }
    int EnableLargePicAdjustment(int mode)
    {
        m_nLargePicAdjust.store(mode);
        return 1;
    }
    // The analysis overlay drawn by the render's draw hook on region 0.
    int RenderPrivateData(int enable);
    int ResolutionScale(int width, int height)
    {
        m_nMaxWidth.store(width);
        m_nMaxHeight.store(height);
        return 1;
    }
    // The text overlay settings the picture chain reads: the 276-byte record, or the
    // extended form's three values (font path, item array, item count).
    int SetYUVOSDInfo(const void* info);
    int SetYUVOSDInfoEx(const void* info);
    int SetFileInfoFrameCallback(void* function, int imageType, void* user);
    int SetDisplayRegion(int region, const SF_RECT* source, const SF_RECT* target, PLAY_HWND window, int enable);
    int SetDisplayBuf(int count);
    int SetDecodeKey(const uint8_t* key, int length);
    int SetDecodeDataProcessCallBack(int type, void* function, void* user);
    int GetAudioChannels() const { return m_sound.GetAudioChannels(); }
    int GetDoubleRegion(int region, int key, void* value);
    int SetSecurityKey(const uint8_t* key, int length);
    int SetSecurityKeyEx(int type, const DECRYPT_PARAM* block, uint32_t length);

    // Property
    int SetInt32(int key, int32_t value) override;
    int SetDouble(int key, double value) override;
    int SetCallBack(int key, void* function, void* user) override;
    int GetInt32(int key, int32_t* value) override;
    int GetDouble(int key, double* value) override;

    // INetFrame
    int OnFrame(intptr_t direction, SF_FRAME_INFO* frame) override;
    int OnStreamData(const uint8_t* bytes, uint32_t length) override;
    int OnFlush(int direction, SF_INDEX_INFO* entry, int clear) override;
    int OnReset(int flag) override;
    int OnSourceEnd() override;
    int GetDecodeThreadNum() override;
    // ISFDataCallback
    int OnFrame(int direction, SF_INDEX_INFO* entry, int mark) override;
    int FlushFrame(int direction, int clear) override;
    // ISFFileSourceListener
    void OnFileIndexCreated(int result) override;
    void OnFileTimeDone(uint32_t start, uint32_t end) override;
    void OnFrameInfo(SF_INDEX_INFO* entry, int last) override;
    void OnIndexProgress(double fraction) override;
    void OnPercent(int percent) override;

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

    // IMultiVideoDecode
    int OnMultiVideoDecodeFinished(intptr_t direction, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture, int rateFlag,
                                   int recordFlag) override;
    // IVideoDecodeListener
    int OnDecoderClose(int reason) override;

    // A frame into the frame path as the sources hand it over (also used by tests).
    int DealFrame(int direction, SF_INDEX_INFO* entry, int mark);

    // ---- processing ----
    // The picture processing chain, the algorithm slots, the overlays and privacy
    // recovery: CGraphProcessChain; the methods below hand over to it.
    CGraphProcessChain& ProcessChain() { return *m_pProcessChain; }
    // What the picture jobs read of the stream: the size of the pictures decoded (kept
    // up to date by the chain on key frames), the rotation, the colour values and the
    // maximum picture size.
    int GetPicWidth() const { return m_nPicWidth.load(); }
    int GetPicHeight() const { return m_nPicHeight.load(); }
    int GetPicStride() const { return m_nPicStride.load(); }
    void KeepPictureSize(int width, int height, int stride)
    {
        m_nPicWidth.store(width);
        m_nPicHeight.store(height);
        m_nPicStride.store(stride);
    }
    // -1 for the stream's own rotation.
    int GetRotateSetting() const { return m_nRotateSetting.load(); }
    int GetRotation() const { return m_nRotation.load(); }
    void KeepRotation(int rotation) { m_nRotation.store(rotation); }
    int GetBrightness() const { return m_nBrightness.load(); }
    int GetContrast() const { return m_nContrast.load(); }
    int GetSaturation() const { return m_nSaturation.load(); }
    int GetHue() const { return m_nHue.load(); }
    int GetMaxPicWidth() const { return m_nMaxWidth.load(); }
    int GetMaxPicHeight() const { return m_nMaxHeight.load(); }
    // Image algorithm slots of the main holder: 1 on success, 0 on failure.
    int StartDeHaze();
    int SetDehazeParams(int lightValue, int lightOn, int autoRun);
    int StopDeHaze();
    int StartSharpening(void* parameters, void* extra);
    int StopSharpening();
    int StartIVSE();
    int SetIVSEParams(void* parameters, void* extra);
    int StopIVSE();
    int StartStabilization();
    int StopStabilization();
    int StartFisheye();
    // maxOutput: width then height, or null for 1280 x 1024.
    int StartFisheyeEx(int startType, int funcType, void* channels, int channelCount, const int* maxOutput);
    int OptFisheyeParams(int operation, void* parameters);
    int FisheyeEptzUpdate(void* parameters, int secondRegion);
    int FisheyeSecondRegion(PLAY_HWND window, void* parameters, int enable);
    int StopFisheye();
    // The holder's raw answer for a started mode (0 success); 1 for mode 0.
    int SplitProc(int mode);
    int SplitProcUpdate(void* area);
    int StartMosaic(int type, void* value, void* user);
    int StopMosaic();
    int SetPrivacyRecover(int mode);
    int GetPrivacyRecover() const;
    // The picture chain on a decoded picture before it is queued: 0, or -n when step n
    // failed (the picture is then released and gone).
    int ProcessPicture(SF_FRAME_INFO* frame, SF_YUV_FRAME* picture);
    // Runs the started algorithms on a shown picture and renders it in region 0 (and the
    // fisheye second view in region 16); shown[0] and shown[1] get what was rendered.
    // The number of views rendered (0 for a hardware picture rendered unprocessed).
    int PresentPicture(SF_YUV_FRAME* picture, const SF_FRAME_INFO* frame, SF_YUV_FRAME shown[2]);

    // ---- pictures ----
    // Snapshots of the shown picture into files or caller buffers, the last picture's
    // planes, the file's frame detection and the conversions of caller pictures:
    // CGraphPictures; the methods below hand over to it.
    CGraphPictures& Pictures() { return *m_pPictures; }
    int CatchPic(const char* path);
    int CatchPicEx(const char* path, int pictureType);
    int CatchResizePic(const char* path, int width, int height, int pictureType);
    int GetPic(SF_PIC_REQUEST* request, uint32_t* size, int format, int quality);
    int GetPicBMP(uint8_t* buffer, uint32_t size, uint32_t* picSize);
    int GetPicBMPEx(uint8_t* buffer, uint32_t size, uint32_t* picSize, int width, int height, int depth);
    int GetPicJPEG(uint8_t* buffer, uint32_t size, uint32_t* picSize, int quality);
    int GetPicTIFF(uint8_t* buffer, uint32_t size, uint32_t* picSize);
    int GetLastYUVFrame(SF_LAST_YUV_FRAME* record);
    int StartFileFrameDetect(const void* search);
    int StopFileFrameDetect();
    // ISFFileFrameInfoListener
    void OnFileFrameInfo(SF_FILEFRAME_RESULT* result) override;
    static int SavePicture(const uint8_t* yuv, int width, int height, int size, const char* path, int pictureType);
    static int ConvertToBmpFileEx(const uint8_t* yuv, int size, int width, int height, int type, const char* path,
                                  int depth);
    static int ConvertToJpegFile(const uint8_t* yuv, int width, int height, int yuvType, int quality,
                                 const char* path);
    static int ConvertToTiffFile(const uint8_t* yuv, int size, int width, int height, int type, const char* path);
    static int SaveDataToFile(const char* path, const uint8_t* bytes, int length);

    // ---- recording ----
    // Recording of what the port plays (types of the recorder front), the AVI conversions
    // and the pre-recording ring; the listener and callback are the user's functions:
    // CGraphRecording; the methods below hand over to it.
    CGraphRecording& Recording() { return *m_pRecording; }
    int StartDataRecord(const char* path, int type);
    int StartDataRecordEx(const char* path, int type, void* listener, void* user);
    int SetSegmentRecordData(int megabytes, void* listener, void* user);
    int StopDataRecord();
    int StartAVIConvert(const char* path, void* callback, void* user);
    int StopAVIConvert();
    int StartAVIResizeConvert(const char* path, int width, int height);
    int StopAVIResizeConvert();
    int WriteData(const uint8_t* data, int length);
    int SetupPrepareTime(int seconds, const char* folder);
    int StartPrepareRecord(const char* path);
    int StopPrepareRecord();
    // The running recording's type, -1 when none runs.
    int GetRecordType();

    // ---- keys ----
    CPlayGraphKeys* Keys() { return &m_keys; }

private:
    int m_nPort;
    std::unique_ptr<CFileStreamSource> m_pFileSource;
    std::unique_ptr<CNetStreamSource> m_pNetSource;
    std::unique_ptr<IVideoDecodeFront> m_pVideoDecode;
    std::unique_ptr<IVideoRenderFront> m_pVideoRender;
    std::unique_ptr<IIvsDrawerFront> m_pIvsDrawer;
    std::unique_ptr<IAudioDecodeFront> m_pAudioDecode;
    std::unique_ptr<IAudioRenderFront> m_pAudioRender;
    std::unique_ptr<CCallBackManager> m_pCallBack;
    std::unique_ptr<CPlayMethod> m_pPlayMethod;
    std::unique_ptr<IMultiDecodeFront> m_pMultiDecode;
    std::atomic<bool> m_bReleased{false};
    std::atomic<bool> m_bThreadsStopped{false};

    std::atomic<int> m_nSourceMode{0};
    std::atomic<PLAY_HWND> m_hWnd{0};
    std::atomic<int> m_bStopped{0};
    std::atomic<int> m_bPaused{0};
    std::atomic<int> m_bSoundOn{0};
    std::atomic<int> m_nFrameRate{25};
    std::atomic<float> m_fFrameRate{0.0f};
    std::atomic<int> m_nPicWidth{0};
    std::atomic<int> m_nPicHeight{0};
    std::atomic<int> m_nPicStride{0};
    std::atomic<float> m_fSpeed{1.0f};
    std::atomic<int> m_nLargePicAdjust{0};
    std::atomic<int> m_nPicQuality{0};
    std::atomic<int> m_nRotateSetting{-1};
    std::atomic<int> m_nRotation{-1};
    std::atomic<int> m_nBrightness{0};
    std::atomic<int> m_nContrast{128};
    std::atomic<int> m_nSaturation{64};
    std::atomic<int> m_nHue{0};
    std::atomic<int> m_bMultiPicture{0};
    std::atomic<int> m_nMaxWidth{0};
    std::atomic<int> m_nMaxHeight{0};
    CGraphFramePath m_framePath{*this};
    CGraphPosition m_position{*this};
    CGraphPresenter m_presenter{*this};
    CGraphSound m_sound{*this};

    // ---- processing ----
    std::unique_ptr<CGraphProcessChain> m_pProcessChain = std::make_unique<CGraphProcessChain>(*this);

    // ---- pictures ----
    std::unique_ptr<CGraphPictures> m_pPictures = std::make_unique<CGraphPictures>(*this);

    // ---- recording ----
    // The fed stream's bytes for a raw recording (see CGraphRecording).
    int RecordStreamData(const uint8_t* bytes, uint32_t length);
    std::unique_ptr<CGraphRecording> m_pRecording = std::make_unique<CGraphRecording>(*this);

    // ---- keys ----
    CPlayGraphKeys m_keys{m_nPort};
};

// Starts the one-shot thread that calls the port's file-end callback (port table).
void NotifyFileEnd(int port, std::weak_ptr<CPlayGraph> graph);

} // namespace klplay
