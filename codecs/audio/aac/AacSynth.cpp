// Per-channel signal processing of the AAC core: dequantisation, M/S and intensity
// stereo, noise substitution, TNS, inverse transform, windowing and overlap-add.
// Coefficients carry 5 fraction bits until the PCM rounding.
#include "AacCore.h"
#include "AacTables.h"

#include <cstring>

namespace aac {

namespace {

int32_t Sat32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// v * 2^-shift for any shift, saturated to 32 bits.
int32_t ShiftSat(int64_t v, int shift)
{
    if (shift >= 63) return v < 0 ? -1 : 0;
    if (shift >= 0) return Sat32(v >> shift);
    if (v == 0) return 0;
    if (shift < -31) return v > 0 ? INT32_MAX : INT32_MIN;
    const int64_t lim = int64_t(1) << (62 + shift);
    if (v >= lim) return INT32_MAX;
    if (v <= -lim) return INT32_MIN;
    return Sat32(v * (int64_t(1) << -shift));
}

int GuardBits(const int32_t* x, int n)
{
    uint32_t acc = 0;
    for (int i = 0; i < n; ++i) acc |= uint32_t(x[i] < 0 ? -int64_t(x[i]) > INT32_MAX ? INT32_MAX : -x[i] : x[i]);
    return acc == 0 ? 31 : __builtin_clz(acc) - 1;
}

struct BandWalk {
    const uint16_t* off;
    int stride;  // coefficients per window
};

BandWalk Bands(const AAC_WORK* w, const IcsInfo& ics)
{
    if (ics.windowSequence == kEightShort) return {ShortBands(w->rateIndex).offsets, 128};
    return {LongBands(w->rateIndex).offsets, 1024};
}

bool MsUsed(const AAC_WORK* w, int i)
{
    return w->msMaskPresent == 2 || (w->msMaskPresent == 1 && (w->msUsed[i >> 3] >> (i & 7) & 1));
}

}  // namespace

void Dequantise(AAC_DECODER* d, int chIndex)
{
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    const IcsInfo& ics = ch.ics;
    const BandWalk bw = Bands(w, ics);
    const uint64_t* pow43 = Derived().pow43;
    ch.pns = ch.intensity = 0;
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            const int cb = ch.cb[i];
            if (cb == 13) {
                ch.pns = 1;
                d->pnsUsed = 1;
                continue;
            }
            if (cb == 14 || cb == 15) {
                ch.intensity = 1;
                continue;
            }
            if (cb > 11) continue;
            const int s = ch.sf[i] - 100;
            const int f = s & 3, e = s >> 2;
            const unsigned __int128 scale = kPow2Q30[f];
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* x = ch.coef + (win0 + wi) * bw.stride;
                for (int k = bw.off[b]; k < bw.off[b + 1]; ++k) {
                    const int32_t q = x[k];
                    if (q == 0) continue;
                    uint32_t mag = uint32_t(q < 0 ? -int64_t(q) : q);
                    if (mag > 8191) mag = 8191;
                    // pow43 Q20 times 2^(f/4) Q30 gives Q50; the result keeps 5 fraction bits.
                    const unsigned __int128 prod = pow43[mag] * scale;
                    const int shift = 45 - e;
                    uint64_t v;
                    if (shift >= 127) {
                        v = 0;
                    } else if (shift >= 0) {
                        const unsigned __int128 t = prod >> shift;
                        v = t > 0x7FFFFFFF ? 0x7FFFFFFF : uint64_t(t);
                    } else {
                        v = 0x7FFFFFFF;
                    }
                    x[k] = q < 0 ? -int32_t(v) : int32_t(v);
                }
            }
        }
        win0 += ics.groupLen[g];
    }
    ch.guard = GuardBits(ch.coef, 1024);
}

