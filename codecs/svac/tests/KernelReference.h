// Naive reference forms of the decoder's signal-processing kernels, written from the
// closed forms and independent of the kernels under test: transforms as matrix
// products, predictors sample by sample, dequantisation by scan lookup, the loop filter
// line by line. Sample planes are held as int vectors; the tests convert.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace svacref {

// Reduces a 64-bit sum to its 32-bit two's-complement value.
inline int32_t wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline int clip(int lo, int hi, int64_t v)
{
    return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

// ---------------------------------------------------------------- inverse transforms

constexpr int kT4[4][4] = {
    {4, 4, 4, 4},
    {5, 2, -2, -5},
    {4, -4, -4, 4},
    {2, -5, 5, -2},
};

constexpr int kT8[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},
    {12, 10, 6, 3, -3, -6, -10, -12},
    {10, 4, -4, -10, -10, -4, 4, 10},
    {10, -3, -12, -6, 6, 12, 3, -10},
    {8, -8, -8, 8, 8, -8, -8, 8},
    {6, -12, 3, 10, -10, -3, 12, -6},
    {4, -10, 10, -4, -4, 10, -10, 4},
    {3, -6, 10, -12, 12, -10, 6, -3},
};

// Residual r[y][x] of an N x N coefficient buffer (entry u N + v = C[u][v]).
// H = T^T C (over u), then r = H T (over v), 32-bit wrap at each stored value.
inline std::vector<int32_t> idct_residual(int n, const int32_t* coeffs)
{
    const int shift1 = n == 8 ? 3 : 0;
    const int shift2 = n == 8 ? 11 : 10;
    auto t = [n](int k, int i) { return n == 8 ? kT8[k][i] : kT4[k][i]; };
    std::vector<int32_t> h(n * n); // h[x * n + v]
    for (int x = 0; x < n; ++x)
        for (int v = 0; v < n; ++v) {
            int64_t s = 0;
            for (int u = 0; u < n; ++u)
                s += static_cast<int64_t>(t(u, x)) * coeffs[u * n + v];
            h[x * n + v] = wrap32(s) >> shift1;
        }
    std::vector<int32_t> r(n * n); // r[y * n + x]
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            int64_t s = 0;
            for (int v = 0; v < n; ++v)
                s += static_cast<int64_t>(t(v, y)) * h[x * n + v];
            r[y * n + x] = wrap32(s + (int64_t{1} << (shift2 - 1))) >> shift2;
        }
    return r;
}

// ---------------------------------------------------------------- dequantisation

// Scans as raster positions y N + x; the zig-zag and 4x4 field scans are typed from the
// scan tables of ITU-T H.264 (clauses 8.5.6 and 8.5.7).
constexpr int kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr int kFieldH264_4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int kZigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// The decoder's own 8x8 field scan, with position 5 at index 32.
constexpr int kField8x8[64] = {
    0,  8,  16, 1,  24, 32, 9,  17, 40, 48, 25, 2,  10, 56, 33, 18, 3,  41, 49, 26, 11, 19,
    4,  57, 34, 12, 42, 27, 20, 50, 35, 28, 5,  13, 58, 43, 36, 21, 6,  29, 51, 44, 14, 22,
    37, 59, 52, 30, 45, 60, 38, 53, 46, 61, 54, 7,  62, 15, 23, 31, 39, 47, 55, 63,
};

// Factor of quantiser row qp % 7 and scale class: written as the table rows.
inline int dequant_factor(int n, int row, int cls)
{
    static const int f4[7][16] = {
        {16, 16, 16, 16, 16, 17, 16, 17, 16, 16, 16, 16, 16, 17, 16, 17},
        {18, 18, 18, 18, 18, 19, 18, 19, 18, 18, 18, 18, 18, 19, 18, 19},
        {20, 21, 20, 21, 21, 22, 21, 22, 20, 21, 20, 21, 21, 22, 21, 22},
        {22, 23, 22, 23, 23, 24, 23, 24, 22, 23, 22, 23, 23, 24, 23, 24},
        {26, 27, 26, 27, 27, 28, 27, 28, 26, 27, 26, 27, 27, 28, 27, 28},
        {28, 29, 28, 29, 29, 30, 29, 30, 28, 29, 28, 29, 29, 30, 29, 30},
        {30, 31, 30, 31, 31, 33, 31, 33, 30, 31, 30, 31, 31, 33, 31, 33},
    };
    static const int f8[7][16] = {
        {32, 30, 33, 30, 30, 28, 31, 28, 33, 31, 35, 31, 30, 28, 31, 28},
        {36, 33, 37, 33, 33, 31, 35, 31, 37, 35, 39, 35, 33, 31, 35, 31},
        {40, 37, 42, 37, 37, 35, 39, 35, 42, 39, 44, 39, 37, 35, 39, 35},
        {44, 41, 46, 41, 41, 39, 43, 39, 46, 43, 48, 43, 41, 39, 43, 39},
        {52, 49, 54, 49, 49, 46, 51, 46, 54, 51, 57, 51, 49, 46, 51, 46},
        {56, 52, 58, 52, 52, 49, 55, 49, 58, 55, 61, 55, 52, 49, 55, 49},
        {60, 56, 63, 56, 56, 53, 59, 53, 63, 59, 66, 59, 56, 53, 59, 53},
    };
    return n == 4 ? f4[row][cls] : f8[row][cls];
}

