/*
 * Fills a frame description with pointers into the decoder's own planes, copying no samples; a
 * picture without usable chroma gets one shared grey plane for both U and V.
 */
#include "VideoDecode/SvacPicture.h"

#include <cstring>

namespace klplay {

void DescribeSvacPicture(const SvacPictureDesc& d, SvacGreyPlanes& planes, SF_YUV_FRAME* out)
{
    const bool deep = d.bitDepth > 8;
    const int cw = (d.width + 1) / 2;
    const int ch = d.chromaFormat == 2 ? d.height : (d.height + 1) / 2;
    out->pPlane[0] = d.plane[0];
    out->nStride[0] = d.stride[0];
    out->nWidth[0] = d.width;
    out->nHeight[0] = d.height;
    out->nWidth[1] = out->nWidth[2] = cw;
    out->nHeight[1] = out->nHeight[2] = ch;
    out->nBitDepth = deep ? 10 : 8;
    if (d.chromaFormat == 0 || d.plane[1] == nullptr || d.plane[2] == nullptr) {
        const int stride = cw * (deep ? 2 : 1);
        const size_t size = size_t(stride) * size_t(ch > 0 ? ch : 0);
        // Only the newest plane is tried, and it may be larger than needed. Growing the list moves
        // the vectors, not their heap bytes, so pointers handed out earlier stay good.
        if (planes.empty() || planes.back().bytes.size() < size || planes.back().bitDepth != d.bitDepth) {
            planes.push_back(SvacGreyPlane{std::vector<uint8_t>(size), d.bitDepth});
            std::vector<uint8_t>& fill = planes.back().bytes;
            if (deep) {
                // Neutral chroma is half the sample range: 10 bits give 1 << 9 = 512. The cap at
                // 16 keeps the value within uint16_t.
                const uint16_t mid = uint16_t(1u << ((d.bitDepth > 16 ? 16 : d.bitDepth) - 1));
                for (size_t i = 0; i + 1 < fill.size(); i += 2) {
                    std::memcpy(&fill[i], &mid, 2);
                }
            } else {
                std::memset(fill.data(), 0x80, fill.size());
            }
        }
        std::vector<uint8_t>& grey = planes.back().bytes;
        out->pPlane[1] = out->pPlane[2] = grey.data();
        out->nStride[1] = out->nStride[2] = stride;
        return;
    }
    out->pPlane[1] = d.plane[1];
    out->pPlane[2] = d.plane[2];
    out->nStride[1] = d.stride[1];
    out->nStride[2] = d.stride[2];
}

} // namespace klplay
