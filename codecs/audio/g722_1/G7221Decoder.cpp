/*
 * Gathers input bytes into 16-bit words, and each time a frame's worth is complete turns it into
 * one block of PCM. SetFormat must succeed first, as it sizes the frame buffer and the transform.
 * A partial frame waits in m_frame between calls, while the previous coefficients with their
 * shift, the overlap and the noise seeds tie each frame to the one before, so frames have to
 * arrive in order. A frame that is erased or fails a check still yields a full block, from
 * concealment.
 */
#include "G7221Decoder.h"

#include "G7221CoefDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace g7221 {

void G7221Decoder::Clear()
{
    m_frame.clear();
    m_frame.shrink_to_fit();
    // Sized for 640-sample frames, so either mode fits without resizing.
    m_prevCoefs.assign(640, 0);
    m_overlap.assign(320, 0);
    m_coefs.assign(640, 0);
    m_layout = m_payloadWords = m_bits = m_regions = 0;
    m_prevShift = m_shift = m_erased = m_faults = 0;
    m_samples = m_outBytes = m_inputWords = m_collected = 0;
    m_swap = false;
    m_imlt.reset();
    m_ops.Overflow = 0;
    std::fill(std::begin(m_seeds), std::end(m_seeds), int16_t(1));
}

int G7221Decoder::SetFormat(int32_t bitRate, int32_t bandwidth, int32_t flags)
{
    // Clearing comes first so that a refusal below leaves m_inputWords at 0, which HasFormat()
    // takes as no format.
    Clear();
    const int bits = bitRate / 50;
    int regions = 0;
    int samples = 0;
    if (bandwidth == 7000) {
        regions = 14;
        samples = 320;
        if (bitRate != 16000 && bitRate != 24000 && bitRate != 32000) return -4;
    } else if (bandwidth == 14000) {
        regions = 28;
        samples = 640;
        if (bitRate != 24000 && bitRate != 32000 && bitRate != 48000) return -4;
    } else {
        return -5;
    }
    const int layout = flags & 0xF;
    const int exchange = (flags >> 4) & 0xF;
    if (layout > 1) return -3;
    if (exchange > 1) return -8;
    // At 24000 bit/s a frame is 480 bits: 30 packed words, or 482 in the soft-bit layout with its
    // two header words.
    const int inputWords = layout == 1 ? bits + 2 : bits / 16;
    try {
        m_frame.assign(size_t(inputWords), 0);
        m_imlt = std::make_unique<G7221Imlt>(samples);
    } catch (const std::bad_alloc&) {
        Clear();
        return -1;
    }
    m_layout = flags & 0xFFFF;
    m_bits = bits;
    m_payloadWords = bits / 16;
    m_regions = regions;
    m_samples = samples;
    m_outBytes = samples * 2;
    m_inputWords = inputWords;
    m_swap = exchange == 1;
    return 0;
}

bool G7221Decoder::UnpackSoftBits(const uint16_t* frame, int bits, uint16_t* payload)
{
    bool good = frame[0] == kSyncGood;
    for (int w = 0; w < bits / 16; ++w) {
        uint16_t v = 0;
        for (int b = 0; b < 16; ++b) {
            const uint16_t s = frame[2 + w * 16 + b];
            // One value that is neither marks the whole frame bad; its bit is packed as 0.
            if (s != kSoftZero && s != kSoftOne) good = false;
            v = uint16_t(v << 1 | (s == kSoftOne ? 1 : 0));
        }
        payload[w] = v;
    }
    return good;
}

int G7221Decoder::Decode(const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    out->nPcmBytes = 0;
    out->nUsed = 0;
    if (!HasFormat()) return -9;
    const int words = length / 2;
    const int room = out->nBufSize > 0 ? out->nBufSize : 0;
    int taken = 0;
    for (; taken < words; ++taken) {
        // Only the word that completes a frame needs room, so with a full buffer the words before
        // it are still taken and kept. With 1000 bytes of room and 640 a frame, the call stops
        // before the second frame's last word.
        if (m_collected == m_inputWords - 1 && out->nPcmBytes + m_outBytes > room) break;
        const uint8_t* p = data + 2 * taken;
        m_frame[size_t(m_collected++)] = m_swap ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        if (m_collected == m_inputWords) {
            DecodeFrame(reinterpret_cast<int16_t*>(out->pPcm + out->nPcmBytes));
            out->nPcmBytes += m_outBytes;
            m_collected = 0;
        }
    }
    // An odd last byte counts as taken once every whole word was.
    out->nUsed = taken == words ? length : 2 * taken;
    out->nSampleRate = m_samples * 50;
    out->nBitsPerSample = 16;
    out->nBytesPerSample = 2;
    out->nChannels = 1;
    return 0;
}

void G7221Decoder::DecodeFrame(int16_t* pcm)
{
    uint16_t payload[60];  // 960 bits at most
    bool good = true;
    if ((m_layout & 0xF) == 1) {
        good = UnpackSoftBits(m_frame.data(), m_bits, payload);
    } else {
        std::copy(m_frame.begin(), m_frame.begin() + m_payloadWords, payload);
    }
    // An erased frame is not read, so it leaves the noise seeds as they were.
    m_erased = good ? 0 : 1;
    m_faults = 0;
    int shift = 0;
    if (good) good = DecodeCoefficients(payload, m_coefs.data(), &shift);
    // Samples go through an aligned buffer: the caller's byte pointer may be odd.
    int16_t buf[640];
    SynthesizeFrame(m_coefs.data(), shift, good, buf);
    std::memcpy(pcm, buf, size_t(m_outBytes));
}

bool G7221Decoder::DecodeCoefficients(const uint16_t* payload, int16_t* coefs, int* shift)
{
    m_faults = G7221CoefDecoder::Decode(payload, m_bits, m_regions, m_seeds, coefs, shift);
    return m_faults == 0;
}

void G7221Decoder::SynthesizeFrame(const int16_t* coefs, int shift, bool good, int16_t* pcm)
{
    const int n = m_samples;
    const int coded = n * 7 / 8;  // 280 of 320, 560 of 640
    int16_t use[640];
    int useShift = 0;
    if (good) {
        std::copy(coefs, coefs + coded, use);
        std::fill(use + coded, use + n, int16_t(0));
        // The shift is kept along with the coefficients, as their scale is lost without it.
        std::copy(use, use + n, m_prevCoefs.begin());
        m_prevShift = useShift = shift;
    } else {
        std::copy(m_prevCoefs.begin(), m_prevCoefs.begin() + n, use);
        useShift = m_prevShift;
        // A second bad frame in a row therefore sends zeros into the transform, and only the
        // overlap of the repeat still sounds; a third is silent.
        std::fill(m_prevCoefs.begin(), m_prevCoefs.end(), int16_t(0));
    }
    m_shift = useShift;
    m_imlt->Synthesize(use, useShift, m_overlap.data(), pcm);
}

}  // namespace g7221
