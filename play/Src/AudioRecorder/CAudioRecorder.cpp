/*
 * Records from a capture device and hands the sound to a callback, either as PCM or as G.711
 * behind an eight-byte header. Start creates the device through the factory and gives it
 * OnCapture, which leads to Capture for regrouping into blocks and then to ProcessBlock for gain,
 * encoding and the callback. The settings are plain members read during capture, so Start writes
 * them before it starts the device.
 */
#include "AudioRecorder/CAudioRecorder.h"

#include "AudioDecode/CG711.h"
#include "AudioRecorder/CDirectSoundRecorder.h"
#include "AudioRecorder/CWinAudioRecorder.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace klplay {

namespace {

// Start asks for device 0 first and for the other one when that does not open.
ISFAudioRecorder* AlsaDevice(int which)
{
    if (which == 0) {
        return new (std::nothrow) CWinAudioRecorder;
    }
    return new (std::nothrow) CDirectSoundRecorder;
}

} // namespace

CAudioRecorder::CAudioRecorder(DeviceFactory factory)
    : m_factory(std::move(factory)), m_pOut(new (std::nothrow) uint8_t[kOutSize])
{
    if (!m_factory) {
        m_factory = AlsaDevice;
    }
}

CAudioRecorder::~CAudioRecorder()
{
    Stop();
    delete[] m_pOut;
}

// Returns the one-based place in the table, so 8000 gives 2 and 16000 gives 4; a rate not listed
// gives 0. The result goes into the G.711 header.
int CAudioRecorder::RateIndex(int rate)
{
    static const int kRates[] = {4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000};
    for (int i = 0; i < 9; ++i) {
        if (kRates[i] == rate) {
            return i + 1;
        }
    }
    return 0;
}

// Scales the samples in place, cutting fractions toward zero and clamping instead of wrapping:
// 20000 at factor 2 becomes 32767, and -3 at 0.5 becomes -1. With 16 bits, an odd last byte is
// left as it was.
void CAudioRecorder::Gain(uint8_t* data, int length, int bits, double factor)
{
    if (data == nullptr) {
        return;
    }
    if (bits == 16) {
        for (int p = 0; p + 2 <= length; p += 2) {
            const int16_t s = int16_t(uint16_t(data[p] | (data[p + 1] << 8)));
            const int16_t v = int16_t(std::clamp(std::trunc(s * factor), -32768.0, 32767.0));
            data[p] = uint8_t(v);
            data[p + 1] = uint8_t(uint16_t(v) >> 8);
        }
    } else if (bits == 8) {
        for (int p = 0; p < length; ++p) {
            data[p] = uint8_t(int8_t(std::clamp(std::trunc(int8_t(data[p]) * factor), -128.0, 127.0)));
        }
    }
}

int CAudioRecorder::Start(void* callback, int channels, int bits, int samplesPerSec, int chunkLength, int encodeType,
                          void* user)
{
    if (m_pAudioRecorder == nullptr) {
        m_pAudioRecorder = m_factory(0);
        if (m_pAudioRecorder == nullptr) {
            SFSetLastError(kErrorCreateCapture);
            SF_LOG(2, "SF_NULL == m_pAudioRecorder\n");
            return 0;
        }
    }
    // Capturing already: the device refuses a second start; the settings the capture thread
    // reads stay as they are.
    if (!m_bStopped.load() && m_pAudioRecorder->IsOpen()) {
        SF_LOG(2, "m_nRecordState != RECORD_STATE_STOP\n");
        SFSetLastError(kErrorStartCapture);
        return 0;
    }
    m_nBits = bits;
    m_callback = reinterpret_cast<void (*)(uint8_t*, int, void*)>(callback);
    m_nSampleRate = samplesPerSec;
    m_nEncodeMode = encodeType;
    m_pUser = user;
    m_nBlockSize = chunkLength;
    // Cleared before the device starts, because a delivery may arrive before Start returns and the
    // loop in Capture does not run while this is set.
    m_bStopped = false;
    int rc = m_pAudioRecorder->Start(OnCapture, channels, bits, samplesPerSec, chunkLength, this);
    // The fallback depends on IsOpen, not on rc: a first device that is open is kept whatever it
    // returned. The second one is judged by rc and deleted when that is 0.
    if (!m_pAudioRecorder->IsOpen()) {
        delete m_pAudioRecorder;
        m_pAudioRecorder = m_factory(1);
        rc = m_pAudioRecorder != nullptr ? m_pAudioRecorder->Start(OnCapture, channels, bits, samplesPerSec,
                                                                   chunkLength, this)
                                         : 0;
        if (rc == 0) {
            delete m_pAudioRecorder;
            m_pAudioRecorder = nullptr;
        }
    }
    if (rc == 0) {
        SFSetLastError(kErrorStartCapture);
    }
    return rc;
}

