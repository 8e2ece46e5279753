/*
 * Works on planar YUV 4:2:0 pictures: merges fields, rotates, stretches luma, adjusts colour,
 * pixelates regions and blends bitmaps over the picture. Merging, rotation and stretching go
 * through process-wide function pointers, which each of these methods has LoadPostProcLibrary fill
 * before it reads them; the other operations are done here sample by sample. Output goes to planes
 * the caller supplies, and nothing here allocates or checks their size. Success is 1 for merging,
 * rotation, stretching and colour, but 0 for Mosaic and OverlayOSD; failure is -1.
 */
#include "CImageProcessor.h"

#include "Common/SFLog.h"
#include "PostProc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klplay {

namespace {

using FieldMergeFunc = int (*)(const POSTPROC_PICTURE*, const POSTPROC_PICTURE*, POSTPROC_PICTURE*,
                               POSTPROC_PICTURE*, int, int, int);
using RotateFunc = int (*)(const POSTPROC_PICTURE*, POSTPROC_PICTURE*, int);
using LumaStretchFunc = int (*)(uint8_t*, uint8_t*, int, int, int);

std::atomic<FieldMergeFunc> s_fFieldMerge{nullptr};
std::atomic<RotateFunc> s_fRotate{nullptr};
std::atomic<LumaStretchFunc> s_fLumaStretch{nullptr};

struct HueTables {
    // Indexed by degrees + 180 and scaled by 128, so products are shifted right by 7 later. Hue 0
    // is entry 180, with sine 0 and cosine 128.
    int32_t sine[361], cosine[361];
    HueTables()
    {
        for (int i = -180; i <= 180; ++i) {
            // Single precision: sin of 90 degrees is exactly 1 there, giving 128.
            const float angle = float(i) * 3.1415926f / 180.0f;
            // The cast drops the fraction towards zero, which keeps both signs symmetric: 45
            // degrees gives 90 and -45 gives -90.
            sine[i + 180] = int32_t(std::sin(angle) * 128.0f);
            cosine[i + 180] = int32_t(std::cos(angle) * 128.0f);
        }
    }
};

const HueTables& Hue()
{
    static const HueTables tables;
    return tables;
}

POSTPROC_PICTURE Describe(const SF_YUV_FRAME* f)
{
    // Only the luma width and height are passed on; the chroma planes are described by their
    // strides alone.
    return POSTPROC_PICTURE{f->pPlane[0], f->pPlane[1], f->pPlane[2], f->nWidth[0], f->nHeight[0],
                            f->nStride[0], f->nStride[1], f->nStride[2]};
}

bool HasPlanes(const SF_YUV_FRAME* f)
{
    return f && f->pPlane[0] && f->pPlane[1] && f->pPlane[2];
}

void CopyPlane(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t rows)
{
    // Whole strides are copied, so both planes must share one stride. When both pointers are the
    // same there is nothing to do, which lets callers work in place.
    if (dst && src && dst != src && stride > 0 && rows > 0)
        memcpy(dst, src, size_t(stride) * size_t(rows));
}

// A packed picture of w x h in the destination's buffer: Y, then U, then V.
void Repack(SF_YUV_FRAME* dst, int w, int h)
{
    // Only the record changes; the samples must already be laid out this way. For 640 x 480, U
    // starts at 307200 and V at 384000.
    uint8_t* y = dst->pPlane[0];
    dst->pPlane[1] = y + w * h;
    dst->pPlane[2] = dst->pPlane[1] + (w / 2) * (h / 2);
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        dst->nWidth[i] = widths[i];
        dst->nHeight[i] = heights[i];
        dst->nStride[i] = widths[i];
    }
}

// The weights add up to 255 but the shift divides by 256, so results come out slightly low: colour
// 200 at alpha 255 stores 199.
inline void Blend(uint8_t* p, uint8_t colour, int alpha)
{
    *p = uint8_t((colour * alpha + *p * (255 - alpha)) >> 8);
}

} // namespace

int CImageProcessor::LoadPostProcLibrary()
{
    if (!s_fFieldMerge.load()) {
        s_fFieldMerge = &PostProc_FieldMerge;
        s_fRotate = &PostProc_Rotate;
        s_fLumaStretch = &PostProc_LumaStretch;
    }
    return 1;
}

int CImageProcessor::MergeFields(const SF_YUV_FRAME* first, const SF_YUV_FRAME* second, SF_YUV_FRAME* output)
{
    LoadPostProcLibrary();
    // The pointer is read once, so the value tested is also the value called.
    FieldMergeFunc merge = s_fFieldMerge;
    if (!merge || !first || !second || !output)
        return -1;
    const POSTPROC_PICTURE a = Describe(first), b = Describe(second);
    POSTPROC_PICTURE out = Describe(output);
    merge(&a, &b, &out, nullptr, 4, 0, 0);
    return 1;
}

