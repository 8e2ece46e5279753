/*
 * Converts pictures between pixel formats through a table of routines indexed by source and
 * destination format. ConverterCreate picks the routine and stores it with the picture size in a
 * heap handle, ConverterConvert checks a picture against that handle and runs the routine, and
 * ConverterDestroy frees the handle. The routines share the row-address helpers and one integer
 * colour formula in each direction, with an SSE2 form of the YUV to RGB one. They take their loop
 * bounds from the source picture, and those that work in pixel pairs or 2 x 2 blocks leave an odd
 * last column or row unwritten.
 */
#include "Converter.h"

#include "ImageMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klplay {

namespace {

// Clamping has to come before the narrowing: a plain cast would turn 276 into 20 and -1 into 255.
inline uint8_t Clip(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Rgb {
    uint8_t r, g, b;
};

// YUV to RGB, 6 fraction bits.
inline Rgb YuvToRgb(int y, int u, int v)
{
    // 1184 is 74 * 16, so luma 16 becomes 0. With neutral chroma (128) luma 235 gives 16206 >> 6 =
    // 253, and luma 255 gives 276, which Clip brings down to 255.
    const int l = y * 74 - 1184;
    u -= 128;
    v -= 128;
    return {Clip((l + 102 * v) >> 6), Clip((l - 25 * u - 52 * v) >> 6), Clip((l + 129 * u) >> 6)};
}

// RGB to YUV, 10 fraction bits, truncated to a byte.
inline uint8_t LumaOf(int r, int g, int b)
{
    // 16896 is 16 * 1024 + 512, the black level plus half a unit for rounding. Black gives 16 and
    // white gives 241041 >> 10 = 235, so no clip is needed.
    return static_cast<uint8_t>((263 * r + 516 * g + 100 * b + 16896) >> 10);
}
inline uint8_t UOf(int r, int g, int b)
{
    // 131584 is 128 * 1024 + 512, which centres the result on 128. The weights add up to 1, so
    // greys stay at 128, and the extremes are 16 (yellow) and 240 (pure blue), both within a byte.
    return static_cast<uint8_t>((-151 * r - 297 * g + 449 * b + 131584) >> 10);
}
inline uint8_t VOf(int r, int g, int b)
{
    // Same offset and weight sum as UOf; here pure red gives the maximum of 240.
    return static_cast<uint8_t>((449 * r - 376 * g - 72 * b + 131584) >> 10);
}

inline int W(const CONVERT_PICTURE* p)
{
    return p->width[0];
}
inline int H(const CONVERT_PICTURE* p)
{
    return p->height[0];
}

// Row start of a plane: stride in units of unit bytes.
inline uint8_t* Row(const CONVERT_PICTURE* p, int plane, int unit, int row)
{
    // The product is formed in ptrdiff_t, so large pictures do not overflow an int and a negative
    // stride steps backwards through memory.
    return p->plane[plane] + ptrdiff_t(p->stride[plane]) * unit * row;
}

// Chroma stride of a yuv420p picture: its own when given, else half the luma stride.
inline int ChromaStride(const CONVERT_PICTURE* p, int plane)
{
    // A stride of 0 counts as not given: with a luma stride of 1920 the chroma rows are then taken
    // to be 960 bytes apart.
    return p->stride[plane] ? p->stride[plane] : p->stride[0] / 2;
}
inline uint8_t* ChromaRow(const CONVERT_PICTURE* p, int plane, int row)
{
    return p->plane[plane] + ptrdiff_t(ChromaStride(p, plane)) * row;
}
// The interleaved plane of nv12.
inline uint8_t* UvRow(const CONVERT_PICTURE* p, int row)
{
    // The fallback is the whole luma stride, not half of it, because w / 2 pairs of U and V take
    // as many bytes as w luma samples.
    return p->plane[1] + ptrdiff_t(p->stride[1] ? p->stride[1] : p->stride[0]) * row;
}

// The same-format copies for packed pixels move width * height pixels as one block and never look
// at the strides, so both pictures must have their rows packed at the width.
void Copy4(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    memcpy(d->plane[0], s->plane[0], size_t(W(s)) * H(s) * 4);
}
void Copy3(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    memcpy(d->plane[0], s->plane[0], size_t(W(s)) * H(s) * 3);
}
void Copy2(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    memcpy(d->plane[0], s->plane[0], size_t(W(s)) * H(s) * 2);
}

// Chroma rows are placed at half the luma stride on both sides whatever stride[1] and stride[2]
// hold, unlike in the routines that go through ChromaRow.
void Yuv420Copy(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    const int w = W(s), h = H(s);
    for (int y = 0; y < h; ++y)
        memcpy(Row(d, 0, 1, y), Row(s, 0, 1, y), w);
    for (int y = 0; y < h / 2; ++y)
        for (int p = 1; p <= 2; ++p)
            memcpy(d->plane[p] + ptrdiff_t(d->stride[0] / 2) * y,
                   s->plane[p] + ptrdiff_t(s->stride[0] / 2) * y, w / 2);
}

void ArgbToRgb(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    for (int y = 0; y < H(s); ++y) {
        const uint8_t* in = Row(s, 0, 4, y);
        uint8_t* out = Row(d, 0, 3, y);
        for (int x = 0; x < W(s); ++x) {
            // Byte 0 of each source pixel is alpha and is dropped.
            out[3 * x] = in[4 * x + 1];
            out[3 * x + 1] = in[4 * x + 2];
            out[3 * x + 2] = in[4 * x + 3];
        }
    }
}

// Packed RGB of one pixel at byte offsets (r, g, b) from p.
template <int R, int G, int B>
inline void ToYuv420FromPacked(const CONVERT_PICTURE* s, CONVERT_PICTURE* d, int bpp)
{
    // Two rows are consumed per pass because they share one chroma row; with a height of 5, rows 0
    // to 3 are converted and row 4 is skipped.
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* in0 = Row(s, 0, bpp, y);
        const uint8_t* in1 = Row(s, 0, bpp, y + 1);
        uint8_t* y0 = Row(d, 0, 1, y);
        uint8_t* y1 = Row(d, 0, 1, y + 1);
        uint8_t* u = ChromaRow(d, 1, y / 2);
        uint8_t* v = ChromaRow(d, 2, y / 2);
        for (int x = 0; x + 1 < W(s); x += 2) {
            const uint8_t* a = in0 + bpp * x;
            y0[x] = LumaOf(a[R], a[G], a[B]);
            y0[x + 1] = LumaOf(a[bpp + R], a[bpp + G], a[bpp + B]);
            const uint8_t* c = in1 + bpp * x;
            y1[x] = LumaOf(c[R], c[G], c[B]);
            y1[x + 1] = LumaOf(c[bpp + R], c[bpp + G], c[bpp + B]);
            // Chroma comes from the block's top left pixel alone; the other three contribute only
            // luma. RgbToYuv420 averages instead, so the same picture can give different chroma
            // depending on its packed format.
            u[x / 2] = UOf(a[R], a[G], a[B]);
            v[x / 2] = VOf(a[R], a[G], a[B]);
        }
    }
}

void ArgbToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    ToYuv420FromPacked<1, 2, 3>(s, d, 4);
}
void BgraToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    ToYuv420FromPacked<2, 1, 0>(s, d, 4);
}

