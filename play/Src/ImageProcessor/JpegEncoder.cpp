#include "JpegEncoder.h"

#include "JpegDct.h"
#include "JpegWiden.h"

#include "ImageMessage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klplay {

namespace {

constexpr uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Example quantisation tables, natural order.
const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Typical Huffman tables: 16 code counts, then the symbols.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct HuffTable {
    uint16_t code[256] = {};
    uint8_t size[256] = {};
};

void BuildHuffman(HuffTable& table, const uint8_t* bits, const uint8_t* values)
{
    uint16_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i, ++k) {
            table.code[values[k]] = code++;
            table.size[values[k]] = static_cast<uint8_t>(len);
        }
        code = static_cast<uint16_t>(code << 1);
    }
}

// Where one component's samples sit in the source: first byte, row stride, sample step.
struct PlaneDesc {
    int64_t offset;
    int64_t stride;
    int step;
};

struct Layout {
    int hShift; // chroma subsampling (0 or 1) across
    int vShift; // and down
    PlaneDesc y, cb, cr;
};

bool DescribeLayout(int type, int width, int height, Layout& out)
{
    const int64_t s = (width + 3) & ~3;
    const int64_t h = height;
    const int64_t cw = (width + 1) / 2;
    const int64_t ch420 = (height + 1) / 2;
    switch (type) {
    case YUV_UYVY:
        out = {1, 0, {1, 4 * cw, 2}, {0, 4 * cw, 4}, {2, 4 * cw, 4}};
        return true;
    case YUV_YUY2:
        out = {1, 0, {0, 4 * cw, 2}, {1, 4 * cw, 4}, {3, 4 * cw, 4}};
        return true;
    case YUV_I420:
        out = {1, 1, {0, s, 1}, {s * h, s / 2, 1}, {s * h + s / 2 * ch420, s / 2, 1}};
        return true;
    case YUV_IMC1:
        out = {1, 1, {0, s, 1}, {s * h + s * ch420, s, 1}, {s * h, s, 1}};
        return true;
    case YUV_IMC3:
        out = {1, 1, {0, s, 1}, {s * h, s, 1}, {s * h + s * ch420, s, 1}};
        return true;
    case YUV_IMC2:
        out = {1, 1, {0, s, 1}, {s * h + s / 2, s, 1}, {s * h, s, 1}};
        return true;
    case YUV_IMC4:
        out = {1, 1, {0, s, 1}, {s * h, s, 1}, {s * h + s / 2, s, 1}};
        return true;
    case YUV_AYUV:
        out = {0, 0, {2, 4 * int64_t(width), 4}, {1, 4 * int64_t(width), 4}, {0, 4 * int64_t(width), 4}};
        return true;
    case YUV_NV12:
        out = {1, 1, {0, s, 1}, {s * h, s, 2}, {s * h + 1, s, 2}};
        return true;
    default:
        return false;
    }
}

struct Plane {
    // Every sample is written by FillPlane: no zeroing first.
    std::unique_ptr<uint8_t[]> data;
    int width = 0;
    int height = 0;
};

// Luma 16..235 widened to 0..255: (v - 16) * 255 / 219 truncated, clipped.
struct WideLuma {
    uint8_t value[256];
    WideLuma()
    {
        for (int v = 0; v < 256; ++v)
            value[v] = static_cast<uint8_t>(std::clamp((v - 16) * 255 / 219, 0, 255));
    }
};

// Chroma 16..240 widened to 0..255 around 128: 128 + (v - 128) * 255 / 224 rounded half
// away from zero, clipped.
struct WideChroma {
    uint8_t value[256];
    WideChroma()
    {
        for (int v = 0; v < 256; ++v) {
            const int d = (v - 128) * 255;
            value[v] = static_cast<uint8_t>(std::clamp(128 + (d + (d < 0 ? -112 : 112)) / 224, 0, 255));
        }
    }
};

// Copies w x h samples widened to full range into a padded plane, repeating the last
// sample and the last row.
void FillPlane(Plane& plane, const uint8_t* source, const PlaneDesc& desc, int w, int h, bool luma)
{
    static const WideLuma wideLuma;
    static const WideChroma wideChroma;
    const uint8_t* table = luma ? wideLuma.value : wideChroma.value;
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = source + desc.offset + desc.stride * r;
        uint8_t* out = plane.data.get() + int64_t(plane.width) * r;
        if (desc.step == 1) {
            (luma ? JpegWidenLuma : JpegWidenChroma)(row, out, w);
        } else {
            for (int c = 0; c < w; ++c)
                out[c] = table[row[int64_t(c) * desc.step]];
        }
        std::fill(out + w, out + plane.width, out[w - 1]);
    }
    for (int r = h; r < plane.height; ++r)
        std::memcpy(plane.data.get() + int64_t(plane.width) * r,
                    plane.data.get() + int64_t(plane.width) * (r - 1), plane.width);
}

