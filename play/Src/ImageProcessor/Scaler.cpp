/*
 * Scales pictures and converts between pixel formats, using libswscale for scaling and the
 * project's converter for most format changes. ScalerCreate validates the parameters and fixes one
 * route in the handle: luma only, a same-format pass, conversion alone, or scaling with optional
 * conversions through yuv420p before and after. ScalerScale follows that route for each picture,
 * and ScalerDestroy releases everything. Sizes and formats are fixed for the life of a handle. Its
 * working buffers are reused by each call, so two threads must not scale with one handle at the
 * same time.
 */
#include "Scaler.h"

#include "ImageMessage.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {

// One row ties together the three numberings of a format: the caller's, the engine's and the
// converter's. A new format needs all of them, and a right bytesPerPixel, since strides and row
// lengths are computed from it.
struct FormatInfo {
    int number;
    AVPixelFormat engine;
    int converter;     // CONVERT_FORMAT
    int bytesPerPixel; // 0 for planar
};

// The one table between our format numbers and the engine's own formats.
const FormatInfo kFormats[] = {
    {PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, CONVERT_YUV420P, 0},
    {PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, CONVERT_YUYV422, 2},
    {PIX_FMT_RGB24, AV_PIX_FMT_RGB24, CONVERT_RGB, 3},
    {PIX_FMT_NV12, AV_PIX_FMT_NV12, CONVERT_NV12, 0},
    {PIX_FMT_ARGB, AV_PIX_FMT_ARGB, CONVERT_ARGB, 4},
    {PIX_FMT_BGRA, AV_PIX_FMT_BGRA, CONVERT_BGRA, 4},
    {PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE, CONVERT_RGB565, 2},
    {PIX_FMT_RGB555, AV_PIX_FMT_RGB555LE, CONVERT_RGB555, 2},
};

// Gives null for an unknown number. ScalerCreate refuses such formats, which is why ScalerScale
// can use the result for the handle's formats unchecked.
const FormatInfo* Find(int number)
{
    for (const FormatInfo& f : kFormats)
        if (f.number == number)
            return &f;
    return nullptr;
}

// Also serves the failure paths of ScalerCreate: the handle comes from calloc, so buffers and
// context not yet made are null, which free and sws_freeContext accept.
void FreeHandle(SCALE_HANDLE* h)
{
    ConverterDestroy(h->converter);
    ConverterDestroy(h->postConverter);
    free(h->preBuffer);
    free(h->postBuffer);
    free(h->padBuffer);
    sws_freeContext(h->context);
    free(h);
}

// A contiguous yuv420p working picture of w x h.
CONVERT_PICTURE Planar(uint8_t* buffer, int w, int h)
{
    CONVERT_PICTURE p{};
    p.plane[0] = buffer;
    // U starts after w * h luma bytes and V a quarter of that later: for 640 x 480 at 307200 and
    // 384000. The picture takes w * h * 3 / 2 bytes and relies on even sizes.
    p.plane[1] = buffer + w * h;
    p.plane[2] = buffer + w * h * 5 / 4;
    p.width[0] = w;
    p.height[0] = h;
    p.stride[0] = w;
    for (int i = 1; i <= 2; ++i) {
        p.width[i] = w / 2;
        p.height[i] = h / 2;
        p.stride[i] = w / 2;
    }
    return p;
}

// Wraps the caller's planes for the converter without copying samples. Strides pass through in the
// caller's units, unlike those for the engine, which ScalerScale turns into bytes for packed
// formats.
CONVERT_PICTURE Describe(const SCALE_PICTURE* s, int format, int w, int h)
{
    CONVERT_PICTURE p{};
    for (int i = 0; i < 4; ++i) {
        p.plane[i] = s->plane[i];
        p.stride[i] = s->stride[i];
    }
    p.width[0] = w;
    p.height[0] = h;
    if (format == PIX_FMT_YUV420P) {
        for (int i = 1; i <= 2; ++i) {
            p.width[i] = w / 2;
            p.height[i] = h / 2;
        }
    }
    return p;
}

// On success the caller owns the converter in *out.
bool MakeConverter(CONVERT_HANDLE** out, int w, int h, int from, int to)
{
    CONVERT_PARAM param{w, h, from, to};
    if (ConverterCreate(out, &param) == 0)
        return true;
    // Whatever a failed creation left behind is destroyed here, and the pointer cleared, so that a
    // following FreeHandle does not destroy it a second time.
    ConverterDestroy(*out);
    *out = nullptr;
    return false;
}

