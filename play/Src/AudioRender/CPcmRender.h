// Plays 8- or 16-bit PCM blocks on one output device: a ring of 400 device buffers of
// 1,024 bytes drained by a writer thread, catch-up and speed-up by resampling, and the
// process-wide volume word applied by the writer.
#pragma once

#include "AudioRender/CPcmResample.h"
#include "AudioRender/ISFAudioRender.h"
#include "AudioRender/IPcmOut.h"
#include "Common/SFFrameInfo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace klplay {

class CPcmRender : public ISFAudioRender {
public:
    static constexpr int kRingCount = 400;
    static constexpr int kElementSize = 1024;

    typedef std::function<IPcmOut*()> OutFactory;

    // Devices come from `factory` (the ALSA device when empty).
    explicit CPcmRender(OutFactory factory = OutFactory());
    ~CPcmRender() override;
    CPcmRender(const CPcmRender&) = delete;
    CPcmRender& operator=(const CPcmRender&) = delete;

    int Open() override;
    // 0 queued; -1 refused (no device for the format, no data, or the ring is full).
    int Render(SF_AUDIO_PCM* pcm) override;
    int Reset() override;
    int Pause(int flag) override;
    int Close() override;
    int GetVolume() override;
    int SetAudioVolume(int volume) override;
    int GetBufferedTime() override;
    int IsRenderFailed() override { return m_bFailed.load() ? 1 : 0; }
    int GetCatchUpPercent() const { return m_nCatchUpPercent; }
    // Waits until the writer has handed every queued element to the device: 1, or 0 when
    // `milliseconds` passed first.
    int Drain(int milliseconds);

    // The process-wide volume word: low 16 bits the first channel, high 16 the second.
    static uint32_t VolumeWord();
    static void SetVolumeWord(uint32_t word);

private:
    struct Element {
        uint8_t data[kElementSize];
        int length;
        bool done;
    };

    // Both with the device lock held.
    int OpenDevice(const SF_AUDIO_PCM& pcm);
    void CloseDevice();
    void ResetRing();
    void ResetRingLocked(); // with the ring lock held
    int WriteSingleData(const uint8_t* data, int length);
    int64_t PlayedBytes();
    int64_t QueuedBytes();
    struct WriterLink;
    void WriterLoop(std::shared_ptr<WriterLink> link, IPcmOut* out, int bits, int channels);
    void StopWriter();

    OutFactory m_factory;
    IPcmOut* m_pOut = nullptr;
    Element* m_pRing = nullptr;
    int m_nWriteIndex = 0;
    int m_nReadIndex = 0;
    int m_nChannels = 0;
    int m_nBits = 0;
    int m_nSampleRate = 0;
    int m_nCatchUpUnit = 0;
    CPcmResample m_resample;
    int m_nCatchUpPercent = 0;
    int64_t m_nWrittenBytes = 0; // handed to the ring since the last reset
    int64_t m_nDeviceBytes = 0;  // handed to the device since the last reset
    std::atomic<bool> m_bFailed{false};
    int m_nFailedFormat[3] = {}; // rate, bits and channels the device refused (device lock)

    std::mutex m_ringLock;
    std::condition_variable m_ringWake;
    // Guards the device (m_pOut, its lifetime and every call into it but the writer's),
    // its format fields and the writer thread's start and stop. The writer calls into the
    // device without it. A writer that is inside a device call when the device closes is left
    // with the device: it closes and deletes the device itself when the call ends, so that a
    // stalled device never holds up a close or a format change. Taken before the ring lock,
    // never inside it.
    //
    // While the writer runs, a reset leaves its drop to the writer, and the writer reads the
    // delay after each write. A query asks the device itself only while the writer is outside
    // it (the ring lock, held meanwhile, keeps it out) and otherwise takes the delay the writer
    // last read: a device that stalls holds its own lock inside the write (ALSA's plugins do),
    // and nothing but the writer may wait on it.
    std::mutex m_deviceLock;
    std::thread m_writer;
    std::shared_ptr<WriterLink> m_link; // shared with the running writer
    bool m_bStop = false;
    bool m_bWriting = false;     // the writer is inside a call into the device (ring lock)
    bool m_bDropPending = false; // a reset asked the writer to drop what the device holds
    int64_t m_nDeviceDelay = 0;  // the device's delay as the writer last read it (ring lock)
    uint64_t m_nGeneration = 0; // raised by every reset: a write in flight is not counted
};

} // namespace klplay
