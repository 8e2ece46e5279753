// Layer III frame decoding: bit reservoir, requantisation, stereo processing, reordering,
// alias reduction, hybrid IMDCT and polyphase synthesis in fixed point. Spectra are Q25;
// products are formed in 64 bits.
#include "Mp3Decoder.h"
#include "Mp3Dct32.h"
#include "Mp3Imdct.h"
#include "Mp3Window.h"

#include <cmath>
#include <cstring>

namespace {

// Decodes one layer III frame from compressed bytes to 16-bit PCM. It joins the frame's main data
// to bytes kept from earlier frames, then takes each granule in turn: the channels are parsed,
// scaled to fixed point, combined by the stereo step, transformed to subband samples and passed
// through the synthesis window. Reservoir, overlaps and synthesis position live in the decoder, so
// frames must arrive in stream order with one decoder per stream. Counts of the lines and subbands
// that hold data pass from step to step and let later ones skip work.
constexpr double kPi = 3.14159265358979323846;

// The bounds are symmetric, so negating a result later cannot overflow.
int32_t Sat32(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : int32_t(v); }
// Bounds that keep the 64-bit sums of the transforms from overflowing: spectral lines at
// 8 and subband samples (kMp3SubbandLimit) at 4 times full scale, far above what a valid
// stream reaches.
constexpr int32_t kSpecLimit = (1 << 28) - 1;
int32_t Clamp(int64_t v, int32_t lim) { return v > lim ? lim : v < -lim ? -lim : int32_t(v); }
int32_t MulHi(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }
// Shift right by n, or left by -n saturating (magnitudes only).
int32_t ShiftMag(uint32_t v, int n)
{
    if (n >= 0) return n > 31 ? 0 : int32_t(v >> n);
    n = -n;
    if (n > 31) n = 31;
    const uint64_t r = uint64_t(v) << n;
    return r > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(r);
}

const uint8_t kPretab[23] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0, 0};

// Synthesis window of the standard in 1/65536 steps; its other half follows by symmetry.
const int32_t kWindowHalf[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,
    -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,
    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,
    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,
    -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,
    218,    222,    225,    227,    228,    228,    227,    224,    221,    215,    208,    200,    189,
    177,    163,    146,    127,    106,    83,     57,     29,     -2,     -36,    -72,    -111,   -153,
    -197,   -244,   -294,   -347,   -401,   -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,
    -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,
    -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,
    1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,
    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,  -7910,
    -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,
    4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,
    -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112,
    -31947, -33791, -35640, -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534,
    -55178, -56778, -58333, -59838, -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590,
    -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992, 75038};

// Computed once. Each range of magnitudes gets as many fraction bits as fit below 2^31: 3^(4/3) is
// about 4.3 and fits Q28, 15^(4/3) is about 37 and fits Q25, and 63^(4/3) is about 250.7 and fits
// Q23.
struct Tables {
    int32_t pow43q28[4][4];   // 2^(-f/4) * j^(4/3), j < 4
    int32_t pow43q25[4][16];  // j 4..15
    int32_t pow43q23[64];     // j 16..63
    int32_t frac[4];          // 2^(-f/4), Q31
    int32_t cs[8], ca[8];     // alias butterflies, Q31
    int32_t window[512];
    int32_t isRatio[7][2];    // MPEG-1 intensity: left and right factor, Q30
    int32_t isLsf[2][32];     // MPEG-2 intensity factors by position, Q30
    Tables()
    {
        static const uint32_t kFrac[4] = {0x7FFFFFFF, 0x6BA27E65, 0x5A82799A, 0x4C1BF829};
        for (int f = 0; f < 4; ++f) {
            frac[f] = int32_t(kFrac[f]);
            const double m = std::pow(2.0, -f / 4.0);
            for (int j = 0; j < 4; ++j) pow43q28[f][j] = int32_t(std::lround(m * std::pow(j, 4.0 / 3) * (1 << 28)));
            for (int j = 0; j < 16; ++j) pow43q25[f][j] = int32_t(std::lround(m * std::pow(j, 4.0 / 3) * (1 << 25)));
        }
        for (int j = 0; j < 64; ++j) pow43q23[j] = int32_t(std::lround(std::pow(j, 4.0 / 3) * (1 << 23)));
        static const double kCi[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            const double d = std::sqrt(1 + kCi[i] * kCi[i]);
            cs[i] = int32_t(std::lround(2147483647.0 / d));
            ca[i] = int32_t(std::lround(2147483647.0 * kCi[i] / d));
        }
        for (int i = 0; i < 257; ++i) {
            int32_t v = kWindowHalf[i];
            window[i] = v;
            // The second half mirrors the first with its sign reversed, except at multiples of 64,
            // where the sign stays.
            if (i & 63) v = -v;
            if (i) window[512 - i] = v;
        }
        for (int p = 0; p < 7; ++p) {
            // Position 0 sends everything to the right, 3 gives each side one half, and 6 puts
            // practically everything on the left.
            const double r = std::tan(p * kPi / 12);
            isRatio[p][0] = int32_t(std::lround(r / (1 + r) * (1 << 30)));
            isRatio[p][1] = int32_t(std::lround(1 / (1 + r) * (1 << 30)));
        }
        // Positions go in pairs: 1 and 2 mean one step down, 3 and 4 two. A step is 2^-0.25 or
        // 2^-0.5; Stereo uses the position's parity to choose the side it lowers.
        for (int sc = 0; sc < 2; ++sc)
            for (int p = 0; p < 32; ++p)
                isLsf[sc][p] = int32_t(std::lround(std::pow(2.0, -(sc ? 0.5 : 0.25) * ((p + 1) / 2)) * (1 << 30)));
    }
};
const Tables kT;

