/*
 * Encodes a planar YUV 4:2:0 picture as JPEG, BMP or TIFF into a buffer that grows on demand, and
 * scales such pictures. Convert reserves room, then hands the buffer to an encoder or to WriteBmp,
 * which sets the length of the result. The buffer is reused by the next Convert, so its contents
 * must be taken before that. The resize functions are static and do not touch the buffer; they
 * filter rows first, then columns.
 */
#include "CImageConvert.h"

#include "BmpRows.h"

#include "JpegEncoder.h"
#include "VideoEncode/EncodeTiff.h"
#include "SF_Platform/CSFMutex.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

using Tarvo::Utils::WriteLe16;
using Tarvo::Utils::WriteLe32;

namespace klplay {

namespace {

// The JPEG encoder runs one picture at a time in the process.
CSFMutex& JpegLock()
{
    // Built on first use, so the lock exists however early a conversion is asked for.
    static CSFMutex lock;
    return lock;
}

// Six-tap polyphase filter: 32 phases, each row sums to 256.
const int16_t kResizeTaps[32][6] = {
    {0, -3, 256, 4, -1, 0},      {1, -5, 255, 6, -1, 0},      {1, -9, 254, 12, -2, 0},
    {2, -13, 251, 19, -3, 0},    {2, -17, 247, 27, -4, 1},    {2, -19, 243, 36, -6, 0},
    {3, -22, 237, 45, -8, 1},    {3, -24, 231, 54, -9, 1},    {3, -25, 224, 64, -11, 1},
    {3, -25, 216, 74, -13, 1},   {3, -27, 208, 86, -15, 1},   {3, -27, 199, 95, -16, 2},
    {3, -27, 190, 106, -18, 2},  {3, -27, 181, 117, -20, 2},  {3, -26, 170, 128, -21, 2},
    {3, -25, 160, 139, -23, 2},  {3, -24, 149, 149, -24, 3},  {2, -23, 139, 160, -25, 3},
    {2, -21, 128, 170, -26, 3},  {2, -20, 117, 180, -26, 3},  {2, -18, 106, 190, -27, 3},
    {2, -16, 95, 199, -27, 3},   {1, -15, 85, 208, -26, 3},   {1, -13, 75, 216, -26, 3},
    {1, -11, 64, 224, -25, 3},   {1, -9, 54, 231, -24, 3},    {1, -8, 45, 237, -22, 3},
    {0, -6, 36, 243, -19, 2},    {1, -4, 27, 247, -17, 2},    {0, -3, 19, 251, -13, 2},
    {0, -2, 12, 254, -9, 1},     {0, -1, 6, 255, -5, 1}};

// Filters at position p (10 fraction bits) of a padded line: taps at i - 2 .. i + 3 of
// the unpadded numbering, which is i + 1 .. i + 6 of the line padded by three.
inline uint8_t Filter(const uint8_t* padded, ptrdiff_t step, uint32_t p)
{
    // The whole part of p picks the sample, the top five fraction bits pick the phase. For p =
    // 1536, i is 1 and the phase is 512 >> 5 = 16, whose taps weigh samples 1 and 2 equally: a
    // point halfway between them.
    const uint32_t i = p >> 10;
    const int16_t* taps = kResizeTaps[(p & 1023) >> 5];
    const uint8_t* s = padded + ptrdiff_t(i + 1) * step;
    int sum = 0;
    for (int k = 0; k < 6; ++k)
        sum += s[k * step] * taps[k];
    // Negative taps can push the sum below 0 or above 255 at sharp edges, hence the clamp.
    return static_cast<uint8_t>(std::clamp(sum / 256, 0, 255));
}

} // namespace

CImageConvert::CImageConvert() : m_pBuffer(nullptr), m_nCapacity(0), m_nLength(0) {}

CImageConvert::~CImageConvert()
{
    free(m_pBuffer);
}

int CImageConvert::Reserve(int64_t bytes)
{
    // Capacity and length are kept as int, so a larger request is refused before anything is
    // freed.
    if (bytes > INT_MAX)
        return 0;
    if (m_nCapacity >= bytes)
        return 1;
    // The old contents are dropped, not carried over, and a pointer taken earlier from GetBuffer
    // becomes invalid. Capacity goes to 0 first, so a failed allocation leaves a null buffer that
    // claims no room.
    free(m_pBuffer);
    m_nCapacity = 0;
    // Every format writes each byte it reports: no zeroing first.
    m_pBuffer = static_cast<uint8_t*>(malloc(size_t(bytes)));
    if (!m_pBuffer)
        return 0;
    m_nCapacity = static_cast<int>(bytes);
    return 1;
}

namespace {
// Without this a 2 x 2 picture would get only 2 * 2 * 4 + 54 = 70 bytes.
constexpr int64_t kTiffHeaderRoom = 4096;
}

int CImageConvert::Convert(const uint8_t* source, int /*sourceLength*/, int width, int height,
                           int yuvType, int format, int quality)
{
    if (!source || width <= 0 || height <= 0 || format < 0 || format > PICTURE_FORMAT_TIFF)
        return 0;
    // A TIFF file carries a few hundred bytes of tags: small pictures need the room.
    if (!Reserve(int64_t(width) * height * 4 + 54 + (format == PICTURE_FORMAT_TIFF ? kTiffHeaderRoom : 0)))
        return 0;
    switch (format) {
    case PICTURE_FORMAT_JPEG: {
        // The guard lives to the end of this case, so the retry also runs under the lock.
        CSFAutoMutexLock guard(JpegLock());
        int result = EncodeJpeg(m_pBuffer, m_nCapacity, source, &m_nLength, width, height,
                                yuvType, quality);
        // Small pictures at high quality may not fit: retry with room for the worst case.
        if (result < 0 && Reserve(JpegWorstCaseSize(width, height)))
            result = EncodeJpeg(m_pBuffer, m_nCapacity, source, &m_nLength, width, height,
                                yuvType, quality);
        return result > 0 ? 1 : 0;
    }
    case PICTURE_FORMAT_BMP24:
        return WriteBmp(source, width, height, 24);
    case PICTURE_FORMAT_BMP32:
        return WriteBmp(source, width, height, 32);
    default:
        return EncodeTiff(m_pBuffer, m_nCapacity, &m_nLength, source, width, height);
    }
}

int CImageConvert::WriteBmp(const uint8_t* source, int width, int height, int bitsPerPixel)
{
    const int bytesPerPixel = bitsPerPixel / 8;
    // BMP rows are padded to a multiple of four bytes: a width of 5 at 24 bits has 15 bytes of
    // samples and a row of 16. Rows at 32 bits need no padding.
    const int64_t rowSize = bitsPerPixel == 24 ? (int64_t(width) * 3 + 3) / 4 * 4 : int64_t(width) * 4;
    const int64_t fileSize = 54 + rowSize * height;
    if (fileSize > m_nCapacity)
        return 0;
    uint8_t* h = m_pBuffer;
    // Header fields not written below, such as the compression type, have to be 0, and the buffer
    // comes from malloc uncleared.
    std::memset(h, 0, 54);
    h[0] = 'B';
    h[1] = 'M';
    WriteLe32(h + 2, uint32_t(fileSize));
    // The samples start after the 14-byte file header and the 40-byte information header.
    WriteLe32(h + 10, 54);
    WriteLe32(h + 14, 40);
    WriteLe32(h + 18, uint32_t(width));
    // A positive height declares rows stored from the bottom up, which the loop below relies on.
    WriteLe32(h + 22, uint32_t(height));
    WriteLe16(h + 26, 1);
    WriteLe16(h + 28, uint16_t(bitsPerPixel));

    const BmpRowFunction convertRow = BmpRowKernel();
    const int64_t lumaSize = int64_t(width) * height;
    const uint8_t* planeU = source + lumaSize;
    const uint8_t* planeV = source + lumaSize * 5 / 4;
    int cw = width / 2;
    const int ch = height / 2;
    int64_t chromaStride = cw;
    // A picture one pixel wide or high has no chroma: it converts as grey chroma.
    std::vector<uint8_t> grey;
    // One row of 128 serves as both chroma planes. Its stride of 0 makes every picture row read it
    // again, and rounding up gives a width of 1 one sample to read.
    if (cw == 0 || ch == 0) {
        cw = (width + 1) / 2;
        grey.assign(size_t(cw), 128);
        planeU = planeV = grey.data();
        chromaStride = 0;
    }
    // With a height of 1, ch - 1 is -1 and the outer max brings the chroma row back to 0.
    for (int y = 0; y < height; ++y) {
        // Bottom-up rows: picture row y is stored at height - 1 - y.
        uint8_t* out = m_pBuffer + 54 + rowSize * (height - 1 - y);
        // An odd last row (column) takes the chroma row (column) before it.
        const int64_t chroma = chromaStride * std::max(std::min(y / 2, ch - 1), 0);
        convertRow(source + int64_t(width) * y, planeU + chroma, planeV + chroma, width, cw, out, bytesPerPixel);
        // Clears the padding bytes, which would otherwise hold leftovers of the heap; at 32 bits
        // the range is empty.
        std::fill(out + int64_t(width) * bytesPerPixel, out + rowSize, uint8_t(0));
    }
    m_nLength = static_cast<int>(fileSize);
    return 1;
}

void CImageConvert::ResizePlane(const uint8_t* source, int srcWidth, int srcHeight,
                                uint8_t* destination, int dstWidth, int dstHeight)
{
    if (!source || !destination || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    // The middle picture has the new width and the old height, plus three spare rows above and
    // below for the vertical taps. If memory runs out the destination stays untouched.
    std::vector<uint8_t> middle, line;
    try {
        middle.resize(size_t(dstWidth) * (srcHeight + 6));
        line.resize(size_t(srcWidth) + 6);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Source samples per output sample with 10 fraction bits: 1920 to 1280 gives 1536, or 1.5.
    // Rounding down keeps the last position below srcWidth, so the sixth tap stays within the
    // padded line.
    const uint32_t hstep = uint32_t(int64_t(srcWidth) * 1024 / dstWidth);
    for (int r = 0; r < srcHeight; ++r) {
        const uint8_t* row = source + int64_t(srcWidth) * r;
        // The edge samples are repeated three times on each side, so the filter needs no special
        // case at the borders.
        std::memcpy(line.data() + 3, row, srcWidth);
        std::fill(line.begin(), line.begin() + 3, row[0]);
        std::fill(line.begin() + 3 + srcWidth, line.end(), row[srcWidth - 1]);
        uint8_t* out = middle.data() + size_t(dstWidth) * (r + 3);
        for (int j = 0; j < dstWidth; ++j)
            out[j] = Filter(line.data(), 1, uint32_t(j) * hstep);
    }
    // The same edge padding for the columns: the first and last filtered rows are repeated.
    for (int r = 0; r < 3; ++r) {
        std::memcpy(middle.data() + size_t(dstWidth) * r, middle.data() + size_t(dstWidth) * 3, dstWidth);
        std::memcpy(middle.data() + size_t(dstWidth) * (srcHeight + 3 + r),
                    middle.data() + size_t(dstWidth) * (srcHeight + 2), dstWidth);
    }
    const uint32_t vstep = uint32_t(int64_t(srcHeight) * 1024 / dstHeight);
    for (int j = 0; j < dstHeight; ++j) {
        uint8_t* out = destination + int64_t(dstWidth) * j;
        // A step of dstWidth makes the filter walk down a column instead of along a row.
        for (int c = 0; c < dstWidth; ++c)
            out[c] = Filter(middle.data() + c, dstWidth, uint32_t(j) * vstep);
    }
}

void CImageConvert::ResizeYUV420(const uint8_t* source, int srcWidth, int srcHeight,
                                 uint8_t* destination, int dstWidth, int dstHeight)
{
    if (!source || !destination)
        return;
    // The planes lie one behind the other, and the offsets agree with the halved chroma sizes when
    // width and height are even. A side of 1 halves to 0, and ResizePlane then leaves the chroma
    // unwritten.
    const int64_t sl = int64_t(srcWidth) * srcHeight;
    const int64_t dl = int64_t(dstWidth) * dstHeight;
    ResizePlane(source, srcWidth, srcHeight, destination, dstWidth, dstHeight);
    ResizePlane(source + sl, srcWidth >> 1, srcHeight >> 1, destination + dl, dstWidth >> 1, dstHeight >> 1);
    ResizePlane(source + sl * 5 / 4, srcWidth >> 1, srcHeight >> 1, destination + dl + dl / 4,
                dstWidth >> 1, dstHeight >> 1);
}

} // namespace klplay
