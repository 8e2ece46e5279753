/*
 * Decodes one frame at a time: ten bytes are speech, two are a silence description, and other
 * lengths produce comfort noise from what is already stored. Speech and noise both end in the same
 * two results, filter coefficients for two subframes in az and an excitation in exc_, which then
 * pass through synthesis, post-filter and high-pass. Frames must be decoded in order, because the
 * LSP predictor, gain predictor, excitation history and filter memories carry over. The arithmetic
 * is saturating fixed point, so the order of operations and shifts decides the exact output.
 */
#include "G729Decoder.h"

#include "G729Tables.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace g729 {
namespace {

constexpr int16_t kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
constexpr int16_t kFreqReset[kOrder] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
constexpr int16_t kLspSidInit[kOrder] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
constexpr int16_t kGainPred[4] = {5571, 4751, 2785, 1556};
constexpr int16_t kSharpMin = 3277;
constexpr int16_t kSharpMax = 13017;
// Angles in radians with 13 fractional bits: about 0.005, 3.135 and 0.039, so the upper limit
// stays just below pi.
constexpr int16_t kLsfLow = 40, kLsfHigh = 25681, kLsfGap = 321;
// Comfort noise: gain smoothing 7/8 and 1/8, 1 + sqrt(40) / 4 - 1 and 1 - 0.5^2, gain limit.
constexpr int16_t kGain0 = 28672, kGain1 = 4096;
constexpr int16_t kFrac1 = 19043, kK0 = 24576, kGMax = 5000;
constexpr int16_t kSeedInit = 11111;
// High-pass post-processing in Q13 (the output is doubled).
constexpr int16_t kB100[3] = {7699, -15398, 7699};
constexpr int16_t kA100[3] = {8192, 15836, -7667};

}  // namespace

G729Decoder::G729Decoder()
{
    divMessages = basicop::DivMessages::WithOperands;
    std::memcpy(lspOld_, kLspInit, sizeof lspOld_);
    for (auto& f : freqPrev_) std::memcpy(f, kFreqReset, sizeof f);
    for (auto& e : pastQuaEn_) e = -14336;
    sharp_ = kSharpMin;
    sidGain_ = kSidGain[0];
    // Evenly spaced until the first SID frame: a zero vector would give an unstable
    // synthesis filter, and full-scale noise, for silence before any SID frame.
    std::memcpy(lspSid_, kLspSidInit, sizeof lspSid_);
    ComfortNoisePredictors(noiseFg_);
}

void G729Decoder::ComfortNoisePredictors(int16_t out[2][4][10])
{
    basicop::BasicOps o;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < kOrder; ++j) {
            out[0][i][j] = kMaPredictor[0][i][j];
            int32_t acc = o.L_mult(kMaPredictor[0][i][j], 19660);
            acc = o.L_mac(acc, kMaPredictor[1][i][j], 13107);
            out[1][i][j] = basicop::BasicOps::extract_h(acc);
        }
    }
}

void G729Decoder::PrevCompose(const int16_t* ele, int16_t* lsf, const int16_t (*fg)[kOrder], const int16_t* fgSum)
{
    for (int j = 0; j < kOrder; ++j) {
        // The new vector gets the weight fgSum and the four previous ones their own, so this must
        // run before PrevUpdate puts the new vector into the history.
        int32_t acc = L_mult(ele[j], fgSum[j]);
        for (int k = 0; k < 4; ++k) acc = L_mac(acc, freqPrev_[k][j], fg[k][j]);
        lsf[j] = extract_h(acc);
    }
}

void G729Decoder::PrevUpdate(const int16_t* ele)
{
    for (int k = 3; k > 0; --k) std::memcpy(freqPrev_[k], freqPrev_[k - 1], sizeof freqPrev_[k]);
    std::memcpy(freqPrev_[0], ele, sizeof freqPrev_[0]);
}

void G729Decoder::LspStability(int16_t* buf)
{
    for (int j = 0; j < kOrder - 1; ++j) {
        if (L_sub(buf[j + 1], buf[j]) < 0) {
            const int16_t t = buf[j + 1];
            buf[j + 1] = buf[j];
            buf[j] = t;
        }
    }
    if (buf[0] < kLsfLow) {
        buf[0] = kLsfLow;
        std::printf("lsp_stability warning Low \n");
    }
    // One pass of swaps need not sort fully, but this step makes each value at least 321 above its
    // predecessor. It can push the last one past the limit, hence the upper check comes last.
    for (int j = 0; j < kOrder - 1; ++j) {
        if (L_sub(L_sub(buf[j + 1], buf[j]), kLsfGap) < 0) buf[j + 1] = add(buf[j], kLsfGap);
    }
    if (buf[kOrder - 1] > kLsfHigh) {
        buf[kOrder - 1] = kLsfHigh;
        std::printf("lsp_stability warning High \n");
    }
}