// R, G, B bytes; chroma from the 2 x 2 block's mean colour.
void RgbToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* in0 = Row(s, 0, 3, y);
        const uint8_t* in1 = Row(s, 0, 3, y + 1);
        uint8_t* y0 = Row(d, 0, 1, y);
        uint8_t* y1 = Row(d, 0, 1, y + 1);
        uint8_t* u = ChromaRow(d, 1, y / 2);
        uint8_t* v = ChromaRow(d, 2, y / 2);
        for (int x = 0; x + 1 < W(s); x += 2) {
            const uint8_t* a = in0 + 3 * x;
            const uint8_t* c = in1 + 3 * x;
            y0[x] = LumaOf(a[0], a[1], a[2]);
            y0[x + 1] = LumaOf(a[3], a[4], a[5]);
            y1[x] = LumaOf(c[0], c[1], c[2]);
            y1[x + 1] = LumaOf(c[3], c[4], c[5]);
            // Adding 2 rounds the mean to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 is 11
            // where plain truncation would give 10.
            const int r = (a[0] + a[3] + c[0] + c[3] + 2) >> 2;
            const int g = (a[1] + a[4] + c[1] + c[4] + 2) >> 2;
            const int b = (a[2] + a[5] + c[2] + c[5] + 2) >> 2;
            u[x / 2] = UOf(r, g, b);
            v[x / 2] = VOf(r, g, b);
        }
    }
}

