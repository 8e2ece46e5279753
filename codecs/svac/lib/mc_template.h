// Portable motion-compensation kernels as templates over the sample type and clip bound;
// lib/mc.cpp instantiates them for 8-bit samples, lib/mc_10bits.cpp for 10-bit samples
// held in 16 bits. Strides count bytes at every depth.
//
// Luma kernels form one 8x8 block at a quarter-sample position from three filters:
//   H  (half)          offsets -1..+2  taps -1, 5, 5, -1           gain 8
//   Q1 (quarter)       offsets -2..+2  taps -1, -2, 96, 42, -7     gain 128
//   Q3 (three-quarter) offsets -1..+3  taps -7, 42, 96, -2, -1     gain 128
// Two-pass kernels keep the exact first-pass sums of rows -2..+10 and filter them down;
// nothing is rounded between the passes. The diagonal kernel mixes the unrounded
// centre value with 64 times the nearest integer sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svacmc {

enum Filter { kNone = 0, kH = 1, kQ1 = 2, kQ3 = 3 };

template <typename T>
inline const T* row_in(const uint8_t* base, int32_t stride, int y)
{
    return reinterpret_cast<const T*>(base + static_cast<ptrdiff_t>(stride) * y);
}

template <typename T>
inline T* row_out(uint8_t* base, int32_t stride, int y)
{
    return reinterpret_cast<T*>(base + static_cast<ptrdiff_t>(stride) * y);
}

// The filter of kind F applied at position 0 of a, samples at a[step * k].
template <int F, typename V>
inline int32_t apply(const V* a, ptrdiff_t step)
{
    if constexpr (F == kH) {
        return 5 * (int32_t(a[0]) + int32_t(a[step])) - int32_t(a[-step]) - int32_t(a[2 * step]);
    } else if constexpr (F == kQ1) {
        return -int32_t(a[-2 * step]) - 2 * int32_t(a[-step]) + 96 * int32_t(a[0]) +
               42 * int32_t(a[step]) - 7 * int32_t(a[2 * step]);
    } else {
        return -7 * int32_t(a[-step]) + 42 * int32_t(a[0]) + 96 * int32_t(a[step]) -
               2 * int32_t(a[2 * step]) - int32_t(a[3 * step]);
    }
}

template <int F>
constexpr int gain_shift()
{
    return F == kH ? 3 : 7;
}

template <int Max>
inline int32_t clip(int32_t v)
{
    v = v < 0 ? 0 : v;
    return v > Max ? Max : v;
}

template <typename T, bool Avg>
inline void store(T* d, int32_t p)
{
    if constexpr (Avg)
        *d = static_cast<T>((int32_t(*d) + p + 1) >> 1);
    else
        *d = static_cast<T>(p);
}

// First offset and tap count of each filter.
template <int F>
constexpr int first_tap()
{
    return F == kQ1 ? -2 : -1;
}

template <int F>
constexpr int tap_count()
{
    return F == kH ? 4 : 5;
}

// One-pass kernel: FH across or FV down (exactly one of them is not kNone). The vertical
// form widens the rows its filter reads into a local array first, which lets the compiler
// form eight outputs at once.
template <typename T, int Max, int FH, int FV, bool Avg>
void luma_1d(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride)
{
    constexpr int F = FH != kNone ? FH : FV;
    constexpr int shift = gain_shift<F>();
    if constexpr (FH != kNone) {
        for (int r = 0; r < 8; ++r) {
            const T* __restrict s = row_in<T>(src, src_stride, r);
            T* __restrict d = row_out<T>(dst, dst_stride, r);
            // The row is formed in a local array first, so no store into the destination
            // is taken to alias the source.
            int32_t p[8];
            for (int c = 0; c < 8; ++c)
                p[c] = clip<Max>((apply<F>(s + c, 1) + (1 << (shift - 1))) >> shift);
            for (int c = 0; c < 8; ++c)
                store<T, Avg>(d + c, p[c]);
        }
    } else {
        constexpr int first = first_tap<F>();
        constexpr int span = 8 + tap_count<F>() - 1;
        int32_t w[span][8];
        for (int i = 0; i < span; ++i) {
            const T* __restrict s = row_in<T>(src, src_stride, i + first);
            for (int c = 0; c < 8; ++c)
                w[i][c] = s[c];
        }
        for (int r = 0; r < 8; ++r) {
            T* __restrict d = row_out<T>(dst, dst_stride, r);
            int32_t p[8];
            for (int c = 0; c < 8; ++c)
                p[c] = clip<Max>((apply<F>(&w[r - first][c], 8) + (1 << (shift - 1))) >> shift);
            for (int c = 0; c < 8; ++c)
                store<T, Avg>(d + c, p[c]);
        }
    }
}