int CImageProcessor::RotateAngle(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, int rotateType)
{
    LoadPostProcLibrary();
    RotateFunc rotate = s_fRotate;
    if (!rotate) {
        SF_LOG(2, "Load postproc library failed. s_fRotate is null.\n");
        return -1;
    }
    // Only the first destination plane is required, because the chroma pointers are worked out
    // from it.
    if (!HasPlanes(src) || !dst || !dst->pPlane[0] || rotateType < 0 || rotateType > 3)
        return -1;
    const int w = src->nWidth[0], h = src->nHeight[0];
    // These two types exchange width and height.
    const bool swap = rotateType == 1 || rotateType == 3;
    const int dw = swap ? h : w, dh = swap ? w : h;
    uint8_t* y = dst->pPlane[0];
    // The copy runs row by row because source rows may carry padding that the packed layout drops.
    // Working in place is refused, as source and destination would overlap.
    if (rotateType == 0) {
        // A plain copy into the packed layout.
        if (y == src->pPlane[0] || w <= 0 || h <= 0)
            return -1;
        for (int r = 0; r < h; ++r)
            memcpy(y + size_t(w) * r, src->pPlane[0] + size_t(src->nStride[0]) * r, size_t(w));
        for (int p = 1; p <= 2; ++p) {
            uint8_t* out = y + w * h + (p == 2 ? (w / 2) * (h / 2) : 0);
            for (int r = 0; r < h / 2; ++r)
                memcpy(out + size_t(w / 2) * r, src->pPlane[p] + size_t(src->nStride[p]) * r, size_t(w / 2));
        }
        Repack(dst, w, h);
        return 1;
    }
    // The target is packed, with strides equal to widths. A 1280 x 720 picture with sides
    // exchanged becomes 720 x 1280, with U at 921600 and V at 1152000. With even sides these
    // offsets match those Repack writes into the record afterwards.
    POSTPROC_PICTURE out{y, y + dw * dh, y + dw * dh + (dw * dh) / 4, dw, dh, dw, dw / 2, dw / 2};
    const POSTPROC_PICTURE in = Describe(src);
    static const int kModuleType[4] = {0, 1, 2, 4};
    if (rotate(&in, &out, kModuleType[rotateType]) < 0)
        return -1; // the destination record keeps what it described
    Repack(dst, dw, dh);
    return 1;
}

int CImageProcessor::LumaStretch(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst)
{
    LoadPostProcLibrary();
    LumaStretchFunc stretch = s_fLumaStretch;
    if (!stretch) {
        SF_LOG(2, "Load postproc library failed. s_fLumaStretch is null.\n");
        return -1;
    }
    if (!HasPlanes(src) || !HasPlanes(dst))
        return -1;
    // One stride is passed for both pictures, so the destination must have the row layout of the
    // source. The chroma copies below need the same.
    stretch(src->pPlane[0], dst->pPlane[0], src->nWidth[0], src->nHeight[0], src->nStride[0]);
    CopyPlane(dst->pPlane[1], src->pPlane[1], src->nStride[1], src->nHeight[1]);
    CopyPlane(dst->pPlane[2], src->pPlane[2], src->nStride[2], src->nHeight[2]);
    return 1;
}

int CImageProcessor::AdjustColor(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, int contrast, int brightness, int hue,
                                 int saturation)
{
    // The hue limits also keep hue + 180 within the 361 table entries.
    if (!HasPlanes(src) || !HasPlanes(dst) || hue < -180 || hue > 180)
        return -1;
    // Rows are treated as one run including their padding, so no row loop is needed; a negative
    // stride or height counts as 0 bytes.
    const size_t lumaBytes = size_t(std::max(src->nStride[0], 0)) * size_t(std::max(src->nHeight[0], 0));
    // Contrast 128 is a factor of one and brightness 0 adds nothing, so the luma can be copied
    // unchanged.
    if (brightness == 0 && contrast == 128) {
        CopyPlane(dst->pPlane[0], src->pPlane[0], src->nStride[0], src->nHeight[0]);
    } else {
        size_t i = 0;
#if defined(__SSE2__)
        // Sixteen samples in 16-bit lanes: the product and the addition wrap as below.
        const __m128i zero = _mm_setzero_si128(), c = _mm_set1_epi16(int16_t(contrast));
        const __m128i b = _mm_set1_epi16(int16_t(brightness)), round = _mm_set1_epi16(64);
        // Stops while fewer than sixteen bytes remain, and the plain loop finishes them without
        // reading past the plane. The final pack clips signed lanes to 0 to 255, as the clamp does
        // there.
        for (; i + 16 <= lumaBytes; i += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src->pPlane[0] + i));
            __m128i half[2] = {_mm_unpacklo_epi8(y, zero), _mm_unpackhi_epi8(y, zero)};
            for (__m128i& h : half)
                h = _mm_add_epi16(b, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(h, c), round), 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst->pPlane[0] + i), _mm_packus_epi16(half[0], half[1]));
        }
