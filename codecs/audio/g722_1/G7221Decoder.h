// Decoder state of one handle: frame collection from the input words, the soft-bit
// layout's unpacking and erasure check, concealment and synthesis.
#pragma once

#include "AudioDecOutput.h"
#include "BasicOps.h"
#include "G7221Imlt.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace g7221 {

constexpr uint16_t kSyncGood = 0x6B21;
constexpr uint16_t kSoftZero = 0x007F;
constexpr uint16_t kSoftOne = 0x0081;

class G7221Decoder {
public:
    // Same codes as the C interface's set format.
    int SetFormat(int32_t bitRate, int32_t bandwidth, int32_t flags);
    void Clear();
    bool HasFormat() const { return m_inputWords > 0; }

    int Decode(const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out);

    // Packs the soft-bit frame (sync, length, one word per bit) into payload words; false
    // when the frame is to be taken as erased.
    static bool UnpackSoftBits(const uint16_t* frame, int bits, uint16_t* payload);

    // Concealment and synthesis of one frame: a good frame's coefficients become the
    // previous frame's; a bad frame repeats the previous coefficients once and clears them.
    void SynthesizeFrame(const int16_t* coefs, int shift, bool good, int16_t* pcm);

    int SamplesPerFrame() const { return m_samples; }
    int BitsPerFrame() const { return m_bits; }
    int InputWords() const { return m_inputWords; }
    int CollectedWords() const { return m_collected; }
    // Faults of the last frame read from its bits (G7221CoefDecoder::Fault); 0 for a good
    // frame and for an erased one, which is not read.
    int LastFaults() const { return m_faults; }

private:
    void DecodeFrame(int16_t* pcm);
    // Coefficients of the frame's payload bits; false when the frame fails a consistency
    // check.
    bool DecodeCoefficients(const uint16_t* payload, int16_t* coefs, int* shift);

    basicop::BasicOps m_ops;
    int16_t m_seeds[4] = {};
    std::vector<int16_t> m_prevCoefs;
    std::vector<int32_t> m_overlap;
    std::vector<int16_t> m_coefs;
    int m_layout = 0;
    int m_payloadWords = 0;
    int m_bits = 0;
    int m_regions = 0;
    int m_prevShift = 0;
    int m_shift = 0;
    int m_erased = 0;
    int m_faults = 0;
    int m_samples = 0;
    int m_outBytes = 0;
    int m_inputWords = 0;
    std::vector<uint16_t> m_frame;
    int m_collected = 0;
    bool m_swap = false;
    std::unique_ptr<G7221Imlt> m_imlt;
};

}  // namespace g7221