void StereoProcess(AAC_WORK* w)
{
    ChannelData& l = w->ch[0];
    ChannelData& r = w->ch[1];
    if (!w->commonWindow || (w->msMaskPresent == 0 && !r.intensity)) return;
    const IcsInfo& ics = l.ics;
    const BandWalk bw = Bands(w, ics);
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            const int cbr = r.cb[i];
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* xl = l.coef + (win0 + wi) * bw.stride;
                int32_t* xr = r.coef + (win0 + wi) * bw.stride;
                if (cbr == 14 || cbr == 15) {
                    int sign = cbr == 15 ? 1 : -1;
                    if (MsUsed(w, i)) sign = -sign;
                    const int pos = -r.sf[i];
                    const int64_t scale = sign * int64_t(kPow2Q30[pos & 3]);
                    const int shift = 30 - (pos >> 2);
                    for (int k = bw.off[b]; k < bw.off[b + 1]; ++k)
                        xr[k] = ShiftSat(int64_t(xl[k]) * scale, shift);
                } else if (cbr != 13 && l.cb[i] != 13 && MsUsed(w, i)) {
                    for (int k = bw.off[b]; k < bw.off[b + 1]; ++k) {
                        const int64_t a = xl[k], c = xr[k];
                        xl[k] = Sat32(a + c);
                        xr[k] = Sat32(a - c);
                    }
                }
            }
        }
        win0 += ics.groupLen[g];
    }
    l.guard = GuardBits(l.coef, 1024);
    r.guard = GuardBits(r.coef, 1024);
}

void NoiseSubstitute(AAC_DECODER* d, int chIndex)
{
    AAC_WORK* w = d->pDecoder;
    ChannelData& ch = w->ch[chIndex];
    if (!ch.pns) return;
    const IcsInfo& ics = ch.ics;
    const BandWalk bw = Bands(w, ics);
    int win0 = 0;
    for (int g = 0; g < ics.numGroups; ++g) {
        for (int b = 0; b < ics.maxSfb; ++b) {
            const int i = g * ics.maxSfb + b;
            if (ch.cb[i] != 13) continue;
            // The second channel of a common-window pair keeps the first channel's noise
            // when both bands are noise and M/S applies.
            const bool copy = chIndex == 1 && w->commonWindow && w->ch[0].cb[i] == 13 && MsUsed(w, i);
            const int nrg = ch.sf[i];
            for (int wi = 0; wi < ics.groupLen[g]; ++wi) {
                int32_t* x = ch.coef + (win0 + wi) * bw.stride;
                int64_t energy = 0;
                uint32_t state;
                if (copy) {
                    state = uint32_t(w->noiseStart[g * 8 + wi][b]);  // replay the first channel's noise
                } else {
                    state = uint32_t(w->noiseState);
                    if (chIndex == 0) w->noiseStart[g * 8 + wi][b] = int32_t(state);
                }
                for (int k = bw.off[b]; k < bw.off[b + 1]; ++k) {
                    state = state * 1664525u + 1013904223u;
                    const int32_t v = int32_t(state) >> 16;
                    x[k] = v;
                    energy += int64_t(v) * v;
                }
                if (!copy) w->noiseState = int32_t(state);
                if (energy == 0) continue;
                // Band scale 2^(nrg/4) / sqrt(energy), 5 fraction bits.
                int s = 0;
                while (energy < (int64_t(1) << 60)) {
                    energy <<= 2;
                    ++s;
                }
                uint64_t root = 0;
                for (int bit = 31; bit >= 0; --bit) {
                    const uint64_t t = root | (uint64_t(1) << bit);
                    if (t * t <= uint64_t(energy)) root = t;
                }
                const int64_t gain = int64_t((uint64_t(kPow2Q30[nrg & 3]) << 30) / root);  // Q60 / (sqrt(energy) * 2^s)
                const int shift = 60 - 5 - s - (nrg >> 2);
                for (int k = bw.off[b]; k < bw.off[b + 1]; ++k) x[k] = ShiftSat(int64_t(x[k]) * gain, shift);
            }
        }
        win0 += ics.groupLen[g];
    }
    ch.guard = GuardBits(ch.coef, 1024);
}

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
    int filt = 0, coefs = 0;
    for (int win = 0; win < windows; ++win) {
        int32_t* x = ch.coef + win * 128;
        int top = bands.count;
        for (int f = 0; f < tns.nFilt[win]; ++f, ++filt) {
            const int bottom = top - tns.length[filt] > 0 ? top - tns.length[filt] : 0;
            int order = tns.order[filt];
            const int stored = order;
            if (order > maxOrder) order = maxOrder;
            const int lo = bands.offsets[bottom < limit ? bottom : limit];
            const int hi = bands.offsets[top < limit ? top : limit];
            top = bottom;
            if (!stored) continue;
            // Reflection to LPC coefficients (step-up), Q31 then Q20.
            int64_t a[21] = {};
            for (int m = 0; m < order; ++m) {
                const int32_t k = t.tnsCoef[tns.coefRes[win] - 3][tns.coef[coefs + m] & 15];
                int64_t b[21];
                std::memcpy(b, a, sizeof a);
                for (int i = 0; i < m; ++i) a[i] = b[i] + int64_t((__int128(k) * b[m - 1 - i]) >> 31);
                a[m] = k;
            }
            coefs += stored;
            if (hi <= lo) continue;
            int32_t lpc[20];
            for (int i = 0; i < order; ++i) lpc[i] = Sat32(a[i] >> 11);
            int32_t hist[20] = {};
            const int inc = tns.direction[filt] ? -1 : 1;
            int k = tns.direction[filt] ? hi - 1 : lo;
            for (int n = lo; n < hi; ++n, k += inc) {
                int64_t sum = int64_t(x[k]) << 20;
                for (int j = 0; j < order; ++j) sum -= int64_t(hist[j]) * lpc[j];
                const int32_t y = Sat32(sum >> 20);
                for (int j = order - 1; j > 0; --j) hist[j] = hist[j - 1];
                if (order) hist[0] = y;
                x[k] = y;
            }
        }
    }
    ch.guard = GuardBits(ch.coef, 1024);
}

