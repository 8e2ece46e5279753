#include "AudioRender/CPcmRender.h"

#include "Common/SFLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace klplay {

namespace {

std::atomic<uint32_t> g_volumeWord{0xFFFFFFFFu};
std::atomic<int> g_cachedVolume{0};

// The volume word applied to a copy of the samples: each channel by its half.
void ApplyVolume(uint8_t* data, int length, int bits, int channels, uint32_t word)
{
    const int64_t halves[2] = {int64_t(word & 0xFFFF), int64_t(word >> 16)};
    if (halves[0] == 0xFFFF && halves[1] == 0xFFFF) {
        return;
    }
    const int ch = std::max(channels, 1);
    if (bits == 16) {
        for (int i = 0; 2 * i + 1 < length; ++i) {
            const int64_t h = halves[(i % ch) == 1 ? 1 : 0];
            const int16_t s = int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)));
            const int v = int(s * h / 0xFFFF);
            data[2 * i] = uint8_t(v);
            data[2 * i + 1] = uint8_t(uint32_t(v) >> 8);
        }
    } else if (bits == 8) {
        for (int i = 0; i < length; ++i) {
            const int64_t h = halves[(i % ch) == 1 ? 1 : 0];
            data[i] = uint8_t((int(data[i]) - 128) * h / 0xFFFF + 128);
        }
    }
}

// How long a close waits for a device to let go of the sound it holds. A device whose sink
// has stalled can hold a drop for ever (ALSA's file plugin flushing into a full pipe): after
// this the device is left to close on its own, as a writer stuck in a write is.
constexpr auto kCloseGuard = std::chrono::seconds(2);

// Drops, closes and frees the device on a thread of its own, waiting at most kCloseGuard.
void DropAndClose(IPcmOut* out)
{
    struct Done {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread closer;
    try {
        closer = std::thread([out, done] {
            out->Drop();
            out->Close();
            delete out;
            {
                std::lock_guard<std::mutex> lock(done->lock);
                done->done = true;
            }
            done->wake.notify_all();
        });
    } catch (const std::system_error&) {
        out->Drop();
        out->Close();
        delete out;
        return;
    }
    bool closed;
    {
        std::unique_lock<std::mutex> lock(done->lock);
        closed = done->wake.wait_for(lock, kCloseGuard, [&] { return done->done; });
    }
    if (closed) {
        closer.join();
        return;
    }
    SF_LOG(3, "sound device does not let go of its sound: left to close on its own\n");
    closer.detach();
}

} // namespace

struct CPcmRender::WriterLink {
    std::mutex lock;
    bool abandoned = false; // the render let the device go while the writer was writing
};

ISFAudioRender* CreateAudioRender(int type)
{
    return type == 1 ? new (std::nothrow) CPcmRender : nullptr;
}

uint32_t CPcmRender::VolumeWord()
{
    return g_volumeWord.load();
}

void CPcmRender::SetVolumeWord(uint32_t word)
{
    g_volumeWord.store(word);
}

CPcmRender::CPcmRender(OutFactory factory) : m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = CreateAlsaPcmOut;
    }
}

CPcmRender::~CPcmRender()
{
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        CloseDevice();
    }
    delete[] m_pRing;
}

int CPcmRender::Open()
{
    std::lock_guard<std::mutex> device(m_deviceLock);
    CloseDevice();
    m_nChannels = m_nBits = m_nSampleRate = 0;
    m_bFailed = false;
    std::fill(m_nFailedFormat, m_nFailedFormat + 3, 0);
    std::lock_guard<std::mutex> lock(m_ringLock);
    m_nWrittenBytes = 0;
    m_nDeviceBytes = 0;
    m_nWriteIndex = m_nReadIndex = 0;
    return 1;
}