#endif
        for (; i < lumaBytes; ++i) {
            // Contrast has 7 fraction bits and 64 rounds to nearest. Sample 100 at contrast 160
            // and brightness 10 gives 16064 >> 7 = 125, then 135. Products above 65535 wrap, and
            // both loops must keep doing so to agree with each other.
            const uint16_t product = uint16_t(uint16_t(contrast) * src->pPlane[0][i] + 64);
            const int16_t sum = int16_t(brightness + (product >> 7));
            dst->pPlane[0][i] = uint8_t(std::clamp<int>(sum, 0, 255));
        }
    }
    // Saturation has 6 fraction bits, so 64 is a factor of one, and with hue 0 the chroma stays as
    // it is.
    if (saturation == 64 && hue == 0) {
        CopyPlane(dst->pPlane[1], src->pPlane[1], src->nStride[1], src->nHeight[1]);
        CopyPlane(dst->pPlane[2], src->pPlane[2], src->nStride[2], src->nHeight[2]);
        return 1;
    }
    // Hue turns the (U, V) pair around the grey point 128, and saturation then scales its distance
    // from that point.
    const int sn = Hue().sine[hue + 180], cs = Hue().cosine[hue + 180];
    const int columns = std::min(src->nStride[1], src->nStride[2]);
    for (int k = 0; k < src->nHeight[1]; ++k) {
        const uint8_t* us = src->pPlane[1] + size_t(src->nStride[1]) * k;
        const uint8_t* vs = src->pPlane[2] + size_t(src->nStride[1]) * k;
        uint8_t* ud = dst->pPlane[1] + size_t(src->nStride[1]) * k;
        uint8_t* vd = dst->pPlane[2] + size_t(src->nStride[1]) * k;
        int x = 0;
#if defined(__SSE2__)
        // Eight pairs in 16-bit lanes (|cs u|, |sn v| <= 16384), the saturation product in
        // 32 bits; saturations beyond 16 bits take the plain loop.
        if (saturation >= -32768 && saturation <= 32767) {
            const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
            const __m128i vcs = _mm_set1_epi16(int16_t(cs)), vsn = _mm_set1_epi16(int16_t(sn));
            const __m128i sat = _mm_set1_epi16(int16_t(saturation)), bias = _mm_set1_epi32(128);
            auto scale = [&](__m128i sum) { // (saturation * sum >> 6) + 128, clipped to bytes
                // The low and high product halves are interleaved into full 32-bit values. A sum
                // of -180 at saturation 200 makes -36000, which a signed 16-bit lane cannot hold.
                const __m128i lo16 = _mm_mullo_epi16(sum, sat), hi16 = _mm_mulhi_epi16(sum, sat);
                const __m128i lo = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo16, hi16), 6), bias);
                const __m128i hi = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(lo16, hi16), 6), bias);
                // Clipping happens in two steps, here to signed 16 bits and to bytes at the store,
                // with the same result as one clamp to 0 to 255.
                return _mm_packs_epi32(lo, hi);
            };
            for (; x + 8 <= columns; x += 8) {
                const __m128i u = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x)), zero), c128);
                const __m128i v = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x)), zero), c128);
                // Each product is shifted before the addition, as in the plain loop. Shifting the
                // sum instead could differ by one, and the result would then depend on the column.
                const __m128i cu = _mm_srai_epi16(_mm_mullo_epi16(vcs, u), 7);
                const __m128i sv = _mm_srai_epi16(_mm_mullo_epi16(vsn, v), 7);
                const __m128i cv = _mm_srai_epi16(_mm_mullo_epi16(vcs, v), 7);
                const __m128i su = _mm_srai_epi16(_mm_mullo_epi16(vsn, u), 7);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(ud + x),
                                 _mm_packus_epi16(scale(_mm_add_epi16(cu, sv)), zero));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(vd + x),
                                 _mm_packus_epi16(scale(_mm_sub_epi16(cv, su)), zero));
            }
        }