// Writes Y, U, Y, V for each pair of pixels, with U and V taken from the left one. Chroma is not
// shared between rows here, so rows go one at a time and an odd height is converted in full.
template <int R, int G, int B>
inline void ToYuyvFromPacked(const CONVERT_PICTURE* s, CONVERT_PICTURE* d, int bpp)
{
    for (int y = 0; y < H(s); ++y) {
        const uint8_t* in = Row(s, 0, bpp, y);
        uint8_t* out = Row(d, 0, 2, y);
        for (int x = 0; x + 1 < W(s); x += 2) {
            const uint8_t* a = in + bpp * x;
            out[2 * x] = LumaOf(a[R], a[G], a[B]);
            out[2 * x + 1] = UOf(a[R], a[G], a[B]);
            out[2 * x + 2] = LumaOf(a[bpp + R], a[bpp + G], a[bpp + B]);
            out[2 * x + 3] = VOf(a[R], a[G], a[B]);
        }
    }
}

void ArgbToYuyv(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    ToYuyvFromPacked<1, 2, 3>(s, d, 4);
}
void RgbToYuyv(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    ToYuyvFromPacked<0, 1, 2>(s, d, 3);
}

// Widens 5 and 6 bit channels to 8 bits by repeating their top bits at the bottom, so that full
// scale stays full scale: 31 becomes 248 | 7 = 255, where a shift alone would stop at 248. A
// middle value of 16 becomes 128 | 4 = 132.
inline Rgb Unpack(uint16_t word, bool is555)
{
    if (is555) {
        const int r = (word >> 10) & 31, g = (word >> 5) & 31, b = word & 31;
        return {uint8_t(r << 3 | r >> 2), uint8_t(g << 3 | g >> 2), uint8_t(b << 3 | b >> 2)};
    }
    // Red needs no mask because the word has just 16 bits, so the shift leaves five.
    const int r = word >> 11, g = (word >> 5) & 63, b = word & 31;
    return {uint8_t(r << 3 | r >> 2), uint8_t(g << 2 | g >> 4), uint8_t(b << 3 | b >> 2)};
}

void Packed16ToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d, bool is555)
{
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* in0 = Row(s, 0, 2, y);
        const uint8_t* in1 = Row(s, 0, 2, y + 1);
        uint8_t* y0 = Row(d, 0, 1, y);
        uint8_t* y1 = Row(d, 0, 1, y + 1);
        uint8_t* u = ChromaRow(d, 1, y / 2);
        uint8_t* v = ChromaRow(d, 2, y / 2);
        for (int x = 0; x + 1 < W(s); x += 2) {
            // Words are assembled from bytes, low byte first, so the result does not depend on the
            // host's byte order or on the alignment of the row.
            Rgb p[4] = {Unpack(uint16_t(in0[2 * x] | in0[2 * x + 1] << 8), is555),
                        Unpack(uint16_t(in0[2 * x + 2] | in0[2 * x + 3] << 8), is555),
                        Unpack(uint16_t(in1[2 * x] | in1[2 * x + 1] << 8), is555),
                        Unpack(uint16_t(in1[2 * x + 2] | in1[2 * x + 3] << 8), is555)};
            y0[x] = LumaOf(p[0].r, p[0].g, p[0].b);
            y0[x + 1] = LumaOf(p[1].r, p[1].g, p[1].b);
            y1[x] = LumaOf(p[2].r, p[2].g, p[2].b);
            y1[x + 1] = LumaOf(p[3].r, p[3].g, p[3].b);
            // As in ToYuv420FromPacked, the top left pixel alone supplies the block's chroma.
            u[x / 2] = UOf(p[0].r, p[0].g, p[0].b);
            v[x / 2] = VOf(p[0].r, p[0].g, p[0].b);
        }
    }
}

void Rgb565ToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    Packed16ToYuv420(s, d, false);
}
void Rgb555ToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    Packed16ToYuv420(s, d, true);
}

void YuyvToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* in0 = Row(s, 0, 2, y);
        const uint8_t* in1 = Row(s, 0, 2, y + 1);
        uint8_t* y0 = Row(d, 0, 1, y);
        uint8_t* y1 = Row(d, 0, 1, y + 1);
        uint8_t* u = ChromaRow(d, 1, y / 2);
        uint8_t* v = ChromaRow(d, 2, y / 2);
        for (int x = 0; x + 1 < W(s); x += 2) {
            y0[x] = in0[2 * x];
            y0[x + 1] = in0[2 * x + 2];
            y1[x] = in1[2 * x];
            y1[x + 1] = in1[2 * x + 2];
            // The source has chroma on both rows but the destination keeps one row for two, so the
            // lower row's U and V are discarded rather than averaged.
            u[x / 2] = in0[2 * x + 1];
            v[x / 2] = in0[2 * x + 3];
        }
    }
}