int CPcmRender::OpenDevice(const SF_AUDIO_PCM& pcm)
{
    m_pOut = m_factory();
    if (m_pOut == nullptr || m_pOut->Open(pcm.nSamplesPerSec, pcm.nBitsPerSample, pcm.nChannels) != 0) {
        delete m_pOut;
        m_pOut = nullptr;
        m_bFailed = true;
        return -1;
    }
    m_nSampleRate = pcm.nSamplesPerSec;
    m_nBits = pcm.nBitsPerSample;
    m_nChannels = pcm.nChannels;
    m_nCatchUpUnit = std::max(m_nBits * m_nSampleRate * m_nChannels / 32, 1);
    m_resample.Init(m_nSampleRate, m_nBits, m_nChannels);
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        m_nWriteIndex = m_nReadIndex = 0;
        m_bStop = false;
        m_bDropPending = false; // a new device holds nothing
        m_nDeviceDelay = 0;
        if (m_pRing != nullptr) {
            for (int i = 0; i < kRingCount; ++i) {
                m_pRing[i].done = true;
            }
        }
    }
    m_link = std::make_shared<WriterLink>();
    m_writer = std::thread(&CPcmRender::WriterLoop, this, m_link, m_pOut, m_nBits, m_nChannels);
    return 0;
}

void CPcmRender::StopWriter()
{
    if (!m_writer.joinable()) {
        return;
    }
    bool writing;
    {
        // The link's lock first, as the writer takes it when a write ends.
        std::lock_guard<std::mutex> link(m_link->lock);
        {
            std::lock_guard<std::mutex> lock(m_ringLock);
            m_bStop = true;
            writing = m_bWriting;
            m_bWriting = false;
        }
        m_link->abandoned = writing;
    }
    m_ringWake.notify_all();
    if (writing) {
        // The device may never take the bytes (a stalled device): the writer keeps the device
        // and closes it when its call ends.
        SF_LOG(3, "sound device busy in a write: left to close when the write ends\n");
        m_writer.detach();
        m_pOut = nullptr;
    } else {
        m_writer.join();
    }
    m_link.reset();
}

void CPcmRender::CloseDevice()
{
    StopWriter();
    if (m_pOut != nullptr) {
        DropAndClose(m_pOut);
        m_pOut = nullptr;
    }
}

int CPcmRender::Render(SF_AUDIO_PCM* pcm)
{
    if (pcm == nullptr) {
        return -1;
    }
    int rate, bits;
    {
        // A device change here may meet a reset, close or query from another thread.
        std::lock_guard<std::mutex> device(m_deviceLock);
        if (m_pOut == nullptr || pcm->nSamplesPerSec != m_nSampleRate || pcm->nBitsPerSample != m_nBits ||
            pcm->nChannels != m_nChannels) {
            // A device that refused this format is not asked again until the format changes or
            // the render is opened anew: each try costs time and ALSA's complaints.
            const int format[3] = {int(pcm->nSamplesPerSec), int(pcm->nBitsPerSample), int(pcm->nChannels)};
            if (m_pOut == nullptr && m_bFailed && std::equal(format, format + 3, m_nFailedFormat)) {
                return -1;
            }
            CloseDevice();
            ResetRing();
            if (OpenDevice(*pcm) != 0) {
                std::copy(format, format + 3, m_nFailedFormat);
                SF_LOG(3, "no sound output for %d Hz, %d bits, %d channels: playing on without sound\n", format[0],
                       format[1], format[2]);
                return -1;
            }
            m_bFailed = false;
        }
        rate = m_nSampleRate;
        bits = m_nBits;
    }
    if (pcm->pData == nullptr || pcm->nDataLen == 0) {
        return -1;
    }
    const uint8_t* data = pcm->pData;
    int length = int(pcm->nDataLen);
    if (pcm->bCatchUp) {
        m_nCatchUpUnit = std::max(m_nCatchUpUnit, 2 * length);
        const int64_t queued = std::max<int64_t>(QueuedBytes() - PlayedBytes(), 0);
        const int q = int(queued / m_nCatchUpUnit);
        m_nCatchUpPercent = q;
        // Shortened by at most a half, so that the rate stays within 50..100 %.
        if (q > 0 && bits != 8 && m_resample.Resample(data, length, (100 - std::min(q, 50)) * rate / 100) == 1) {
            data = m_resample.GetOutBuffer();
            length = m_resample.GetOutLength();
        }
    }
    if (pcm->nSpeedUp != 0 && bits != 8) {
        const int percent = pcm->nSpeedUp == 2 ? 90 : 99;
        std::vector<uint8_t> copy(data, data + length); // the resampler's buffer may be the input
        if (m_resample.Resample(copy.data(), length, percent * rate / 100) == 1) {
            data = m_resample.GetOutBuffer();
            length = m_resample.GetOutLength();
        }
    }
    for (int pos = 0; pos < length; pos += kElementSize) {
        if (WriteSingleData(data + pos, std::min(kElementSize, length - pos)) != 0) {
            break;
        }
    }
    return 0;
}

