// The neighbours a play graph owns, one abstract front each, with the operations the
// graph uses. The decoding, rendering, audio, image and crypto parts of the library
// register their classes with CPlayFrontFactory; until they do, the factory makes the
// null fronts (a video render that keeps its windows and last picture, an audio render
// that drains PCM in clock time, decoders that give no picture, no recorder).
#pragma once

#include "Common/Property.h"
#include "Common/SFFrameInfo.h"
#include "PlayMethod/IGetRefFrame.h"
#include "SF_Platform/CSFSystem.h"

#include <cstdint>

namespace klplay {

struct SF_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// What a decoder hands to the graph's decode-information callbacks.
class ISFDecInfoCallback {
public:
    virtual ~ISFDecInfoCallback() = default;
    virtual int OnEncodeInfo(int value, int type) = 0;
    virtual int OnDecodeInfo(const void* record) = 0;
};

// The draw hook of a render pass.
class ISFVideoRenderCallback {
public:
    virtual ~ISFVideoRenderCallback() = default;
    virtual int OnDraw(PLAY_HWND window, void* deviceContext, int region) = 0;
};

class IVideoDecodeListener {
public:
    virtual ~IVideoDecodeListener() = default;
    // 0 before a stream change, 1 after a decode failure.
    virtual int OnDecoderClose(int reason) = 0;
};

class IMultiVideoDecode {
public:
    virtual ~IMultiVideoDecode() = default;
    virtual int OnMultiVideoDecodeFinished(intptr_t context, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture,
                                           int fromDrain, int second) = 0;
};

// What DecodeBegin gives for a stream whose pictures cannot be shown (a bit depth other
// than 8 or 10, no chroma): the frame is not decoded.
constexpr int VDEC_ERR_FORMAT_NOT_SHOWN = -10;

struct VIDEO_DECODE_INPUT {
    SF_REF_FRAME* pOutBuffer;
    const uint8_t* pData;
    int32_t nDataLen;
    int32_t nFlag;
    int32_t nOne;
    uint32_t nSpeed;
    int32_t nLast;
};

// What the render front asks of the decoder for hardware-surface pictures (kinds 3 and 4).
class IDecodeRender {
public:
    virtual int PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source) = 0;
    virtual int PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source) = 0;
    virtual int SetSecondWindow(PLAY_HWND* window) = 0;
    // Region 0..63.
    virtual int SetRenderCallback(ISFVideoRenderCallback* callback, int region) = 0;
    virtual ~IDecodeRender() = default;
};

class IVideoDecodeFront : public Property {
public:
    virtual ~IVideoDecodeFront() = default;
    // The front's presentation side for the render, or null.
    virtual IDecodeRender* GetDecodeRender() { return nullptr; }
    virtual void SetRefFrameGetter(IGetRefFrame* getter) = 0;
    virtual void SetDecInfoCallback(ISFDecInfoCallback* callback) = 0;
    virtual void SetListener(IVideoDecodeListener* listener) = 0;
    virtual void SetWindow(PLAY_HWND window) = 0;
    virtual int DecodeBegin(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture) = 0;
    virtual int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture) = 0;
    virtual int GetFrame(SF_YUV_FRAME* picture, int wait) = 0;
    virtual int ChooseEngine(const SF_FRAME_INFO* frame) = 0;
    virtual int CountGOP(const SF_FRAME_INFO* frame) = 0;
    virtual void Reset() = 0;
    virtual void Close() = 0;
    virtual int GetDecodeEngine() = 0;
    virtual int GetDecodeType() = 0;
    virtual int GetThreadNum() = 0;
    virtual int Present(SF_YUV_FRAME* picture) = 0;
    virtual int GetFreeBuffer(SF_YUV_FRAME* picture) = 0;
    virtual int LockGPUBuffer(SF_YUV_FRAME* picture) = 0;
    virtual int UnlockGPUBuffer(SF_YUV_FRAME* picture) = 0;
    virtual int IsBufferBusy() = 0;
    virtual int ReleaseBuffer(SF_YUV_FRAME* picture, int flag) = 0;
    virtual int SetDecodeKey(const uint8_t* key, int length) = 0;
    virtual void SetStreamMode(int mode) = 0;
    virtual int SetColor(int brightness, int contrast, int saturation, int hue) = 0;
    virtual int SetDisplayBuf(int count) = 0;
    virtual int SetThrowFrameMode(int mode) = 0;
    virtual int SetThrowFrameFlag(int flag) = 0;
    virtual int CanThrowFrame() = 0;
};

