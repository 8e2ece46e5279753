/*
 * Turns a stream of packed ADPCM codes into 16-bit samples, keeping everything it adapts in one
 * G726State that open allocates and close frees. A format must be set before decoding, and the
 * first decode after that loads the reset values. For each code, DecodeCode forms the prediction,
 * rebuilds the difference from the step size and hands the results to Update, which adapts the
 * state for the next code, so codes have to arrive in order. Bits of a code split across bytes, or
 * across calls, wait in the state.
 */
#include "g726dec.h"
#include "G726Predict.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The predictor reads a, b as one run of eight and sr, dq as another.
struct G726State {
    int16_t a[2];   // pole predictor coefficients
    int16_t b[6];   // zero predictor coefficients
    int16_t sr[2];  // reconstructed signal, floating-point form
    int16_t dq[6];  // quantized differences, floating-point form
    int16_t dms, dml, ap, yu, td;
    int16_t pk[2];
    // Slow scale factor with six more fractional bits than yu: the reset pair is 544 and 544 * 64
    // = 34816.
    int32_t yl;
    int16_t width;
    int16_t options;
    int32_t started;
    int16_t need;     // bits the code being assembled still lacks
    int16_t pendingCount;
    int32_t pending;  // bits of that code already taken
};

// Inverse quantizer (log domain), scale factor multipliers (x32) and F function per rate.
const int16_t kDqln16[4] = {116, 365, 365, 116};
const int kWi16[4] = {-704, 14048, 14048, -704};
const int16_t kFi16[4] = {0x000, 0xE00, 0xE00, 0x000};
const int16_t kDqln24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int kWi24[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int16_t kFi24[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};
const int16_t kDqln32[16] = {-2048, 4, 135, 213, 273, 323, 373, 425,
                             425, 373, 323, 273, 213, 135, 4, -2048};
const int kWi32[16] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904,
                           35904, 11360, 6336, 3584, 2048, 1312, 576, -384};
const int16_t kFi32[16] = {0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00,
                           0xE00, 0x600, 0x200, 0x200, 0x200, 0, 0, 0};
const int16_t kDqln40[32] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429,
                             459, 488, 514, 539, 566, 566, 539, 514, 488, 459, 429,
                             395, 358, 318, 274, 224, 169, 104, 28, -66, -2048};
const int kWi40[32] = {448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008,
                           8960, 11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960,
                           7008, 5728, 4512, 3200, 1856, 1312, 1280, 1248, 768, 448, 448};
const int16_t kFi40[32] = {0, 0, 0, 0, 0, 0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                           0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600,
                           0x400, 0x200, 0x200, 0x200, 0x200, 0x200, 0, 0, 0, 0, 0};

// Number of significant bits of a non-negative value.
inline int BitLength(int v)
{
    return v > 0 ? 32 - __builtin_clz(unsigned(v)) : 0;
}

int StepSize(const G726State& s)
{
    // With ap at 256 or more the fast factor is used alone; below that the weight al runs from 0
    // to 63, in units of 1/64.
    if (s.ap >= 256) return s.yu;
    int y = s.yl >> 6;
    const int dif = s.yu - y;
    const int al = s.ap >> 2;
    // The negative branch adds 0x3F so that the shift rounds towards zero: with dif -1 and al 32,
    // (-32 + 63) >> 6 is 0, where a plain shift would give -1.
    if (dif > 0)
        y += (dif * al) >> 6;
    else if (dif < 0)
        y += (dif * al + 0x3F) >> 6;
    return y;
}

int Reconstruct(bool sign, int dqln, int y)
{
    // The sum is a base-2 logarithm with seven fractional bits. For dqln 425 and y 544 it is 561:
    // dex 4, dqt 177, and 22656 >> 10 gives 22. It stays at or below 566 + 5120 / 4 = 1846, so dex
    // never exceeds 14 and the shift count stays non-negative.
    const int dql = dqln + (y >> 2);
    // The result is sign and magnitude with the sign in bit 15, so a negative zero is -0x8000 and
    // keeps its sign for Update.
    if (dql < 0) return sign ? -0x8000 : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = (dqt << 7) >> (14 - dex);
    return sign ? dq - 0x8000 : dq;
}

