// Joint stereo of a common-window channel pair: intensity bands of the second channel
// from the first, M/S bands to left and right.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

namespace aac {

namespace {

uint32_t Intensity(const int32_t* xl, int32_t* xr, int lo, int hi, int32_t scale, int shift)
{
    uint32_t orMag = 0;
    if (shift > 0) {
        // The product is limited to what the left shift keeps.
        const int s = shift > 30 ? 30 : shift;
        const int32_t lim = INT32_MAX >> s;
        for (int k = lo; k < hi; ++k) {
            const int32_t v = MulHi(xl[k], scale);
            xr[k] = (v > lim ? lim : v < -lim ? -lim : v) * (1 << s);
            orMag |= Mag(xr[k]);
        }
    } else {
        const int s = -shift > 31 ? 31 : -shift;
        for (int k = lo; k < hi; ++k) {
            xr[k] = MulHi(xl[k], scale) >> s;
            orMag |= Mag(xr[k]);
        }
    }
    return orMag;
}

// left = l + r, right = l - r; values of 2^30 or more are halved first, and the results
// saturated to [-2^30, 2^30 - 1] and doubled.
void MidSide(int32_t* xl, int32_t* xr, int lo, int hi, uint32_t& orL, uint32_t& orR)
{
    uint32_t big = 0;
    for (int k = lo; k < hi; ++k) big |= Mag(xl[k]) | Mag(xr[k]);
    if (big < (1u << 30)) {
        uint32_t ol = 0, orr = 0;
        for (int k = lo; k < hi; ++k) {
            const int32_t a = xl[k], c = xr[k];
            xl[k] = a + c;
            xr[k] = a - c;
            ol |= Mag(a + c);
            orr |= Mag(a - c);
        }
        orL |= ol;
        orR |= orr;
        return;
    }
    const int32_t lo30 = -(1 << 30), hi30 = (1 << 30) - 1;
    for (int k = lo; k < hi; ++k) {
        const int32_t a = xl[k], c = xr[k];
        int32_t m, s;
        if (Mag(a) >= (1u << 30) || Mag(c) >= (1u << 30)) {
            m = (a >> 1) + (c >> 1);
            s = (a >> 1) - (c >> 1);
            m = (m < lo30 ? lo30 : m > hi30 ? hi30 : m) * 2;
            s = (s < lo30 ? lo30 : s > hi30 ? hi30 : s) * 2;
        } else {
            m = a + c;
            s = a - c;
        }
        xl[k] = m;
        xr[k] = s;
        orL |= Mag(m);
        orR |= Mag(s);
    }
}

}  // namespace

void StereoProcess(AAC_WORK* w)
{
    ChannelData& l = w->ch[0];
    ChannelData& r = w->ch[1];
    if (!w->commonWindow || (w->msMaskPresent == 0 && !r.intensity)) return;
    const IcsInfo& ics = l.ics;
    const bool isShort = ics.windowSequence == kEightShort;
    const uint16_t* off = (isShort ? ShortBands(w->rateIndex) : LongBands(w->rateIndex)).offsets;
    const int stride = isShort ? 128 : 1024;
    uint32_t orL = 0, orR = 0;
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            const int cbr = r.cb[i];
            const bool intensity = cbr == 14 || cbr == 15;
            // Noise bands are left to noise substitution.
            const bool ms = !intensity && cbr != 13 && l.cb[i] != 13 && MsApplies(w, i);
            if (!intensity && !ms) continue;
            // Intensity: right = left * (+-)2^(-position/4), Q30 scale and a shift.
            int32_t scale = 0;
            int shift = 0;
            if (intensity) {
                // The sign swaps wherever M/S applies, ms_mask_present 2 included, which
                // is what the encoders at hand write.
                const bool swap = MsApplies(w, i);
                const bool minus = (cbr == 14) != swap;
                const int pos = -r.sf[i];
                scale = minus ? -kPow2Q30[pos & 3] : kPow2Q30[pos & 3];
                shift = (pos >> 2) + 2;
            }
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* xl = l.coef + (win0 + wi) * stride;
                int32_t* xr = r.coef + (win0 + wi) * stride;
                if (intensity)
                    orR |= Intensity(xl, xr, off[b], off[b + 1], scale, shift);
                else
                    MidSide(xl, xr, off[b], off[b + 1], orL, orR);
            }
        }
        win0 += ics.groupLen[g];
    }
    LowerGuard(l.guard, orL);
    LowerGuard(r.guard, orR);
}

}  // namespace aac
