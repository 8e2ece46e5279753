// The second capture device: the last capture device of ALSA's name hints, captured into a
// ring of 16 notification sizes (one block each) and delivered from the read offset up to
// the write position, in two parts where the range wraps.
#pragma once

#include "AudioRecorder/ISFAudioRecorder.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace klplay {

class CDirectSoundRecorder : public ISFAudioRecorder {
public:
    static constexpr int kNotifications = 16;

    // The device to use: the last hinted capture device when `device` is empty.
    explicit CDirectSoundRecorder(std::string device = std::string());
    ~CDirectSoundRecorder() override;
    int Start(SF_CAPTURE_CALLBACK callback, int channels, int bits, int sampleRate, int blockSize,
              void* user) override;
    int Stop() override;
    int IsOpen() override { return 1; }

private:
    void DNotifyThread();
    // Delivers what the ring holds past the read offset, in whole notification sizes.
    int RecordCapturedData();

    std::string m_device;
    snd_pcm_t* m_pcm = nullptr;
    std::vector<uint8_t> m_buffer; // the capture ring
    int m_nBufferSize = 0;
    int m_nNextOffset = 0;  // next byte to deliver
    int m_nWriteOffset = 0; // next byte to capture into
    int m_nNotifySize = 0;
    int m_nFrameBytes = 0;
    std::atomic<int> m_nRecordState{RECORD_STATE_STOP};
    std::atomic<bool> m_bQuit{false};
    SF_CAPTURE_CALLBACK m_callback = nullptr;
    void* m_pUser = nullptr;
    std::thread m_thread;
};

} // namespace klplay
