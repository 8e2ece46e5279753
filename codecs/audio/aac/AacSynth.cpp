// Inverse transform, windowing and overlap-add of one channel into 16-bit PCM. The
// transform leaves 4 fraction bits and the Q31 window product one more: the overlap and
// the windowed block carry 3.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Turns one channel's spectral coefficients into 1024 samples and keeps the second half of the
// windowed block in w->overlap[outCh] for the next call. Synthesise picks the window tables from
// the previous and current shapes. A kOnlyLong block then goes through the routine SelectSynthLong
// chose for this CPU, which reads the transform output directly. Other sequences build the whole
// 2048-point block on the stack first. Overlap and prevShape carry over between calls, so the
// blocks of an output channel must come in stream order, once each.
#define AAC_SYNTH_X86 1
#endif

namespace aac {

namespace {

int16_t Pcm(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

void SynthLongC(const int32_t* x, int32_t* ov, const int32_t* prev, const int32_t* cur, int16_t* pcm, int stride, int ch)
{
    int16_t* out = pcm + ch;
    // Adding 4 before the shift by 3 rounds to nearest: a sum of 12, or 1.5, gives 2 and 11 gives
    // 1. Both output loops must finish before the loops below overwrite ov.
    for (int n = 0; n < 512; ++n) out[n * stride] = Pcm((ov[n] + MulHi(x[512 + n], prev[n]) + 4) >> 3);
    for (int n = 512; n < 1024; ++n) out[n * stride] = Pcm((ov[n] + MulHi(-x[1535 - n], prev[n]) + 4) >> 3);
    for (int n = 0; n < 512; ++n) ov[n] = MulHi(-x[511 - n], cur[1023 - n]);
    for (int n = 512; n < 1024; ++n) ov[n] = MulHi(-x[n - 512], cur[1023 - n]);
}

#ifdef AAC_SYNTH_X86
__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Takes the lowest address of the group and returns p[7] down to p[0], so callers pass the
// mirrored index less 7.
__attribute__((target("avx2"))) inline __m256i Reversed8(const int32_t* p, __m256i rev)
{
    return _mm256_permutevar8x32_epi32(Load8(p), rev);
}

// Eight lanes of the upper 32 bits of 32 x 32-bit products.
__attribute__((target("avx2"))) inline __m256i MulHi8(__m256i a, __m256i b)
{
    // The multiply reads only the even lanes, and the shift moves their upper halves into even
    // positions. The odd products already have theirs in odd positions, which the blend mask 0xAA
    // selects.
    const __m256i ev = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 32);
    const __m256i od = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(ev, od, 0xAA);
}

__attribute__((target("avx2"))) void SynthLongAvx2(const int32_t* x, int32_t* ov, const int32_t* prev, const int32_t* cur, int16_t* pcm, int stride, int ch)
{
    // Only mono and interleaved stereo have a packed store below; wider strides take the plain
    // loop. Stride 1 ignores ch when storing, so it relies on ch being 0.
    if (stride > 2) {
        SynthLongC(x, ov, prev, cur, pcm, stride, ch);
        return;
    }
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i zero = _mm256_setzero_si256(), four = _mm256_set1_epi32(4);
    for (int n = 0; n < 1024; n += 16) {
        __m256i v[2];
        for (int h = 0; h < 2; ++h) {
            const int k = n + 8 * h;
            // 512 is a multiple of 8, so a vector never straddles the change of symmetry. At k =
            // 512 the reversed load covers x[1016..1023], giving -x[1023] first as in the plain
            // loop.
            const __m256i xs = k < 512 ? Load8(x + 512 + k) : _mm256_sub_epi32(zero, Reversed8(x + 1528 - k, rev));
            v[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(Load8(ov + k), MulHi8(xs, Load8(prev + k))), four), 3);
        }
        // Saturating pack: lanes 0-3 of each half, then 4-7.
        const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v[0]), _mm256_extracti128_si256(v[0], 1));
        const __m128i q = _mm_packs_epi32(_mm256_castsi256_si128(v[1]), _mm256_extracti128_si256(v[1], 1));
        if (stride == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + n), p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + n + 8), q);
        } else {
            // Into every other word of the frame's 32 for these 16 samples, keeping the other channel's.
            const __m256i s = _mm256_set_m128i(q, p);
            const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s));
            const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s, 1));
            __m256i* d0 = reinterpret_cast<__m256i*>(pcm + 2 * n);
            __m256i* d1 = reinterpret_cast<__m256i*>(pcm + 2 * n + 16);
            // Each sample sits in the low word of a 32-bit lane; channel 1 shifts it to the high
            // word. The store rewrites both channels' words, so two channels of one frame must not
            // be stored concurrently.
            if (ch) {
                _mm256_storeu_si256(d0, _mm256_blend_epi16(_mm256_loadu_si256(d0), _mm256_slli_epi32(lo, 16), 0xAA));
                _mm256_storeu_si256(d1, _mm256_blend_epi16(_mm256_loadu_si256(d1), _mm256_slli_epi32(hi, 16), 0xAA));
            } else {
                _mm256_storeu_si256(d0, _mm256_blend_epi16(_mm256_loadu_si256(d0), lo, 0x55));
                _mm256_storeu_si256(d1, _mm256_blend_epi16(_mm256_loadu_si256(d1), hi, 0x55));
            }
        }
    }
    // Runs after all output is written, since ov is replaced here. Both mirrored reads end at the
    // last vector: n = 1016 takes the window from cur[0..7].
    for (int n = 0; n < 1024; n += 8) {
        const __m256i xs = n < 512 ? Reversed8(x + 504 - n, rev) : Load8(x + n - 512);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ov + n), MulHi8(_mm256_sub_epi32(zero, xs), Reversed8(cur + 1016 - n, rev)));
    }
}
#endif

}  // namespace