// Integer forward DCT, rows then columns; the result is the true coefficient.
void ForwardDct(int32_t* d)
{
    for (int pass = 0; pass < 2; ++pass) {
        const int stride = pass == 0 ? 1 : 8;
        const int next = pass == 0 ? 8 : 1;
        const int shift = pass == 0 ? 11 : 18;
        const int32_t round = pass == 0 ? 1024 : 131072;
        for (int line = 0; line < 8; ++line) {
            int32_t* p = d + line * next;
            const int32_t x0 = p[0], x1 = p[stride], x2 = p[2 * stride], x3 = p[3 * stride];
            const int32_t x4 = p[4 * stride], x5 = p[5 * stride], x6 = p[6 * stride], x7 = p[7 * stride];
            const int32_t t0 = x0 + x7, t7 = x0 - x7, t1 = x1 + x6, t6 = x1 - x6;
            const int32_t t2 = x2 + x5, t5 = x2 - x5, t3 = x3 + x4, t4 = x3 - x4;
            const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
            if (pass == 0) {
                p[0] = (t10 + t11) << 2;
                p[4 * stride] = (t10 - t11) << 2;
            } else {
                p[0] = (t10 + t11 + 16) >> 5;
                p[4 * stride] = (t10 - t11 + 16) >> 5;
            }
            const int32_t z1e = (t12 + t13) * 4433 + round;
            p[2 * stride] = (z1e + t13 * 6270) >> shift;
            p[6 * stride] = (z1e - t12 * 15137) >> shift;
            const int32_t z5 = (t4 + t6 + t5 + t7) * 9633;
            const int32_t z1 = -7373 * (t4 + t7);
            const int32_t z2 = -20995 * (t5 + t6);
            const int32_t z3 = -16069 * (t4 + t6) + z5;
            const int32_t z4 = -3196 * (t5 + t7) + z5;
            p[7 * stride] = (2446 * t4 + z1 + z3 + round) >> shift;
            p[5 * stride] = (16819 * t5 + z2 + z4 + round) >> shift;
            p[3 * stride] = (25172 * t6 + z2 + z3 + round) >> shift;
            p[stride] = (12299 * t7 + z1 + z4 + round) >> shift;
        }
    }
}

#if defined(__SSE2__)
// The butterflies of ForwardDct on eight lines at once, one line per 16-bit lane. The even
// and odd rotations are integer weight pairs applied with multiply-add, the same sums the
// scalar code forms, so the results are identical. Every intermediate fits its lanes:
// first-pass outputs stay within +-4096, so second-pass sums of eight stay within 16 bits.
struct DctWeights {
    // Pairs (t12, t13) for outputs 2 and 6; (t4, t5) and (t6, t7) for outputs 1, 3, 5, 7.
    __m128i even[2];
    __m128i odd[4][2];
    JpegDctWeights pairs; // the same weights for the two-block forms

    DctWeights()
    {
        int32_t pre[8][8]; // pre[j][k]: output k before rounding for a unit sample j
        for (int j = 0; j < 8; ++j) {
            int32_t x[8] = {};
            x[j] = 1;
            LineSums(x, pre[j]);
        }
        // t13 and t7 come from sample 0, t12 and t6 from 1, t5 from 2, t4 from 3.
        even[0] = Pair(pre[1][2], pre[0][2]);
        even[1] = Pair(pre[1][6], pre[0][6]);
        for (int n = 0; n < 4; ++n) {
            const int k = 2 * n + 1;
            odd[n][0] = Pair(pre[3][k], pre[2][k]);
            odd[n][1] = Pair(pre[1][k], pre[0][k]);
        }
        for (int n = 0; n < 2; ++n)
            pairs.even[n] = _mm_cvtsi128_si32(even[n]);
        for (int n = 0; n < 4; ++n)
            for (int m = 0; m < 2; ++m)
                pairs.odd[n][m] = _mm_cvtsi128_si32(odd[n][m]);
    }

