// Motion compensation of 8-bit pictures (portable kernels, block wrappers, chroma; the
// slot functions on SSE2 where the baseline has it, see mc_sse2.h),
// edge emulation at both sample widths, and the installer of the motion-compensation
// slots of SVAC_Dsp.
#include "mc.h"

#include "mc_sse2.h"
#include "mc_template.h"
#include "print.h"

#include <cstddef>
#include <cstring>

SVAC_MC_KERNELS(8, uint8_t, 255, put, false)
SVAC_MC_KERNELS(8, uint8_t, 255, avg, true)

#if !defined(__SSE2__)

SVAC_MC_WRAPPERS(8, uint8_t, put, false, 16)
SVAC_MC_WRAPPERS(8, uint8_t, put, false, 8)
SVAC_MC_WRAPPERS(8, uint8_t, avg, true, 16)
SVAC_MC_WRAPPERS(8, uint8_t, avg, true, 8)
SVAC_MC_CHROMAS(8, uint8_t, put, false)
SVAC_MC_CHROMAS(8, uint8_t, avg, true)

#else

// On x86-64 the slot functions are the SSE2 forms (chroma widths 2 and 1 stay scalar).
SVAC_MC_SSE2_SET(8, uint8_t, 255, put, false, 16)
SVAC_MC_SSE2_SET(8, uint8_t, 255, put, false, 8)
SVAC_MC_SSE2_SET(8, uint8_t, 255, avg, true, 16)
SVAC_MC_SSE2_SET(8, uint8_t, 255, avg, true, 8)
SVAC_MC_SSE2_CHROMA(8, uint8_t, put, false, 8)
SVAC_MC_SSE2_CHROMA(8, uint8_t, put, false, 4)
SVAC_MC_SSE2_CHROMA(8, uint8_t, avg, true, 8)
SVAC_MC_SSE2_CHROMA(8, uint8_t, avg, true, 4)
SVAC_MC_CHROMA(8, uint8_t, put, false, 2)
SVAC_MC_CHROMA(8, uint8_t, put, false, 1)
SVAC_MC_CHROMA(8, uint8_t, avg, true, 2)
SVAC_MC_CHROMA(8, uint8_t, avg, true, 1)
SVAC_MC_SSE2_CHROMA2(8, uint8_t, put, false)
SVAC_MC_SSE2_CHROMA2(8, uint8_t, avg, true)

#endif

namespace {

template <size_t N>
[[gnu::always_inline]] inline void copy_fixed(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, N);
}

// Copies n bytes (n >= 1) of a window row: up to 64 bytes (a 10-bit luma window row is
// 42) as two fixed-size copies that may overlap (first and last N bytes), so only the n
// bytes are read and written.
inline void copy_row(uint8_t* d, const uint8_t* s, size_t n)
{
    if (n >= 16) {
        if (n > 32) {
            if (n > 64) {
                std::memcpy(d, s, n);
                return;
            }
            copy_fixed<32>(d, s);
            copy_fixed<32>(d + n - 32, s + n - 32);
            return;
        }
        copy_fixed<16>(d, s);
        copy_fixed<16>(d + n - 16, s + n - 16);
    } else if (n >= 8) {
        copy_fixed<8>(d, s);
        copy_fixed<8>(d + n - 8, s + n - 8);
    } else if (n >= 4) {
        copy_fixed<4>(d, s);
        copy_fixed<4>(d + n - 4, s + n - 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    }
}

// Eight bytes repeating the sample at p.
template <typename T>
inline uint64_t repeat(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return uint64_t(v) * (sizeof(T) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull);
}

// Writes n bytes (n >= 1, a whole number of samples) of the repeating pattern: eight-byte
// stores, the last one overlapping the one before, or four-byte ones, never past n.
inline void fill_row(uint8_t* d, uint64_t pattern, size_t n)
{
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            std::memcpy(d + i, &pattern, 8);
        std::memcpy(d + n - 8, &pattern, 8);
    } else if (n >= 4) {
        const uint32_t p4 = static_cast<uint32_t>(pattern);
        std::memcpy(d, &p4, 4);
        std::memcpy(d + n - 4, &p4, 4);
    } else if (n >= 2) {
        const uint16_t p2 = static_cast<uint16_t>(pattern);
        std::memcpy(d, &p2, 2);
        std::memcpy(d + n - 2, &p2, 2);
    } else {
        d[0] = static_cast<uint8_t>(pattern);
    }
}

