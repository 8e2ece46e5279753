/*
 * Reads fixed-size mono blocks from ALSA on a thread and passes each full block to a callback.
 * Start opens the device and fixes the block size before it launches Run; Stop sets the quit flag,
 * joins the thread and then closes the device. The callback gets the same buffer each time,
 * overwritten by the next read.
 */
#include "AudioRecorder/CWinAudioRecorder.h"

#include "AudioRecorder/AlsaCapture.h"
#include "Common/SFLog.h"

#include <algorithm>

namespace klplay {

CWinAudioRecorder::~CWinAudioRecorder()
{
    Stop();
}

int CWinAudioRecorder::Start(SF_CAPTURE_CALLBACK callback, int channels, int bits, int sampleRate, int blockSize,
                             void* user)
{
    if (m_nRecordState.load() != RECORD_STATE_STOP) {
        SF_LOG(2, "m_nRecordState != RECORD_STATE_STOP\n");
        return 0;
    }
    m_nRecordState = RECORD_STATE_STARTING;
    // Mono capture, as the block format the callers ask for.
    (void)channels;
    // The caller may get another block size than it asked for: 100 becomes 320 and 8000 becomes
    // 4096.
    blockSize = std::clamp(blockSize, 320, 4096);
    m_nFrameBytes = std::max(bits / 8, 1);
    blockSize -= blockSize % m_nFrameBytes;
    m_pcm = OpenAlsaCapture(AlsaCaptureName(), 1, bits, sampleRate, blockSize);
    if (m_pcm == nullptr) {
        SF_LOG(2, "waveInOpen:MMSYSERR_NOERROR != mmr\n");
        SF_LOG(2, "OpenDevice Failed!\n");
        m_nRecordState = RECORD_STATE_STOP;
        return 0;
    }
    // For 16 bits at 8000 Hz in 320-byte blocks: 2 * 8000 * 3 / 320 = 150.
    m_nBufferCount = (bits / 8 * sampleRate * 3) / blockSize;
    m_nBlockSize = blockSize;
    m_block.assign(size_t(blockSize), 0);
    m_callback = callback;
    m_pUser = user;
    m_bQuit = false;
    if (snd_pcm_start(m_pcm) < 0) {
        SF_LOG(2, "StartData Is Failed!\n");
    }
    m_nRecordState = RECORD_STATE_RECORDING;
    m_thread = std::thread(&CWinAudioRecorder::Run, this);
    return 1;
}

void CWinAudioRecorder::Run()
{
    const snd_pcm_uframes_t frames = snd_pcm_uframes_t(m_nBlockSize / m_nFrameBytes);
    while (!m_bQuit.load()) {
        snd_pcm_uframes_t got = 0;
        while (got < frames && !m_bQuit.load()) {
            // A read may return fewer frames than asked for, so the next one continues behind
            // them.
            const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, m_block.data() + got * size_t(m_nFrameBytes), frames - got);
            if (n < 0) {
                if (snd_pcm_recover(m_pcm, int(n), 1) < 0) {
                    return;
                }
                continue;
            }
            got += snd_pcm_uframes_t(n);
        }
        // A quit can end the inner loop early; the partly filled block is then dropped, as the
        // callback is promised m_nBlockSize bytes.
        if (got == frames && m_nRecordState.load() == RECORD_STATE_RECORDING && m_callback != nullptr) {
            m_callback(m_block.data(), m_nBlockSize, m_pUser);
        }
    }
}

int CWinAudioRecorder::Stop()
{
    const int state = m_nRecordState.load();
    if (state == RECORD_STATE_STOP || state == RECORD_STATE_STOPPING) {
        return 1;
    }
    m_nRecordState = RECORD_STATE_STOPPING;
    m_bQuit = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_nBufferCount = 0;
    m_nRecordState = RECORD_STATE_STOP;
    return 1;
}

} // namespace klplay