    static __m128i Pair(int32_t first, int32_t second)
    {
        return _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(first))) | uint32_t(uint16_t(int16_t(second))) << 16));
    }

    // The sums before rounding of one line, as ForwardDct forms them.
    static void LineSums(const int32_t* x, int32_t* pre)
    {
        const int32_t t0 = x[0] + x[7], t7 = x[0] - x[7], t1 = x[1] + x[6], t6 = x[1] - x[6];
        const int32_t t2 = x[2] + x[5], t5 = x[2] - x[5], t3 = x[3] + x[4], t4 = x[3] - x[4];
        const int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        pre[0] = t10 + t11;
        pre[4] = t10 - t11;
        const int32_t z1e = (t12 + t13) * 4433;
        pre[2] = z1e + t13 * 6270;
        pre[6] = z1e - t12 * 15137;
        const int32_t z5 = (t4 + t6 + t5 + t7) * 9633;
        const int32_t z1 = -7373 * (t4 + t7);
        const int32_t z2 = -20995 * (t5 + t6);
        const int32_t z3 = -16069 * (t4 + t6) + z5;
        const int32_t z4 = -3196 * (t5 + t7) + z5;
        pre[7] = 2446 * t4 + z1 + z3;
        pre[5] = 16819 * t5 + z2 + z4;
        pre[3] = 25172 * t6 + z2 + z3;
        pre[1] = 12299 * t7 + z1 + z4;
    }
};

inline void Transpose8x8Words(__m128i* r)
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Sum of two weighted pairs over lanes 0-3 and 4-7, rounded, shifted and packed back into
// 16-bit lanes (saturating, as the packing of the 32-bit sums always did).
template <int kShift>
inline __m128i Rotate(const __m128i& aLo, const __m128i& aHi, const __m128i& wa, const __m128i* b, const __m128i* wb,
                      __m128i round)
{
    __m128i l = _mm_madd_epi16(aLo, wa), h = _mm_madd_epi16(aHi, wa);
    if (b) {
        l = _mm_add_epi32(l, _mm_madd_epi16(b[0], *wb));
        h = _mm_add_epi32(h, _mm_madd_epi16(b[1], *wb));
    }
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(l, round), kShift),
                           _mm_srai_epi32(_mm_add_epi32(h, round), kShift));
}

// One pass over the eight lines in x, output k of every line in out[k]: the even outputs 0
// and 4 in 16 bits (first pass: times 4; second: rounded, shifted by 5), the others from
// 32-bit sums. Each output is packed as soon as it is made, so that few registers live.
template <bool kSecond>
inline void DctPass(const __m128i* x, const DctWeights& w, __m128i* out)
{
    const __m128i t0 = _mm_add_epi16(x[0], x[7]), t7 = _mm_sub_epi16(x[0], x[7]);
    const __m128i t1 = _mm_add_epi16(x[1], x[6]), t6 = _mm_sub_epi16(x[1], x[6]);
    const __m128i t2 = _mm_add_epi16(x[2], x[5]), t5 = _mm_sub_epi16(x[2], x[5]);
    const __m128i t3 = _mm_add_epi16(x[3], x[4]), t4 = _mm_sub_epi16(x[3], x[4]);
    const __m128i t10 = _mm_add_epi16(t0, t3), t13 = _mm_sub_epi16(t0, t3);
    const __m128i t11 = _mm_add_epi16(t1, t2), t12 = _mm_sub_epi16(t1, t2);
    __m128i dc = _mm_add_epi16(t10, t11), c4 = _mm_sub_epi16(t10, t11);
    if (kSecond) {
        const __m128i r = _mm_set1_epi16(16);
        dc = _mm_srai_epi16(_mm_add_epi16(dc, r), 5);
        c4 = _mm_srai_epi16(_mm_add_epi16(c4, r), 5);
    } else {
        dc = _mm_slli_epi16(dc, 2);
        c4 = _mm_slli_epi16(c4, 2);
    }
    out[0] = dc;
    out[4] = c4;
    constexpr int kShift = kSecond ? 18 : 11;
    const __m128i round = _mm_set1_epi32(kSecond ? 131072 : 1024);
    const __m128i eLo = _mm_unpacklo_epi16(t12, t13), eHi = _mm_unpackhi_epi16(t12, t13);
    out[2] = Rotate<kShift>(eLo, eHi, w.even[0], nullptr, nullptr, round);
    out[6] = Rotate<kShift>(eLo, eHi, w.even[1], nullptr, nullptr, round);
    const __m128i aLo = _mm_unpacklo_epi16(t4, t5), aHi = _mm_unpackhi_epi16(t4, t5);
    const __m128i b[2] = {_mm_unpacklo_epi16(t6, t7), _mm_unpackhi_epi16(t6, t7)};
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n)
        out[2 * n + 1] = Rotate<kShift>(aLo, aHi, w.odd[n][0], b, &w.odd[n][1], round);
}

// Level shift and transform of the 8 x 8 samples at src (rows stride bytes apart): row k
// of coefficients in out[k]. True coefficients of 8-bit samples stay within +-1024.
const DctWeights& Weights()
{
    static const DctWeights weights;
    return weights;
}

