// The main capture device: ALSA capture of one block per period, read on a thread.
#pragma once

#include "AudioRecorder/ISFAudioRecorder.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace klplay {

class CWinAudioRecorder : public ISFAudioRecorder {
public:
    CWinAudioRecorder() = default;
    ~CWinAudioRecorder() override;
    int Start(SF_CAPTURE_CALLBACK callback, int channels, int bits, int sampleRate, int blockSize,
              void* user) override;
    int Stop() override;
    int IsOpen() override { return m_pcm != nullptr ? 1 : 0; }
    // Three seconds of blocks: the number of capture buffers a start allocates.
    int BufferCount() const { return m_nBufferCount; }

private:
    void Run();

    snd_pcm_t* m_pcm = nullptr;
    std::atomic<int> m_nRecordState{RECORD_STATE_STOP};
    std::atomic<bool> m_bQuit{false};
    SF_CAPTURE_CALLBACK m_callback = nullptr;
    void* m_pUser = nullptr;
    int m_nBlockSize = 0;
    int m_nFrameBytes = 0;
    int m_nBufferCount = 0;
    std::vector<uint8_t> m_block;
    std::thread m_thread;
};

} // namespace klplay