// Coefficient buffer (entry x N + y) from (advance, level) pairs, highest frequency
// first. Positions wrap modulo N^2; values wrap to 32 bits.
inline std::vector<int32_t> dequant(int n, const std::vector<int16_t>& pairs, int qp, int scan)
{
    std::vector<int32_t> buf(n * n, 0);
    const int* order = n == 4 ? (scan ? kFieldH264_4x4 : kZigzag4x4) : (scan ? kField8x8 : kZigzag8x8);
    const int count = static_cast<int>(pairs.size() / 2);
    int64_t pos = -1;
    for (int k = count - 1; k >= 0; --k) {
        pos += pairs[2 * k];
        const int idx = static_cast<int>(((pos % (n * n)) + n * n) % (n * n));
        const int raster = order[idx];
        const int y = raster / n;
        const int x = raster % n;
        const int cls = n == 4 ? y * 4 + x : (y % 4) * 4 + (x % 4);
        const int64_t scaled = static_cast<int64_t>(pairs[2 * k + 1]) * dequant_factor(n, qp % 7, cls);
        // Shift as multiplication by 2^(qp/7), reduced to 32 bits.
        const int64_t shifted = static_cast<int64_t>(static_cast<uint64_t>(scaled) << (qp / 7));
        buf[x * n + y] = wrap32(shifted);
    }
    return buf;
}

// ---------------------------------------------------------------- intra prediction

// Predicted block P[y][x] (row-major) of predictor `mode` (luma slot numbering:
// 0 vertical, 1 horizontal, 2 DC, 3 down-left, 4 down-right, 5 DC from left, 6 DC from
// top, 7 DC without neighbours) from neighbour arrays t and l.
inline std::vector<int> intra_luma(int n, int mode, const int* t, const int* l, int bitdepth)
{
    auto s = [](const int* a, int k) { return (a[k - 1] + 2 * a[k] + a[k + 1] + 2) >> 2; };
    std::vector<int> p(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int v = 0;
            switch (mode) {
            case 0: v = t[x + 1]; break;
            case 1: v = l[y + 1]; break;
            case 2: v = (s(t, x + 1) + s(l, y + 1)) >> 1; break;
            case 3: v = (s(t, x + y + 2) + s(l, x + y + 2)) >> 1; break;
            case 4:
                if (x > y)
                    v = s(t, x - y);
                else if (x < y)
                    v = s(l, y - x);
                else
                    v = (t[1] + 2 * t[0] + l[1] + 2) >> 2;
                break;
            case 5: v = s(l, y + 1); break;
            case 6: v = s(t, x + 1); break;
            default: v = 1 << (bitdepth - 1); break;
            }
            p[y * n + x] = v;
        }
    return p;
}