#endif
        // Handles the last columns, or whole rows where the block above does not run. At hue 90
        // and saturation 64, sine is 128 and cosine 0: U 148 and V 100 are offsets 20 and -28,
        // giving U 128 - 28 = 100 and V 128 - 20 = 108.
        for (; x < columns; ++x) {
            const int u = us[x] - 128, v = vs[x] - 128;
            const int a = saturation * (((cs * u) >> 7) + ((sn * v) >> 7));
            const int b = saturation * (((cs * v) >> 7) - ((sn * u) >> 7));
            ud[x] = uint8_t(std::clamp((a >> 6) + 128, 0, 255));
            vd[x] = uint8_t(std::clamp((b >> 6) + 128, 0, 255));
        }
    }
    return 1;
}

void CImageProcessor::PixelateRegions(SF_YUV_FRAME* p, const MOSAIC_REGION_LIST* list)
{
    if (!p || !list || list->blockSize <= 0)
        return;
    // Rounds the block size up to a multiple of four: 4 stays 4, 5 becomes 8 and 10 becomes 12.
    // With the even start below, no chroma sample is shared by two blocks.
    const int k = ((list->blockSize - 1) / 4) * 4 + 4;
    const int W = p->nWidth[0], H = p->nHeight[0];
    // At most 32 entries are read, whatever the count says; a negative count does nothing.
    const int count = std::min(list->count, 32);
    for (int n = 0; n < count; ++n) {
        const MOSAIC_REGION& r = list->regions[n];
        // Regions are clamped to the picture.
        const int l = std::clamp(r.left, 0, W), t = std::clamp(r.top, 0, H);
        const int rr = std::clamp(r.right, 0, W), bb = std::clamp(r.bottom, 0, H);
        // Edges move outwards to even positions so that whole chroma samples are covered: left 5
        // and right 11 become 4 and 12. The loops include the end position and stop at the picture
        // edge.
        const int x0 = (l / 2) * 2, y0 = (t / 2) * 2, x1 = ((rr + 1) / 2) * 2, y1 = ((bb + 1) / 2) * 2;
        for (int y = y0; y <= y1 && y < H; y += k)
            for (int x = x0; x <= x1 && x < W; x += k) {
                // The top left sample stands for the block. It is read before the block is
                // overwritten, which is why the picture can be pixelated in place.
                const uint8_t Y = p->pPlane[0][size_t(p->nStride[0]) * y + x];
                const uint8_t U = p->pPlane[1][size_t(p->nStride[1]) * (y / 2) + x / 2];
                const uint8_t V = p->pPlane[2][size_t(p->nStride[2]) * (y / 2) + x / 2];
                for (int i = 0; i < k && y + i <= y1 && y + i < H; ++i)
                    for (int j = 0; j < k && x + j <= x1 && x + j < W; ++j) {
                        p->pPlane[0][size_t(p->nStride[0]) * (y + i) + x + j] = Y;
                        p->pPlane[1][size_t(p->nStride[1]) * ((y + i) / 2) + (x + j) / 2] = U;
                        p->pPlane[2][size_t(p->nStride[2]) * ((y + i) / 2) + (x + j) / 2] = V;
                    }
            }
    }
}

int CImageProcessor::Mosaic(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst, const MOSAIC_REGION_LIST* list)
{
    if (!HasPlanes(src) || !HasPlanes(dst) || !list)
        return -1;
    for (int i = 0; i < 3; ++i) {
        // The destination takes over the geometry of the source, so its planes must have room for
        // the source strides.
        dst->nWidth[i] = src->nWidth[i];
        dst->nHeight[i] = src->nHeight[i];
        dst->nStride[i] = src->nStride[i];
        CopyPlane(dst->pPlane[i], src->pPlane[i], src->nStride[i], src->nHeight[i]);
    }
    // Checked after the copy: a block size of 0 or less returns -1, yet the destination already
    // holds the plain picture.
    if (list->blockSize <= 0)
        return -1;
    PixelateRegions(dst, list);
    return 0;
}

