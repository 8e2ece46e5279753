// DCT-IV through a complex FFT of a quarter of the window length: pre-twiddle into
// bit-reversed order, a radix-8 (512 points) or radix-4 (64 points) first pass, radix-4
// passes, post-twiddle. Values may grow 16-fold inside the FFT, which the 4 guard bits
// allow; inputs with more guard bits are scaled up for precision and back at the end.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AAC_FFT_X86 1
#endif

namespace aac {

namespace {

struct Cpx {
    int32_t re, im;
};

constexpr int32_t kSqrtHalf = 0x5A82799A;  // Q31

inline Cpx MulTw(Cpx a, const int32_t* w, int shift)
{
    const int64_t r = int64_t(a.re) * w[0] - int64_t(a.im) * w[1];
    const int64_t i = int64_t(a.re) * w[1] + int64_t(a.im) * w[0];
    return {int32_t(r >> shift), int32_t(i >> shift)};
}

inline int32_t MulC(int32_t v) { return int32_t((int64_t(v) * kSqrtHalf) >> 31); }

// 8-point DFTs of consecutive groups in bit-reversed order, output scaled by 1/4.
void Radix8First(Cpx* z, int m)
{
    for (int s = 0; s < m; s += 8) {
        Cpx* v = z + s;
        // Two-point stages.
        Cpx u[8];
        for (int p = 0; p < 8; p += 2) {
            u[p] = {v[p].re + v[p + 1].re, v[p].im + v[p + 1].im};
            u[p + 1] = {v[p].re - v[p + 1].re, v[p].im - v[p + 1].im};
        }
        // Four-point: the odd halves turn by -i.
        Cpx q[8];
        for (int p = 0; p < 8; p += 4) {
            q[p] = {u[p].re + u[p + 2].re, u[p].im + u[p + 2].im};
            q[p + 2] = {u[p].re - u[p + 2].re, u[p].im - u[p + 2].im};
            q[p + 1] = {u[p + 1].re + u[p + 3].im, u[p + 1].im - u[p + 3].re};
            q[p + 3] = {u[p + 1].re - u[p + 3].im, u[p + 1].im + u[p + 3].re};
        }
        // Eight-point: turns 1, (1-i)/sqrt2, -i, -(1+i)/sqrt2 on the upper half.
        const Cpx t4 = q[4];
        const Cpx t5 = {MulC(q[5].re + q[5].im), MulC(q[5].im - q[5].re)};
        const Cpx t6 = {q[6].im, -q[6].re};
        const Cpx t7 = {MulC(q[7].im - q[7].re), -MulC(q[7].re + q[7].im)};
        const Cpx t[4] = {t4, t5, t6, t7};
        for (int p = 0; p < 4; ++p) {
            v[p] = {(q[p].re + t[p].re) >> 2, (q[p].im + t[p].im) >> 2};
            v[p + 4] = {(q[p].re - t[p].re) >> 2, (q[p].im - t[p].im) >> 2};
        }
    }
}

// Combines four DFTs of L points into one of 4L, inputs scaled by 2^-shift.
void Radix4PassC(int32_t* zi, int m, int len, int shift, const int32_t (*twAll)[2])
{
    Cpx* z = reinterpret_cast<Cpx*>(zi);
    const int32_t (*tw)[2] = twAll + TwPassStart(len);
    for (int s = 0; s < m; s += 4 * len) {
        Cpx* p0 = z + s;
        Cpx* p1 = p0 + len;
        Cpx* p2 = p1 + len;
        Cpx* p3 = p2 + len;
        for (int k = 0; k < len; ++k) {
            // Sub-blocks hold residues 0, 2, 1, 3 of the bit-reversed order.
            const Cpx a = {p0[k].re >> shift, p0[k].im >> shift};
            const Cpx b = MulTw(p2[k], tw[3 * k], 31 + shift);
            const Cpx c = MulTw(p1[k], tw[3 * k + 1], 31 + shift);
            const Cpx d = MulTw(p3[k], tw[3 * k + 2], 31 + shift);
            const Cpx t0 = {a.re + c.re, a.im + c.im}, t1 = {a.re - c.re, a.im - c.im};
            const Cpx t2 = {b.re + d.re, b.im + d.im}, t3 = {b.re - d.re, b.im - d.im};
            p0[k] = {t0.re + t2.re, t0.im + t2.im};
            p2[k] = {t0.re - t2.re, t0.im - t2.im};
            p1[k] = {t1.re + t3.im, t1.im - t3.re};
            p3[k] = {t1.re - t3.im, t1.im + t3.re};
        }
    }
}

#ifdef AAC_FFT_X86
// Four complex values (re, im in each 64-bit lane) times four twiddles (wr in the low,
// wi in the high half of each lane), each part shifted right by 31 + shift (31 or 32).
__attribute__((target("avx2"))) inline __m256i MulTw4(__m256i a, __m256i w, int shift)
{
    const __m256i aIm = _mm256_srli_epi64(a, 32), wIm = _mm256_srli_epi64(w, 32);
    const __m256i re = _mm256_sub_epi64(_mm256_mul_epi32(a, w), _mm256_mul_epi32(aIm, wIm));
    const __m256i im = _mm256_add_epi64(_mm256_mul_epi32(a, wIm), _mm256_mul_epi32(aIm, w));
    const int sh = 31 + shift;
    // The low 32 bits of a logical shift by at most 32 equal those of the arithmetic one.
    return _mm256_blend_epi32(_mm256_srl_epi64(re, _mm_cvtsi32_si128(sh)), _mm256_sll_epi64(im, _mm_cvtsi32_si128(32 - sh)), 0xAA);
}

__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* q) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)); }