// Chroma plane prediction in the form of ITU-T H.264 8.3.4.4 (4:2:0, 8x8 block), with
// p[x, -1] = t[x + 1] and p[-1, y] = l[y + 1].
inline std::vector<int> intra_plane_h264(const int* t, const int* l, int bitdepth)
{
    auto top = [t](int x) { return t[x + 1]; };  // p[x, -1], x = -1..7
    auto left = [l](int y) { return l[y + 1]; }; // p[-1, y], y = -1..7
    const int xcf = 0, ycf = 0;                   // 4:2:0
    int h = 0, v = 0;
    for (int x1 = 0; x1 <= 3 + xcf; ++x1)
        h += (x1 + 1) * (top(4 + xcf + x1) - top(2 + xcf - x1));
    for (int y1 = 0; y1 <= 3 + ycf; ++y1)
        v += (y1 + 1) * (left(4 + ycf + y1) - left(2 + ycf - y1));
    const int a = 16 * (left(7) + top(7));
    const int b = ((34 - 29 * 0) * h + 32) >> 6;
    const int c = ((34 - 29 * 0) * v + 32) >> 6;
    std::vector<int> p(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            p[y * 8 + x] = clip(0, (1 << bitdepth) - 1, (a + b * (x - 3 - xcf) + c * (y - 3 - ycf) + 16) >> 5);
    return p;
}

// ---------------------------------------------------------------- upsampling

// 2:1 upsampling of a w x n block whose samples (with one ring of rows/columns around,
// two below/right) are given by src(x, y) for x in -1..w+1, y in -1..n+1. Output
// 2n rows of 2w samples, row-major.
template <typename Src>
std::vector<int> upsample(int w, int n, int maxval, Src src)
{
    auto r = [maxval](int a, int b, int c, int d) { return clip(0, maxval, (9 * (b + c) - a - d + 8) >> 4); };
    // Vertical half-sample rows, over columns -1..w+1.
    auto vert = [&](int row, int x) {
        const int j = row / 2;
        if (row % 2 == 0)
            return src(x, j);
        return r(src(x, j - 1), src(x, j), src(x, j + 1), src(x, j + 2));
    };
    std::vector<int> out(2 * n * 2 * w);
    for (int row = 0; row < 2 * n; ++row)
        for (int col = 0; col < 2 * w; ++col) {
            const int k = col / 2;
            out[row * 2 * w + col] = col % 2 == 0 ? vert(row, k)
                                                  : r(vert(row, k - 1), vert(row, k), vert(row, k + 1), vert(row, k + 2));
        }
    return out;
}

// ---------------------------------------------------------------- loop filter

// One line P3 P2 P1 P0 Q0 Q1 Q2 Q3 as s[0..7]; filters it in place.
// mode: 0 none, 1 normal with tc0, 2 strong.
inline void filter_line(int* s, bool luma, int mode, int alpha, int beta, int tc0, int maxval)
{
    const int P3 = s[0], P2 = s[1], P1 = s[2], P0 = s[3], Q0 = s[4], Q1 = s[5], Q2 = s[6], Q3 = s[7];
    if (mode == 0)
        return;
    if (!(std::abs(P0 - Q0) < alpha && std::abs(P1 - P0) < beta && std::abs(Q1 - Q0) < beta))
        return;
    if (mode == 2) {
        const bool small = std::abs(P0 - Q0) < (alpha >> 2) + 2;
        if (std::abs(P2 - P0) < beta && small) {
            s[3] = (P2 + P1 + 3 * P0 + 2 * Q0 + Q1 + 4) >> 3;
            if (luma) {
                s[2] = (P2 + P1 + P0 + Q0 + 2) >> 2;
                s[1] = (2 * P3 + 2 * P2 + 2 * P1 + P0 + Q0 + 4) >> 3;
            }
        } else {
            s[3] = (2 * P1 + P0 + Q1 + 2) >> 2;
        }
        if (std::abs(Q2 - Q0) < beta && small) {
            s[4] = (Q2 + Q1 + 3 * Q0 + 2 * P0 + P1 + 4) >> 3;
            if (luma) {
                s[5] = (Q2 + Q1 + Q0 + P0 + 2) >> 2;
                s[6] = (2 * Q3 + 2 * Q2 + 2 * Q1 + Q0 + P0 + 4) >> 3;
            }
        } else {
            s[4] = (2 * Q1 + Q0 + P1 + 2) >> 2;
        }
        return;
    }
    const int d0 = (4 * (Q0 - P0) + (P1 - Q1) + 4) >> 3;
    const bool ap = std::abs(P2 - P0) < beta;
    const bool aq = std::abs(Q2 - Q0) < beta;
    const int tc = luma ? tc0 + ap + aq : tc0 + 1;
    const int d = clip(-tc, tc, d0);
    s[3] = clip(0, maxval, P0 + d);
    s[4] = clip(0, maxval, Q0 - d);
    if (luma) {
        // P1' is within tc0 of P1, as near as possible to the mean (P3 + P2 + P0 + Q0 + 2) >> 2.
        if (ap)
            s[2] = clip(0, maxval, clip(P1 - tc0, P1 + tc0, (P3 + P2 + P0 + Q0 + 2) >> 2));
        if (aq)
            s[5] = clip(0, maxval, clip(Q1 - tc0, Q1 + tc0, (Q3 + Q2 + P0 + Q0 + 2) >> 2));
    }
}

// The normal filter's P0 and Q0 as ITU-T H.264 8.7.2.3 gives them (bS < 4), with
// tC = tC0 + ap + aq for luma and tC0 + 1 for chroma. Returns false when the line is
// not filtered (8.7.2.2 filterSamplesFlag).
inline bool h264_normal_p0q0(const int* s, bool luma, int alpha, int beta, int tc0, int maxval, int& p0_out,
                             int& q0_out)
{
    const int p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta))
        return false;
    const int ap = std::abs(p2 - p0) < beta ? 1 : 0;
    const int aq = std::abs(q2 - q0) < beta ? 1 : 0;
    const int tc = luma ? tc0 + ap + aq : tc0 + 1;
    const int delta = clip(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    p0_out = clip(0, maxval, p0 + delta);
    q0_out = clip(0, maxval, q0 - delta);
    return true;
}

} // namespace svacref