int CPcmRender::WriteSingleData(const uint8_t* data, int length)
{
    std::unique_lock<std::mutex> lock(m_ringLock);
    if (m_pRing == nullptr) {
        m_pRing = new (std::nothrow) Element[kRingCount];
        if (m_pRing == nullptr) {
            return -1;
        }
        for (int i = 0; i < kRingCount; ++i) {
            m_pRing[i].length = 0;
            m_pRing[i].done = true;
        }
    }
    Element& e = m_pRing[m_nWriteIndex];
    if (!e.done) {
        lock.unlock();
        SF_LOG(2, "audio render buf is full \n\n");
        return -1;
    }
    std::memcpy(e.data, data, size_t(length));
    e.length = length;
    e.done = false;
    m_nWriteIndex = (m_nWriteIndex + 1) % kRingCount;
    m_nWrittenBytes += length;
    lock.unlock();
    m_ringWake.notify_all();
    return 0;
}

void CPcmRender::WriterLoop(std::shared_ptr<WriterLink> link, IPcmOut* out, int bits, int channels)
{
    uint8_t local[kElementSize];
    std::unique_lock<std::mutex> lock(m_ringLock);
    // Leaves the ring lock for a call into the device and takes it back; false when the
    // render let the device go meanwhile (the device is then closed here, the render left
    // alone: it may be gone).
    auto deviceCall = [&](auto&& call) {
        m_bWriting = true;
        lock.unlock();
        call();
        {
            std::lock_guard<std::mutex> linked(link->lock);
            if (link->abandoned) {
                out->Drop();
                out->Close();
                delete out;
                return false;
            }
            lock.lock();
        }
        m_bWriting = false;
        return true;
    };
    for (;;) {
        m_ringWake.wait(lock, [&] {
            return m_bStop || m_bDropPending || (m_pRing != nullptr && !m_pRing[m_nReadIndex].done);
        });
        if (m_bStop) {
            return;
        }
        if (m_bDropPending) {
            // A reset's drop, before anything queued after the reset is written.
            m_bDropPending = false;
            if (!deviceCall([&] { out->Drop(); })) {
                return;
            }
            m_nDeviceDelay = 0;
            m_ringWake.notify_all();
            continue;
        }
        const int index = m_nReadIndex;
        const int length = m_pRing[index].length;
        const uint64_t generation = m_nGeneration;
        std::memcpy(local, m_pRing[index].data, size_t(length));
        int rc = -1;
        int64_t delay = 0;
        if (!deviceCall([&] {
                ApplyVolume(local, length, bits, channels, VolumeWord());
                rc = out->Write(local, length);
                delay = rc == 0 ? out->Delay() : 0;
            })) {
            return;
        }
        // A reset while writing emptied the ring: the element is no longer ours.
        if (generation == m_nGeneration) {
            if (rc == 0) {
                m_nDeviceBytes += length;
                m_nDeviceDelay = delay;
            }
            m_pRing[index].done = true;
            m_nReadIndex = (index + 1) % kRingCount;
        }
        m_ringWake.notify_all();
    }
}

