// G.722.1 wideband speech (encode type 34) through the own G.722.1 decoder. The decoder
// reads no coded bits yet (it conceals every frame): until it does, every decode fails.
#pragma once

#include "AudioDecode/CStagedInput.h"
#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

class CG722_1 : public ISFAudioDecode {
public:
    // Releases the instance: the front deletes a slot's object without closing it when
    // the encode type changes.
    ~CG722_1() override;
    int Open() override;
    // Configures on the first frame and whenever the frame's bit rate or sample rate
    // changes (16,000 bit/s stays, any other rate is 32,000; 32,000 Hz is the 14 kHz band,
    // else 7 kHz). -1 for null arguments, no instance, a refused format, and (while the
    // decoder reads no coded bits) every frame, its input taken and nDataLen 0.
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    uint32_t m_nSampleRate = 0;
    uint32_t m_nBitRate = 0;
    bool m_bConfigured = false;
    bool m_bToldNoBits = false;
    CStagedInput m_staged;
};

} // namespace klplay