// |x|^(4/3) * 2^(-A/4) in Q25 for a magnitude x of 64 or more.
int32_t PowLarge(uint32_t x, int s, int f)
{
    static const uint32_t kC[2][5] = {{0x29A0BDA9, 0xB02E4828, 0x5957AA1B, 0x236C498D, 0xFF581859},
                                      {0x10852163, 0xD333F6A4, 0x46E9408B, 0x27C2CEF0, 0xFEF577B4}};
    static const uint32_t kF[3] = {0x6597FA94, 0x50A28BE6, 0x7FFFFFFF};
    static const int kE[8] = {14, 13, 11, 10, 9, 7, 6, 5};
    // The largest value the syntax allows, 15 + 8191 = 8206, stays below 2^31 after this shift.
    int32_t t = int32_t(x << 17);
    int k = 0;
    // Scales t up to at least 2^30 and counts the doublings in k. The smallest input, 64, starts
    // at 2^23 and takes 4 + 2 + 1 = 7, the last index of kE; smaller inputs would not be
    // normalised.
    if (t < (1 << 27)) t <<= 4, k += 4;
    if (t < (1 << 29)) t <<= 2, k += 2;
    if (t < (1 << 30)) t <<= 1, k += 1;
    const uint32_t* c = kC[uint32_t(t) < 0x5A82799Au ? 0 : 1];
    int32_t y = int32_t(c[0]);
    // Horner's scheme, highest power first; the additions are unsigned because signed overflow
    // would be undefined.
    for (int i = 1; i < 5; ++i) y = int32_t(uint32_t(MulHi(y, t)) + c[i]);
    // The k doublings must be undone as 2^(-4k/3). kF holds the thirds and kE the whole powers: k
    // = 0 gives 2^(14 - 1/3) and k = 1 gives 2^(13 - 2/3), a ratio of 2^(4/3).
    y = int32_t(uint32_t(MulHi(y, int32_t(kF[k % 3]))) << 3);
    y = MulHi(y, kT.frac[f]);
    return ShiftMag(uint32_t(y), s - kE[k]);
}

// |x|^(4/3) * 2^(-A/4) in Q25 for one value below 64 (the exact steps of the first cut).
int32_t PowSmall(uint32_t x, int a)
{
    // Shift and mask split a so that f is never negative: -5 gives s = -2 and f = 3, and -2 + 3/4
    // is -5/4.
    int s = a >> 2;
    if (s > 31) s = 31;
    const int f = a & 3;
    if (x == 0) return 0;
    if (x < 4) {
        // Q28 has three bits more than the result, so small values are normally shifted by s + 3.
        // Where that would be a left shift, the Q25 entry is used with s itself.
        if (s + 3 < 0) return ShiftMag(uint32_t(kT.pow43q25[f][x]), s);
        const int sh = s + 3;
        return ShiftMag(uint32_t(kT.pow43q28[f][x]), sh > 31 ? 31 : sh);
    }
    if (x < 16) return ShiftMag(uint32_t(kT.pow43q25[f][x]), s);
    // MulHi turns Q23 times Q31 into Q22, three bits short of Q25, hence s - 3.
    return ShiftMag(uint32_t(MulHi(kT.pow43q23[x], kT.frac[f])), s - 3);
}