inline void ForwardDctVectors(const uint8_t* src, ptrdiff_t stride, __m128i* out)
{
    const DctWeights& weights = Weights();
    const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    __m128i v[8];
    for (int r = 0; r < 8; ++r)
        v[r] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + stride * r)), zero),
                             c128);
    Transpose8x8Words(v); // v[c]: column c over the rows
    __m128i p[8];
    DctPass<false>(v, weights, p); // p[k]: coefficient k of every row, within +-4096
    Transpose8x8Words(p);          // p[r]: row r over the coefficients
    DctPass<true>(p, weights, out);
}

void ForwardDctBytes(const uint8_t* src, ptrdiff_t stride, int32_t* out)
{
    __m128i rows[8];
    ForwardDctVectors(src, stride, rows);
    for (int k = 0; k < 8; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_srai_epi32(_mm_unpacklo_epi16(rows[k], rows[k]), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k + 4),
                         _mm_srai_epi32(_mm_unpackhi_epi16(rows[k], rows[k]), 16));
    }
}
#endif

// Bits most significant first, a zero byte stuffed after every 0xFF; a flush pads the last
// byte with ones.
class Writer {
public:
    Writer(uint8_t* out, int64_t capacity) : m_out(out), m_end(out + capacity), m_cur(out) {}

    void Byte(uint8_t b)
    {
        if (m_cur < m_end)
            *m_cur++ = b;
        else
            m_overflow = true;
    }
    void Bytes(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            Byte(p[i]);
    }
    // n is 0 to 32.
    void Put(uint32_t value, int n)
    {
        m_acc = (m_acc << n) | (value & uint32_t((uint64_t(1) << n) - 1));
        m_bits += n;
        if (m_bits < 32)
            return;
        // The oldest four bytes out, the rest stays pending (at most 26 bits, so the next
        // Put fits the accumulator); the room check happens once for the worst case of
        // stuffing.
        if (m_end - m_cur >= 8) {
            const uint32_t word = uint32_t(m_acc >> (m_bits - 32));
            m_bits -= 32;
            const uint32_t inverted = ~word;
            if (__builtin_expect(((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0, 1)) {
                // None of them is 0xFF: no stuffing.
                const uint32_t bigEndian = __builtin_bswap32(word);
                std::memcpy(m_cur, &bigEndian, 4);
                m_cur += 4;
                return;
            }
            for (int shift = 24; shift >= 0; shift -= 8) {
                const uint8_t b = static_cast<uint8_t>(word >> shift);
                *m_cur++ = b;
                if (b == 0xFF)
                    *m_cur++ = 0;
            }
        } else {
            Drain();
        }
    }
    void Flush()
    {
        Drain();
        if (m_bits) {
            Put(0x7F, 8 - m_bits);
            Drain();
        }
        m_acc = 0;
        m_bits = 0;
    }
    bool Overflow() const { return m_overflow; }
    int64_t Written() const { return m_cur - m_out; }

private:
    void Drain()
    {
        while (m_bits >= 8) {
            m_bits -= 8;
            const uint8_t b = static_cast<uint8_t>(m_acc >> m_bits);
            Byte(b);
            if (b == 0xFF)
                Byte(0);
        }
    }

    uint8_t* m_out;
    uint8_t* m_end;
    uint8_t* m_cur;
    uint64_t m_acc = 0; // the low m_bits bits are pending
    int m_bits = 0;
    bool m_overflow = false;
};

inline int BitCount(int v)
{
    const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    return a ? 32 - __builtin_clz(a) : 0;
}

// A table's divisors with their reciprocals: n / q == (n * recip) >> 32 for every n below
// 2^24 (q at most 255), far above any coefficient of 8-bit samples.
struct QuantTable {
    int32_t half[64];
    uint64_t recip[64];
    // The vector path, natural order: n / q == mulhi(mulhi(n << 2, m), s) for n below 2^14
    // with k = bit length of q, m = ceil(2^(14 + k) / q) and s = 2^(16 - k).
    JpegQuantVectors natural;
    explicit QuantTable(const uint8_t* zigzag)
    {
        for (int i = 0; i < 64; ++i) {
            const uint32_t q = zigzag[i];
            half[i] = int32_t(q / 2);
            recip[i] = ((uint64_t(1) << 32) + q - 1) / q;
        }
        natural = JpegQuantVectorsOf(zigzag);
    }
    int Divide(uint32_t n, int i) const { return int((uint64_t(n) * recip[i]) >> 32); }
};

// Quantises into zigzag order: rounding half away from zero, (a + q / 2) / q or
// -((q / 2 - a) / q), then clamped to the Huffman tables' range.
#if defined(__SSE2__)
// Quantises transform rows held in 16-bit lanes; false (nothing written) for sums past 2^14,
// which 8-bit samples cannot give.
bool QuantiseNatural(const __m128i* rows, const QuantTable& quant, int16_t* natural)
{
    __m128i large = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16((1 << 14) - 1);
    for (int k = 0; k < 8; ++k) {
        const __m128i a = rows[k];
        const __m128i sign = _mm_srai_epi16(a, 15);
        const __m128i n = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(a, sign), sign),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(quant.natural.half + 8 * k)));
        large = _mm_or_si128(large, _mm_subs_epu16(n, limit));
        __m128i v = _mm_mulhi_epu16(_mm_slli_epi16(n, 2),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(quant.natural.m + 8 * k)));
        v = _mm_mulhi_epu16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(quant.natural.s + 8 * k)));
        v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        v = _mm_max_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(quant.natural.low + 8 * k)));
        v = _mm_min_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(quant.natural.high + 8 * k)));
        _mm_store_si128(reinterpret_cast<__m128i*>(natural + 8 * k), v);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(large, _mm_setzero_si128())) == 0xFFFF;
}