// Bytes per row and rows of each plane the engine writes for a w x h picture.
int EnginePlanes(int format, int w, int h, int bytes[4], int rows[4])
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
        bytes[0] = w, rows[0] = h;
        bytes[1] = bytes[2] = w / 2, rows[1] = rows[2] = h / 2;
        return 3;
    case AV_PIX_FMT_NV12:
        // The second plane interleaves U and V, so it is as wide in bytes as the luma but has half
        // the rows.
        bytes[0] = bytes[1] = w, rows[0] = h, rows[1] = h / 2;
        return 2;
    case AV_PIX_FMT_GRAY8:
        bytes[0] = w, rows[0] = h;
        return 1;
    default:
        // Packed formats have one plane: 640 pixels of RGB24 make rows of 1920 bytes. For a format
        // not in the table, bytes[0] keeps the caller's value.
        for (const FormatInfo& f : kFormats)
            if (f.engine == format)
                bytes[0] = w * std::max(f.bytesPerPixel, 1);
        rows[0] = h;
        return 1;
    }
}

constexpr int kPadAlign = 64;

// Rounds up to a multiple of kPadAlign: 100 becomes 128, and 128 stays 128.
inline int Align(int v)
{
    return (v + kPadAlign - 1) / kPadAlign * kPadAlign;
}

// Runs the engine into the padded picture, then copies the rows out. The engine writes
// whole vectors of at most kPadAlign bytes from the start of each row: where every plane
// is wanted and its rows are whole vectors, it writes the destination itself.
void ScaleThroughPad(SCALE_HANDLE* h, const uint8_t* const in[4], const int inStrides[4], uint8_t* const out[4],
                     const int outStrides[4])
{
    int bytes[4] = {}, rows[4] = {};
    const int planes = EnginePlanes(h->engineDstFormat, h->dstWidth, h->dstHeight, bytes, rows);
    bool direct = true;
    // One plane that is missing or not a multiple of 64 bytes wide sends the whole picture through
    // the pad. For yuv420p, 1920 wide goes direct (1920 and 960 bytes), while 720 does not (720
    // leaves 16 over).
    for (int i = 0; i < planes; ++i)
        direct = direct && out[i] && bytes[i] % kPadAlign == 0;
    if (direct) {
        sws_scale(h->context, in, inStrides, 0, h->srcHeight, out, outStrides);
        return;
    }
    uint8_t* pad[4] = {};
    int padStrides[4] = {};
    size_t total = 0;
    // Each row gets its rounded length plus 64 spare bytes, and each plane one spare row. A
    // 720-byte row takes 768 + 64 = 832. The layout loop below must use the same formula, or the
    // planes would run past the buffer.
    for (int i = 0; i < planes; ++i)
        total += size_t(Align(bytes[i]) + kPadAlign) * size_t(rows[i] + 1);
    // Allocated on first need and kept until FreeHandle. The size depends only on the handle's
    // fixed format and destination size, so it fits later calls too.
    if (!h->padBuffer)
        h->padBuffer = static_cast<uint8_t*>(malloc(total));
    if (!h->padBuffer)
        return;
    uint8_t* at = h->padBuffer;
    for (int i = 0; i < planes; ++i) {
        pad[i] = at;
        padStrides[i] = Align(bytes[i]) + kPadAlign;
        at += size_t(padStrides[i]) * size_t(rows[i] + 1);
    }
    sws_scale(h->context, in, inStrides, 0, h->srcHeight, pad, padStrides);
    // Copies just the picture's bytes, leaving the caller's row padding untouched. Planes the
    // caller did not supply are scaled into the pad and dropped.
    for (int i = 0; i < planes; ++i)
        if (out[i])
            for (int r = 0; r < rows[i]; ++r)
                memcpy(out[i] + ptrdiff_t(outStrides[i]) * r, pad[i] + ptrdiff_t(padStrides[i]) * r, size_t(bytes[i]));
}

} // namespace