// The values below 16 for every scale index from -64 up; from 124 on they are all 0.
struct SmallPowTable {
    static constexpr int kMin = -64, kMax = 127;
    int32_t v[kMax - kMin + 1][16];
    SmallPowTable()
    {
        for (int a = kMin; a <= kMax; ++a)
            for (uint32_t x = 0; x < 16; ++x) v[a - kMin][x] = PowSmall(x, a);
    }
};
// Built on first use, not when the library loads.
const SmallPowTable& SmallPow()
{
    static const SmallPowTable table;
    return table;
}

// Dequantises values [start, end) with scale index A; true when one of them was not zero.
bool DequantRange(int32_t* v, int start, int end, int a)
{
    // Collects the decoded magnitudes, not the scaled ones, so a band counts as used even if
    // scaling brings its values down to 0.
    uint32_t any = 0;
    int s = a >> 2;
    if (s > 31) s = 31;
    const int f = a & 3;
    // Indexes above the table share its last row, which is all zero. Below -64 there is no row,
    // and PowSmall computes the values one by one.
    const int32_t* lut = a >= SmallPowTable::kMin ? SmallPow().v[(a < SmallPowTable::kMax ? a : SmallPowTable::kMax) - SmallPowTable::kMin] : nullptr;
    for (int i = start; i < end; ++i) {
        const uint32_t raw = uint32_t(v[i]);
        const uint32_t x = raw & 0x7FFFFFFF;
        any |= x;
        int32_t m;
        if (x < 16 && lut) m = lut[x];
        else if (x < 64) m = PowSmall(x, a);
        else m = PowLarge(x, s, f);
        // neg is 0 or -1, and (m ^ -1) + 1 is -m, so the sign is applied without a branch.
        const int32_t neg = -int32_t(raw >> 31);
        v[i] = (m ^ neg) - neg;
    }
    return any != 0;
}

struct BandInfo {
    int lastLong;        // last long band with a non-zero value, -1 none
    int lastShort[3];    // per window, -1 none
};

// Scales one channel's lines in place. Short blocks are also reordered, from one window after
// another within a band to interleaved windows, the order that Stereo and the short transform work
// on. Lines from nonzero on are skipped, and the count is taken anew after reordering.
void Dequantise(MP3_DECODER* d, int gr, int ch, BandInfo& bi)
{
    const Mp3Granule& g = d->side.gr[gr][ch];
    const int16_t* sl = d->header.sfbLong;
    const int16_t* ss = d->header.sfbShort;
    int32_t* v = d->lines[ch];
    const int nz = d->nonzero[ch];
    // In quarter powers of two: one scale factor step is 2^-0.5, or 2^-1 with scalefacScale.
    const int m = g.scalefacScale ? 4 : 2;
    int gain = g.globalGain;
    // M/S alone: the 1/sqrt(2) of the sum and difference goes into the gain.
    if ((d->header.modeExt & 3) == 2) gain -= 2;
    const uint8_t* sfl = d->sf.l[ch];
    bi.lastLong = -1;
    bi.lastShort[0] = bi.lastShort[1] = bi.lastShort[2] = -1;
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    int longBands = shortBlock ? (g.mixedBlock ? (d->header.version == 0 ? 8 : 6) : 0) : 22;
    for (int sfb = 0; sfb < longBands; ++sfb) {
        const int a = sl[sfb], b = sl[sfb + 1] < nz ? sl[sfb + 1] : nz;
        if (a >= nz) break;
        // The index counts quarter powers downwards, and a gain of 210 means no scaling. Gain 206
        // with scale factor 1, m = 2 and no pre-emphasis gives 6, a factor of 2^-1.5.
        if (DequantRange(v, a, b, 210 - gain + m * (sfl[sfb] + g.preflag * kPretab[sfb]))) bi.lastLong = sfb;
    }
    if (!shortBlock) return;
    const int firstShort = g.mixedBlock ? 3 : 0;
    int32_t* w = d->work;
    const int base = ss[firstShort] * 3;
    if (nz <= base) {
        return;
    }
    for (int sfb = firstShort; sfb < 13; ++sfb) {
        const int width = ss[sfb + 1] - ss[sfb];
        const int start = ss[sfb] * 3;
        for (int win = 0; win < 3; ++win) {
            const int a = start + win * width;
            int b = a + width;
            if (a < nz) {
                if (b > nz) b = nz;
                // One unit of subblock gain is 8 quarter steps, a factor of 1/4.
                if (DequantRange(v, a, b, 210 - gain + m * d->sf.s[ch][sfb][win] + 8 * g.subblockGain[win]))
                    bi.lastShort[win] = sfb;
            }
            for (int i = 0; i < width; ++i) w[start + 3 * i + win] = a + i < nz ? v[a + i] : 0;
        }
    }
    std::memcpy(v + base, w + base, size_t(576 - base) * 4);
    d->nonzero[ch] = 576;
    int last = base;
    for (int i = base; i < 576; ++i)
        if (v[i]) last = i + 1;
    d->nonzero[ch] = last;
}

