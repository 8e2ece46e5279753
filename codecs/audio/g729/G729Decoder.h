// One G.729 decoder channel with the silence compression of Annex B: LSP, pitch, codebook
// and gain decoding, comfort noise, synthesis, post-filter and high-pass post-processing.
#pragma once

#include "BasicOps.h"
#include "G729PostFilter.h"

#include <cstdint>

namespace g729 {

constexpr int kFrameLen = 80;
constexpr int kPitMin = 20;
constexpr int kInterpol = 11;
constexpr int kExcHistory = kPitMax + kInterpol;  // 154

// Frame types as the comfort-noise state keeps them.
enum FrameType : int16_t { kUntransmitted = 0, kSpeech = 1, kSid = 2 };

class G729Decoder : public basicop::BasicOps {
public:
    G729Decoder();
    // bytes: 10 (speech), 2 (SID) or 0 (untransmitted); out receives 80 samples.
    void DecodeFrame(const uint8_t* data, int bytes, int16_t* out);
    // The comfort-noise LSF predictors: the speech predictors' first set, and 0.6 x the
    // first + 0.4 x the second.
    static void ComfortNoisePredictors(int16_t out[2][4][10]);

private:
    // Speech path.
    void DecodeLsp(int prm0, int prm1, int16_t* lsp);
    void LspStability(int16_t* lsf);
    void LsfToLsp(const int16_t* lsf, int16_t* lsp);
    void LspToAz(const int16_t* lsp, int16_t* a);
    void GetLspPol(const int16_t* lsp, int32_t* f);
    void InterpolateLpc(const int16_t* lspNew, int16_t* az);
    void PrevCompose(const int16_t* ele, int16_t* lsf, const int16_t (*fg)[kOrder], const int16_t* fgSum);
    void PrevUpdate(const int16_t* ele);
    static void DecodeLag(int index, int subframe, int16_t* t0, int16_t* frac);
    void PredLt3(int16_t* exc, int t0, int frac);
    static void DecodeAcelp(int sign, int index, int16_t* code);
    void DecodeGain(int ga, int gb, const int16_t* code, int16_t* gainPit, int16_t* gainCode);
    void Log2(int32_t L, int16_t* exponent, int16_t* fraction);
    int32_t Pow2(int16_t exponent, int16_t fraction);
    int32_t InvSqrt(int32_t L);
    bool SynthFilter(const int16_t* a, const int16_t* x, int16_t* y, bool update);

    // Comfort noise.
    void DecodeCng(int16_t ftyp, const int* sid, int16_t* az);
    void SidLsfDecode(const int* index, int16_t* lsp);
    int16_t SidGainIndexFromEnergy();
    void RandomExcitation(int16_t gain);
    int16_t Random();
    int16_t Gauss();
    int16_t Sqrt(int32_t num);

    // Post-processing.
    void HighPass(int16_t* signal, int n);

    // Decoder memory.
    int16_t oldExc_[kExcHistory + kFrameLen] = {};
    int16_t* exc_ = oldExc_ + kExcHistory;
    int16_t memSyn_[kOrder] = {};
    int16_t lspOld_[kOrder];
    int16_t freqPrev_[4][kOrder];
    int16_t pastQuaEn_[4];
    int16_t sharp_;
    int16_t oldT0_ = 60;
    // Comfort-noise state.
    int16_t pastFtyp_ = kSpeech;
    int16_t seed_ = 11111;
    int16_t sidSav_ = 0;
    int16_t shSidSav_ = 1;
    int16_t sidGain_;
    int16_t curGain_ = 0;
    int16_t lspSid_[kOrder];
    int16_t noiseFg_[2][4][kOrder];
    int16_t synthHist_[kOrder] = {};  // unfiltered synthesis before the frame
    G729PostFilter post_;
    // Post-processing high-pass filter.
    int16_t y2Hi_ = 0, y2Lo_ = 0, y1Hi_ = 0, y1Lo_ = 0, x0_ = 0, x1_ = 0;
};

}  // namespace g729