// Floating-point form (4-bit exponent, 6-bit mantissa) of a magnitude, negative offset -0x400.
int16_t ToFloat(int mag, bool negative)
{
    // A magnitude of 22 has 5 bits, giving 320 + 44 = 364, or -660 when negative. Zero would come
    // out as 0 rather than 0x20, so Update treats it apart.
    const int exp = BitLength(mag);
    const int v = (exp << 6) + ((mag << 6) >> exp);
    return static_cast<int16_t>(negative ? v - 0x400 : v);
}

// The steps read pk, dq and td as the previous code left them, so the histories are shifted only
// after the coefficients have been adapted.
void Update(G726State& s, int y, int wi, int fi, int dq, int sr, int dqsez)
{
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;
    // Transition detection.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    // Turns the slow log factor into a linear threshold, of which three quarters are used. At the
    // reset yl of 34816, ylint is 1 and ylfrac 2, so thr1 is 68 and dqthr 51.
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    // Scale factor adaptation.
    int yu = y + ((wi - y) >> 5);
    if (yu < 544) yu = 544;
    if (yu > 5120) yu = 5120;
    s.yu = static_cast<int16_t>(yu);
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        s.a[0] = s.a[1] = 0;
        for (int16_t& b : s.b) b = 0;
    } else {
        const int pks1 = pk0 ^ s.pk[0];
        a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s.pk[1]) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        s.a[1] = static_cast<int16_t>(a2p);

        int a1 = s.a[0] - (s.a[0] >> 8);
        if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
        // The bound on a[0] depends on the new a2p, so a[1] has to be adapted first; together the
        // limits keep the pole filter stable. With a2p at 12288, a1 is held within 3072 either
        // way.
        const int a1ul = 15360 - a2p;
        if (a1 < -a1ul)
            a1 = -a1ul;
        else if (a1 > a1ul)
            a1 = a1ul;
        s.a[0] = static_cast<int16_t>(a1);

        const int leak = (s.width == 5 && !(s.options & 0x10)) ? 9 : 8;
        for (int i = 0; i < 6; ++i) {
            int b = s.b[i] - (s.b[i] >> leak);
            // The coefficient grows when the new difference and the stored one have equal signs. A
            // zero magnitude leaves just the leak.
            if (dq & 0x7FFF) b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
            s.b[i] = static_cast<int16_t>(b);
        }
    }

    for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
    // 0x20 and 0xFC20 are the forms of plus and minus zero; a dq of -0x8000 takes the second.
    s.dq[0] = mag == 0 ? static_cast<int16_t>(dq >= 0 ? 0x20 : 0xFC20) : ToFloat(mag, dq < 0);

    s.sr[1] = s.sr[0];
    if (sr == 0)
        s.sr[0] = 0x20;
    else if (sr > 0)
        s.sr[0] = ToFloat(sr, false);
    else if (sr > -32768)
        s.sr[0] = ToFloat(-sr, true);
    else
        s.sr[0] = static_cast<int16_t>(0xFC20);

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<int16_t>(pk0);

    // Tone detection.
    if (tr)
        s.td = 0;
    else
        s.td = a2p < -11776 ? 1 : 0;

    // Adaptation speed control.
    s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));
    // ap jumps to 256 on a transition, drifts towards 0x200 while the signal changes or the step
    // is small, and decays towards 0 when it is steady.
    if (tr)
        s.ap = 256;
    else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
        s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
    else
        s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
}

int16_t DecodeCode(G726State& s, int code, G726PredictFn predict)
{
    const int16_t *dqln, *fi;
    const int* wi;
    switch (s.width) {
    case 2: dqln = kDqln16; wi = kWi16; fi = kFi16; break;
    case 3: dqln = kDqln24; wi = kWi24; fi = kFi24; break;
    case 4: dqln = kDqln32; wi = kWi32; fi = kFi32; break;
    default: dqln = kDqln40; wi = kWi40; fi = kFi40; break;
    }
    int sezi, sei;
    predict(s.a, s.sr, &sezi, &sei);
    const int16_t sez = static_cast<int16_t>(sezi >> 1);
    const int16_t se = static_cast<int16_t>(sei >> 1);
    const int y = StepSize(s);
    const bool sign = (code >> (s.width - 1)) & 1;
    const int16_t dq = static_cast<int16_t>(Reconstruct(sign, dqln[code], y));
    const int16_t sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x3FFF) : se + dq);
    const int16_t dqsez = static_cast<int16_t>(sr + sez - se);
    Update(s, y, wi[code], fi[code], dq, sr, dqsez);
    // The reconstructed signal is 14-bit PCM that can overshoot its range on loud
    // input: saturate it, or the shift to 16 bits would flip the sample's sign.
    return static_cast<int16_t>(std::clamp<int>(sr, -8192, 8191) * 4);
}

