// The two text overlays of a port's picture chain: the texts and running time stamp of
// the 276-byte record, drawn with a built-in font, and the caller's items drawn from a
// font file, rendered into one-bit bitmaps once per change and painted on every picture.
#pragma once

#include "Common/SFFrameInfo.h"
#include "ImageProcessor/CRGBFrameBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace klplay {

class CSFCdc;
struct OSD_OVERLAY_LIST;

// The 276-byte text overlay record.
struct YUV_OSD_INFO {
    int32_t nFlags;     // 1 lines separated by "-", 2 one line, 4 running time stamp
    char szLines[128];  // bottom right, one line per "-"-separated part
    char szLine[128];   // bottom left
    uint16_t stTime[8]; // year, month, day of week, day, hour, minute, second, millisecond
};
static_assert(sizeof(YUV_OSD_INFO) == 276, "the overlay record keeps its 276 bytes");

// One item of the extended overlay (36 bytes with 32-bit pointers).
struct YUV_OSD_ITEM {
    int32_t x;
    int32_t y;
    int32_t red;
    int32_t green;
    int32_t blue;
    uint8_t transparency; // 0 opaque
    uint8_t pad[3];
    const char* text;
    int32_t fontSize;
    int32_t angle; // degrees
};

// The extended overlay as the caller hands it over.
struct YUV_OSD_INFO_EX {
    const char* fontPath;
    const YUV_OSD_ITEM* items;
    int32_t count; // 1..32
};

class CGraphOverlay {
public:
    static constexpr int kMaxItems = 32;

    CGraphOverlay();
    ~CGraphOverlay();
    CGraphOverlay(const CGraphOverlay&) = delete;
    CGraphOverlay& operator=(const CGraphOverlay&) = delete;

    static bool HasTexts(const YUV_OSD_INFO& info) { return (info.nFlags & 7) != 0; }
    // Draws the record's texts on a 24-bit bitmap of `in` and writes the result, back in
    // 8-bit 4:2:0, into `out` (a picture of the same size the chain owns); the time stamp
    // is the base time plus the frame counter's pictures at frameRate (25 when 0). 0, or
    // -1 when a conversion fails (odd sizes, no scaler).
    int DrawTexts(const YUV_OSD_INFO& info, const SF_YUV_FRAME* in, SF_YUV_FRAME* out, int frameRate);

    // Renders the items into their cached bitmaps for pictures of width x height; false
    // (logged) when the font file cannot be used. Items whose font size is refused are
    // skipped.
    bool RenderItems(const YUV_OSD_INFO_EX& info, int width, int height);
    bool HasItems() const { return m_nItems > 0; }
    bool IsSizedFor(int width, int height) const { return m_nSizedWidth == width && m_nSizedHeight == height; }
    // Paints the cached bitmaps over src into dst (same size and strides); 0, or -1.
    int Paint(const SF_YUV_FRAME* src, SF_YUV_FRAME* dst);

    // The built-in font's box for a text: advance width and height in pixels for a
    // font height (exposed for tests).
    static void TextExtent(const char* text, int fontHeight, int* width, int* height);
    // White text with its top left at (x, y) of the picture, on a bottom-up bitmap of
    // width x height pixels of 3 bytes.
    static void DrawText(uint8_t* bitmap, int width, int height, const char* text, int x, int y, int fontHeight);

private:
    struct Bitmap {
        std::vector<uint8_t> bits;
        std::vector<uint8_t> rotated;
    };

    // The text overlay's two conversion buffers: the picture as a bitmap, and back.
    CRGBFrameBuffer m_toBitmap;
    CRGBFrameBuffer m_toPicture;
    std::unique_ptr<CSFCdc> m_pCdc;
    int m_nCdcWidth = 0;
    int m_nCdcHeight = 0;
    std::unique_ptr<OSD_OVERLAY_LIST> m_pList;
    Bitmap m_bitmaps[kMaxItems];
    int m_nItems = 0;
    int m_nSizedWidth = 0;
    int m_nSizedHeight = 0;
    bool m_bRasterise = false;
    uint32_t m_nFrameCounter = 0;
};

} // namespace klplay
