// G.722.1 wideband speech (encode type 34) through the own G.722.1 decoder.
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
    // else 7 kHz). -1 for null arguments, no instance or a refused format; else the PCM
    // byte count (damaged frames are concealed by the decoder and still give samples).
    int Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm) override;
    int Close() override;

private:
    void* m_hDecoder = nullptr;
    uint32_t m_nSampleRate = 0;
    uint32_t m_nBitRate = 0;
    bool m_bConfigured = false;
    CStagedInput m_staged;
};

} // namespace klplay
