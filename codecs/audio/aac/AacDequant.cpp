// Inverse quantisation and scaling: sign(q) * |q|^(4/3) * 2^((sf - 100) / 4) with 5
// fraction bits, from small power tables and, for |q| of 64 or more, a polynomial.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

namespace aac {

namespace {

// t^(4/3) for t = x * 2^17 normalised into [2^30, 2^31): two fourth-order fits, split at
// sqrt(2) * 2^30; F[k] and E[k] undo the normalisation by k bits.
const int32_t kPolyLow[5] = {0x29A0BDA9, int32_t(0xB02E4828), 0x5957AA1B, 0x236C498D, int32_t(0xFF581859)};
const int32_t kPolyHigh[5] = {0x10852163, int32_t(0xD333F6A4), 0x46E9408B, 0x27C2CEF0, int32_t(0xFEF577B4)};
// Each bit of normalisation scales t^(4/3) by 2^(4/3), and three bits make exactly 2^4. The factor
// therefore repeats with k % 3, while the exponent falls by 4 from k to k + 3, as from 14 to 10.
const int32_t kNormFactor[3] = {0x6597FA94, 0x50A28BE6, 0x7FFFFFFF};
const int kNormExp[8] = {14, 13, 11, 10, 9, 7, 6, 5};

// x must be 64 to 8191. The shifts below add up to at most 7 bits, just enough for x = 64: 2^23
// becomes 2^30 with k = 7, the last entry of kNormExp.
int32_t PowLarge(int x, int32_t pow2f, int e)
{
    int32_t t = x << 17;
    int k = 0;
    if (t < (1 << 27)) {
        t <<= 4;
        k += 4;
    }
    if (t < (1 << 29)) {
        t <<= 2;
        k += 2;
    }
    if (t < (1 << 30)) {
        t <<= 1;
        k += 1;
    }
    const int32_t* c = t < 0x5A82799A ? kPolyLow : kPolyHigh;
    int32_t y = c[0];
    // Horner's rule, highest power first; MulHi makes t count as the fraction t / 2^32.
    for (int i = 1; i < 5; ++i) y = MulHi(y, t) + c[i];
    y = int32_t(uint32_t(MulHi(y, kNormFactor[k % 3])) << 3);
    y = MulHi(y, pow2f);
    return ShiftMag(y, 24 - kNormExp[k] - (e + 5));
}

}  // namespace

// Works in place: ch.coef holds quantised integers on entry and scaled values on return, so it
// must run once per channel, after AacParseChannel and before the stereo step.
void Dequantise(AAC_DECODER* d, int chIndex)
{
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    const IcsInfo& ics = ch.ics;
    const bool isShort = ics.windowSequence == kEightShort;
    const uint16_t* off = (isShort ? ShortBands(w->rateIndex) : LongBands(w->rateIndex)).offsets;
    const int stride = isShort ? 128 : 1024;
    const DerivedTables& t = Derived();
    ch.pns = ch.intensity = 0;
    uint32_t orMag = 0;
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            const int cb = ch.cb[i];
            if (cb > 11) {
                // Noise and intensity bands are filled later; a pulse put there is dropped.
                if (cb == 13) {
                    ch.pns = 1;
                    d->pnsUsed = 1;
                } else if (cb != 12) {
                    ch.intensity = 1;
                }
                for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                    int32_t* x = ch.coef + (win0 + wi) * stride;
                    for (int k = off[b]; k < off[b + 1]; ++k) x[k] = 0;
                }
                continue;
            }
            const int s = ch.sf[i] - 100;
            // Splits s into 4 * e + f with f from 0 to 3, for negative s too: a scale factor of 93
            // gives s = -7, f = 1, e = -2.
            const int f = s & 3, e = s >> 2;
            const int32_t pow2f = kPow2Q30[f];
            const int32_t* small = t.pow43Small[f];
            // Magnitudes below 16 are worked out once per band.
            int32_t low[16];
            low[0] = 0;
            // Entries 1 to 3 carry three more fraction bits than the later ones, hence 23 here and
            // 20 below.
            for (int j = 1; j < 4; ++j) low[j] = ShiftMag(small[j], 23 - e);
            for (int j = 4; j < 16; ++j) low[j] = ShiftMag(small[j], 20 - e);
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* x = ch.coef + (win0 + wi) * stride;
                for (int k = off[b]; k < off[b + 1]; ++k) {
                    const int32_t q = x[k];
                    int mag = q < 0 ? -q : q;
                    int32_t v;
                    if (mag < 16) {
                        v = low[mag];
                    } else {
                        // The limit keeps x << 17 in PowLarge below 2^30.
                        if (mag > 8191) mag = 8191;
                        v = mag < 64 ? ShiftMag(MulHi(t.pow43Mid[mag - 16], pow2f), 16 - e) : PowLarge(mag, pow2f, e);
                    }
                    // The OR has the same top bit as the largest magnitude, which is all GuardOf
                    // needs: 0x12000 leaves 14 guard bits.
                    orMag |= uint32_t(v);
                    x[k] = q < 0 ? -v : v;
                }
            }
        }
        // Groups lie one after another: with lengths 3 and 5, the second starts at window 3.
        win0 += ics.groupLen[g];
    }
    ch.guard = GuardOf(orMag);
}

}  // namespace aac
