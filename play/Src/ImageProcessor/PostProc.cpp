/*
 * Weaves two fields into one planar 4:2:0 frame and optionally filters, stretches and rotates it.
 * PostProc_FieldMerge drives the whole chain: it copies the rows alternately, then works in place
 * on the output picture, and last turns that into a separate picture. The filter, stretch and
 * rotation can also be called on their own. Nothing is kept between calls and no memory is
 * allocated, so the caller provides every plane. Failures are negative numbers; 0 is success.
 */
#include "PostProc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klplay {

// One entry for each value a byte can take, so a sample indexes it without a range check.
const uint8_t kLumaStretchTable[256] = {
    0,   0,   1,   1,   2,   2,   3,   4,   4,   5,   6,   6,   7,   8,   8,   9,   10,  10,  11,  12,  12,  13,
    14,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  28,  29,  30,  31,  32,  33,  34,  35,
    36,  37,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  51,  52,  53,  54,  55,  56,  57,  58,  59,
    60,  61,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  75,  76,  77,  78,  79,  80,  81,  82,  83,
    84,  85,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  99,  100, 101, 102, 103, 104, 105, 106, 107,
    108, 109, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 123, 124, 125, 126, 127, 128, 129, 130, 131,
    132, 133, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 147, 148, 149, 150, 151, 152, 153, 154, 155,
    156, 157, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 171, 172, 173, 174, 175, 176, 177, 178, 179,
    180, 181, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 195, 196, 197, 198, 199, 200, 201, 202, 203,
    204, 205, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 219, 220, 221, 222, 223, 224, 225, 226, 227,
    228, 229, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 241, 242, 243, 243, 244, 245, 245, 246, 247,
    247, 248, 249, 249, 250, 251, 251, 252, 253, 253, 254, 254, 255, 255};

namespace {

// Tests pointers only; sizes and strides are left to the callers.
bool Complete(const POSTPROC_PICTURE* p)
{
    return p && p->y && p->u && p->v;
}

// Source row k lands on destination row 2 * k + dstRow0, so calls with 0 and 1 fill the even and
// odd rows: with dstRow0 = 1, row 3 goes to row 7. Offsets are widened to ptrdiff_t before
// multiplying, so they cannot overflow int.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows, int dstRow0)
{
    for (int k = 0; k < rows; ++k)
        memcpy(dst + ptrdiff_t(dstStride) * (2 * k + dstRow0), src + ptrdiff_t(srcStride) * k, size_t(bytes));
}

} // namespace

// Rewrites the odd rows in place from five vertical neighbours and leaves the even rows alone. The
// first and last three rows stay as they are, so a plane under 7 rows is unchanged and still
// returns 0.
int PostProc_Deinterlace(uint8_t* plane, int width, int height, int stride)
{
    if (!plane || width <= 0)
        return -1;
    for (int r = 3; r < height - 3; r += 2) {
        uint8_t* row = plane + ptrdiff_t(stride) * r;
        // From row 5 on, up2 is a row this loop has already filtered, while dn2 is still
        // unfiltered. The result therefore depends on going top to bottom; another row order or
        // splitting the rows among threads changes the picture.
        const uint8_t* up2 = row - 2 * ptrdiff_t(stride);
        const uint8_t* up1 = row - ptrdiff_t(stride);
        const uint8_t* dn1 = row + ptrdiff_t(stride);
        const uint8_t* dn2 = row + 2 * ptrdiff_t(stride);
        for (int x = 0; x < width; ++x) {
            // The weights are -5, 8, 10, 8, -5 and add up to 16, so the shift by 4 keeps flat
            // areas unchanged. With 200 in this row and 100 in the other four, the sum is 1600 +
            // 1000 = 2600, giving 162. The negative weights can push the sum below 0 or above 255
            // * 16, hence the clamp.
            const int sum = 8 * (up1[x] + dn1[x]) + 5 * (2 * row[x] - up2[x] - dn2[x]);
            row[x] = uint8_t(std::clamp(sum >> 4, 0, 255));
        }
    }
    return 0;
}

// Maps each sample through kLumaStretchTable. Both planes share one stride, and the bytes between
// width and stride are not written.
int PostProc_LumaStretch(uint8_t* src, uint8_t* dst, int width, int height, int stride)
{
    if (!src || width <= 0 || height <= 0)
        return -1;
    // A null destination means in place, which works because each output depends on its own input
    // sample alone.
    if (!dst)
        dst = src;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[ptrdiff_t(stride) * y + x] = kLumaStretchTable[src[ptrdiff_t(stride) * y + x]];
    return 0;
}