void G729Decoder::LsfToLsp(const int16_t* lsf, int16_t* lsp)
{
    for (int i = 0; i < kOrder; ++i) {
        // freq counts 32768 to the full circle, so its upper bits pick one of 64 steps over half a
        // circle. An lsf of 12868, pi / 2, gives 8192: entry 32, offset 0.
        const int16_t freq = mult(lsf[i], 20861);  // 1 / (2 pi) in Q17
        int16_t ind = shr(freq, 8);
        const int16_t offset = static_cast<int16_t>(freq & 0xff);
        if (ind > 63) ind = 63;
        const int32_t t = L_mult(kCosSlope[ind], offset);
        lsp[i] = add(kCosTable[ind], extract_l(L_shr(t, 13)));
    }
}

void G729Decoder::DecodeLsp(int prm0, int prm1, int16_t* lsp)
{
    const int mode = (prm0 >> 7) & 1;
    const int c0 = prm0 & 127, c1 = (prm1 >> 5) & 31, c2 = prm1 & 31;
    int16_t buf[kOrder], lsf[kOrder];
    for (int j = 0; j < 5; ++j) buf[j] = add(kLspCb1[c0][j], kLspCb2[c1][j]);
    for (int j = 5; j < kOrder; ++j) buf[j] = add(kLspCb1[c0][j], kLspCb2[c2][j]);
    for (int16_t gap : {int16_t(10), int16_t(5)}) {
        for (int j = 1; j < kOrder; ++j) {
            // Half of what the pair lacks to the wanted gap. For 100, 96 and gap 10, t is 7 and
            // the pair becomes 93 and 103. Lowering the first may crowd its predecessor, so a
            // second pass with a smaller gap follows.
            const int16_t t = shr(add(sub(buf[j - 1], buf[j]), gap), 1);
            if (t > 0) {
                buf[j - 1] = sub(buf[j - 1], t);
                buf[j] = add(buf[j], t);
            }
        }
    }
    PrevCompose(buf, lsf, kMaPredictor[mode], kMaPredictorSum[mode]);
    PrevUpdate(buf);
    LspStability(lsf);
    LsfToLsp(lsf, lsp);
}

void G729Decoder::GetLspPol(const int16_t* lsp, int32_t* f)
{
    f[0] = L_mult(4096, 2048);
    f[1] = L_msu(0, lsp[0], 512);
    // Each turn multiplies by 1 - 2 l z^-1 + z^-2, taking every other LSP. The product is
    // symmetric, so six coefficients describe it and f[i] can start as a copy of f[i - 2].
    for (int i = 2; i <= 5; ++i) {
        const int16_t l = lsp[2 * (i - 1)];
        f[i] = f[i - 2];
        // Runs downwards because f[j - 1] and f[j - 2] must still belong to the previous product;
        // for the same reason f[1] is changed after the loop.
        for (int j = i; j > 1; --j) {
            int16_t hi, lo;
            L_Extract(f[j - 1], &hi, &lo);
            int32_t t = Mpy_32_16(hi, lo, l);
            t = L_shl(t, 1);
            f[j] = L_add(f[j], f[j - 2]);
            f[j] = L_sub(f[j], t);
        }
        f[1] = L_msu(f[1], l, 512);
    }
}

void G729Decoder::LspToAz(const int16_t* lsp, int16_t* a)
{
    int32_t f1[6], f2[6];
    GetLspPol(lsp, f1);
    GetLspPol(lsp + 1, f2);
    for (int i = 5; i > 0; --i) {
        f1[i] = L_add(f1[i], f1[i - 1]);
        f2[i] = L_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; ++i, --j) {
        // Half of the sum, going from 24 to 12 fractional bits: shifts of 1 and 12 make 13. The
        // symmetry of f1 and antisymmetry of f2 give the mirrored coefficient from the difference.
        a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), 13));
        a[j] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), 13));
    }
}