// Copies a window row of N bytes when N is fixed (the window widths the decoder uses),
// of n bytes otherwise.
template <size_t N>
[[gnu::always_inline]] inline void copy_window_row(uint8_t* d, const uint8_t* s, size_t n)
{
    if constexpr (N == 0) {
        copy_row(d, s, n);
    } else if constexpr (N >= 32) {
        static_assert(N <= 64);
        copy_fixed<32>(d, s);
        copy_fixed<32>(d + N - 32, s + N - 32);
    } else if constexpr (N >= 16) {
        copy_fixed<16>(d, s);
        copy_fixed<16>(d + N - 16, s + N - 16);
    } else {
        static_assert(N >= 8);
        copy_fixed<8>(d, s);
        copy_fixed<8>(d + N - 8, s + N - 8);
    }
}

// N (at least 8) bytes of the repeating pattern, in eight-byte stores, the last one
// overlapping the one before.
template <size_t N>
[[gnu::always_inline]] inline void fill_fixed(uint8_t* d, uint64_t pattern)
{
    static_assert(N == 0 || N >= 8);
    if constexpr (N == 0)
        return;
    for (size_t i = 0; i + 8 < N; i += 8)
        std::memcpy(d + i, &pattern, 8);
    std::memcpy(d + N - 8, &pattern, 8);
}

// The rows of the window: rows inside the picture come from it (in addresses the first
// one, ss bytes apart), each completed by repeating its first sample over the left bytes
// and its last one over the right bytes; rows above the picture repeat the first of
// them, rows below the last one. N is the row's byte count when fixed, else 0.
template <typename T, size_t N>
void window_rows(uint8_t* dst, const uint8_t* in, ptrdiff_t ds, ptrdiff_t ss, size_t row_bytes, int64_t block_h,
                 int64_t start_y, int64_t end_y, size_t left, size_t inside, size_t right)
{
    constexpr ptrdiff_t sz = sizeof(T);
    const uint8_t* const last_in = in + (end_y - 1 - start_y) * ss;
    if (left == 0 && right == 0) {
        for (int64_t j = 0; j < start_y; ++j)
            copy_window_row<N>(dst + j * ds, in, row_bytes);
        const uint8_t* row = in;
        uint8_t* out = dst + start_y * ds;
        for (int64_t j = start_y; j < end_y; ++j, out += ds) {
            copy_window_row<N>(out, row, row_bytes);
            if (j + 1 < end_y)
                row += ss;
        }
        for (int64_t j = end_y; j < block_h; ++j, out += ds)
            copy_window_row<N>(out, last_in, row_bytes);
        return;
    }
    const uint8_t* row = in;
    uint8_t* out = dst + start_y * ds;
    if (N != 0 && (left == 0 || right == 0)) {
        // One side outside (at the fixed widths): the row is first filled with its edge
        // sample, then the inside samples are copied over it.
        const size_t edge = left ? 0 : inside - sz;
        for (int64_t j = start_y; j < end_y; ++j, out += ds) {
            fill_fixed<N>(out, repeat<T>(row + edge));
            copy_row(out + left, row, inside);
            if (j + 1 < end_y)
                row += ss;
        }
    } else {
        for (int64_t j = start_y; j < end_y; ++j, out += ds) {
            copy_row(out + left, row, inside);
            if (left)
                fill_row(out, repeat<T>(out + left), left);
            if (right)
                fill_row(out + left + inside, repeat<T>(out + left + inside - sz), right);
            if (j + 1 < end_y)
                row += ss;
        }
    }
    const uint8_t* const first = dst + start_y * ds;
    const uint8_t* const last = dst + (end_y - 1) * ds;
    for (int64_t j = 0; j < start_y; ++j)
        copy_window_row<N>(dst + j * ds, first, row_bytes);
    for (int64_t j = end_y; j < block_h; ++j, out += ds)
        copy_window_row<N>(out, last, row_bytes);
}