bool QuantiseVectors(const __m128i* rows, const QuantTable& quant, int16_t* zz)
{
    alignas(16) int16_t natural[64];
    if (!QuantiseNatural(rows, quant, natural))
        return false;
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i)
        zz[i] = natural[kNaturalOrder[i]];
    return true;
}
#endif

void Quantise(const int32_t* coef, const QuantTable& quant, int16_t* zz)
{
#if defined(__SSE2__)
    // Coefficients beyond 16 bits saturate in the packing and then count as too large.
    __m128i rows[8];
    for (int k = 0; k < 8; ++k)
        rows[k] = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k + 4)));
    if (QuantiseVectors(rows, quant, zz))
        return;
#endif
    for (int i = 0; i < 64; ++i) {
        const int a = coef[kNaturalOrder[i]];
        const int sign = a >> 31;
        int v = quant.Divide(uint32_t(((a ^ sign) - sign) + quant.half[i]), i);
        v = (v ^ sign) - sign;
        // Sizes above the tables' range cannot come from 8-bit samples; keep the stream valid.
        zz[i] = int16_t(std::clamp(v, i == 0 ? -2047 : -1023, i == 0 ? 2047 : 1023));
    }
}

// Codes a quantised block: the DC difference, then the AC coefficients at the zigzag
// positions set in `nonzero` (bit 0 clear), each read through `at(zigzag position)`.
template <typename At>
__attribute__((always_inline)) inline void CodeBlock(Writer& w, int dcValue, uint64_t nonzero, At at, int& predictor,
                                                     const HuffTable& dc, const HuffTable& ac)
{
    int diff = std::clamp(dcValue - predictor, -2047, 2047);
    predictor = dcValue;
    int size = BitCount(diff);
    // Code and value bits go out together: at most 16 + 11 bits.
    w.Put(uint32_t(dc.code[size]) << size | (size ? uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << size) - 1) : 0),
          dc.size[size] + size);
    int last = 0;
    while (nonzero) {
        const int i = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = i - last - 1;
        last = i;
        while (run > 15) {
            w.Put(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        const int v = at(i);
        size = BitCount(v);
        const int symbol = run * 16 + size;
        const uint32_t bits = uint32_t(v < 0 ? v - 1 : v) & ((1u << size) - 1);
        w.Put(uint32_t(ac.code[symbol]) << size | bits, ac.size[symbol] + size);
    }
    if (last != 63)
        w.Put(ac.code[0x00], ac.size[0x00]);
}

// Entropy-codes one quantised block (zigzag order).
void EncodeBlock(Writer& w, const int16_t* zz, int& predictor, const HuffTable& dc, const HuffTable& ac)
{
    // Walk the non-zero coefficients only.
    uint64_t nonzero = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i lo = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + i)), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + i + 8)), zero);
        nonzero |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << i;
    }
    nonzero &= ~uint64_t(1); // the DC coefficient is coded above
#else
    for (int i = 1; i < 64; ++i)
        nonzero |= uint64_t(zz[i] != 0) << i;
#endif
    CodeBlock(w, zz[0], nonzero, [zz](int i) { return int(zz[i]); }, predictor, dc, ac);
}

#if defined(__SSE2__)
// Where the natural positions fall in zigzag order, eight at a time: of[j][v] has the
// zigzag bits of the positions 8 j + b for the bits b set in v.
struct ZigzagMasks {
    uint64_t of[8][256];
    ZigzagMasks()
    {
        int zigzag[64];
        for (int i = 0; i < 64; ++i)
            zigzag[kNaturalOrder[i]] = i;
        for (int j = 0; j < 8; ++j)
            for (int v = 0; v < 256; ++v) {
                of[j][v] = 0;
                for (int b = 0; b < 8; ++b)
                    if (v & (1 << b))
                        of[j][v] |= uint64_t(1) << zigzag[8 * j + b];
            }
    }
};
const ZigzagMasks kZigzagMasks;

