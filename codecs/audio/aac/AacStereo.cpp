// Joint stereo of a common-window channel pair: intensity bands of the second channel
// from the first, M/S bands to left and right.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

namespace aac {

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
                const bool swap = MsApplies(w, i);
                const bool minus = (cbr == 14) != swap;
                const int pos = -r.sf[i];
                scale = minus ? -kPow2Q30[pos & 3] : kPow2Q30[pos & 3];
                shift = (pos >> 2) + 2;
            }
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* xl = l.coef + (win0 + wi) * stride;
                int32_t* xr = r.coef + (win0 + wi) * stride;
                for (int k = off[b]; k < off[b + 1]; ++k) {
                    if (intensity) {
                        int32_t v = MulHi(xl[k], scale);
                        if (shift > 0) {
                            const int s = shift > 30 ? 30 : shift;
                            const int32_t lim = INT32_MAX >> s;
                            v = (v > lim ? lim : v < -lim ? -lim : v) * (1 << s);
                        } else {
                            v >>= -shift > 31 ? 31 : -shift;
                        }
                        xr[k] = v;
                        orR |= Mag(v);
                    } else {
                        int32_t a = xl[k], c = xr[k];
                        int32_t m, s;
                        if (Mag(a) >= (1u << 30) || Mag(c) >= (1u << 30)) {
                            a >>= 1;
                            c >>= 1;
                            const int32_t lo = -(1 << 30), hi = (1 << 30) - 1;
                            m = a + c;
                            s = a - c;
                            m = (m < lo ? lo : m > hi ? hi : m) * 2;
                            s = (s < lo ? lo : s > hi ? hi : s) * 2;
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
            }
        }
        win0 += ics.groupLen[g];
    }
    LowerGuard(l.guard, orL);
    LowerGuard(r.guard, orR);
}

}  // namespace aac