void Nv12ToYuv420(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    const int w = W(s), h = H(s);
    for (int y = 0; y < h; ++y)
        memcpy(Row(d, 0, 1, y), Row(s, 0, 1, y), w);
    for (int y = 0; y < h / 2; ++y) {
        const uint8_t* uv = UvRow(s, y);
        // The destination chroma rows are spaced at half its luma stride, without consulting
        // stride[1] or stride[2]; the source side does honour its own chroma stride through UvRow.
        uint8_t* u = d->plane[1] + ptrdiff_t(d->stride[0] / 2) * y;
        uint8_t* v = d->plane[2] + ptrdiff_t(d->stride[0] / 2) * y;
        for (int x = 0; x < w / 2; ++x) {
            u[x] = uv[2 * x];
            v[x] = uv[2 * x + 1];
        }
    }
}

void Nv12ToYuyv(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    // An output row is twice as wide as a luma row, so writing over either source plane would
    // destroy samples not yet read. Nothing is written in that case.
    if (d->plane[0] == s->plane[0] || d->plane[0] == s->plane[1])
        return;
    for (int y = 0; y + 1 < H(s); y += 2)
        for (int r = 0; r < 2; ++r) {
            const uint8_t* luma = Row(s, 0, 1, y + r);
            const uint8_t* uv = UvRow(s, y / 2);
            uint8_t* out = Row(d, 0, 2, y + r);
            for (int x = 0; x + 1 < W(s); x += 2) {
                out[2 * x] = luma[x];
                // x is even, so it is also the byte offset of the pair's U: pixels 4 and 5 use
                // uv[4] and uv[5], which is the third U, V pair.
                out[2 * x + 1] = uv[x];
                out[2 * x + 2] = luma[x + 1];
                out[2 * x + 3] = uv[x + 1];
            }
        }
}

void Yuv420ToNv12(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    const int w = W(s), h = H(s);
    for (int y = 0; y < h; ++y)
        memcpy(Row(d, 0, 1, y), Row(s, 0, 1, y), w);
    for (int y = 0; y < h / 2; ++y) {
        const uint8_t* u = ChromaRow(s, 1, y);
        const uint8_t* v = ChromaRow(s, 2, y);
        // Unlike Yuv420Copy, both sides use a given chroma stride here and fall back to the luma
        // stride only when it is 0.
        uint8_t* uv = UvRow(d, y);
        for (int x = 0; x < w / 2; ++x) {
            uv[2 * x] = u[x];
            uv[2 * x + 1] = v[x];
        }
    }
}

void Yuv420ToYuyv(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    for (int y = 0; y + 1 < H(s); y += 2)
        for (int r = 0; r < 2; ++r) {
            const uint8_t* luma = Row(s, 0, 1, y + r);
            // Both rows of the pair read the same chroma row, so the vertical chroma resolution is
            // filled by repetition, not interpolation.
            const uint8_t* u = ChromaRow(s, 1, y / 2);
            const uint8_t* v = ChromaRow(s, 2, y / 2);
            uint8_t* out = Row(d, 0, 2, y + r);
            for (int x = 0; x + 1 < W(s); x += 2) {
                out[2 * x] = luma[x];
                out[2 * x + 1] = u[x / 2];
                out[2 * x + 2] = luma[x + 1];
                out[2 * x + 3] = v[x / 2];
            }
        }
}

// Every yuv420p to RGB routine: 2 x 2 blocks share one U and V; put writes one pixel.
template <typename Put>
inline void FromYuv420(const CONVERT_PICTURE* s, Put put)
{
    // The caller's put receives row, column and colour and decides the destination layout and row
    // spacing, which keeps the block walk in one place for the three-byte and 16-bit formats.
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* u = ChromaRow(s, 1, y / 2);
        const uint8_t* v = ChromaRow(s, 2, y / 2);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* luma = Row(s, 0, 1, y + r);
            for (int x = 0; x + 1 < W(s); x += 2) {
                put(y + r, x, YuvToRgb(luma[x], u[x / 2], v[x / 2]));
                put(y + r, x + 1, YuvToRgb(luma[x + 1], u[x / 2], v[x / 2]));
            }
        }
    }
}

