/*
 * Packs the three planes of a decoded picture into one heap block that the caller keeps between
 * pictures. Each plane is checked first, then the block is reused or replaced, and the rows are
 * written without their stride padding. Failures past the null checks release the block, so no
 * stale picture stays behind.
 */
#include "Common/CopyPictureContiguous.h"

#include <cstring>
#include <new>

namespace klplay {

void FreePictureBuffer(SF_PICTURE_BUFFER* buffer)
{
    if (buffer == nullptr) {
        return;
    }
    delete[] buffer->pData;
    buffer->pData = nullptr;
    buffer->nSize = 0;
    buffer->nWidth = 0;
    buffer->nHeight = 0;
}

int CopyPictureContiguous(SF_PICTURE_BUFFER* buffer, const SF_YUV_FRAME* picture)
{
    if (buffer == nullptr || picture == nullptr) {
        return 0;
    }
    const bool tenBit = picture->nBitDepth == 10;
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        if (picture->pPlane[i] == nullptr || picture->nWidth[i] < 0 || picture->nHeight[i] < 0 ||
            picture->nStride[i] < picture->nWidth[i] * (tenBit ? 2 : 1)) {
            FreePictureBuffer(buffer);
            return 0;
        }
        total += size_t(picture->nWidth[i]) * size_t(picture->nHeight[i]);
    }
    // Equal byte totals reuse the block, whatever the dimensions.
    if (total != buffer->nSize || buffer->pData == nullptr) {
        delete[] buffer->pData;
        // One byte is requested even for an empty picture, so a null pData can only mean failure.
        buffer->pData = new (std::nothrow) uint8_t[total ? total : 1];
        buffer->nSize = buffer->pData ? total : 0;
        if (buffer->pData == nullptr) {
            FreePictureBuffer(buffer);
            return 0;
        }
    }
    uint8_t* out = buffer->pData;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* row = picture->pPlane[i];
        const size_t width = size_t(picture->nWidth[i]);
        for (int y = 0; y < picture->nHeight[i]; ++y) {
            if (tenBit) {
                for (size_t x = 0; x < width; ++x) {
                    // Low byte first: 0xFF 0x03 gives 1023, stored as 255. Without the clamp, 1024
                    // >> 2 is 256 and would wrap to 0.
                    const unsigned sample = unsigned(row[2 * x]) | (unsigned(row[2 * x + 1]) << 8);
                    out[x] = uint8_t(sample > 1023 ? 255 : sample >> 2);
                }
            } else {
                std::memcpy(out, row, width);
            }
            out += width;
            row += picture->nStride[i];
        }
    }
    buffer->nWidth = picture->nWidth[0];
    buffer->nHeight = picture->nHeight[0];
    return 1;
}

} // namespace klplay