// EncodeBlock on a block in natural order (16-byte aligned): the non-zero coefficients
// found in natural order, walked in zigzag order.
void EncodeNatural(Writer& w, const int16_t* natural, int& predictor, const HuffTable& dc, const HuffTable& ac)
{
    const __m128i zero = _mm_setzero_si128();
    uint64_t inNatural = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i lo = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(natural + i)), zero);
        const __m128i hi = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(natural + i + 8)), zero);
        inNatural |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << i;
    }
    uint64_t nonzero = 0;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
        nonzero |= kZigzagMasks.of[j][(inNatural >> (8 * j)) & 255];
    nonzero &= ~uint64_t(1);
    CodeBlock(w, natural[0], nonzero, [natural](int i) { return int(natural[kNaturalOrder[i]]); }, predictor, dc, ac);
}

#endif

// Transforms, quantises and codes the block at (row, col) of a padded plane.
void CodeBlock(Writer& w, const Plane& p, int row, int col, const QuantTable& quant, int& predictor,
               const HuffTable& dc, const HuffTable& ac)
{
    const uint8_t* samples = p.data.get() + int64_t(row) * p.width + col;
#if defined(__SSE2__)
    __m128i rows[8];
    ForwardDctVectors(samples, p.width, rows);
    alignas(16) int16_t natural[64];
    if (QuantiseNatural(rows, quant, natural)) {
        EncodeNatural(w, natural, predictor, dc, ac);
        return;
    }
#endif
    alignas(16) int16_t zz[64];
    int32_t block[64];
    JpegForwardDct(samples, p.width, block);
    Quantise(block, quant, zz);
    EncodeBlock(w, zz, predictor, dc, ac);
}

#if defined(__SSE2__)
// Codes the block at (row, colA) of pa, then the one at (row, colB) of pb, transformed and
// quantised together by the two-block kernel; where it cannot, each takes the one-block path.
void CodePair(Writer& w, JpegDctQuantisePairFunction pair, const Plane& pa, const Plane& pb, int row, int colA,
              int colB, const QuantTable& quant, int& predictorA, int& predictorB, const HuffTable& dc,
              const HuffTable& ac)
{
    alignas(16) int16_t first[64], second[64];
    if (pair(pa.data.get() + int64_t(row) * pa.width + colA, pb.data.get() + int64_t(row) * pb.width + colB, pa.width,
             Weights().pairs, quant.natural, first, second)) {
        EncodeNatural(w, first, predictorA, dc, ac);
        EncodeNatural(w, second, predictorB, dc, ac);
        return;
    }
    CodeBlock(w, pa, row, colA, quant, predictorA, dc, ac);
    CodeBlock(w, pb, row, colB, quant, predictorB, dc, ac);
}
#endif

#if defined(__x86_64__)
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void ScaleQuant(const uint8_t* base, int quality, uint8_t* zigzag)
{
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; ++i) {
        const int v = (base[kNaturalOrder[i]] * scale + 50) / 100;
        zigzag[i] = static_cast<uint8_t>(std::clamp(v, 1, 255));
    }
}

} // namespace

#if defined(__SSE2__)
const JpegDctWeights& JpegDctPairWeights()
{
    return Weights().pairs;
}
#endif

JpegQuantVectors JpegQuantVectorsOf(const uint8_t* zigzagTable)
{
    JpegQuantVectors out;
    for (int i = 0; i < 64; ++i) {
        const uint32_t q = zigzagTable[i];
        const int n = kNaturalOrder[i];
        const int k = 32 - __builtin_clz(q);
        out.half[n] = int16_t(q / 2);
        out.m[n] = uint16_t(((uint32_t(1) << (14 + k)) + q - 1) / q);
        out.s[n] = uint16_t(1u << (16 - k));
        out.low[n] = int16_t(i == 0 ? -2047 : -1023);
        out.high[n] = int16_t(i == 0 ? 2047 : 1023);
    }
    return out;
}

void JpegQuantise(const int32_t* coef, const uint8_t* zigzagTable, int16_t* zz)
{
    Quantise(coef, QuantTable(zigzagTable), zz);
}