#if defined(__SSE2__)
// Sixteen pixels of one row, exactly the scalar formula: the 16-bit sums saturate only
// where the true value lies outside -32768..32767, which clips to 0 or 255 either way.
struct ChromaTerms {
    // The products fit signed 16 bits: the largest magnitude is 129 * 128 = 16512. That is what
    // lets Chroma16 use the low-half multiply without losing anything.
    __m128i r[2], g[2], b[2]; // 102 v, 25 u + 52 v, 129 u for pixels 0-7 and 8-15
};

inline ChromaTerms Chroma16(const uint8_t* u, const uint8_t* v)
{
    const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
    // Just 8 bytes are loaded from each chroma plane, exactly what sixteen pixels need, so the
    // load does not run past the samples in use.
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    // Each chroma sample serves two pixels.
    const __m128i uu = _mm_unpacklo_epi8(u8, u8), vv = _mm_unpacklo_epi8(v8, v8);
    ChromaTerms t;
    for (int half = 0; half < 2; ++half) {
        // Interleaving with zero widens the unsigned bytes to 16 bits before 128 is taken off, so
        // the difference can go negative.
        const __m128i uw = _mm_sub_epi16(half ? _mm_unpackhi_epi8(uu, zero) : _mm_unpacklo_epi8(uu, zero), c128);
        const __m128i vw = _mm_sub_epi16(half ? _mm_unpackhi_epi8(vv, zero) : _mm_unpacklo_epi8(vv, zero), c128);
        t.r[half] = _mm_mullo_epi16(vw, _mm_set1_epi16(102));
        t.g[half] = _mm_add_epi16(_mm_mullo_epi16(uw, _mm_set1_epi16(25)), _mm_mullo_epi16(vw, _mm_set1_epi16(52)));
        t.b[half] = _mm_mullo_epi16(uw, _mm_set1_epi16(129));
    }
    return t;
}

// B, G and R of sixteen pixels as bytes.
inline void Rgb16(const uint8_t* luma, const ChromaTerms& t, __m128i* r, __m128i* g, __m128i* b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    __m128i rw[2], gw[2], bw[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i yw = half ? _mm_unpackhi_epi8(y8, zero) : _mm_unpacklo_epi8(y8, zero);
        // The largest product is 255 * 74 = 18870, still inside signed 16 bits, so plain
        // arithmetic is enough up to this point.
        const __m128i l = _mm_sub_epi16(_mm_mullo_epi16(yw, _mm_set1_epi16(74)), _mm_set1_epi16(1184));
        // The additions must saturate: luma 255 with U 255 gives 17686 + 16383 = 34069 for blue,
        // which would wrap to a negative number and come out as 0 instead of 255. The arithmetic
        // shift keeps the sign, and the unsigned pack below then clips as Clip does.
        rw[half] = _mm_srai_epi16(_mm_adds_epi16(l, t.r[half]), 6);
        gw[half] = _mm_srai_epi16(_mm_subs_epi16(l, t.g[half]), 6);
        bw[half] = _mm_srai_epi16(_mm_adds_epi16(l, t.b[half]), 6);
    }
    *r = _mm_packus_epi16(rw[0], rw[1]);
    *g = _mm_packus_epi16(gw[0], gw[1]);
    *b = _mm_packus_epi16(bw[0], bw[1]);
}

// Four-byte pixels {first, second, third, fourth} of sixteen pixels.
inline void Store4x16(uint8_t* out, __m128i first, __m128i second, __m128i third, __m128i fourth)
{
    // Bytes are interleaved into pairs and the pairs into whole pixels, giving pixels 0-3, 4-7,
    // 8-11 and 12-15 in the four stores. The stores are unaligned, so out may have any address.
    const __m128i lo12 = _mm_unpacklo_epi8(first, second), hi12 = _mm_unpackhi_epi8(first, second);
    const __m128i lo34 = _mm_unpacklo_epi8(third, fourth), hi34 = _mm_unpackhi_epi8(third, fourth);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo12, lo34));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(lo12, lo34));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(hi12, hi34));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(hi12, hi34));
}
#endif