int32_t MulQ30(int32_t a, int32_t b) { return Sat32((int64_t(a) * b) >> 30); }

// Rebuilds left and right in place. In intensity bands the left lines carry the common signal and
// each side gets its own factor; elsewhere sum and difference are formed if M/S is on. Both
// channels must be dequantised first.
void Stereo(MP3_DECODER* d, int gr, const BandInfo* bi)
{
    const int me = d->header.modeExt;
    if (d->channels != 2 || me == 0) return;
    int32_t* l = d->lines[0];
    int32_t* r = d->lines[1];
    const Mp3Granule& g = d->side.gr[gr][1];
    const int16_t* sl = d->header.sfbLong;
    const int16_t* ss = d->header.sfbShort;
    const bool mpeg1 = d->header.version == 0;
    int end = d->nonzero[0] > d->nonzero[1] ? d->nonzero[0] : d->nonzero[1];
    // Intensity positions by line; -1 outside the intensity region or for an illegal position.
    bool isLine[576] = {};
    int32_t kl[576], kr[576];
    int isStart = 576;
    if (me & 1) {
        const bool shortBlock = g.windowSwitching && g.blockType == 2;
        auto setBand = [&](int a, int b, int sf, int maxPos, int win, int width) {
            // An illegal position leaves the band unmarked, so it falls back to M/S or stays as it
            // is.
            if (sf >= maxPos) return;
            int32_t fl, fr;
            if (mpeg1) {
                fl = kT.isRatio[sf][0], fr = kT.isRatio[sf][1];
            } else {
                const int32_t k = kT.isLsf[d->sf.intensityScale][sf];
                // Position 0 keeps both sides at full level, odd positions lower the left side and
                // even ones the right.
                if (sf == 0) fl = fr = 1 << 30;
                else if (sf & 1) fl = k, fr = 1 << 30;
                else fl = 1 << 30, fr = k;
            }
            for (int i = a; i < b; ++i) {
                const int line = win < 0 ? i : i * 3 + win;  // reordered short lines
                (void)width;
                isLine[line] = true;
                kl[line] = fl, kr[line] = fr;
            }
        };
        auto maxPosOf = [&](int sfb) {
            if (mpeg1) return 7;
            // Group of the band by the right channel's band counts.
            int n = 0, k = 0;
            // Short counts include all three windows: 9 values are 3 bands.
            const int div = shortBlock ? 3 : 1;
            while (k < 4 && sfb >= n + d->sf.nrSfb[k] / div) n += d->sf.nrSfb[k++] / div;
            // The largest number a group's width can express is the illegal position: 7 for 3
            // bits.
            return k < 4 ? (1 << d->sf.slen[k]) - 1 : 1 << 30;
        };
        if (!shortBlock) {
            // Intensity starts above the right channel's last band with data; a lastLong of -1
            // makes it cover the whole spectrum.
            for (int sfb = bi[1].lastLong + 1; sfb < 22; ++sfb) {
                const int sf = d->sf.l[1][sfb < 21 ? sfb : 20];
                const int mp = sfb < 21 ? maxPosOf(sfb) : maxPosOf(20);
                setBand(sl[sfb], sl[sfb + 1], sf, mp, -1, 0);
            }
            isStart = sl[bi[1].lastLong + 1];
        } else {
            const int first = g.mixedBlock ? 3 : 0;
            int maxLast = -1;
            for (int win = 0; win < 3; ++win) {
                int sfb = bi[1].lastShort[win] + 1;
                if (sfb < first) sfb = first;
                if (bi[1].lastShort[win] + 1 > maxLast) maxLast = bi[1].lastShort[win] + 1;
                for (; sfb < 13; ++sfb) {
                    const int sf = d->sf.s[1][sfb < 12 ? sfb : 11][win];
                    setBand(ss[sfb], ss[sfb + 1], sf, maxPosOf(sfb < 12 ? sfb : 11), win, ss[sfb + 1] - ss[sfb]);
                }
            }
            if (maxLast < first) maxLast = first;
            isStart = ss[maxLast] * 3;
            // Mixed: a long part with data keeps intensity off below the short bands.
        }
        end = 576;
    }
    const bool ms = me & 2;
    // For plain M/S Dequantise already put the 1/sqrt(2) into the gain. With intensity on as well
    // that would scale the intensity bands too, so it is applied per line here.
    const bool msScaled = (me & 3) == 3;
    const int32_t invSqrt2 = 0x2D413CCD;  // 1/sqrt(2), Q30
    for (int i = 0; i < end; ++i) {
        if (i >= isStart && isLine[i]) {
            const int32_t v = l[i];
            l[i] = MulQ30(v, kl[i]);
            r[i] = MulQ30(v, kr[i]);
        } else if (ms) {
            // Both lines are copied before l[i] is overwritten, and in 64 bits because the sum can
            // exceed 32.
            const int64_t a = l[i], b = r[i];
            if (msScaled) {
                l[i] = Sat32(((a + b) * invSqrt2) >> 30);
                r[i] = Sat32(((a - b) * invSqrt2) >> 30);
            } else {
                l[i] = Sat32(a + b);
                r[i] = Sat32(a - b);
            }
        }
    }
    d->nonzero[0] = d->nonzero[1] = end;
}