// Two-pass kernel: FH across rows -2..+10, then FV down the exact sums. Diag adds 64 times
// the nearest integer block `full` and rounds by 7 (FH = FV = kH).
template <typename T, int Max, int FH, int FV, bool Avg, bool Diag>
void luma_2d(uint8_t* dst, const uint8_t* src, const uint8_t* full, int32_t dst_stride,
             int32_t src_stride)
{
    int32_t tmp[13][8];
    for (int r = 0; r < 13; ++r) {
        const T* s = row_in<T>(src, src_stride, r - 2);
        for (int c = 0; c < 8; ++c)
            tmp[r][c] = apply<FH>(s + c, 1);
    }
    constexpr int shift = Diag ? 7 : gain_shift<FH>() + gain_shift<FV>();
    for (int r = 0; r < 8; ++r) {
        T* __restrict d = row_out<T>(dst, dst_stride, r);
        int32_t p[8];
        for (int c = 0; c < 8; ++c) {
            int32_t v = apply<FV>(&tmp[r + 2][c], 8);
            if constexpr (Diag)
                v += 64 * int32_t(row_in<T>(full, src_stride, r)[c]);
            p[c] = clip<Max>((v + (1 << (shift - 1))) >> shift);
        }
        for (int c = 0; c < 8; ++c)
            store<T, Avg>(d + c, p[c]);
    }
}

// Integer position: copy or rounded average of an N x N block.
template <typename T, int N, bool Avg>
void copy_block(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    for (int r = 0; r < N; ++r) {
        const T* s = row_in<T>(src, stride, r);
        T* d = row_out<T>(dst, stride, r);
        if constexpr (Avg) {
            for (int c = 0; c < N; ++c)
                d[c] = static_cast<T>((int32_t(d[c]) + int32_t(s[c]) + 1) >> 1);
        } else {
            std::memcpy(d, s, N * sizeof(T));
        }
    }
}

using Kernel4 = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t);
using Kernel5 = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);

// Block wrappers: an 8x8 block is one kernel call, a 16x16 block four, quadrant by quadrant.
template <typename T, int N, Kernel4 K>
void wrap(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    for (int q = 0; q < (N == 16 ? 4 : 1); ++q) {
        const ptrdiff_t off = static_cast<ptrdiff_t>(q >> 1) * 8 * stride + (q & 1) * 8 * ptrdiff_t(sizeof(T));
        K(dst + off, src + off, stride, stride);
    }
}

// Diagonal positions: the nearest integer block is dx samples right and dy rows down.
template <typename T, int N, Kernel5 K, int DX, int DY>
void wrap_diag(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const uint8_t* full = src + static_cast<ptrdiff_t>(DY) * stride + DX * ptrdiff_t(sizeof(T));
    for (int q = 0; q < (N == 16 ? 4 : 1); ++q) {
        const ptrdiff_t off = static_cast<ptrdiff_t>(q >> 1) * 8 * stride + (q & 1) * 8 * ptrdiff_t(sizeof(T));
        K(dst + off, src + off, full + off, stride, stride);
    }
}