// Four k at a time; equal to the plain form. len is a multiple of 4.
__attribute__((target("avx2"))) void Radix4PassAvx2(int32_t* zi, int m, int len, int shift, const int32_t (*twAll)[2])
{
    const int64_t* tw = reinterpret_cast<const int64_t*>(twAll + TwPassStart(len));
    const __m256i idx = _mm256_setr_epi64x(0, 3, 6, 9);
    const __m256i turn = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    const __m128i sh = _mm_cvtsi32_si128(shift);
    for (int s = 0; s < m; s += 4 * len) {
        int32_t* p0 = zi + 2 * s;
        int32_t* p1 = p0 + 2 * len;
        int32_t* p2 = p1 + 2 * len;
        int32_t* p3 = p2 + 2 * len;
        for (int k = 0; k < len; k += 4) {
            const long long* t = reinterpret_cast<const long long*>(tw + 3 * k);
            const __m256i w0 = _mm256_i64gather_epi64(t, idx, 8);
            const __m256i w1 = _mm256_i64gather_epi64(t + 1, idx, 8);
            const __m256i w2 = _mm256_i64gather_epi64(t + 2, idx, 8);
            const __m256i a = _mm256_sra_epi32(Load8(p0 + 2 * k), sh);
            const __m256i b = MulTw4(Load8(p2 + 2 * k), w0, shift);
            const __m256i c = MulTw4(Load8(p1 + 2 * k), w1, shift);
            const __m256i d = MulTw4(Load8(p3 + 2 * k), w2, shift);
            const __m256i t0 = _mm256_add_epi32(a, c), t1 = _mm256_sub_epi32(a, c);
            const __m256i t2 = _mm256_add_epi32(b, d), t3 = _mm256_sub_epi32(b, d);
            // (t3.im, -t3.re): the parts swapped, the second negated.
            const __m256i r3 = _mm256_sign_epi32(_mm256_shuffle_epi32(t3, 0xB1), turn);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p0 + 2 * k), _mm256_add_epi32(t0, t2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p2 + 2 * k), _mm256_sub_epi32(t0, t2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p1 + 2 * k), _mm256_add_epi32(t1, r3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p3 + 2 * k), _mm256_sub_epi32(t1, r3));
        }
    }
}
#endif