// Returns a handle the caller must release with ScalerDestroy, or null on any failure, with
// everything allocated up to then released.
SCALE_HANDLE* ScalerCreate(const SCALE_PARAM* p)
{
    if (!p)
        return nullptr;
    if (p->srcWidth < 2 || p->srcHeight < 2 || p->srcStride < 2 || p->dstWidth < 2 || p->dstHeight < 2 ||
        p->dstStride < 2) {
        ImageMessage("[Error: Input/Output buffer width/height/stride should larger than 1]");
        return nullptr;
    }
    // The lowest bit of the combined value is set if any of the four sizes is odd. Even sizes are
    // needed because chroma planes are halved both ways.
    if ((p->srcWidth | p->srcHeight | p->dstWidth | p->dstHeight) & 1) {
        ImageMessage("[Error: Input/Output buffer width/height should be even number]\n");
        return nullptr;
    }
    // The strides are only checked here and not stored; scaling uses those in the pictures given
    // to each ScalerScale call.
    if (p->srcStride < p->srcWidth || p->dstStride < p->dstWidth) {
        ImageMessage("[Error: Input/Output buffer width larger than stride]\n");
        return nullptr;
    }
    // The table has no NV21 row, so this must come before Find, which would otherwise refuse the
    // format. From here on the handle knows only NV12.
    const int srcFormat = p->srcFormat == PIX_FMT_NV21 ? PIX_FMT_NV12 : p->srcFormat;
    const int dstFormat = p->dstFormat == PIX_FMT_NV21 ? PIX_FMT_NV12 : p->dstFormat;
    const FormatInfo* src = Find(srcFormat);
    const FormatInfo* dst = Find(dstFormat);
    if (!src || !dst)
        return nullptr;
    SCALE_HANDLE* h = static_cast<SCALE_HANDLE*>(calloc(1, sizeof(SCALE_HANDLE)));
    if (!h) {
        ImageMessage("[Error: Can not malloc memory for handle]\n");
        return nullptr;
    }
    const bool planarOnly = [](int f) { return f == PIX_FMT_YUV420P || f == PIX_FMT_NV12; }(srcFormat) &&
                            (dstFormat == PIX_FMT_YUV420P || dstFormat == PIX_FMT_NV12);
    // Luma-only scaling reads plane 0 as a grey picture, so both formats must keep luma in a plane
    // of its own.
    if (p->onlyY == 1 && !planarOnly) {
        ImageMessage("[Error: scale only y, just supported with:\n\tsrc_format(PIX_FMT_YUV420P | PIX_FMT_NV12)\n"
                     "\tdst_format(PIX_FMT_YUV420P | PIX_FMT_NV12)]\n");
        free(h);
        return nullptr;
    }
    h->srcWidth = p->srcWidth;
    h->srcHeight = p->srcHeight;
    h->dstWidth = p->dstWidth;
    h->dstHeight = p->dstHeight;
    h->srcFormat = srcFormat;
    h->dstFormat = dstFormat;
    // Only the value 1 switches this on, matching the check above.
    h->onlyY = p->onlyY == 1;
    AVPixelFormat engineSrc = src->engine;
    AVPixelFormat engineDst = dst->engine;
    const bool sameSize = p->srcWidth == p->dstWidth && p->srcHeight == p->dstHeight;
    if (h->onlyY) {
        // Luma only: plane 0 as a grey picture, whatever the sizes; chroma is never touched.
        engineSrc = engineDst = AV_PIX_FMT_GRAY8;
    } else if (sameSize && srcFormat == dstFormat) {
        // A context is still made below, with equal formats and sizes on both sides, so the engine
        // in effect copies the picture.
        h->sameFormat = 1;
    } else if (sameSize) {
        // This route needs no engine context, so it returns early; ScalerScale likewise finishes
        // it before reaching sws_scale.
        h->convertOnly = 1;
        if (!MakeConverter(&h->converter, p->dstWidth, p->dstHeight, src->converter, dst->converter)) {
            // A plain free is enough: MakeConverter has cleaned up after itself and the handle
            // owns nothing else yet.
            free(h);
            return nullptr;
        }
        return h;
    } else {
        if (srcFormat != PIX_FMT_YUV420P) {
            if (!MakeConverter(&h->converter, p->srcWidth, p->srcHeight, src->converter, CONVERT_YUV420P)) {
                FreeHandle(h);
                return nullptr;
            }
            h->preConvert = 1;
            // Larger than the yuv420p picture that Planar lays out in it: for 640 x 480, 615680
            // bytes against 460800. The size_t cast keeps the product out of int arithmetic.
            h->preBuffer = static_cast<uint8_t*>(malloc(size_t(p->srcHeight + 1) * p->srcWidth * 2));
            if (!h->preBuffer) {
                ImageMessage("[Error: Temp buffer alloc Failed]\n");
                FreeHandle(h);
                return nullptr;
            }
            engineSrc = AV_PIX_FMT_YUV420P;
        }
        // The engine writes yuv420p and YUYV422 itself; other formats are scaled to yuv420p in
        // postBuffer and converted from there.
        if (dstFormat != PIX_FMT_YUV420P && dstFormat != PIX_FMT_YUYV422) {
            if (!MakeConverter(&h->postConverter, p->dstWidth, p->dstHeight, CONVERT_YUV420P, dst->converter)) {
                FreeHandle(h);
                return nullptr;
            }
            h->postConvert = 1;
            h->postBuffer = static_cast<uint8_t*>(malloc(size_t(p->dstHeight + 1) * p->dstWidth * 2));
            if (!h->postBuffer) {
                ImageMessage("[Error: Temp buffer alloc Failed]\n");
                FreeHandle(h);
                return nullptr;
            }
            engineDst = AV_PIX_FMT_YUV420P;
        }
    }
    // Kept for EnginePlanes, because what the engine writes can differ from dstFormat: grey for
    // luma only, yuv420p before a post-conversion.
    h->engineDstFormat = engineDst;
    h->context = sws_getContext(p->srcWidth, p->srcHeight, engineSrc, p->dstWidth, p->dstHeight, engineDst,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!h->context) {
        ImageMessage("[Error:Cannot initialize the conversion context]\n");
        FreeHandle(h);
        return nullptr;
    }
    return h;
}