void G729Decoder::InterpolateLpc(const int16_t* lspNew, int16_t* az)
{
    int16_t lsp[kOrder];
    // Both are halved before adding so the sum cannot saturate. lspOld_ must still be the previous
    // frame's; the callers replace it after this.
    for (int i = 0; i < kOrder; ++i) lsp[i] = add(shr(lspNew[i], 1), shr(lspOld_[i], 1));
    LspToAz(lsp, az);
    LspToAz(lspNew, az + kOrder + 1);
}

void G729Decoder::DecodeLag(int index, int subframe, int16_t* t0, int16_t* frac)
{
    basicop::BasicOps o;
    if (subframe == 0) {
        if (index < 197) {
            *t0 = o.add(o.mult(o.add(int16_t(index), 2), 10923), 19);
            // 10923 is a third in Q15. Index 0 gives t0 19 and frac 1, a lag of 19 1/3; index 196
            // gives 85 and -1, which is 84 2/3. From 197 on lags are whole, beginning at 85.
            const int16_t i = o.add(o.add(*t0, *t0), *t0);
            *frac = o.add(o.sub(int16_t(index), i), 58);
        } else {
            *t0 = static_cast<int16_t>(index - 112);
            *frac = 0;
        }
    } else {
        // t0 comes in as the first subframe's lag and leaves as the second's. The window of ten
        // whole lags is moved, not shortened, at the limits.
        int16_t tMin = static_cast<int16_t>(*t0 - 5);
        if (tMin < kPitMin) tMin = kPitMin;
        int16_t tMax = static_cast<int16_t>(tMin + 9);
        if (tMax > kPitMax) {
            tMax = kPitMax;
            tMin = static_cast<int16_t>(tMax - 9);
        }
        int16_t i = o.sub(o.mult(o.add(int16_t(index), 2), 10923), 1);
        *t0 = o.add(i, tMin);
        i = o.add(o.add(i, i), i);
        *frac = o.sub(o.sub(int16_t(index), 2), i);
    }
}

void G729Decoder::PredLt3(int16_t* exc, int t0, int frac)
{
    const int16_t* x0 = exc - t0;
    frac = -frac;
    if (frac < 0) {
        frac += 3;
        --x0;
    }
    // Output goes into the buffer that is being read, so for lags shorter than a subframe later
    // samples repeat those just written.
    for (int j = 0; j < kSubLen; ++j) {
        const int16_t* x1 = x0++;
        const int16_t* x2 = x0;
        const int16_t* c1 = &kInter3[frac];
        const int16_t* c2 = &kInter3[3 - frac];
        int32_t s = 0;
        for (int i = 0, k = 0; i < 10; ++i, k += 3) {
            s = L_mac(s, x1[-i], c1[k]);
            s = L_mac(s, x2[i], c2[k]);
        }
        exc[j] = round(s);
    }
}

void G729Decoder::DecodeAcelp(int sign, int index, int16_t* code)
{
    // The 13 bits are three 3-bit places, a bit choosing between the last two tracks, and another
    // 3-bit place. All ones gives 35, 36, 37 and 39. The tracks differ modulo 5, so pulses cannot
    // coincide.
    int pos[4];
    pos[0] = (index & 7) * 5;
    index >>= 3;
    pos[1] = (index & 7) * 5 + 1;
    index >>= 3;
    pos[2] = (index & 7) * 5 + 2;
    index >>= 3;
    const int j = index & 1;
    index >>= 1;
    pos[3] = (index & 7) * 5 + 3 + j;
    std::memset(code, 0, kSubLen * sizeof *code);
    for (int k = 0; k < 4; ++k) {
        code[pos[k]] = (sign & 1) ? 8191 : -8192;
        sign >>= 1;
    }
}

void G729Decoder::Log2(int32_t L, int16_t* exponent, int16_t* fraction)
{
    if (L <= 0) {
        *exponent = 0;
        *fraction = 0;
        return;
    }
    const int16_t e = norm_l(L);
    L = L_shl(L, e);
    *exponent = sub(30, e);
    L = L_shr(L, 9);
    // After normalising, the six top bits run from 32 to 63, hence the table offset of 32; the
    // next 15 bits interpolate between neighbours.
    int16_t i = extract_h(L);
    L = L_shr(L, 1);
    const int16_t a = static_cast<int16_t>(extract_l(L) & 0x7fff);
    i = sub(i, 32);
    int32_t y = L_deposit_h(kLogTable[i]);
    const int16_t t = sub(kLogTable[i], kLogTable[i + 1]);
    y = L_msu(y, t, a);
    *fraction = extract_h(y);
}