namespace {

// One sample of a quarter or half turn.
inline void RotateSample(uint8_t* dst, const uint8_t* src, int w, int h, ptrdiff_t srcStride,
                         ptrdiff_t dstStride, int rotateType, int x, int y)
{
    // In a 4 x 2 picture the sample at x = 3, y = 0 goes to row 3, column 1 for type 1; to row 1,
    // column 0 for type 2; and to row 0, column 0 for type 4.
    const uint8_t s = src[srcStride * y + x];
    if (rotateType == 1)
        dst[dstStride * x + (h - 1 - y)] = s;
    else if (rotateType == 2)
        dst[dstStride * (h - 1 - y) + (w - 1 - x)] = s;
    else
        dst[dstStride * (w - 1 - x) + y] = s;
}

#if defined(__SSE2__)
// Transposes 8 x 8 bytes: column i of the rows at in + k * inStride (k = 0..7) becomes
// row i at out + i * outStride.
inline void Transpose8x8(const uint8_t* in, ptrdiff_t inStride, uint8_t* out, ptrdiff_t outStride)
{
// Loads exactly 8 bytes, so a block at the right edge reads nothing beyond its own columns. Either
// stride may be negative, which the quarter turns use to mirror.
#define KL_ROW(k) _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + inStride * (k)))
    const __m128i a0 = _mm_unpacklo_epi8(KL_ROW(0), KL_ROW(1)), a1 = _mm_unpacklo_epi8(KL_ROW(2), KL_ROW(3));
    const __m128i a2 = _mm_unpacklo_epi8(KL_ROW(4), KL_ROW(5)), a3 = _mm_unpacklo_epi8(KL_ROW(6), KL_ROW(7));
#undef KL_ROW
    // Bytes were paired from two rows; now b0 holds columns 0 to 3 of rows 0 to 3, b1 columns 4 to
    // 7, and b2 and b3 the same for rows 4 to 7.
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    // Each result now holds two complete columns of all eight rows: c0 has columns 0 and 1, c3 has
    // 6 and 7. The low half is stored as one output row, the high half as the next.
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
#define KL_OUT(k, v) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outStride * (k)), v)
    KL_OUT(0, c0);
    KL_OUT(1, _mm_unpackhi_epi64(c0, c0));
    KL_OUT(2, c1);
    KL_OUT(3, _mm_unpackhi_epi64(c1, c1));
    KL_OUT(4, c2);
    KL_OUT(5, _mm_unpackhi_epi64(c2, c2));
    KL_OUT(6, c3);
    KL_OUT(7, _mm_unpackhi_epi64(c3, c3));
#undef KL_OUT
}
#endif

} // namespace

// Width and height are those of the source; for quarter turns the destination needs w rows of h
// samples. Strides are not checked here. Equal pointers are refused because samples would be
// overwritten before they are read.
int PostProc_RotatePlane(uint8_t* dst, const uint8_t* src, int w, int h, int srcStride, int dstStride,
                         int rotateType)
{
    if (!dst || !src || dst == src)
        return -1;
    if (rotateType != 1 && rotateType != 2 && rotateType != 4)
        return -3;
    const ptrdiff_t ss = srcStride, ds = dstStride;
    if (rotateType == 2) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = src + ss * y;
            // Points at the last sample of the mirrored row, which is then filled backwards.
            uint8_t* out = dst + ds * (h - 1 - y) + (w - 1);
            for (int x = 0; x < w; ++x)
                out[-x] = in[x];
        }
        return 0;
    }
    // Quarter turns: 8 x 8 blocks transposed in registers, the source rows taken bottom-up
    // for a clockwise turn; the columns and rows beyond the blocks one sample at a time.
    int w8 = 0, h8 = 0;
#if defined(__SSE2__)
    // Rounded down to whole blocks: a width of 21 gives 16. Without SSE2 both stay 0 and the last
    // loop turns the whole plane.
    w8 = w & ~7;
    h8 = h & ~7;
    // Strips of 64 source columns: the strip's 64 destination rows fill front to back.
    for (int strip = 0; strip < w8; strip += 64) {
        const int end = std::min(strip + 64, w8);
        for (int y0 = 0; y0 < h8; y0 += 8)
            for (int x0 = strip; x0 < end; x0 += 8) {
                // Clockwise, source row y belongs in column h - 1 - y, so the block is read from
                // its bottom row up: with h = 20 and y0 = 8, rows 15 to 8 fill columns 4 to 11.
                // The turn back reads downwards and writes its rows upwards instead.
                if (rotateType == 1)
                    Transpose8x8(src + ss * (y0 + 7) + x0, -ss, dst + ds * x0 + (h - 8 - y0), ds);
                else
                    Transpose8x8(src + ss * y0 + x0, ss, dst + ds * (w - 1 - x0) + y0, -ds);
            }
    }