int CPcmRender::Drain(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_ringLock);
    return m_ringWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        return m_pRing == nullptr || m_bStop || m_pRing[m_nReadIndex].done;
    }) ? 1 : 0;
}

int64_t CPcmRender::PlayedBytes()
{
    std::lock_guard<std::mutex> device(m_deviceLock);
    std::lock_guard<std::mutex> lock(m_ringLock);
    int64_t delay = m_nDeviceDelay;
    if (m_pOut != nullptr && !m_bWriting && !m_bDropPending) {
        // The writer is outside the device and stays out while the ring lock is held.
        delay = m_pOut->Delay();
    }
    return std::max<int64_t>(m_nDeviceBytes - delay, 0);
}

int64_t CPcmRender::QueuedBytes()
{
    std::lock_guard<std::mutex> lock(m_ringLock);
    return m_nWrittenBytes;
}

int CPcmRender::GetBufferedTime()
{
    int64_t bitRate;
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        bitRate = int64_t(m_nSampleRate) * m_nBits * m_nChannels;
    }
    int64_t written;
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        if (m_pRing == nullptr || bitRate == 0) {
            return 0;
        }
        written = m_nWrittenBytes;
    }
    const int64_t queued = std::max<int64_t>(written - PlayedBytes(), 0);
    return int(queued * 8000 / bitRate);
}

void CPcmRender::ResetRingLocked()
{
    m_nWrittenBytes = 0;
    m_nDeviceBytes = 0;
    m_nDeviceDelay = 0;
    ++m_nGeneration;
    if (m_pRing != nullptr) {
        for (int i = 0; i < kRingCount; ++i) {
            m_pRing[i].done = true;
        }
    }
    m_nWriteIndex = m_nReadIndex = 0;
}

void CPcmRender::ResetRing()
{
    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        ResetRingLocked();
    }
    m_ringWake.notify_all();
}

int CPcmRender::Reset()
{
    {
        // The writer drops what the device holds before it writes what comes after the
        // reset: a device that stalls holds its drop, and the caller may not wait on it.
        std::lock_guard<std::mutex> device(m_deviceLock);
        std::lock_guard<std::mutex> lock(m_ringLock);
        ResetRingLocked();
        m_bDropPending = m_pOut != nullptr;
    }
    m_ringWake.notify_all();
    return 1;
}

int CPcmRender::Pause(int flag)
{
    if (flag == 1) {
        Reset();
    }
    return 1;
}

int CPcmRender::Close()
{
    std::lock_guard<std::mutex> device(m_deviceLock);
    if (m_pOut == nullptr) {
        return -2;
    }
    ResetRing();
    CloseDevice(); // drops what the device holds
    ResetRing();
    return 1;
}

int CPcmRender::GetVolume()
{
    const int cached = g_cachedVolume.load();
    if (cached != 0) {
        return cached;
    }
    const uint32_t word = VolumeWord();
    return (word & 0xFFFF) != 0 ? int(word & 0xFFFF) : int(word >> 16);
}

int CPcmRender::SetAudioVolume(int volume)
{
    const uint32_t v = uint32_t(volume) & 0xFFFF;
    const uint32_t word = VolumeWord();
    const uint32_t first = word & 0xFFFF, second = word >> 16;
    uint32_t a = v, b = v;
    if (first != 0 && second != 0) {
        // The louder channel gets v, the other keeps its share, rounded half up.
        if (first >= second) {
            b = (2 * v * second + first) / (2 * first);
        } else {
            a = (2 * v * first + second) / (2 * second);
        }
    } else if (first != 0) {
        b = 0;
    } else if (second != 0) {
        a = 0;
    }
    SetVolumeWord(a | (b << 16));
    g_cachedVolume.store(int(v));
    return 1;
}

} // namespace klplay