int32_t G729Decoder::Pow2(int16_t exponent, int16_t fraction)
{
    int32_t L = L_mult(fraction, 32);
    const int16_t i = extract_h(L);
    L = L_shr(L, 1);
    const int16_t a = static_cast<int16_t>(extract_l(L) & 0x7fff);
    L = L_deposit_h(kPowTable[i]);
    const int16_t t = sub(kPowTable[i], kPowTable[i + 1]);
    L = L_msu(L, t, a);
    return L_shr_r(L, sub(30, exponent));
}

int32_t G729Decoder::InvSqrt(int32_t L)
{
    if (L <= 0) return 0x3fffffff;
    int16_t e = norm_l(L);
    L = L_shl(L, e);
    e = sub(30, e);
    // The root halves the exponent, which must therefore have the right parity, so for an even e
    // the mantissa is halved. The index can then start at 16 instead of 32, hence the offset
    // below.
    if ((e & 1) == 0) L = L_shr(L, 1);
    e = add(shr(e, 1), 1);
    L = L_shr(L, 9);
    int16_t i = extract_h(L);
    L = L_shr(L, 1);
    const int16_t a = static_cast<int16_t>(extract_l(L) & 0x7fff);
    i = sub(i, 16);
    int32_t y = L_deposit_h(kInvSqrtTable[i]);
    const int16_t t = sub(kInvSqrtTable[i], kInvSqrtTable[i + 1]);
    y = L_msu(y, t, a);
    return L_shr(y, e);
}

void G729Decoder::DecodeGain(int ga, int gb, const int16_t* code, int16_t* gainPit, int16_t* gainCode)
{
    *gainPit = add(kGainCb1[ga][0], kGainCb2[gb][0]);
    // Predicted code gain from the code energy and the past quantized energies.
    int32_t L = 0;
    for (int i = 0; i < kSubLen; ++i) L = L_mac(L, code[i], code[i]);
    int16_t e, f;
    Log2(L, &e, &f);
    // The factor is -10 log10(2) in Q13 and turns the code's log2 energy into decibels.
    L = Mpy_32_16(e, f, -24660);
    L = L_mac(L, 32588, 32);
    L = L_shl(L, 10);
    for (int i = 0; i < 4; ++i) L = L_mac(L, kGainPred[i], pastQuaEn_[i]);
    int16_t gcode0 = extract_h(L);
    L = L_mult(gcode0, 5439);
    L = L_shr(L, 8);
    L_Extract(L, &e, &f);
    // Just the fraction goes through Pow2, with exponent 14, so gcode0 keeps full 16-bit
    // precision; the integer part is applied in the shift of the product.
    gcode0 = extract_l(Pow2(14, f));
    const int16_t expGcode0 = sub(14, e);

    const int32_t gbk12 = L_add(L_deposit_l(kGainCb1[ga][1]), L_deposit_l(kGainCb2[gb][1]));
    const int16_t t = extract_l(L_shr(gbk12, 1));
    L = L_mult(t, gcode0);
    L = L_shl(L, add(negate(expGcode0), -12 - 1 + 1 + 16));
    *gainCode = extract_h(L);

    for (int i = 3; i > 0; --i) pastQuaEn_[i] = pastQuaEn_[i - 1];
    Log2(gbk12, &e, &f);
    // The gain correction has 13 fractional bits, so 13 is taken from its log2. A gbk12 of 8192, a
    // factor of one, gives 0 dB.
    L = L_Comp(sub(e, 13), f);
    pastQuaEn_[0] = mult(extract_h(L_shl(L, 13)), 24660);
}

bool G729Decoder::SynthFilter(const int16_t* a, const int16_t* x, int16_t* y, bool update)
{
    int16_t tmp[kOrder + kSubLen];
    // Filter memory and output share one buffer, so yy[i - j] reaches into the previous subframe
    // for small i. memSyn_ is left alone unless update is set, which lets the caller repeat the
    // run.
    std::memcpy(tmp, memSyn_, sizeof memSyn_);
    int16_t* yy = tmp + kOrder;
    for (int i = 0; i < kSubLen; ++i) {
        int32_t s = L_mult(x[i], a[0]);
        for (int j = 1; j <= kOrder; ++j) s = L_msu(s, a[j], yy[i - j]);
        s = L_shl(s, 3);
        yy[i] = round(s);
    }
    std::memcpy(y, yy, kSubLen * sizeof *y);
    if (update) std::memcpy(memSyn_, y + kSubLen - kOrder, sizeof memSyn_);
    return true;
}

