// Perceptual noise substitution: noise bands filled from the decoder's generator and
// scaled to 2^(nrg/4) / sqrt(band energy), with 5 fraction bits.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

namespace aac {

namespace {

// 1 / sqrt(r) for r in [2^28, 2^30) read as Q30, in Q29: four Newton steps from 3 - 2r,
// kept below 2.0.
int32_t InvSqrtQ29(int32_t r)
{
    int64_t x = (int64_t(3) << 29) - (int64_t(r) << 0);  // 3 - 2r: r in Q30 is 2r in Q29
    for (int i = 0; i < 4; ++i) {
        const int64_t x2 = (x * x) >> 29;                // Q29
        const int64_t rx2 = (int64_t(r) * x2) >> 30;     // Q29
        x = (x * ((int64_t(3) << 29) - rx2)) >> 30;      // Q29, halved
    }
    if (x > 0x3FFFFFFF) x = 0x3FFFFFFF;
    if (x < 1) x = 1;
    return int32_t(x);
}

// Scales one band of noise values v (-32768..32767) in place.
void ScaleBand(int32_t* x, int lo, int hi, int nrg, uint32_t& orMag)
{
    uint32_t energy = 0;
    for (int k = lo; k < hi; ++k) energy += uint32_t(x[k] * x[k]) >> 8;
    if (energy == 0) return;
    int z = __builtin_clz(energy) - 2;
    z &= ~1;
    const int32_t r = int32_t(energy << z);
    int32_t inv = InvSqrtQ29(r);
    const int z2 = __builtin_clz(uint32_t(inv)) - 1;
    inv <<= z2;
    const int32_t scale = MulHi(kPow2Q30[nrg & 3], inv);
    const int n = (nrg >> 2) + z / 2 - z2 - 9;
    for (int k = lo; k < hi; ++k) {
        int32_t v;
        if (n < 0)
            v = MulHi(x[k], scale) >> (-n > 31 ? 31 : -n);
        else if (n <= 16)
            v = MulHi(int32_t(uint32_t(x[k]) << n), scale);
        else  // loud noise: the rest of the shift after the product, saturating
            v = Sat32(int64_t(MulHi(int32_t(uint32_t(x[k]) << 16), scale)) * (int64_t(1) << (n - 16 > 31 ? 31 : n - 16)));
        x[k] = v;
        orMag |= Mag(v);
    }
}

}  // namespace

void NoiseSubstitute(AAC_DECODER* d, int chIndex)
{
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    if (!ch.pns) return;
    const IcsInfo& ics = ch.ics;
    const bool isShort = ics.windowSequence == kEightShort;
    const uint16_t* off = (isShort ? ShortBands(w->rateIndex) : LongBands(w->rateIndex)).offsets;
    const int stride = isShort ? 128 : 1024;
    uint32_t orMag = 0;
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            if (ch.cb[i] != 13) continue;
            // The second channel of a common-window pair keeps the first channel's noise
            // when both bands are noise and M/S applies.
            const bool copy = chIndex == 1 && w->commonWindow && w->ch[0].cb[i] == 13 && MsApplies(w, i);
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* x = ch.coef + (win0 + wi) * stride;
                uint32_t state;
                if (copy) {
                    state = uint32_t(w->noiseStart[g * 8 + wi][b]);  // replay the first channel's noise
                } else {
                    state = uint32_t(w->noiseState);
                    if (chIndex == 0) w->noiseStart[g * 8 + wi][b] = int32_t(state);
                }
                for (int k = off[b]; k < off[b + 1]; ++k) {
                    state = state * 1664525u + 1013904223u;
                    x[k] = int32_t(state) >> 16;
                }
                if (!copy) w->noiseState = int32_t(state);
                ScaleBand(x, off[b], off[b + 1], ch.sf[i], orMag);
            }
        }
        win0 += ics.groupLen[g];
    }
    LowerGuard(ch.guard, orMag);
}

}  // namespace aac
