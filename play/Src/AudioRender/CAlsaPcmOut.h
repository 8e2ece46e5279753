// The PCM render's device on ALSA.
#pragma once

#include "AudioRender/IPcmOut.h"

#include <alsa/asoundlib.h>

#include <string>

namespace klplay {

class CAlsaPcmOut : public IPcmOut {
public:
    explicit CAlsaPcmOut(std::string name);
    ~CAlsaPcmOut() override;
    int Open(int sampleRate, int bits, int channels) override;
    int Write(const uint8_t* data, int bytes) override;
    int64_t Delay() override;
    void Drop() override;
    void Close() override;

    // The device name of the environment variable, else "default".
    static std::string NameFrom(const char* variable);

private:
    std::string m_name;
    snd_pcm_t* m_pcm = nullptr;
    int m_nFrameBytes = 0;
};

} // namespace klplay
