// The channel render interface under the audio render front.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

class ISFAudioRender {
public:
    virtual ~ISFAudioRender() = default;
    virtual int Open() = 0;
    // 0 queued, -1 refused.
    virtual int Render(SF_AUDIO_PCM* pcm) = 0;
    virtual int Spare() { return 1; }
    virtual int Reset() = 0;
    // 1 discards the queued sound as Reset does; other flags do nothing.
    virtual int Pause(int flag) = 0;
    virtual int Close() = 0;
    virtual int GetVolume() = 0;
    virtual int SetAudioVolume(int volume) = 0;
    virtual int GetBufferedTime() { return 0; }
    virtual int IsRenderFailed() { return 0; }
    virtual void SetAudioClearTime(int, int) {}
};

// The channel render of a kind: 1 the PCM render on the playback device; none for others.
ISFAudioRender* CreateAudioRender(int type);

} // namespace klplay
