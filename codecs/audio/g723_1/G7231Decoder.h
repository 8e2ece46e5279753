// One G.723.1 decoder channel: frame unpacking, LSP and excitation decoding, erasure
// concealment, Annex A comfort noise, synthesis and the post-filters.
#pragma once

#include "BasicOps.h"

#include <cstdint>

namespace g7231 {

constexpr int kSubframes = 4;
constexpr int kSubLen = 60;
constexpr int kFrameLen = 240;
constexpr int kOrder = 10;
constexpr int kPitchMin = 18;
constexpr int kPitchMax = 145;

// Frame kinds as the comfort-noise memory keeps them.
enum FrameKind : int16_t { kUntransmitted = 0, kActive = 1, kSid = 2 };

class G7231Decoder : public basicop::BasicOps {
public:
    G7231Decoder();
    // Decodes one frame of 24 bytes (the bytes past a 20- or 4-byte frame are zero) into
    // 240 samples.
    void DecodeFrame(const uint8_t* frame, int16_t* out);

    // Rate of the last active frame: 0 for 6.3 kbit/s, 1 for 5.3 kbit/s.
    int32_t rate = 0;

    // Decoder memory.
    int16_t erasedFrames = 0;
    int16_t interpGain = 0;
    int16_t interpIndex = 0;
    int16_t randomSeed = 0;
    int16_t reflection = 0;   // smoothed first parcor of the formant post-filter
    int16_t pfGain = 0x1000;  // gain scaling memory
    int16_t prevLsp[kOrder];
    int16_t prevExc[kPitchMax] = {};
    int16_t synthMem[kOrder] = {};
    int16_t firMem[kOrder] = {};
    int16_t iirMem[kOrder] = {};

    // Comfort-noise memory (zero at open).
    int16_t pastFrameType = kUntransmitted;
    int16_t sidGain = 0;
    int16_t curGain = 0;
    int16_t sidLsp[kOrder] = {};
    uint16_t cngSeed = 0;

private:
    struct Subframe {
        int adCbLag = 0;
        int adCbGain = 0;
        int diracTrain = 0;
        int pulseSign = 0;
        int gridIndex = 0;
        int ampIndex = 0;
        int32_t pulsePos = 0;
    };
    struct PitchPostFilter {
        int index = 0;
        int16_t optGain = 0;
        int16_t scGain = 0;
    };

    // Returns false for a forbidden code (the frame is then erased).
    bool Unpack(const uint8_t* frame);
    void InverseQuantLsp(int16_t* lsp, const uint8_t* index, bool bad);
    void InterpolateLsp(int16_t* lpc, const int16_t* cur);
    void LspToLpc(int16_t* lpc);
    void FixedCodebook(int16_t* vector, const Subframe& sf, int pitchLag, int index);
    void AdaptiveCodebook(int16_t* vector, const int16_t* prev, int pitchLag, const Subframe& sf, int curRate);
    int AutocorrMax(const int16_t* buf, int offset, int32_t* ccrMax, int pitchLag, int length, int dir);
    void PitchGains(int lag, PitchPostFilter& ppf, int curRate, int32_t tgt, int32_t ccr, int32_t res);
    void PitchCoefficients(int offset, int pitchLag, PitchPostFilter& ppf, int curRate);
    int InterpIndex(int pitchLag);
    void ResidualInterp(int16_t* exc, int16_t* out);
    void FormantPostFilter(const int16_t* lpc, int16_t* buf, int16_t* out);
    void GainScale(int16_t* buf, int32_t energy);
    int EstimateSidGain();
    int CngRandom(int base);
    void GenerateNoise();
    int32_t Dot(const int16_t* a, const int16_t* b, int n);
    int ScaleVector(int16_t* dst, const int16_t* src, int n);

    Subframe sub_[kSubframes];
    uint8_t lspIndex_[3] = {};
    int pitchLag_[2] = {};
    int curRate_ = 0;
    int16_t curType_ = kActive;
    int16_t exc_[kPitchMax + kFrameLen + 4] = {};
    int16_t audio_[kFrameLen + kOrder + kPitchMax + 4] = {};
};

}  // namespace g7231