void JpegWidenLuma(const uint8_t* src, uint8_t* dst, int count)
{
    static const WideLuma wide;
    int c = 0;
#if defined(__x86_64__)
    if (HasAvx2())
        c = JpegWidenLumaAvx2(src, dst, count);
#endif
#if defined(__SSE2__)
    // x = max(v - 16, 0); x * 255 / 219 = x + x * 36 / 219, the division as (n * 19153) >> 22,
    // exact for n = 36 x up to 8604; packing clips at 255.
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= count; c += 16) {
        const __m128i x = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)), _mm_set1_epi8(16));
        __m128i half[2] = {_mm_unpacklo_epi8(x, zero), _mm_unpackhi_epi8(x, zero)};
        for (__m128i& h : half) {
            const __m128i n = _mm_mullo_epi16(h, _mm_set1_epi16(36));
            h = _mm_add_epi16(h, _mm_srli_epi16(_mm_mulhi_epu16(n, _mm_set1_epi16(19153)), 6));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_packus_epi16(half[0], half[1]));
    }
#endif
    for (; c < count; ++c)
        dst[c] = wide.value[src[c]];
}

void JpegWidenChroma(const uint8_t* src, uint8_t* dst, int count)
{
    static const WideChroma wide;
    int c = 0;
#if defined(__x86_64__)
    if (HasAvx2())
        c = JpegWidenChromaAvx2(src, dst, count);
#endif
#if defined(__SSE2__)
    // x = v - 128; |x| * 255 / 224 rounded half up is (|x| * 255 + 112) / 224, at most 32752;
    // the division as ((n >> 5) * 9363) >> 16, exact for n >> 5 up to 13107; packing clips.
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= count; c += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
        __m128i half[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
        for (__m128i& h : half) {
            const __m128i x = _mm_sub_epi16(h, _mm_set1_epi16(128));
            const __m128i sign = _mm_srai_epi16(x, 15);
            const __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
            const __m128i n = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(255)), _mm_set1_epi16(112));
            const __m128i q = _mm_mulhi_epu16(_mm_srli_epi16(n, 5), _mm_set1_epi16(9363));
            h = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(q, sign), sign), _mm_set1_epi16(128));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_packus_epi16(half[0], half[1]));
    }
#endif
    for (; c < count; ++c)
        dst[c] = wide.value[src[c]];
}

void JpegForwardDctPlain(const uint8_t* samples, ptrdiff_t stride, int32_t* out)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out[r * 8 + c] = samples[stride * r + c] - 128;
    ForwardDct(out);
}

void JpegForwardDct(const uint8_t* samples, ptrdiff_t stride, int32_t* out)
{
#if defined(__SSE2__)
    ForwardDctBytes(samples, stride, out);
#else
    JpegForwardDctPlain(samples, stride, out);
#endif
}

int64_t JpegWorstCaseSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Headers (SOI to SOS, EOI) take 609 bytes. Every layout codes at most three blocks
    // per 8 x 8 area; a block takes at most 27 bits per coefficient (16-bit code, 11
    // value bits), every byte possibly stuffed. Each MCU row adds a flush and a marker.
    const int64_t cols = (width + 7) / 8 + 1;
    const int64_t rows = (height + 7) / 8 + 1;
    const int64_t perBlock = (64 * 27 + 7) / 8 * 2;
    return 1024 + 3 * cols * rows * perBlock + rows * 4;
}

