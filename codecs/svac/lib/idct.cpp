// Integer inverse transforms (4x4 and 8x8) fused with reconstruction, portable versions.
//
// The coefficient buffer holds C[u][v] at entry u N + v (u horizontal, v vertical
// frequency). The horizontal pass transforms each run of coefficients of one vertical
// frequency, the vertical pass each column; the residual is added to the prediction in
// place and clipped. All sums are 32-bit two's complement and wrap: they are formed in
// unsigned arithmetic and read back as signed, so extreme coefficients never overflow a
// signed type.
#include "dsp.h"

#include <cstddef>

namespace {

using u32 = uint32_t;

inline int32_t as_signed(u32 v)
{
    return static_cast<int32_t>(v);
}

// 4-point butterfly: in[k] is the coefficient of basis k, out[i] the value at position i.
inline void butterfly4(const u32 x0, const u32 x1, const u32 x2, const u32 x3, u32 out[4])
{
    const u32 e0 = 4u * (x0 + x2);
    const u32 e1 = 4u * (x0 - x2);
    const u32 o0 = 5u * x1 + 2u * x3;
    const u32 o1 = 2u * x1 - 5u * x3;
    out[0] = e0 + o0;
    out[1] = e1 + o1;
    out[2] = e1 - o1;
    out[3] = e0 - o0;
}

inline void butterfly8(const u32 x[8], u32 out[8])
{
    const u32 e0 = 8u * (x[0] + x[4]);
    const u32 e1 = 8u * (x[0] - x[4]);
    const u32 e2 = 10u * x[2] + 4u * x[6];
    const u32 e3 = 4u * x[2] - 10u * x[6];
    const u32 E0 = e0 + e2;
    const u32 E1 = e1 + e3;
    const u32 E2 = e1 - e3;
    const u32 E3 = e0 - e2;
    const u32 O0 = 12u * x[1] + 10u * x[3] + 6u * x[5] + 3u * x[7];
    const u32 O1 = 10u * x[1] - 3u * x[3] - 12u * x[5] - 6u * x[7];
    const u32 O2 = 6u * x[1] - 12u * x[3] + 3u * x[5] + 10u * x[7];
    const u32 O3 = 3u * x[1] - 6u * x[3] + 10u * x[5] - 12u * x[7];
    out[0] = E0 + O0;
    out[1] = E1 + O1;
    out[2] = E2 + O2;
    out[3] = E3 + O3;
    out[4] = E3 - O3;
    out[5] = E2 - O2;
    out[6] = E1 - O1;
    out[7] = E0 - O0;
}

template <typename T, int MaxVal>
inline T add_clip(T pred, int32_t r)
{
    const int64_t v = static_cast<int64_t>(pred) + r;
    return static_cast<T>(v < 0 ? 0 : (v > MaxVal ? MaxVal : v));
}

template <typename T, int MaxVal>
void idct4x4_add(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    // h[x][v]: horizontal pass, unshifted.
    u32 h[4][4];
    for (int v = 0; v < 4; ++v) {
        u32 out[4];
        butterfly4(static_cast<u32>(coeffs[0 * 4 + v]), static_cast<u32>(coeffs[1 * 4 + v]),
                   static_cast<u32>(coeffs[2 * 4 + v]), static_cast<u32>(coeffs[3 * 4 + v]), out);
        for (int x = 0; x < 4; ++x)
            h[x][v] = out[x];
    }
    int32_t r[4][4]; // r[y][x]
    for (int x = 0; x < 4; ++x) {
        u32 out[4];
        butterfly4(h[x][0], h[x][1], h[x][2], h[x][3], out);
        for (int y = 0; y < 4; ++y)
            r[y][x] = as_signed(out[y] + 512u) >> 10;
    }
    for (int y = 0; y < 4; ++y) {
        T* d = reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(stride) * y);
        for (int x = 0; x < 4; ++x)
            d[x] = add_clip<T, MaxVal>(d[x], r[y][x]);
    }
}

template <typename T, int MaxVal>
void idct8x8_add(uint8_t* dst, int32_t* coeffs, int32_t stride)
{
    u32 h[8][8]; // h[x][v], first pass shifted right by 3 (arithmetic, no rounding)
    for (int v = 0; v < 8; ++v) {
        u32 in[8];
        u32 out[8];
        for (int u = 0; u < 8; ++u)
            in[u] = static_cast<u32>(coeffs[u * 8 + v]);
        butterfly8(in, out);
        for (int x = 0; x < 8; ++x)
            h[x][v] = static_cast<u32>(as_signed(out[x]) >> 3);
    }
    int32_t r[8][8]; // r[y][x]
    for (int x = 0; x < 8; ++x) {
        u32 out[8];
        butterfly8(h[x], out);
        for (int y = 0; y < 8; ++y)
            r[y][x] = as_signed(out[y] + 1024u) >> 11;
    }
    for (int y = 0; y < 8; ++y) {
        T* d = reinterpret_cast<T*>(dst + static_cast<ptrdiff_t>(stride) * y);
        for (int x = 0; x < 8; ++x)
            d[x] = add_clip<T, MaxVal>(d[x], r[y][x]);
    }
}

} // namespace

void svac_idct_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    dsp->idct8x8_add[SVAC_DSP_ROW_8] = idct8x8_add<uint8_t, 255>;
    dsp->idct8x8_add[SVAC_DSP_ROW_9] = idct8x8_add<uint16_t, 511>;
    dsp->idct8x8_add[SVAC_DSP_ROW_10] = idct8x8_add<uint16_t, 1023>;
    dsp->idct4x4_add[SVAC_DSP_ROW_8] = idct4x4_add<uint8_t, 255>;
    dsp->idct4x4_add[SVAC_DSP_ROW_9] = idct4x4_add<uint16_t, 511>;
    dsp->idct4x4_add[SVAC_DSP_ROW_10] = idct4x4_add<uint16_t, 1023>;
    svac_idct_init_ssse3(dsp, cpu_flags);
}