int CImageProcessor::OverlayOSD(uint8_t* const srcPlanes[3], SF_YUV_FRAME* dst, OSD_OVERLAY_LIST* list)
{
    if (!srcPlanes || !srcPlanes[0] || !srcPlanes[1] || !srcPlanes[2] || !HasPlanes(dst) || !list)
        return -1;
    const int W = dst->nWidth[0], H = dst->nHeight[0];
    // Source planes come without strides and are read at the strides of the destination.
    CopyPlane(dst->pPlane[0], srcPlanes[0], dst->nStride[0], H);
    CopyPlane(dst->pPlane[1], srcPlanes[1], dst->nStride[1], H / 2);
    CopyPlane(dst->pPlane[2], srcPlanes[2], dst->nStride[2], H / 2);
    // A chroma sample belongs to four pixels and is blended once for each of them that is set. At
    // alpha 128 a single pixel leaves about half of the old chroma, four leave about a sixteenth.
    auto blend = [&](const OSD_OVERLAY_ITEM& it, int px, int py) {
        if (px < 0 || py < 0 || px >= W || py >= H)
            return;
        Blend(dst->pPlane[0] + size_t(dst->nStride[0]) * py + px, it.colorY, it.alpha);
        Blend(dst->pPlane[1] + size_t(dst->nStride[1]) * (py / 2) + px / 2, it.colorU, it.alpha);
        Blend(dst->pPlane[2] + size_t(dst->nStride[2]) * (py / 2) + px / 2, it.colorV, it.alpha);
    };
    const uint32_t count = std::min<uint32_t>(list->count, 32);
    for (uint32_t n = 0; n < count; ++n) {
        OSD_OVERLAY_ITEM& it = list->items[n];
        // Quarter turns map pixels one to one and are drawn directly. Other angles leave holes
        // through rounding, so they go through the item's rotated bitmap and are drawn in the
        // second pass.
        const bool square = it.angle % 90 == 0;
        if (it.angle >= 360 || !it.bitmap || (!square && !it.rotated) || it.width <= 0 || it.height <= 0)
            continue;
        // Rows are whole bytes, so columns beyond the last multiple of eight are not drawn.
        const int rowBytes = it.width / 8;
        const int boxRows = it.boxBottom - it.boxTop;
        for (int j = 0; j < it.height; ++j)
            for (int c = 0; c < rowBytes * 8; ++c) {
                // The leftmost pixel is the highest bit: column 10 is byte 1, mask 0x20.
                if (!(it.bitmap[size_t(j) * rowBytes + c / 8] & (0x80 >> (c % 8))))
                    continue;
                // Sine and cosine have 16 fraction bits, with 65536 for one, and the products are
                // taken in 64 bits. With sine 65536 and cosine 0, column 3 of row 2 lands at x -
                // 2, y + 3.
                const int px = int((int64_t(c) * it.cos - int64_t(j) * it.sin) >> 16) + it.x;
                const int py = int((int64_t(c) * it.sin + int64_t(j) * it.cos) >> 16) + it.y;
                if (px < 0 || py < 0 || px >= W || py >= H)
                    continue;
                if (square) {
                    blend(it, px, py);
                } else if (list->rasterise) {
                    // Bits are only added here, so the rotated bitmap must start out cleared when
                    // rasterise is set. With rasterise off it is left alone and the second pass
                    // draws what it already holds.
                    const int bx = px - it.boxLeft, by = py - it.boxTop;
                    if (bx >= 0 && by >= 0 && by < boxRows && bx < it.rotatedRowBytes * 8)
                        it.rotated[size_t(by) * it.rotatedRowBytes + bx / 8] |= uint8_t(0x80 >> (bx % 8));
                }
            }
    }
    // Runs after the first pass because filling a hole needs the finished neighbours of the
    // rotated bitmap.
    for (uint32_t n = 0; n < count; ++n) {
        OSD_OVERLAY_ITEM& it = list->items[n];
        if (it.angle >= 360 || it.angle % 90 == 0 || !it.rotated || !it.bitmap)
            continue;
        const int rows = it.boxBottom - it.boxTop;
        // The box may be wider than the rotated row; the smaller width keeps bit reads inside each
        // row.
        const int columns = std::min(it.boxRight - it.boxLeft, it.rotatedRowBytes * 8);
        auto bit = [&](int c, int j) {
            return (it.rotated[size_t(j) * it.rotatedRowBytes + c / 8] & (0x80 >> (c % 8))) != 0;
        };
        for (int j = 0; j < rows; ++j)
            for (int c = 0; c < columns; ++c) {
                // A clear bit whose upper, lower and left neighbours are set is taken for a
                // rounding hole. It is drawn and also stored, so it counts as the left neighbour
                // of the next column and is there for a later call with rasterise off. The index
                // tests keep the neighbours inside the bitmap.
                if (bit(c, j)) {
                    blend(it, it.boxLeft + c, it.boxTop + j);
                } else if (list->rasterise && c > 0 && j > 0 && j < rows - 1 && bit(c, j - 1) && bit(c, j + 1) &&
                           bit(c - 1, j)) {
                    it.rotated[size_t(j) * it.rotatedRowBytes + c / 8] |= uint8_t(0x80 >> (c % 8));
                    blend(it, it.boxLeft + c, it.boxTop + j);
                }
            }
    }
    return 0;
}

} // namespace klplay