int16_t G729Decoder::Random()
{
    // L_mult doubles, the shift undoes it, and extract_l keeps the low 16 bits, so the seed wraps
    // modulo 65536 rather than saturating.
    seed_ = extract_l(L_add(L_shr(L_mult(seed_, 31821), 1), 13849));
    return seed_;
}

int16_t G729Decoder::Gauss()
{
    int32_t L = 0;
    for (int i = 0; i < 12; ++i) L = L_add(L, L_deposit_l(Random()));
    return extract_l(L_shr(L, 7));
}

int16_t G729Decoder::Sqrt(int32_t num)
{
    int16_t rez = 0, e = 0x4000;
    // Tries bits from 0x4000 down to 2 and keeps those for which twice the square still fits. For
    // 200 it keeps 8 and 2: 2 * 10 * 10 = 200.
    for (int i = 0; i < 14; ++i) {
        const int32_t acc = L_mult(add(rez, e), add(rez, e));
        if (L_sub(num, acc) >= 0) rez = add(rez, e);
        e = shr(e, 1);
    }
    return rez;
}

void G729Decoder::RandomExcitation(int16_t gain)
{
    if (gain == 0) {
        std::memset(exc_, 0, kFrameLen * sizeof *exc_);
        return;
    }
    // Per subframe, a randomly lagged past excitation, a Gaussian part and four pulses are mixed,
    // and the pulse gain is solved so that the energy meets the target. The sequence of Random
    // calls determines the noise, so adding or moving one changes what follows.
    for (int sf = 0; sf < kFrameLen; sf += kSubLen) {
        int16_t* cur = exc_ + sf;
        int16_t pos[4], sign[4];
        int16_t r = Random();
        int16_t frac = sub(static_cast<int16_t>(r & 3), 1);
        if (frac == 2) frac = 0;
        r = shr(r, 2);
        const int16_t t0 = add(static_cast<int16_t>(r & 0x3F), 40);
        r = shr(r, 6);
        pos[0] = static_cast<int16_t>((r & 7) * 5);
        r = shr(r, 3);
        sign[0] = static_cast<int16_t>(r & 1);
        r = shr(r, 1);
        pos[1] = static_cast<int16_t>((r & 7) * 5 + 1);
        r = shr(r, 3);
        sign[1] = static_cast<int16_t>(r & 1);
        r = Random();
        pos[2] = static_cast<int16_t>((r & 7) * 5 + 2);
        r = shr(r, 3);
        sign[2] = static_cast<int16_t>(r & 1);
        r = shr(r, 1);
        int16_t t = static_cast<int16_t>(r & 0xF);
        pos[3] = static_cast<int16_t>((t & 1) + 3 + ((t >> 1) & 7) * 5);
        r = shr(r, 4);
        sign[3] = static_cast<int16_t>(r & 1);
        const int16_t gp = static_cast<int16_t>(Random() & 0x1FFF);  // below 0.5 in Q14
        const int16_t gp2 = shl(gp, 1);

        // Gaussian excitation scaled to the target gain.
        int16_t excg[kSubLen], excs[kSubLen];
        int32_t L = 0;
        for (int i = 0; i < kSubLen; ++i) {
            excg[i] = Gauss();
            L = L_mac(L, excg[i], excg[i]);
        }
        L = InvSqrt(L_shr(L, 1));
        int16_t hi, lo;
        L_Extract(L, &hi, &lo);
        int16_t t1 = add(gain, mult_r(gain, kFrac1));
        L = Mpy_32_16(hi, lo, t1);
        int16_t sh = norm_l(L);
        t1 = extract_h(L_shl(L, sh));
        sh = sub(sh, 14);
        for (int i = 0; i < kSubLen; ++i) excg[i] = shr_r(mult_r(excg[i], t1), sh);

        // Random adaptive excitation plus the Gaussian one.
        PredLt3(cur, t0, frac);
        int16_t max = 0;
        for (int i = 0; i < kSubLen; ++i) {
            cur[i] = add(mult_r(cur[i], gp2), excg[i]);
            const int16_t a = abs_s(cur[i]);
            if (a > max) max = a;
        }
        if (max == 0) {
            sh = 0;
        } else {
            // Leaves three spare bits for the energy sums: a peak of 20000 is shifted by 3 to
            // 2500, and one below 4096 not at all.
            sh = sub(3, norm_s(max));
            if (sh <= 0) sh = 0;
        }
        for (int i = 0; i < kSubLen; ++i) excs[i] = shr(cur[i], sh);

        // Fixed-codebook gain: the smaller root of 4 x^2 + 2 b x + c = 0.
        int32_t ener = 0;
        for (int i = 0; i < kSubLen; ++i) ener = L_mac(ener, excs[i], excs[i]);
        L = 0;
        for (int i = 0; i < 4; ++i) L = sign[i] == 0 ? L_msu(L, excs[pos[i]], 4096) : L_mac(L, excs[pos[i]], 4096);
        int16_t inter = extract_h(L_shl(L, 1));
        L = L_shr(L_mult(gain, kSubLen), 6);
        t1 = extract_l(L);
        const int32_t k = L_mult(gain, t1);
        L = L_shr(k, add(1, shl(sh, 1)));
        L = L_sub(L, ener);
        inter = shr(inter, 1);
        L = L_mac(L, inter, inter);
        sh = add(sh, 1);
        // A negative discriminant means that the mixed excitation already exceeds the target by
        // too much for a real root. The lagged part is then dropped, and with the Gaussian part
        // alone the constant term of 0.75 k keeps L non-negative.
        if (L < 0) {
            std::memcpy(cur, excg, sizeof excg);
            int16_t m = static_cast<int16_t>(abs_s(excg[pos[0]]) | abs_s(excg[pos[1]]) | abs_s(excg[pos[2]]) |
                                             abs_s(excg[pos[3]]));
            // Chosen so that four shifted samples cannot overflow their sum: 16383 >> 1 and 32767
            // >> 2 are both 8191, and four of them make 32764.
            sh = (m & 0x4000) == 0 ? 1 : 2;
            inter = 0;
            for (int i = 0; i < 4; ++i) {
                const int16_t v = shr(excg[pos[i]], sh);
                inter = sign[i] == 0 ? sub(inter, v) : add(inter, v);
            }
            L_Extract(k, &hi, &lo);
            L = Mpy_32_16(hi, lo, kK0);
            L = L_shr(L, sub(shl(sh, 1), 1));
            L = L_mac(L, inter, inter);
        }
        const int16_t root = Sqrt(L);
        int16_t x1 = sub(root, inter);
        const int16_t x2 = negate(add(inter, root));
        if (abs_s(x2) < abs_s(x1)) x1 = x2;
        int16_t g = shr_r(x1, sub(2, sh));
        if (g > kGMax) g = kGMax;
        if (g < -kGMax) g = -kGMax;
        for (int i = 0; i < 4; ++i) cur[pos[i]] = sign[i] ? add(cur[pos[i]], g) : sub(cur[pos[i]], g);
    }
}

