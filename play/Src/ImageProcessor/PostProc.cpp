#include "PostProc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace klplay {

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

bool Complete(const POSTPROC_PICTURE* p)
{
    return p && p->y && p->u && p->v;
}

void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows, int dstRow0)
{
    for (int k = 0; k < rows; ++k)
        memcpy(dst + ptrdiff_t(dstStride) * (2 * k + dstRow0), src + ptrdiff_t(srcStride) * k, size_t(bytes));
}

} // namespace

int PostProc_Deinterlace(uint8_t* plane, int width, int height, int stride)
{
    if (!plane || width <= 0)
        return -1;
    for (int r = 3; r < height - 3; r += 2) {
        uint8_t* row = plane + ptrdiff_t(stride) * r;
        const uint8_t* up2 = row - 2 * ptrdiff_t(stride);
        const uint8_t* up1 = row - ptrdiff_t(stride);
        const uint8_t* dn1 = row + ptrdiff_t(stride);
        const uint8_t* dn2 = row + 2 * ptrdiff_t(stride);
        for (int x = 0; x < width; ++x) {
            const int sum = 8 * (up1[x] + dn1[x]) + 5 * (2 * row[x] - up2[x] - dn2[x]);
            row[x] = uint8_t(std::clamp(sum >> 4, 0, 255));
        }
    }
    return 0;
}

int PostProc_LumaStretch(uint8_t* src, uint8_t* dst, int width, int height, int stride)
{
    if (!src || width <= 0 || height <= 0)
        return -1;
    if (!dst)
        dst = src;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[ptrdiff_t(stride) * y + x] = kLumaStretchTable[src[ptrdiff_t(stride) * y + x]];
    return 0;
}

int PostProc_RotatePlane(uint8_t* dst, const uint8_t* src, int w, int h, int srcStride, int dstStride,
                         int rotateType)
{
    if (!dst || !src || dst == src)
        return -1;
    if (rotateType != 1 && rotateType != 2 && rotateType != 4)
        return -3;
    // 4 x 4 tiles keep both sides' accesses local.
    for (int ty = 0; ty < h; ty += 4)
        for (int tx = 0; tx < w; tx += 4)
            for (int y = ty; y < std::min(ty + 4, h); ++y)
                for (int x = tx; x < std::min(tx + 4, w); ++x) {
                    const uint8_t s = src[ptrdiff_t(srcStride) * y + x];
                    switch (rotateType) {
                    case 1:
                        dst[ptrdiff_t(dstStride) * x + (h - 1 - y)] = s;
                        break;
                    case 2:
                        dst[ptrdiff_t(dstStride) * (h - 1 - y) + (w - 1 - x)] = s;
                        break;
                    default:
                        dst[ptrdiff_t(dstStride) * (w - 1 - x) + y] = s;
                        break;
                    }
                }
    return 0;
}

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
    if (r >= 0)
        r = PostProc_RotatePlane(dst->u, src->u, w / 2, h / 2, src->uStride, dst->uStride, rotateType);
    if (r >= 0)
        r = PostProc_RotatePlane(dst->v, src->v, w / 2, h / 2, src->vStride, dst->vStride, rotateType);
    return r < 0 ? r : 0;
}

int PostProc_FieldMerge(const POSTPROC_PICTURE* first, const POSTPROC_PICTURE* second, POSTPROC_PICTURE* output,
                        POSTPROC_PICTURE* rotated, int filterType, int rotateType, int stretch)
{
    if (!Complete(first) || !Complete(second) || !Complete(output))
        return -1;
    const int w = first->width;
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
    if (stretch)
        PostProc_LumaStretch(output->y, nullptr, output->width, output->height, output->yStride);
    if ((rotateType == 1 || rotateType == 2 || rotateType == 4) && rotated) {
        const int r = PostProc_Rotate(output, rotated, rotateType);
        if (r < 0)
            return r;
    }
    return 0;
}

} // namespace klplay