// 4-point DFTs of consecutive groups, inputs scaled by 1/2.
void Radix4First(Cpx* z, int m)
{
    for (int s = 0; s < m; s += 4) {
        Cpx* v = z + s;
        const Cpx a = {v[0].re >> 1, v[0].im >> 1}, c = {v[1].re >> 1, v[1].im >> 1};
        const Cpx b = {v[2].re >> 1, v[2].im >> 1}, d = {v[3].re >> 1, v[3].im >> 1};
        const Cpx t0 = {a.re + c.re, a.im + c.im}, t1 = {a.re - c.re, a.im - c.im};
        const Cpx t2 = {b.re + d.re, b.im + d.im}, t3 = {b.re - d.re, b.im - d.im};
        v[0] = {t0.re + t2.re, t0.im + t2.im};
        v[2] = {t0.re - t2.re, t0.im - t2.im};
        v[1] = {t1.re + t3.im, t1.im - t3.re};
        v[3] = {t1.re - t3.im, t1.im + t3.re};
    }
}

inline int32_t Sat30(int64_t v)
{
    const int64_t hi = (int64_t(1) << 30) - 1, lo = -(int64_t(1) << 30);
    return int32_t(v > hi ? hi : v < lo ? lo : v);
}

}  // namespace

Radix4PassFn Radix4PassAvx2Form()
{
#ifdef AAC_FFT_X86
    if (__builtin_cpu_supports("avx2")) return Radix4PassAvx2;
#endif
    return nullptr;
}

Radix4PassFn Radix4PassPlainForm() { return Radix4PassC; }

Radix4PassFn SelectRadix4Pass()
{
    static const Radix4PassFn fn = [] {
        const Radix4PassFn simd = Radix4PassAvx2Form();
        return simd ? simd : Radix4PassC;
    }();
    return fn;
}

void InverseDct4(int32_t* x, int n, int guard)
{
    if (guard >= 31) return;  // all zero
    const DerivedTables& t = Derived();
    const int m = n / 2;
    const bool isLong = n == 1024;
    const int32_t (*pre)[2] = isLong ? t.preLong : t.preShort;
    const int32_t (*post)[2] = isLong ? t.postLong : t.postShort;
    const uint16_t* rev = isLong ? t.bitRev512 : t.bitRev64;
    // Scale so that the input has exactly 4 guard bits; the pre-twiddle halves it.
    const int up = guard - 4;
    const int preShift = 32 - up;
    Cpx z[512];
    for (int k = 0; k < m; ++k) z[rev[k]] = MulTw({x[2 * k], x[n - 1 - 2 * k]}, pre[k], preShift);
    const Radix4PassFn pass = SelectRadix4Pass();
    int32_t* zi = reinterpret_cast<int32_t*>(z);
    if (isLong) {
        Radix8First(z, m);
        pass(zi, m, 8, 1, t.twPass);
        pass(zi, m, 32, 1, t.twPass);
        pass(zi, m, 128, 1, t.twPass);
    } else {
        Radix4First(z, m);
        pass(zi, m, 4, 1, t.twPass);
        pass(zi, m, 16, 0, t.twPass);
    }
    // The FFT grew by 16 and the pre-twiddle halved: 1 / (2n) overall takes 2^-(36 + up).
    const int postShift = 36 + up;
    const int64_t half = int64_t(1) << (postShift - 1);
    if (up >= 0) {
        // The input had room: the output is at most half its largest value.
        for (int k = 0; k < m; ++k) {
            const int64_t re = int64_t(z[k].re) * post[k][0] - int64_t(z[k].im) * post[k][1];
            const int64_t im = int64_t(z[k].re) * post[k][1] + int64_t(z[k].im) * post[k][0];
            x[2 * k] = int32_t((re + half) >> postShift);
            x[n - 1 - 2 * k] = -int32_t((im + half) >> postShift);
        }
        return;
    }
    for (int k = 0; k < m; ++k) {
        const int64_t re = int64_t(z[k].re) * post[k][0] - int64_t(z[k].im) * post[k][1];
        const int64_t im = int64_t(z[k].re) * post[k][1] + int64_t(z[k].im) * post[k][0];
        x[2 * k] = Sat30((re + half) >> postShift);
        x[n - 1 - 2 * k] = Sat30(-((im + half) >> postShift));
    }
}

}  // namespace aac
