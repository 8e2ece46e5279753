// Drawing context for on-screen text: lays a line of UTF-8 text out in a raster font
// on a 16-bit surface and reads it back as a 1-bit mask.
#pragma once

#include "CRect.h"

#include <cstdint>
#include <vector>

namespace klplay {

class CRasterFont;

class CSFCdc {
public:
    // Loads (or reuses) the font of fontPath and draws with it.
    CSFCdc(int width, int height, const char* fontPath);
    // Draws with the given font (which must outlive the context).
    CSFCdc(int width, int height, const CRasterFont* font);
    virtual ~CSFCdc();

    int setFontSize(int size);
    // Bytes per row of the delivered glyph; size = (width, height). The buffer, when
    // given, holds CRasterFont::kGlyphBufferSize bytes.
    int getCharBitmap(int code, int size[2], uint8_t* buffer);
    void getTextExtent(int size[2], const char* text, int maxLength);
    void drawText(const CRect& rect, const char* text, int maxLength);
    void getBitmapBits(const CRect& rect, uint8_t* mask);

    const uint16_t* surface() const { return m_pixels.data(); }

    // One UTF-8 character: its code, and its byte length (0 stops the text).
    static int DecodeUtf8(const char* text, int available, int* code);

private:
    void Init(int width, int height);
    std::vector<int> Characters(const char* text, int maxLength) const;
    void drawLine(const CRect& clip, int x, int y, const std::vector<int>& codes);
    static bool IsWordCharacter(int code);

    std::vector<uint16_t> m_pixels;
    int32_t m_stride = 0;
    int32_t m_cellSize = 2;
    int32_t m_height = 0;
    int32_t m_width = 0;
    CRect m_clip;
    int32_t m_fontSize = 24;
    int32_t m_foreground = 0x7FFF;
    int32_t m_background = 0;
    const CRasterFont* m_font = nullptr;
};

} // namespace klplay
