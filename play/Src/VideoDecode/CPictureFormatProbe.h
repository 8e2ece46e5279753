// The picture format an H.264 or H.265 stream declares in its own parameter sets (bit
// depth and chroma subsampling), whatever container the frames came from: a frame
// record carries at most a bit depth, and only KLAV recordings fill it.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace klplay {

struct PICTURE_FORMAT {
    int32_t nBitDepth = 8;
    int32_t nChromaShiftW = 1; // log2 of the horizontal chroma subsampling
    int32_t nChromaShiftH = 1; // log2 of the vertical chroma subsampling
    int32_t nPlanes = 3;       // 1 for monochrome pictures
    // A picture the decoders can hand on: 8- or 10-bit planar YUV (shown as 4:2:0).
    bool Shown() const { return nPlanes == 3 && (nBitDepth == 8 || nBitDepth == 10); }
    bool operator==(const PICTURE_FORMAT& o) const
    {
        return nBitDepth == o.nBitDepth && nChromaShiftW == o.nChromaShiftW && nChromaShiftH == o.nChromaShiftH &&
               nPlanes == o.nPlanes;
    }
};

class CPictureFormatProbe {
public:
    CPictureFormatProbe() = default;
    ~CPictureFormatProbe();
    CPictureFormatProbe(const CPictureFormatProbe&) = delete;
    CPictureFormatProbe& operator=(const CPictureFormatProbe&) = delete;

    // Reads the parameter sets and the first slice of one access unit (Annex B) of
    // encode type 2, 4, 8 (H.264) or 12 (H.265). True with the format when the unit
    // declared one; parameter sets seen before are remembered.
    bool Probe(int encodeType, const uint8_t* data, int length, PICTURE_FORMAT* out);
    void Reset();

private:
    bool Bind(int codecId);

    AVCodecParserContext* m_pParser = nullptr;
    AVCodecContext* m_pCtx = nullptr;
    int m_nCodecId = 0;
    std::vector<uint8_t> m_padded;
};

// Describes a format for log lines: "yuv422p10" and the like.
const char* PictureFormatName(const PICTURE_FORMAT& format, char* text, int size);

} // namespace klplay