void LoadResetValues(G726State& s)
{
    std::memset(s.sr, 0, sizeof s.sr);
    std::memset(s.a, 0, sizeof s.a);
    std::memset(s.b, 0, sizeof s.b);
    s.sr[0] = s.sr[1] = 32;
    for (int16_t& d : s.dq) d = 32;
    s.dms = s.dml = s.ap = s.td = 0;
    s.pk[0] = s.pk[1] = 0;
    s.yu = 544;
    s.yl = 34816;
}

}  // namespace

extern "C" {

const char* g726DecGetVersion() { return "187325"; }

int g726DecOpen(void** handle)
{
    auto* s = new (std::nothrow) G726State();
    if (handle) *handle = s;
    return s ? 0 : -2;
}

int g726DecSetFormat(void* handle, const int32_t* format)
{
    if (!handle || !format) return -2;
    if (format[0] < 2 || format[0] > 5) return -10;
    if ((format[1] & 0xF) > 1 || ((format[1] >> 4) & 0xF) > 1) return -11;
    // Starting over from a blank state also drops leftover bits and clears started, so the next
    // decode reloads the reset values.
    auto* s = static_cast<G726State*>(handle);
    *s = G726State();
    s->width = static_cast<int16_t>(format[0]);
    s->options = static_cast<int16_t>(format[1] & 0xFF);
    s->need = s->width;
    return 0;
}

int g726DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (!handle || !data || !out || !out->pPcm) return -2;
    if (length < 1) return -3;
    auto* s = static_cast<G726State*>(handle);
    if (s->width < 2) return -10;
    if (!s->started) {
        LoadResetValues(*s);
        s->started = 1;
    }
    const int w = s->width;
    const G726PredictFn predict = G726SelectPredict();
    const bool lsbFirst = (s->options & 0xF) == 1;
    auto* pcm = reinterpret_cast<int16_t*>(out->pPcm);
    const int capacity = out->nBufSize > 0 ? out->nBufSize / 2 : 0;
    int n = 0;
    int used = 0;
    for (; used < length; ++used) {
        // Counts the codes this byte would complete: with 3-bit codes and 2 bits pending, (2 + 8)
        // / 3 = 3. Stopping before the byte is touched lets the caller resume at nUsed without
        // losing bits.
        if (n + (s->pendingCount + 8) / w > capacity) break;
        int byte = data[used];
        int left = 8;
        while (left >= s->need) {
            int code;
            if (lsbFirst) {
                code = s->pending | ((byte & ((1 << s->need) - 1)) << s->pendingCount);
                byte >>= s->need;
            } else {
                code = (s->pending << s->need) | ((byte >> (left - s->need)) & ((1 << s->need) - 1));
            }
            left -= s->need;
            s->pending = 0;
            s->pendingCount = 0;
            s->need = static_cast<int16_t>(w);
            pcm[n++] = DecodeCode(*s, code, predict);
        }
        if (left > 0) {
            // Fewer bits remain than a code needs. They sit at the bottom of byte in both orders,
            // since the least-significant-first path has shifted the used ones out.
            const int bits = byte & ((1 << left) - 1);
            if (lsbFirst)
                s->pending |= bits << s->pendingCount;
            else
                s->pending = (s->pending << left) | bits;
            s->pendingCount = static_cast<int16_t>(s->pendingCount + left);
            s->need = static_cast<int16_t>(s->need - left);
        }
    }
    out->nPcmBytes = 2 * n;
    out->nUsed = used;
    return 0;
}

int g726DecClose(void** handle)
{
    if (!handle || !*handle) return -2;
    delete static_cast<G726State*>(*handle);
    *handle = nullptr;
    return 0;
}

}  // extern "C"