// Window of block_w x block_h samples of picture position (x, y), every outside sample
// replaced by the nearest inside one. Only inside samples of the picture are read.
template <typename T>
void emulated_edge(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                   int32_t block_w, int32_t block_h, int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    const int64_t x0 = x, y0 = y;
    int64_t px = x, py = y;
    if (py >= h)
        py = h - 1;
    else if (py <= -int64_t(block_h))
        py = 1 - int64_t(block_h);
    if (px >= w)
        px = w - 1;
    else if (px <= -int64_t(block_w))
        px = 1 - int64_t(block_w);
    const int64_t start_y = py < 0 ? -py : 0;
    const int64_t end_y = block_h < h - py ? block_h : h - py;
    const int64_t start_x = px < 0 ? -px : 0;
    const int64_t end_x = block_w < w - px ? block_w : w - px;
    if (!(start_y < end_y && block_h)) {
        SVAC_CHECK_TEXT(false, "start_y < end_y && block_h");
        return;
    }
    if (!(start_x < end_x && block_w)) {
        SVAC_CHECK_TEXT(false, "start_x < end_x && block_w");
        return;
    }
    const ptrdiff_t sz = sizeof(T);
    // Picture sample (px + start_x, py + start_y), counted from the caller's (x, y).
    const uint8_t* in = src + static_cast<ptrdiff_t>(py + start_y - y0) * src_stride +
                        static_cast<ptrdiff_t>(px + start_x - x0) * sz;
    const size_t inside = static_cast<size_t>(end_x - start_x) * sz;
    const ptrdiff_t ds = dst_stride, ss = src_stride;
    const size_t left = static_cast<size_t>(start_x) * sz, right = static_cast<size_t>(block_w - end_x) * sz;
    const size_t row_bytes = static_cast<size_t>(block_w) * sz;
    const int64_t bh = block_h;
    // The motion compensation's windows: luma 21 and 13 samples wide, chroma 9.
    switch (row_bytes) {
    case 21 * sizeof(T):
        window_rows<T, 21 * sizeof(T)>(dst, in, ds, ss, row_bytes, bh, start_y, end_y, left, inside, right);
        break;
    case 13 * sizeof(T):
        window_rows<T, 13 * sizeof(T)>(dst, in, ds, ss, row_bytes, bh, start_y, end_y, left, inside, right);
        break;
    case 9 * sizeof(T):
        window_rows<T, 9 * sizeof(T)>(dst, in, ds, ss, row_bytes, bh, start_y, end_y, left, inside, right);
        break;
    default:
        window_rows<T, 0>(dst, in, ds, ss, row_bytes, bh, start_y, end_y, left, inside, right);
        break;
    }
}

} // namespace

void svac_emulated_edge8(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                         int32_t block_w, int32_t block_h, int32_t x, int32_t y, int32_t w, int32_t h)
{
    emulated_edge<uint8_t>(dst, src, dst_stride, src_stride, block_w, block_h, x, y, w, h);
}

void svac_emulated_edge16(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride,
                          int32_t block_w, int32_t block_h, int32_t x, int32_t y, int32_t w, int32_t h)
{
    emulated_edge<uint16_t>(dst, src, dst_stride, src_stride, block_w, block_h, x, y, w, h);
}

