/*
 * Captures PCM from an ALSA device on a thread of its own and passes it to a callback in whole
 * blocks by way of a byte ring. Start opens the device, sizes the ring and only then launches the
 * thread, which alternates between filling the ring and having RecordCapturedData empty it. Both
 * offsets belong to that thread while it runs. Stop ends the thread before it closes the device,
 * and has to come before another Start.
 */
#include "AudioRecorder/CDirectSoundRecorder.h"

#include "AudioRecorder/AlsaCapture.h"
#include "Common/SFLog.h"

#include <algorithm>

namespace klplay {

CDirectSoundRecorder::CDirectSoundRecorder(std::string device) : m_device(std::move(device))
{
    if (m_device.empty()) {
        m_device = AlsaLastCaptureHint();
    }
    if (m_device.empty()) {
        m_device = "default";
    }
}

CDirectSoundRecorder::~CDirectSoundRecorder()
{
    Stop();
}

int CDirectSoundRecorder::Start(SF_CAPTURE_CALLBACK callback, int channels, int bits, int sampleRate, int blockSize,
                                void* user)
{
    SF_LOG(5, "CDirectSoundRecorder Start.\n");
    if (m_nRecordState.load() != RECORD_STATE_STOP) {
        SF_LOG(2, "m_nRecordState != RECORD_STATE_STOP\n");
        return 0;
    }
    m_nRecordState = RECORD_STATE_STARTING;
    channels = std::max(channels, 1);
    m_nFrameBytes = channels * std::max(bits / 8, 1);
    // Rounded down to whole frames but never below one: with 2-byte frames, 321 becomes 320 and 1
    // becomes 2.
    blockSize = std::max(blockSize - blockSize % m_nFrameBytes, m_nFrameBytes);
    m_pcm = OpenAlsaCapture(m_device, channels, bits, sampleRate, blockSize);
    if (m_pcm == nullptr) {
        SF_LOG(2, "DirectSoundCaptureCreate failed, error is 0x%x\n", 0x80004005u);
        m_nRecordState = RECORD_STATE_STOP;
        return 0;
    }
    m_nNotifySize = blockSize;
    m_nBufferSize = kNotifications * blockSize;
    m_buffer.assign(size_t(m_nBufferSize), 0);
    m_nNextOffset = m_nWriteOffset = 0;
    m_callback = callback;
    m_pUser = user;
    m_bQuit = false;
    snd_pcm_start(m_pcm);
    // Set before the thread exists, because RecordCapturedData drops blocks in any other state.
    m_nRecordState = RECORD_STATE_RECORDING;
    m_thread = std::thread(&CDirectSoundRecorder::DNotifyThread, this);
    return 1;
}

void CDirectSoundRecorder::DNotifyThread()
{
    // Three notification sizes per read, so that reads cross the ring's end.
    const int chunk = 3 * m_nNotifySize;
    while (!m_bQuit.load()) {
        int got = 0;
        while (got < chunk && !m_bQuit.load()) {
            // A read stops at the ring's end; the next turn of the loop goes on from offset 0.
            const int room = std::min(chunk - got, m_nBufferSize - m_nWriteOffset);
            const snd_pcm_sframes_t n =
                snd_pcm_readi(m_pcm, m_buffer.data() + m_nWriteOffset, snd_pcm_uframes_t(room / m_nFrameBytes));
            if (n < 0) {
                if (snd_pcm_recover(m_pcm, int(n), 1) < 0) {
                    SF_LOG(2, "RecordCapturedData Failed. error is 0x%x\n", unsigned(-n));
                    return;
                }
                continue;
            }
            got += int(n) * m_nFrameBytes;
            m_nWriteOffset = (m_nWriteOffset + int(n) * m_nFrameBytes) % m_nBufferSize;
        }
        if (RecordCapturedData() < 0) {
            return;
        }
    }
}

int CDirectSoundRecorder::RecordCapturedData()
{
    // Adding the ring size keeps the difference positive after a wrap. With 320-byte blocks the
    // ring has 5120 bytes; the sixth pass goes from 4800 round to 640, so 960 bytes are available:
    // 320 up to the end, then 640 from the start.
    int available = (m_nWriteOffset - m_nNextOffset + m_nBufferSize) % m_nBufferSize;
    available -= available % m_nNotifySize;
    if (available == 0) {
        return 1;
    }
    const int first = std::min(available, m_nBufferSize - m_nNextOffset);
    if (m_callback != nullptr && m_nRecordState.load() == RECORD_STATE_RECORDING) {
        m_callback(m_buffer.data() + m_nNextOffset, first, m_pUser);
    }
    // The offset advances even when the state check withheld the data, so a stop discards it.
    m_nNextOffset = (m_nNextOffset + first) % m_nBufferSize;
    if (available > first) {
        if (m_callback != nullptr && m_nRecordState.load() == RECORD_STATE_RECORDING) {
            m_callback(m_buffer.data(), available - first, m_pUser);
        }
        m_nNextOffset = (m_nNextOffset + available - first) % m_nBufferSize;
    }
    return 0;
}

int CDirectSoundRecorder::Stop()
{
    const int state = m_nRecordState.load();
    if (state == RECORD_STATE_STOP || state == RECORD_STATE_STOPPING) {
        return 1;
    }
    m_nRecordState = RECORD_STATE_STOPPING;
    m_bQuit = true;
    if (m_thread.joinable()) {
        // The thread reads from m_pcm, so the device may be closed only after the join.
        m_thread.join();
    }
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_nRecordState = RECORD_STATE_STOP;
    return 1;
}

} // namespace klplay