// yuv420p to a four-byte format: sixteen pixels at a time where the processor allows, the
// remaining even columns one 2 x 2 block at a time. argb: A R G B with A = 255; bgra:
// B G R A with A = 0.
template <bool kArgb>
void Yuv420ToFourBytes(const CONVERT_PICTURE* s, CONVERT_PICTURE* d, ptrdiff_t rowBytes)
{
    // With a width of 35 this is 34: the vector loop covers columns 0 to 31, the scalar loop 32
    // and 33, and column 34 is left alone.
    const int even = W(s) & ~1;
    for (int y = 0; y + 1 < H(s); y += 2) {
        const uint8_t* u = ChromaRow(s, 1, y / 2);
        const uint8_t* v = ChromaRow(s, 2, y / 2);
        int x0 = 0;
#if defined(__SSE2__)
        const __m128i alpha = kArgb ? _mm_set1_epi8(char(255)) : _mm_setzero_si128();
        for (; x0 + 16 <= even; x0 += 16) {
            // The chroma terms are computed once and used for both rows of the block pair.
            const ChromaTerms t = Chroma16(u + x0 / 2, v + x0 / 2);
            for (int r = 0; r < 2; ++r) {
                __m128i R, G, B;
                Rgb16(Row(s, 0, 1, y + r) + x0, t, &R, &G, &B);
                uint8_t* out = d->plane[0] + rowBytes * (y + r) + 4 * x0;
                if (kArgb)
                    Store4x16(out, alpha, R, G, B);
                else
                    Store4x16(out, B, G, R, alpha);
            }
        }
#endif
        // Picks up at the column where the vector loop stopped. Without SSE2 x0 is still 0 and
        // this loop does the whole row, so a change to the colour formula has to be made in both
        // places.
        for (int r = 0; r < 2; ++r) {
            const uint8_t* luma = Row(s, 0, 1, y + r);
            uint8_t* out = d->plane[0] + rowBytes * (y + r);
            for (int x = x0; x < even; ++x) {
                const Rgb c = YuvToRgb(luma[x], u[x / 2], v[x / 2]);
                uint8_t* o = out + 4 * x;
                if (kArgb) {
                    o[0] = 255, o[1] = c.r, o[2] = c.g, o[3] = c.b;
                } else {
                    o[0] = c.b, o[1] = c.g, o[2] = c.r, o[3] = 0;
                }
            }
        }
    }
}

void Yuv420ToArgb(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    Yuv420ToFourBytes<true>(s, d, ptrdiff_t(W(s)) * 4); // rows packed at the width
}

void Yuv420ToBgra(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    // Rows are spaced by the destination stride, counted in pixels, so padded rows work here,
    // whereas Yuv420ToArgb ignores that stride.
    Yuv420ToFourBytes<false>(s, d, ptrdiff_t(d->stride[0]) * 4);
}

void Yuv420ToRgb(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    FromYuv420(s, [&](int y, int x, Rgb c) {
        uint8_t* o = Row(d, 0, 3, y) + 3 * x;
        o[0] = c.r;
        o[1] = c.g;
        o[2] = c.b;
    });
}

void Yuv420ToRgb565(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    // The spacing comes from the source width, so the destination rows must be packed; its stride
    // is not read.
    const ptrdiff_t row = ptrdiff_t(W(s)) * 2;
    FromYuv420(s, [&](int y, int x, Rgb c) {
        // The low bits are cut, not rounded: (255, 128, 8) becomes 31, 32 and 1, the word 0xFC01,
        // stored as bytes 0x01, 0xFC.
        const uint16_t w = uint16_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
        uint8_t* o = d->plane[0] + row * y + 2 * x;
        o[0] = uint8_t(w);
        o[1] = uint8_t(w >> 8);
    });
}

void Yuv420ToRgb555(const CONVERT_PICTURE* s, CONVERT_PICTURE* d)
{
    const ptrdiff_t row = ptrdiff_t(W(s)) * 2;
    FromYuv420(s, [&](int y, int x, Rgb c) {
        // Green keeps five bits here and the top bit stays 0, so white is 0x7FFF.
        const uint16_t w = uint16_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
        uint8_t* o = d->plane[0] + row * y + 2 * x;
        o[0] = uint8_t(w);
        o[1] = uint8_t(w >> 8);
    });
}