class IVideoRenderFront : public Property {
public:
    virtual ~IVideoRenderFront() = default;
    virtual int Open() = 0;
    virtual int Render(SF_YUV_FRAME* picture, int region) = 0;
    virtual int RemoveAllRegions() = 0;
    virtual int AddWindow(PLAY_HWND window, int region, const SF_RECT* source, const SF_RECT* target) = 0;
    virtual int DelWindow(int region) = 0;
    virtual int SetVerticalSync(int on) = 0;
    virtual int Refresh() = 0;
    virtual int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) = 0;
    virtual int GetRegionValue(int region, int key, void* value) = 0;
    virtual int SetRegionWindow(PLAY_HWND window, int region) = 0;
    virtual int Scale(float scale, int region) = 0;
    virtual int Translate(float x, float y, int region) = 0;
    virtual int SetIdentity(int region) = 0;
    virtual float GetScale(int region) = 0;
    virtual float GetTranslateX(int region) = 0;
    virtual float GetTranslateY(int region) = 0;
    virtual int CleanScreen(int region, float red, float green, float blue, float alpha) = 0;
    virtual int SetDisplayScale(float scale, int region) = 0;
    virtual int OutsideRender(int region, int x, int y, int width, int height) = 0;
    virtual int ViewResolutionChanged(int width, int height, int region) = 0;
    virtual int AntiAliasEnable(int enable) = 0;
    virtual int SetSecondRegion(int enable) = 0;
    virtual int SetCalibratMode(int mode) = 0;
    virtual int SetFishRenderParam(int originX, int originY, int radius, int mountType, int correctMode,
                                   int angle) = 0;
    virtual int SetStereoPerspectiveFovy(int view, float fovy) = 0;
    virtual int SetStereoEyeMoveDistance(int view, int mode, float distance) = 0;
    virtual int SetStereoRotate(int view, float x, float y, float z) = 0;
    virtual int SetStereoView(int view, float a, float b) = 0;
    virtual int SetStereoViewMode(int view, int mode) = 0;
    virtual int Close() = 0;
    // The port's decode front, which presents hardware-surface pictures; null for none.
    virtual int SetDecodeRender(IDecodeRender* decodeRender) = 0;
};

class IIvsDrawerFront {
public:
    virtual ~IIvsDrawerFront() = default;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int SetWindow(PLAY_HWND window) = 0;
    virtual int InputIVSInfo(const uint8_t* data, int type, int length, int frameId, int extra) = 0;
    virtual int DrawIvs(void* deviceContext) = 0;
};

class IMultiDecodeFront {
public:
    virtual ~IMultiDecodeFront() = default;
    virtual int Decode(int direction, SF_INDEX_INFO* entry, SF_REF_FRAME* buffer, int threads, int record) = 0;
    virtual int GetFrame(SF_YUV_FRAME* buffer, int direction, int clear) = 0;
    virtual int Close() = 0;
};

class IPrivateRecoverFront {
public:
    virtual ~IPrivateRecoverFront() = default;
    // `slots`: the caller's frame-record slots by picture buffer index (85 of them);
    // `slot` gets the index whose record belongs to the picture put out.
    virtual int Decode(int mode, SF_INDEX_INFO* entry, VIDEO_DECODE_INPUT* input, SF_INDEX_INFO* slots,
                       SF_YUV_FRAME* picture, int* handled, int* slot) = 0;
    virtual int DemixProcess(SF_FRAME_INFO* frame) = 0;
    virtual int GetPrivacyFrame(SF_FRAME_INFO* frame, SF_FRAME_INFO* out) = 0;
    virtual int Close() = 0;
};