// Writes the granule's subband samples time-major (32 per time slot) for the synthesis.
void Hybrid(MP3_DECODER* d, int gr, int ch)
{
    const Mp3Granule& g = d->side.gr[gr][ch];
    int32_t* x = d->lines[ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    const int nz = d->nonzero[ch];
    // Groups of eight subbands read lines past the data: they must be zero.
    for (int i = nz; i < 576; ++i) x[i] = 0;
    for (int i = 0; i < 576; ++i) {
        // In 32 bits over the whole granule, so that the loop vectorises.
        const int32_t v = x[i];
        x[i] = v > kSpecLimit ? kSpecLimit : v < -kSpecLimit ? -kSpecLimit : v;
    }
    int used = (nz + 17) / 18;
    if (used > 32) used = 32;
    int longBlocks = shortBlock ? (g.mixedBlock ? 2 : 0) : used;
    // Alias reduction between adjacent long subbands.
    const int aliasEnd = shortBlock ? (g.mixedBlock ? 1 : 0) : (used < 32 ? used : 31);
    for (int sb = 1; sb <= aliasEnd; ++sb) {
        for (int i = 0; i < 8; ++i) {
            // Lines pair up as mirror images around the boundary: at the first one 17 goes with
            // 18, and so on to 10 with 25.
            const int64_t lo = x[18 * sb - 1 - i], hi = x[18 * sb + i];
            // Clamped again: the butterflies can grow values by up to 1.37 times.
            x[18 * sb - 1 - i] = Clamp((lo * kT.cs[i] - hi * kT.ca[i]) >> 31, kSpecLimit);
            x[18 * sb + i] = Clamp((hi * kT.cs[i] + lo * kT.ca[i]) >> 31, kSpecLimit);
        }
    }
    if (!shortBlock && aliasEnd + 1 > used) used = aliasEnd + 1 > 32 ? 32 : aliasEnd + 1;
    if (shortBlock && g.mixedBlock && used < 2) used = 2;
    int32_t* out = d->hybrid[ch];
    int32_t* ov = d->overlap[ch];
    // Subbands filled in the previous granule still hold overlap that must be added out, even
    // where this granule has no lines.
    const int prev = d->prevBlocks[ch];
    const int blocks = used > prev ? used : prev;
    const Mp3ImdctLong8Fn long8 = Mp3SelectImdctLong8();
    const Mp3ImdctShort8Fn short8 = Mp3SelectImdctShort8();
    for (int sb = 0; sb < 32; ++sb) {
        int32_t* o = out + sb;
        int32_t* p = ov + sb;
        if (sb >= blocks) {
            for (int i = 0; i < 18; ++i) o[32 * i] = 0;
            continue;
        }
        const int32_t* in = x + sb * 18;
        if (!shortBlock && (sb & 7) == 0) {
            // Eight subbands at once; those past the data have zero lines and overlaps and
            // come out zero.
            long8(in, g.blockType, p, o);
            sb += 7;
            continue;
        }
        // Mixed blocks alone get here, as long blocks took the branch above. Their two low
        // subbands use window 0 although blockType is 2.
        if (sb < longBlocks) {
            Mp3ImdctLongC(in, 0, p, o, sb & 1);
            continue;
        }
        // In a mixed block subbands 2 to 7 go one at a time below, until sb is a multiple of 8
        // again.
        if ((sb & 7) == 0 && sb >= longBlocks) {
            short8(in, p, o);
            sb += 7;
            continue;
        }
        Mp3ImdctShortC(in, p, o, sb & 1);
    }
    d->prevBlocks[ch] = used;
}

struct WindowTable {
    alignas(32) double c[512];  // the window times 4: the synthesis runs at a quarter of the subband scale
    WindowTable()
    {
        for (int i = 0; i < 512; ++i) c[i] = 4.0 * kT.window[i];
    }
};
// Built on first use, not when the library loads.
const WindowTable& Window4()
{
    static const WindowTable t;
    return t;
}

// Turns the 18 time slots that Hybrid left for each channel into PCM, 32 samples per channel and
// slot.
void Synthesis(MP3_DECODER* d, int16_t* pcm, int nch)
{
    const Mp3WindowFn window = Mp3SelectWindow();
    const double* coef = Window4().c;
    const Mp3Dct32Fn dct = Mp3SelectDct32();
    const Mp3RingFn ring = Mp3SelectRing();
    int32_t x[2][32 * 24];
    for (int ch = 0; ch < nch; ++ch) dct(d->hybrid[ch], x[ch]);
    for (int t = 0; t < 18; ++t) {
        // The ring position steps back by 64 and wraps, so 0 is followed by 960. The channels
        // share it, which is why it is stored after both have used it.
        const int pos = (d->synthPos - 64) & 1023;
        for (int ch = 0; ch < nch; ++ch) {
            // Kept as doubles: each value enters eight window sums.
            ring(x[ch] + 32 * t, d->synth[ch], pos);
            window(d->synth[ch], pos, coef, pcm + t * 32 * nch + ch, nch, ch);
        }
        d->synthPos = pos;
    }
}

}  // namespace

