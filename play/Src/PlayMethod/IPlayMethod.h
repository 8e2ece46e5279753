// The graph's side of presentation: what the play method hands over, on a play-timer
// thread (or on the caller's thread for Clear, single steps and refreshes).
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

class IPlayMethod {
public:
    virtual ~IPlayMethod() = default;
    // A video entry leaves the queue: shown (skip 0) or skipped (skip 1).
    virtual int OnPlayVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int skip) = 0;
    // Present the last shown picture again.
    virtual int OnShowVideo(SF_YUV_FRAME* picture, SF_FRAME_INFO* frame, int flag) = 0;
    // An audio entry leaves the queue.
    virtual int OnPlayAudio(SF_AUDIO_PCM* pcm, SF_FRAME_INFO* frame, int mute) = 0;
    // An end marker was reached.
    virtual int OnFileEnd() = 0;
    // Milliseconds still queued in the block's track output (-1 without output).
    virtual int GetAudioBufferedTime(SF_AUDIO_PCM* pcm) = 0;
    // The play method no longer needs the picture (flag 1: the previously shown one).
    virtual int ReleasePicture(SF_YUV_FRAME* picture, int flag) = 0;
    // Non-zero when the graph decides whether the picture must be shown (skip in *skip).
    virtual int ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip) = 0;
    // 3: hardware decoding with a shared device.
    virtual int GetDecodeEngine() = 0;
    // The video encode type (11 and 13 hold the clear lock through a step).
    virtual int GetDecodeType() = 0;
};

#pragma pack(push, 4)
// One queued item of the play method.
struct SF_PLAY_ENTRY {
    int32_t nKind;            // 0 video picture, 1 audio block, 2 end marker
    SF_INDEX_INFO stIndex;
    SF_YUV_FRAME stPicture;
    int32_t nInterval;        // microseconds
    float fFrameRate;
    int32_t bFrameSkipping;
    float fSpeed;
    int32_t nDirection;
    SF_AUDIO_PCM stPcm;
};
#pragma pack(pop)

} // namespace klplay