// Bilinear chroma block of width W; the caller has checked the fraction.
template <typename T, int W, bool Avg>
void chroma(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height, int32_t x, int32_t y)
{
    const int32_t w00 = (8 - x) * (8 - y), w10 = x * (8 - y), w01 = (8 - x) * y, w11 = x * y;
    for (int r = 0; r < height; ++r) {
        const T* s0 = row_in<T>(src, stride, r);
        T* d = row_out<T>(dst, stride, r);
        if (w11 != 0) {
            const T* s1 = row_in<T>(src, stride, r + 1);
            for (int c = 0; c < W; ++c)
                store<T, Avg>(d + c, (w00 * s0[c] + w10 * s0[c + 1] + w01 * s1[c] + w11 * s1[c + 1] + 32) >> 6);
        } else if (w10 != 0) {
            for (int c = 0; c < W; ++c)
                store<T, Avg>(d + c, (w00 * s0[c] + w10 * s0[c + 1] + 32) >> 6);
        } else if (w01 != 0) {
            const T* s1 = row_in<T>(src, stride, r + 1);
            for (int c = 0; c < W; ++c)
                store<T, Avg>(d + c, (w00 * s0[c] + w01 * s1[c] + 32) >> 6);
        } else {
            for (int c = 0; c < W; ++c)
                store<T, Avg>(d + c, s0[c]);
        }
    }
}

} // namespace svacmc

// Named 8x8 kernels of one depth D (sample type T, clip bound MAX, mode M = put or avg).
#define SVAC_MC_KERNEL1(D, T, MAX, M, AVG, NAME, FH, FV)                                      \
    void svac_luma##D##_##M##_##NAME(uint8_t* dst, const uint8_t* src, int32_t dst_stride,    \
                                     int32_t src_stride)                                      \
    {                                                                                         \
        svacmc::luma_1d<T, MAX, svacmc::FH, svacmc::FV, AVG>(dst, src, dst_stride, src_stride); \
    }
#define SVAC_MC_KERNEL2(D, T, MAX, M, AVG, NAME, FH, FV)                                      \
    void svac_luma##D##_##M##_##NAME(uint8_t* dst, const uint8_t* src, int32_t dst_stride,    \
                                     int32_t src_stride)                                      \
    {                                                                                         \
        svacmc::luma_2d<T, MAX, svacmc::FH, svacmc::FV, AVG, false>(dst, src, nullptr,        \
                                                                    dst_stride, src_stride);  \
    }
#define SVAC_MC_KERNELS(D, T, MAX, M, AVG)                                                    \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, h1, kQ1, kNone)                                        \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, h2, kH, kNone)                                         \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, h3, kQ3, kNone)                                        \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, v1, kNone, kQ1)                                        \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, v2, kNone, kH)                                         \
    SVAC_MC_KERNEL1(D, T, MAX, M, AVG, v3, kNone, kQ3)                                        \
    SVAC_MC_KERNEL2(D, T, MAX, M, AVG, h2v1, kH, kQ1)                                         \
    SVAC_MC_KERNEL2(D, T, MAX, M, AVG, h1v2, kQ1, kH)                                         \
    SVAC_MC_KERNEL2(D, T, MAX, M, AVG, h3v2, kQ3, kH)                                         \
    SVAC_MC_KERNEL2(D, T, MAX, M, AVG, h2v3, kH, kQ3)                                         \
    SVAC_MC_KERNEL2(D, T, MAX, M, AVG, h2v2, kH, kH)                                          \
    void svac_luma##D##_##M##_diag(uint8_t* dst, const uint8_t* src, const uint8_t* full,     \
                                   int32_t dst_stride, int32_t src_stride)                    \
    {                                                                                         \
        svacmc::luma_2d<T, MAX, svacmc::kH, svacmc::kH, AVG, true>(dst, src, full, dst_stride, \
                                                                   src_stride);               \
    }

// Block wrappers of one depth, mode and size N (8 or 16): the copy and 15 positions.
#define SVAC_MC_WRAP(D, T, M, N, NAME, KNAME)                                                 \
    void svac_luma##D##_##M##N##_##NAME(uint8_t* dst, const uint8_t* src, int32_t stride)     \
    {                                                                                         \
        svacmc::wrap<T, N, svac_luma##D##_##M##_##KNAME>(dst, src, stride);                   \
    }
