// Captures mono PCM from the microphone in blocks of the caller's size, applies a gain and
// hands each block to the caller as PCM or G.711 behind an 8-byte header.
#pragma once

#include "AudioRecorder/ISFAudioRecorder.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFRingBuffer.h"

#include <atomic>
#include <functional>

namespace klplay {

class CAudioRecorder : public IAudioRecorderFront {
public:
    static constexpr int kOutSize = 65536;
    static constexpr uint32_t kRingSize = 1048576;

    // The capture devices in the order tried (the ALSA devices when empty): the main one,
    // and the one used when the main one did not open.
    typedef std::function<ISFAudioRecorder*(int which)> DeviceFactory;

    explicit CAudioRecorder(DeviceFactory factory = DeviceFactory());
    ~CAudioRecorder() override;
    CAudioRecorder(const CAudioRecorder&) = delete;
    CAudioRecorder& operator=(const CAudioRecorder&) = delete;

    // callback is a PLAY_AUDIORECORD_CALLBACK; encode mode 0 PCM, 1 A-law, 2 mu-law.
    int Start(void* callback, int channels, int bits, int samplesPerSec, int chunkLength, int encodeType,
              void* user) override;
    int Stop() override;
    int SetGain(double gain) override;
    int GetGain(double* gain) override;
    int SpeechChange(int start, int pitch, int quick) override;
    int SetSpeakerAutoEnable(int) override { return 0; }

    // Multiplies 8- or 16-bit samples in place, truncating toward zero and clamping.
    static void Gain(uint8_t* data, int length, int bits, double factor);
    // The header's sample-rate index: 1..9, 0 for other rates.
    static int RateIndex(int sampleRate);

private:
    static void OnCapture(uint8_t* data, int length, void* user);
    void Capture(uint8_t* data, int length);
    void ProcessBlock(uint8_t* data, int length);

    DeviceFactory m_factory;
    ISFAudioRecorder* m_pAudioRecorder = nullptr;
    std::atomic<double> m_dGain{1.0};
    void (*m_callback)(uint8_t*, int, void*) = nullptr;
    void* m_pUser = nullptr;
    int m_nBits = 16;
    int m_nSampleRate = 8000;
    int m_nEncodeMode = 0;
    int m_nBlockSize = 0;
    uint8_t* m_pOut = nullptr;
    bool m_bReblock = false;
    CSFRingBuffer* m_pRing = nullptr;
    uint8_t* m_pBlock = nullptr;
    std::atomic<bool> m_bStopped{true};
    int m_nSpeechEnable = 0;
    int m_nPitch = 0;
    int m_nQuick = 0;
    bool m_bSpeechChanged = false;
};

} // namespace klplay