void svac_mc_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    static const svac_mc_luma_fn put8[2][16] = {SVAC_MC_POS_LIST(8, put, 16), SVAC_MC_POS_LIST(8, put, 8)};
    static const svac_mc_luma_fn avg8[2][16] = {SVAC_MC_POS_LIST(8, avg, 16), SVAC_MC_POS_LIST(8, avg, 8)};
    static const svac_mc_luma_fn put10[2][16] = {SVAC_MC_POS_LIST(10, put, 16), SVAC_MC_POS_LIST(10, put, 8)};
    static const svac_mc_luma_fn avg10[2][16] = {SVAC_MC_POS_LIST(10, avg, 16), SVAC_MC_POS_LIST(10, avg, 8)};
    for (int size = 0; size < SVAC_MC_SIZES; ++size)
        for (int p = 0; p < SVAC_MC_POSITIONS; ++p) {
            dsp->put_luma[SVAC_DSP_ROW_8][size][p] = put8[size][p];
            dsp->put_luma[SVAC_DSP_ROW_10][size][p] = put10[size][p];
            dsp->avg_luma[SVAC_DSP_ROW_8][size][p] = avg8[size][p];
            dsp->avg_luma[SVAC_DSP_ROW_10][size][p] = avg10[size][p];
        }
    static const svac_mc_chroma_fn cput8[4] = {svac_chroma8_put_w8, svac_chroma8_put_w4, svac_chroma8_put_w2,
                                               svac_chroma8_put_w1};
    static const svac_mc_chroma_fn cavg8[4] = {svac_chroma8_avg_w8, svac_chroma8_avg_w4, svac_chroma8_avg_w2,
                                               svac_chroma8_avg_w1};
    static const svac_mc_chroma_fn cput10[4] = {svac_chroma10_put_w8, svac_chroma10_put_w4, svac_chroma10_put_w2,
                                                svac_chroma10_put_w1};
    static const svac_mc_chroma_fn cavg10[4] = {svac_chroma10_avg_w8, svac_chroma10_avg_w4, svac_chroma10_avg_w2,
                                                svac_chroma10_avg_w1};
    for (int w = 0; w < SVAC_MC_CHROMA_WIDTHS; ++w) {
        dsp->put_chroma[SVAC_DSP_ROW_8][w] = cput8[w];
        dsp->avg_chroma[SVAC_DSP_ROW_8][w] = cavg8[w];
        dsp->put_chroma[SVAC_DSP_ROW_10][w] = cput10[w];
        dsp->avg_chroma[SVAC_DSP_ROW_10][w] = cavg10[w];
    }
    // Pairs of chroma planes have vector forms only; without them the decoder calls the
    // width-8 function once per plane.
    for (int row = 0; row < SVAC_DSP_ROWS; ++row)
        dsp->put_chroma2[row] = dsp->avg_chroma2[row] = nullptr;
#if defined(__SSE2__)
    dsp->put_chroma2[SVAC_DSP_ROW_8] = svac_chroma8_put2_w8;
    dsp->avg_chroma2[SVAC_DSP_ROW_8] = svac_chroma8_avg2_w8;
    dsp->put_chroma2[SVAC_DSP_ROW_10] = svac_chroma10_put2_w8;
    dsp->avg_chroma2[SVAC_DSP_ROW_10] = svac_chroma10_avg2_w8;
#endif
    dsp->emulated_edge[0] = svac_emulated_edge8;
    dsp->emulated_edge[1] = svac_emulated_edge16;
    svac_mc_init_ssse3(dsp, cpu_flags);
}

#if !defined(__x86_64__)
// Without x86-64 there are no vector forms (the *_ssse3.cpp sources are not built):
// every word keeps the portable functions.
void svac_mc_init_ssse3(SVAC_Dsp*, uint32_t) {}
void svac_loop_filter_init_ssse3(SVAC_Dsp*, uint32_t) {}
void svac_idct_init_ssse3(SVAC_Dsp*, uint32_t) {}
void svac_intra_pred_init_ssse3(SVAC_Dsp*, uint32_t) {}
#endif