void Synthesise(AAC_WORK* w, int chIndex, int outCh, int16_t* pcm, int stride)
{
    ChannelData& ch = w->ch[chIndex];
    const IcsInfo& ics = ch.ics;
    const DerivedTables& t = Derived();
    const int prev = w->prevShape[outCh], cur = ics.windowShape;
    const int32_t* longPrev = prev ? t.kbdLong : t.sineLong;
    const int32_t* longCur = cur ? t.kbdLong : t.sineLong;
    const int32_t* shortPrev = prev ? t.kbdShort : t.sineShort;
    const int32_t* shortCur = cur ? t.kbdShort : t.sineShort;
    auto mul = [](int32_t x, int32_t win) { return int32_t((int64_t(x) * win + (int64_t(1) << 30)) >> 31); };
    static thread_local int32_t buf[2048];
    int32_t* x = ch.coef;
    const int seq = ics.windowSequence;
    if (seq == kEightShort) {
        std::memset(buf, 0, sizeof buf);
        for (int win = 0; win < 8; ++win) {
            int32_t* c = x + 128 * win;
            InverseDct4(c, 128, ch.guard);
            int32_t y[256];
            // IMDCT from the DCT-IV: n0 = 64 + 1/2.
            for (int n = 0; n < 64; ++n) y[n] = c[n + 64];
            for (int n = 64; n < 192; ++n) y[n] = -c[191 - n];
            for (int n = 192; n < 256; ++n) y[n] = -c[n - 192];
            const int32_t* rise = win == 0 ? shortPrev : shortCur;
            int32_t* o = buf + 448 + 128 * win;
            for (int n = 0; n < 128; ++n) o[n] += mul(y[n], rise[n]);
            for (int n = 0; n < 128; ++n) o[128 + n] += mul(y[128 + n], shortCur[127 - n]);
        }
    } else {
        InverseDct4(x, 1024, ch.guard);
        for (int n = 0; n < 512; ++n) buf[n] = x[n + 512];
        for (int n = 512; n < 1536; ++n) buf[n] = -x[1535 - n];
        for (int n = 1536; n < 2048; ++n) buf[n] = -x[n - 1536];
        if (seq == kLongStop) {
            for (int n = 0; n < 448; ++n) buf[n] = 0;
            for (int n = 0; n < 128; ++n) buf[448 + n] = mul(buf[448 + n], shortPrev[n]);
        } else {
            for (int n = 0; n < 1024; ++n) buf[n] = mul(buf[n], longPrev[n]);
        }
        if (seq == kLongStart) {
            for (int n = 0; n < 128; ++n) buf[1472 + n] = mul(buf[1472 + n], shortCur[127 - n]);
            for (int n = 1600; n < 2048; ++n) buf[n] = 0;
        } else {
            for (int n = 0; n < 1024; ++n) buf[1024 + n] = mul(buf[1024 + n], longCur[1023 - n]);
        }
    }
    int32_t* ov = w->overlap[outCh];
    for (int n = 0; n < 1024; ++n) {
        const int64_t v = (int64_t(ov[n]) + buf[n] + 16) >> 5;
        pcm[n * stride + outCh] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        ov[n] = buf[1024 + n];
    }
    w->prevShape[outCh] = cur;
}

}  // namespace aac
