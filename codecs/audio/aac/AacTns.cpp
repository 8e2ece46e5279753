// Temporal noise shaping: all-pole filters over regions of the spectrum, LPC coefficients
// from negated Q31 reflection coefficients by the step-up recursion, kept in Q20.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

namespace aac {

namespace {

// Step-up recursion. Coefficients are Q31 values held in 64 bits: a high-order filter's
// coefficients may pass 1.0, which 32 bits would wrap (a[i] stays below 2^50).
void StepUp(const int32_t* refl, int order, int32_t* lpc)
{
    int64_t a[20] = {}, b[20];
    for (int m = 0; m < order; ++m) {
        const int64_t t = refl[m];
        for (int i = 0; i < m; ++i) b[i] = a[i];
        for (int i = 0; i < m; ++i) a[i] = b[i] - 2 * int64_t((__int128(t) * b[m - 1 - i]) >> 32);
        a[m] = t;
    }
    for (int i = 0; i < order; ++i) lpc[i] = Sat32(a[i] >> 11);
}

uint32_t Filter(int32_t* x, int lo, int hi, bool down, const int32_t* lpc, int order)
{
    int32_t hist[20] = {};
    uint32_t orMag = 0;
    const int inc = down ? -1 : 1;
    int k = down ? hi - 1 : lo;
    for (int n = lo; n < hi; ++n, k += inc) {
        // 128 bits: an unstable filter on damaged data must saturate, not wrap.
        __int128 sum = __int128(x[k]) * (1 << 20);
        for (int j = 0; j < order; ++j) sum += int64_t(hist[j]) * lpc[j];
        sum >>= 20;
        const int32_t y = sum > INT32_MAX ? INT32_MAX : sum < -INT32_MAX ? -INT32_MAX : int32_t(sum);
        for (int j = order - 1; j > 0; --j) hist[j] = hist[j - 1];
        hist[0] = y;
        x[k] = y;
        orMag |= Mag(y);
    }
    return orMag;
}

}  // namespace

void TnsFilter(AAC_DECODER* d, int chIndex)
{
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    const TnsData& tns = ch.tns;
    if (!tns.present) return;
    const IcsInfo& ics = ch.ics;
    const bool isShort = ics.windowSequence == kEightShort;
    const BandTable& bands = isShort ? ShortBands(w->rateIndex) : LongBands(w->rateIndex);
    const int ri = w->rateIndex;
    const bool ssr = d->profile == 2;
    const int maxOrder = isShort ? 7 : d->profile == 0 ? 20 : 12;
    const int maxBands = isShort ? (ssr ? kTnsMaxBandsShortSsr : kTnsMaxBandsShort)[ri]
                                 : (ssr ? kTnsMaxBandsLongSsr : kTnsMaxBandsLong)[ri];
    const int limit = ics.maxSfb < maxBands ? ics.maxSfb : maxBands;
    const int windows = isShort ? 8 : 1;
    const DerivedTables& t = Derived();
    uint32_t orMag = 0;
    int filt = 0, coefs = 0;
    for (int win = 0; win < windows; ++win) {
        int32_t* x = ch.coef + win * 128;
        int top = bands.count;
        for (int f = 0; f < tns.nFilt[win]; ++f, ++filt) {
            const int bottom = top - tns.length[filt] > 0 ? top - tns.length[filt] : 0;
            const int stored = tns.order[filt];
            const int order = stored > maxOrder ? maxOrder : stored;
            const int lo = bands.offsets[bottom < limit ? bottom : limit];
            const int hi = bands.offsets[top < limit ? top : limit];
            top = bottom;
            if (!stored) continue;
            int32_t refl[20], lpc[20];
            for (int m = 0; m < order; ++m) refl[m] = t.tnsCoef[tns.coefRes[win] - 3][tns.coef[coefs + m] & 15];
            // The next filter's codes follow all of this filter's codes in the stream.
            coefs += stored;
            if (hi <= lo) continue;
            StepUp(refl, order, lpc);
            orMag |= Filter(x, lo, hi, tns.direction[filt] != 0, lpc, order);
        }
    }
    LowerGuard(ch.guard, orMag);
}

}  // namespace aac