SynthLongFn SynthLongPlainForm() { return SynthLongC; }

// Null when the build is not x86 or the CPU lacks AVX2, so callers must test the result. The
// target attribute compiles the instructions whatever the build flags, which makes this run-time
// check necessary.
SynthLongFn SynthLongAvx2Form()
{
#ifdef AAC_SYNTH_X86
    if (__builtin_cpu_supports("avx2")) return SynthLongAvx2;
#endif
    return nullptr;
}

SynthLongFn SelectSynthLong()
{
    // The CPU is queried on the first call only; later calls return the stored pointer.
    static const SynthLongFn fn = [] {
        const SynthLongFn simd = SynthLongAvx2Form();
        return simd ? simd : SynthLongC;
    }();
    return fn;
}

// chIndex selects the coefficients, while outCh selects the overlap, the previous shape and the
// position in the interleaved frame. The coefficients are transformed in place and are no longer a
// spectrum afterwards.
void Synthesise(AAC_WORK* w, int chIndex, int outCh, int16_t* pcm, int stride)
{
    ChannelData& ch = w->ch[chIndex];
    const IcsInfo& ics = ch.ics;
    const DerivedTables& t = Derived();
    // The rising half uses the previous block's shape and the falling half the current one,
    // because the two overlapping slopes must mirror each other for the aliasing to cancel.
    const int prev = w->prevShape[outCh], cur = ics.windowShape;
    const int32_t* longPrev = prev ? t.kbdLong : t.sineLong;
    const int32_t* longCur = cur ? t.kbdLong : t.sineLong;
    const int32_t* shortPrev = prev ? t.kbdShort : t.sineShort;
    const int32_t* shortCur = cur ? t.kbdShort : t.sineShort;
    int32_t* x = ch.coef;
    const int seq = ics.windowSequence;
    int32_t* ov = w->overlap[outCh];
    if (seq == kOnlyLong) {
        // One pass: the IMDCT's symmetries read straight from the DCT-IV output.
        InverseDct4(x, 1024, ch.guard);
        SelectSynthLong()(x, ov, longPrev, longCur, pcm, stride, outCh);
        w->prevShape[outCh] = cur;
        return;
    }
    int32_t buf[2048];
    if (seq == kEightShort) {
        // Short windows are added into buf, and they reach only 448..1599; the samples on either
        // side must already be zero.
        std::memset(buf, 0, sizeof buf);
        for (int win = 0; win < 8; ++win) {
            int32_t* c = x + 128 * win;
            InverseDct4(c, 128, ch.guard);
            int32_t y[256];
            // IMDCT from the DCT-IV: n0 = 64 + 1/2.
            for (int n = 0; n < 64; ++n) y[n] = c[n + 64];
            for (int n = 64; n < 192; ++n) y[n] = -c[191 - n];
            for (int n = 192; n < 256; ++n) y[n] = -c[n - 192];
            // Only the first short window overlaps the previous block; the other seven rise
            // against a window of this block.
            const int32_t* rise = win == 0 ? shortPrev : shortCur;
            // Each 256-point window starts 128 after the last: window 0 covers 448..703 and window
            // 7 covers 1344..1599.
            int32_t* o = buf + 448 + 128 * win;
            for (int n = 0; n < 128; ++n) o[n] += MulHi(y[n], rise[n]);
            for (int n = 0; n < 128; ++n) o[128 + n] += MulHi(y[128 + n], shortCur[127 - n]);
        }
    } else {
        InverseDct4(x, 1024, ch.guard);
        for (int n = 0; n < 512; ++n) buf[n] = x[n + 512];
        for (int n = 512; n < 1536; ++n) buf[n] = -x[1535 - n];
        for (int n = 1536; n < 2048; ++n) buf[n] = -x[n - 1536];
        if (seq == kLongStop) {
            // The rising half is 448 zeros, a 128-point slope and 448 flat samples. The slope at
            // 448..575 meets the last fall of an eight-short block, which lay at 1472..1599 and
            // was stored as ov[448..575].
            for (int n = 0; n < 448; ++n) buf[n] = 0;
            for (int n = 0; n < 128; ++n) buf[448 + n] = MulHi(buf[448 + n], shortPrev[n]);
            for (int n = 576; n < 1024; ++n) buf[n] >>= 1;  // window 1: the same fraction bits
        } else {
            for (int n = 0; n < 1024; ++n) buf[n] = MulHi(buf[n], longPrev[n]);
        }
        if (seq == kLongStart) {
            // Mirror image of the stop window's rise: flat to 1471, a short slope to 1599, then
            // zeros, ready for a following eight-short block.
            for (int n = 1024; n < 1472; ++n) buf[n] >>= 1;
            for (int n = 0; n < 128; ++n) buf[1472 + n] = MulHi(buf[1472 + n], shortCur[127 - n]);
            for (int n = 1600; n < 2048; ++n) buf[n] = 0;
        } else {
            for (int n = 0; n < 1024; ++n) buf[1024 + n] = MulHi(buf[1024 + n], longCur[1023 - n]);
        }
    }
    for (int n = 0; n < 1024; ++n) {
        // Two short windows overlap in each of ov and buf: the sum may reach 2^31.
        const int64_t v = (int64_t(ov[n]) + buf[n] + 4) >> 3;
        pcm[n * stride + outCh] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        ov[n] = buf[1024 + n];
    }
    w->prevShape[outCh] = cur;
}

}  // namespace aac