class IAudioDecodeFront {
public:
    virtual ~IAudioDecodeFront() = default;
    // 0 decoded, -2 no output, -1 no decoder or failure.
    virtual int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) = 0;
    virtual int Close() = 0;
};

class IAudioRenderFront : public Property {
public:
    virtual ~IAudioRenderFront() = default;
    virtual int Open() = 0;
    virtual int Render(SF_AUDIO_PCM* pcm) = 0;
    virtual int GetBufferedTime(int* milliseconds) = 0;
    virtual int IsRenderFailed(SF_AUDIO_PCM* pcm) = 0;
    virtual int Reset() = 0;
    virtual int Pause(int pause) = 0;
    virtual int Close() = 0;
    virtual uint16_t GetAudioVolume() = 0;
    virtual int SetAudioVolume(uint16_t volume) = 0;
    // 1, or 0 for a track outside 0..9.
    virtual int ChooseAudio(int track, int flag) = 0;
    virtual int GetAudioChooseState(int track, int* state) = 0;
    virtual int EnableAudioChannel(int channel, int enable) = 0;
    virtual int SetSEnhanceMode(int mode) = 0;
    virtual int SetAudioClearTime(int flag, int milliseconds) = 0;
};

class IAudioRecorderFront {
public:
    virtual ~IAudioRecorderFront() = default;
    // 1, or 0 with code 37 (no capture device) or 38 (none started).
    virtual int Start(void* callback, int channels, int bits, int samplesPerSec, int chunkLength, int encodeType,
                      void* user) = 0;
    virtual int Stop() = 0;
    virtual int SetGain(double gain) = 0;
    virtual int GetGain(double* gain) = 0;
    virtual int SpeechChange(int start, int pitch, int quick) = 0;
    virtual int SetSpeakerAutoEnable(int enable) = 0;
};

class IRecordEventListener;

class IRecorderFront {
public:
    virtual ~IRecorderFront() = default;
    virtual int Open(int type, const char* path, IRecordEventListener* listener) = 0;
    virtual int Close() = 0;
    virtual int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) = 0;
    virtual int WriteData(const uint8_t* data, int length) = 0;
    virtual int ReOpen(uint32_t typeCode) = 0;
    virtual int SetInt32(int key, int value) = 0;
    virtual int SetSegmentSize(int megabytes) = 0;
    virtual int GetRecordType() = 0;
};

class IPreRecordFront {
public:
    virtual ~IPreRecordFront() = default;
    virtual int Setup(int seconds, const char* folder) = 0;
    virtual int Start(const char* path) = 0;
    virtual int Write(const SF_FRAME_INFO* frame) = 0;
    virtual int Stop() = 0;
};

class IVideoAlgorithmFront {
public:
    virtual ~IVideoAlgorithmFront() = default;
    virtual int IsStart(int slot) = 0;
    virtual int Start(int slot, void* parameters, void* extra) = 0;
    virtual int Stop(int slot) = 0;
    virtual int Process(int slot, SF_YUV_FRAME* in, SF_YUV_FRAME* out) = 0;
    virtual int Resize(int width, int height, int stride) = 0;
    virtual int SetParams(int slot, int operation, void* parameters, void* extra) = 0;
    virtual int GetOutBuffer(SF_YUV_FRAME* picture) = 0;
};

class I3rdDecryptFront {
public:
    virtual ~I3rdDecryptFront() = default;
    virtual int RegisterHook(const void* table) = 0;
    // `capacity`: the room of the buffer that holds the frame, which the plain text may fill.
    virtual int Decrypt(int type, uint8_t* data, int* length, int capacity, int offset, int encryptedLength) = 0;
};

} // namespace klplay