int CAudioRecorder::Stop()
{
    // Set first so that a Capture loop under way ends after its current block. The device goes
    // before the ring and the block, since its deliveries use them.
    m_bStopped = true;
    if (m_pAudioRecorder != nullptr) {
        m_pAudioRecorder->Stop();
        delete m_pAudioRecorder;
        m_pAudioRecorder = nullptr;
    }
    delete m_pRing;
    m_pRing = nullptr;
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_bReblock = false;
    return 1;
}

// Capture may be running; the new gain applies from the next block processed.
int CAudioRecorder::SetGain(double gain)
{
    m_dGain = gain;
    return 1;
}

int CAudioRecorder::GetGain(double* gain)
{
    if (gain != nullptr) {
        *gain = m_dGain.load();
    }
    return 1;
}

int CAudioRecorder::SpeechChange(int start, int pitch, int quick)
{
    // Changing only this value does not raise the changed flag; a new pitch or quick does.
    m_nSpeechEnable = start;
    if (pitch != m_nPitch || quick != m_nQuick) {
        SF_LOG(6, "Speech change reset\n");
        m_bSpeechChanged = true;
    }
    m_nPitch = pitch;
    m_nQuick = quick;
    return 1;
}

void CAudioRecorder::OnCapture(uint8_t* data, int length, void* user)
{
    static_cast<CAudioRecorder*>(user)->Capture(data, length);
}

void CAudioRecorder::Capture(uint8_t* data, int length)
{
    // Deliveries of exactly one block skip the ring. The first one of another size switches to the
    // ring until Stop, so that later data cannot overtake bytes still waiting there. If the ring
    // cannot be set up, the delivery is passed on in its own size.
    if (!m_bReblock) {
        if (length == m_nBlockSize) {
            ProcessBlock(data, length);
            return;
        }
        m_pRing = new (std::nothrow) CSFRingBuffer;
        m_pBlock = new (std::nothrow) uint8_t[size_t(std::max(m_nBlockSize, 1))];
        if (m_pRing == nullptr || m_pBlock == nullptr || m_pRing->Create(kRingSize) != 1 || m_nBlockSize <= 0) {
            delete m_pRing;
            m_pRing = nullptr;
            delete[] m_pBlock;
            m_pBlock = nullptr;
            ProcessBlock(data, length);
            return;
        }
        m_bReblock = true;
    }
    m_pRing->Write(data, uint32_t(length)); // a delivery that does not fit is dropped
    while (!m_bStopped.load() && m_pRing->Read(m_pBlock, uint32_t(m_nBlockSize)) == uint32_t(m_nBlockSize)) {
        ProcessBlock(m_pBlock, m_nBlockSize);
    }
}

void CAudioRecorder::ProcessBlock(uint8_t* data, int length)
{
    const double gain = m_dGain.load();
    // A gain this close to 1 leaves the samples untouched.
    if (gain < 0.999999 || gain > 1.000001) {
        Gain(data, length, m_nBits, gain);
    }
    if (m_nEncodeMode != 1 && m_nEncodeMode != 2) {
        if (m_callback != nullptr) {
            m_callback(data, length, m_pUser);
        }
        return;
    }
    // At most half of the output buffer's room in samples: G.711 has one byte per sample.
    if (m_pOut == nullptr || m_nBits != 16 || length / 2 > kOutSize - 8) {
        return;
    }
    int coded = 0;
    // The codes are written from byte 8 on, leaving room for the header, which needs the coded
    // length and so is filled in afterwards.
    CG711::Encode(m_nEncodeMode == 1 ? CG711::Law::A : CG711::Law::Mu, reinterpret_cast<const int16_t*>(data),
                  length, m_pOut + 8, &coded);
    // Byte 4 tells the law, byte 5 the rate, and bytes 6 and 7 the coded length, low byte first. A
    // 320-byte block holds 160 samples, so these two are 0xA0 and 0x00 and the callback gets 168
    // bytes.
    m_pOut[0] = 0x00;
    m_pOut[1] = 0x00;
    m_pOut[2] = 0x01;
    m_pOut[3] = 0xF0;
    m_pOut[4] = m_nEncodeMode == 1 ? 14 : 10;
    m_pOut[5] = uint8_t(RateIndex(m_nSampleRate));
    m_pOut[6] = uint8_t(coded);
    m_pOut[7] = uint8_t(coded >> 8);
    if (m_callback != nullptr) {
        m_callback(m_pOut, 8 + coded, m_pUser);
    }
}

} // namespace klplay