#endif
    // Rows covered by blocks start at column w8, the rest at 0. For 20 x 10 that is columns 16 to
    // 19 of rows 0 to 7, then all of rows 8 and 9.
    for (int y = 0; y < h; ++y)
        for (int x = y < h8 ? w8 : 0; x < w; ++x)
            RotateSample(dst, src, w, h, ss, ds, rotateType, x, y);
    return 0;
}

// Returns -1 for missing or shared luma planes, -2 for sizes or strides that do not fit and -3 for
// an unknown type. Quarter turns need a destination with width and height swapped.
int PostProc_Rotate(const POSTPROC_PICTURE* src, POSTPROC_PICTURE* dst, int rotateType)
{
    if (!Complete(src) || !Complete(dst) || src == dst || src->y == dst->y)
        return -1;
    if (rotateType == 1 || rotateType == 4) {
        if (dst->width != src->height || dst->height != src->width)
            return -2;
    } else if (rotateType == 2) {
        if (dst->width != src->width || dst->height != src->height)
            return -2;
    } else {
        return -3;
    }
    // Destination rows are packed.
    if (dst->width != dst->yStride || dst->uStride < dst->width / 2 || dst->vStride < dst->width / 2 ||
        src->yStride < src->width || src->uStride < src->width / 2 || src->vStride < src->width / 2)
        return -2;
    const int w = src->width, h = src->height;
    int r = PostProc_RotatePlane(dst->y, src->y, w, h, src->yStride, dst->yStride, rotateType);
    // Chroma planes are half size both ways. The first failing plane stops the work, and its code
    // is returned.
    if (r >= 0)
        r = PostProc_RotatePlane(dst->u, src->u, w / 2, h / 2, src->uStride, dst->uStride, rotateType);
    if (r >= 0)
        r = PostProc_RotatePlane(dst->v, src->v, w / 2, h / 2, src->vStride, dst->vStride, rotateType);
    return r < 0 ? r : 0;
}

// Filter type 2 filters the luma, 4 the chroma as well; other values only weave. The output
// picture is always written, and rotated is filled in addition.
int PostProc_FieldMerge(const POSTPROC_PICTURE* first, const POSTPROC_PICTURE* second, POSTPROC_PICTURE* output,
                        POSTPROC_PICTURE* rotated, int filterType, int rotateType, int stretch)
{
    if (!Complete(first) || !Complete(second) || !Complete(output))
        return -1;
    const int w = first->width;
    // The fields have equal heights, so n / 2 is one field's luma rows and n / 4 its chroma rows:
    // two 720 x 288 fields give n = 576, with 288 luma rows and 144 chroma rows of 360 bytes from
    // each.
    const int n = first->height + second->height;
    // Both fields and the frame must hold what is copied.
    if (w <= 0 || first->height != second->height || second->width < w || output->width < w ||
        output->height < n || first->yStride < w || second->yStride < w || output->yStride < w)
        return -1;
    CopyRows(output->y, output->yStride, first->y, first->yStride, w, n / 2, 0);
    CopyRows(output->y, output->yStride, second->y, second->yStride, w, n / 2, 1);
    CopyRows(output->u, output->uStride, first->u, first->uStride, w / 2, n / 4, 0);
    CopyRows(output->u, output->uStride, second->u, second->uStride, w / 2, n / 4, 1);
    CopyRows(output->v, output->vStride, first->v, first->vStride, w / 2, n / 4, 0);
    CopyRows(output->v, output->vStride, second->v, second->vStride, w / 2, n / 4, 1);
    if (filterType == 2 || filterType == 4)
        PostProc_Deinterlace(output->y, w, n, output->yStride);
    if (filterType == 4) {
        PostProc_Deinterlace(output->u, w / 2, n / 2, output->uStride);
        PostProc_Deinterlace(output->v, w / 2, n / 2, output->vStride);
    }
    // Runs after the filter, which thus works on unstretched values. It covers the output's full
    // declared size, which may be larger than the w x n just woven.
    if (stretch)
        PostProc_LumaStretch(output->y, nullptr, output->width, output->height, output->yStride);
    // Comes last so that the turned picture includes the filter and stretch. An unknown type or a
    // null rotated skips this step without an error.
    if ((rotateType == 1 || rotateType == 2 || rotateType == 4) && rotated) {
        const int r = PostProc_Rotate(output, rotated, rotateType);
        if (r < 0)
            return r;
    }
    return 0;
}

} // namespace klplay