// [source][destination]
const ConvertRoutine kRoutines[8][8] = {
    /* argb */ {Copy4, nullptr, ArgbToRgb, ArgbToYuv420, ArgbToYuyv, nullptr, nullptr, nullptr},
    /* bgra */ {nullptr, Copy4, nullptr, BgraToYuv420, nullptr, nullptr, nullptr, nullptr},
    /* rgb */ {nullptr, nullptr, Copy3, RgbToYuv420, RgbToYuyv, nullptr, nullptr, nullptr},
    /* yuv420p */
    {Yuv420ToArgb, Yuv420ToBgra, Yuv420ToRgb, Yuv420Copy, Yuv420ToYuyv, Yuv420ToRgb565, Yuv420ToNv12,
     Yuv420ToRgb555},
    /* yuyv422 */ {nullptr, nullptr, nullptr, YuyvToYuv420, Copy2, nullptr, nullptr, nullptr},
    /* rgb565 */ {nullptr, nullptr, nullptr, Rgb565ToYuv420, nullptr, Copy2, nullptr, nullptr},
    /* nv12 */ {nullptr, nullptr, nullptr, Nv12ToYuv420, Nv12ToYuyv, nullptr, nullptr, nullptr},
    /* rgb555 */ {nullptr, nullptr, nullptr, Rgb555ToYuv420, nullptr, nullptr, nullptr, Copy2},
};

} // namespace

// The names stand in the order of CONVERT_FORMAT. Out-of-range numbers are accepted because
// ConverterCreate passes the refused value straight in for its message.
const char* ConverterFormatName(int format)
{
    static const char* const names[8] = {"argb", "bgra", "rgb", "yuv420p", "yuyv422", "rgb565", "nv12", "rgb555"};
    return format >= 0 && format < 8 ? names[format] : "Unknown format";
}

int ConverterCreate(CONVERT_HANDLE** handle, const CONVERT_PARAM* param)
{
    if (!handle || !param)
        return -3;
    // The zeroed block leaves routine null, and ConverterConvert relies on that to refuse a handle
    // whose creation failed at a format check.
    CONVERT_HANDLE* h = static_cast<CONVERT_HANDLE*>(calloc(1, sizeof(CONVERT_HANDLE)));
    if (!h) {
        ImageMessage("[ERROR: Can not alloc memory for Convert Handle]\n");
        return -4;
    }
    *handle = h;
    h->width = param->width;
    h->height = param->height;
    h->srcFormat = param->srcFormat;
    h->dstFormat = param->dstFormat;
    // Both range checks must come before the table lookup, which would otherwise index outside the
    // 8 x 8 array.
    if (h->srcFormat < 0 || h->srcFormat > 7) {
        ImageMessage("[Error: %s as the source format is not supported]\n", ConverterFormatName(h->srcFormat));
        return -3;
    }
    if (h->dstFormat < 0 || h->dstFormat > 7) {
        ImageMessage("[Error: %s as the destation format is not supported]\n", ConverterFormatName(h->dstFormat));
        return -3;
    }
    // A null cell marks a pair without a routine, such as bgra to argb, and is reported separately
    // from an unknown format.
    h->routine = kRoutines[h->srcFormat][h->dstFormat];
    if (!h->routine) {
        ImageMessage("[Error: %s convert to %s is not supported]\n", ConverterFormatName(h->srcFormat),
                     ConverterFormatName(h->dstFormat));
        return -3;
    }
    return 0;
}

int ConverterConvert(CONVERT_HANDLE* handle, const CONVERT_PICTURE* src, CONVERT_PICTURE* dst)
{
    if (!handle) {
        ImageMessage("[Error: Convert handle is empty]\n");
        return -1;
    }
    // Only the plane 0 pointers are tested, so the caller must supply planes 1 and 2 itself where
    // a format uses them.
    if (!src || !dst || !handle->routine || !src->plane[0] || !dst->plane[0])
        return -1;
    // The size is compared on the source alone. The routines take their bounds from it, so the
    // destination buffers must be large enough for that size.
    if (src->width[0] != handle->width) {
        ImageMessage("[Error: Buffer Width is not equal init configuration]");
        return -1;
    }
    if (src->height[0] != handle->height) {
        ImageMessage("[Error: Buffer Height is not equal init configuration]");
        return -1;
    }
    handle->routine(src, dst);
    return 0;
}

int ConverterDestroy(CONVERT_HANDLE* handle)
{
    // A null handle is accepted, since free ignores it; picture planes are not owned by the handle
    // and stay with the caller.
    free(handle);
    return 0;
}

} // namespace klplay