int EncodeJpeg(uint8_t* output, int64_t capacity, const uint8_t* source, int* length,
               int width, int height, int yuvType, int quality)
{
    if (!output || !source || !length || width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return 0;
    Layout layout;
    if (!DescribeLayout(yuvType, width, height, layout)) {
        ImageMessage("Illegal YUVtype.\n");
        return 0;
    }
    const int mcuW = layout.hShift ? 16 : 8;
    const int mcuH = layout.vShift ? 16 : 8;
    Plane y, cb, cr;
    y.width = (width + mcuW - 1) / mcuW * mcuW;
    y.height = (height + mcuH - 1) / mcuH * mcuH;
    cb.width = cr.width = y.width >> layout.hShift;
    cb.height = cr.height = y.height >> layout.vShift;
    try {
        y.data = std::make_unique_for_overwrite<uint8_t[]>(size_t(y.width) * y.height);
        cb.data = std::make_unique_for_overwrite<uint8_t[]>(size_t(cb.width) * cb.height);
        cr.data = std::make_unique_for_overwrite<uint8_t[]>(size_t(cr.width) * cr.height);
    } catch (const std::bad_alloc&) {
        ImageMessage("memory error!\n");
        return 0;
    }
    const int cw = layout.hShift ? (width + 1) / 2 : width;
    const int ch = layout.vShift ? (height + 1) / 2 : height;
    FillPlane(y, source, layout.y, width, height, true);
    FillPlane(cb, source, layout.cb, cw, ch, false);
    FillPlane(cr, source, layout.cr, cw, ch, false);

    quality = std::clamp(quality, 1, 100);
    uint8_t lumaQ[64], chromaQ[64];
    ScaleQuant(kLumaQuant, quality, lumaQ);
    ScaleQuant(kChromaQuant, quality, chromaQ);
    const QuantTable lumaDiv(lumaQ), chromaDiv(chromaQ);
    HuffTable dcLuma, dcChroma, acLuma, acChroma;
    BuildHuffman(dcLuma, kDcLumaBits, kDcValues);
    BuildHuffman(dcChroma, kDcChromaBits, kDcValues);
    BuildHuffman(acLuma, kAcLumaBits, kAcLumaValues);
    BuildHuffman(acChroma, kAcChromaBits, kAcChromaValues);

    const int mcusPerRow = y.width / mcuW;
    const int mcuRows = y.height / mcuH;
    Writer w(output, capacity);
    const uint8_t soi[] = {0xFF, 0xD8};
    w.Bytes(soi, 2);
    const uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x84, 0x00};
    w.Bytes(dqt, 5);
    w.Bytes(lumaQ, 64);
    w.Byte(0x01);
    w.Bytes(chromaQ, 64);
    const uint8_t sampling = layout.hShift ? (layout.vShift ? 0x22 : 0x21) : 0x11;
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(height >> 8), uint8_t(height),
                           uint8_t(width >> 8), uint8_t(width), 0x03, 0x01, sampling, 0x00,
                           0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    w.Bytes(sof, sizeof(sof));
    const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(mcusPerRow >> 8), uint8_t(mcusPerRow)};
    w.Bytes(dri, sizeof(dri));
    const uint8_t dht[] = {0xFF, 0xC4, 0x01, 0xA2};
    w.Bytes(dht, 4);
    w.Byte(0x00);
    w.Bytes(kDcLumaBits, 16);
    w.Bytes(kDcValues, 12);
    w.Byte(0x10);
    w.Bytes(kAcLumaBits, 16);
    w.Bytes(kAcLumaValues, 162);
    w.Byte(0x01);
    w.Bytes(kDcChromaBits, 16);
    w.Bytes(kDcValues, 12);
    w.Byte(0x11);
    w.Bytes(kAcChromaBits, 16);
    w.Bytes(kAcChromaValues, 162);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02,
                           0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    w.Bytes(sos, sizeof(sos));

    int predictor[4] = {0, 0, 0, 0};
    int restart = 0;
    const int yBlocksX = mcuW / 8;
    const int yBlocksY = mcuH / 8;
#if defined(__SSE2__)
    // Two blocks a transform where the processor can: the luma pairs of a row, Cb with Cr.
    const JpegDctQuantisePairFunction pair = JpegDctQuantisePairKernel();
#else
    const JpegDctQuantisePairFunction pair = nullptr;
#endif
    for (int r = 0; r < mcuRows && !w.Overflow(); ++r) {
        for (int c = 0; c < mcusPerRow; ++c) {
#if defined(__SSE2__)
            if (pair) {
                for (int by = 0; by < yBlocksY; ++by) {
                    const int row = r * mcuH + 8 * by;
                    if (yBlocksX == 2)
                        CodePair(w, pair, y, y, row, c * mcuW, c * mcuW + 8, lumaDiv, predictor[0], predictor[0],
                                 dcLuma, acLuma);
                    else
                        CodeBlock(w, y, row, c * mcuW, lumaDiv, predictor[0], dcLuma, acLuma);
                }
                CodePair(w, pair, cb, cr, 8 * r, 8 * c, 8 * c, chromaDiv, predictor[1], predictor[2], dcChroma,
                         acChroma);
                continue;
            }
#endif
            for (int by = 0; by < yBlocksY; ++by) {
                for (int bx = 0; bx < yBlocksX; ++bx) {
                    CodeBlock(w, y, r * mcuH + 8 * by, c * mcuW + 8 * bx, lumaDiv, predictor[0], dcLuma, acLuma);
                }
            }
            CodeBlock(w, cb, 8 * r, 8 * c, chromaDiv, predictor[1], dcChroma, acChroma);
            CodeBlock(w, cr, 8 * r, 8 * c, chromaDiv, predictor[2], dcChroma, acChroma);
        }
        if (r + 1 < mcuRows) {
            w.Flush();
            w.Byte(0xFF);
            w.Byte(static_cast<uint8_t>(0xD0 + restart));
            restart = (restart + 1) & 7;
            std::fill(predictor, predictor + 4, 0);
        }
    }
    w.Flush();
    w.Byte(0xFF);
    w.Byte(0xD9);
    if (w.Overflow())
        return -1;
    *length = static_cast<int>(w.Written());
    return 1;
}

} // namespace klplay