// Returns 0 or -1. The pictures must have the sizes and formats given to ScalerCreate, as they are
// not compared here.
int ScalerScale(SCALE_HANDLE* h, const SCALE_PICTURE* src, SCALE_PICTURE* dst)
{
    if (!h) {
        ImageMessage("[Error: Scale Handler is empty]\n");
        return -1;
    }
    if (!src || !dst || !src->plane[0] || !dst->plane[0])
        return -1;
    if (src->plane[0] == dst->plane[0]) {
        ImageMessage("[Error: Please use different Buffers for Input and Output]\n");
        return -1;
    }
    // This changes the caller's dst: its chroma pointers and strides are cleared and stay so after
    // the call.
    if (h->onlyY) {
        dst->plane[1] = dst->plane[2] = nullptr;
        dst->stride[1] = dst->stride[2] = 0;
    }
    if (h->convertOnly) {
        if (!h->converter) {
            ImageMessage("[Error: Convert handle is empty]\n");
            return -1;
        }
        CONVERT_PICTURE s = Describe(src, h->srcFormat, h->srcWidth, h->srcHeight);
        CONVERT_PICTURE d = Describe(dst, h->dstFormat, h->dstWidth, h->dstHeight);
        return ConverterConvert(h->converter, &s, &d) == 0 ? 0 : -1;
    }
    // Local copies, so the steps below can redirect planes and rescale strides without altering
    // the caller's pictures.
    const uint8_t* inPlanes[4] = {src->plane[0], src->plane[1], src->plane[2], src->plane[3]};
    int inStrides[4] = {src->stride[0], src->stride[1], src->stride[2], src->stride[3]};
    uint8_t* outPlanes[4] = {dst->plane[0], dst->plane[1], dst->plane[2], dst->plane[3]};
    int outStrides[4] = {dst->stride[0], dst->stride[1], dst->stride[2], dst->stride[3]};
    if (h->preConvert) {
        CONVERT_PICTURE s = Describe(src, h->srcFormat, h->srcWidth, h->srcHeight);
        CONVERT_PICTURE d = Planar(h->preBuffer, h->srcWidth, h->srcHeight);
        ConverterConvert(h->converter, &s, &d);
        // From here the engine reads the converted yuv420p picture in preBuffer instead of the
        // source.
        for (int i = 0; i < 3; ++i) {
            inPlanes[i] = d.plane[i];
            inStrides[i] = d.stride[i];
        }
    }
    CONVERT_PICTURE post{};
    if (h->postConvert) {
        post = Planar(h->postBuffer, h->dstWidth, h->dstHeight);
        for (int i = 0; i < 3; ++i) {
            outPlanes[i] = post.plane[i];
            outStrides[i] = post.stride[i];
        }
    }
    if (h->sameFormat) {
        const int sb = Find(h->srcFormat)->bytesPerPixel, db = Find(h->dstFormat)->bytesPerPixel;
        for (int i = 0; i < 4; ++i) {
            // Strides of packed formats count pixels and the engine wants bytes: an RGB24 stride
            // of 640 becomes 1920. Planar formats have 0 in the table and keep their strides.
            inStrides[i] *= sb ? sb : 1;
            outStrides[i] *= db ? db : 1;
        }
    } else if (h->dstFormat == PIX_FMT_YUYV422 && !h->postConvert) {
        // Two bytes per pixel: a stride of 640 becomes 1280. Only the output is adjusted, since
        // the input is yuv420p by now. The same-format case has its own branch, so a stride is not
        // doubled twice.
        for (int& s : outStrides)
            s *= 2;
    }
    if (h->postConvert)
        sws_scale(h->context, inPlanes, inStrides, 0, h->srcHeight, outPlanes, outStrides);
    else
        ScaleThroughPad(h, inPlanes, inStrides, outPlanes, outStrides);
    if (h->postConvert) {
        // Must follow the scaling, as post still points at the postBuffer planes the engine has
        // just filled.
        CONVERT_PICTURE d = Describe(dst, h->dstFormat, h->dstWidth, h->dstHeight);
        ConverterConvert(h->postConverter, &post, &d);
    }
    return 0;
}

// A null handle is ignored. The handle and its buffers must not be used afterwards.
void ScalerDestroy(SCALE_HANDLE* handle)
{
    if (handle)
        FreeHandle(handle);
}

} // namespace klplay