// Decodes one frame and advances *data and *count. Returns 0 on success, -5 without a decoder, -6
// for unusable arguments or headers, -1 when bytes are missing or main data does not fit, -2 when
// earlier main data is lacking, -3 when a free-format size cannot be measured, and -8 or -9 for
// inconsistent granule data. The pcm buffer needs 1152 samples per channel for MPEG-1 and 576
// otherwise.
int Mp3FrameDecode(MP3_DECODER* d, const uint8_t** data, int* count, int16_t* pcm, int selfContained)
{
    if (!d) return -5;
    if (!data || !*data || !count || !pcm || *count < 4) return -6;
    const uint8_t* p = *data;
    if (*count < 6 && !(p[1] & 1)) return -6;
    const int hlen = Mp3ParseHeader(d, p);
    if (hlen < 0 || d->layer != 3) return -6;
    const int sideBytes = d->version == 0 ? (d->channels == 1 ? 17 : 32) : (d->channels == 1 ? 9 : 17);
    if (*count < hlen + sideBytes) return -1;
    const uint8_t* header = p;
    p += hlen;
    *count -= hlen;
    Mp3ParseSideInfo(d, p);
    p += sideBytes;
    *count -= sideBytes;
    *data = p;
    if (d->header.bitrateIndex == 0 || d->freeFormat) {
        if (!d->freeFormat) {
            const int n = Mp3SeekFreeFormat(p, header, *count);
            if (n < 0) return -3;
            d->freeFormat = 1;
            d->freeSlots = n;
            // With 381 main data bytes, 4 header and 32 side bytes at 44.1 kHz: 417 * 44100 * 8 /
            // 1152 = 127706 bit/s.
            d->bitrate = int((int64_t(n) + hlen + sideBytes) * d->sampleRate * 8 / (d->granules * d->granuleSamples));
        }
        d->slots = d->freeSlots + d->header.padding;
    }
    const uint8_t* main;
    d->mainDataBegin = d->side.mainDataBegin;
    // All remaining bytes count as this frame's main data and replace the reservoir, so a
    // reference to earlier frames is refused.
    if (selfContained) {
        d->slots = *count;
        if (d->mainDataBegin != 0 || *count <= 0 || *count > kMp3MainDataBytes) return -6;
        std::memcpy(d->mainData, p, size_t(*count));
        // Peek64 loads 8 bytes at once and may look beyond the last data byte, so mainData needs 8
        // bytes of room after its data.
        std::memset(d->mainData + *count, 0, 8);
        d->mainDataBytes = *count;
        main = d->mainData;
    } else {
        if (d->slots < 0 || d->slots > *count) return -1;
        const int slots = d->slots;
        if (d->mainDataBytes < d->mainDataBegin) {
            // Main data starts in bytes never received: keep this frame's for later frames.
            if (d->mainDataBytes + slots > kMp3MainDataBytes) d->mainDataBytes = 0;
            if (slots > kMp3MainDataBytes) return -1;
            std::memcpy(d->mainData + d->mainDataBytes, p, size_t(slots));
            d->mainDataBytes += slots;
            *data = p + slots;
            *count -= slots;
            // The frame is consumed without giving samples, but its bytes can serve the back
            // reference of the next one.
            return -2;
        }
        if (d->mainDataBegin + slots > kMp3MainDataBytes) {
            // Main data beyond the buffer: refused, and the reservoir is no longer trusted.
            d->mainDataBytes = 0;
            return -1;
        }
        // Moves the last mainDataBegin bytes to the front: with 600 stored and 200 wanted, bytes
        // 400 to 599 are kept. The ranges may overlap, hence memmove. After the copy below, bit 0
        // of the buffer is the first bit of this frame's main data.
        std::memmove(d->mainData, d->mainData + d->mainDataBytes - d->mainDataBegin, size_t(d->mainDataBegin));
        std::memcpy(d->mainData + d->mainDataBegin, p, size_t(slots));
        d->mainDataBytes = d->mainDataBegin + slots;
        std::memset(d->mainData + d->mainDataBytes, 0, 8);
        *data = p + slots;
        *count -= slots;
        main = d->mainData;
    }
    const int totalBits = d->mainDataBytes * 8;
    // Runs on through granules and channels, whose data follow one another without byte alignment.
    int bit = 0;
    const int nch = d->channels;
    for (int gr = 0; gr < d->granules; ++gr) {
        BandInfo bi[2];
        for (int ch = 0; ch < nch; ++ch) {
            const int p23 = d->side.gr[gr][ch].part23Length;
            d->part23[gr][ch] = p23;
            if (totalBits - bit < p23) return -8;
            const int start = bit;
            Mp3ParseScaleFactors(d, main, &bit, totalBits - bit, gr, ch);
            const int huff = p23 - (bit - start);
            // A negative rest means that the scale factors alone took more bits than the granule
            // declared.
            if (huff < 0) return -9;
            if (Mp3ParseHuffman(d, main, &bit, huff, gr, ch) < 0) return -9;
        }
        // All channels must be parsed and scaled before Stereo, which mixes them and needs the
        // right channel's last used bands.
        for (int ch = 0; ch < nch; ++ch) Dequantise(d, gr, ch, bi[ch]);
        Stereo(d, gr, bi);
        for (int ch = 0; ch < nch; ++ch) Hybrid(d, gr, ch);
        Synthesis(d, pcm + gr * 576 * nch, nch);
    }
    return 0;
}
