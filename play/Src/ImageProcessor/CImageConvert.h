// Turns a planar YUV 4:2:0 picture into a JPEG, BMP or TIFF file in a buffer it owns.
#pragma once

#include <cstdint>

namespace klplay {

enum PICTURE_FORMAT {
    PICTURE_FORMAT_JPEG = 0,
    PICTURE_FORMAT_BMP24 = 1,
    PICTURE_FORMAT_BMP32 = 2,
    PICTURE_FORMAT_TIFF = 3,
};

class CImageConvert {
public:
    CImageConvert();
    virtual ~CImageConvert();
    CImageConvert(const CImageConvert&) = delete;
    CImageConvert& operator=(const CImageConvert&) = delete;

    // 1 on success (GetBuffer holds GetLength bytes), 0 on failure. The source length is
    // not used; the layout and quality matter to JPEG only.
    int Convert(const uint8_t* source, int sourceLength, int width, int height, int yuvType,
                int format, int quality);
    uint8_t* GetBuffer() const { return m_pBuffer; }
    int GetLength() const { return m_nLength; }
    int GetCapacity() const { return m_nCapacity; }

    // Scales a contiguous YUV 4:2:0 picture with a six-tap polyphase filter.
    static void ResizeYUV420(const uint8_t* source, int srcWidth, int srcHeight,
                             uint8_t* destination, int dstWidth, int dstHeight);
    static void ResizePlane(const uint8_t* source, int srcWidth, int srcHeight,
                            uint8_t* destination, int dstWidth, int dstHeight);

private:
    int Reserve(int64_t bytes);
    int WriteBmp(const uint8_t* source, int width, int height, int bitsPerPixel);

    uint8_t* m_pBuffer;
    int m_nCapacity;
    int m_nLength;
};

} // namespace klplay