#define SVAC_MC_WRAP_DIAG(D, T, M, N, NAME, DX, DY)                                           \
    void svac_luma##D##_##M##N##_##NAME(uint8_t* dst, const uint8_t* src, int32_t stride)     \
    {                                                                                         \
        svacmc::wrap_diag<T, N, svac_luma##D##_##M##_diag, DX, DY>(dst, src, stride);         \
    }
#define SVAC_MC_WRAPPERS(D, T, M, AVG, N)                                                     \
    void svac_luma##D##_##M##N##_copy(uint8_t* dst, const uint8_t* src, int32_t stride)       \
    {                                                                                         \
        svacmc::copy_block<T, N, AVG>(dst, src, stride);                                      \
    }                                                                                         \
    SVAC_MC_WRAP(D, T, M, N, h1, h1)                                                          \
    SVAC_MC_WRAP(D, T, M, N, h2, h2)                                                          \
    SVAC_MC_WRAP(D, T, M, N, h3, h3)                                                          \
    SVAC_MC_WRAP(D, T, M, N, v1, v1)                                                          \
    SVAC_MC_WRAP_DIAG(D, T, M, N, h1v1, 0, 0)                                                 \
    SVAC_MC_WRAP(D, T, M, N, h2v1, h2v1)                                                      \
    SVAC_MC_WRAP_DIAG(D, T, M, N, h3v1, 1, 0)                                                 \
    SVAC_MC_WRAP(D, T, M, N, v2, v2)                                                          \
    SVAC_MC_WRAP(D, T, M, N, h1v2, h1v2)                                                      \
    SVAC_MC_WRAP(D, T, M, N, h2v2, h2v2)                                                      \
    SVAC_MC_WRAP(D, T, M, N, h3v2, h3v2)                                                      \
    SVAC_MC_WRAP(D, T, M, N, v3, v3)                                                          \
    SVAC_MC_WRAP_DIAG(D, T, M, N, h1v3, 0, 1)                                                 \
    SVAC_MC_WRAP(D, T, M, N, h2v3, h2v3)                                                      \
    SVAC_MC_WRAP_DIAG(D, T, M, N, h3v3, 1, 1)

// Chroma functions of one depth: the fraction is checked here, in the instantiating source.
#define SVAC_MC_CHROMA(D, T, M, AVG, W)                                                       \
    void svac_chroma##D##_##M##_w##W(uint8_t* dst, const uint8_t* src, int32_t stride,        \
                                     int32_t height, int32_t x, int32_t y)                    \
    {                                                                                         \
        if (!(x < 8 && y < 8 && x >= 0 && y >= 0)) {                                          \
            SVAC_CHECK(x<8 && y<8 && x>=0 && y>=0);                                            \
            return;                                                                           \
        }                                                                                     \
        svacmc::chroma<T, W, AVG>(dst, src, stride, height, x, y);                            \
    }
#define SVAC_MC_CHROMAS(D, T, M, AVG)                                                         \
    SVAC_MC_CHROMA(D, T, M, AVG, 8)                                                           \
    SVAC_MC_CHROMA(D, T, M, AVG, 4)                                                           \
    SVAC_MC_CHROMA(D, T, M, AVG, 2)                                                           \
    SVAC_MC_CHROMA(D, T, M, AVG, 1)

// Table row of one depth: 64 luma slots and the 8 chroma slots.
#define SVAC_MC_POS_LIST(D, M, N)                                                             \
    {svac_luma##D##_##M##N##_copy, svac_luma##D##_##M##N##_h1, svac_luma##D##_##M##N##_h2,   \
     svac_luma##D##_##M##N##_h3, svac_luma##D##_##M##N##_v1, svac_luma##D##_##M##N##_h1v1,   \
     svac_luma##D##_##M##N##_h2v1, svac_luma##D##_##M##N##_h3v1, svac_luma##D##_##M##N##_v2, \
     svac_luma##D##_##M##N##_h1v2, svac_luma##D##_##M##N##_h2v2, svac_luma##D##_##M##N##_h3v2, \
     svac_luma##D##_##M##N##_v3, svac_luma##D##_##M##N##_h1v3, svac_luma##D##_##M##N##_h2v3, \
     svac_luma##D##_##M##N##_h3v3}
