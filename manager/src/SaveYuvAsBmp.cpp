/*
 * Turns one planar 4:2:0 picture into a 24-bit BMP on disk. SaveYuvAsBmp checks the picture size
 * against the buffer, converts pixel by pixel into a zero-filled, bottom-up image and hands that
 * to WriteBmpFile, which puts the two headers in front. Header numbers go through Put16 and Put32,
 * colour values through Clip. Both entry points report failure by returning false.
 */
#include "SaveYuvAsBmp.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Low byte first, as BMP requires, whatever the host's own byte order: 0x0018 is stored as 18 00.
void Put16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned char Clip(double v)
{
    // Truncated toward zero, then limited to a byte.
    const long n = static_cast<long>(v);
    return static_cast<unsigned char>(n > 255 ? 255 : (n < 0 ? 0 : n));
}

}  // namespace

bool WriteBmpFile(const void* pPixels, uint32_t nPixelBytes, const DecodedFrameInfo* pInfo, uint16_t nBitCount,
                  const char* szPath)
{
    if (!pPixels || !pInfo || !szPath) return false;
    unsigned char fileHeader[14] = {'B', 'M'};
    Put32(fileHeader + 2, 54u + nPixelBytes);
    // The pixels begin after both headers: 14 + 40 = 54.
    Put32(fileHeader + 10, 54);
    unsigned char infoHeader[40] = {};
    Put32(infoHeader + 0, 40);
    Put32(infoHeader + 4, static_cast<uint32_t>(pInfo->nWidth));
    // A positive height tells readers that the bottom row comes first, which is how SaveYuvAsBmp
    // fills its rows.
    Put32(infoHeader + 8, static_cast<uint32_t>(pInfo->nHeight));
    Put16(infoHeader + 12, 1);
    Put16(infoHeader + 14, nBitCount);
    Put32(infoHeader + 20, nPixelBytes);
    FILE* f = std::fopen(szPath, "wb");
    if (!f) return false;
    // Flushing after each part makes a write error such as a full disk show up at that step.
    bool ok = std::fwrite(fileHeader, 1, sizeof fileHeader, f) == sizeof fileHeader && std::fflush(f) == 0;
    ok = ok && std::fwrite(infoHeader, 1, sizeof infoHeader, f) == sizeof infoHeader && std::fflush(f) == 0;
    ok = ok && std::fwrite(pPixels, 1, nPixelBytes, f) == nPixelBytes && std::fflush(f) == 0;
    // fclose stands on the left of && so that the file is closed even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

bool SaveYuvAsBmp(const unsigned char* pBuf, int nSize, const DecodedFrameInfo* pInfo, bool bUFirst,
                  const char* szPath)
{
    if (!pBuf || !pInfo || !szPath) return false;
    // One width and height, bounded, for the check, the conversion and the header.
    const int32_t width = pInfo->nWidth;
    const int32_t height = pInfo->nHeight;
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
    const uint64_t lumaBytes = uint64_t(width) * uint64_t(height);
    const uint64_t chromaBytes = uint64_t(width / 2) * uint64_t(height / 2);
    if (nSize < 0 || uint64_t(nSize) < lumaBytes * 3 / 2 || uint64_t(nSize) < lumaBytes + 2 * chromaBytes) return false;
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes (15 + 3) & ~3 =
    // 16.
    const uint64_t stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    const uint64_t pixelBytes = stride * uint64_t(height);
    if (pixelBytes > 0xFFFFFFFFull - 54) return false;

    std::vector<unsigned char> pixels;
    try {
        pixels.assign(pixelBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned char* pY = pBuf;
    const unsigned char* pU = pBuf + (bUFirst ? lumaBytes : lumaBytes * 5 / 4);
    const unsigned char* pV = pBuf + (bUFirst ? lumaBytes * 5 / 4 : lumaBytes);
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    // A width or height of 1 halves to 0: no chroma sample is read then and the picture comes out
    // grey.
    const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
    for (int y = 0; y < height; ++y) {
        unsigned char* out = pixels.data() + uint64_t(height - 1 - y) * stride;
        const unsigned char* rowY = pY + uint64_t(y) * width;
        // An odd height's last row and an odd width's last column reuse the last chroma
        // row and column (never a sample past the planes).
        const int cy = hasChroma ? (y / 2 < chromaHeight ? y / 2 : chromaHeight - 1) : 0;
        const unsigned char* rowU = pU + uint64_t(cy) * chromaWidth;
        const unsigned char* rowV = pV + uint64_t(cy) * chromaWidth;
        for (int x = 0; x < width; ++x) {
            const int cx = hasChroma ? (x / 2 < chromaWidth ? x / 2 : chromaWidth - 1) : 0;
            const double Y = 1.164 * (rowY[x] - 16);
            const double U = hasChroma ? rowU[cx] - 128 : 0;
            const double V = hasChroma ? rowV[cx] - 128 : 0;
            // BMP stores blue, green, red. With U and V at 128 the three are equal: luma 235 gives
            // 1.164 * 219 = 254.9, cut to 254.
            out[x * 3 + 0] = Clip(Y + 2.018 * U);
            out[x * 3 + 1] = Clip(Y - 0.38 * U - 0.813 * V);
            out[x * 3 + 2] = Clip(Y + 1.159 * V);
        }
    }
    return WriteBmpFile(pixels.data(), static_cast<uint32_t>(pixelBytes), pInfo, 24, szPath);
}
