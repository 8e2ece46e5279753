// Synthesis window kernels: the plain form and an AVX2 twin chosen at run time.
#include "Mp3Window.h"
#include "Mp3Simd.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MP3_WINDOW_X86 1
#endif

namespace {

int16_t Round26(int64_t a)
{
    int64_t o = (a + (int64_t(1) << 25)) >> 26;
    if (o > 32767) o = 32767;
    if (o < -32768) o = -32768;
    return int16_t(o);
}

#ifdef MP3_WINDOW_X86
__attribute__((target("avx2,fma"))) void WindowAvx2(const double* ring, int pos, const double* win, int16_t* pcm, int stride, int ch)
{
    __m256d acc[8];
    for (int k = 0; k < 8; ++k) acc[k] = _mm256_setzero_pd();
    for (int i = 0; i < 8; ++i) {
        // Runs of 32 never cross a slot, so only the slots' starts wrap.
        const double* v0 = ring + ((pos + 128 * i) & 1023);
        const double* v1 = ring + ((pos + 128 * i + 96) & 1023);
        const double* d0 = win + 64 * i;
        const double* d1 = d0 + 32;
        for (int k = 0; k < 8; ++k) {
            acc[k] = _mm256_fmadd_pd(_mm256_loadu_pd(v0 + 4 * k), _mm256_loadu_pd(d0 + 4 * k), acc[k]);
            acc[k] = _mm256_fmadd_pd(_mm256_loadu_pd(v1 + 4 * k), _mm256_loadu_pd(d1 + 4 * k), acc[k]);
        }
    }
    // floor((a + 2^25) / 2^26), clamped: exact, as every step is on integers or powers of two.
    const __m256d half = _mm256_set1_pd(33554432.0), scale = _mm256_set1_pd(1.0 / 67108864.0);
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    alignas(16) int16_t out[32];
    for (int k = 0; k < 8; k += 2) {
        __m256d a = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(acc[k], half), scale));
        __m256d b = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(acc[k + 1], half), scale));
        a = _mm256_min_pd(_mm256_max_pd(a, lo), hi);
        b = _mm256_min_pd(_mm256_max_pd(b, lo), hi);
        const __m128i p = _mm_packs_epi32(_mm256_cvttpd_epi32(a), _mm256_cvttpd_epi32(b));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 4 * k), p);
    }
    if (stride == 1) {
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 8 * k), _mm_load_si128(reinterpret_cast<const __m128i*>(out + 8 * k)));
    } else if (stride == 2) {
        // Into every other 16-bit word of the slot's 64, keeping the other channel's.
        for (int k = 0; k < 4; ++k) {
            __m256i s = _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(out + 8 * k)));
            __m256i* q = reinterpret_cast<__m256i*>(pcm - ch + 16 * k);
            const __m256i old = _mm256_loadu_si256(q);
            s = ch ? _mm256_blend_epi16(old, _mm256_slli_epi32(s, 16), 0xAA) : _mm256_blend_epi16(old, s, 0x55);
            _mm256_storeu_si256(q, s);
        }
    } else {
        for (int j = 0; j < 32; ++j) pcm[j * stride] = out[j];
    }
}

__attribute__((target("avx2"))) void RingAvx2(const int32_t* X, double* ring, int pos)
{
    double* w = ring + pos;
    __m256d d[8];
    for (int k = 0; k < 8; ++k) d[k] = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X + 4 * k)));
    const __m256d neg = _mm256_set1_pd(-0.0);
    for (int k = 0; k < 4; ++k) _mm256_storeu_pd(w + 4 * k, d[k + 4]);
    // w[16 + n] = -X[32 - n], n = 0..31 (X[32] = 0): the runs of four reversed, shifted by one.
    for (int q = 0; q < 8; ++q) {
        // Elements X[29 - 4q .. 32 - 4q] reversed.
        const __m256d hi = q == 0 ? _mm256_setzero_pd() : d[8 - q];
        const __m256d lo = d[7 - q];
        // (X[32-4q], X[31-4q], X[30-4q], X[29-4q]) = (hi[0], lo[3], lo[2], lo[1]).
        const __m256d v = _mm256_blend_pd(_mm256_permute4x64_pd(lo, 0x6C), hi, 0x1);
        _mm256_storeu_pd(w + 16 + 4 * q, _mm256_xor_pd(v, neg));
    }
    for (int k = 0; k < 4; ++k) _mm256_storeu_pd(w + 48 + 4 * k, _mm256_xor_pd(d[k], neg));
}
#endif

}  // namespace

void Mp3RingC(const int32_t* X, double* ring, int pos)
{
    double* w = ring + pos;
    for (int i = 0; i < 16; ++i) w[i] = X[i + 16];
    w[16] = 0;
    for (int i = 17; i < 48; ++i) w[i] = -X[48 - i];
    for (int i = 48; i < 64; ++i) w[i] = -X[i - 48];
}

Mp3RingFn Mp3RingAvx2()
{
#ifdef MP3_WINDOW_X86
    if (__builtin_cpu_supports("avx2")) return RingAvx2;
#endif
    return nullptr;
}

Mp3RingFn Mp3SelectRing() { return Mp3ChooseKernel<Mp3RingAvx2, Mp3RingC>(); }

void Mp3WindowC(const double* ring, int pos, const double* win, int16_t* pcm, int stride, int ch)
{
    (void)ch;
    // Sixteen products per output, two outputs per vector step on plain x86-64.
    double acc[32] = {};
    for (int i = 0; i < 8; ++i) {
        // Runs of 32 never cross a slot, so only the slots' starts wrap.
        const double* v0 = ring + ((pos + 128 * i) & 1023);
        const double* v1 = ring + ((pos + 128 * i + 96) & 1023);
        const double* d0 = win + 64 * i;
        const double* d1 = d0 + 32;
        for (int j = 0; j < 32; ++j) acc[j] += v0[j] * d0[j] + v1[j] * d1[j];
    }
    for (int j = 0; j < 32; ++j) pcm[j * stride] = Round26(int64_t(acc[j]));
}

Mp3WindowFn Mp3WindowAvx2()
{
#ifdef MP3_WINDOW_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return WindowAvx2;
#endif
    return nullptr;
}

Mp3WindowFn Mp3SelectWindow() { return Mp3ChooseKernel<Mp3WindowAvx2, Mp3WindowC>(); }