void G729Decoder::SidLsfDecode(const int* index, int16_t* lsp)
{
    int16_t buf[kOrder], lsf[kOrder];
    std::memcpy(buf, kLspCb1[kSidLspCb1Index[index[1]]], sizeof buf);
    for (int i = 0; i < kOrder / 2; ++i) buf[i] = add(buf[i], kLspCb2[kSidLspCb2Index[0][index[2]]][i]);
    for (int i = kOrder / 2; i < kOrder; ++i) buf[i] = add(buf[i], kLspCb2[kSidLspCb2Index[1][index[2]]][i]);
    for (int j = 1; j < kOrder; ++j) {
        int32_t acc = L_mult(buf[j - 1], 16384);
        acc = L_mac(acc, buf[j], -16384);
        acc = L_mac(acc, 10, 16384);
        const int16_t k = extract_h(acc);
        if (k > 0) {
            buf[j - 1] = sub(buf[j - 1], k);
            buf[j] = add(buf[j], k);
        }
    }
    PrevCompose(buf, lsf, noiseFg_[index[0]], kNoiseMaPredictorSum[index[0]]);
    PrevUpdate(buf);
    LspStability(lsf);
    LsfToLsp(lsf, lsp);
}

int16_t G729Decoder::SidGainIndexFromEnergy()
{
    // Mean excitation energy of the last speech frame, quantized as a SID gain index.
    int32_t L = L_shl(L_deposit_l(sidSav_), shSidSav_);
    int16_t hi, lo;
    L_Extract(L, &hi, &lo);
    L = Mpy_32_16(hi, lo, 410);
    int16_t e, f;
    Log2(L, &e, &f);
    int16_t eTmp = add(shl(e, 10), mult_r(f, 1024));  // 2^10 log2(energy)
    if (sub(eTmp, -2721) <= 0) return 0;
    if (sub(eTmp, 22111) > 0) return 31;
    int16_t index;
    if (sub(eTmp, 4762) <= 0) {
        // The two ranges meet at 5 and 6. A log energy of 0 gives 3401 * 24 >> 15 = 2, while 10240
        // gives (58 >> 2) - 1 = 13.
        index = mult(add(eTmp, 3401), 24);
        if (index < 1) index = 1;
        return index;
    }
    index = sub(shr(mult(sub(eTmp, 340), 193), 2), 1);
    if (index < 6) index = 6;
    return index;
}

void G729Decoder::DecodeCng(int16_t ftyp, const int* sid, int16_t* az)
{
    const bool afterSpeech = pastFtyp_ == kSpeech;
    if (ftyp == kSid) {
        sidGain_ = kSidGain[sid[3]];
        SidLsfDecode(sid, lspSid_);
    } else if (afterSpeech) {
        sidGain_ = kSidGain[SidGainIndexFromEnergy()];
    }
    // The first noise frame takes the gain at once; later ones move an eighth of the way, so 800
    // with a target of 0 becomes 700.
    if (afterSpeech)
        curGain_ = sidGain_;
    else
        curGain_ = add(mult_r(curGain_, kGain0), mult_r(sidGain_, kGain1));
    RandomExcitation(curGain_);
    InterpolateLpc(lspSid_, az);
    std::memcpy(lspOld_, lspSid_, sizeof lspOld_);
}

void G729Decoder::DecodeFrame(const uint8_t* data, int bytes, int16_t* out)
{
    int16_t az[2 * (kOrder + 1)];
    int16_t synth[kOrder + kFrameLen];
    int16_t t0First = oldT0_;
    std::memcpy(synth, synthHist_, sizeof synthHist_);
    int16_t* sy = synth + kOrder;
    int16_t ftyp = kUntransmitted;

    if (bytes == 10) {
        ftyp = kSpeech;
        int bitPos = 0;
        auto get = [&](int n) {
            int v = 0;
            for (int i = 0; i < n; ++i, ++bitPos) v = (v << 1) | ((data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
            return v;
        };
        // Fields are read in transmission order and add up to 80 bits; reordering the get calls
        // would shift the fields that follow.
        const int prm0 = get(8), prm1 = get(10);
        const int p1 = get(8), p0 = get(1), c1 = get(13), s1 = get(4), ga1 = get(3), gb1 = get(4);
        const int p2 = get(5), c2 = get(13), s2 = get(4), ga2 = get(3), gb2 = get(4);
        int parity = 1;
        for (int i = 2; i < 8; ++i) parity += (p1 >> i) & 1;
        const bool badPitch = ((parity + p0) & 1) != 0;

        // Restarting the generator in each speech frame makes the noise after speech begin with
        // the same random sequence.
        seed_ = kSeedInit;
        int16_t lspNew[kOrder];
        DecodeLsp(prm0, prm1, lspNew);
        InterpolateLpc(lspNew, az);
        std::memcpy(lspOld_, lspNew, sizeof lspOld_);

        const int pIdx[2] = {p1, p2}, cIdx[2] = {c1, c2}, sIdx[2] = {s1, s2}, gaIdx[2] = {ga1, ga2},
                  gbIdx[2] = {gb1, gb2};
        int16_t t0 = oldT0_, frac = 0;
        for (int s = 0; s < 2; ++s) {
            const int sf = s * kSubLen;
            if (s == 0 && badPitch) {
                // The damaged lag is replaced by the last one, and oldT0_ grows by one, up to
                // kPitMax, so that repeated errors do not hold the same pitch.
                t0 = oldT0_;
                frac = 0;
                oldT0_ = add(oldT0_, 1);
                if (oldT0_ > kPitMax) oldT0_ = kPitMax;
            } else {
                DecodeLag(pIdx[s], s, &t0, &frac);
                oldT0_ = t0;
            }
            if (s == 0) t0First = t0;
            PredLt3(exc_ + sf, t0, frac);
            int16_t code[kSubLen];
            DecodeAcelp(sIdx[s], cIdx[s], code);
            const int16_t j = shl(sharp_, 1);
            // Feeds earlier pulses back t0 samples later, using the pitch gain of the previous
            // subframe. DecodeGain needs the result, since its prediction uses this code's energy;
            // sharp_ is replaced after that.
            for (int i = t0; i < kSubLen; ++i) code[i] = add(code[i], mult(code[i - t0], j));
            int16_t gainPit, gainCode;
            DecodeGain(gaIdx[s], gbIdx[s], code, &gainPit, &gainCode);
            sharp_ = gainPit;
            if (sharp_ > kSharpMax) sharp_ = kSharpMax;
            if (sharp_ < kSharpMin) sharp_ = kSharpMin;
            for (int i = 0; i < kSubLen; ++i) {
                int32_t L = L_mult(exc_[sf + i], gainPit);
                L = L_mac(L, code[i], gainCode);
                exc_[sf + i] = round(L_shl(L, 1));
            }
        }
    } else {
        int sid[4] = {};
        // The 15 bits used are predictor 1, first codebook 5, second codebook 4 and gain 5. When
        // the length is neither 10 nor 2, data is not read.
        if (bytes == 2) {
            ftyp = kSid;
            sid[0] = (data[0] >> 7) & 1;
            sid[1] = (data[0] >> 2) & 31;
            sid[2] = ((data[0] & 3) << 2) | ((data[1] >> 6) & 3);
            sid[3] = (data[1] >> 1) & 31;
        }
        DecodeCng(ftyp, sid, az);
        sharp_ = kSharpMin;
    }

    // Synthesis; on saturation the whole excitation memory is scaled down and the
    // subframe synthesised again.
    for (int s = 0; s < 2; ++s) {
        const int sf = s * kSubLen;
        // Cleared because earlier arithmetic may have set it. The trial run leaves memSyn_
        // unchanged so a second run starts from the same memory.
        Overflow = 0;
        SynthFilter(az + s * (kOrder + 1), exc_ + sf, sy + sf, false);
        if (Overflow) {
            for (auto& v : oldExc_) v = shr(v, 2);
            SynthFilter(az + s * (kOrder + 1), exc_ + sf, sy + sf, true);
        } else {
            std::memcpy(memSyn_, sy + sf + kSubLen - kOrder, sizeof memSyn_);
        }
    }

    // Excitation energy for a later silence frame.
    int32_t L = 0;
    for (int i = 0; i < kFrameLen; ++i) L = L_mac(L, exc_[i], exc_[i]);
    // Mantissa and shift keep the range of the 32-bit sum: 2^20 has sh 10 and is stored as 16384
    // with shift 6.
    const int16_t sh = norm_l(L);
    sidSav_ = round(L_shl(L, sh));
    shSidSav_ = sub(16, sh);
    pastFtyp_ = ftyp;
    std::memmove(oldExc_, oldExc_ + kFrameLen, kExcHistory * sizeof *oldExc_);

    std::memcpy(synthHist_, sy + kFrameLen - kOrder, sizeof synthHist_);
    // A second-subframe delay of 143 2/3 leaves 144 for the next frame's first subframe
    // after a parity error or in silence; the post-filter's search around the delay must
    // stay inside its residual history.
    if (t0First > kPitMax) t0First = kPitMax;
    for (int s = 0; s < 2; ++s) {
        int16_t buf[kOrder + kSubLen];
        // The post-filter works on a copy with ten preceding samples, so sy and the saved history
        // stay unfiltered.
        std::memcpy(buf, sy + s * kSubLen - kOrder, sizeof buf);
        post_.Process(az + s * (kOrder + 1), t0First, buf + kOrder);
        std::memcpy(out + s * kSubLen, buf + kOrder, kSubLen * sizeof *out);
    }
    HighPass(out, kFrameLen);
}

void G729Decoder::HighPass(int16_t* signal, int n)
{
    for (int i = 0; i < n; ++i) {
        const int16_t x2 = x1_;
        x1_ = x0_;
        x0_ = signal[i];
        int32_t L = Mpy_32_16(y1Hi_, y1Lo_, kA100[1]);
        L = L_add(L, Mpy_32_16(y2Hi_, y2Lo_, kA100[2]));
        L = L_mac(L, x0_, kB100[0]);
        L = L_mac(L, x1_, kB100[1]);
        L = L_mac(L, x2, kB100[2]);
        L = L_shl(L, 2);
        // Feedback keeps the value before doubling, in two halves for 32-bit precision; the
        // doubling applies to the output sample alone.
        signal[i] = round(L_shl(L, 1));
        y2Hi_ = y1Hi_;
        y2Lo_ = y1Lo_;
        L_Extract(L, &y1Hi_, &y1Lo_);
    }
}

}  // namespace g729
